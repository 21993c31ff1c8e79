/*
 * Runs a program in a child process with its standard input, output and error on pipes, or its
 * output on a named file. One poll loop then writes the input and reads both outputs until both
 * close or the deadline passes, and after that it reaps the child and fills in a ChildRun. Any
 * setup that fails records a test failure and returns the default ChildRun, whose exit_status is
 * -1.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

extern char **environ;

namespace qs::testing {

namespace {

// Setting fd to -1 makes a second close harmless and lets the loop's fd >= 0 tests see the pipe as
// closed.
void close_fd(int &fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

// Feeds standard input and drains both outputs at once, so a program that stops reading early
// or writes a lot cannot dead-lock the test.
ChildRun run_child(const std::string &program, const ChildOptions &options) {
  // With SIGPIPE ignored, a write to a pipe whose reader has exited fails with EPIPE instead of
  // killing the test process.
  signal(SIGPIPE, SIG_IGN);
  ChildRun run;
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps stray pipe ends out of the program; dup2 clears the flag on the copies placed
  // on 0, 1 and 2.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2 failed";
    return run;
  }
  // argv and env are built before fork, so the child only has to index vectors that already exist.
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char *> argv;
  for (std::string &a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = options.env;
  std::vector<char *> env;
  for (std::string &e : env_text) env.push_back(e.data());
  env.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    int output = out[1];
    if (!options.output_path.empty()) output = open(options.output_path.c_str(), O_WRONLY);
    if (options.stack_limit != 0) {
      struct rlimit limit = {options.stack_limit, options.stack_limit};
      setrlimit(RLIMIT_STACK, &limit);
    }
    // Status 127 stands for a child that could not be set up or exec'd.
    if (output < 0 || dup2(in[0], 0) < 0 || dup2(output, 1) < 0 || dup2(err[1], 2) < 0) _exit(127);
    execve(program.c_str(), argv.data(), options.env.empty() ? environ : env.data());
    _exit(127);
  }
  // The parent closes the child's ends, so its reads see end-of-file once the child exits.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  int stdin_fd = in[1], out_fd = out[0], err_fd = err[0];
  if (pid < 0) {
    ADD_FAILURE() << "cannot start " << program;
    close_fd(stdin_fd);
    close_fd(out_fd);
    close_fd(err_fd);
    return run;
  }
  // A non-blocking write returns a partial count when the pipe is full, so the loop can keep
  // reading outputs and cannot deadlock.
  fcntl(stdin_fd, F_SETFL, O_NONBLOCK);
  // Closing at once gives the child end-of-file straight away when there is nothing to send.
  if (options.input.empty() && !options.keep_input_open) close_fd(stdin_fd);

  const auto give_up = start + options.give_up;
  while (out_fd >= 0 || err_fd >= 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << program << " did not finish";
      kill(pid, SIGKILL);
      break;
    }
    const bool feeding = stdin_fd >= 0 && run.input_taken < options.input.size();
    pollfd fds[3] = {{feeding ? stdin_fd : -1, POLLOUT, 0}, {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    // The 100 ms timeout wakes the loop even when it is idle, so the deadline is still checked.
    if (poll(fds, 3, 100) < 0 && errno != EINTR) {
      ADD_FAILURE() << "poll failed";
      break;
    }
    if (feeding && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = write(stdin_fd, options.input.data() + run.input_taken,
                              options.input.size() - run.input_taken);
      if (n > 0) run.input_taken += static_cast<size_t>(n);
      // A program that already gave up closes its end; the rest of the input is dropped.
      if (n < 0 && errno == EPIPE) close_fd(stdin_fd);
      if (run.input_taken == options.input.size() && !options.keep_input_open) close_fd(stdin_fd);
    }
    char buffer[65536];
    for (int k = 1; k <= 2; ++k) {
      // POLLHUP without data makes read return 0, which closes that output.
      if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        (k == 1 ? run.out : run.err).append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close_fd(k == 1 ? out_fd : err_fd);
      }
    }
  }
  int status = 0;
  struct rusage usage = {};
  // wait4 is retried while a signal interrupts it, so the status and usage always come from the
  // child.
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close_fd(stdin_fd);
  close_fd(out_fd);
  close_fd(err_fd);
  run.max_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

}  // namespace qs::testing

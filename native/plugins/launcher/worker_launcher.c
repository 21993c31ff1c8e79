/* The worker launcher: one run of the plug-in worker per handle, supervised by a detached run
 * thread, so that no call of the interface blocks. The run thread bounds the time, the bytes it
 * collects and the worker's environment, and always reaps the child. */
#include "quobi/plugin_native.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "common/utf8_text.h"

enum {
  kMaxPathBytes = 4096,
  kWriteChunk = 65536,
  kReadChunk = 4096,
  kReadsPerPass = 16,
  kPassWaitMs = 20,
};

/* SIGKILL follows SIGTERM, and the pipes must close after the exit, within this time. */
static const uint64_t kGraceNs = 250000000u;

struct QSPluginProcess {
  pthread_mutex_t mutex;
  uint32_t state;            /* under the mutex; written once, as the run thread's last act */
  uint32_t cancel_requested; /* under the mutex */

  /* Owned by the run thread while the state is 0. */
  char *worker_path;
  uint8_t *request;
  size_t request_size;
  uint8_t *output;
  uint64_t output_size;
  uint64_t output_limit;
  uint8_t *diagnostics;
  uint64_t diagnostics_size;
  uint64_t stderr_limit;
  uint64_t deadline_ns;
  int32_t exit_status;
  int32_t error_number;
};

/* What the run thread keeps on its own stack. */
typedef struct Run {
  QSPluginProcess *process;
  uint32_t state; /* the first failure wins */
  int32_t error_number;
  uint64_t now;
  int stdin_fd;
  int stdout_fd;
  int stderr_fd;
  int exit_fd; /* a pidfd that wakes the wait when the worker exits; -1 when unavailable */
  pid_t pid;   /* -1 before the spawn and once forgotten */
  size_t written;
  bool stopping; /* SIGTERM sent after a state was set */
  bool killed;   /* SIGKILL sent after the grace time */
  bool exit_seen;
  uint64_t stop_at;
  uint64_t exit_at;
} Run;

static bool monotonic_ns(uint64_t *out) {
  struct timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
    return false;
  }
  *out = (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
  return true;
}

static void close_fd(int *fd) {
  if (*fd >= 0) {
    close(*fd);
    *fd = -1;
  }
}

static void set_state(Run *run, uint32_t state, int error_number) {
  if (run->state == 0) {
    run->state = state;
    run->error_number = error_number;
  }
}

static bool cancel_requested(QSPluginProcess *process) {
  pthread_mutex_lock(&process->mutex);
  const bool requested = process->cancel_requested != 0;
  pthread_mutex_unlock(&process->mutex);
  return requested;
}

static void free_request(QSPluginProcess *process) {
  free(process->request);
  process->request = NULL;
}

/* Signals the worker's process group, then the worker. Once the process ID is forgotten
 * nothing is sent: kill(-0, ...) would reach the application's own group. */
static void signal_worker(const Run *run, int signal_number) {
  if (run->pid <= 0) {
    return;
  }
  kill(-run->pid, signal_number);
  kill(run->pid, signal_number);
}

/* ---- start and spawn ---- */

/* Moves a pipe end off descriptors 0 to 2, where the child's duplications would collide. */
static int move_above_stdio(int *fd) {
  if (*fd > 2) {
    return 0;
  }
  const int moved = fcntl(*fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) {
    return errno;
  }
  close(*fd);
  *fd = moved;
  return 0;
}

static int make_pipe(int ends[2]) {
  if (pipe2(ends, O_CLOEXEC) != 0) {
    return errno;
  }
  int failed = move_above_stdio(&ends[0]);
  if (failed == 0) {
    failed = move_above_stdio(&ends[1]);
  }
  return failed;
}

static int set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return errno;
  }
  return 0;
}

static int spawn_worker(const char *path, const int in[2], const int out[2], const int err[2],
                        pid_t *pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int failed = posix_spawn_file_actions_init(&actions);
  if (failed != 0) {
    return failed;
  }
  failed = posix_spawnattr_init(&attributes);
  if (failed != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return failed;
  }
  sigset_t empty;
  sigset_t defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGHUP);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  /* The worker gets nothing of the application: its descriptors beyond 0 to 2 (close-on-exec
   * or not), its working folder, its signal mask or its environment. */
  if ((failed = posix_spawn_file_actions_adddup2(&actions, in[0], 0)) == 0 &&
      (failed = posix_spawn_file_actions_adddup2(&actions, out[1], 1)) == 0 &&
      (failed = posix_spawn_file_actions_adddup2(&actions, err[1], 2)) == 0 &&
      (failed = posix_spawn_file_actions_addchdir_np(&actions, "/")) == 0 &&
      (failed = posix_spawn_file_actions_addclosefrom_np(&actions, 3)) == 0 &&
      (failed = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                          POSIX_SPAWN_SETSIGDEF)) == 0 &&
      (failed = posix_spawnattr_setpgroup(&attributes, 0)) == 0 &&
      (failed = posix_spawnattr_setsigmask(&attributes, &empty)) == 0 &&
      (failed = posix_spawnattr_setsigdefault(&attributes, &defaults)) == 0) {
    char *argv[] = {(char *)path, NULL};
    char *envp[] = {(char *)"PATH=/usr/bin:/bin", (char *)"LANG=en_US.UTF-8", NULL};
    failed = posix_spawn(pid, path, &actions, &attributes, argv, envp);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return failed;
}

/* Creates the pipes and the child. Answers 0, or the errno of the failing step with every
 * descriptor made so far closed. */
static int start_worker(Run *run) {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int failed = make_pipe(in);
  if (failed == 0) {
    failed = make_pipe(out);
  }
  if (failed == 0) {
    failed = make_pipe(err);
  }
  /* No per-descriptor no-SIGPIPE flag exists here; SIGPIPE is blocked in this thread, so a
   * write to a closed pipe fails with EPIPE. */
  if (failed == 0 && (failed = set_nonblocking(in[1])) == 0 &&
      (failed = set_nonblocking(out[0])) == 0 && (failed = set_nonblocking(err[0])) == 0) {
    failed = spawn_worker(run->process->worker_path, in, out, err, &run->pid);
  }
  close_fd(&in[0]);
  close_fd(&out[1]);
  close_fd(&err[1]);
  if (failed != 0) {
    run->pid = -1;
    close_fd(&in[1]);
    close_fd(&out[0]);
    close_fd(&err[0]);
    return failed;
  }
  run->stdin_fd = in[1];
  run->stdout_fd = out[0];
  run->stderr_fd = err[0];
  run->exit_fd = (int)syscall(SYS_pidfd_open, run->pid, 0);
  return 0;
}

/* ---- supervision ---- */

static void read_clock(Run *run) {
  uint64_t now;
  if (monotonic_ns(&now)) {
    run->now = now;
    return;
  }
  set_state(run, QS_PLUGIN_PROCESS_SYSTEM_ERROR, errno);
  /* Without a clock, count each pass as a full wait so the grace times still run out. */
  run->now += (uint64_t)kPassWaitMs * 1000000u;
}

static void close_stdin(Run *run) {
  close_fd(&run->stdin_fd);
  free_request(run->process);
}

static void write_request(Run *run) {
  QSPluginProcess *process = run->process;
  size_t chunk = process->request_size - run->written;
  if (chunk > kWriteChunk) {
    chunk = kWriteChunk;
  }
  const ssize_t n = write(run->stdin_fd, process->request + run->written, chunk);
  if (n < 0) {
    if (errno != EAGAIN && errno != EINTR) {
      set_state(run, QS_PLUGIN_PROCESS_SYSTEM_ERROR, errno);
    }
    return;
  }
  run->written += (size_t)n;
  if (run->written == process->request_size) {
    close_stdin(run);
  }
}

static void drain(Run *run, int *fd, uint8_t *buffer, uint64_t *filled, uint64_t cap) {
  uint8_t chunk[kReadChunk];
  int reads = 0;
  while (*fd >= 0 && reads < kReadsPerPass) {
    const ssize_t n = read(*fd, chunk, sizeof chunk);
    if (n > 0) {
      ++reads;
      if (run->state != 0) {
        continue; /* once the run has failed, everything read is dropped */
      }
      if ((uint64_t)n > cap - *filled) {
        set_state(run, QS_PLUGIN_PROCESS_OVER_LIMIT, 0);
        continue;
      }
      memcpy(buffer + *filled, chunk, (size_t)n);
      *filled += (uint64_t)n;
    } else if (n == 0) {
      close_fd(fd);
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN) {
      return;
    } else {
      set_state(run, QS_PLUGIN_PROCESS_SYSTEM_ERROR, errno);
      close_fd(fd);
    }
  }
}

static void check_exit(Run *run) {
  siginfo_t info;
  memset(&info, 0, sizeof info);
  /* WNOWAIT keeps the child unreaped, so its process ID cannot be reused while signals still
   * go to it and its group. */
  if (waitid(P_PID, (id_t)run->pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno == EINTR) {
      return;
    }
    /* Someone else reaped it: no process to signal or reap, nothing more to read. */
    set_state(run, QS_PLUGIN_PROCESS_SYSTEM_ERROR, errno);
    run->pid = -1;
    run->exit_seen = true;
    run->exit_at = run->now;
    close_stdin(run);
    close_fd(&run->stdout_fd);
    close_fd(&run->stderr_fd);
    close_fd(&run->exit_fd);
    return;
  }
  if (info.si_pid == 0) {
    return;
  }
  run->process->exit_status =
      info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  run->exit_seen = true;
  run->exit_at = run->now;
  close_stdin(run);
  close_fd(&run->exit_fd);
  /* Descendants in the group must not keep the pipes open. */
  signal_worker(run, SIGKILL);
}

static void wait_for_activity(Run *run) {
  struct pollfd fds[4];
  nfds_t count = 0;
  if (run->stdin_fd >= 0) {
    fds[count++] = (struct pollfd){run->stdin_fd, POLLOUT, 0};
  }
  if (run->stdout_fd >= 0) {
    fds[count++] = (struct pollfd){run->stdout_fd, POLLIN, 0};
  }
  if (run->stderr_fd >= 0) {
    fds[count++] = (struct pollfd){run->stderr_fd, POLLIN, 0};
  }
  if (run->exit_fd >= 0) {
    fds[count++] = (struct pollfd){run->exit_fd, POLLIN, 0};
  }
  if (poll(fds, count, kPassWaitMs) < 0 && errno != EINTR) {
    set_state(run, QS_PLUGIN_PROCESS_SYSTEM_ERROR, errno);
  }
}

static void supervise(Run *run) {
  QSPluginProcess *process = run->process;
  while (!run->exit_seen || run->stdout_fd >= 0 || run->stderr_fd >= 0) {
    read_clock(run);
    if (cancel_requested(process)) {
      set_state(run, QS_PLUGIN_PROCESS_CANCELLED, 0);
    } else if (run->now >= process->deadline_ns) {
      set_state(run, QS_PLUGIN_PROCESS_TIMED_OUT, 0);
    }
    if (run->state != 0 && !run->stopping) {
      close_stdin(run);
      signal_worker(run, SIGTERM);
      run->stopping = true;
      run->stop_at = run->now;
    }
    if (run->stopping && !run->killed && run->now - run->stop_at >= kGraceNs) {
      signal_worker(run, SIGKILL);
      run->killed = true;
    }
    if (run->state == 0 && run->stdin_fd >= 0) {
      write_request(run);
    }
    drain(run, &run->stdout_fd, process->output, &process->output_size, process->output_limit);
    drain(run, &run->stderr_fd, process->diagnostics, &process->diagnostics_size,
          process->stderr_limit);
    if (!run->exit_seen) {
      check_exit(run);
    }
    if (run->exit_seen && (run->stdout_fd >= 0 || run->stderr_fd >= 0) &&
        run->now - run->exit_at >= kGraceNs) {
      set_state(run, QS_PLUGIN_PROCESS_SYSTEM_ERROR, ETIMEDOUT);
      close_fd(&run->stdout_fd);
      close_fd(&run->stderr_fd);
    }
    if (!run->exit_seen || run->stdout_fd >= 0 || run->stderr_fd >= 0) {
      wait_for_activity(run);
    }
  }
}

static void reap(Run *run) {
  if (run->pid <= 0) {
    return;
  }
  int status;
  pid_t reaped;
  do {
    reaped = waitpid(run->pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped != run->pid) {
    set_state(run, QS_PLUGIN_PROCESS_SYSTEM_ERROR, reaped < 0 ? errno : ECHILD);
  }
  run->pid = -1;
}

static void *run_thread(void *argument) {
  QSPluginProcess *process = argument;
  Run run = {.process = process, .stdin_fd = -1, .stdout_fd = -1, .stderr_fd = -1,
             .exit_fd = -1, .pid = -1};
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  const int masked = pthread_sigmask(SIG_BLOCK, &pipe_signal, NULL);
  if (masked != 0) {
    set_state(&run, QS_PLUGIN_PROCESS_SYSTEM_ERROR, masked);
  } else if (cancel_requested(process)) {
    set_state(&run, QS_PLUGIN_PROCESS_CANCELLED, 0);
  } else if (!monotonic_ns(&run.now)) {
    set_state(&run, QS_PLUGIN_PROCESS_SYSTEM_ERROR, errno);
  } else if (run.now >= process->deadline_ns) {
    set_state(&run, QS_PLUGIN_PROCESS_TIMED_OUT, 0);
  } else {
    const int failed = start_worker(&run);
    if (failed != 0) {
      uint64_t now = run.now;
      monotonic_ns(&now);
      if (cancel_requested(process)) {
        set_state(&run, QS_PLUGIN_PROCESS_CANCELLED, failed);
      } else if (now < process->deadline_ns) {
        set_state(&run, QS_PLUGIN_PROCESS_NOT_STARTED, failed);
      } else {
        set_state(&run, QS_PLUGIN_PROCESS_TIMED_OUT, failed);
      }
    } else {
      supervise(&run);
      reap(&run);
    }
  }

  uint32_t state = run.state;
  if (state == 0) {
    state = process->exit_status != 0 ? QS_PLUGIN_PROCESS_FAILED : QS_PLUGIN_PROCESS_SUCCEEDED;
  }
  close_stdin(&run);
  close_fd(&run.stdout_fd);
  close_fd(&run.stderr_fd);
  close_fd(&run.exit_fd);
  free(process->worker_path);
  process->worker_path = NULL;

  pthread_mutex_lock(&process->mutex);
  process->error_number = run.error_number;
  process->state = state;
  pthread_mutex_unlock(&process->mutex);
  /* The caller may free the handle from here on. */
  return NULL;
}

/* ---- the interface ---- */

static bool worker_path_valid(const char *path) {
  if (path == NULL || path[0] != '/') {
    return false;
  }
  const size_t length = strnlen(path, kMaxPathBytes + 1);
  return length <= kMaxPathBytes && qs_plugin_native_utf8_valid(path, length);
}

/* An ignored SIGCHLD, or one with the no-child-wait flag, lets the kernel reap the worker
 * before the run thread can. */
static bool children_reapable(void) {
  struct sigaction action;
  if (sigaction(SIGCHLD, NULL, &action) != 0) {
    return false;
  }
  const bool ignored = (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
  return !ignored && (action.sa_flags & SA_NOCLDWAIT) == 0;
}

bool qs_plugin_process_prepare(const PluginProcessOptions *options, uint8_t **out, size_t *out_len) {
  if (out == NULL || out_len == NULL) {
    return false;
  }
  *out = NULL;
  *out_len = 0;
  if (options == NULL || options->worker_path == NULL || options->worker_path[0] == '\0' ||
      options->module_bytes == NULL || options->input_bytes == NULL || options->deadline_ms < 1 ||
      options->deadline_ms > QS_PLUGIN_PROCESS_MAX_DEADLINE_MS || options->stderr_limit < 1 ||
      options->stderr_limit > QS_PLUGIN_PROCESS_MAX_STDERR_LIMIT) {
    return false;
  }
  uint8_t header[QS_PLUGIN_WIRE_HEADER_SIZE];
  if (qs_plugin_wire_encode(&options->wire_request, header, sizeof header) != QS_PLUGIN_WIRE_OK) {
    return false;
  }
  /* The encoded header proves both sizes are within their small ranges. */
  const size_t module_size = (size_t)options->wire_request.module_size;
  const size_t input_size = (size_t)options->wire_request.input_size;
  const size_t size = sizeof header + module_size + input_size;
  uint8_t *bytes = malloc(size);
  if (bytes == NULL) {
    return false;
  }
  memcpy(bytes, header, sizeof header);
  memcpy(bytes + sizeof header, options->module_bytes, module_size);
  memcpy(bytes + sizeof header + module_size, options->input_bytes, input_size);
  *out = bytes;
  *out_len = size;
  return true;
}

static void free_process(QSPluginProcess *process) {
  free(process->worker_path);
  free(process->request);
  free(process->output);
  free(process->diagnostics);
  free(process);
}

QSPluginProcess *qs_plugin_process_start(const PluginProcessOptions *options) {
  if (options == NULL || !worker_path_valid(options->worker_path) || !children_reapable()) {
    return NULL;
  }
  uint64_t now;
  if (!monotonic_ns(&now) || now == 0) {
    return NULL;
  }
  QSPluginProcess *process = calloc(1, sizeof *process);
  if (process == NULL) {
    return NULL;
  }
  if (!qs_plugin_process_prepare(options, &process->request, &process->request_size)) {
    free(process);
    return NULL;
  }
  process->output_limit = options->wire_request.output_limit;
  process->stderr_limit = options->stderr_limit;
  process->worker_path = strdup(options->worker_path);
  process->output = malloc((size_t)process->output_limit);
  process->diagnostics = malloc((size_t)process->stderr_limit);
  process->deadline_ns = now + (uint64_t)options->deadline_ms * 1000000u;
  process->exit_status = -1;
  if (process->worker_path == NULL || process->output == NULL || process->diagnostics == NULL) {
    free_process(process);
    return NULL;
  }
  if (pthread_mutex_init(&process->mutex, NULL) != 0) {
    free_process(process);
    return NULL;
  }
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    pthread_mutex_destroy(&process->mutex);
    free_process(process);
    return NULL;
  }
  pthread_t thread;
  int failed = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (failed == 0) {
    failed = pthread_create(&thread, &attributes, run_thread, process);
  }
  pthread_attr_destroy(&attributes);
  if (failed != 0) {
    pthread_mutex_destroy(&process->mutex);
    free_process(process);
    return NULL;
  }
  return process;
}

uint32_t qs_plugin_process_poll(QSPluginProcess *process, PluginProcessResult *result) {
  if (result != NULL) {
    memset(result, 0, sizeof *result);
  }
  if (process == NULL) {
    return QS_PLUGIN_PROCESS_NOT_STARTED;
  }
  pthread_mutex_lock(&process->mutex);
  const uint32_t state = process->state;
  pthread_mutex_unlock(&process->mutex);
  if (state == QS_PLUGIN_PROCESS_RUNNING || result == NULL) {
    return state;
  }
  if (state == QS_PLUGIN_PROCESS_SUCCEEDED) {
    result->output = process->output;
    result->output_size = process->output_size;
  }
  result->diagnostics = process->diagnostics;
  result->diagnostics_size = process->diagnostics_size;
  result->exit_status = process->exit_status;
  result->error_number = process->error_number;
  return state;
}

void qs_plugin_process_cancel(QSPluginProcess *process) {
  if (process == NULL) {
    return;
  }
  pthread_mutex_lock(&process->mutex);
  if (process->state == QS_PLUGIN_PROCESS_RUNNING) {
    process->cancel_requested = 1;
  }
  pthread_mutex_unlock(&process->mutex);
}

bool qs_plugin_process_close(QSPluginProcess *process) {
  if (process == NULL) {
    return true;
  }
  pthread_mutex_lock(&process->mutex);
  const uint32_t state = process->state;
  pthread_mutex_unlock(&process->mutex);
  if (state == QS_PLUGIN_PROCESS_RUNNING) {
    return false;
  }
  pthread_mutex_destroy(&process->mutex);
  free_process(process);
  return true;
}

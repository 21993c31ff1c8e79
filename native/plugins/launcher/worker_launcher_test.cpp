// The worker launcher over real child programs: small shell scripts written for each behaviour
// and a probe program that reports what the worker was given.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quobi/plugin_native.h"

namespace {

using Clock = std::chrono::steady_clock;

// Built with an explicit length of 8 because the literal holds NUL bytes, which the C-string
// constructor would stop at.
const std::string kModule = std::string("\0asm\1\0\0\0", 8);
const std::string kInput = R"({"call":"run"})";

// Set by SetUpTestSuite and removed by TearDownTestSuite; Script only yields a usable path between
// the two.
std::string g_dir;  // scripts written once for the whole suite

std::string Script(const std::string &name) { return g_dir + "/" + name; }

struct Options {
  std::string path;
  std::string module = kModule;
  uint64_t output_limit = 1000;
  uint64_t stderr_limit = 4096;
  uint32_t deadline_ms = 5000;
};

// The options point into o, which must outlive them.
PluginProcessOptions Make(const Options &o) {
  // Value-initialised so every field not set below starts at zero or null.
  PluginProcessOptions options{};
  options.worker_path = o.path.c_str();
  options.module_bytes = reinterpret_cast<const uint8_t *>(o.module.data());
  options.input_bytes = reinterpret_cast<const uint8_t *>(kInput.data());
  // The two sizes must match the buffers pointed at above: PrepareLaysOutTheWholeRequest shows the
  // request carries exactly module_size bytes of module and then input_size bytes of input after
  // its header.
  options.wire_request = {o.module.size(), kInput.size(), o.output_limit, 50000000, 1000, 1024};
  options.stderr_limit = o.stderr_limit;
  options.deadline_ms = o.deadline_ms;
  return options;
}

struct Outcome {
  uint32_t state = 0;
  std::string output;
  std::string diagnostics;
  int32_t exit_status = 0;
  int32_t error_number = 0;
  double seconds = 0;
};

// Polls every millisecond until the state is no longer 0 (running) or 20 s pass; on give-up it
// returns 0, and the caller's expectations on the state then fail.
uint32_t AwaitFinal(QSPluginProcess *process, PluginProcessResult *result) {
  const auto give_up = Clock::now() + std::chrono::seconds(20);
  uint32_t state;
  while ((state = qs_plugin_process_poll(process, result)) == 0 && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return state;
}

Outcome Collect(QSPluginProcess *process, Clock::time_point started) {
  Outcome outcome;
  PluginProcessResult result;
  outcome.state = AwaitFinal(process, &result);
  outcome.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  outcome.output.assign(reinterpret_cast<const char *>(result.output), result.output_size);
  outcome.diagnostics.assign(reinterpret_cast<const char *>(result.diagnostics), result.diagnostics_size);
  outcome.exit_status = result.exit_status;
  outcome.error_number = result.error_number;
  // Close refuses a handle that is still running (CancelStopsARunAndNothingAfterwards), so a run
  // that outlived the 20 s wait fails this expectation instead of being left open.
  EXPECT_TRUE(qs_plugin_process_close(process));
  return outcome;
}

Outcome RunWorker(const Options &o) {
  const PluginProcessOptions options = Make(o);
  const auto started = Clock::now();
  QSPluginProcess *process = qs_plugin_process_start(&options);
  if (process == nullptr) {
    ADD_FAILURE() << "no handle for " << o.path;
    // A default Outcome has state 0, which fails every state expectation the caller makes.
    return {};
  }
  return Collect(process, started);
}

// Parses the probe's "key=value" lines: the key ends at the first '=', lines without one are
// skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> ProbeReport(const std::string &output) {
  std::map<std::string, std::string> report;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) {
      report[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return report;
}

class WorkerLauncher : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array rather than a
    // string literal.
    char pattern[] = "/tmp/qs-launcher-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    g_dir = pattern;
    // Every script is written before any worker starts, so no child inherits a script that is
    // still open for writing.
    const std::map<std::string, std::string> scripts = {
        {"print", "cat >/dev/null\nhead -c 1000 /dev/zero | tr '\\0' x\n"},
        {"print_one_more", "cat >/dev/null\nhead -c 1001 /dev/zero | tr '\\0' x\n"},
        {"stderr_flood", "cat >/dev/null\nhead -c 5000 /dev/zero | tr '\\0' e >&2\n"},
        {"exit9", "cat >/dev/null\necho failing >&2\nexit 9\n"},
        {"kill9", "cat >/dev/null\nkill -9 $$\n"},
        {"silent", "cat >/dev/null\n"},
        {"sleeper", "exec sleep 10\n"},
        {"stubborn", "trap '' TERM\ncat >/dev/null\nsleep 10\n"},
        {"group_child", "cat >/dev/null\nsleep 10 &\necho done\n"},
        // The child reports through a pipe once it has left the worker's session, so the
        // worker cannot exit (and have its group killed) before that.
        {"session_child",
         "cat >/dev/null\nf=$(mktemp -u /tmp/qs-fifo-XXXXXX)\nmkfifo $f\n"
         "setsid sh -c \"echo \\$\\$ >$f; exec sleep 3\" </dev/null 2>/dev/null &\n"
         "read child <$f\nrm $f\necho $child >&2\nexit 0\n"},
    };
    // Each body gets a shebang and mode 0755; most bodies begin by draining standard input, so the
    // whole request is read before the script acts.
    for (const auto &[name, body] : scripts) {
      std::ofstream(Script(name)) << "#!/bin/sh\n" << body;
      chmod(Script(name).c_str(), 0755);
    }
    // Mode 0644 leaves the file without execute permission, so SpawnFailureIsNotStarted sees the
    // spawn itself fail.
    std::ofstream(Script("not_executable")) << "#!/bin/sh\n";
    chmod(Script("not_executable").c_str(), 0644);
  }

  static void TearDownTestSuite() { std::filesystem::remove_all(g_dir); }
};

TEST_F(WorkerLauncher, CollectsOutputUpToItsCaps) {
  Outcome ok = RunWorker({.path = Script("print")});
  EXPECT_EQ(ok.state, 1u);
  // Exactly 1000 bytes equals the default output_limit of 1000, so a run that reaches the cap
  // without passing it still succeeds.
  EXPECT_EQ(ok.output, std::string(1000, 'x'));
  EXPECT_EQ(ok.exit_status, 0);
  EXPECT_EQ(ok.error_number, 0);

  // One byte over the output cap, or standard error over its own: the run is over limit, the
  // output is withheld and the kept diagnostics stay within their cap.
  Outcome over = RunWorker({.path = Script("print_one_more")});
  // 1001 bytes is one past the 1000-byte cap: state 6 is the over-limit outcome.
  EXPECT_EQ(over.state, 6u);
  EXPECT_EQ(over.output, "");
  Outcome flood = RunWorker({.path = Script("stderr_flood")});
  // 5000 bytes on standard error exceeds the 4096-byte stderr_limit, which is also state 6.
  EXPECT_EQ(flood.state, 6u);
  EXPECT_LE(flood.diagnostics.size(), 4096u);
  // The kept diagnostics hold only the script's 'e' bytes, with nothing added by the launcher.
  EXPECT_EQ(flood.diagnostics.find_first_not_of('e'), std::string::npos);

  // Exiting 0 without output is still a success; judging the content is the caller's business.
  Outcome silent = RunWorker({.path = Script("silent")});
  EXPECT_EQ(silent.state, 1u);
  EXPECT_EQ(silent.output, "");
}

TEST_F(WorkerLauncher, ReportsExitStatusAndSignal) {
  Outcome failed = RunWorker({.path = Script("exit9")});
  // State 7 is a worker that ran and ended unsuccessfully; its exit code and standard error come
  // back unchanged.
  EXPECT_EQ(failed.state, 7u);
  EXPECT_EQ(failed.exit_status, 9);
  EXPECT_EQ(failed.output, "");
  EXPECT_EQ(failed.diagnostics, "failing\n");

  Outcome killed = RunWorker({.path = Script("kill9")});
  EXPECT_EQ(killed.state, 7u);
  // A death by signal is reported as 128 plus the signal number: 128 + 9 (SIGKILL) = 137.
  EXPECT_EQ(killed.exit_status, 137);
}

TEST_F(WorkerLauncher, DeadlineStopsTheWorker) {
  // The sleeper execs sleep 10, so it is still running when the 200 ms deadline passes.
  Outcome slept = RunWorker({.path = Script("sleeper"), .deadline_ms = 200});
  // State 3 is the deadline outcome; 128 + SIGTERM shows the worker died of the first, polite
  // signal.
  EXPECT_EQ(slept.state, 3u);
  EXPECT_EQ(slept.exit_status, 128 + SIGTERM);
  EXPECT_GE(slept.seconds, 0.2);
  EXPECT_LT(slept.seconds, 2.0);

  // SIGTERM ignored: SIGKILL follows 250 ms later, and the worker is still reaped.
  Outcome stubborn = RunWorker({.path = Script("stubborn"), .deadline_ms = 200});
  EXPECT_EQ(stubborn.state, 3u);
  EXPECT_EQ(stubborn.exit_status, 128 + SIGKILL);
  // 0.45 s is the 200 ms deadline plus the 250 ms grace before SIGKILL.
  EXPECT_GE(stubborn.seconds, 0.45);
  EXPECT_LT(stubborn.seconds, 3.0);
}

TEST_F(WorkerLauncher, DescendantsCannotHoldTheRunOpen) {
  // A child in the worker's group dies with it at the exit, closing the pipes.
  Outcome grouped = RunWorker({.path = Script("group_child")});
  // Ends well before the background sleep 10 would, because that child shares the worker's process
  // group and dies with it.
  EXPECT_EQ(grouped.state, 1u);
  EXPECT_EQ(grouped.output, "done\n");
  EXPECT_LT(grouped.seconds, 2.0);

  // A child in a session of its own keeps standard output open: an input/output failure once
  // the pipes stay open 250 ms past the exit.
  Outcome escaped = RunWorker({.path = Script("session_child")});
  // State 5 with ETIMEDOUT is the input/output failure; the exit status stays 0 because the worker
  // itself exited cleanly.
  EXPECT_EQ(escaped.state, 5u);
  EXPECT_EQ(escaped.error_number, ETIMEDOUT);
  EXPECT_EQ(escaped.exit_status, 0);
  EXPECT_LT(escaped.seconds, 2.0);
  // The script echoed the escaped child's pid to standard error; atol reads the leading digits and
  // stops at the newline.
  const pid_t orphan = static_cast<pid_t>(std::atol(escaped.diagnostics.c_str()));
  ASSERT_GT(orphan, 0) << escaped.diagnostics;
  // Kills the orphan so its sleep 3 does not outlive the test.
  kill(orphan, SIGKILL);
}

TEST_F(WorkerLauncher, CancelStopsARunAndNothingAfterwards) {
  const Options o{.path = Script("sleeper")};
  const PluginProcessOptions options = Make(o);
  QSPluginProcess *process = qs_plugin_process_start(&options);
  ASSERT_NE(process, nullptr);
  PluginProcessResult result;
  // Right after start the run is still in state 0, and poll leaves the diagnostics pointer null.
  EXPECT_EQ(qs_plugin_process_poll(process, &result), 0u);
  EXPECT_EQ(result.diagnostics, nullptr);
  // Closing a running handle refuses and leaves it usable.
  EXPECT_FALSE(qs_plugin_process_close(process));
  const auto started = Clock::now();
  qs_plugin_process_cancel(process);
  // State 2 is cancelled; it arrives in under a second although the sleeper would otherwise run 10
  // s.
  EXPECT_EQ(AwaitFinal(process, &result), 2u);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - started).count(), 1.0);
  EXPECT_EQ(result.error_number, 0);
  // A second cancel on a finished run is a no-op: poll still reports state 2.
  qs_plugin_process_cancel(process);
  EXPECT_EQ(qs_plugin_process_poll(process, &result), 2u);
  EXPECT_TRUE(qs_plugin_process_close(process));

  // Cancelling after a success changes nothing.
  const Options quick{.path = Script("print")};
  const PluginProcessOptions quick_options = Make(quick);
  process = qs_plugin_process_start(&quick_options);
  ASSERT_NE(process, nullptr);
  ASSERT_EQ(AwaitFinal(process, &result), 1u);
  // Cancel after success must keep state 1 and the 1000-byte output that was collected.
  qs_plugin_process_cancel(process);
  EXPECT_EQ(qs_plugin_process_poll(process, &result), 1u);
  EXPECT_EQ(result.output_size, 1000u);
  EXPECT_TRUE(qs_plugin_process_close(process));
}

TEST_F(WorkerLauncher, WorkerGetsNothingOfTheApplication) {
  // A descriptor opened without close-on-exec, a blocked signal in the starting thread and an
  // ignored SIGPIPE must not reach the worker.
  const int leaked = open("/dev/null", O_RDONLY);
  // At least 3 proves this is not one of the standard descriptors, so an "fds" report of 0,1,2
  // shows it was not inherited.
  ASSERT_GE(leaked, 3);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  // Blocks SIGUSR1 only in this thread, the one that starts the worker.
  pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);

  Outcome probe = RunWorker({.path = QS_LAUNCHER_PROBE});

  // Restored before any ASSERT, so an early return from a failed assertion cannot leave the test
  // process with the altered signal state or descriptor.
  sigaction(SIGPIPE, &previous, nullptr);
  pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
  close(leaked);

  ASSERT_EQ(probe.state, 1u) << probe.diagnostics;
  auto report = ProbeReport(probe.output);
  // Standard input carries the 36-byte header, the module and the input: 36 + 8 + 14 = 58 bytes
  // here.
  EXPECT_EQ(report["stdin"], std::to_string(36 + kModule.size() + kInput.size()));
  EXPECT_EQ(report["magic"], "yes");
  // Equal pgid and pid mean the worker leads its own process group, the group that is killed at
  // its exit.
  EXPECT_EQ(report["pgid"], report["pid"]);
  EXPECT_EQ(report["cwd"], "/");
  EXPECT_EQ(report["env"], "PATH=/usr/bin:/bin|LANG=en_US.UTF-8");
  EXPECT_EQ(report["fds"], "0,1,2");
  // SigBlk and SigIgn are the hex signal masks from /proc/self/status; all zeros means SIGUSR1 is
  // no longer blocked.
  EXPECT_EQ(report["SigBlk"], "0000000000000000");
  // Signal n occupies bit n − 1 of the mask, so SIGPIPE (13) is bit 12, which must be clear.
  EXPECT_EQ(std::stoull(report["SigIgn"], nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u);

  // Reaped before the final state was published: no zombie left behind.
  const pid_t worker = static_cast<pid_t>(std::stol(report["pid"]));
  // Signal 0 only tests for existence, and a zombie would still answer it; ESRCH means the worker
  // was fully reaped.
  EXPECT_EQ(kill(worker, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(WorkerLauncher, WritesALargeRequestCompletely) {
  // A module of the largest size the wire format allows, so standard input must receive all 36 +
  // size + 14 bytes.
  const std::string module(QS_PLUGIN_WIRE_MAX_MODULE_SIZE, 'm');
  Outcome probe = RunWorker({.path = QS_LAUNCHER_PROBE, .module = module});
  ASSERT_EQ(probe.state, 1u);
  EXPECT_EQ(ProbeReport(probe.output)["stdin"], std::to_string(36 + module.size() + kInput.size()));
}

TEST_F(WorkerLauncher, PipeEndsNeverLandOnStandardDescriptors) {
  // With descriptor 0 closed, a new pipe end takes it; it must be moved before the spawn.
  const int saved = dup(0);
  close(0);
  Outcome probe = RunWorker({.path = QS_LAUNCHER_PROBE});
  dup2(saved, 0);
  close(saved);
  ASSERT_EQ(probe.state, 1u) << probe.diagnostics;
  EXPECT_EQ(ProbeReport(probe.output)["stdin"], std::to_string(36 + kModule.size() + kInput.size()));
}

TEST_F(WorkerLauncher, SpawnFailureIsNotStarted) {
  // One path that does not exist and one without execute permission: both end in state 4 with an
  // errno and an exit status of −1.
  for (const std::string &path : {std::string("/nonexistent/worker"), Script("not_executable")}) {
    Outcome outcome = RunWorker({.path = path});
    EXPECT_EQ(outcome.state, 4u) << path;
    EXPECT_NE(outcome.error_number, 0) << path;
    EXPECT_EQ(outcome.exit_status, -1) << path;
  }
}

TEST_F(WorkerLauncher, StartRefusesWhatCannotRun) {
  const struct {
    const char *label;
    std::string path;
    uint32_t deadline_ms;
    uint64_t stderr_limit;
    uint64_t output_limit;
  } cases[] = {
      {"relative path", "bin/worker", 5000, 4096, 1000},
      {"empty path", "", 5000, 4096, 1000},
      {"4,097-byte path", "/" + std::string(4096, 'p'), 5000, 4096, 1000},
      {"invalid UTF-8", "/tmp/\xC0\xAFworker", 5000, 4096, 1000},
      {"surrogate in UTF-8", "/tmp/\xED\xA0\x80", 5000, 4096, 1000},
      {"deadline 0", QS_TRIVIAL_WORKER, 0, 4096, 1000},
      {"deadline 30,001", QS_TRIVIAL_WORKER, 30001, 4096, 1000},
      {"stderr limit 0", QS_TRIVIAL_WORKER, 5000, 0, 1000},
      {"stderr limit 16,385", QS_TRIVIAL_WORKER, 5000, 16385, 1000},
      {"output limit 262,145", QS_TRIVIAL_WORKER, 5000, 4096, 262145},
  };
  // Every case differs from a valid start in exactly one field, so each refusal is caused by that
  // field alone.
  for (const auto &c : cases) {
    const Options o{.path = c.path, .output_limit = c.output_limit,
                    .stderr_limit = c.stderr_limit, .deadline_ms = c.deadline_ms};
    const PluginProcessOptions options = Make(o);
    QSPluginProcess *process = qs_plugin_process_start(&options);
    EXPECT_EQ(process, nullptr) << c.label;
    // If a case is wrongly accepted, the run is waited out and closed so the handle is not leaked
    // into later tests.
    if (process != nullptr) {
      AwaitFinal(process, nullptr);
      qs_plugin_process_close(process);
    }
  }
  // A null options pointer is refused like any other invalid start.
  EXPECT_EQ(qs_plugin_process_start(nullptr), nullptr);
  // A 4,096-byte path is long enough.
  const Options longest_path{.path = "/" + std::string(4095, 'p')};
  const PluginProcessOptions longest = Make(longest_path);
  QSPluginProcess *process = qs_plugin_process_start(&longest);
  ASSERT_NE(process, nullptr);
  // Start accepts the 4,096-byte path, but no such file exists, so the run ends in state 4 (not
  // started).
  EXPECT_EQ(AwaitFinal(process, nullptr), 4u);
  EXPECT_TRUE(qs_plugin_process_close(process));
}

TEST_F(WorkerLauncher, StartRefusesWhenChildrenCannotBeReaped) {
  const Options o{.path = QS_TRIVIAL_WORKER};
  const PluginProcessOptions options = Make(o);
  struct sigaction previous {};
  // Saves the current SIGCHLD disposition so each case can be undone.
  sigaction(SIGCHLD, nullptr, &previous);
  for (const bool by_flag : {false, true}) {
    struct sigaction action {};
    // SIG_IGN, or SA_NOCLDWAIT with the default handler, makes the kernel reap children at once,
    // leaving no exit status to wait for.
    action.sa_handler = by_flag ? SIG_DFL : SIG_IGN;
    action.sa_flags = by_flag ? SA_NOCLDWAIT : 0;
    sigaction(SIGCHLD, &action, nullptr);
    EXPECT_EQ(qs_plugin_process_start(&options), nullptr) << by_flag;
    sigaction(SIGCHLD, &previous, nullptr);
  }
  // With the disposition restored, the same options start normally.
  QSPluginProcess *process = qs_plugin_process_start(&options);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(AwaitFinal(process, nullptr), 1u);
  EXPECT_TRUE(qs_plugin_process_close(process));
}

TEST_F(WorkerLauncher, AbsentHandle) {
  PluginProcessResult result;
  // Fills every byte with 0x5A so the expectations below prove that poll wrote each field instead
  // of finding zeros already there.
  std::memset(&result, 0x5A, sizeof result);
  // A null handle polls as state 4 (not started), with nulls and zeros in the result.
  EXPECT_EQ(qs_plugin_process_poll(nullptr, &result), 4u);
  EXPECT_EQ(result.output, nullptr);
  EXPECT_EQ(result.diagnostics, nullptr);
  EXPECT_EQ(result.output_size, 0u);
  EXPECT_EQ(result.exit_status, 0);
  qs_plugin_process_cancel(nullptr);
  // Cancel and close both accept a null handle; close reports true.
  EXPECT_TRUE(qs_plugin_process_close(nullptr));
}

TEST_F(WorkerLauncher, PrepareLaysOutTheWholeRequest) {
  const Options o{.path = QS_TRIVIAL_WORKER};
  PluginProcessOptions options = Make(o);
  // Sentinel values show whether prepare overwrote its outs.
  uint8_t *bytes = reinterpret_cast<uint8_t *>(1);
  size_t length = 7;
  ASSERT_TRUE(qs_plugin_process_prepare(&options, &bytes, &length));
  ASSERT_EQ(length, 36 + kModule.size() + kInput.size());
  PluginWireRequest decoded;
  // The first 36 bytes decode as the request header (0 is success), followed by the module and
  // then the input.
  EXPECT_EQ(qs_plugin_wire_decode(bytes, 36, &decoded), 0);
  EXPECT_EQ(decoded.module_size, kModule.size());
  EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes) + 36, kModule.size()), kModule);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes) + 36 + kModule.size(), kInput.size()), kInput);
  // The buffer from prepare belongs to the caller and is released with free.
  free(bytes);

  // Absent outs: nothing written. Any refusal after that clears both outs.
  length = 7;
  // A null bytes out makes prepare refuse before it writes anything, so the length keeps its
  // sentinel 7.
  EXPECT_FALSE(qs_plugin_process_prepare(&options, nullptr, &length));
  EXPECT_EQ(length, 7u);
  const struct {
    const char *label;
    void (*spoil)(PluginProcessOptions &);
  } cases[] = {
      {"no worker path", [](PluginProcessOptions &p) { p.worker_path = nullptr; }},
      {"empty worker path", [](PluginProcessOptions &p) { p.worker_path = ""; }},
      {"no module", [](PluginProcessOptions &p) { p.module_bytes = nullptr; }},
      {"no input", [](PluginProcessOptions &p) { p.input_bytes = nullptr; }},
      {"fuel 0", [](PluginProcessOptions &p) { p.wire_request.fuel = 0; }},
      {"timeout 1,001", [](PluginProcessOptions &p) { p.wire_request.timeout_ms = 1001; }},
  };
  for (const auto &c : cases) {
    // A copy, so each case spoils exactly one field of the valid options.
    PluginProcessOptions spoiled = options;
    c.spoil(spoiled);
    bytes = reinterpret_cast<uint8_t *>(1);
    length = 7;
    EXPECT_FALSE(qs_plugin_process_prepare(&spoiled, &bytes, &length)) << c.label;
    EXPECT_EQ(bytes, nullptr) << c.label;
    EXPECT_EQ(length, 0u) << c.label;
  }
  // Null options are refused too.
  EXPECT_FALSE(qs_plugin_process_prepare(nullptr, &bytes, &length));
}

TEST_F(WorkerLauncher, ManyRunsAtOnceEachEndAndFree) {
  // Handles closed the moment their state is final: the run threads must be done with them.
  std::vector<QSPluginProcess *> runs;
  const Options o{.path = QS_TRIVIAL_WORKER};
  const PluginProcessOptions options = Make(o);
  // Sixteen runs of the trivial worker are started before any is polled, so all are live at once.
  for (int i = 0; i < 16; ++i) {
    runs.push_back(qs_plugin_process_start(&options));
    ASSERT_NE(runs.back(), nullptr);
  }
  const auto give_up = Clock::now() + std::chrono::seconds(20);
  while (!runs.empty() && Clock::now() < give_up) {
    for (auto it = runs.begin(); it != runs.end();) {
      PluginProcessResult result;
      const uint32_t state = qs_plugin_process_poll(*it, &result);
      if (state == 0) {
        ++it;
        continue;
      }
      EXPECT_EQ(state, 1u);
      // The trivial worker writes exactly "ok".
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(result.output), result.output_size), "ok");
      // Closed as soon as its state is final, while other runs are still going.
      EXPECT_TRUE(qs_plugin_process_close(*it));
      it = runs.erase(it);
    }
  }
  EXPECT_TRUE(runs.empty());
}

}  // namespace

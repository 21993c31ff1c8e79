// The native plug-in layer through its public header only: the cases a user of the library
// relies on first, one per behaviour.
#include <quobi/plugin_native.h>

#include <fcntl.h>
#include <sys/file.h>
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
#include <string>
#include <thread>

#include "testing/test_zip.h"

namespace {

using Clock = std::chrono::steady_clock;

class NativePlugins : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qs-native-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Worker(const std::string &name, const std::string &body) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    return path;
  }

  // Holds what RunToEnd saw when polling stopped: the last state, the result fields and the wall
  // time since the start.
  struct Ended {
    uint32_t state;
    uint64_t output_size;
    int32_t exit_status;
    int32_t error_number;
    std::string diagnostics;
    double seconds;
  };

  Ended RunToEnd(const std::string &worker, uint32_t deadline_ms = 5000) {
    PluginProcessOptions options{};
    options.worker_path = worker.c_str();
    options.module_bytes = reinterpret_cast<const uint8_t *>(module_.data());
    options.input_bytes = reinterpret_cast<const uint8_t *>(input_.data());
    options.wire_request = {module_.size(), input_.size(), 262144, 50000000, 1000, 1024};
    options.stderr_limit = 4096;
    options.deadline_ms = deadline_ms;
    const auto started = Clock::now();
    QSPluginProcess *process = qs_plugin_process_start(&options);
    EXPECT_NE(process, nullptr);
    PluginProcessResult result;
    uint32_t state;
    // Polls every 2 ms until the state is nonzero, and gives up after 20 s even if the deadline
    // passed to the process is longer.
    while ((state = qs_plugin_process_poll(process, &result)) == 0 &&
           Clock::now() - started < std::chrono::seconds(20)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The diagnostic bytes are copied into a std::string before the process is closed.
    Ended ended{state, result.output_size, result.exit_status, result.error_number,
                std::string(reinterpret_cast<const char *>(result.diagnostics), result.diagnostics_size),
                std::chrono::duration<double>(Clock::now() - started).count()};
    EXPECT_TRUE(qs_plugin_process_close(process));
    return ended;
  }

  std::string dir_;
  // The explicit length of 8 keeps the embedded zero bytes, which a C-string constructor would
  // stop at.
  const std::string module_ = std::string("\0asm\1\0\0\0", 8);
  const std::string input_ = "{}";
};

TEST_F(NativePlugins, PrepareBuildsTheWorkerInput) {
  PluginProcessOptions options{};
  options.worker_path = "/usr/bin/true";
  options.module_bytes = reinterpret_cast<const uint8_t *>(module_.data());
  options.input_bytes = reinterpret_cast<const uint8_t *>(input_.data());
  options.wire_request = {module_.size(), input_.size(), 262144, 50000000, 1000, 1024};
  options.stderr_limit = 4096;
  options.deadline_ms = 5000;
  uint8_t *bytes = nullptr;
  size_t length = 0;
  ASSERT_TRUE(qs_plugin_process_prepare(&options, &bytes, &length));
  // The prepared input is a 36-byte header plus the module and input bytes, 36 + 8 + 2 = 46 here.
  // It starts with the same eight-byte magic that launcher_probe checks, and the caller frees it.
  EXPECT_EQ(length, 36 + module_.size() + input_.size());
  EXPECT_EQ(std::memcmp(bytes, "QUOBIW1\0", 8), 0);
  free(bytes);

  // Each out-of-range option is tried alone: deadline_ms is restored before stderr_limit is
  // raised, so each rejection has a single cause.
  options.deadline_ms = 30001;
  EXPECT_FALSE(qs_plugin_process_prepare(&options, &bytes, &length));
  options.deadline_ms = 5000;
  options.stderr_limit = 16385;
  EXPECT_FALSE(qs_plugin_process_prepare(&options, &bytes, &length));
}

TEST_F(NativePlugins, RunsWorkersToTheirFinalStates) {
  // The worker drains its request and then prints 1000 'x' characters made from /dev/zero bytes.
  const Ended printed = RunToEnd(Worker("print", "cat >/dev/null\nhead -c 1000 /dev/zero | tr '\\0' x\n"));
  EXPECT_EQ(printed.state, 1u);
  EXPECT_EQ(printed.output_size, 1000u);

  const Ended failed = RunToEnd(Worker("fail", "cat >/dev/null\nexit 9\n"));
  EXPECT_EQ(failed.state, 7u);
  EXPECT_EQ(failed.exit_status, 9);

  // exec replaces the shell with sleep, so the 400 ms deadline stops the sleep itself. The run
  // must end long before the sleep's 30 s.
  const Ended slept = RunToEnd(Worker("sleep", "exec sleep 30\n"), 400);
  EXPECT_EQ(slept.state, 3u);
  EXPECT_LT(slept.seconds, 2.0);

  // The worker starts a child in a new session through setsid and learns its pid over a FIFO. It
  // then writes the pid to stderr and exits 0 while the child is still sleeping.
  const Ended escaped = RunToEnd(Worker(
      "escape",
      "cat >/dev/null\nf=$(mktemp -u /tmp/qs-fifo-XXXXXX)\nmkfifo $f\n"
      "setsid sh -c \"echo \\$\\$ >$f; exec sleep 3\" </dev/null 2>/dev/null &\n"
      "read child <$f\nrm $f\necho $child >&2\nexit 0\n"));
  EXPECT_EQ(escaped.state, 5u);
  EXPECT_EQ(escaped.error_number, 110);
  // The escaped child's pid is parsed from the diagnostics and killed, so the child does not
  // outlive the test.
  kill(static_cast<pid_t>(std::atol(escaped.diagnostics.c_str())), SIGKILL);

  // A null process polls to state 4.
  EXPECT_EQ(qs_plugin_process_poll(nullptr, nullptr), 4u);
}

TEST_F(NativePlugins, ZipReaderCodes) {
  // Every case must make the read fail, and the lambda returns the reader's code.
  auto code_of = [](const std::string &zip) {
    PluginZipPackage package{};
    int code = -1;
    EXPECT_FALSE(qs_plugin_zip_read(reinterpret_cast<const uint8_t *>(zip.data()), zip.size(),
                                    qs_plugin_zip_raw_inflate, nullptr, &package, &code));
    return code;
  };
  const std::string module("\0asm\1\0\0\0", 8);
  EXPECT_EQ(code_of(qs_test::BuildZip(qs_test::StandardEntries(module),
                                      {.comment = "comment", .comment_length_delta = -1})),
            2);

  auto long_manifest = qs_test::StandardEntries(module);
  const std::string expanded(70000, '{');
  long_manifest[0].deflate = true;
  // The deflated payload expands to 70000 bytes, but the recorded size is 500 and the CRC matches
  // the first 500 bytes. Only the real length disagrees with the header.
  long_manifest[0].payload = qs_test::RawDeflate(expanded);
  long_manifest[0].size = 500;
  long_manifest[0].crc = qs_test::Crc32(expanded.substr(0, 500));
  EXPECT_EQ(code_of(qs_test::BuildZip(long_manifest)), 6);

  auto big_icon = qs_test::StandardEntries(module);
  // The recorded size, 262145, is set apart from the three data bytes.
  big_icon.push_back({.name = "assets/icon.png", .data = "png", .size = 262145});
  EXPECT_EQ(code_of(qs_test::BuildZip(big_icon)), 3);
}

TEST_F(NativePlugins, StoreLockAndBounds) {
  const std::string root = dir_ + "/plugins-v2";
  const std::string digest(64, '0');
  PluginStoreError error{};
  // The first snapshot write creates the store root, and the test then expects a .lock file
  // beneath it.
  ASSERT_EQ(qs_plugin_store_replace_snapshot(root.c_str(), false, nullptr, 0,
                                             reinterpret_cast<const uint8_t *>("{}"), 2, &error),
            0);

  int locked[2];
  ASSERT_EQ(pipe(locked), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  // The child takes an exclusive lock on .lock, reports it over the pipe and waits until it is
  // killed. The parent's stage attempt starts only after it reads that byte.
  if (holder == 0) {
    const int fd = open((root + "/.lock").c_str(), O_RDWR);
    flock(fd, LOCK_EX);
    (void)!write(locked[1], "L", 1);
    pause();
    _exit(0);
  }
  char signal_byte;
  ASSERT_EQ(read(locked[0], &signal_byte, 1), 1);
  EXPECT_EQ(qs_plugin_store_stage_zip(root.c_str(), digest.c_str(),
                                      reinterpret_cast<const uint8_t *>("zip"), 3, &error),
            5);
  EXPECT_STREQ(error.message, "Cannot acquire store lock (errno 11)");
  // The holder is killed and reaped before the pipe ends are closed.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(locked[0]);
  close(locked[1]);

  const std::string oversized(1048577, 'i');
  // A 1048577-byte index is refused on write with code 4.
  EXPECT_EQ(qs_plugin_store_replace_snapshot(root.c_str(), true, reinterpret_cast<const uint8_t *>("{}"), 2,
                                             reinterpret_cast<const uint8_t *>(oversized.data()),
                                             oversized.size(), &error),
            4);
  EXPECT_STREQ(error.message, "Invalid snapshot byte ranges");

  // Removing the store's file first makes the ofstream create a new file, which the read below
  // refuses with code 4.
  std::filesystem::remove(root + "/snapshot.bin");
  std::ofstream(root + "/snapshot.bin") << oversized;
  PluginStoreBytes bytes{};
  EXPECT_EQ(qs_plugin_store_read_snapshot(root.c_str(), &bytes, &error), 4);
  EXPECT_STREQ(error.message, "Store file is not independent, regular and bounded");
}

}  // namespace

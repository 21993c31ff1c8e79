// Runs the built QuobiPluginWorker as the application does: one request on standard input,
// then standard output, standard error and the exit status are checked.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "address_sanitizer.h"
#include "child_process.h"
#include "hostile_modules.h"
#include "quobi/plugin_wire.h"

namespace {

using Bytes = std::string;
using WorkerRun = qs::testing::ChildRun;

WorkerRun run_worker(const Bytes &stdin_bytes, const char *program = QS_PLUGIN_WORKER_PATH,
                     std::vector<std::string> env = {}) {
  qs::testing::ChildOptions options;
  options.input = stdin_bytes;
  options.env = std::move(env);
  WorkerRun run = qs::testing::run_child(program, options);
  EXPECT_EQ(run.signal, 0) << "the worker died by a signal";
  return run;
}

Bytes plugin(const std::string &name) {
  std::ifstream file(std::string(QS_TEST_PLUGIN_DIR) + "/" + name + ".wasm", std::ios::binary);
  EXPECT_TRUE(file.good()) << name;
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

struct Limits {
  uint64_t output_limit = 262144;
  uint64_t fuel = 50000000;
  uint32_t timeout_ms = 1000;
  uint32_t max_pages = 1024;
};

Bytes header(size_t module_size, size_t input_size, const Limits &limits = {}) {
  const PluginWireRequest request = {module_size, input_size, limits.output_limit, limits.fuel,
                                     limits.timeout_ms, limits.max_pages};
  uint8_t bytes[QS_PLUGIN_WIRE_HEADER_SIZE];
  EXPECT_EQ(qs_plugin_wire_encode(&request, bytes, sizeof bytes), 0);
  return Bytes(reinterpret_cast<char *>(bytes), sizeof bytes);
}

Bytes request(const Bytes &module, const Bytes &input, const Limits &limits = {}) {
  return header(module.size(), input.size(), limits) + module + input;
}

// A big-endian count for the plug-ins that read their input as a number.
Bytes count(uint32_t n) {
  return Bytes{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
               static_cast<char>(n)};
}

void expect_failure(const WorkerRun &run, const std::string &message) {
  EXPECT_EQ(run.err, message + "\n");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
}

TEST(PluginWorker, RefusesABrokenHeader) {
  const Bytes good = request(plugin("echo"), "x");
  Bytes no_zero = good;
  no_zero[7] = '!';
  for (const Bytes &input : {Bytes(), good.substr(0, 20), good.substr(0, 35), no_zero}) {
    SCOPED_TRACE(input.size());
    expect_failure(run_worker(input), "Invalid worker IPC header");
  }
}

TEST(PluginWorker, RefusesLimitsOutOfRange) {
  Bytes req = request(plugin("echo"), "x");
  req[16] = 0;
  req[17] = 0;
  req[18] = 0x03;
  req[19] = static_cast<char>(0xE9);  // timeout 1,001
  expect_failure(run_worker(req), "Worker IPC limit exceeded");

  Bytes no_input = request(plugin("echo"), "x");
  no_input[15] = 0;  // input size 0
  expect_failure(run_worker(no_input), "Worker IPC limit exceeded");
}

TEST(PluginWorker, WantsExactlyTheAnnouncedBytes) {
  const Bytes module = plugin("echo");
  const Bytes full = request(module, "input");
  expect_failure(run_worker(full.substr(0, full.size() - 1)), "Truncated worker request");
  expect_failure(run_worker(full.substr(0, 36)), "Truncated worker request");
  // The extra byte is seen before the module is run, so the echo never answers.
  expect_failure(run_worker(full + "!"), "Unexpected trailing worker input");
  expect_failure(run_worker(full + Bytes(70000, 'x')), "Unexpected trailing worker input");
}

TEST(PluginWorker, RefusesModulesOutsideTheContract) {
  const Bytes preamble("\0asm\1\0\0\0", 8);
  for (const Bytes &module : {plugin("alloc_i32"), plugin("entry_i64"), preamble}) {
    expect_failure(run_worker(request(module, "x")),
                   "Unsupported Wasm imports, sections or quobi_run signature");
  }
}

// Grows a module to an exact size with one custom section at its end.
Bytes padded(Bytes module, size_t total) {
  const size_t content = total - module.size() - 1 - 4;  // id byte, four-byte padded size
  module += '\0';
  for (int i = 0; i < 4; ++i) {
    const uint8_t low = static_cast<uint8_t>((content >> (7 * i)) & 0x7F);
    module += static_cast<char>(i < 3 ? low | 0x80 : low);
  }
  module += '\0';  // an empty section name, then the padding bytes
  module.resize(total, 'p');
  return module;
}

TEST(PluginWorker, EchoesItsInput) {
  WorkerRun run = run_worker(request(plugin("echo"), "hello, plug-in"));
  EXPECT_EQ(run.out, "hello, plug-in");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 0);

  // Every byte value, behind a module of the largest size that crosses many reads.
  Bytes every_byte(256, '\0');
  for (size_t i = 0; i < every_byte.size(); ++i) {
    every_byte[i] = static_cast<char>(i);
  }
  const Bytes largest_module = padded(plugin("echo"), 4194304);
  ASSERT_EQ(largest_module.size(), 4194304u);
  run = run_worker(request(largest_module, every_byte));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, every_byte);
}

TEST(PluginWorker, APluginWithoutOutputSucceedsSilently) {
  const WorkerRun run = run_worker(request(plugin("silent"), "x"));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

TEST(PluginWorker, HoldsTheOutputLimit) {
  Bytes expected(262144, '\0');
  for (size_t i = 0; i < expected.size(); i += 1024) {
    expected[i] = static_cast<char>(i / 1024 + 1);
  }
  WorkerRun run = run_worker(request(plugin("fill"), count(262144)));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out == expected) << "output of " << run.out.size() << " bytes differs";

  expect_failure(run_worker(request(plugin("fill"), count(262145))),
                 "Plugin output limit exceeded");

  // The request's own limit counts, not the largest one.
  Limits small;
  small.output_limit = 5;
  run = run_worker(request(plugin("echo"), "12345", small));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "12345");
  expect_failure(run_worker(request(plugin("echo"), "123456", small)),
                 "Plugin output limit exceeded");
}

TEST(PluginWorker, PassesThePluginsErrorTextCutTo4096Bytes) {
  expect_failure(run_worker(request(plugin("fail"), count(10))), "abcdefghij");

  Bytes letters(5000, '\0');
  for (size_t i = 0; i < letters.size(); ++i) {
    letters[i] = static_cast<char>('a' + i % 26);
  }
  expect_failure(run_worker(request(plugin("fail"), count(5000))), letters.substr(0, 4096));
}

// The runtime's own texts are not ours to fix; the worker must still fail cleanly.
void expect_runtime_failure(const WorkerRun &run) {
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  ASSERT_FALSE(run.err.empty());
  EXPECT_EQ(run.err.back(), '\n');
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line only";
}

TEST(PluginWorker, TheRequestsLimitsReachTheRuntime) {
  expect_runtime_failure(run_worker(request(plugin("trap"), "x")));

  Limits little_fuel;
  little_fuel.fuel = 1000;
  expect_runtime_failure(run_worker(request(plugin("spin"), "x", little_fuel)));
  Limits short_time;
  short_time.timeout_ms = 20;
  expect_runtime_failure(run_worker(request(plugin("spin"), "x", short_time)));

  Limits one_page;
  one_page.max_pages = 1;
  expect_runtime_failure(run_worker(request(plugin("two_pages"), "x", one_page)));
  Limits two_pages;
  two_pages.max_pages = 2;
  const WorkerRun run = run_worker(request(plugin("two_pages"), "x", two_pages));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
}

#ifdef QS_ADDRESS_SANITIZER
constexpr bool kProcessBound = false;  // the address space belongs to the sanitizer
#else
constexpr bool kProcessBound = true;
#endif

// The worker's own memory at the most: its engine allowance, then three times the pages.
constexpr long kBoundKiB = 768 * 1024 + 3 * 16 * 64;

// A run that must end by its time limit, wherever it is, and soon after it.
void expect_time_limit(const WorkerRun &run, uint32_t timeout_ms) {
  expect_failure(run, "Plugin time limit exceeded");
  EXPECT_LT(run.seconds, 0.5 + 5.0 * timeout_ms / 1000) << "ended " << run.seconds << " s after its start";
  if (kProcessBound) {
    EXPECT_LT(run.max_rss_kib, kBoundKiB);
  }
}

WorkerRun run_limited(const Bytes &module, const Bytes &input, const Limits &limits,
                      qs::testing::ChildOptions options = {}) {
  options.input = request(module, input, limits);
  WorkerRun run = qs::testing::run_child(QS_PLUGIN_WORKER_PATH, options);
  EXPECT_EQ(run.signal, 0) << "the worker died by a signal";
  return run;
}

Bytes hostile(qs::wasm::testdata::Shape shape, size_t size, bool spin) {
  const std::vector<uint8_t> module = qs::wasm::testdata::HostileModule(shape, size, spin);
  return Bytes(module.begin(), module.end());
}

// Preparing 4 MiB of small loops, deep loop nests or nops counts against the time limit like
// the call itself; each module ends in an endless loop so that only the limit can end it.
TEST(PluginWorkerLimits, ThePreparationOfALargeModuleIsTimed) {
  using qs::wasm::testdata::Shape;
  struct Case {
    Shape shape;
    uint32_t timeout_ms;
  };
  for (const Case &c : {Case{Shape::kTinyLoops, 200}, Case{Shape::kLoopNests, 200}, Case{Shape::kNops, 200},
                        Case{Shape::kNops, 1}}) {
    SCOPED_TRACE(qs::wasm::testdata::ShapeName(c.shape));
    Limits limits;
    limits.timeout_ms = c.timeout_ms;
    limits.max_pages = 16;
    expect_time_limit(run_limited(hostile(c.shape, QS_PLUGIN_WIRE_MAX_MODULE_SIZE, true), "x", limits),
                      c.timeout_ms);
  }
}

TEST(PluginWorkerLimits, BlocksNestedJustUnderTheCapNeedLittleStack) {
  Limits limits;
  limits.max_pages = 16;
  qs::testing::ChildOptions options;
  options.stack_limit = 512 * 1024;
  const WorkerRun run =
      run_limited(hostile(qs::wasm::testdata::Shape::kDeepBlocks, 65536, false), "x", limits, options);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
}

TEST(PluginWorkerLimits, GrowthAndHostCallsAreTimedAndPaidFor) {
  Limits one_ms;
  one_ms.timeout_ms = 1;
  // A page at a time up to 1,024 pages, and blocks of a million bytes until they are refused.
  expect_time_limit(run_limited(plugin("grow_loop"), "x", one_ms), 1);
  expect_time_limit(run_limited(plugin("alloc_loop"), "x", one_ms), 1);
  // Without a time limit in reach, the pages cost fuel: 63 of them are 64,512 units.
  Limits little_fuel;
  little_fuel.max_pages = 64;
  little_fuel.fuel = 60000;
  expect_failure(run_limited(plugin("grow_loop"), "x", little_fuel), "Plugin fuel exhausted");
  little_fuel.fuel = 70000;
  const WorkerRun grown = run_limited(plugin("grow_loop"), "x", little_fuel);
  EXPECT_EQ(grown.exit_status, 0);
  EXPECT_EQ(grown.err, "");
}

TEST(PluginWorkerLimits, ReadingTheRequestIsTimedToo) {
  Limits limits;
  limits.timeout_ms = 100;
  qs::testing::ChildOptions open_input;
  open_input.keep_input_open = true;
  // A complete request whose standard input stays open.
  expect_time_limit(run_limited(plugin("echo"), "x", limits, open_input), 100);
  // A header that never comes whole is given the largest time limit.
  open_input.input = request(plugin("echo"), "x").substr(0, 20);
  const WorkerRun run = qs::testing::run_child(QS_PLUGIN_WORKER_PATH, open_input);
  expect_failure(run, "Invalid worker IPC header");
  EXPECT_LT(run.seconds, 2.5);
}

TEST(PluginWorkerLimits, ThePluginsErrorTextIsOneLineOfUtf8) {
  struct Case {
    Bytes text;
    Bytes line;
  };
  const Bytes letters(4095, 'a');
  const Case cases[] = {
      {"two\nlines\r\n", "two\\nlines\\r\\n"},
      {"\x1b[31mred\x1b[0m\ttab \\ back", "\\u001B[31mred\\u001B[0m\\ttab \\\\ back"},
      {"bell\x07 del\x7f c1\xc2\x9b", "bell\\u0007 del\\u007F c1\\u009B"},
      {"bad \xc0\xaf \xed\xa0\x80 cut\xe6\x88",
       "bad \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD cut\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"kept: \xe6\x88\xaa\xe5\x9b\xbe", "kept: \xe6\x88\xaa\xe5\x9b\xbe"},
      // The cut at 4,096 bytes keeps characters and escapes whole.
      {letters + "\xc3\xa9", letters},
      {letters + "\n", letters},
      {letters + "b\xc3\xa9", letters + "b"},
  };
  for (const Case &c : cases) {
    expect_failure(run_worker(request(plugin("fail_echo"), c.text)), c.line);
  }
}

TEST(PluginWorkerLimits, AnAllocationPastTheBoundEndsTheRunCleanly) {
  if (!kProcessBound) GTEST_SKIP() << "no process bound under AddressSanitizer";
  // The stand-in runtime allocates 2 GiB while it creates the plug-in.
  const WorkerRun run = run_worker(request(plugin("silent"), "x"), QS_LOGGING_RUNTIME_WORKER_PATH,
                                   {"QS_FAKE_WASM_ALLOCATE=2147483648"});
  expect_failure(run, "Plugin memory limit exceeded");
  EXPECT_LT(run.max_rss_kib, kBoundKiB);
}

// The worker over a runtime that logs what reaches it: shows where the flow stops.
class PluginWorkerFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/qs-worker-flow-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    log_path_ = name;
  }
  void TearDown() override { unlink(log_path_.c_str()); }

  WorkerRun run(const Bytes &stdin_bytes, const std::string &version = "") {
    std::vector<std::string> vars = {"QS_FAKE_WASM_LOG=" + log_path_};
    if (!version.empty()) {
      vars.push_back("QS_FAKE_WASM_VERSION=" + version);
    }
    return run_worker(stdin_bytes, QS_LOGGING_RUNTIME_WORKER_PATH, vars);
  }

  std::string log() const {
    std::ifstream file(log_path_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  std::string log_path_;
};

TEST_F(PluginWorkerFlow, ACompleteRequestRunsOnceAndReleasesThePlugin) {
  const WorkerRun result = run(request(plugin("silent"), "x"));
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(log(), "version\ncreate\ncall\nrelease\n");
}

TEST_F(PluginWorkerFlow, TheRuntimeNeverSeesARefusedRequest) {
  const Bytes full = request(plugin("silent"), "x");
  expect_failure(run(full + "!"), "Unexpected trailing worker input");
  expect_failure(run(full.substr(0, full.size() - 1)), "Truncated worker request");
  expect_failure(run(request(plugin("entry_i64"), "x")),
                 "Unsupported Wasm imports, sections or quobi_run signature");
  EXPECT_EQ(log(), "");
}

TEST_F(PluginWorkerFlow, RefusesAnotherRuntimeVersion) {
  for (const char *version : {"quobi-wasm 1.1", "quobi-wasm 1.0.1", "Quobi-wasm 1.0"}) {
    expect_failure(run(request(plugin("silent"), "x"), version),
                   "Unsupported quobi-wasm runtime version");
  }
  EXPECT_EQ(log(), "version\nversion\nversion\n");
}

}  // namespace

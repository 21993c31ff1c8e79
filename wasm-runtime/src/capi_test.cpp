// The runtime through its C interface, as the worker uses it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "quobi/wasm_runtime.h"
#include "test_support.h"

namespace {

using qs::wasm::test::Fixture;
using qs::wasm::test::ManifestFor;
using qs::wasm::test::Wat;

// The default fuel, enough for every fixture export that is expected to finish.
constexpr uint64_t kFuel = 50'000'000;

// Lets unique_ptr release handles, so each test frees its plug-in even when an ASSERT returns
// early.
struct Release {
  void operator()(QsWasmPlugin* p) const { qs_wasm_rt_release(p); }
};
using PluginPtr = std::unique_ptr<QsWasmPlugin, Release>;

struct Created {
  PluginPtr plugin;
  std::string error;
};

// Checks the interface's rule that exactly one of handle and error text comes back: a null plug-in
// with text, or a plug-in with none.
Created Create(const std::string& manifest, uint64_t fuel = kFuel) {
  char* error = nullptr;
  Created out;
  out.plugin.reset(qs_wasm_rt_create(reinterpret_cast<const uint8_t*>(manifest.data()),
                                     manifest.size(), fuel, &error));
  if (error != nullptr) out.error = error;
  qs_wasm_rt_error_free(error);
  EXPECT_EQ(out.plugin == nullptr, !out.error.empty());
  return out;
}

struct Outcome {
  int32_t code;
  std::string output;
  std::string error;  // "<none>" when the runtime gives no text
};

// Output is read after the call; the bytes pointer is null for empty output, so it is only used
// when the length is above 0.
Outcome Invoke(QsWasmPlugin* plugin, const char* name, const std::string& input = "") {
  Outcome out;
  out.code = qs_wasm_rt_call(plugin, name, reinterpret_cast<const uint8_t*>(input.data()), input.size());
  const uint8_t* bytes = qs_wasm_rt_output_bytes(plugin);
  uint64_t length = qs_wasm_rt_output_length(plugin);
  if (length > 0) out.output.assign(reinterpret_cast<const char*>(bytes), length);
  const char* error = qs_wasm_rt_last_error(plugin);
  out.error = error == nullptr ? "<none>" : error;
  return out;
}

class ContractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Judging by the tests below, 1000 is the time limit in milliseconds and 4 the page budget
    // that the memory test counts against.
    created_ = Create(ManifestFor(Fixture("contract.wasm"), 1000, 4));
    ASSERT_NE(created_.plugin, nullptr) << created_.error;
  }
  QsWasmPlugin* plugin() { return created_.plugin.get(); }

  Created created_;
};

TEST(WasmRuntimeTest, VersionText) { EXPECT_STREQ(qs_wasm_rt_version(), "quobi-wasm 1.0"); }

TEST(WasmRuntimeTest, EchoAnswersItsInput) {
  Created c = Create(ManifestFor(Fixture("echo.wasm")));
  ASSERT_NE(c.plugin, nullptr) << c.error;
  EXPECT_EQ(qs_wasm_rt_has_function(c.plugin.get(), "quobi_run"), 1);
  // An exported memory is not a function, so has_function answers 0.
  EXPECT_EQ(qs_wasm_rt_has_function(c.plugin.get(), "memory"), 0);
  Outcome out = Invoke(c.plugin.get(), "quobi_run", "hello");
  EXPECT_EQ(out.code, 0);
  // One byte of output for each byte of "hello".
  EXPECT_EQ(qs_wasm_rt_output_length(c.plugin.get()), 5u);
  EXPECT_EQ(out.output, "hello");
  EXPECT_EQ(out.error, "<none>");
  // A second call starts from nothing: no blocks or output of the first survive.
  out = Invoke(c.plugin.get(), "quobi_run", std::string(1000, 'x'));
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.output, std::string(1000, 'x'));
  // An empty input gives an empty output, not the 1000 x's of the call before.
  out = Invoke(c.plugin.get(), "quobi_run", "");
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.output, "");
}

TEST(WasmRuntimeTest, CPluginBuiltWithClang) {
  Created c = Create(ManifestFor(Fixture("text_stats.wasm")));
  ASSERT_NE(c.plugin, nullptr) << c.error;
  // 18 bytes: hello(5), space, wide(4), \n, w, ö (2 bytes), rld(3), \n. That is 17 characters, 3
  // words, 2 lines, a longest word of 5 and a mean of 14/3 = 4.67.
  Outcome out = Invoke(c.plugin.get(), "quobi_run", "hello wide\nw\xC3\xB6rld\n");
  EXPECT_EQ(out.code, 0) << out.error;
  EXPECT_EQ(out.output,
            "{\"bytes\":18,\"chars\":17,\"words\":3,\"lines\":2,\"longest\":5,\"mean\":4.67}");
  // 0xC3 starts a two-byte character, but "(" is not a continuation byte, so the plug-in returns 2
  // with its own text.
  out = Invoke(c.plugin.get(), "quobi_run", "bad \xC3(");
  EXPECT_EQ(out.code, 2);
  EXPECT_EQ(out.error, "input is not UTF-8");
  EXPECT_EQ(out.output, "");
}

TEST_F(ContractTest, OutputRules) {
  // A call that names no output succeeds with length 0 and no error text.
  Outcome out = Invoke(plugin(), "silent", "ignored");
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(qs_wasm_rt_output_length(plugin()), 0u);
  EXPECT_EQ(out.error, "<none>");

  out = Invoke(plugin(), "last_output_wins");
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.output, "34");

  out = Invoke(plugin(), "input_size", std::string(200, 'a'));
  // The answer is one byte whose value is the input length, 200.
  EXPECT_EQ(out.output, std::string(1, static_cast<char>(200)));
  out = Invoke(plugin(), "alloc_offsets");
  EXPECT_EQ(out.code, 0);
}

TEST_F(ContractTest, FailedCallsCarryTheirText) {
  struct Case {
    const char* name;
    int32_t code;
    const char* error;
  };
  // When a plug-in names no error text, the runtime uses "Plugin returned status N". In every case
  // the output is empty, even for one that named output before failing.
  const Case cases[] = {
      {"fail_bad", 7, "bad"},
      {"fail_plain", 3, "Plugin returned status 3"},
      {"fail_zero", 1, "a"},
      {"fail_with_output", 2, "Plugin returned status 2"},
  };
  for (const Case& c : cases) {
    Outcome out = Invoke(plugin(), c.name);
    EXPECT_EQ(out.code, c.code) << c.name;
    EXPECT_EQ(out.error, c.error) << c.name;
    EXPECT_EQ(out.output, "") << c.name;
  }
}

TEST_F(ContractTest, TrapsFailTheCallAndThePluginLivesOn) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"trap_unreachable", "Plugin trap: unreachable"},
      {"trap_div_zero", "Plugin trap: integer divide by zero"},
      {"trap_oob_load", "Plugin trap: out of bounds memory access"},
      {"trap_recursion", "Plugin trap: call stack exhausted"},
      {"store_at_zero", "Plugin trap: store outside every host block"},
      {"store_past_block", "Plugin trap: store outside every host block"},
      {"output_across_blocks", "Plugin trap: output outside every host block"},
      {"error_outside", "Plugin trap: error text outside every host block"},
      {"load_past_input", "Plugin trap: input index out of range"},
      {"takes_argument", "Plugin function must take no arguments and return an i32: takes_argument"},
      {"not_a_function", "Plugin function not found: not_a_function"},
      {"missing", "Plugin function not found: missing"},
  };
  // After each trap, a normal call is checked, showing a trap fails only its own call and leaves
  // the plug-in usable.
  for (const Case& c : cases) {
    Outcome out = Invoke(plugin(), c.name, "abc");
    EXPECT_NE(out.code, 0) << c.name;
    // A prefix match, so error texts may carry details after the expected words.
    EXPECT_EQ(out.error.rfind(c.text, 0), 0u) << c.name << ": " << out.error;
    EXPECT_EQ(out.output, "") << c.name;
    // The same plug-in answers the next call normally.
    EXPECT_EQ(Invoke(plugin(), "last_output_wins").output, "34");
  }
}

TEST_F(ContractTest, MemoryBudgetCoversLinearMemoryAndBlocks) {
  // 1 page of linear memory, a budget of 4.
  EXPECT_EQ(Invoke(plugin(), "grow_many").code, -1);
  // Two pages of blocks (plus their bookkeeping) leave no room for another page.
  EXPECT_EQ(Invoke(plugin(), "alloc_then_grow").code, -1);
  // Blocks are gone after the call, so the page fits now.
  EXPECT_EQ(Invoke(plugin(), "grow_one").code, 1);
  // memory.grow answers the old page count: 1→2, 2→3, 3→4, and at 4 pages the budget refuses and
  // it answers -1. So linear memory keeps its pages from call to call, while blocks do not.
  EXPECT_EQ(Invoke(plugin(), "grow_one").code, 2);
  EXPECT_EQ(Invoke(plugin(), "grow_one").code, 3);
  EXPECT_EQ(Invoke(plugin(), "grow_one").code, -1);
  Outcome out = Invoke(plugin(), "alloc_too_much");
  // A block request past the budget fails the call with the memory limit text, and so does a
  // negative size.
  EXPECT_EQ(out.error, "Plugin memory limit exceeded");
  out = Invoke(plugin(), "alloc_negative");
  EXPECT_EQ(out.error, "Plugin memory limit exceeded");
}

TEST(WasmRuntimeTest, InitialMemoryAboveTheBudgetIsRefused) {
  Created c = Create(ManifestFor(Wat("(module (memory 5) (func (export \"quobi_run\") (result i32) "
                                     "(i32.const 0)))"),
                                 1000, 4));
  EXPECT_EQ(c.plugin, nullptr);
  // Initial memory is checked when the plug-in is created, so a module that starts over the budget
  // never runs.
  EXPECT_EQ(c.error, "Invalid plugin module: initial memory of 5 pages exceeds the limit of 4");
}

TEST(WasmRuntimeTest, TableEntriesAreLimitedForAllTablesTogether) {
  Created two_tables = Create(ManifestFor(Wat("(module (table 600000 funcref) (table 600000 externref)"
                                              " (func (export \"quobi_run\") (result i32) (i32.const 0)))")));
  // 600,000 + 600,000 = 1,200,000 entries, above the limit of 1,048,576 (2^20), though each table
  // alone is below it.
  EXPECT_EQ(two_tables.error,
            "Invalid plugin module: initial tables of 1200000 entries exceed the limit of 1048576");
  // Growth counts the entries of every table.
  Created c = Create(ManifestFor(Wat(R"((module (table $a 1000000 funcref) (table $b 0 funcref)
    (func (export "quobi_run") (result i32)
      (if (i32.ne (table.grow $b (ref.null func) (i32.const 48576)) (i32.const 0)) (then (unreachable)))
      (table.grow $b (ref.null func) (i32.const 1)))))")));
  ASSERT_NE(c.plugin, nullptr) << c.error;
  // 1,000,000 + 48,576 reaches the limit exactly; growing by one more fails, so table.grow answers
  // -1, which becomes the call's status.
  EXPECT_EQ(Invoke(c.plugin.get(), "quobi_run").error, "Plugin returned status -1");
}

TEST(WasmRuntimeTest, FuelIsExactAndDeterministic) {
  std::string manifest = ManifestFor(Fixture("contract.wasm"), 1000, 4);
  // Each probe creates a fresh plug-in, so no fuel carries over from one probe to the next.
  auto succeeds = [&](uint64_t fuel) {
    Created c = Create(manifest, fuel);
    EXPECT_NE(c.plugin, nullptr) << c.error;
    Outcome out = Invoke(c.plugin.get(), "count_loop");
    if (out.code != 0) {
      EXPECT_EQ(out.error, "Plugin fuel exhausted");
    }
    return out.code == 0;
  };
  // The least fuel that is enough, found by bisection.
  uint64_t low = 0, high = 1'000'000;
  ASSERT_TRUE(succeeds(high));
  while (high - low > 1) {
    uint64_t mid = low + (high - low) / 2;
    (succeeds(mid) ? high : low) = mid;
  }
  uint64_t needed = high;
  // 1,000 rounds of the loop body (8) + the tail after the loop (3); the loop costs nothing.
  EXPECT_EQ(needed, 1000u * 8u + 3u);
  // Repeating the exact boundary shows fuel use is the same on every run.
  for (int round = 0; round < 5; ++round) {
    EXPECT_TRUE(succeeds(needed));
    EXPECT_FALSE(succeeds(needed - 1));
  }
}

TEST(WasmRuntimeTest, HostWorkIsChargedByTheBytesItTouches) {
  // Each export runs 4 instructions besides what its host work costs: a page grown is 1,024
  // units (65,536 zero bytes at 64 a unit), a block allocated its bytes and bookkeeping, one
  // byte read a unit.
  const std::string manifest = ManifestFor(Wat(R"((module
    (import "quobi:plugin/v1" "alloc" (func $alloc (param i64) (result i64)))
    (import "quobi:plugin/v1" "input_load_u8" (func $load (param i64) (result i32)))
    (memory 1)
    (func (export "grow") (result i32) (drop (memory.grow (i32.const 3))) (i32.const 0))
    (func (export "alloc") (result i32) (drop (call $alloc (i64.const 6400))) (i32.const 0))
    (func (export "load") (result i32) (drop (call $load (i64.const 0))) (i32.const 0))))"),
                                           1000, 16);
  struct Case {
    const char* name;
    uint64_t fuel;
  };
  // 6,432 bytes of block and bookkeeping are 101 units.
  for (const Case& c : {Case{"grow", 4 + 3 * 1024}, Case{"alloc", 4 + 101}, Case{"load", 5}}) {
    Created enough = Create(manifest, c.fuel);
    EXPECT_EQ(Invoke(enough.plugin.get(), c.name, "x").code, 0) << c.name;
    // One unit less than the exact cost must end in fuel exhaustion, which shows the charge is
    // exact.
    Created short_of_one = Create(manifest, c.fuel - 1);
    EXPECT_EQ(Invoke(short_of_one.plugin.get(), c.name, "x").error, "Plugin fuel exhausted") << c.name;
  }
}

TEST(WasmRuntimeTest, EndlessLoopStopsAtTheDeadline) {
  // With unlimited fuel and a 50 ms limit, only the deadline can stop the loop.
  Created c = Create(ManifestFor(Fixture("contract.wasm"), 50, 4), UINT64_MAX);
  ASSERT_NE(c.plugin, nullptr) << c.error;
  auto start = std::chrono::steady_clock::now();
  Outcome out = Invoke(c.plugin.get(), "spin");
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_NE(out.code, 0);
  EXPECT_EQ(out.error, "Plugin time limit exceeded");
  EXPECT_GE(elapsed, std::chrono::milliseconds(50));
  // The upper bound checks that the loop is stopped soon after the deadline, not merely at some
  // point.
  EXPECT_LT(elapsed, std::chrono::seconds(2));
  // Fuel runs out first when there is less of it.
  Created small = Create(ManifestFor(Fixture("contract.wasm"), 1000, 4), 100'000);
  EXPECT_EQ(Invoke(small.plugin.get(), "spin").error, "Plugin fuel exhausted");
}

TEST(WasmRuntimeTest, StartFunctionRunsUnderTheLimits) {
  // The start function runs during creation, so its limit or trap errors come back from create
  // itself.
  std::string spin = "(module (func $s (loop $l (br $l))) (start $s)"
                     " (func (export \"quobi_run\") (result i32) (i32.const 0)))";
  Created timed = Create(ManifestFor(Wat(spin), 30, 4), UINT64_MAX);
  EXPECT_EQ(timed.error, "Plugin time limit exceeded");
  Created fueled = Create(ManifestFor(Wat(spin), 1000, 4), 10'000);
  EXPECT_EQ(fueled.error, "Plugin fuel exhausted");
  Created trapped = Create(ManifestFor(Wat("(module (func $s unreachable) (start $s))")));
  // The trap text continues past the "Plugin trap: unreachable" that the call test matches as a
  // prefix.
  EXPECT_EQ(trapped.error, "Plugin trap: unreachable executed");
}

TEST(WasmRuntimeTest, RefusedManifestsAndImports) {
  std::vector<uint8_t> echo = Fixture("echo.wasm");
  std::string good = ManifestFor(echo);
  struct Case {
    std::string manifest;
    const char* error;
  };
  // Replaces the first occurrence; each case relies on the text appearing in ManifestFor's output
  // exactly as written here.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string m = good;
    m.replace(m.find(from), from.size(), to);
    return m;
  };
  // Each case must be refused at creation with exactly this text.
  const Case cases[] = {
      {"", "Runtime manifest is not valid JSON: unexpected end of JSON text"},
      {"[]", "Runtime manifest must be a JSON object"},
      {replace("\"allowed_hosts\":[]", "\"allowed_hosts\":[\"example.com\"]"),
       "Plugin network hosts are not supported"},
      {replace("\"allowed_paths\":{}", "\"allowed_paths\":{\"/tmp\":\"/tmp\"}"),
       "Plugin file paths are not supported"},
      {replace("\"max_var_bytes\":0", "\"max_var_bytes\":1"), "Plugin variables are not supported"},
      {replace("\"max_http_response_bytes\":0", "\"max_http_response_bytes\":4096"),
       "Plugin HTTP responses are not supported"},
      {replace("{\"data\"", "{\"url\":\"https://example.com/p.wasm\",\"data\""),
       "Unsupported module source in runtime manifest: url"},
      {replace("\"timeout_ms\":1000", "\"timeout_ms\":0"),
       "Runtime manifest \"timeout_ms\" must be an integer from 1 to 4294967295"},
      {ManifestFor({0x00, 0x61, 0x73, 0x6d, 0x01, 0x00}),
       "Invalid plugin module: unable to read uint32_t: version"},
      {ManifestFor(Wat("(module (import \"env\" \"f\" (func)))")),
       "Unsupported plugin import: env.f"},
      {ManifestFor(Wat("(module (import \"quobi:plugin/v1\" \"exit\" (func)))")),
       "Unsupported plugin import: quobi:plugin/v1.exit"},
      {ManifestFor(Wat("(module (import \"quobi:plugin/v1\" \"alloc\" (func (param i32) (result i32))))")),
       "Plugin import has the wrong signature: alloc"},
      {ManifestFor(Wat("(module (import \"quobi:plugin/v1\" \"alloc\" (memory 1)))")),
       "Unsupported plugin import: quobi:plugin/v1.alloc"},
      {ManifestFor(Wat("(module (import \"quobi:meter\" \"refill\" (func (param i64) (result i64))))")),
       "Unsupported plugin import: quobi:meter.refill"},
      {ManifestFor({0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x05, 0x01, 0x60, 0x00,
                        0x01, 0x7f, 0x03, 0x02, 0x01, 0x00, 0x0a, 0x06, 0x01, 0x04, 0x00, 0x42, 0x01,
                        0x0b}),
       "Invalid plugin module: type mismatch in implicit return, expected [i32] but got [i64]"},
  };
  for (const Case& c : cases) {
    Created created = Create(c.manifest);
    EXPECT_EQ(created.plugin, nullptr) << c.error;
    EXPECT_EQ(created.error, c.error);
  }
  // Both host imports of the same field are held to its signature, and both work.
  Created twice = Create(ManifestFor(Wat(
      "(module (import \"quobi:plugin/v1\" \"input_length\" (func $a (result i64)))"
      " (import \"quobi:plugin/v1\" \"input_length\" (func $b (result i64)))"
      " (func (export \"quobi_run\") (result i32)"
      "   (i32.wrap_i64 (i64.sub (call $a) (call $b)))))")));
  ASSERT_NE(twice.plugin, nullptr) << twice.error;
  // Both imports answer the same input length, so a − b is 0 and the call succeeds.
  EXPECT_EQ(Invoke(twice.plugin.get(), "quobi_run", "xyz").code, 0);
}

TEST(WasmRuntimeTest, NullArgumentsAreHarmless) {
  char* error = nullptr;
  // Even with a null manifest, an error text comes back when error_out is given.
  EXPECT_EQ(qs_wasm_rt_create(nullptr, 0, kFuel, &error), nullptr);
  ASSERT_NE(error, nullptr);
  qs_wasm_rt_error_free(error);
  EXPECT_EQ(qs_wasm_rt_create(nullptr, 0, kFuel, nullptr), nullptr);
  EXPECT_EQ(qs_wasm_rt_has_function(nullptr, "quobi_run"), 0);
  EXPECT_NE(qs_wasm_rt_call(nullptr, "quobi_run", nullptr, 0), 0);
  EXPECT_EQ(qs_wasm_rt_last_error(nullptr), nullptr);
  EXPECT_EQ(qs_wasm_rt_output_length(nullptr), 0u);
  EXPECT_EQ(qs_wasm_rt_output_bytes(nullptr), nullptr);
  qs_wasm_rt_release(nullptr);
  qs_wasm_rt_error_free(nullptr);

  Created c = Create(ManifestFor(Fixture("echo.wasm")));
  ASSERT_NE(c.plugin, nullptr);
  // A null input with length 0 is a valid empty input.
  EXPECT_EQ(qs_wasm_rt_call(c.plugin.get(), "quobi_run", nullptr, 0), 0);
  EXPECT_EQ(qs_wasm_rt_has_function(c.plugin.get(), nullptr), 0);
}

}  // namespace

namespace {

// Creates (and, when that works, calls) a plug-in from arbitrary bytes; the answer does not
// matter, only that the process survives it cleanly.
void Survive(const std::vector<uint8_t>& module) {
  // A short time limit, 16 pages and 100,000 fuel keep each corpus module quick; the call's result
  // is ignored.
  std::string manifest = ManifestFor(module, 200, 16);
  char* error = nullptr;
  QsWasmPlugin* plugin = qs_wasm_rt_create(reinterpret_cast<const uint8_t*>(manifest.data()),
                                           manifest.size(), 100'000, &error);
  qs_wasm_rt_error_free(error);
  if (plugin != nullptr) {
    static const uint8_t kInput[] = "input";
    qs_wasm_rt_call(plugin, "quobi_run", kInput, 5);
    qs_wasm_rt_release(plugin);
  }
}

// Narrows each int, character literals included, to one byte.
std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}

TEST(WasmRuntimeTest, MalformedModulesAreRefusedCleanly) {
  // The eight header bytes that every with() module starts with.
  const std::vector<uint8_t> header = Bytes({0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00});
  auto with = [&](std::initializer_list<int> sections) {
    std::vector<uint8_t> m = header;
    std::vector<uint8_t> rest = Bytes(sections);
    m.insert(m.end(), rest.begin(), rest.end());
    return m;
  };
  // A function of type () -> i32 exported as quobi_run, with a body of our choice.
  auto run_with_body = [&](const std::vector<uint8_t>& body) {
    std::vector<uint8_t> m = with({0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7f,  // type
                                   0x03, 0x02, 0x01, 0x00,                    // function
                                   0x07, 0x0d, 0x01, 0x09, 'q', 'u', 'o', 'b', 'i', '_', 'r', 'u',
                                   'n', 0x00, 0x00});                         // export
    std::vector<uint8_t> code;
    code.push_back(0x01);
    std::vector<uint8_t> size;
    // Unsigned LEB128: 7 bits per byte, with the high bit set while more bytes follow; for
    // example, 300 becomes 0xAC then 0x02.
    for (uint32_t n = static_cast<uint32_t>(body.size());; n >>= 7) {
      size.push_back(static_cast<uint8_t>((n & 0x7f) | (n > 0x7f ? 0x80 : 0)));
      if (n <= 0x7f) break;
    }
    code.insert(code.end(), size.begin(), size.end());
    code.insert(code.end(), body.begin(), body.end());
    std::vector<uint8_t> section_size;
    for (uint32_t n = static_cast<uint32_t>(code.size());; n >>= 7) {
      section_size.push_back(static_cast<uint8_t>((n & 0x7f) | (n > 0x7f ? 0x80 : 0)));
      if (n <= 0x7f) break;
    }
    // The section id, then its LEB size, then a body count of 1 with the body's own size and
    // bytes.
    m.push_back(0x0a);
    m.insert(m.end(), section_size.begin(), section_size.end());
    m.insert(m.end(), code.begin(), code.end());
    return m;
  };
  // 100,000 nested blocks, each closed in the second loop, with one more closing byte for the body
  // itself; this tests that such depth does not bring the process down.
  std::vector<uint8_t> deep;
  deep.push_back(0x00);  // no locals
  for (int i = 0; i < 100000; ++i) deep.insert(deep.end(), {0x02, 0x40});
  deep.insert(deep.end(), {0x41, 0x00});
  for (int i = 0; i < 100000; ++i) deep.push_back(0x0b);
  deep.push_back(0x0b);

  const std::vector<uint8_t> corpus[] = {
      {},
      header,
      with({0x01}),                                      // section cut short
      with({0x01, 0xff, 0xff, 0xff, 0xff, 0x0f}),       // section larger than the module
      with({0x01, 0x05, 0x80, 0x80, 0x80, 0x80, 0x10}),  // LEB with bits past 32
      with({0x01, 0x05, 0xff, 0xff, 0xff, 0xff, 0x0f}),  // four billion types in five bytes
      with({0x0d, 0x00}),                                // unknown section
      with({0x05, 0x04, 0x01, 0x00, 0x80, 0x80}),        // memory limits cut short
      with({0x05, 0x05, 0x01, 0x00, 0x80, 0x80, 0x04}),  // 65536 pages, above the budget
      with({0x04, 0x08, 0x01, 0x70, 0x00, 0xff, 0xff, 0xff, 0xff, 0x0f}),  // huge table
      run_with_body(Bytes({0x01, 0xff, 0xff, 0xff, 0xff, 0x0f, 0x7f, 0x41, 0x00, 0x0b})),  // locals
      run_with_body(Bytes({0x02, 0xff, 0xff, 0xff, 0x0f, 0x7f, 0xff, 0xff, 0xff, 0x0f, 0x7e, 0x41,
                           0x00, 0x0b})),  // locals whose count overflows
      run_with_body(Bytes({0x00, 0x41, 0x00})),  // body without its end
      run_with_body(Bytes({0x00, 0x41, 0x00, 0x0b, 0x0b})),
      run_with_body(deep),
      Wat("(module (memory 1) (data (i32.const 65535) \"ab\")"
          " (func (export \"quobi_run\") (result i32) (i32.const 0)))"),
      Wat("(module (table 1 funcref) (elem (i32.const 1) func 0)"
          " (func (export \"quobi_run\") (result i32) (i32.const 0)))"),
      Wat("(module (table 0 funcref) (func (export \"quobi_run\") (result i32)"
          " (table.grow 0 (ref.null func) (i32.const -1))))"),
      Wat("(module (memory 0) (func (export \"quobi_run\") (result i32)"
          " (loop $l (br_if $l (i32.ne (memory.grow (i32.const 1)) (i32.const -1)))) (i32.const 0)))"),
      Wat("(module (memory 1) (func (export \"quobi_run\") (result i32)"
          " (memory.fill (i32.const 0) (i32.const 0) (i32.const -1)) (i32.const 0)))"),
  };
  for (const std::vector<uint8_t>& module : corpus) Survive(module);

  // Every truncation and many one-byte changes of real plug-ins.
  for (const char* name : {"echo.wasm", "text_stats.wasm"}) {
    const std::vector<uint8_t> good = Fixture(name);
    // Every prefix length for small modules; for ones over 600 bytes, every 13th length, which
    // keeps the run short.
    for (size_t n = 0; n < good.size(); n += (good.size() > 600 ? 13 : 1)) {
      Survive(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
    }
    // From offset 8, past the header, each chosen byte in turn gets four replacement values; large
    // files step by 11.
    for (size_t i = 8; i < good.size(); i += (good.size() > 600 ? 11 : 1)) {
      for (uint8_t value : {0x00, 0x0b, 0x7f, 0xff}) {
        std::vector<uint8_t> changed = good;
        changed[i] = value;
        Survive(changed);
      }
    }
  }
}

}  // namespace

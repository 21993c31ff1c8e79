/*
 * Drives qs_wasm_run against a fake runtime whose fields set what each runtime call answers and
 * record what it was given. The WasmRun fixture resets the result, the fake and a valid request
 * before each test, and reset lets one test run several cases. TearDown checks that every created
 * plug-in was released, whatever path the run took. Each test spoils one input, then checks the
 * code, message and output the run leaves.
 */
#include "wasm_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_wasm_runtime.h"

namespace {

// The smallest module that keeps the plug-in contract: quobi_run () -> i32 returning 0.
const std::vector<uint8_t> kModule = {
    0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00,  // preamble
    0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7F,        // type () -> i32
    0x03, 0x02, 0x01, 0x00,                          // one function of type 0
    0x07, 0x0D, 0x01, 0x09, 'q', 'u', 'o', 'b', 'i', '_', 'r', 'u', 'n', 0x00, 0x00,
    0x0A, 0x06, 0x01, 0x04, 0x00, 0x41, 0x00, 0x0B,  // body: i32.const 0
};
const std::vector<uint8_t> kInput = {'h', 'i', '!'};

class WasmRun : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }

  // Starts a fresh case inside one test.
  void reset() {
    // The result is cleared before the fake is replaced, so an output from the previous case is
    // freed rather than overwritten.
    qs_wasm_result_clear(&result_);
    fake_wasm_runtime() = FakeWasmRuntime{};
    // The fields in order are the module, the input, fuel 12345, a timeout of 250 ms, 16 pages and
    // an output limit of 100 bytes, each inside the wire limits.
    request_ = WasmRunRequest{kModule.data(), kModule.size(), kInput.data(), kInput.size(),
                              12345, 250, 16, 100};
  }
  void TearDown() override {
    qs_wasm_result_clear(&result_);
    // Whatever happened, every plug-in the runtime made was released.
    EXPECT_EQ(fake_wasm_runtime().releases, fake_wasm_runtime().creates);
  }

  int run() { return qs_wasm_run(&request_, &result_); }
  std::string message() const { return result_.message; }
  void set_output(const std::string &bytes) {
    fake_wasm_runtime().output_length = bytes.size();
    fake_wasm_runtime().output_bytes = std::vector<uint8_t>(bytes.begin(), bytes.end());
  }

  WasmRunRequest request_{};
  WasmRunResult result_{};
};

TEST_F(WasmRun, HandsTheRuntimeTheManifestFuelAndInput) {
  set_output("out");
  ASSERT_EQ(run(), QS_WASM_RUN_OK);
  const FakeWasmRuntime &rt = fake_wasm_runtime();
  // The timeout and page limit reach the runtime only through the manifest, which allows no hosts,
  // no paths and no HTTP or variable bytes; the fuel is passed beside it.
  EXPECT_EQ(rt.manifest,
            "{\"wasm\":[{\"data\":\"AGFzbQEAAAABBQFgAAF/AwIBAAcNAQlxdW9iaV9ydW4AAAoGAQQAQQAL\"}],"
            "\"timeout_ms\":250,\"memory\":{\"max_pages\":16,\"max_http_response_bytes\":0,"
            "\"max_var_bytes\":0},\"allowed_hosts\":[],\"allowed_paths\":{}}");
  EXPECT_EQ(rt.fuel, 12345u);
  EXPECT_EQ(rt.function_queried, "quobi_run");
  EXPECT_EQ(rt.function_called, "quobi_run");
  EXPECT_EQ(rt.calls, 1);
  EXPECT_EQ(rt.input, kInput);
  ASSERT_EQ(result_.output_size, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(result_.output), 3), "out");
  EXPECT_EQ(message(), "");
}

TEST_F(WasmRun, RefusesABadRequestBeforeAnythingElse) {
  struct Case {
    const char *what;
    void (*spoil)(WasmRunRequest &);
  };
  // Each case moves one field just past what the request check accepts, such as fuel 50000001 or a
  // timeout of 1001 ms. Each must be refused before any manifest is built.
  const Case cases[] = {
      {"no module", [](WasmRunRequest &r) { r.module = nullptr; }},
      {"no input", [](WasmRunRequest &r) { r.input = nullptr; }},
      {"empty input", [](WasmRunRequest &r) { r.input_size = 0; }},
      {"fuel 0", [](WasmRunRequest &r) { r.fuel = 0; }},
      {"fuel above the limit", [](WasmRunRequest &r) { r.fuel = 50000001; }},
      {"timeout 1,001", [](WasmRunRequest &r) { r.timeout_ms = 1001; }},
      {"1,025 pages", [](WasmRunRequest &r) { r.max_pages = 1025; }},
      {"output limit above 256 KiB", [](WasmRunRequest &r) { r.output_limit = 262145; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    c.spoil(request_);
    EXPECT_EQ(run(), QS_WASM_RUN_BAD_REQUEST);
    EXPECT_EQ(message(), "Worker IPC limit exceeded");
    EXPECT_EQ(fake_wasm_runtime().manifest, "") << "the runtime saw the request";
  }
  // A missing request still gets a message, while a missing result is refused with nowhere to
  // write one.
  EXPECT_EQ(qs_wasm_run(nullptr, &result_), QS_WASM_RUN_BAD_REQUEST);
  EXPECT_EQ(qs_wasm_run(&request_, nullptr), QS_WASM_RUN_BAD_REQUEST);
}

TEST_F(WasmRun, ARefusedModuleNeverReachesTheRuntime) {
  std::vector<uint8_t> entry_i64 = kModule;
  // One byte of the entry's signature changes, so the validator refuses the module and no manifest
  // reaches the fake.
  entry_i64[14] = 0x7E;
  request_.module = entry_i64.data();
  EXPECT_EQ(run(), QS_WASM_RUN_BAD_MODULE);
  EXPECT_EQ(message(), "Unsupported Wasm imports, sections or quobi_run signature");
  EXPECT_EQ(fake_wasm_runtime().manifest, "");
}

TEST_F(WasmRun, RequiresTheExactRuntimeVersion) {
  // A null version, an empty one, one with a trailing space, another minor version and a prefix
  // all differ from the required text under strcmp.
  for (const char *version : {static_cast<const char *>(nullptr), "", "quobi-wasm 1.0 ",
                              "quobi-wasm 1.1", "quobi-wasm 1"}) {
    reset();
    fake_wasm_runtime().version = version;
    EXPECT_EQ(run(), QS_WASM_RUN_BAD_RUNTIME);
    EXPECT_EQ(message(), "Unsupported quobi-wasm runtime version");
    EXPECT_EQ(fake_wasm_runtime().manifest, "");
  }
}

TEST_F(WasmRun, ReportsTheCreationErrorAndReleasesIt) {
  FakeWasmRuntime &rt = fake_wasm_runtime();
  rt.create_succeeds = false;
  rt.create_error = "memory minimum exceeds max_pages";
  EXPECT_EQ(run(), QS_WASM_RUN_PLUGIN_FAILED);
  EXPECT_EQ(message(), "memory minimum exceeds max_pages");
  // The creation error is copied into the message and then freed exactly once.
  EXPECT_EQ(rt.errors_freed, 1);

  reset();
  fake_wasm_runtime().create_succeeds = false;
  // Without an error text, the run falls back to the fixed message.
  EXPECT_EQ(run(), QS_WASM_RUN_PLUGIN_FAILED);
  EXPECT_EQ(message(), "Plugin execution failed");
}

TEST_F(WasmRun, CutsRuntimeTextsAt4096Bytes) {
  std::string long_text(5000, 'x');
  // Marking bytes 4095 and 4096 shows where the cut falls: y is the last byte kept and z the first
  // dropped, because plain ASCII is copied as it is.
  long_text[4095] = 'y';
  long_text[4096] = 'z';
  FakeWasmRuntime &rt = fake_wasm_runtime();
  rt.create_succeeds = false;
  rt.create_error = long_text;
  EXPECT_EQ(run(), QS_WASM_RUN_PLUGIN_FAILED);
  EXPECT_EQ(message(), long_text.substr(0, 4096));

  reset();
  // The same 4096-byte cut holds for the call's error text.
  fake_wasm_runtime().call_status = 1;
  fake_wasm_runtime().last_error = long_text;
  EXPECT_EQ(run(), QS_WASM_RUN_PLUGIN_FAILED);
  EXPECT_EQ(message(), long_text.substr(0, 4096));
}

TEST_F(WasmRun, ReportsFailuresAfterCreation) {
  FakeWasmRuntime &rt = fake_wasm_runtime();
  rt.has_entry = false;
  EXPECT_EQ(run(), QS_WASM_RUN_PLUGIN_FAILED);
  EXPECT_EQ(message(), "Missing quobi_run export");
  // The entry is looked up before the call, so a missing export means no call, yet the plug-in is
  // still released.
  EXPECT_EQ(rt.calls, 0);
  EXPECT_EQ(rt.releases, 1);

  reset();
  fake_wasm_runtime().call_status = 7;
  fake_wasm_runtime().last_error = "unreachable executed";
  // Output from a failed call is never copied into the result.
  set_output("ignored");
  EXPECT_EQ(run(), QS_WASM_RUN_PLUGIN_FAILED);
  EXPECT_EQ(message(), "unreachable executed");
  EXPECT_EQ(result_.output, nullptr);

  reset();
  // A negative status also counts as failure, and with no error text the fallback message is used.
  fake_wasm_runtime().call_status = -1;
  EXPECT_EQ(run(), QS_WASM_RUN_PLUGIN_FAILED);
  EXPECT_EQ(message(), "Plugin execution failed");
}

TEST_F(WasmRun, ChecksTheOutputAgainstItsLimit) {
  set_output(std::string(100, 'o'));  // exactly the limit
  EXPECT_EQ(run(), QS_WASM_RUN_OK);
  EXPECT_EQ(result_.output_size, 100u);

  reset();
  set_output(std::string(101, 'o'));
  EXPECT_EQ(run(), QS_WASM_RUN_OUTPUT_TOO_LARGE);
  EXPECT_EQ(message(), "Plugin output limit exceeded");
  EXPECT_EQ(result_.output, nullptr);

  // The limit is checked before the bytes are looked at.
  reset();
  // A length of 101 with no bytes is reported as too large rather than as missing bytes, because
  // the limit check comes first.
  fake_wasm_runtime().output_length = 101;
  EXPECT_EQ(run(), QS_WASM_RUN_OUTPUT_TOO_LARGE);
}

TEST_F(WasmRun, EmptyOutputSucceedsWithoutACopy) {
  // The fake's default output has length 0, so the run succeeds without allocating.
  EXPECT_EQ(run(), QS_WASM_RUN_OK);
  EXPECT_EQ(result_.output, nullptr);
  EXPECT_EQ(result_.output_size, 0u);

  reset();
  fake_wasm_runtime().output_length = 4;  // a length without bytes
  EXPECT_EQ(run(), QS_WASM_RUN_PLUGIN_FAILED);
  EXPECT_EQ(message(), "Missing plugin output bytes");
}

TEST_F(WasmRun, ClearsTheResultBeforeEveryRun) {
  set_output("first");
  ASSERT_EQ(run(), QS_WASM_RUN_OK);
  // A second run on the same record frees the first output (the sanitizers watch) and starts
  // from an empty record.
  fake_wasm_runtime().call_status = 1;
  fake_wasm_runtime().last_error = "second";
  EXPECT_EQ(run(), QS_WASM_RUN_PLUGIN_FAILED);
  EXPECT_EQ(result_.output, nullptr);
  EXPECT_EQ(result_.output_size, 0u);
  EXPECT_EQ(message(), "second");

  // Clearing empties the message the failure left, and clearing NULL does nothing.
  qs_wasm_result_clear(&result_);
  EXPECT_EQ(message(), "");
  qs_wasm_result_clear(nullptr);
}

}  // namespace

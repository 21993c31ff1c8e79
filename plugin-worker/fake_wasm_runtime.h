// A stand-in for the WebAssembly runtime in tests of the call flow: it answers as it is told
// and records what the caller handed it.
#ifndef QUOBI_FAKE_WASM_RUNTIME_H
#define QUOBI_FAKE_WASM_RUNTIME_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct FakeWasmRuntime {
  // What the runtime answers.
  const char *version = "quobi-wasm 1.0";
  bool create_succeeds = true;
  std::optional<std::string> create_error;  // handed out on a failed creation
  bool has_entry = true;
  int32_t call_status = 0;
  std::optional<std::string> last_error;
  uint64_t output_length = 0;
  std::optional<std::vector<uint8_t>> output_bytes;

  // What the caller did.
  int creates = 0;
  int releases = 0;
  int errors_freed = 0;
  int calls = 0;
  std::string manifest;
  uint64_t fuel = 0;
  std::string function_queried;
  std::string function_called;
  std::vector<uint8_t> input;
};

// Reset before every test.
FakeWasmRuntime &fake_wasm_runtime();

#endif

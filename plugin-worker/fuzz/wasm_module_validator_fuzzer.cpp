// Feeds arbitrary bytes to the plug-in module validator, with and without the WebAssembly
// preamble in front so that the fuzzer reaches the sections quickly.
#include <cstdint>
#include <vector>

#include "wasm_module_validator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  (void)qs_wasm_validate_module(data, size);
  static const uint8_t kPreamble[8] = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};
  std::vector<uint8_t> module(kPreamble, kPreamble + sizeof kPreamble);
  module.insert(module.end(), data, data + size);
  (void)qs_wasm_validate_module(module.data(), module.size());
  return 0;
}

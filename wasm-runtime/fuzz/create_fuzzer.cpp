// Creation of a plug-in from arbitrary module bytes (the manifest around them is fixed), then
// one call when the module gets that far: nothing may crash, leak or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "quobi/wasm_runtime.h"

namespace {

std::string Base64(const uint8_t* data, size_t size) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < size; i += 3) {
    uint32_t g = uint32_t{data[i]} << 16;
    if (i + 1 < size) g |= uint32_t{data[i + 1]} << 8;
    if (i + 2 < size) g |= data[i + 2];
    out += kDigits[g >> 18];
    out += kDigits[(g >> 12) & 63];
    out += i + 1 < size ? kDigits[(g >> 6) & 63] : '=';
    out += i + 2 < size ? kDigits[g & 63] : '=';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string manifest = "{\"wasm\":[{\"data\":\"" + Base64(data, size) +
                         "\"}],\"timeout_ms\":200,\"memory\":{\"max_pages\":64,"
                         "\"max_http_response_bytes\":0,\"max_var_bytes\":0},"
                         "\"allowed_hosts\":[],\"allowed_paths\":{}}";
  char* error = nullptr;
  // Little fuel keeps each input quick; the limits themselves are part of what is fuzzed.
  QsWasmPlugin* plugin = qs_wasm_rt_create(reinterpret_cast<const uint8_t*>(manifest.data()),
                                           manifest.size(), 200'000, &error);
  qs_wasm_rt_error_free(error);
  if (plugin != nullptr) {
    if (qs_wasm_rt_has_function(plugin, "quobi_run")) {
      static const uint8_t kInput[] = "fuzz";
      qs_wasm_rt_call(plugin, "quobi_run", kInput, sizeof kInput - 1);
      (void)qs_wasm_rt_last_error(plugin);
      (void)qs_wasm_rt_output_bytes(plugin);
    }
    qs_wasm_rt_release(plugin);
  }
  return 0;
}

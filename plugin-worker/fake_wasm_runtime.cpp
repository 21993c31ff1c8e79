/*
 * Implements the runtime's C entry points over one process-wide FakeWasmRuntime record. Each call
 * copies its arguments into the record's "what the caller did" fields and answers from its
 * scripted fields. Plugin handles are real heap objects paired by new and delete, so the creates
 * and releases counts show whether every created plugin was released.
 */
#include "fake_wasm_runtime.h"

#include <cstdlib>
#include <cstring>

#include "quobi/wasm_runtime.h"

// Holds no state: every query below ignores the handle and answers from the shared record.
struct QsWasmPlugin {
  int unused;
};

FakeWasmRuntime &fake_wasm_runtime() {
  static FakeWasmRuntime runtime;
  return runtime;
}

extern "C" {

const char *qs_wasm_rt_version(void) { return fake_wasm_runtime().version; }

QsWasmPlugin *qs_wasm_rt_create(const uint8_t *manifest, size_t manifest_len,
                                uint64_t fuel_limit, char **error_out) {
  FakeWasmRuntime &rt = fake_wasm_runtime();
  // Manifest and fuel are recorded before the success check, so a refused creation still shows
  // what was passed.
  rt.manifest.assign(reinterpret_cast<const char *>(manifest), manifest_len);
  rt.fuel = fuel_limit;
  if (!rt.create_succeeds) {
    if (error_out != nullptr) {
      *error_out = rt.create_error ? strdup(rt.create_error->c_str()) : nullptr;
    }
    return nullptr;
  }
  ++rt.creates;
  return new QsWasmPlugin{0};
}

void qs_wasm_rt_error_free(char *error) {
  // Null is not counted, so errors_freed counts only real error strings.
  if (error != nullptr) {
    ++fake_wasm_runtime().errors_freed;
  }
  std::free(error);
}

int qs_wasm_rt_has_function(QsWasmPlugin *, const char *name) {
  fake_wasm_runtime().function_queried = name;
  return fake_wasm_runtime().has_entry ? 1 : 0;
}

int32_t qs_wasm_rt_call(QsWasmPlugin *, const char *name, const uint8_t *input,
                        size_t input_len) {
  FakeWasmRuntime &rt = fake_wasm_runtime();
  ++rt.calls;
  rt.function_called = name;
  rt.input.assign(input, input + input_len);
  return rt.call_status;
}

const char *qs_wasm_rt_last_error(QsWasmPlugin *) {
  const auto &error = fake_wasm_runtime().last_error;
  return error ? error->c_str() : nullptr;
}

// The length is scripted apart from output_bytes, so a test can make them disagree.
uint64_t qs_wasm_rt_output_length(QsWasmPlugin *) { return fake_wasm_runtime().output_length; }

const uint8_t *qs_wasm_rt_output_bytes(QsWasmPlugin *) {
  const auto &bytes = fake_wasm_runtime().output_bytes;
  return bytes ? bytes->data() : nullptr;
}

void qs_wasm_rt_release(QsWasmPlugin *plugin) {
  ++fake_wasm_runtime().releases;
  delete plugin;
}

}  // extern "C"

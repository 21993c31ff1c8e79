/* One plug-in call: checks the module, hands it to the WebAssembly runtime under the request's
 * limits, calls `quobi_run` once and keeps a copy of the output. */
#ifndef QUOBI_WASM_RUN_H
#define QUOBI_WASM_RUN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The runtime version this worker was built against, compared byte for byte. */
#define QS_WASM_REQUIRED_RUNTIME_VERSION "quobi-wasm 1.0"

#define QS_WASM_MESSAGE_LIMIT 4096u

/* Result codes of qs_wasm_run. */
enum {
  QS_WASM_RUN_OK = 0,
  QS_WASM_RUN_BAD_REQUEST = 1,
  QS_WASM_RUN_BAD_MODULE = 2,
  QS_WASM_RUN_BAD_RUNTIME = 3,
  QS_WASM_RUN_PLUGIN_FAILED = 4,
  QS_WASM_RUN_OUTPUT_TOO_LARGE = 5,
  QS_WASM_RUN_NO_MEMORY = 6,
};

typedef struct WasmRunRequest {
  const uint8_t *module;
  size_t module_size;
  const uint8_t *input;
  size_t input_size;
  uint64_t fuel;
  uint32_t timeout_ms;
  uint32_t max_pages;
  uint64_t output_limit;
} WasmRunRequest;

typedef struct WasmRunResult {
  uint8_t *output; /* owned; NULL for an empty output */
  size_t output_size;
  char message[QS_WASM_MESSAGE_LIMIT + 1]; /* empty on success */
} WasmRunResult;

/* Runs the call; answers QS_WASM_RUN_OK or a failure code with result->message set. */
int qs_wasm_run(const WasmRunRequest *request, WasmRunResult *result);

/* Frees the output and clears the whole record. */
void qs_wasm_result_clear(WasmRunResult *result);

#ifdef __cplusplus
}
#endif

#endif

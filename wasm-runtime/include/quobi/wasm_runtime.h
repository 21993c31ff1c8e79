/* The WebAssembly plug-in runtime: one plug-in module, instantiated under fuel, time and
 * memory limits, called through its exports. Only the plug-in worker links it. */
#ifndef QUOBI_WASM_RUNTIME_H
#define QUOBI_WASM_RUNTIME_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QsWasmPlugin QsWasmPlugin;

/* "quobi-wasm 1.0" */
const char *qs_wasm_rt_version(void);

/* Creates a plug-in from a JSON runtime manifest. On failure answers NULL and, when
 * error_out is not NULL, stores an error text there that the caller frees with
 * qs_wasm_rt_error_free. */
QsWasmPlugin *qs_wasm_rt_create(const uint8_t *manifest, size_t manifest_len,
                                uint64_t fuel_limit, char **error_out);
void qs_wasm_rt_error_free(char *error);

int qs_wasm_rt_has_function(QsWasmPlugin *plugin, const char *name);

/* Calls an export with the given input bytes; 0 means success. */
int32_t qs_wasm_rt_call(QsWasmPlugin *plugin, const char *name,
                        const uint8_t *input, size_t input_len);
const char *qs_wasm_rt_last_error(QsWasmPlugin *plugin);
uint64_t qs_wasm_rt_output_length(QsWasmPlugin *plugin);
/* Valid until the plug-in is released. */
const uint8_t *qs_wasm_rt_output_bytes(QsWasmPlugin *plugin);
void qs_wasm_rt_release(QsWasmPlugin *plugin);

#ifdef __cplusplus
}
#endif

#endif

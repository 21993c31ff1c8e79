/* The JSON text that describes one plug-in to the WebAssembly runtime. */
#ifndef QUOBI_RUNTIME_MANIFEST_H
#define QUOBI_RUNTIME_MANIFEST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Builds the manifest for one run: the module in base64, the time and memory limits, and no
 * hosts, paths, HTTP budget or variable store. Answers a zero-terminated text the caller
 * frees with free() and stores its length (without the zero) in length_out; answers NULL when
 * it cannot be built. */
char *qs_runtime_manifest_build(const uint8_t *module, size_t module_size, uint32_t timeout_ms,
                                uint32_t max_pages, size_t *length_out);

#ifdef __cplusplus
}
#endif

#endif

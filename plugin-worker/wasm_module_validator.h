/* Structural check of a plug-in module before the runtime sees it: only the section layout
 * and the type, import, function and export sections are read. */
#ifndef QUOBI_WASM_MODULE_VALIDATOR_H
#define QUOBI_WASM_MODULE_VALIDATOR_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The module every plug-in import must come from. */
#define QS_PLUGIN_HOST_MODULE "quobi:plugin/v1"

/* True when the module imports only the runtime's host functions with their exact signatures
 * and exports a defined `quobi_run` of type () -> i32. */
bool qs_wasm_validate_module(const uint8_t *bytes, size_t size);

#ifdef __cplusplus
}
#endif

#endif

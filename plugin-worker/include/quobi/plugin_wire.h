/* The 36-byte header that opens every request on the plug-in worker's standard input. The
 * application writes it, the worker reads it; both compile this one small library. */
#ifndef QUOBI_PLUGIN_WIRE_H
#define QUOBI_PLUGIN_WIRE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QS_PLUGIN_WIRE_HEADER_SIZE 36u

/* Largest value of each field; every field must also be at least 1. */
#define QS_PLUGIN_WIRE_MAX_MODULE_SIZE 4194304u
#define QS_PLUGIN_WIRE_MAX_INPUT_SIZE 65536u
#define QS_PLUGIN_WIRE_MAX_OUTPUT_LIMIT 262144u
#define QS_PLUGIN_WIRE_MAX_FUEL 50000000u
#define QS_PLUGIN_WIRE_MAX_TIMEOUT_MS 1000u
#define QS_PLUGIN_WIRE_MAX_PAGES 1024u

/* Result codes of encode and decode. */
#define QS_PLUGIN_WIRE_OK 0
#define QS_PLUGIN_WIRE_BAD_BYTES 1 /* buffer size, absent pointer or magic */
#define QS_PLUGIN_WIRE_BAD_LIMIT 2 /* a field out of range */

typedef struct PluginWireRequest {
  uint64_t module_size;  /* WebAssembly module bytes after the header */
  uint64_t input_size;   /* plug-in input bytes after the module */
  uint64_t output_limit; /* largest plug-in output the worker may return */
  uint64_t fuel;         /* fuel limit of the call */
  uint32_t timeout_ms;   /* time limit of the call inside the worker */
  uint32_t max_pages;    /* memory limit in 64 KiB pages */
} PluginWireRequest;

/* True when the request is present and every field lies in its range. */
bool qs_plugin_wire_request_valid(const PluginWireRequest *request);

/* Writes the header into out, which must be exactly 36 bytes. Answers 0, 1 for a bad buffer
 * or 2 for an absent or out-of-range request; nothing is written unless the answer is 0. */
int qs_plugin_wire_encode(const PluginWireRequest *request, uint8_t *out, size_t out_size);

/* Reads a 36-byte header. Answers 0, 1 for a bad size, absent pointer or wrong magic, or 2
 * for a field out of range; out is left untouched unless the answer is 0. */
int qs_plugin_wire_decode(const uint8_t *bytes, size_t size, PluginWireRequest *out);

#ifdef __cplusplus
}
#endif

#endif

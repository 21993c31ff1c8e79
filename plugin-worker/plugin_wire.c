/*
 * Converts PluginWireRequest to and from the 36-byte header: 8 magic bytes, then 32-bit big-endian
 * fields for module, input, timeout, pages and output limit, and fuel as high and low halves at
 * offsets 28 and 32. Both directions apply fields_in_range, so anything encode writes decodes back
 * unchanged. Neither writes to its output unless it answers OK.
 */
#include "quobi/plugin_wire.h"

#include <string.h>

/* The final digit of the magic is the version; the zero byte is part of the magic. */
static const uint8_t kMagic[8] = {'Q', 'U', 'O', 'B', 'I', 'W', '1', 0};

/* Every bound is inclusive and every field must be at least 1; timeout_ms 1000 passes, 1001 and 0
   fail. */
static bool fields_in_range(const PluginWireRequest *r) {
  return r->module_size >= 1 && r->module_size <= QS_PLUGIN_WIRE_MAX_MODULE_SIZE &&
         r->input_size >= 1 && r->input_size <= QS_PLUGIN_WIRE_MAX_INPUT_SIZE &&
         r->output_limit >= 1 && r->output_limit <= QS_PLUGIN_WIRE_MAX_OUTPUT_LIMIT &&
         r->fuel >= 1 && r->fuel <= QS_PLUGIN_WIRE_MAX_FUEL &&
         r->timeout_ms >= 1 && r->timeout_ms <= QS_PLUGIN_WIRE_MAX_TIMEOUT_MS &&
         r->max_pages >= 1 && r->max_pages <= QS_PLUGIN_WIRE_MAX_PAGES;
}

bool qs_plugin_wire_request_valid(const PluginWireRequest *request) {
  return request != NULL && fields_in_range(request);
}

static void put_be32(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24);
  p[1] = (uint8_t)(v >> 16);
  p[2] = (uint8_t)(v >> 8);
  p[3] = (uint8_t)v;
}

static uint32_t get_be32(const uint8_t *p) {
  /* Most significant byte first: 00 01 00 00 gives 65536. */
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

int qs_plugin_wire_encode(const PluginWireRequest *request, uint8_t *out, size_t out_size) {
  if (out == NULL || out_size != QS_PLUGIN_WIRE_HEADER_SIZE) {
    return QS_PLUGIN_WIRE_BAD_BYTES;
  }
  /* Every field is range-checked at full width first, so the 32-bit wire fields never truncate. */
  if (!qs_plugin_wire_request_valid(request)) {
    return QS_PLUGIN_WIRE_BAD_LIMIT;
  }
  memcpy(out, kMagic, sizeof kMagic);
  put_be32(out + 8, (uint32_t)request->module_size);
  put_be32(out + 12, (uint32_t)request->input_size);
  put_be32(out + 16, request->timeout_ms);
  put_be32(out + 20, request->max_pages);
  put_be32(out + 24, (uint32_t)request->output_limit);
  /* The largest fuel fits in 32 bits, so the high half is written as 0; decode still reads it, so
     set upper bits push fuel out of range. */
  put_be32(out + 28, (uint32_t)(request->fuel >> 32));
  put_be32(out + 32, (uint32_t)request->fuel);
  return QS_PLUGIN_WIRE_OK;
}

int qs_plugin_wire_decode(const uint8_t *bytes, size_t size, PluginWireRequest *out) {
  /* Size, pointers and magic are checked before any field, so a bad magic answers 1 even when a
     field is also bad. */
  if (bytes == NULL || out == NULL || size != QS_PLUGIN_WIRE_HEADER_SIZE ||
      memcmp(bytes, kMagic, sizeof kMagic) != 0) {
    return QS_PLUGIN_WIRE_BAD_BYTES;
  }
  /* Decoding into a local keeps out untouched when a field is refused. */
  PluginWireRequest decoded;
  decoded.module_size = get_be32(bytes + 8);
  decoded.input_size = get_be32(bytes + 12);
  decoded.timeout_ms = get_be32(bytes + 16);
  decoded.max_pages = get_be32(bytes + 20);
  decoded.output_limit = get_be32(bytes + 24);
  decoded.fuel = ((uint64_t)get_be32(bytes + 28) << 32) | get_be32(bytes + 32);
  if (!fields_in_range(&decoded)) {
    return QS_PLUGIN_WIRE_BAD_LIMIT;
  }
  *out = decoded;
  return QS_PLUGIN_WIRE_OK;
}

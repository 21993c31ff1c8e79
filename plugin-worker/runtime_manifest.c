/*
 * Builds the runtime manifest as one compact JSON text in a single allocation made of a fixed
 * prefix, the module in padded base64, and a tail formatted from the two limits. The tail is
 * formatted first into a stack buffer so its exact length is known before the total is computed
 * and checked for overflow. base64_encode then writes straight into the allocation after the
 * prefix, and the tail is copied last together with its zero.
 */
#include "runtime_manifest.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char kPrefix[] = "{\"wasm\":[{\"data\":\"";
/* The tail has 126 fixed characters plus the two numbers, so even two ten-digit values give only
   146, inside kMaxTailLength. */
enum { kPrefixLength = sizeof kPrefix - 1, kMaxTailLength = 255 };

static const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static void base64_encode(const uint8_t *in, size_t n, char *out) {
  size_t i = 0;
  /* i never passes n, so n - i cannot wrap; each pass turns three bytes into four characters. */
  for (; n - i >= 3; i += 3) {
    uint32_t v = ((uint32_t)in[i] << 16) | ((uint32_t)in[i + 1] << 8) | in[i + 2];
    *out++ = kBase64[v >> 18];
    *out++ = kBase64[(v >> 12) & 63];
    *out++ = kBase64[(v >> 6) & 63];
    *out++ = kBase64[v & 63];
  }
  /* One or two leftover bytes still yield four characters, padded with '='; "fo" becomes "Zm8=". */
  if (n - i == 1) {
    uint32_t v = (uint32_t)in[i] << 16;
    *out++ = kBase64[v >> 18];
    *out++ = kBase64[(v >> 12) & 63];
    *out++ = '=';
    *out++ = '=';
  } else if (n - i == 2) {
    uint32_t v = ((uint32_t)in[i] << 16) | ((uint32_t)in[i + 1] << 8);
    *out++ = kBase64[v >> 18];
    *out++ = kBase64[(v >> 12) & 63];
    *out++ = kBase64[(v >> 6) & 63];
    *out++ = '=';
  }
}

char *qs_runtime_manifest_build(const uint8_t *module, size_t module_size, uint32_t timeout_ms,
                                uint32_t max_pages, size_t *length_out) {
  if (module == NULL || length_out == NULL) {
    return NULL;
  }
  char tail[kMaxTailLength + 1];
  /* snprintf answers the length it would have written, so a result above kMaxTailLength means the
     text was cut short. */
  int tail_length = snprintf(tail, sizeof tail,
                             "\"}],\"timeout_ms\":%" PRIu32 ",\"memory\":{\"max_pages\":%" PRIu32
                             ",\"max_http_response_bytes\":0,\"max_var_bytes\":0},"
                             "\"allowed_hosts\":[],\"allowed_paths\":{}}",
                             timeout_ms, max_pages);
  if (tail_length < 0 || tail_length > kMaxTailLength) {
    return NULL;
  }
  /* Rounds up to whole groups: a 4-byte module gives 1 + 1 = 2 groups, 8 characters. */
  size_t groups = module_size / 3 + (module_size % 3 != 0);
  /* Checks that prefix, encoded module, tail and the final zero fit in size_t before the sum on
     the next line is formed. */
  if (groups > (SIZE_MAX - kPrefixLength - (size_t)tail_length - 1) / 4) {
    return NULL;
  }
  size_t length = kPrefixLength + 4 * groups + (size_t)tail_length;
  char *manifest = malloc(length + 1);
  if (manifest == NULL) {
    return NULL;
  }
  memcpy(manifest, kPrefix, kPrefixLength);
  base64_encode(module, module_size, manifest + kPrefixLength);
  /* The tail's own zero ends the manifest, and length_out leaves it out. */
  memcpy(manifest + kPrefixLength + 4 * groups, tail, (size_t)tail_length + 1);
  *length_out = length;
  return manifest;
}

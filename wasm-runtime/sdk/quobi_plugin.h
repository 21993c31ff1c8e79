/* The host interface of Quobi Snap plug-ins, for plug-ins written in C and compiled to
 * WebAssembly (for example: clang --target=wasm32 -O2 -nostdlib, then wasm-ld --no-entry
 * --export=quobi_run).
 *
 * A plug-in exports `int32_t quobi_run(void)`. It reads its input byte by byte, builds its
 * answer in host blocks (never in its own memory), names the answer with qs_output_set and
 * returns 0; or names an error text with qs_error_set and returns any other value.
 * See README.md next to this header for the whole contract. */
#ifndef QUOBI_PLUGIN_H
#define QUOBI_PLUGIN_H

#include <stdint.h>

#define QS_PLUGIN_IMPORT(name) \
  __attribute__((import_module("quobi:plugin/v1"), import_name(name)))

#ifdef __cplusplus
extern "C" {
#endif

/* The number of input bytes of this call. */
QS_PLUGIN_IMPORT("input_length") int64_t qs_input_length(void);
/* Input byte `index` (0 to 255); traps when index is not below qs_input_length(). */
QS_PLUGIN_IMPORT("input_load_u8") int32_t qs_input_load_u8(int64_t index);
/* A new block of `size` zero bytes, answered by its offset (never 0). Blocks live until the
 * call returns and count against the plug-in's memory budget; past it the call fails. */
QS_PLUGIN_IMPORT("alloc") int64_t qs_alloc(int64_t size);
/* Writes the low 8 bits of `byte` at `offset`, which must lie inside a block, else traps. */
QS_PLUGIN_IMPORT("store_u8") void qs_store_u8(int64_t offset, int32_t byte);
/* Names [offset, offset + length), inside one block, as the call's output; the last one wins. */
QS_PLUGIN_IMPORT("output_set") void qs_output_set(int64_t offset, int64_t length);
/* Names the text at `offset` (up to its block's end or its first zero byte) as the error text
 * of a call that returns non-zero. */
QS_PLUGIN_IMPORT("error_set") void qs_error_set(int64_t offset);

/* Copies `length` bytes into a new block and answers its offset. */
static inline int64_t qs_block_from(const void *bytes, int64_t length) {
  int64_t block = qs_alloc(length);
  const unsigned char *p = (const unsigned char *)bytes;
  for (int64_t i = 0; i < length; ++i) qs_store_u8(block + i, p[i]);
  return block;
}

/* Answers `length` bytes as the call's output. */
static inline void qs_output_bytes(const void *bytes, int64_t length) {
  qs_output_set(qs_block_from(bytes, length), length);
}

/* Names a zero-terminated text as the call's error text. */
static inline void qs_error_text(const char *text) {
  int64_t length = 0;
  while (text[length] != 0) ++length;
  qs_error_set(qs_block_from(text, length));
}

#ifdef __cplusplus
}
#endif

#endif

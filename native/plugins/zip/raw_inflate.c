/* The raw-DEFLATE callback of the ZIP reader over zlib. */
#include "quobi/plugin_native.h"

#include <string.h>
#include <zlib.h>

/* Inflates one whole raw DEFLATE stream from src into dst with a single Z_FINISH call, answering 1
   on success and 0 otherwise. Window bits of -15 mean the stream has no zlib or gzip wrapper. Both
   counts are zeroed first and written only on success, so a failure always leaves them 0. */
int qs_plugin_zip_raw_inflate(void *ctx, const uint8_t *src, size_t src_size, uint8_t *dst,
                              size_t dst_capacity, size_t *consumed, size_t *produced) {
  (void)ctx;
  if (consumed != NULL) {
    *consumed = 0;
  }
  if (produced != NULL) {
    *produced = 0;
  }
  /* zlib counts in 32 bits; a larger size would be cut short silently. */
  if (src_size > UINT32_MAX || dst_capacity > UINT32_MAX || (src == NULL && src_size != 0) ||
      (dst == NULL && dst_capacity != 0)) {
    return 0;
  }
  z_stream stream;
  memset(&stream, 0, sizeof stream);
  if (inflateInit2(&stream, -15) != Z_OK) {
    return 0;
  }
  stream.next_in = (Bytef *)src;
  stream.avail_in = (uInt)src_size;
  stream.next_out = dst;
  stream.avail_out = (uInt)dst_capacity;
  const int status = inflate(&stream, Z_FINISH);
  const size_t in = src_size - stream.avail_in;
  const size_t out = dst_capacity - stream.avail_out;
  const int ended = inflateEnd(&stream);
  /* Bytes after the stream's end still give Z_STREAM_END; they only leave consumed below src_size,
     which the caller must check. */
  if (status != Z_STREAM_END || ended != Z_OK) {
    return 0;
  }
  if (consumed != NULL) {
    *consumed = in;
  }
  if (produced != NULL) {
    *produced = out;
  }
  return 1;
}

/*
 * Decodes each multi-byte sequence and rejects a bad lead byte, a missing continuation, an
 * overlong form, a surrogate or a value above U+10FFFF; an empty range is valid.
 */
#include "common/utf8_text.h"

#include <stdint.h>

bool qs_plugin_native_utf8_valid(const char *text, size_t length) {
  const unsigned char *s = (const unsigned char *)text;
  size_t i = 0;
  while (i < length) {
    const unsigned char lead = s[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    uint32_t value;
    uint32_t smallest;
    if ((lead & 0xE0) == 0xC0) {
      extra = 1, value = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, value = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, value = lead & 0x07, smallest = 0x10000;
    } else {
      return false;
    }
    /* The lead and its extra bytes must all fit: a lead of E2 two bytes before the end leaves 2
       bytes where 3 are needed, so it is truncated. */
    if (length - i <= extra) {
      return false;
    }
    for (size_t k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) {
        return false;
      }
      value = (value << 6) | (s[i + k] & 0x3F);
    }
    /* C0 80 decodes to 0, below the smallest 0x80 for two bytes, so it is refused as overlong. */
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

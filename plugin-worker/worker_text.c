/*
 * Checks UTF-8 one character at a time and uses that check to turn any text into one escaped line.
 * Each well-formed character is copied or escaped, each stray byte becomes U+FFFD, and the copy
 * stops at the first piece that does not fit.
 */
#include "worker_text.h"

#include <string.h>

size_t qs_utf8_character_length(const uint8_t *s, size_t n) {
  if (n == 0) {
    return 0;
  }
  const uint8_t lead = s[0];
  if (lead < 0x80) {
    return 1;
  }
  size_t extra;
  uint8_t low = 0x80, high = 0xBF; /* allowed range of the first continuation byte */
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    if (lead == 0xE0) {
      low = 0xA0; /* overlong */
    } else if (lead == 0xED) {
      high = 0x9F; /* surrogates */
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    if (lead == 0xF0) {
      low = 0x90; /* overlong */
    } else if (lead == 0xF4) {
      high = 0x8F; /* above U+10FFFF */
    }
  } else {
    return 0;
  }
  /* n is at least 1 here, so n - 1 cannot wrap. For example, E0 80 80 fails because after E0 the
     second byte must be at least A0. */
  if (n - 1 < extra || s[1] < low || s[1] > high) {
    return 0;
  }
  for (size_t k = 2; k <= extra; ++k) {
    if ((s[k] & 0xC0) != 0x80) {
      return 0;
    }
  }
  return extra + 1;
}

/* The escape of a control character, or none (0) for any other. */
static size_t escape(uint32_t cp, char out[7]) {
  static const char kHex[] = "0123456789ABCDEF";
  const char *named = cp == '\n' ? "\\n" : cp == '\t' ? "\\t" : cp == '\r' ? "\\r" : cp == '\\' ? "\\\\" : NULL;
  if (named != NULL) {
    memcpy(out, named, 2);
    return 2;
  }
  if (cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp <= 0x9F)) {
    return 0;
  }
  memcpy(out, "\\u00", 4);
  out[4] = kHex[(cp >> 4) & 0xF];
  out[5] = kHex[cp & 0xF];
  return 6;
}

size_t qs_worker_line_text(const char *text, char *out, size_t limit) {
  const uint8_t *s = (const uint8_t *)text;
  const size_t n = strlen(text);
  size_t done = 0;
  size_t i = 0;
  while (i < n) {
    char piece[7];
    size_t piece_size;
    size_t used = qs_utf8_character_length(s + i, n - i);
    /* A byte outside any well-formed character is replaced, and only that byte is skipped, so the
       next byte starts a new attempt. */
    if (used == 0) {
      memcpy(piece, "\xEF\xBF\xBD", 3);
      piece_size = 3;
      used = 1;
    } else {
      /* Only one-byte characters and C2 80 to C2 9F (the C1 controls) can be escaped. */
      const uint32_t cp = used == 1 ? s[i] : used == 2 && s[i] == 0xC2 ? s[i + 1] : 0x100;
      piece_size = escape(cp, piece);
      if (piece_size == 0) {
        memcpy(piece, s + i, used);
        piece_size = used;
      }
    }
    /* A piece is written whole or not at all: with 3 bytes left, a six-byte escape ends the line
       there. out needs limit + 1 bytes to hold the final zero. */
    if (piece_size > limit - done) {
      break;
    }
    memcpy(out + done, piece, piece_size);
    done += piece_size;
    i += used;
  }
  out[done] = '\0';
  return done;
}

// Small facts about UTF-16 text that several packages need.
#pragma once

#include <cstddef>
#include <string_view>

namespace qs::shared::protocol {

inline bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Every high surrogate is followed by a low one and no low surrogate stands alone.
inline bool well_formed(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (is_high_surrogate(text[i])) {
      if (i + 1 >= text.size() || !is_low_surrogate(text[i + 1])) return false;
      ++i;
    } else if (is_low_surrogate(text[i])) {
      return false;
    }
  }
  return true;
}

// The number of UTF-8 bytes the text encodes to; a lone surrogate counts as the three bytes of
// its replacement character.
inline size_t utf8_length(std::u16string_view text) {
  size_t bytes = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t u = text[i];
    if (u < 0x80) {
      bytes += 1;
    } else if (u < 0x800) {
      bytes += 2;
    } else if (is_high_surrogate(u) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      bytes += 4;
      ++i;
    } else {
      bytes += 3;
    }
  }
  return bytes;
}

}  // namespace qs::shared::protocol

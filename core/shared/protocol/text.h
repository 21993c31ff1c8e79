// Small facts about UTF-16 text that several packages need.
#pragma once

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

}  // namespace qs::shared::protocol

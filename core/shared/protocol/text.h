// Small facts about UTF-16 text that several packages need.
#pragma once

#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qs::shared::protocol {

inline bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

namespace detail {

#if defined(__SSE2__)
// Mask bits (two per unit) of the units at or above `floor` among eight; floor above zero.
inline unsigned units_at_least(__m128i units, unsigned short floor) {
  const __m128i below = _mm_cmpeq_epi16(
      _mm_subs_epu16(units, _mm_set1_epi16(static_cast<short>(floor - 1))), _mm_setzero_si128());
  return ~static_cast<unsigned>(_mm_movemask_epi8(below)) & 0xFFFFu;
}

// Mask bits (two per unit) of the surrogates among eight units.
inline unsigned surrogate_units(__m128i units) {
  // Surrogates move to 0 .. 0x7FF, every other unit above it.
  const __m128i shifted = _mm_add_epi16(units, _mm_set1_epi16(0x2800));
  const __m128i in_range = _mm_cmpeq_epi16(_mm_subs_epu16(shifted, _mm_set1_epi16(0x7FF)), _mm_setzero_si128());
  return static_cast<unsigned>(_mm_movemask_epi8(in_range));
}

inline __m128i load_units(const char16_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
#endif

}  // namespace detail

// Every high surrogate is followed by a low one and no low surrogate stands alone. Request
// texts are read through this before every parse, so eight units without a surrogate are
// passed in one step.
inline bool well_formed(std::u16string_view text) {
  const char16_t *p = text.data();
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    if (n - i >= 8 && detail::surrogate_units(detail::load_units(p + i)) == 0) {
      i += 8;
      continue;
    }
#endif
    if (is_high_surrogate(p[i])) {
      if (i + 1 >= n || !is_low_surrogate(p[i + 1])) return false;
      i += 2;
    } else if (is_low_surrogate(p[i])) {
      return false;
    } else {
      ++i;
    }
  }
  return true;
}

// The number of UTF-8 bytes the text encodes to; a lone surrogate counts as the three bytes of
// its replacement character. Eight units without a surrogate are counted in one step.
inline size_t utf8_length(std::u16string_view text) {
  const char16_t *p = text.data();
  const size_t n = text.size();
  size_t bytes = 0;
  size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    if (n - i >= 8) {
      const __m128i units = detail::load_units(p + i);
      const unsigned wide = detail::units_at_least(units, 0x80);
      if (wide == 0) {
        bytes += 8;
        i += 8;
        continue;
      }
      if (detail::surrogate_units(units) == 0) {
        // One byte each, one more from U+0080 on, one more again from U+0800 on.
        const int two = __builtin_popcount(wide);
        const int three = __builtin_popcount(detail::units_at_least(units, 0x800));
        bytes += 8 + static_cast<size_t>(two + three) / 2;
        i += 8;
        continue;
      }
    }
#endif
    const char16_t u = p[i];
    if (u < 0x80) {
      bytes += 1;
    } else if (u < 0x800) {
      bytes += 2;
    } else if (is_high_surrogate(u) && i + 1 < n && is_low_surrogate(p[i + 1])) {
      bytes += 4;
      ++i;
    } else {
      bytes += 3;
    }
    ++i;
  }
  return bytes;
}

}  // namespace qs::shared::protocol

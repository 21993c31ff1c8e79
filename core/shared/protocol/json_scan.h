// Finding the units of a string that need a closer look (the quote, the backslash and control
// units) eight at a time where the processor allows it.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qs::shared::protocol::detail {

// True for a unit that ends a plain run inside a string: '"', '\\' or a control unit.
inline bool special_unit(char16_t c) { return c < 0x20 || c == u'"' || c == u'\\'; }

// The first special unit in [p, end), or end.
inline const char16_t *find_special(const char16_t *p, const char16_t *end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi16(u'"');
  const __m128i backslash = _mm_set1_epi16(u'\\');
  const __m128i below_space = _mm_set1_epi16(0x1F);
  while (end - p >= 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    // A unit below 0x20 saturates to zero when 0x1F is taken from it.
    const __m128i control = _mm_cmpeq_epi16(_mm_subs_epu16(units, below_space), _mm_setzero_si128());
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, quote), _mm_cmpeq_epi16(units, backslash)),
                                     control);
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask)) / 2;
    p += 8;
  }
#endif
  while (p < end && !special_unit(*p)) ++p;
  return p;
}

// How many units longer [p, end) becomes when written with escapes: one more for the quote,
// the backslash and the controls with a short escape, five more for the other controls.
inline size_t escape_growth(const char16_t *p, const char16_t *end) {
  size_t growth = 0;
  while (true) {
    p = find_special(p, end);
    if (p == end) return growth;
    const char16_t c = *p++;
    growth += (c >= 0x20 || c == u'\b' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r') ? 1 : 5;
  }
}

}  // namespace qs::shared::protocol::detail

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

#if defined(__SSE2__)
// The lanes of eight units that hold a special unit, two mask bits per lane.
inline unsigned special_lanes(__m128i units) {
  // A unit below 0x20 saturates to zero when 0x1F is taken from it.
  const __m128i control = _mm_cmpeq_epi16(_mm_subs_epu16(units, _mm_set1_epi16(0x1F)), _mm_setzero_si128());
  const __m128i hit = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16(u'"')), _mm_cmpeq_epi16(units, _mm_set1_epi16(u'\\'))),
      control);
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// The first special unit in [p, end), or end.
inline const char16_t *find_special(const char16_t *p, const char16_t *end) {
#if defined(__SSE2__)
  while (end - p >= 8) {
    const unsigned mask = special_lanes(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
    if (mask != 0) return p + __builtin_ctz(mask) / 2;
    p += 8;
  }
#endif
  while (p < end && !special_unit(*p)) ++p;
  return p;
}

// Copies n units. Runs inside JSON texts are mostly short, and a call to memcpy costs more
// than copying them; dst and src must not overlap.
inline void copy_units(char16_t *dst, const char16_t *src, size_t n) {
#if defined(__SSE2__)
  if (n >= 8 && n <= 16) {
    // Two sixteen-byte pieces that overlap in the middle.
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + n - 8));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), head);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + n - 8), tail);
    return;
  }
#endif
  if (n < 8) {
    for (size_t i = 0; i < n; ++i) dst[i] = src[i];
    return;
  }
  __builtin_memcpy(dst, src, n * sizeof(char16_t));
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

#include "shared/protocol/utf.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qs::shared::protocol {
namespace {

// Both directions convert into a small buffer on the stack and append it to `out` in one piece:
// the string grows in bulk instead of a unit at a time, and a refusal has appended exactly the
// conversion of what came before it.
constexpr size_t kBuffer = 512;

// Sixteen plain ASCII bytes at `s` widen into `to`; false (and nothing written) otherwise.
bool widen16(const unsigned char *s, char16_t *to) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
  if (_mm_movemask_epi8(bytes) != 0) return false;
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i *>(to), _mm_unpacklo_epi8(bytes, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 8), _mm_unpackhi_epi8(bytes, zero));
#else
  uint64_t words[2];
  std::memcpy(words, s, 16);
  if (((words[0] | words[1]) & 0x8080808080808080u) != 0) return false;
  for (size_t k = 0; k < 16; ++k) to[k] = s[k];
#endif
  return true;
}

// Sixteen units below 0x80 at `s` narrow into `to`; false (and nothing written) otherwise.
bool narrow16(const char16_t *s, char *to) {
#if defined(__SSE2__)
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 8));
  const __m128i above = _mm_and_si128(_mm_or_si128(low, high), _mm_set1_epi16(static_cast<short>(0xFF80)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(above, _mm_setzero_si128())) != 0xFFFF) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i *>(to), _mm_packus_epi16(low, high));
#else
  uint64_t words[4];
  std::memcpy(words, s, 32);
  if (((words[0] | words[1] | words[2] | words[3]) & 0xFF80FF80FF80FF80u) != 0) return false;
  for (size_t k = 0; k < 16; ++k) to[k] = static_cast<char>(s[k]);
#endif
  return true;
}

}  // namespace

UtfResult utf8_to_utf16(std::string_view utf8, std::u16string &out) {
  const auto *s = reinterpret_cast<const unsigned char *>(utf8.data());
  const size_t n = utf8.size();
  // Never more units than bytes.
  out.reserve(out.size() + n);
  char16_t buffer[kBuffer];
  size_t used = 0;
  size_t i = 0;
  while (i < n) {
    if (used > kBuffer - 16) {
      out.append(buffer, used);
      used = 0;
    }
    // Runs of plain ASCII go sixteen bytes per step.
    if (i + 16 <= n && widen16(s + i, buffer + used)) {
      used += 16;
      i += 16;
      continue;
    }
    const unsigned lead = s[i];
    if (lead < 0x80) {
      buffer[used++] = static_cast<char16_t>(lead);
      ++i;
      continue;
    }
    // The first continuation byte's range excludes overlong forms (E0, F0), surrogates (ED)
    // and values above U+10FFFF (F4); C0, C1 and F5 and above never start a character.
    size_t extra = 0;
    unsigned low = 0x80, high = 0xBF;
    char32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      cp = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      cp = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      out.append(buffer, used);
      return {UtfError::kInvalid, i};
    }
    for (size_t k = 1; k <= extra; ++k) {
      if (i + k >= n) {
        out.append(buffer, used);
        return {UtfError::kTruncated, i};
      }
      const unsigned byte = s[i + k];
      if (k == 1 ? byte < low || byte > high : (byte & 0xC0) != 0x80) {
        out.append(buffer, used);
        return {UtfError::kInvalid, i};
      }
      cp = (cp << 6) | (byte & 0x3F);
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      buffer[used++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      buffer[used++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      buffer[used++] = static_cast<char16_t>(cp);
    }
    i += extra + 1;
  }
  out.append(buffer, used);
  return {};
}

UtfResult utf16_to_utf8(std::u16string_view utf16, std::string &out) {
  const char16_t *s = utf16.data();
  const size_t n = utf16.size();
  out.reserve(out.size() + n);
  char buffer[kBuffer];
  size_t used = 0;
  size_t i = 0;
  while (i < n) {
    if (used > kBuffer - 16) {
      out.append(buffer, used);
      used = 0;
    }
    // Runs of plain ASCII go sixteen units per step.
    if (i + 16 <= n && narrow16(s + i, buffer + used)) {
      used += 16;
      i += 16;
      continue;
    }
    char32_t cp = s[i];
    size_t units = 1;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= n) {
        out.append(buffer, used);
        return {UtfError::kTruncated, i};
      }
      const char32_t next = s[i + 1];
      if (next < 0xDC00 || next > 0xDFFF) {
        out.append(buffer, used);
        return {UtfError::kInvalid, i};
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
      units = 2;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      out.append(buffer, used);
      return {UtfError::kInvalid, i};
    }
    char *p = buffer + used;
    if (cp < 0x80) {
      *p++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *p++ = static_cast<char>(0xC0 | (cp >> 6));
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *p++ = static_cast<char>(0xE0 | (cp >> 12));
      *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *p++ = static_cast<char>(0xF0 | (cp >> 18));
      *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    used = static_cast<size_t>(p - buffer);
    i += units;
  }
  out.append(buffer, used);
  return {};
}

}  // namespace qs::shared::protocol

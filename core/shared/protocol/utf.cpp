#include "shared/protocol/utf.h"

#include <cstdint>
#include <cstring>

namespace qs::shared::protocol {
namespace {

// Both directions convert into a small buffer on the stack and append it to `out` in one piece:
// the string grows in bulk instead of a unit at a time, and a refusal has appended exactly the
// conversion of what came before it.
constexpr size_t kBuffer = 512;

// Eight bytes at once: no byte has its top bit set.
bool ascii8(const unsigned char *s) {
  uint64_t word;
  std::memcpy(&word, s, 8);
  return (word & 0x8080808080808080u) == 0;
}

// Eight units at once: every unit is below 0x80.
bool ascii8(const char16_t *s) {
  uint64_t words[2];
  std::memcpy(words, s, 16);
  return ((words[0] | words[1]) & 0xFF80FF80FF80FF80u) == 0;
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
    if (i + 16 <= n && ascii8(s + i) && ascii8(s + i + 8)) {
      for (size_t k = 0; k < 16; ++k) buffer[used + k] = s[i + k];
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
    if (i + 16 <= n && ascii8(s + i) && ascii8(s + i + 8)) {
      for (size_t k = 0; k < 16; ++k) buffer[used + k] = static_cast<char>(s[i + k]);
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

#include "shared/protocol/utf.h"

namespace qs::shared::protocol {

UtfResult utf8_to_utf16(std::string_view utf8, std::u16string &out) {
  const auto *s = reinterpret_cast<const unsigned char *>(utf8.data());
  const size_t n = utf8.size();
  // Never more units than bytes.
  out.reserve(out.size() + n);
  size_t i = 0;
  while (i < n) {
    const unsigned lead = s[i];
    if (lead < 0x80) {
      out.push_back(static_cast<char16_t>(lead));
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
      return {UtfError::kInvalid, i};
    }
    for (size_t k = 1; k <= extra; ++k) {
      if (i + k >= n) return {UtfError::kTruncated, i};
      const unsigned byte = s[i + k];
      if (k == 1 ? byte < low || byte > high : (byte & 0xC0) != 0x80) return {UtfError::kInvalid, i};
      cp = (cp << 6) | (byte & 0x3F);
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += extra + 1;
  }
  return {};
}

UtfResult utf16_to_utf8(std::u16string_view utf16, std::string &out) {
  const size_t n = utf16.size();
  out.reserve(out.size() + n);
  size_t i = 0;
  while (i < n) {
    char32_t cp = utf16[i];
    size_t used = 1;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= n) return {UtfError::kTruncated, i};
      const char32_t next = utf16[i + 1];
      if (next < 0xDC00 || next > 0xDFFF) return {UtfError::kInvalid, i};
      cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
      used = 2;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return {UtfError::kInvalid, i};
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    i += used;
  }
  return {};
}

}  // namespace qs::shared::protocol

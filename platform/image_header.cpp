/*
 * Reads the width and height of a PNG or a JPEG through a byte-reading callback, asking only for
 * the bytes each header needs. parseImageHeader tries the PNG layout first and falls back to
 * walking JPEG marker segments. The memory overload wraps a pointer and size in a callback that
 * reports any read past the end as false. Both readers give nothing on a short read or a malformed
 * field.
 */
#include "platform/image_header.h"

#include <cstring>

namespace qs::platform {

namespace {

std::uint32_t be32(const unsigned char *p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}
int be16(const unsigned char *p) { return (p[0] << 8) | p[1]; }

std::optional<ImageHeader> pngHeader(const ImageBytesAt &at) {
  // Signature, then the first chunk, which must be IHDR.
  unsigned char b[24];
  if (!at(0, b, sizeof b)) return std::nullopt;
  static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Bytes 8 to 11 hold the first chunk's length (13 for IHDR), bytes 12 to 15 its type, and bytes
  // 16 to 23 the width and height.
  if (std::memcmp(b, sig, 8) != 0 || std::memcmp(b + 12, "IHDR", 4) != 0 || be32(b + 8) != 13) return std::nullopt;
  std::uint32_t w = be32(b + 16), h = be32(b + 20);
  // Sizes above 0x7fffffff would not fit the int fields of ImageHeader.
  if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff) return std::nullopt;
  return ImageHeader{ImageFormat::Png, static_cast<int>(w), static_cast<int>(h)};
}

std::optional<ImageHeader> jpegHeader(const ImageBytesAt &at) {
  unsigned char b[2];
  if (!at(0, b, 2) || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  std::uint64_t pos = 2;
  // Reads one byte at pos and advances pos whether or not the read succeeded.
  auto next = [&](unsigned char &m) { return at(pos++, &m, 1); };
  // Walk the marker segments up to the first frame header; the scan data never comes before it.
  for (;;) {
    unsigned char m;
    // Skips bytes up to the next 0xFF, then any run of fill 0xFF bytes, leaving the marker code in
    // m.
    do {
      if (!next(m)) return std::nullopt;
    } while (m != 0xFF);
    do {
      if (!next(m)) return std::nullopt;
    } while (m == 0xFF);
    if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) continue;  // markers without a length
    if (m == 0xD9 || m == 0xDA) return std::nullopt;                   // end or scan before a frame
    unsigned char len[2];
    if (!at(pos, len, 2)) return std::nullopt;
    int length = be16(len);
    if (length < 2) return std::nullopt;
    // Frame headers are C0 to CF, except C4, C8 and CC, which mark other kinds of segment.
    bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (frame) {
      unsigned char f[5];
      if (length < 7 || !at(pos + 2, f, 5)) return std::nullopt;
      // After the length come one precision byte, then the height and width as 16-bit big-endian
      // values; for example 08 23 28 23 28 gives 9000 by 9000.
      int h = be16(f + 1), w = be16(f + 3);
      if (w == 0 || h == 0) return std::nullopt;
      return ImageHeader{ImageFormat::Jpeg, w, h};
    }
    // pos points at the length bytes, and length counts them, so pos lands on the next marker.
    pos += static_cast<std::uint64_t>(length);
  }
}

}  // namespace

std::optional<ImageHeader> parseImageHeader(const ImageBytesAt &bytesAt) {
  if (std::optional<ImageHeader> png = pngHeader(bytesAt)) return png;
  return jpegHeader(bytesAt);
}

std::optional<ImageHeader> parseImageHeader(const unsigned char *data, std::size_t size) {
  return parseImageHeader([data, size](std::uint64_t offset, unsigned char *out, std::size_t n) {
    // offset is checked against size first, so size - offset cannot wrap and offset + n is never
    // computed.
    if (offset > size || n > size - offset) return false;
    if (n > 0) std::memcpy(out, data + offset, n);
    return true;
  });
}

}  // namespace qs::platform

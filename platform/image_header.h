// The size of an image from its header alone (PNG IHDR, the JPEG frame header), without Qt, so
// that the reader can be checked on its own: it looks at bytes an attacker chose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace qs::platform {

enum class ImageFormat { Png, Jpeg };

struct ImageHeader {
  ImageFormat format;
  int width;
  int height;
};

// Reads n bytes at offset (from the image's first byte) into out; false when fewer are there.
using ImageBytesAt = std::function<bool(std::uint64_t offset, unsigned char *out, std::size_t n)>;

// The header of a PNG or of a JPEG with a frame header before its first scan; nothing for
// anything else. Only the bytes the header needs are read; the JPEG walk skips segments by
// their lengths.
std::optional<ImageHeader> parseImageHeader(const ImageBytesAt &bytesAt);
std::optional<ImageHeader> parseImageHeader(const unsigned char *data, std::size_t size);

}  // namespace qs::platform

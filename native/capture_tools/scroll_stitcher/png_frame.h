// PNG frames of a scrolling capture: header first, then pixels as 8-bit RGBA with alpha
// premultiplied; and the stitched pixels written back as 8-bit RGBA PNG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qs::scroll {

// RGBA pixels, width × 4 bytes per row, top row first.
using PixelBuffer = std::vector<uint8_t>;

struct FrameLimits {
  uint32_t min_width, min_height, max_side;
  uint64_t max_pixels;
};

enum class DecodeStatus { Ok, CannotOpen, BadSize, CannotDecode, NoBuffer };

struct DecodedFrame {
  uint32_t width = 0;
  uint32_t height = 0;
  PixelBuffer pixels;
};

// Reads the header, refuses a size outside the limits before any pixel memory exists, then
// decodes. Palette, grey, 16-bit and interlaced images are converted; gamma is left alone.
DecodeStatus decode_png_frame(std::span<const uint8_t> png, const FrameLimits &limits, DecodedFrame &frame);

enum class EncodeStatus { Ok, CannotCreate, CannotEncode };

// Writes the bytes unchanged as an 8-bit RGBA PNG.
EncodeStatus encode_png_rgba(const uint8_t *pixels, uint32_t width, uint32_t height, std::vector<uint8_t> &png);

}  // namespace qs::scroll

// Pixels read from the X server. A 24-bit depth stores 32 bits per pixel and leaves the fourth
// byte undefined (often 0); code that takes it for alpha sees a transparent image. Every image
// read from X goes through makeOpaque before anything else looks at it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qs::platform {

// Sets the fourth byte of each B, G, R, X pixel to 0xff; rows may have padding after the pixels.
inline void makeOpaque(uint8_t *data, int width, int height, size_t bytesPerLine) {
  for (int y = 0; y < height; ++y) {
    uint8_t *row = data + static_cast<size_t>(y) * bytesPerLine;
    for (int x = 0; x < width; ++x) row[static_cast<size_t>(x) * 4 + 3] = 0xff;
  }
}

}  // namespace qs::platform

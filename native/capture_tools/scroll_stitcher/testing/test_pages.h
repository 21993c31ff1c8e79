// Synthetic pages and PNG frames for the stitcher's tests, benchmark and fuzz seeds. Noise makes
// exactly one alignment of two frames plausible; frames are windows onto a page.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace scroll_testing {

// Pixels are stored in packed RGBA rows of width × 4 bytes, top row first, so pixel(x, y) points
// at byte (y × width + x) × 4.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;

  uint8_t *pixel(uint32_t x, uint32_t y) { return rgba.data() + (static_cast<size_t>(y) * width + x) * 4; }
  const uint8_t *row(uint32_t y) const { return rgba.data() + static_cast<size_t>(y) * width * 4; }
};

// Opaque noise in 16 levels per channel (compresses a little, still unique to align on).
inline Image noise(uint32_t width, uint32_t height, uint32_t seed) {
  Image image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
  // Adding 1 keeps the xorshift state non-zero when the seed is 0, since a zero state would stay
  // zero.
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < image.rgba.size(); ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // Every fourth byte is alpha 255; each colour byte is (state >> 8) % 16 × 17, which is one of
    // 0, 17, …, 255.
    image.rgba[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>((state >> 8) % 16 * 17);
  }
  return image;
}

inline Image solid(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  Image image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
  for (size_t i = 0; i < image.rgba.size(); i += 4) {
    image.rgba[i] = r;
    image.rgba[i + 1] = g;
    image.rgba[i + 2] = b;
    image.rgba[i + 3] = a;
  }
  return image;
}

// A page of text-like lines on white: 12-row lines of dark, grey and coloured specks every 20 rows.
inline Image text_page(uint32_t width, uint32_t height, uint32_t seed) {
  Image image = solid(width, height, 255, 255, 255);
  uint32_t state = seed * 2246822519u + 7;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (uint32_t y = 0; y < height; ++y) {
    // Rows 12–19 of every 20 stay white and leave gaps between lines; 8 columns at each side also
    // stay white.
    if (y % 20 >= 12) continue;
    for (uint32_t x = 8; x + 8 < width; ++x) {
      uint32_t r = next();
      // About 30 of every 100 candidate pixels get ink; the rest stay white.
      if (r % 100 >= 30) continue;
      uint8_t *p = image.pixel(x, y);
      // The ink grey is one of 0, 60, 120 or 180; when (r >> 16) % 8 is 0, one speck in eight,
      // blue is set to 200 instead to give a coloured speck.
      uint8_t ink = static_cast<uint8_t>((r >> 8) % 4 * 60);
      p[0] = ink;
      p[1] = ink;
      p[2] = static_cast<uint8_t>((r >> 16) % 8 == 0 ? 200 : ink);
    }
  }
  return image;
}

// The window of the page with its top-left corner at (left, top).
inline Image window(const Image &page, uint32_t left, uint32_t top, uint32_t width, uint32_t height) {
  // Throws instead of reading past the page; rows are copied one at a time because the window can
  // be narrower than the page.
  if (left + width > page.width || top + height > page.height) throw std::out_of_range("window outside the page");
  Image out{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(out.rgba.data() + static_cast<size_t>(y) * width * 4, page.row(top + y) + static_cast<size_t>(left) * 4,
                static_cast<size_t>(width) * 4);
  return out;
}

// Copies the rows of a band over the rows of an image from row `at`.
inline Image overlay(Image base, const Image &band, uint32_t at) {
  // The band must be as wide as base, because its bytes are copied as one block starting at row
  // at; base is taken by value, so the caller's image is unchanged.
  std::memcpy(base.rgba.data() + static_cast<size_t>(at) * base.width * 4, band.rgba.data(), band.rgba.size());
  return base;
}

enum class Format { Rgba8, Rgb8, Gray8, GrayAlpha8, Rgba16, Palette8 };

namespace detail {
// libpng error handler: it jumps back to the setjmp in encode, which frees the write struct and
// throws.
inline void on_error(png_structp png, png_const_charp message) {
  (void)message;
  png_longjmp(png, 1);
}
// Write callback: appends libpng's output to the vector passed to png_set_write_fn.
inline void write_bytes(png_structp png, png_bytep data, size_t count) {
  auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + count);
}
inline void flush(png_structp) {}

// Rows in the target format; palette colours go to `palette` and `alpha`.
inline std::vector<std::vector<uint8_t>> rows(const Image &image, Format format, std::vector<png_color> &palette,
                                              std::vector<uint8_t> &alpha) {
  // Bytes per pixel for each format: 4, 3, 1, 2, 8 for 16-bit RGBA, and 1 palette index.
  const size_t channels = format == Format::Rgba8 ? 4 : format == Format::Rgb8 ? 3 : format == Format::Gray8 ? 1
                          : format == Format::GrayAlpha8                      ? 2
                          : format == Format::Rgba16                          ? 8
                                                                              : 1;
  std::vector<std::vector<uint8_t>> out(image.height, std::vector<uint8_t>(image.width * channels));
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t *p = image.row(y);
    uint8_t *row = out[y].data();
    if (format == Format::Rgba8) {
      std::memcpy(row, p, image.width * 4);
      continue;
    }
    for (uint32_t x = 0; x < image.width; ++x, p += 4) {
      uint8_t *o = row + x * channels;
      switch (format) {
        case Format::Rgba8:
          break;
        case Format::Rgb8:
          std::memcpy(o, p, 3);
          break;
        // Gray8 and GrayAlpha8 keep only the red channel, so they reproduce an image only if it is
        // already grey.
        case Format::Gray8:
          o[0] = p[0];
          break;
        case Format::GrayAlpha8:
          o[0] = p[0];
          o[1] = p[3];
          break;
        case Format::Rgba16:
          // Writing v into both bytes gives v × 257 big-endian; for example, 0x80 becomes 0x8080.
          for (int c = 0; c < 4; ++c) o[2 * c] = o[2 * c + 1] = p[c];  // v * 257, big-endian
          break;
        case Format::Palette8: {
          size_t index = 0;
          // Searches linearly for an entry equal in all four channels; a new colour is appended,
          // and a 257th distinct colour throws.
          while (index < palette.size() && !(palette[index].red == p[0] && palette[index].green == p[1] &&
                                             palette[index].blue == p[2] && alpha[index] == p[3]))
            ++index;
          if (index == palette.size()) {
            if (index == 256) throw std::runtime_error("more than 256 colours");
            palette.push_back({p[0], p[1], p[2]});
            alpha.push_back(p[3]);
          }
          o[0] = static_cast<uint8_t>(index);
          break;
        }
      }
    }
  }
  return out;
}
}  // namespace detail

// Encodes in the given format: quickly (stored, unfiltered) for tests, or with libpng's default
// filtering and compression, as a screenshot would be saved.
enum class Speed { Fast, Default };
inline std::vector<uint8_t> encode(const Image &image, Format format = Format::Rgba8, bool interlaced = false,
                                   Speed speed = Speed::Fast) {
  std::vector<png_color> palette;
  std::vector<uint8_t> alpha;
  std::vector<std::vector<uint8_t>> rows = detail::rows(image, format, palette, alpha);
  std::vector<png_bytep> pointers;
  for (auto &row : rows) pointers.push_back(row.data());
  std::vector<uint8_t> out;
  // on_error replaces libpng's default error handling, and the setjmp just below is where it
  // lands.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, detail::on_error, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("PNG encoding failed");
  }
  png_set_write_fn(png, &out, detail::write_bytes, detail::flush);
  // Compression level 0 with no filtering stores the rows almost as they are, which keeps large
  // test frames fast to encode.
  if (speed == Speed::Fast) {
    png_set_compression_level(png, 0);
    png_set_filter(png, 0, PNG_FILTER_NONE);
  }
  int color = format == Format::Rgba8 || format == Format::Rgba16 ? PNG_COLOR_TYPE_RGB_ALPHA
              : format == Format::Rgb8                             ? PNG_COLOR_TYPE_RGB
              : format == Format::Gray8                            ? PNG_COLOR_TYPE_GRAY
              : format == Format::GrayAlpha8                       ? PNG_COLOR_TYPE_GRAY_ALPHA
                                                                   : PNG_COLOR_TYPE_PALETTE;
  // The bit depth is 16 only for Rgba16, and interlaced selects Adam7.
  png_set_IHDR(png, info, image.width, image.height, format == Format::Rgba16 ? 16 : 8, color,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (format == Format::Palette8) {
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    // tRNS gives each palette entry its alpha, one byte per entry in palette order.
    png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
  }
  png_write_info(png, info);
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Decodes an 8-bit RGBA PNG as stored (no colour or alpha conversion).
inline Image decode(const uint8_t *data, size_t size) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // The simplified libpng API reads the header first; setting the format before finishing the read
  // asks for 8-bit RGBA output.
  if (!png_image_begin_read_from_memory(&image, data, size)) throw std::runtime_error("not a PNG");
  image.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE sizes the buffer for that format, and a row stride of 0 in the next call means
  // packed rows, matching Image.
  Image out{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) throw std::runtime_error("bad PNG");
  return out;
}

}  // namespace scroll_testing

/*
 * Decodes a PNG held in memory to premultiplied 8-bit RGBA, and encodes straight RGBA rows back to
 * a PNG in memory, both through libpng. Decoding runs in a fixed order: Reader reads the header,
 * decode_png_frame checks the size against FrameLimits and allocates the rows, and only then does
 * Reader convert and read the pixels. libpng errors reach on_error, which longjmps back to the
 * setjmp in Reader's methods or in write_rows, and each of those turns the jump into false. The
 * caller's frame or output vector changes only on success, or is cleared on failure.
 */
#include "png_frame.h"

#include <png.h>

#include <cstring>
#include <new>

// libpng reports errors by longjmp. Every function below that calls setjmp holds only trivially
// destructible locals, and no C++ object with a destructor lives in a frame that a longjmp
// crosses, so the jump skips nothing that needs cleaning up.

namespace qs::scroll {
namespace {

// The message is discarded; the status codes of the public functions carry the meaning. Warnings
// are ignored.
void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

struct MemorySource {
  const uint8_t *data;
  size_t size;
  size_t offset;
};

void read_memory(png_structp png, png_bytep out, size_t count) {
  auto *source = static_cast<MemorySource *>(png_get_io_ptr(png));
  // offset never exceeds size, so the subtraction cannot wrap. A short file becomes a libpng
  // error, which reaches the caller as CannotOpen or CannotDecode.
  if (count > source->size - source->offset) png_error(png, "truncated");
  std::memcpy(out, source->data + source->offset, count);
  source->offset += count;
}

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> png) : source_{png.data(), png.size(), 0} {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
  }
  ~Reader() { png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr); }
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  // The image size from the header; libpng allocates nothing that depends on it yet.
  bool read_header(uint32_t *width, uint32_t *height) {
    if (png_ == nullptr || info_ == nullptr) return false;
    // setjmp returns non-zero when on_error jumps back, so any header error becomes false.
    if (setjmp(png_jmpbuf(png_))) return false;
    // Our own limits decide the size, with their own message, so libpng's are lifted.
    png_set_user_limits(png_, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_read_fn(png_, &source_, read_memory);
    png_read_info(png_, info_);
    *width = png_get_image_width(png_, info_);
    *height = png_get_image_height(png_, info_);
    return true;
  }

  // Converts every colour type and depth to 8-bit RGBA and reads all rows.
  bool read_rgba(png_bytep *rows, size_t row_bytes) {
    if (setjmp(png_jmpbuf(png_))) return false;
    int color = png_get_color_type(png_, info_);
    int depth = png_get_bit_depth(png_, info_);
    bool transparency = png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
    // The conversions cover every input format: 16-bit is scaled to 8, a palette becomes RGB,
    // 1/2/4-bit grey becomes 8-bit, tRNS becomes alpha, grey becomes RGB, and an opaque alpha is
    // added when there is none.
    if (depth == 16) png_set_scale_16(png_);
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_);
    if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png_);
    if (transparency) png_set_tRNS_to_alpha(png_);
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png_);
    if ((color & PNG_COLOR_MASK_ALPHA) == 0 && !transparency) png_set_add_alpha(png_, 0xFF, PNG_FILLER_AFTER);
    // Without this call, png_read_image would not merge the passes of an interlaced file into full
    // rows.
    png_set_interlace_handling(png_);
    png_read_update_info(png_, info_);
    // The rows were sized as width×4 by the caller, so any other layout after the conversions is
    // refused instead of overrunning them.
    if (png_get_rowbytes(png_, info_) != row_bytes || png_get_bit_depth(png_, info_) != 8) return false;
    png_read_image(png_, rows);
    return true;
  }

 private:
  MemorySource source_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// Scales colour by alpha with rounding. For example, 200 at alpha 128 gives (25600+127)/255 = 100.
// Opaque pixels are skipped.
void premultiply(PixelBuffer &pixels) {
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
    unsigned a = pixels[i + 3];
    if (a == 255) continue;
    for (size_t c = 0; c < 3; ++c) pixels[i + c] = static_cast<uint8_t>((pixels[i + c] * a + 127) / 255);
  }
}

// The encoder's output; growth failures end the encoding through png_error.
void write_memory(png_structp png, png_bytep data, size_t count) {
  auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
  bool grown = true;
  // The exception is caught here instead of being thrown through libpng's C frames.
  try {
    out->insert(out->end(), data, data + count);
  } catch (const std::bad_alloc &) {
    grown = false;
  }
  if (!grown) png_error(png, "out of memory");
}

void flush_memory(png_structp) {}

bool write_rows(png_structp png, png_infop info, const uint8_t *pixels, uint32_t width, uint32_t height,
                std::vector<uint8_t> *out) {
  // On any libpng error this returns false, possibly with partial bytes already in out, which the
  // caller discards.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, write_memory, flush_memory);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // The rows are tightly packed RGBA, so consecutive rows are width×4 bytes apart.
  size_t row_bytes = static_cast<size_t>(width) * 4;
  for (uint32_t y = 0; y < height; ++y) png_write_row(png, pixels + y * row_bytes);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

DecodeStatus decode_png_frame(std::span<const uint8_t> png, const FrameLimits &limits, DecodedFrame &frame) {
  Reader reader(png);
  uint32_t width = 0;
  uint32_t height = 0;
  if (!reader.read_header(&width, &height)) return DecodeStatus::CannotOpen;
  // width×height is computed in 64 bits, so for example 70000×70000 = 4.9e9 is not wrapped before
  // it is compared with max_pixels.
  if (width < limits.min_width || height < limits.min_height || width > limits.max_side ||
      height > limits.max_side || static_cast<uint64_t>(width) * height > limits.max_pixels)
    return DecodeStatus::BadSize;
  size_t row_bytes = static_cast<size_t>(width) * 4;
  PixelBuffer pixels;
  std::vector<png_bytep> rows;
  // Allocation failure becomes NoBuffer, and frame is left untouched.
  try {
    pixels.resize(row_bytes * height);
    rows.resize(height);
  } catch (const std::bad_alloc &) {
    return DecodeStatus::NoBuffer;
  }
  for (uint32_t y = 0; y < height; ++y) rows[y] = pixels.data() + y * row_bytes;
  if (!reader.read_rgba(rows.data(), row_bytes)) return DecodeStatus::CannotDecode;
  // The decoded pixels are premultiplied before they are stored; the encoder writes whatever rows
  // it is given, unchanged.
  premultiply(pixels);
  frame.width = width;
  frame.height = height;
  frame.pixels = std::move(pixels);
  return DecodeStatus::Ok;
}

EncodeStatus encode_png_rgba(const uint8_t *pixels, uint32_t width, uint32_t height, std::vector<uint8_t> &png) {
  png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  // If the writer could not be created, info is null too, and both paths end with CannotCreate.
  png_infop info = writer != nullptr ? png_create_info_struct(writer) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&writer, nullptr);
    return EncodeStatus::CannotCreate;
  }
  // The vector is cleared before writing so that it holds only this image, and cleared again on
  // failure so that no partial PNG is returned.
  png.clear();
  bool written = write_rows(writer, info, pixels, width, height, &png);
  png_destroy_write_struct(&writer, &info);
  if (!written) {
    png.clear();
    return EncodeStatus::CannotEncode;
  }
  return EncodeStatus::Ok;
}

}  // namespace qs::scroll

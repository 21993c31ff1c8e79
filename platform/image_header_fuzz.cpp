// The image header reader on arbitrary bytes: no read outside the input, a size only for a
// well-formed header, and the same answer whether the bytes come from memory or piecewise.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/image_header.h"

using namespace qs::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::optional<ImageHeader> whole = parseImageHeader(data, size);
  // The same bytes through the callback form, each read copied out of a buffer of its own size
  // so that the address sanitizer sees any overrun of the requested length.
  std::optional<ImageHeader> pieces = parseImageHeader([data, size](std::uint64_t offset, unsigned char *out, std::size_t n) {
    if (offset > size || n > size - offset) return false;
    auto *exact = static_cast<unsigned char *>(std::malloc(n ? n : 1));
    std::memcpy(exact, data + offset, n);
    std::memcpy(out, exact, n);
    std::free(exact);
    return true;
  });
  if (whole.has_value() != pieces.has_value()) std::abort();
  if (!whole) return 0;
  if (whole->format != pieces->format || whole->width != pieces->width || whole->height != pieces->height) std::abort();
  if (whole->width < 1 || whole->height < 1) std::abort();
  if (whole->format == ImageFormat::Png && (size < 24 || data[0] != 0x89)) std::abort();
  if (whole->format == ImageFormat::Jpeg && (size < 2 || data[0] != 0xFF || data[1] != 0xD8 || whole->width > 65535 ||
                                             whole->height > 65535))
    std::abort();
  return 0;
}

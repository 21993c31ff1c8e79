// Fuzzes the strict UTF-8 / UTF-16 converter: whatever converts must convert back to the same
// bytes, a refusal must convert everything before it, and the bytes read as UTF-16 units must
// obey the same rules in the other direction.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shared/protocol/utf.h"

using namespace qs::shared::protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  std::u16string units;
  const UtfResult decoded = utf8_to_utf16(bytes, units);
  std::string back;
  if (decoded.ok()) {
    if (!utf16_to_utf8(units, back).ok() || back != bytes) std::abort();
  } else {
    if (decoded.offset >= size) std::abort();
    std::u16string prefix;
    if (!utf8_to_utf16(bytes.substr(0, decoded.offset), prefix).ok() || prefix != units) std::abort();
    // A truncated character is one that more bytes could still complete.
    if (decoded.error == UtfError::kTruncated && size - decoded.offset > 3) std::abort();
  }

  std::u16string raw(size / 2, u'\0');
  if (!raw.empty()) std::memcpy(raw.data(), data, raw.size() * 2);
  std::string encoded;
  const UtfResult result = utf16_to_utf8(raw, encoded);
  std::u16string again;
  if (result.ok()) {
    if (!utf8_to_utf16(encoded, again).ok() || again != raw) std::abort();
  } else if (result.offset >= raw.size()) {
    std::abort();
  }
  return 0;
}

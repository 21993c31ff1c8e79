// libFuzzer target for plugin_application_decode_utf8 and _encode_utf8, judged by the C
// library's strict UTF-8 to UTF-16 conversion.
#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "quobi/core.h"
#include "runtime/boundary.h"

namespace {

std::optional<std::u16string> reference(std::string_view utf8) {
  // Opened once and kept for every input; a failed open stops the run, since no input could be
  // judged without it.
  static iconv_t converter = iconv_open("UTF-16LE", "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) __builtin_trap();
  // Resets the shift state, so that what an earlier input left in the shared converter cannot
  // affect this one.
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  std::string input(utf8);
  // Each UTF-8 byte yields at most one UTF-16 unit, and a four-byte character yields two, so one
  // unit per byte plus one is always enough.
  std::u16string output(input.size() + 1, u'\0');
  char *in = input.data();
  size_t in_left = input.size();
  char *out = reinterpret_cast<char *>(output.data());
  size_t out_left = output.size() * 2;
  // A failed conversion, or bytes left unconverted, marks the input as not well-formed.
  if (iconv(converter, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1) || in_left != 0) return std::nullopt;
  output.resize(output.size() - out_left / 2);
  return output;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CoreBytes bytes = core_make_bytes(static_cast<int32_t>(size));
  if (size > 0) std::memcpy(bytes, data, size);
  CoreString decoded = plugin_application_decode_utf8(bytes);
  const std::u16string_view text = qs::runtime::view(decoded);
  std::string_view input(reinterpret_cast<const char *>(data), size);
  // A leading UTF-8 byte-order mark is left out of the expectation, both for the decoded text and
  // for the bytes encoded back.
  if (input.substr(0, 3) == "\xEF\xBB\xBF") input.remove_prefix(3);
  const std::optional<std::u16string> expected = reference(input);
  // Input that is not well-formed must decode to empty text.
  if (text != (expected ? *expected : std::u16string())) __builtin_trap();
  if (!text.empty()) {
    CoreBytes encoded = plugin_application_encode_utf8(decoded);
    if (encoded == nullptr) __builtin_trap();
    if (qs::runtime::view_bytes(encoded).size() != input.size() ||
        std::memcmp(encoded, input.data(), input.size()) != 0) {
      __builtin_trap();
    }
    core_release(encoded);
  }
  core_release(decoded);
  core_release(bytes);
  return 0;
}

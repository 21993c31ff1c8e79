// libFuzzer target for plugin_application_decode_utf8 and _encode_utf8 against the lenient
// converter of the protocol package, which marks every malformed byte it meets.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "quobi/core.h"
#include "runtime/boundary.h"
#include "shared/protocol/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CoreBytes bytes = core_make_bytes(static_cast<int32_t>(size));
  if (size > 0) std::memcpy(bytes, data, size);
  CoreString decoded = plugin_application_decode_utf8(bytes);
  const std::u16string_view text = qs::runtime::view(decoded);
  std::string_view input(reinterpret_cast<const char *>(data), size);
  if (input.size() >= 3 && input.substr(0, 3) == "\xEF\xBB\xBF") input.remove_prefix(3);
  // Well-formed exactly when the lenient converter round-trips it unchanged.
  const bool well_formed = qs::shared::protocol::utf8(qs::shared::protocol::utf16(input)) == input;
  if (text.empty() != (input.empty() || !well_formed)) __builtin_trap();
  if (!text.empty()) {
    CoreString copy = core_make_string(static_cast<int32_t>(text.size()));
    std::memcpy(copy, text.data(), text.size() * 2);
    CoreBytes encoded = plugin_application_encode_utf8(copy);
    if (encoded == nullptr) __builtin_trap();
    if (qs::runtime::view_bytes(encoded).size() != input.size() ||
        std::memcmp(encoded, input.data(), input.size()) != 0) {
      __builtin_trap();
    }
    core_release(encoded);
    core_release(copy);
  }
  core_release(decoded);
  core_release(bytes);
  return 0;
}

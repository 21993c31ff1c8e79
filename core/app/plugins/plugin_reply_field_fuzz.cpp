// libFuzzer target for plugin_application_reply_field: the first byte picks the index (its low
// 4 bits minus 1) and the mode (bit 4), then key, sub-key and reply texts separated by zero
// bytes, one UTF-16 unit per byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/plugins/application.h"
#include "app/plugins/fuzz_parts.h"
#include "shared/protocol/json_io.h"

using namespace qs::app::plugins;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const int32_t index = static_cast<int32_t>(data[0] & 0x0F) - 1;
  const int32_t mode = (data[0] & 0x10) != 0 ? 1 : 0;
  const std::vector<std::u16string> parts = fuzz_parts(data + 1, size - 1, 3);
  const std::u16string field = reply_field(parts[2], parts[0], index, parts[1], mode);
  if (field.empty()) return 0;
  if (mode == 1) {
    // A value written as JSON reads back.
    if (!qs::shared::protocol::parse_json(field, {field.size(), 64, true})) __builtin_trap();
  } else if (field.size() > parts[2].size()) {
    __builtin_trap();
  }
  return 0;
}

// Decodes arbitrary header bytes; whatever decodes must encode back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "quobi/plugin_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  PluginWireRequest request;
  std::memset(&request, 0xA5, sizeof request);
  const int code = qs_plugin_wire_decode(data, size, &request);
  if (code != 0) {
    return 0;
  }
  if (!qs_plugin_wire_request_valid(&request)) {
    std::abort();
  }
  uint8_t again[QS_PLUGIN_WIRE_HEADER_SIZE];
  if (qs_plugin_wire_encode(&request, again, sizeof again) != 0 ||
      std::memcmp(again, data, sizeof again) != 0) {
    std::abort();
  }
  return 0;
}

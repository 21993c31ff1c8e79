// Fuzzes the JSON reader: any input must parse or be refused without a crash, and whatever
// parses must write back to text that parses to an equal value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shared/protocol/json_io.h"

using namespace qs::shared::protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::u16string text(size / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
  ParseOptions options{65536, 16, true};
  auto value = parse_json(text, options);
  if (!value) {
    // Also try the bytes as 8-bit text, which reaches the grammar more easily.
    std::u16string narrow(data, data + size);
    value = parse_json(narrow, options);
    if (!value) return 0;
  }
  std::u16string written = to_json(*value);
  auto again = parse_json(written, ParseOptions{written.size(), 16, true});
  if (!again || !(*again == *value) || to_json(*again) != written) std::abort();
  return 0;
}

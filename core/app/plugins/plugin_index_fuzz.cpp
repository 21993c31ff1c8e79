// libFuzzer target for the plug-in index reader behind plugin_application_requirements. Each
// input byte becomes one UTF-16 unit; \u escapes still reach every unit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/plugins/application.h"
#include "app/plugins/index.h"

using namespace qs::app::plugins;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::u16string text(data, data + size);
  auto reply = desktop_plugin_requirements(text);
  auto index = parse_plugin_index(text);
  if (reply.ok() != (index.ok() || text.empty())) __builtin_trap();
  if (!index.ok()) {
    if (index.error().code.empty() || index.error().message.empty()) __builtin_trap();
    return 0;
  }
  if (reply->find(u"packages")->as_array().size() != index->entries().size()) __builtin_trap();
  // What the writer produces reads back, and writing that again changes nothing. Numbers of
  // the layout are written in their shortest form, which may be longer than the text's.
  const std::u16string encoded = index->encode();
  auto again = parse_plugin_index(encoded);
  if (!again.ok()) {
    if (again.error().code != u"limit_exceeded") __builtin_trap();
    return 0;
  }
  if (again->encode() != encoded || again->entries() != index->entries() || again->revision() != index->revision()) {
    __builtin_trap();
  }
  return 0;
}

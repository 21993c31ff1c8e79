// libFuzzer target for the package manifest reader. Each input byte becomes one UTF-16 unit;
// \u escapes still reach every unit, lone surrogates included.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plugins/contracts/identifiers.h"
#include "plugins/contracts/package.h"
#include "plugins/contracts/readers.h"

using namespace qs::plugins::contracts;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::u16string text(data, data + size);
  auto package = parse_plugin_package(text);
  if (!package.ok()) {
    if (package.error().code.empty() || package.error().message.empty()) __builtin_trap();
  } else {
    // What every caller of an accepted package relies on.
    const auto &tools = package->tools();
    if (!plugin_id_valid(package->plugin_id()) || !version_valid(package->version())) __builtin_trap();
    if (tools.empty() || tools.size() > 16) __builtin_trap();
    for (const PluginContribution &tool : tools) {
      if (!local_key_valid(tool.tool_id) || tool.full_id().size() > 150) __builtin_trap();
      if (tool.annotation_effect && !tool.rectangle_gesture) __builtin_trap();
      if (package->contribution(tool.full_id()) == nullptr) __builtin_trap();
    }
  }
  // The reader of a manifest inside a larger text agrees with the text reader, except where
  // the written form's size differs from the text's.
  auto object = parse_object(text, kMaxManifestBytes);
  if (!object.ok()) return 0;
  auto again = read_plugin_package(*object);
  if (again.ok() != package.ok()) {
    const auto &error = again.ok() ? package.error() : again.error();
    if (error.code != u"limit_exceeded") __builtin_trap();
  } else if (!again.ok() && again.error().message != package.error().message) {
    __builtin_trap();
  }
  return 0;
}

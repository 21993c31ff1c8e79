// libFuzzer target for the readers of plug-in outputs: any text read as a health response of a
// fixed package and as the output of a call of each effect. Input bytes are read as UTF-8 when
// they are valid, else one UTF-16 unit per byte. Every answer must be writable as UTF-8 (the
// host converts it), and a text result that passed must keep the result rules.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plugins/contracts/messages.h"
#include "shared/protocol/text.h"
#include "shared/protocol/utf.h"

using namespace qs::plugins::contracts;

namespace {

const PluginPackage &package() {
  static const PluginPackage p = *parse_plugin_package(
      u"{\"apiVersion\":2,\"pluginId\":\"org.example.demo\",\"name\":\"Demo\",\"version\":\"1.0.0\","
      u"\"entry\":\"plugin.wasm\",\"runtime\":\"quobi-wasm-v1\",\"tools\":["
      u"{\"toolId\":\"mark\",\"title\":\"Mark\",\"gesture\":\"dragRect\",\"effect\":\"capture.annotations.add\"},"
      u"{\"toolId\":\"count\",\"title\":\"Count\",\"gesture\":\"invoke\",\"effect\":\"result.text\"}]}");
  return p;
}

void writable(std::u16string_view text) {
  std::string bytes;
  if (!qs::shared::protocol::utf16_to_utf8(text, bytes).ok()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::u16string text;
  if (!qs::shared::protocol::utf8_to_utf16({reinterpret_cast<const char *>(data), size}, text).ok()) {
    text.assign(data, data + size);
  }
  if (auto refused = read_health_response(text, package())) writable(refused->message);
  for (bool annotations : {false, true}) {
    auto output = read_call_output(text, u"capture-1", annotations);
    if (!output) {
      writable(output.error().message);
      continue;
    }
    if (output->annotations != annotations) __builtin_trap();
    if (annotations) {
      const size_t count = output->items.as_array().size();
      if (count < 1 || count > kMaxOutputAnnotations) __builtin_trap();
      continue;
    }
    writable(output->title);
    writable(output->text);
    if (output->text.find(u'\r') != std::u16string::npos) __builtin_trap();
    if (qs::shared::protocol::utf8_length(output->text) > kMaxResultTextBytes) __builtin_trap();
  }
  return 0;
}

// libFuzzer target for requests to an open plug-in application: eight request texts separated
// by zero bytes, one UTF-16 unit per byte, against an application of one package.
// The application is opened once; an input that began closing it has it closed and opened
// again for the next, so every input meets an open application with nothing running.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/plugins/application.h"
#include "app/plugins/fuzz_parts.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"

using namespace qs::app::plugins;

namespace {

const std::u16string kManifest =
    u"{\"apiVersion\":2,\"pluginId\":\"org.example.demo\",\"name\":\"Demo\",\"version\":\"1.0.0\","
    u"\"entry\":\"plugin.wasm\",\"runtime\":\"quobi-wasm-v1\",\"tools\":[{\"toolId\":\"run\",\"title\":\"Run\","
    u"\"gesture\":\"invoke\",\"effect\":\"result.text\"}]}";
const std::u16string kDigest(64, u'0');

int32_t open_application() {
  const std::u16string index =
      u"{\"schemaVersion\":2,\"revision\":1,\"packages\":[{\"pluginId\":\"org.example.demo\",\"digest\":\"" + kDigest +
      u"\",\"enabled\":true,\"granted\":[\"user.org.example.demo/run\"]}],\"layout\":{\"version\":1,\"groups\":{}}}";
  const std::u16string archives = u"{\"archives\":[{\"digest\":\"" + kDigest + u"\",\"manifest\":" +
                                  qs::shared::protocol::to_json(qs::shared::protocol::Value(kManifest)) + u"}]}";
  auto opened = desktop_plugin_open(index, archives, u"");
  if (!opened.ok()) __builtin_trap();
  return static_cast<int32_t>(opened->find(u"application")->as_number());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static int32_t handle = open_application();
  for (const std::u16string &text : fuzz_parts(data, size, 8)) {
    const std::u16string reply =
        qs::shared::protocol::response_text([&] { return desktop_plugin_request(handle, text); });
    // Every reply is one object with "ok"; a success writes it last.
    auto value = qs::shared::protocol::parse_json(reply, qs::shared::protocol::ParseOptions{reply.size(), 64, true});
    if (!value || !value->is_object() || value->find(u"ok") == nullptr) __builtin_trap();
    const auto &members = value->as_object();
    const bool ok = value->find(u"ok")->as_bool();
    if (ok && value->find(u"groups") == nullptr && members.at(members.size() - 1).first != u"ok") __builtin_trap();
  }
  auto status = desktop_plugin_request(handle, u"{\"op\":\"status\"}");
  if (!status.ok() || !status->find(u"quiescent")->as_bool()) __builtin_trap();
  if (desktop_plugins(handle)->runtime.closing()) {
    // Nothing these operations start keeps the application from closing.
    if (!close_application(handle)) __builtin_trap();
    handle = open_application();
  }
  return 0;
}

// libFuzzer target for the payload texts of "startCall": each input is the payload of a call of
// both tools of an installed package on a 320 x 200 region of an image session. A call that
// starts must carry an invoke request the worker can take, and its null report must settle it;
// closing the capture afterwards leaves no call record behind.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/plugins/application.h"
#include "app/plugins/fuzz_parts.h"
#include "features/capture/image_session.h"
#include "plugins/contracts/readers.h"
#include "quobi/core.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/text.h"

using namespace qs::app::plugins;
using qs::shared::protocol::to_json;

namespace {

const std::u16string kManifest =
    u"{\"apiVersion\":2,\"pluginId\":\"org.example.demo\",\"name\":\"Demo\",\"version\":\"1.0.0\","
    u"\"entry\":\"plugin.wasm\",\"runtime\":\"quobi-wasm-v1\",\"tools\":["
    u"{\"toolId\":\"mark\",\"title\":\"Mark\",\"gesture\":\"dragRect\",\"effect\":\"capture.annotations.add\"},"
    u"{\"toolId\":\"count\",\"title\":\"Count\",\"gesture\":\"invoke\",\"effect\":\"result.text\"}]}";
int32_t open_application() {
  return open_fuzz_application(
      kManifest, u"\"user.org.example.demo/mark\",\"user.org.example.demo/count\"",
      u"{\"version\":1,\"groups\":{\"screenshot\":[{\"id\":\"user.org.example.demo/mark\",\"enabled\":true},"
      u"{\"id\":\"user.org.example.demo/count\",\"enabled\":true}]}}");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const int32_t handle = open_application();
  static const int32_t session = image_session_create_viewport(640, 400, 100, 50, 320, 200);
  if (session <= 0) __builtin_trap();
  const std::u16string payload(data, data + size);
  DesktopPlugins &application = *desktop_plugins(handle);
  for (std::u16string_view tool : {u"user.org.example.demo/mark", u"user.org.example.demo/count"}) {
    const std::u16string request = u"{\"op\":\"startCall\",\"capture\":" + to_json(qs::shared::protocol::Value(session)) +
                                   u",\"tool\":\"" + std::u16string(tool) + u"\",\"payload\":" +
                                   to_json(qs::shared::protocol::Value(payload)) + u"}";
    auto started = desktop_plugin_request(handle, request);
    if (!started.ok()) {
      if (!application.calls.empty()) __builtin_trap();
      continue;
    }
    const qs::shared::protocol::Value *invoke = started->find(u"request");
    if (invoke == nullptr || !invoke->is_string()) __builtin_trap();
    // The worker takes at most 64 KiB of input.
    if (qs::shared::protocol::utf8_length(invoke->as_string()) > 65536) __builtin_trap();
    if (!qs::plugins::contracts::parse_object(invoke->as_string(), 65536).ok()) __builtin_trap();
    const std::u16string ticket = to_json(*started->find(u"ticket"));
    auto finished =
        desktop_plugin_request(handle, u"{\"op\":\"finishCall\",\"ticket\":" + ticket + u",\"output\":null}");
    if (!finished.ok() || !application.calls.empty()) __builtin_trap();
  }
  if (!application.runtime.quiescent()) __builtin_trap();
  // Ending the capture's owner lets the runtime drop the settled call records.
  (void)desktop_plugin_request(handle, u"{\"op\":\"closeCapture\",\"capture\":" +
                                           to_json(qs::shared::protocol::Value(session)) + u"}");
  if (!application.runtime.calls().empty()) __builtin_trap();
  return 0;
}

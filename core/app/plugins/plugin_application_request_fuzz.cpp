// libFuzzer target for requests to an open plug-in application: eight request texts separated
// by zero bytes, one UTF-16 unit per byte, against an application of one package.
// The application is opened once. After each input the host's closing protocol runs whenever
// something is still in flight (beginClose, a null report for every health run and call, the
// pending publication not saved); it must always leave the application closable. A closing
// application is closed and opened again, so every input meets an open one with nothing running.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
int32_t open_application() {
  return open_fuzz_application(kManifest, u"\"user.org.example.demo/run\"", u"{\"version\":1,\"groups\":{}}");
}

std::u16string number(int32_t n) {
  std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

void settle(int32_t handle) {
  DesktopPlugins &application = *desktop_plugins(handle);
  if (application.runtime.quiescent() && !application.pending) return;
  auto send = [&](const std::u16string &text) { (void)desktop_plugin_request(handle, text); };
  send(u"{\"op\":\"beginClose\"}");
  std::vector<int32_t> health;
  for (const auto &[ticket, installation] : application.installations) health.push_back(ticket);
  for (int32_t ticket : health) send(u"{\"op\":\"healthComplete\",\"ticket\":" + number(ticket) + u",\"output\":null}");
  if (application.pending) {
    send(u"{\"op\":\"publishComplete\",\"ticket\":" + number(application.pending->ticket) + u",\"saved\":false}");
  }
  std::vector<int32_t> calls;
  for (const auto &[ticket, call] : application.calls) calls.push_back(ticket);
  for (int32_t ticket : calls) send(u"{\"op\":\"finishCall\",\"ticket\":" + number(ticket) + u",\"output\":null}");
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
  settle(handle);
  auto status = desktop_plugin_request(handle, u"{\"op\":\"status\"}");
  if (!status.ok() || !status->find(u"quiescent")->as_bool()) __builtin_trap();
  if (desktop_plugins(handle)->runtime.closing()) {
    // Nothing these operations start keeps the application from closing.
    if (!close_application(handle)) __builtin_trap();
    handle = open_application();
  }
  return 0;
}

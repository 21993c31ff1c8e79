// libFuzzer target for opening a plug-in application: the input is the index, archives and
// layout texts separated by zero bytes, one UTF-16 unit per byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/plugins/application.h"
#include "app/plugins/fuzz_parts.h"
#include "runtime/state.h"

using namespace qs::app::plugins;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<std::u16string> parts = fuzz_parts(data, size, 3);
  qs::runtime::reset_core_state();
  auto opened = desktop_plugin_open(parts[0], parts[1], parts[2]);
  if (!opened.ok()) {
    if (opened.error().code.empty() || opened.error().message.empty()) __builtin_trap();
    if (desktop_plugin_registry().size() != 0 || desktop_plugin_registry().next() != 1) __builtin_trap();
    return 0;
  }
  const int32_t handle = static_cast<int32_t>(opened->find(u"application")->as_number());
  if (handle != 1) __builtin_trap();
  // The registry resolved when the application opened resolves again; nothing runs yet.
  if (!desktop_plugin_request(handle, u"{\"op\":\"registry\"}").ok()) __builtin_trap();
  auto status = desktop_plugin_request(handle, u"{\"op\":\"status\"}");
  if (!status.ok() || !status->find(u"quiescent")->as_bool()) __builtin_trap();
  const DesktopPlugins &application = *desktop_plugins(handle);
  if (application.manifests.size() != application.installed.size()) __builtin_trap();
  if (application.installed.size() != application.index.entries().size()) __builtin_trap();
  if (!close_application(handle)) __builtin_trap();
  return 0;
}

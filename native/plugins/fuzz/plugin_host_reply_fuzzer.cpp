// Drives one host through a tool change, a call and a pump while the plug-in application's
// replies come from the input: texts separated by zero bytes answer, in turn, "status",
// "startCall", "reserveToolChange", "publishComplete" and "finishCall" (the real core answers
// the rest). Whatever the replies say, the host must neither crash nor leave a job behind, and
// it must close.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <quobi/core.h>

#include "host/host_testing.h"
#include "quobi/plugin_host.h"

namespace {

// Any broken expectation aborts, which the fuzzer records as a crash.
void check(bool holds) {
  if (!holds) std::abort();
}

std::string g_parent;
// One scripted reply per marker in kOps, in the same order, refilled from each input.
std::string g_answers[5];
const char *const kOps[5] = {"\"op\":\"status\"", "\"op\":\"startCall\"", "\"op\":\"reserveToolChange\"",
                             "\"op\":\"publishComplete\"", "\"op\":\"finishCall\""};

void RemoveParent() { std::filesystem::remove_all(g_parent); }

// Built once per process: a private temporary folder removed at exit, with the core initialised
// before any host opens.
const std::string &Parent() {
  static const std::string parent = [] {
    char pattern[] = "/tmp/qs-host-fuzz-XXXXXX";
    check(mkdtemp(pattern) != nullptr);
    g_parent = pattern;
    std::atexit(RemoveParent);
    core_init();
    return g_parent;
  }();
  return parent;
}

// Copies the bytes into a core byte buffer and decodes them as UTF-8 into a core string, releasing
// the buffer.
CoreString Text(const char *bytes, size_t size) {
  CoreBytes raw = core_make_bytes(static_cast<int32_t>(size));
  if (size > 0) std::memcpy(raw, bytes, size);
  CoreString text = plugin_application_decode_utf8(raw);
  core_release(raw);
  return text;
}

// Request hook for the host: the request is encoded to UTF-8 to look for an op marker; the first
// marker found, in kOps order, gets its scripted reply, and every other request goes to the real
// core.
CoreString Scripted(int32_t application, CoreString request) {
  CoreBytes raw = plugin_application_encode_utf8(request);
  int32_t size = 0;
  // The byte count is read from the four bytes just before the data pointer.
  std::memcpy(&size, reinterpret_cast<const char *>(raw) - 4, 4);
  const std::string text(reinterpret_cast<const char *>(raw), static_cast<size_t>(size));
  core_release(raw);
  for (int i = 0; i < 5; ++i) {
    if (text.find(kOps[i]) != std::string::npos) return Text(g_answers[i].data(), g_answers[i].size());
  }
  return plugin_application_request(application, request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  const std::string root = Parent() + "/store";
  // Each run starts from an empty store.
  std::filesystem::remove_all(root);
  const std::string input(reinterpret_cast<const char *>(data), size);
  size_t start = 0;
  for (std::string &answer : g_answers) {
    // Splits the input at zero bytes; find past the end gives npos, so parts that are missing
    // become empty. For "a\0b" the answers are "a", "b" and three empty ones.
    const size_t end = std::min(input.find('\0', start), input.size());
    answer = start < input.size() ? input.substr(start, end - start) : std::string();
    start = end + 1;
  }
  // Set before opening, as it applies only to hosts opened afterwards.
  qs_desktop_plugins_requests_for_testing(Scripted);

  QSDesktopPluginsCallbacks callbacks{};
  callbacks.preflight = [](void *, int32_t, const char *) { return true; };
  // A published snapshot must close with a result of 1.
  callbacks.publish = [](void *, int32_t snapshot, const char *) { check(tool_registry_snapshot_close(snapshot) == 1); };
  callbacks.discard = [](void *) {};
  callbacks.message = [](void *, const char *text, bool) { check(text != nullptr && text[0] != '\0'); };
  callbacks.result = [](void *, int32_t, const char *tool, const char *title, const char *text, bool) {
    check(tool != nullptr && title != nullptr && text != nullptr);
  };
  // A worker that cannot start keeps every call short.
  QSDesktopPlugins *host = qs_desktop_plugins_open_with_platform(root.c_str(), "worker", R"({"version":1,"groups":{}})",
                                                                 27, &callbacks, qs_desktop_plugins_linux_platform());
  check(host != nullptr);
  // A tool change and a call are both started so the scripted replies meet both paths before
  // pumping.
  qs_desktop_plugins_enabled(host, "builtin.image.pin", false);
  qs_desktop_plugins_invoke(host, 1, "user.a.b/run", "{}");
  // One five-second deadline covers both the pumping and the closing; overrunning it aborts.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (qs_desktop_plugins_busy(host)) {
    check(std::chrono::steady_clock::now() < end);
    qs_desktop_plugins_pump(host);
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  while (!qs_desktop_plugins_close(host)) check(std::chrono::steady_clock::now() < end);
  return 0;
}

// The plug-in host's call road against its peer in the same run: invoke, package read and
// unpack, worker run and finishCall (pumped until the host is idle) against the bare launcher
// run of the same worker with the same module and request. The worker answers at once, so the
// difference is what the host adds to a call.
#include <benchmark/benchmark.h>
#include <quobi/core.h>
#include <quobi/plugin_host.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "testing/test_zip.h"

namespace {

// Must match the pluginId in kManifest and the prefix of the tool name invoked below, which the
// index also grants.
const std::string kPluginId = "com.example.bench";
const std::string kManifest =
    R"({"apiVersion":2,"pluginId":"com.example.bench","name":"N","version":"1.0.0","entry":"plugin.wasm",)"
    R"("runtime":"quobi-wasm-v1","tools":[{"toolId":"run","title":"Run","gesture":"invoke","effect":"result.text"}]})";
// Starts with the eight-byte WebAssembly header, then 4096 filler bytes; the package and the bare
// launcher run carry the same bytes, so both sides hand the worker an equal module.
const std::string kModule = std::string("\0asm\x01\0\0\0", 8) + std::string(4096, 'm');
// An invoke of the "run" tool on a 64 × 64 PNG capture, the same size as the capture the host
// benchmark creates.
const std::string kRequest =
    R"({"apiVersion":2,"operation":"invoke","invocationId":"capture-1","toolId":"run",)"
    R"("capture":{"width":64,"height":64,"format":"png","revision":0},"selection":null})";

// The bytes are released once decoded; the returned string is the caller's to release.
CoreString ToCore(const std::string &text) {
  CoreBytes bytes = core_make_bytes(static_cast<int32_t>(text.size()));
  std::memcpy(bytes, text.data(), text.size());
  CoreString out = plugin_application_decode_utf8(bytes);
  core_release(bytes);
  return out;
}

std::string FromCore(CoreString text) {
  CoreBytes bytes = plugin_application_encode_utf8(text);
  int32_t count = 0;
  // The byte count is read from the four bytes just before the data pointer; the input string is
  // released as well, so callers must not use it afterwards.
  std::memcpy(&count, reinterpret_cast<const char *>(bytes) - 4, 4);
  std::string out(reinterpret_cast<const char *>(bytes), static_cast<size_t>(count));
  core_release(bytes);
  core_release(text);
  return out;
}

// Reads one field of a JSON reply through the plug-in application's own reply parser; all three
// temporary strings are released here.
std::string Field(const std::string &json, const char *key) {
  CoreString reply = ToCore(json), k = ToCore(key), none = ToCore("");
  std::string out = FromCore(plugin_application_reply_field(reply, k, -1, none, 1));
  core_release(reply);
  core_release(k);
  core_release(none);
  return out;
}

// A store root holding one installed package, as an earlier session left it.
std::string InstalledStore(const std::string &dir) {
  const std::string root = dir + "/store";
  const std::string zip = qs_test::BuildZip({{.name = "manifest.json", .data = kManifest},
                                             {.name = "plugin.wasm", .data = kModule, .deflate = true}});
  // 64 hex digits of the SHA-256 digest plus the terminating NUL.
  char digest[65];
  qs_linux_plugin_sha256(nullptr, reinterpret_cast<const uint8_t *>(zip.data()), zip.size(), digest);
  PluginStoreError error{};
  qs_plugin_store_stage_zip(root.c_str(), digest, reinterpret_cast<const uint8_t *>(zip.data()), zip.size(), &error);
  CoreString request = ToCore(R"({"layout":null,"manifests":[)" + kManifest + "]}");
  const std::string registry = FromCore(tool_registry_resolve_packages(request));
  core_release(request);
  // The index names the staged package by its digest, enables it, grants its one tool and carries
  // the layout the tool registry resolved from the manifest.
  const std::string index = R"({"schemaVersion":2,"revision":1,"packages":[{"pluginId":")" + kPluginId +
                            R"(","digest":")" + digest + R"(","enabled":true,"granted":["user.com.example.bench/run"]}],"layout":)" +
                            Field(registry, "layout") + "}";
  qs_plugin_store_replace_snapshot(root.c_str(), false, nullptr, 0, reinterpret_cast<const uint8_t *>(index.data()),
                                   index.size(), &error);
  return root;
}

void BM_HostCallRoad(benchmark::State &state) {
  core_init();
  char pattern[] = "/tmp/qs-host-bench-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string root = InstalledStore(dir);
  QSDesktopPluginsCallbacks callbacks{};
  // Preflight approves every call; publish closes each registry snapshot it is handed, as the
  // benchmark keeps no tool list.
  callbacks.preflight = [](void *, int32_t, const char *) { return true; };
  callbacks.publish = [](void *, int32_t snapshot, const char *) { tool_registry_snapshot_close(snapshot); };
  callbacks.discard = [](void *) {};
  QSDesktopPlugins *host = qs_desktop_plugins_open_with_platform(root.c_str(), QS_TRIVIAL_WORKER, R"({"version":1,"groups":{}})",
                                                                 27, &callbacks, qs_desktop_plugins_linux_platform());
  const int32_t capture = image_session_create(64, 64);
  // Skipping before the loop leaves the timed loop unrun.
  if (host == nullptr || capture == 0) state.SkipWithError("no host");
  for (auto _ : state) {
    if (!qs_desktop_plugins_invoke(host, capture, "user.com.example.bench/run", "{}")) {
      // SkipWithError does not leave the loop body by itself, hence the break.
      state.SkipWithError("the call did not start");
      break;
    }
    // A call counts as done only when the host reports idle; the 20 µs pause matches the bare
    // launcher's poll, so both sides carry the same polling step.
    while (qs_desktop_plugins_busy(host)) {
      qs_desktop_plugins_pump(host);
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }
  while (!qs_desktop_plugins_close(host)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  image_session_dispose(capture);
  std::filesystem::remove_all(dir);
}
// Real time, because the worker runs in its own process, which this thread's CPU clock would not
// see.
BENCHMARK(BM_HostCallRoad)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BareLauncherRun(benchmark::State &state) {
  PluginProcessOptions options{};
  options.worker_path = QS_TRIVIAL_WORKER;
  options.module_bytes = reinterpret_cast<const uint8_t *>(kModule.data());
  options.input_bytes = reinterpret_cast<const uint8_t *>(kRequest.data());
  options.wire_request = {kModule.size(), kRequest.size(), 262144, 50000000, 1000, 1024};
  options.stderr_limit = 4096;
  options.deadline_ms = 5000;
  for (auto _ : state) {
    QSPluginProcess *process = qs_plugin_process_start(&options);
    PluginProcessResult result;
    // Polls until the process leaves the running state; the result is not read, only the time of
    // the run matters.
    while (qs_plugin_process_poll(process, &result) == QS_PLUGIN_PROCESS_RUNNING) {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    qs_plugin_process_close(process);
  }
}
BENCHMARK(BM_BareLauncherRun)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

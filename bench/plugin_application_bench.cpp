// The plug-in application's heartbeat and registry on the largest store: an index of 64
// packages (one tool each) with a full layout of 264 entries. "registry" is measured against
// the bare package resolution of the same manifests and layout, and "status" with 64 capture
// owners against "registry".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "app/plugins/application.h"
#include "app/tools/contributions.h"
#include "features/capture/image_session.h"
#include "quobi/core.h"
#include "runtime/state.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"

using namespace qs::shared::protocol;
namespace plugins = qs::app::plugins;

namespace {

std::u16string number(size_t n) { return number_text(static_cast<double>(n)); }

const std::u16string kDigest(64, u'e');

struct Store {
  std::u16string index;
  std::u16string archives;
  std::u16string resolve_request;  // the same manifests and layout for the bare resolution
};

Store largest_store() {
  std::u16string layout, packages, archives, manifests;
  auto entry = [&](std::u16string_view id, bool enabled) {
    layout += (layout.empty() ? u"" : u",") +
              (u"{\"id\":\"" + std::u16string(id) + u"\",\"enabled\":" + (enabled ? u"true" : u"false") + u"}");
  };
  for (const auto &c : qs::app::tools::contributions()) entry(c.id, c.default_enabled);
  for (size_t i = 0; i < 64; ++i) {
    const std::u16string plugin_id = u"org.example.plugin-" + number(i);
    const std::u16string tool = u"user." + plugin_id + u"/annotate-region";
    const bool enabled = i % 3 != 0;
    entry(tool, enabled);
    const std::u16string manifest =
        u"{\"apiVersion\":2,\"pluginId\":\"" + plugin_id + u"\",\"name\":\"示例插件 " + number(i) +
        u"\",\"version\":\"1.4.2\",\"entry\":\"plugin.wasm\",\"runtime\":\"quobi-wasm-v1\",\"tools\":[{"
        u"\"toolId\":\"annotate-region\",\"title\":\"标注区域 " +
        number(i) + u"\",\"gesture\":\"dragRect\",\"effect\":\"capture.annotations.add\"}]}";
    const std::u16string sep = i > 0 ? u"," : u"";
    manifests += sep + manifest;
    packages += sep + u"{\"pluginId\":\"" + plugin_id + u"\",\"digest\":\"" + kDigest +
                u"\",\"enabled\":true,\"granted\":[" + (enabled ? u"\"" + tool + u"\"" : u"") + u"]}";
    archives += sep + u"{\"digest\":\"" + kDigest + u"\",\"manifest\":" + to_json(Value(manifest)) + u"}";
  }
  // Tools of removed plug-ins fill the layout up to its limit.
  for (size_t i = 0; i < 192; ++i) entry(u"user.org.example.removed-" + number(i) + u"/tool", i % 2 == 0);
  const std::u16string layout_object =
      u"{\"version\":1,\"groups\":{\"screenshot\":[" + layout + u"],\"recording\":[],\"videoEditing\":[]}}";
  Store store;
  store.index = u"{\"schemaVersion\":2,\"revision\":12,\"packages\":[" + packages + u"],\"layout\":" +
                layout_object + u"}";
  store.archives = u"{\"archives\":[" + archives + u"]}";
  // The application hands the manifests over shorter ids first, then by code units.
  std::u16string sorted;
  for (size_t digits = 1; digits <= 2; ++digits) {
    for (size_t i = 0; i < 64; ++i) {
      if (number(i).size() != digits) continue;
      // Same manifests, in the order the application lists them.
      const std::u16string plugin_id = u"org.example.plugin-" + number(i);
      const size_t at = manifests.find(u"\"pluginId\":\"" + plugin_id + u"\"");
      const size_t begin = manifests.rfind(u"{\"apiVersion\"", at);
      const size_t end = manifests.find(u"]}", at) + 2;
      sorted += (sorted.empty() ? u"" : u",") + manifests.substr(begin, end - begin);
    }
  }
  store.resolve_request = u"{\"layout\":" + layout_object + u",\"manifests\":[" + sorted + u"]}";
  return store;
}

const Store &store() {
  static const Store s = largest_store();
  return s;
}

int32_t open_application() {
  qs::runtime::reset_core_state();
  auto opened = plugins::desktop_plugin_open(store().index, store().archives, u"");
  if (!opened) std::abort();
  return static_cast<int32_t>(opened->find(u"application")->as_number());
}

void BM_ResolvePackages(benchmark::State &state) {
  const std::u16string &request = store().resolve_request;
  for (auto _ : state) {
    std::u16string reply = qs::app::tools::tool_registry_resolve_packages(request);
    benchmark::DoNotOptimize(reply.data());
  }
}

void BM_Registry(benchmark::State &state) {
  const int32_t h = open_application();
  const std::u16string expected = qs::app::tools::tool_registry_resolve_packages(store().resolve_request);
  if (response_text([&] { return plugins::desktop_plugin_request(h, u"{\"op\":\"registry\"}"); }) != expected) {
    std::abort();
  }
  for (auto _ : state) {
    std::u16string reply = response_text([&] { return plugins::desktop_plugin_request(h, u"{\"op\":\"registry\"}"); });
    benchmark::DoNotOptimize(reply.data());
  }
}

// 64 owners: image sessions are capped at 16, so 16 owners follow live sessions and 48 follow
// sessions that have closed, which every status call ends and every iteration registers again
// outside the measured time.
void BM_Status64Owners(benchmark::State &state) {
  const int32_t h = open_application();
  plugins::DesktopPlugins &app = *plugins::desktop_plugins(h);
  std::vector<int32_t> captures;
  for (int i = 0; i < 16; ++i) captures.push_back(image_session_create(640, 480));
  for (int32_t i = 0; i < 48; ++i) captures.push_back(1000 + i);
  for (int32_t c : captures) {
    if (c <= 0) std::abort();
  }
  for (auto _ : state) {
    for (int32_t c : captures) {
      if (app.owners.contains(c)) continue;
      const double revision = c < 1000 ? qs::features::capture::image_session_revision(c) : 0;
      app.owners.set(c, *app.runtime.open_owner(c, revision));
    }
    const auto start = std::chrono::steady_clock::now();
    std::u16string reply = response_text([&] { return plugins::desktop_plugin_request(h, u"{\"op\":\"status\"}"); });
    benchmark::DoNotOptimize(reply.data());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  if (app.owners.size() != 16) std::abort();
}

}  // namespace

BENCHMARK(BM_ResolvePackages);
BENCHMARK(BM_Registry);
BENCHMARK(BM_Status64Owners)->UseManualTime();

BENCHMARK_MAIN();

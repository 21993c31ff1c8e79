// Resolution of the largest package registry request (64 manifests of one tool each, a saved
// layout of 264 entries) against a parse + write round trip of the same request text by our
// JSON layer; and opening a snapshot of the resulting document against one resolution.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "app/tools/contributions.h"
#include "plugins/runtime/catalog/snapshot.h"
#include "runtime/state.h"
#include "shared/protocol/json_io.h"

using namespace qs::shared::protocol;
namespace catalog = qs::plugins::runtime::catalog;

namespace {

// The count goes through a double because number_text takes one, as make_frame in the UI frame
// bench does too.
std::u16string number(size_t n) { return number_text(static_cast<double>(n)); }

// The layout gets one entry per built-in contribution, one per plug-in tool and 192 more for
// removed plug-ins, all in the screenshot group; the manifests list holds the 64 plug-ins.
std::u16string largest_request() {
  std::u16string manifests, layout;
  auto entry = [&](std::u16string_view id, bool enabled) {
    // A comma goes in only once the layout already holds an entry, so the first entry has none
    // before it.
    layout += (layout.empty() ? u"" : u",") +
              (u"{\"id\":\"" + std::u16string(id) + u"\",\"enabled\":" + (enabled ? u"true" : u"false") + u"}");
  };
  for (const auto &c : qs::app::tools::contributions()) entry(c.id, c.default_enabled);
  for (size_t i = 0; i < 64; ++i) {
    // Ids run from plugin-0 to plugin-63, each with the same tool id, so only the plug-in id tells
    // the tools apart.
    std::u16string plugin_id = u"org.example.plugin-" + number(i);
    manifests += (i > 0 ? u"," : u"") +
                 (u"{\"apiVersion\":2,\"pluginId\":\"" + plugin_id + u"\",\"name\":\"示例插件 " + number(i) +
                  u"\",\"version\":\"1.4.2\",\"entry\":\"plugin.wasm\",\"runtime\":\"quobi-wasm-v1\",\"tools\":[{"
                  u"\"toolId\":\"annotate-region\",\"title\":\"标注区域 " +
                  number(i) + u"\",\"gesture\":\"dragRect\",\"effect\":\"capture.annotations.add\"}]}");
    // The layout id joins the plug-in id and its toolId; every third plug-in (0, 3, … 63, that is
    // 22 of 64) is disabled.
    entry(u"user." + plugin_id + u"/annotate-region", i % 3 != 0);
  }
  // Tools of removed plug-ins fill the layout up to its limit.
  for (size_t i = 0; i < 192; ++i) entry(u"user.org.example.removed-" + number(i) + u"/tool", i % 2 == 0);
  // Recording and video editing keep empty groups, so all entries land in one group.
  return u"{\"layout\":{\"version\":1,\"groups\":{\"screenshot\":[" + layout +
         u"],\"recording\":[],\"videoEditing\":[]}},\"manifests\":[" + manifests + u"]}";
}

// Built once on first use and shared by the round trip and the resolution, so both measure the
// same text.
const std::u16string &request() {
  static const std::u16string text = largest_request();
  return text;
}

// Resolved once and kept, so opening snapshots times only the open and close, not the resolution.
const std::u16string &document() {
  static const std::u16string text = qs::app::tools::tool_registry_resolve_packages(request());
  return text;
}

void BM_RequestRoundTrip(benchmark::State &state) {
  const std::u16string &text = request();
  for (auto _ : state) {
    // Each iteration times a full parse and a full write of the parsed value.
    auto value = parse_json(text, ParseOptions{text.size(), 16, true});
    std::u16string written = to_json(*value);
    benchmark::DoNotOptimize(written.data());
  }
}

void BM_ResolvePackages(benchmark::State &state) {
  const std::u16string &text = request();
  // A refused resolution aborts before timing, so a fast error reply is never measured as a
  // resolution.
  if (document().rfind(u"{\"ok\":true,", 0) != 0) std::abort();
  for (auto _ : state) {
    std::u16string reply = qs::app::tools::tool_registry_resolve_packages(text);
    benchmark::DoNotOptimize(reply.data());
  }
}

void BM_SnapshotOpenPackages(benchmark::State &state) {
  // The core state is reset once, before the timed loop and not in each iteration.
  qs::runtime::reset_core_state();
  const std::u16string &text = document();
  const auto builtins = qs::app::tools::contributions();
  for (auto _ : state) {
    // Zero means the open failed; each handle is closed in the same iteration, so open snapshots
    // do not pile up.
    int32_t h = catalog::snapshot_open_with_packages(builtins, text, 27, catalog::Generation::Package);
    if (h == 0) std::abort();
    catalog::snapshot_close(h);
  }
}

}  // namespace

BENCHMARK(BM_RequestRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResolvePackages)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotOpenPackages)->Unit(benchmark::kMicrosecond);

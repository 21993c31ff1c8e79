// The capture toolbar of the eight built-ins and 64 plug-in tools, paged at 384 points: a
// pointer move that changes nothing, the frame, and decoding that frame with ui_frame_open.
// Targets: the event costs at most a quarter of the frame, the frame at most twice its decode.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "app/tools/contributions.h"
#include "features/capture/editor_style.h"
#include "features/capture/image_session.h"
#include "features/capture/toolbar/toolbar.h"
#include "plugins/runtime/catalog/snapshot.h"
#include "runtime/state.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"
#include "shared/ui/frame/frame_registry.h"

using namespace qs::shared::protocol;
namespace catalog = qs::plugins::runtime::catalog;
namespace capture = qs::features::capture;
namespace toolbar = qs::features::capture::toolbar;

namespace {

// Formats the index through number_text as a double, the same formatter the protocol uses.
std::u16string number(size_t n) { return number_text(static_cast<double>(n)); }

// Builds 64 manifests that differ by index. Even tools are invoke/result.text and odd ones are
// dragRect/capture.annotations.add; i = 0 gets no leading comma.
std::u16string registry_request() {
  std::u16string manifests;
  for (size_t i = 0; i < 64; ++i) {
    manifests += (i > 0 ? u"," : u"") +
                 (u"{\"apiVersion\":2,\"pluginId\":\"org.example.plugin-" + number(i) + u"\",\"name\":\"示例插件 " +
                  number(i) +
                  u"\",\"version\":\"1.0.0\",\"entry\":\"plugin.wasm\",\"runtime\":\"quobi-wasm-v1\",\"tools\":[{"
                  u"\"toolId\":\"tool\",\"title\":\"工具 " +
                  number(i) +
                  (i % 2 == 0 ? u"\",\"gesture\":\"invoke\",\"effect\":\"result.text\"}]}"
                              : u"\",\"gesture\":\"dragRect\",\"effect\":\"capture.annotations.add\"}]}"));
  }
  return u"{\"layout\":null,\"manifests\":[" + manifests + u"]}";
}

// One toolbar with its context pushed, opened once for the whole run.
int32_t bench_toolbar() {
  // The lambda runs once. It resets core state, then aborts on any setup failure, so no benchmark
  // ever times a broken toolbar.
  static const int32_t handle = [] {
    qs::runtime::reset_core_state();
    const std::u16string document = qs::app::tools::tool_registry_resolve_packages(registry_request());
    int32_t snapshot = catalog::snapshot_open_with_packages(qs::app::tools::contributions(), document, 31,
                                                            catalog::Generation::Package);
    int32_t session = capture::native_image_create(
        Value(Object{{u"width", Value(1920)}, {u"height", Value(1080)}}));
    int32_t style = capture::editor_style_create();
    int32_t t = toolbar::toolbar_open(session, style, snapshot);
    // The snapshot is closed right after the toolbar opens. From then on only the toolbar handle t
    // is used.
    catalog::snapshot_close(snapshot);
    // 72 is the eight built-ins plus the 64 plug-in tools.
    if (t == 0 || toolbar::toolbar_current(t)->contributions.size() != 72) std::abort();
    if (!toolbar::toolbar_context(
            t, u"{\"hasRegion\":true,\"blocked\":false,\"fieldFocused\":false,\"pinAvailable\":true,\"edit\":0,"
               u"\"editVersion\":0,\"measuredHeight\":0,\"capabilities\":31}")) {
      std::abort();
    }
    // One frame is rendered during setup, so no timed frame is the toolbar's first.
    if (toolbar::toolbar_frame(t, 0, 384).empty()) std::abort();
    return t;
  }();
  return handle;
}

void BM_ToolbarPointerMove(benchmark::State &state) {
  const int32_t t = bench_toolbar();
  // The generation is read once and reused for every event, so each pointer move is sent against
  // the same generation.
  const int32_t generation = static_cast<int32_t>(toolbar::toolbar_value(t, 2));
  const std::u16string event = u"{\"type\":\"pointerMove\",\"x\":100,\"y\":16}";
  for (auto _ : state) {
    int32_t answer = toolbar::toolbar_event(t, generation, event);
    benchmark::DoNotOptimize(answer);
  }
}

void BM_ToolbarFrame(benchmark::State &state) {
  const int32_t t = bench_toolbar();
  for (auto _ : state) {
    std::u16string text = toolbar::toolbar_frame(t, 0, 384);
    benchmark::DoNotOptimize(text.data());
  }
}

void BM_ToolbarFrameDecode(benchmark::State &state) {
  // The frame text is produced once and only the decode is timed. A refused decode aborts the
  // program.
  const std::u16string text = toolbar::toolbar_frame(bench_toolbar(), 0, 384);
  for (auto _ : state) {
    int32_t f = qs::shared::ui::frame::open(text);
    if (f == 0) std::abort();
    qs::shared::ui::frame::close(f);
  }
}

}  // namespace

BENCHMARK(BM_ToolbarPointerMove)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToolbarFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToolbarFrameDecode)->Unit(benchmark::kMicrosecond);

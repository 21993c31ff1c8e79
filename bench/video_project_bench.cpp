// One split, one reorder move and one undo through video_project_command on a project of 256
// linked pairs (512 clips) with a full 100-entry undo history and 64 receipts, against parsing
// plus writing that project's document text with our JSON layer. Each command should cost at
// most four times the baseline. A split needs room for one more pair, so it runs on 255 pairs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "features/video_editor/core/session.h"
#include "quobi/core.h"
#include "runtime/boundary.h"
#include "shared/protocol/json_io.h"
#include "video_project_document.h"

using namespace qs::shared::protocol;
namespace project = qs::features::video_editor::core;

namespace {

constexpr int kPairs = 256;
using bench::big_document;
using bench::kPairTicks;
using bench::u16;

struct Fixture {
  int32_t session = -1;
  project::ProjectSession saved;
  std::u16string document;

  explicit Fixture(int pairs) {
    auto opened = project::open_session(bench::big_source(), big_document(pairs));
    if (!opened) std::abort();
    session = *opened;
    // 100 stored edits fill the undo history; the last 64 leave receipts.
    for (int i = 0; i < 100; ++i) {
      std::string id = i >= 36 ? "\"requestId\":\"fill-" + std::to_string(i) + "\"," : "";
      std::string request = "{" + id + "\"expectedRevision\":" + std::to_string(i) +
                            ",\"type\":\"mute\",\"muted\":" + (i % 2 ? "false" : "true") + "}";
      CoreString text = qs::runtime::make_text(u16(request));
      CoreString reply = video_project_command(session, text);
      if (qs::runtime::view(reply).substr(0, 10) != u"{\"ok\":true") std::abort();
      core_release(reply);
      core_release(text);
    }
    project::ProjectSession *live = *project::session(session);
    if (live->undo.size() != 100 || live->receipts.size() != 64) std::abort();
    saved = *live;
    document = live->state->text;
  }

  void restore() { **project::session(session) = saved; }
};

Fixture &fixture(int pairs) {
  static Fixture full = (core_init(), Fixture(kPairs));
  static Fixture roomy(kPairs - 1);
  return pairs == kPairs ? full : roomy;
}

void run_command(benchmark::State &state, int pairs, const std::string &request) {
  Fixture &f = fixture(pairs);
  CoreString text = qs::runtime::make_text(u16(request));
  for (auto _ : state) {
    CoreString reply = video_project_command(f.session, text);
    benchmark::DoNotOptimize(reply);
    state.PauseTiming();
    if (qs::runtime::view(reply).substr(0, 10) != u"{\"ok\":true") {
      state.SkipWithError(utf8(qs::runtime::view(reply)).c_str());
      break;
    }
    core_release(reply);
    f.restore();
    state.ResumeTiming();
  }
  core_release(text);
}

void BM_Baseline_ParseAndWriteDocument(benchmark::State &state) {
  const std::u16string &document = fixture(kPairs).document;
  for (auto _ : state) {
    auto value = parse_json(document, ParseOptions{document.size(), 16, true});
    std::u16string written = to_json(*value);
    benchmark::DoNotOptimize(written);
  }
}

void BM_Split(benchmark::State &state) {
  run_command(state, kPairs - 1, "{\"requestId\":\"bench\",\"expectedRevision\":100,\"type\":\"split\",\"clipId\":\"v128\","
                     "\"atTicks\":" + std::to_string(127 * kPairTicks + 15000) + "}");
}

void BM_ReorderMove(benchmark::State &state) {
  run_command(state, kPairs, "{\"requestId\":\"bench\",\"expectedRevision\":100,\"type\":\"move\",\"clipId\":\"v10\","
                     "\"beforeClipId\":\"v200\"}");
}

void BM_Undo(benchmark::State &state) {
  run_command(state, kPairs, "{\"requestId\":\"bench\",\"expectedRevision\":100,\"type\":\"undo\"}");
}

}  // namespace

BENCHMARK(BM_Baseline_ParseAndWriteDocument);
BENCHMARK(BM_Split);
BENCHMARK(BM_ReorderMove);
BENCHMARK(BM_Undo);

// One accepted edit through video_editor_command on a project of 256 linked pairs (the commit,
// the snapshot event to the editor UI, and a load, a save and a seek queued), against
// video_project_command of the same edit on a bare project session of the same document. The
// editor's command should cost at most three times the bare command. The second pair of
// measurements takes and acknowledges the three effects of each edit, against the same bare
// command.
//
// Every edit flips the project's mute flag, so each one is accepted and raises the revision;
// the request texts are made outside the timed part.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "quobi/core.h"
#include "runtime/boundary.h"
#include "shared/protocol/json_io.h"
#include "video_project_document.h"

namespace {

constexpr int kPairs = 256;

struct Fixture {
  int32_t editor = 0;
  int32_t session = -1;
  int64_t editor_revision = 0;
  int64_t session_revision = 0;

  Fixture() {
    core_init();
    const std::u16string document = bench::big_document(kPairs);
    CoreString source = qs::runtime::make_text(bench::big_source());
    CoreString draft = qs::runtime::make_text(document);
    CoreString media = qs::runtime::make_text(u"/drafts/bench/source.mp4");
    CoreString reply = video_project_open(source, draft);
    session = 0;
    editor = video_editor_open(media, source, draft);
    if (editor == 0 || qs::runtime::view(reply).substr(0, 23) != u"{\"ok\":true,\"session\":0,") std::abort();
    for (CoreString text : {reply, media, draft, source}) core_release(text);
    settle();
  }

  // Takes and acknowledges every effect that may run.
  void settle() const {
    for (int32_t ticket = video_editor_take_effect(editor); ticket != 0; ticket = video_editor_take_effect(editor)) {
      if (video_editor_ack(editor, ticket, 0, nullptr) != 1) std::abort();
    }
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

CoreString mute_request(int64_t revision) {
  const std::string request = "{\"expectedRevision\":" + std::to_string(revision) +
                              ",\"op\":{\"type\":\"mute\",\"muted\":" + (revision % 2 ? "false" : "true") + "}}";
  return qs::runtime::make_text(bench::u16(request));
}

void BM_Baseline_ProjectCommand(benchmark::State &state) {
  Fixture &f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    CoreString request = mute_request(f.session_revision);
    state.ResumeTiming();
    CoreString reply = video_project_command(f.session, request);
    benchmark::DoNotOptimize(reply);
    state.PauseTiming();
    if (qs::runtime::view(reply).substr(0, 10) != u"{\"ok\":true") {
      state.SkipWithError("the bare command was refused");
      break;
    }
    ++f.session_revision;
    core_release(reply);
    core_release(request);
    state.ResumeTiming();
  }
}

void BM_EditorCommand(benchmark::State &state) {
  Fixture &f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    CoreString request = mute_request(f.editor_revision);
    state.ResumeTiming();
    const int32_t accepted = video_editor_command(f.editor, request);
    benchmark::DoNotOptimize(accepted);
    state.PauseTiming();
    if (accepted != 1 || video_editor_number(f.editor, 0) != static_cast<double>(f.editor_revision + 1)) {
      state.SkipWithError("the editor's command was refused");
      break;
    }
    ++f.editor_revision;
    core_release(request);
    state.ResumeTiming();
  }
  fixture().settle();
}

// The load, the save and the seek of one accepted edit, taken and acknowledged in turn.
void BM_EditorTakeAndAcknowledge(benchmark::State &state) {
  Fixture &f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    CoreString request = mute_request(f.editor_revision);
    if (video_editor_command(f.editor, request) != 1) {
      state.SkipWithError("the editor's command was refused");
      break;
    }
    ++f.editor_revision;
    core_release(request);
    state.ResumeTiming();
    int32_t acknowledged = 0;
    for (int32_t ticket = video_editor_take_effect(f.editor); ticket != 0; ticket = video_editor_take_effect(f.editor)) {
      acknowledged += video_editor_ack(f.editor, ticket, 0, nullptr);
    }
    benchmark::DoNotOptimize(acknowledged);
    if (acknowledged != 3) {
      state.SkipWithError("expected a load, a save and a seek");
      break;
    }
  }
}

}  // namespace

BENCHMARK(BM_Baseline_ProjectCommand);
BENCHMARK(BM_EditorCommand);
BENCHMARK(BM_EditorTakeAndAcknowledge);

// Fuzzes edit requests on a small open project. The input holds requests, one a line; "$R" in
// a request stands for the session's current revision, so that requests get past the revision
// check. A refused request must leave the session exactly as it was, and after an accepted one
// the stored text must read back to the project the session holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "features/video_editor/core/document.h"
#include "features/video_editor/core/session.h"
#include "runtime/state.h"
#include "shared/protocol/json_io.h"

namespace project = qs::features::video_editor::core;

namespace {

const char16_t kSource[] = u"{\"durationMs\":10000,\"width\":1920,\"height\":1080,\"hasAudio\":true}";
const char kDraft[] =
    R"({"schemaVersion":2,"timebase":90000,"frameRate":{"num":30,"den":1},)"
    R"("source":{"durationMs":10000,"width":1920,"height":1080,"hasAudio":true},"clips":[)"
    R"({"id":"v1","kind":"video","sourceStartTicks":0,"sourceEndTicks":90000,"startTicks":0,"durationTicks":90000,"linkGroup":"g1"},)"
    R"({"id":"a1","kind":"audio","sourceStartTicks":0,"sourceEndTicks":90000,"startTicks":0,"durationTicks":90000,"linkGroup":"g1"},)"
    R"({"id":"v2","kind":"video","sourceStartTicks":90000,"sourceEndTicks":270000,"startTicks":120000,"durationTicks":90000,"linkGroup":null},)"
    R"({"id":"a3","kind":"audio","sourceStartTicks":300000,"sourceEndTicks":336001,"startTicks":60000,"durationTicks":36000,"linkGroup":null}],)"
    R"("crop":null,"muted":false,"preset":"share","nextId":4,"revision":0})";

void check_consistent(int32_t number) {
  const project::ProjectState &state = *(*project::session(number))->state;
  auto document = project::document_object(state.text);
  if (!document) std::abort();
  auto loaded = project::read_project(state.project->source, *document);
  if (!loaded || !(loaded->project == *state.project) || loaded->next_id != state.next_id ||
      loaded->revision != state.revision) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  qs::runtime::reset_core_state();
  auto opened = project::open_session(kSource, std::u16string(kDraft, kDraft + sizeof(kDraft) - 1));
  if (!opened) std::abort();
  const int32_t number = *opened;
  std::u16string input(data, data + size);
  size_t begin = 0;
  for (int requests = 0; begin <= input.size() && requests < 32; ++requests) {
    size_t end = input.find(u'\n', begin);
    if (end == std::u16string::npos) end = input.size();
    std::u16string request = input.substr(begin, end - begin);
    begin = end + 1;
    const std::u16string revision =
        qs::shared::protocol::number_text(static_cast<double>((*project::session(number))->state->revision));
    for (size_t at = request.find(u"$R"); at != std::u16string::npos; at = request.find(u"$R", at + revision.size())) {
      request.replace(at, 2, revision);
    }

    // States are never changed once built, so the same pointers mean the same session.
    const project::ProjectSession before = **project::session(number);
    const std::u16string reply = project::project_command_text(number, request);
    const project::ProjectSession &after = **project::session(number);
    if (reply.compare(0, 10, u"{\"ok\":true") == 0) {
      check_consistent(number);
    } else if (after.state != before.state || after.undo != before.undo || after.redo != before.redo ||
               after.receipts.size() != before.receipts.size()) {
      std::abort();
    }
  }
  return 0;
}

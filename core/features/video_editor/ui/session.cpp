/*
 * Keeps the open editor sessions in a registry of UI states held in the core state, and supplies
 * the checks every event handler shares: parsing UI JSON input, reading typed members with
 * invalid_input errors, matching preview rates and halting on broken invariants. open parses and
 * decodes a snapshot, seeds trim and playhead from it, stores the UI and syncs the project
 * selection. It returns a handle that session and close take later.
 */
#include "features/video_editor/ui/session.h"

#include <cmath>
#include <cstdio>

#include "features/video_editor/ui/snapshot.h"
#include "features/video_editor/ui/status.h"
#include "features/video_editor/ui/video_ui.h"
#include "runtime/boundary.h"
#include "runtime/registry.h"
#include "runtime/state.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"

namespace qs::features::video_editor::ui {

using shared::protocol::invalid_input;

namespace {

struct VideoUIState {
  // Built with 0 and kMaxSessions; the tests expect handles to count up from 0 with at most 64
  // sessions live at once.
  runtime::Registry<UI> sessions{0, kMaxSessions};
};

runtime::Registry<UI> &sessions() { return runtime::core_state().get<VideoUIState>().sessions; }

}  // namespace

Result<UI *> session(int32_t handle) {
  UI *ui = sessions().get(handle);
  // A closed handle and one never issued get the same error.
  if (ui == nullptr) return CoreError{u"unknown_session", u"Shared editor has closed"};
  return ui;
}

Result<Value> ui_input_object(std::u16string_view text) {
  static const shared::protocol::ReaderMessages kMessages{
      invalid_input(u"UI input is too large"),
      {u"invalid_json", u"Expected valid UI JSON"},
      invalid_input(u"Expected UI object"),
  };
  // At most kMaxInputUnits units and 16 nesting levels, and the true flag refuses repeated keys,
  // as the header states.
  return shared::protocol::read_json(text, shared::protocol::ParseOptions{kMaxInputUnits, 16, true}, kMessages);
}

Result<std::u16string> string(const Value &object, std::u16string_view key) {
  const Value *v = object.find(key);
  if (v == nullptr || !v->is_string()) return invalid_input(std::u16string(key) + u" must be text");
  return v->as_string();
}

Result<double> number(const Value &object, std::u16string_view key) {
  const Value *v = object.find(key);
  // NaN and infinities fail the same way as a missing or non-numeric member.
  if (v == nullptr || !v->is_number() || !std::isfinite(v->as_number())) {
    return invalid_input(std::u16string(key) + u" must be finite");
  }
  return v->as_number();
}

Result<bool> boolean(const Value &object, std::u16string_view key) {
  const Value *v = object.find(key);
  if (v == nullptr || !v->is_bool()) return invalid_input(std::u16string(key) + u" must be boolean");
  return v->as_bool();
}

bool valid_rate(double rate) {
  for (double r : preview_rates) {
    // Equality is exact, so 1.25 is refused even though it lies between two rates.
    if (r == rate) return true;
  }
  return false;
}

void broken_invariant(const char *message) {
  // The message goes to stderr before the core stops; broken_invariant is declared noreturn.
  std::fprintf(stderr, "%s\n", message);
  runtime::panic();
}

const ProjectModel &project(const UI &ui) {
  // Reaching a project-only path with a legacy session halts the core rather than dereference an
  // empty project.
  if (!ui.model.project) broken_invariant("expected project UI");
  return *ui.model.project;
}

void preset_counter_for_testing(int32_t next) { sessions().preset_counter_for_testing(next); }

int32_t open(std::u16string_view text) {
  auto object = ui_input_object(text);
  if (!object.ok()) return -1;
  auto model = decode_snapshot(object.value());
  // A parse or decode failure, or a full registry, yields -1 and leaves the registry unchanged.
  if (!model.ok() || sessions().full()) return -1;
  UI ui;
  ui.model = std::move(model).value();
  ui.trimStartMs = ui.model.trimStartMs;
  ui.trimEndMs = ui.model.trimEndMs;
  // The playhead and its press position both start at the trim start.
  ui.playheadMs = ui.model.trimStartMs;
  ui.pressPlayheadMs = ui.model.trimStartMs;
  int32_t handle = sessions().emplace(std::move(ui));
  // Selection sync works on the stored entry, so it must run after emplace.
  project_sync_selection(*sessions().get(handle));
  return handle;
}

void close(int32_t handle) { sessions().close(handle); }

}  // namespace qs::features::video_editor::ui

/*
 * Each editor pairs a project session with a window UI instance and is kept in a registry reached
 * through core_state. Opening builds the session, takes its snapshot and opens the UI with it.
 * Status changes go to the UI as JSON events through ui_event, which also applies the seekOutput
 * effects of the UI's reply. Reports from the window (playback, media failure, waveform, retry)
 * are accepted only for a live editor and, where they carry one, the current generation. An editor
 * is released only after it has been marked closed; the UI is closed first, then the session, then
 * the registry slot.
 */
#include "features/video_editor/editor.h"

#include <memory>
#include <utility>

#include "features/video_editor/core/session.h"
#include "features/video_editor/editor_ui.h"
#include "runtime/registry.h"
#include "runtime/state.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"

namespace qs::features::video_editor {

using shared::protocol::Object;
using shared::protocol::ParseOptions;
using shared::protocol::Result;
using shared::protocol::Value;
namespace project = core;

namespace {

struct EditorState {
  runtime::Registry<Editor> editors{1, kMaxEditors};
};

runtime::Registry<Editor> &editors() { return runtime::core_state().get<EditorState>().editors; }

struct EventText {
  std::u16string text;
};

// Text from the shell read as JSON: at most 1,048,576 units and 16 levels, no repeated keys,
// an object. Callers only need to know whether it read.
std::optional<Value> shell_object(std::u16string_view text) {
  std::optional<Value> value = shared::protocol::parse_json(text, ParseOptions{kMaxShellJsonUnits, 16, true});
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

Value event_of(std::u16string_view type) {
  Object event;
  event.append(u"type", Value(type));
  return Value(std::move(event));
}

}  // namespace

Editor *find_editor(int32_t handle) { return editors().get(handle); }

// A path must be non-empty, no longer than kMaxPathUnits and free of NUL units.
bool valid_path(std::u16string_view path) {
  return !path.empty() && path.size() <= kMaxPathUnits && path.find(u'\0') == std::u16string_view::npos;
}

// A reply passes only when "ok" is the boolean true. A missing or non-boolean member counts as
// failure.
bool passes(const Value &reply) {
  const Value *ok = reply.find(u"ok");
  return ok != nullptr && ok->is_bool() && ok->as_bool();
}

// This returns -1 for a missing or non-numeric member, so callers store -1 as a revision or
// position.
double numeric(const Value &object, std::u16string_view key) {
  const Value *member = object.find(key);
  return member != nullptr && member->is_number() ? member->as_number() : -1;
}

std::u16string document_text(const Editor &editor) {
  const Value *document = editor.snapshot.find(u"document");
  // A snapshot without a document yields empty text.
  if (document == nullptr) return {};
  // The session keeps the text of its current document; while the editor's snapshot holds
  // that very document, its text need not be written again.
  if (auto live = project::session(editor.session); live && (*live)->state->document.same_node(*document)) {
    return (*live)->state->text;
  }
  return shared::protocol::to_json(*document);
}

// ---- status events ----

void ui_event(Editor &editor, const Value &event) {
  // Snapshot events are as large as the project; one buffer keeps its capacity between them.
  // The UI is done with the text when it answers, before any effect of the reply can send
  // another event.
  std::u16string &text = runtime::core_state().get<EventText>().text;
  // The buffer is cleared rather than replaced, so its capacity carries over to the next event.
  text.clear();
  shared::protocol::write_json(event, text);
  Result<Value> reply = editor_ui().event(editor.ui, text);
  // A failed or refused reply leaves capture and any effects untouched.
  if (!reply || !passes(*reply)) return;
  const Value *capture = reply->find(u"capture");
  // Capture is off when the reply does not mention it.
  editor.capture = capture != nullptr && capture->as_bool();
  // Effects are dropped for a closed or closing editor, or while the loaded media is not at the
  // current revision, so seeks never target stale media.
  if (editor.closed || editor.closing || editor.media_revision != editor.revision) return;
  const Value *effects = reply->find(u"effects");
  if (effects == nullptr || !effects->is_array()) return;
  for (const Value &effect : effects->as_array()) {
    const Value *type = effect.find(u"type");
    if (type == nullptr || !type->is_string() || type->as_string() != u"seekOutput") continue;
    // A missing outputMs becomes -1, which is stored and queued as it is.
    editor.output_ms = numeric(effect, u"outputMs");
    enqueue(editor, EffectKind::Seek, {}, editor.output_ms);
  }
}

void show_error(Editor &editor, std::u16string text) {
  editor.message = std::move(text);
  Value event = event_of(u"error");
  event.set(u"message", Value(editor.message));
  ui_event(editor, event);
  // Capture is cleared after the event, so an error always ends capture whatever the UI answered.
  editor.capture = false;
}

void media_status(Editor &editor, bool ready, std::u16string_view text) {
  Value event = event_of(u"mediaStatus");
  event.set(u"ready", Value(ready));
  event.set(u"message", Value(text));
  ui_event(editor, event);
  // Media that is not ready stops both playback and capture.
  if (!ready) {
    editor.playing = false;
    editor.capture = false;
  }
}

void persistence_status(Editor &editor, std::u16string text) {
  editor.persistence_message = std::move(text);
  Value event = event_of(u"persistenceStatus");
  event.set(u"message", Value(editor.persistence_message));
  ui_event(editor, event);
}

void export_status(Editor &editor, bool busy, std::u16string_view text, bool error) {
  editor.exporting = busy;
  Value event = event_of(u"exportStatus");
  event.set(u"busy", Value(busy));
  event.set(u"message", Value(text));
  event.set(u"error", Value(error));
  ui_event(editor, event);
  // Starting an export ends capture; finishing one leaves capture as the UI set it.
  if (busy) editor.capture = false;
}

void playback_event(Editor &editor) {
  Value event = event_of(u"playback");
  event.set(u"outputMs", Value(editor.output_ms));
  event.set(u"playing", Value(editor.playing));
  ui_event(editor, event);
}

void cancel_event(Editor &editor) { ui_event(editor, event_of(u"cancel")); }

void snapshot_event(Editor &editor, const Value &snapshot) {
  Value event = event_of(u"snapshot");
  event.set(u"snapshot", snapshot);
  ui_event(editor, event);
}

// ---- opening and releasing ----

int32_t open_editor(std::u16string_view media_path, std::u16string_view source, std::u16string_view draft,
                    bool unsaved) {
  auto &registry = editors();
  // Every failure returns handle 0. Each failure after the session opens closes that session
  // before returning.
  if (!valid_path(media_path) || registry.full()) return 0;
  Result<int32_t> session = project::open_session(source, draft);
  if (!session) return 0;
  Result<Value> reply = project::snapshot(*session);
  if (!reply || !passes(*reply)) {
    project::close_session(*session);
    return 0;
  }
  const int32_t ui = editor_ui().open(shared::protocol::to_json(*reply));
  if (ui < 0) {
    project::close_session(*session);
    return 0;
  }

  auto editor = std::make_shared<Editor>();
  editor->session = *session;
  editor->ui = ui;
  editor->media_path = std::u16string(media_path);
  // The revision comes from the snapshot reply and is -1 if the reply lacks it.
  editor->revision = numeric(*reply, u"revision");
  editor->snapshot = std::move(*reply);
  // Only a stored project document is saved as it stands; a new project or a migrated legacy
  // draft still has to be written.
  if (!draft.empty()) {
    std::optional<Value> stored = shell_object(draft);
    const Value *version = stored ? stored->find(u"schemaVersion") : nullptr;
    if (version != nullptr && version->is_number() && version->as_number() == 2) {
      editor->saved_revision = editor->revision;
    }
  }
  // The reference is taken before the shared pointer moves into the registry. The registry then
  // holds the same object, so the reference stays valid.
  Editor &opened = *editor;
  const int32_t handle = registry.open(std::move(editor));
  synchronize(opened);
  save(opened);
  // saved_revision is set to -1 so it no longer equals the revision just read, and the second save
  // runs with the project treated as unsaved.
  if (unsaved) {
    opened.saved_revision = -1;
    save(opened);
  }
  return handle;
}

bool release_editor(int32_t handle) {
  Editor *editor = find_editor(handle);
  // Only editors already marked closed can be released; any other editor stays registered.
  if (editor == nullptr || !editor->closed) return false;
  editor_ui().close(editor->ui);
  project::close_session(editor->session);
  editors().close(handle);
  return true;
}

// ---- reading ----

int32_t editor_value(int32_t handle, int32_t key) {
  const Editor *editor = find_editor(handle);
  if (editor == nullptr) return -1;
  // Keys outside 0–6 return -1, the same value as an unknown handle.
  switch (key) {
    case 0: return editor->phase();
    case 1: return editor->dirty() ? 1 : 0;
    case 2: return editor->media_ready() ? 1 : 0;
    case 3: return editor->exporting ? 1 : 0;
    case 4: return editor->capture ? 1 : 0;
    case 5: return editor->playing ? 1 : 0;
    case 6: return editor->generation;
    default: return -1;
  }
}

std::u16string editor_text(int32_t handle, int32_t key) {
  const Editor *editor = find_editor(handle);
  if (editor == nullptr) return {};
  switch (key) {
    case 0: return editor->media_path;
    case 1: return document_text(*editor);
    case 2: return editor->current_message();
    default: return {};
  }
}

double editor_number(int32_t handle, int32_t key) {
  const Editor *editor = find_editor(handle);
  if (editor == nullptr) return -1;
  switch (key) {
    case 0: return editor->revision;
    case 1: return editor->saved_revision;
    case 2: return editor->media_revision;
    case 3: return editor->output_ms;
    case 4: return editor->preview_rate;
    case 5: return editor->export_progress;
    default: return -1;
  }
}

std::u16string editor_state(int32_t handle) {
  const Editor *editor = find_editor(handle);
  if (editor == nullptr) return {};
  // The snapshot is copied, so the stored snapshot keeps its session member. The editor's own
  // fields overwrite any members of the same name.
  Value state = editor->snapshot;
  Object &members = state.mutable_object();
  members.remove(u"session");
  members.set(u"editor", Value(handle));
  members.set(u"phase", Value(editor->phase()));
  members.set(u"dirty", Value(editor->dirty()));
  members.set(u"mediaReady", Value(editor->media_ready()));
  members.set(u"generation", Value(editor->generation));
  members.set(u"savedRevision", Value(editor->saved_revision));
  members.set(u"mediaRevision", Value(editor->media_revision));
  members.set(u"error", Value(editor->current_message()));
  return shared::protocol::to_json(state);
}

std::u16string editor_frame(int32_t handle, double width, double height) {
  const Editor *editor = find_editor(handle);
  // A closed editor yields empty text without asking the UI.
  if (editor == nullptr || editor->closed) return {};
  const int32_t ui = editor->ui;
  return shared::protocol::response_text([&] { return editor_ui().frame(ui, width, height); });
}

// ---- reports from the window ----

bool retry(int32_t handle) {
  Editor *editor = find_editor(handle);
  // A retry clears the message, then synchronizes and saves. It is refused during an export.
  if (editor == nullptr || editor->closed || editor->closing || editor->exporting) return false;
  editor->message.clear();
  synchronize(*editor);
  save(*editor);
  return true;
}

bool waveform(int32_t handle, std::u16string_view text) {
  Editor *editor = find_editor(handle);
  if (editor == nullptr || editor->closed || editor->closing) return false;
  std::optional<Value> object = shell_object(text);
  const Value *type = object ? object->find(u"type") : nullptr;
  // Only events of type waveform are forwarded.
  if (type == nullptr || !type->is_string() || type->as_string() != u"waveform") return false;
  // The shell's text goes to the UI as it came; nothing of the reply is kept.
  Result<Value> reply = editor_ui().event(editor->ui, text);
  return reply && passes(*reply);
}

bool playback(int32_t handle, int32_t generation, bool playing, double output_ms) {
  Editor *editor = find_editor(handle);
  // A report is accepted only for the current generation, with media at the current revision and
  // no media load, seek or play pending or queued. A report made before such a request therefore
  // cannot overwrite it. A NaN position also fails the range test.
  if (editor == nullptr || editor->closed || editor->closing || generation != editor->generation ||
      editor->media_revision != editor->revision || has_pending(*editor, EffectKind::LoadMedia) ||
      has_pending(*editor, EffectKind::Seek) || has_queued(*editor, EffectKind::Seek) ||
      has_pending(*editor, EffectKind::Play) || has_queued(*editor, EffectKind::Play) ||
      !(output_ms >= 0 && output_ms <= kMaxOutputMs)) {
    return false;
  }
  editor->output_ms = output_ms;
  editor->playing = playing;
  playback_event(*editor);
  return true;
}

bool media_failed(int32_t handle, int32_t generation, std::u16string_view message) {
  Editor *editor = find_editor(handle);
  if (editor == nullptr || editor->closed || editor->closing || generation != editor->generation ||
      editor->generation >= kCounterLimit || message.size() > kMaxMessageUnits) {
    return false;
  }
  // With the generation bumped, later reports from the failed media still carry the old generation
  // and are refused.
  ++editor->generation;
  editor->media_revision = -1;
  editor->playing = false;
  drop_queued_media(*editor);
  std::u16string text = message.empty() ? u"Media playback failed" : std::u16string(message);
  media_status(*editor, false, text);
  show_error(*editor, text);
  // The export is failed here only when neither an export nor a destination choice is pending. A
  // queued destination choice is dropped first so it does not run after the failure.
  if (editor->exporting && !has_pending(*editor, EffectKind::Export) &&
      !has_pending(*editor, EffectKind::ChooseDestination)) {
    remove_queued(*editor, EffectKind::ChooseDestination);
    fail_export(*editor, std::move(text), true);
  }
  return true;
}

void preset_editor_counter_for_testing(int32_t next) { editors().preset_counter_for_testing(next); }

}  // namespace qs::features::video_editor

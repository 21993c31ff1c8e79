// Input events from the window go to the UI unchanged; the effects of its reply become project
// edits and editor effects. commit is the one way an edit enters an editor.
#include <algorithm>
#include <array>
#include <string>

#include "features/video_editor/core/session.h"
#include "features/video_editor/editor.h"
#include "features/video_editor/editor_ui.h"
#include "shared/protocol/request.h"

namespace qs::features::video_editor {

using shared::protocol::Object;
using shared::protocol::Result;
using shared::protocol::Value;

namespace {

constexpr std::array<std::u16string_view, 8> kInputTypes = {u"appearance", u"pointerDown", u"pointerMove",
                                                            u"pointerUp",  u"cancel",      u"scroll",
                                                            u"key",        u"activate"};

std::u16string_view text_member(const Value &object, std::u16string_view key) {
  const Value *member = object.find(key);
  return member != nullptr && member->is_string() ? std::u16string_view(member->as_string()) : std::u16string_view();
}

// Applies an edit request (or the failure to read one) to the editor's project session.
bool commit(Editor &editor, const Result<Value> &request) {
  if (editor.closed || editor.closing || editor.exporting) return false;
  if (editor.generation >= kCounterLimit) {
    show_error(editor, u"Editor generation space exhausted");
    return false;
  }
  Result<Value> reply = [&]() -> Result<Value> {
    if (auto live = core::session(editor.session); !live) return live.error();
    if (!request) return request.error();
    return core::command(editor.session, *request);
  }();
  if (!reply) {
    // The UI drops its optimistic state and shows the last accepted project again.
    snapshot_event(editor, editor.snapshot);
    show_error(editor, reply.error().message);
    return false;
  }
  const double revision = numeric(*reply, u"revision");
  // An edit that changed nothing, or a replayed request.
  if (revision <= editor.revision) return true;

  editor.snapshot = std::move(*reply);
  editor.revision = revision;
  ++editor.generation;
  editor.message.clear();
  editor.playing = false;
  drop_queued_media(editor);
  snapshot_event(editor, editor.snapshot);
  editor.capture = false;
  synchronize(editor);
  save(editor);
  // Once the new plan is loaded the preview returns to where it was.
  enqueue(editor, EffectKind::Seek, {}, editor.output_ms);
  return true;
}

// One effect of a UI reply; false when it failed.
bool handle_effect(Editor &editor, const Value &effect) {
  const std::u16string_view type = text_member(effect, u"type");
  if (type == u"command") {
    if (editor.request_counter >= kCounterLimit) {
      show_error(editor, u"Editor request space exhausted");
      return false;
    }
    ++editor.request_counter;
    Object request;
    request.append(u"expectedRevision", Value(editor.revision));
    request.append(u"requestId", Value(u"editor-ui-" + shared::protocol::number_text(editor.request_counter)));
    if (const Value *operation = effect.find(u"command")) request.append(u"op", *operation);
    return commit(editor, Value(std::move(request)));
  }
  if (type == u"seekOutput") {
    editor.output_ms = numeric(effect, u"outputMs");
    enqueue(editor, EffectKind::Seek, {}, editor.output_ms);
    return true;
  }
  if (type == u"play") {
    const Value *playing = effect.find(u"playing");
    editor.playing = playing != nullptr && playing->as_bool();
    enqueue(editor, EffectKind::Play, {}, editor.playing ? 1 : 0);
    return true;
  }
  if (type == u"previewRate") {
    enqueue(editor, EffectKind::PreviewRate, {}, numeric(effect, u"rate"));
    return true;
  }
  if (type == u"export") return begin_export(editor);
  show_error(editor, u"Unsupported editor UI effect");
  return false;
}

}  // namespace

bool editor_event(int32_t handle, std::u16string_view text) {
  Editor *editor = find_editor(handle);
  if (editor == nullptr || editor->closed || editor->closing) return false;
  Result<Value> event = shared::protocol::request_object(text);
  if (!event) return false;
  const std::u16string_view type = text_member(*event, u"type");
  if (std::find(kInputTypes.begin(), kInputTypes.end(), type) == kInputTypes.end()) return false;

  const Result<Value> reply = editor_ui().event(editor->ui, text);
  if (!reply || !passes(*reply)) return false;
  const Value *capture = reply->find(u"capture");
  editor->capture = capture != nullptr && capture->as_bool();
  const Value *effects = reply->find(u"effects");
  if (effects == nullptr || !effects->is_array()) return false;
  bool all = true;
  for (const Value &effect : effects->as_array()) {
    if (!effect.is_object()) continue;
    if (!handle_effect(*editor, effect)) all = false;
  }
  return all;
}

bool editor_command(int32_t handle, std::u16string_view request) {
  Editor *editor = find_editor(handle);
  if (editor == nullptr) return false;
  return commit(*editor, shared::protocol::request_object(request));
}

}  // namespace qs::features::video_editor

/*
 * Maps integer handles onto legacy edit sessions: a handle is the session number plus one, so 0
 * can mean failure or no session. Each edit builds a command object and passes it to
 * apply_video_command, answering 1 or 0. Each getter takes a fresh snapshot through video_snapshot
 * and reads plan or document members from it, falling back to 0 or -1. Failure texts live in a
 * core-state map keyed by handle; open failures and failures on handles 0 or below go under key 0.
 * A successful open or edit, and a close, erases that handle's entry.
 */
#include "features/video_editor/core/legacy_document/handles.h"

#include <cmath>
#include <optional>

#include "features/video_editor/core/legacy_document/readers.h"
#include "features/video_editor/core/legacy_document/session.h"
#include "runtime/state.h"

namespace qs::features::video_editor::core::legacy_document {

using shared::protocol::CoreError;
using shared::protocol::Object;
using shared::protocol::Result;
using shared::protocol::to_json;
using shared::protocol::Value;

namespace {

// The refusal text for handles 0 or below; it is the same text unknown_session carries, so callers
// see one message whether the handle was never valid or its session is gone.
constexpr char16_t kClosed[] = u"视频编辑会话已关闭";

// The kept failure texts are held in the runtime core state beside the sessions, keyed by handle.
std::map<int32_t, std::u16string> &errors() {
  return runtime::core_state().get<NativeVideoState>().native_video_errors;
}

void remember_error(int32_t handle, const CoreError &error) { errors()[handle] = error.message; }
void forget_error(int32_t handle) { errors().erase(handle); }

// The session's snapshot reply, when the handle names a live session.
std::optional<Value> native_video_state(int32_t handle) {
  // Handles 0 and below name no session; subtracting 1 maps handle 1 to session 0. A refused
  // snapshot, such as an unknown number after close, becomes nullopt, and no failure text is kept
  // for it.
  if (handle <= 0) return std::nullopt;
  Result<Value> reply = video_snapshot(handle - 1);
  if (!reply) return std::nullopt;
  return std::move(reply).value();
}

// A number from 0 to the longest source duration answers its integer part; anything else -1.
int32_t integer_of(const Value *value) {
  if (value == nullptr || !value->is_number()) return -1;
  double number = value->as_number();
  // The negated test also rejects NaN. Example: 1234.9 gives 1234, while -0.5 or 604800001 give
  // -1. The upper bound keeps the cast within int32_t range.
  if (!(number >= 0 && number <= kMaxDurationMs)) return -1;
  return static_cast<int32_t>(std::trunc(number));
}

// Lets lookups chain through absent members: a null object gives null instead of being
// dereferenced.
const Value *member(const Value *object, std::u16string_view key) {
  return object == nullptr ? nullptr : object->find(key);
}

Value range(int32_t start_ms, int32_t end_ms) {
  Object object;
  object.append(u"startMs", start_ms);
  object.append(u"endMs", end_ms);
  return Value(std::move(object));
}

// Builds the {"type": ...} objects that edited in session.cpp dispatches on; the overload below
// adds one payload member.
Value command(const char16_t *type) {
  Object object;
  object.append(u"type", type);
  return Value(std::move(object));
}

Value command(const char16_t *type, const char16_t *key, Value value) {
  Object object;
  object.append(u"type", type);
  object.append(key, std::move(value));
  return Value(std::move(object));
}

}  // namespace

int32_t native_video_open(int32_t duration_ms, int32_t width, int32_t height, int32_t has_audio) {
  return native_video_resume(duration_ms, width, height, has_audio, {});
}

int32_t native_video_resume(int32_t duration_ms, int32_t width, int32_t height, int32_t has_audio,
                            std::u16string_view draft) {
  // Checked here because the flag becomes a boolean below, where any value other than 1 would mean
  // false. The failure is kept under 0 like every open failure.
  if (has_audio < 0 || has_audio > 1) {
    errors()[0] = u"has_audio 必须为 0 或 1";
    return 0;
  }
  Object source;
  source.append(u"durationMs", duration_ms);
  source.append(u"width", width);
  source.append(u"height", height);
  source.append(u"hasAudio", has_audio == 1);
  // video_open validates the source and the draft and answers the snapshot reply; an empty draft
  // opens a default document.
  Result<Value> reply = video_open(to_json(Value(std::move(source))), draft);
  if (!reply) {
    remember_error(0, reply.error());
    return 0;
  }
  // Sessions are refused before their number could reach the handle range's end.
  double session = reply->find(u"session")->as_number();
  // A successful open clears the last open failure, so native_video_error(0) then reads empty.
  forget_error(0);
  // Session 0 becomes handle 1; the largest session number, 2147483646, still maps to 2147483647.
  return static_cast<int32_t>(session) + 1;
}

int32_t native_video_command(int32_t handle, const Value &edit) {
  if (handle <= 0) {
    errors()[0] = kClosed;
    return 0;
  }
  // A positive handle without a live session reaches unknown_session, and that refusal is kept
  // under the handle itself.
  Result<Value> reply = apply_video_command(handle - 1, edit);
  if (!reply) {
    remember_error(handle, reply.error());
    return 0;
  }
  // Success erases the kept text, so native_video_error only reports a failure that came after the
  // last success.
  forget_error(handle);
  return 1;
}

int32_t native_video_trim(int32_t handle, int32_t start_ms, int32_t end_ms) {
  return native_video_command(handle, command(u"trim", u"trim", range(start_ms, end_ms)));
}

int32_t native_video_cut(int32_t handle, int32_t start_ms, int32_t end_ms) {
  return native_video_command(handle, command(u"cut", u"cut", range(start_ms, end_ms)));
}

int32_t native_video_clear_cuts(int32_t handle) { return native_video_command(handle, command(u"clearCuts")); }

int32_t native_video_crop(int32_t handle, int32_t x, int32_t y, int32_t width, int32_t height) {
  Object crop;
  crop.append(u"x", x);
  crop.append(u"y", y);
  crop.append(u"width", width);
  crop.append(u"height", height);
  return native_video_command(handle, command(u"crop", u"crop", Value(std::move(crop))));
}

int32_t native_video_reset_crop(int32_t handle) {
  // A default Value takes the crop member's place; edited stores whatever crop value the command
  // carries.
  return native_video_command(handle, command(u"crop", u"crop", Value()));
}

int32_t native_video_mute(int32_t handle, int32_t muted) {
  if (muted < 0 || muted > 1) {
    // Negative handles fold to key 0, matching native_video_error's lookup. The refusal comes
    // before any command is sent, so the document stays unchanged.
    errors()[handle < 0 ? 0 : handle] = u"muted 必须为 0 或 1";
    return 0;
  }
  return native_video_command(handle, command(u"mute", u"muted", Value(muted == 1)));
}

int32_t native_video_undo(int32_t handle) { return native_video_command(handle, command(u"undo")); }
int32_t native_video_redo(int32_t handle) { return native_video_command(handle, command(u"redo")); }
int32_t native_video_reset(int32_t handle) { return native_video_command(handle, command(u"reset")); }

int32_t native_video_duration(int32_t handle) {
  std::optional<Value> state = native_video_state(handle);
  if (!state) return 0;
  // The duration comes from the plan rather than the document, so trim and cuts are already
  // applied; an unreadable value reads as 0.
  int32_t duration = integer_of(member(state->find(u"plan"), u"outputDurationMs"));
  return duration < 0 ? 0 : duration;
}

int32_t native_video_segment_count(int32_t handle) {
  std::optional<Value> state = native_video_state(handle);
  if (!state) return 0;
  const Value *segments = member(state->find(u"plan"), u"segments");
  if (segments == nullptr || !segments->is_array()) return 0;
  return static_cast<int32_t>(segments->as_array().size());
}

int32_t native_video_segment_value(int32_t handle, int32_t index, int32_t field) {
  static const char16_t *const kFields[] = {u"sourceStartMs", u"sourceEndMs", u"outputStartMs", u"outputEndMs"};
  // Field indexes 0 to 3 pick from kFields and are checked before a snapshot is taken.
  if (field < 0 || field > 3) return -1;
  std::optional<Value> state = native_video_state(handle);
  if (!state) return -1;
  const Value *segments = member(state->find(u"plan"), u"segments");
  // An index outside the segment list, negative included, answers -1 instead of indexing.
  if (segments == nullptr || !segments->is_array() || index < 0 ||
      static_cast<size_t>(index) >= segments->as_array().size()) {
    return -1;
  }
  const Value &segment = segments->as_array()[static_cast<size_t>(index)];
  if (!segment.is_object()) return -1;
  return integer_of(segment.find(kFields[field]));
}

int32_t native_video_edit_value(int32_t handle, int32_t field) {
  std::optional<Value> state = native_video_state(handle);
  if (!state) return -1;
  const Value *document = state->find(u"document");
  switch (field) {
    // Fields: 0 trim start, 1 trim end, 2 muted, 3 canUndo, 4 canRedo, 5 cut count; any other
    // value answers -1.
    case 0: return integer_of(member(member(document, u"trim"), u"startMs"));
    case 1: return integer_of(member(member(document, u"trim"), u"endMs"));
    case 2: {
      const Value *muted = member(document, u"muted");
      return muted == nullptr || !muted->is_bool() ? -1 : muted->as_bool() ? 1 : 0;
    }
    case 3: return state->find(u"canUndo") != nullptr && state->find(u"canUndo")->as_bool() ? 1 : 0;
    case 4: return state->find(u"canRedo") != nullptr && state->find(u"canRedo")->as_bool() ? 1 : 0;
    case 5: {
      const Value *cuts = member(document, u"cuts");
      const Value *cut = member(document, u"cut");
      // The count adds a lone cut object, if the document carries one, to the length of the cuts
      // array; clearCuts and reset remove both.
      size_t count = cuts != nullptr && cuts->is_array() ? cuts->as_array().size() : 0;
      if (cut != nullptr && cut->is_object()) ++count;
      return static_cast<int32_t>(count);
    }
    default: return -1;
  }
}

int32_t native_video_crop_value(int32_t handle, int32_t field) {
  static const char16_t *const kFields[] = {u"x", u"y", u"width", u"height"};
  if (field < 0 || field > 3) return -1;
  std::optional<Value> state = native_video_state(handle);
  if (!state) return -1;
  const Value *plan = state->find(u"plan");
  if (plan == nullptr || !plan->is_object()) return -1;
  const Value *crop = plan->find(u"crop");
  // A crop object in the plan answers its own member for every field.
  if (crop != nullptr && crop->is_object()) return integer_of(crop->find(kFields[field]));
  // Without a crop the whole frame is shown.
  if (field < 2) return 0;
  // Width and height then come from the document's source metadata, for example 1920 and 1080.
  return integer_of(member(member(state->find(u"document"), u"source"), kFields[field]));
}

std::u16string native_video_snapshot(int32_t handle) {
  std::optional<Value> state = native_video_state(handle);
  if (!state) return {};
  const Value *document = state->find(u"document");
  // Only the document part of the snapshot is written out; the plan and the history flags are left
  // out.
  return document != nullptr && document->is_object() ? to_json(*document) : std::u16string();
}

std::u16string native_video_error(int32_t handle) {
  auto &kept = errors();
  // Negative handles read the failure kept under 0, so a failure recorded for handle -3 is found
  // there.
  auto it = kept.find(handle < 0 ? 0 : handle);
  return it == kept.end() ? std::u16string() : it->second;
}

void native_video_close(int32_t handle) {
  if (handle <= 0) return;
  // Disposing an unknown or already closed number is ignored, so closing twice does nothing more.
  video_dispose(handle - 1);
  // The kept failure goes too, so a later error query on this handle reads empty.
  forget_error(handle);
}

}  // namespace qs::features::video_editor::core::legacy_document

// The edit's frames: the text field over the annotation, and the properties panel.
#include <cmath>

#include "features/capture/annotation_value.h"
#include "features/capture/text_edit/edit_panel.h"
#include "features/capture/text_edit/edit_values.h"
#include "features/capture/ui/properties_panel.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"

namespace qs::features::capture::text_edit {
namespace {

namespace fields = shared::ui::fields;
using shared::protocol::Array;
using shared::protocol::CoreError;
using shared::protocol::Object;
using shared::protocol::Result;

// Width and height must lie in the range (0, 1,000,000].
inline constexpr double kMaxSurface = 1000000;
// Scale must lie between 1/65536 and 16, both included.
inline constexpr double kMinScale = 1.0 / 65536;
inline constexpr double kMaxScale = 16;
// A frame reply holds at most what the edit's request reader takes; the writer's text is
// otherwise always valid JSON, so it goes out as written instead of being parsed again.
inline constexpr size_t kMaxFrameReplyUnits = 65536;

// Mirrors the selection shape that text_selection reads: the unknown kind carries no anchor or
// focus.
Value selection_of(const fields::FieldSnapshot &field) {
  Object selection;
  if (!field.has_selection) {
    selection.append(u"kind", Value(u"unknown"));
  } else {
    selection.append(u"kind", Value(field.directed ? u"directed" : u"undirected"));
    selection.append(u"anchor", Value(field.anchor));
    selection.append(u"focus", Value(field.focus));
  }
  return Value(std::move(selection));
}

// A stale edit shows the edit-wide error on every field. A fresh edit gets a per-field error only
// for properties 1 to 5 whose text is not composing and has no numeric value.
std::u16string field_error(const TextEdit &edit, const fields::FieldSnapshot &field, bool fresh) {
  if (!fresh) return text_error(edit);
  int property = property_key(field.key);
  if (field.marked || property < 1 || property > 5 || text_numeric(field, property)) return {};
  return std::u16string(property_error(property));
}

// Builds one editable field covering the whole surface from 0,0. The font size is scaled, so a
// font size of 24 at scale 2 is sent as 48.
Value text_mode_frame(const TextEdit &edit, bool fresh, double width, double height, double scale) {
  Array entries;
  Value entry = text_frame_field(edit, edit.tokens[kTextSlot]);
  // With no snapshot for the text token, the frame lists no editable field.
  if (entry.is_object()) {
    entry.set(u"x", Value(0));
    entry.set(u"y", Value(0));
    entry.set(u"width", Value(width));
    entry.set(u"height", Value(height));
    entry.set(u"fontSize", Value(scale * edit.current.font_size));
    entry.set(u"weight", Value(u"semibold"));
    entry.set(u"color", Value(native_image_color(edit.current.color)));
    entry.set(u"opacity", Value(edit.current.opacity));
    entry.set(u"multiline", Value(true));
    // enabled and readOnly are always opposite. Focus also requires the text field to be active.
    entry.set(u"enabled", Value(fresh));
    entry.set(u"readOnly", Value(!fresh));
    entry.set(u"focused", Value(fresh && edit.active_field == kTextKey));
    entry.set(u"label", Value(u"画布文字编辑"));
    entry.set(u"tooltip", Value(u"编辑标注文字"));
    entries.push_back(std::move(entry));
  }
  Object frame;
  frame.append(u"ok", Value(true));
  frame.append(u"commands", Value(Array{}));
  frame.append(u"overlayCommands", Value(Array{}));
  frame.append(u"semantics", Value(Array{}));
  frame.append(u"editableFields", Value(std::move(entries)));
  frame.append(u"cursor", Value(u"default"));
  return Value(std::move(frame));
}

Value panel_frame(const TextEdit &edit, bool fresh, bool dark, double width, double height) {
  ui::PropertiesFrameInput input;
  input.descriptors = property_descriptors(edit);
  Array entries;
  // A zero token gives a null entry, so each slot keeps its position in the array.
  for (int32_t token : edit.tokens) entries.push_back(text_frame_field(edit, token));
  input.fields = Value(std::move(entries));
  input.color = native_image_color(edit.current.color);
  input.active_field = edit.active_field;
  input.fresh = fresh;
  input.dark = dark;
  input.pressed_id = edit.pressed_id;
  input.hover_id = edit.hover_id;
  input.width = width;
  input.height = height;
  // The panel's valid flag reflects the whole edit, not a single field.
  input.valid = text_error(edit).empty();
  return ui::text_properties_frame(input);
}

}  // namespace

Value text_frame_field(const TextEdit &edit, int32_t token) {
  // Token 0 and a missing snapshot both yield a null Value.
  std::optional<fields::FieldSnapshot> field = token != 0 ? fields::snapshot(token) : std::nullopt;
  if (!field) return Value();
  Object entry;
  entry.append(u"id", Value(field->key));
  entry.append(u"token", Value(field->token));
  entry.append(u"version", Value(field->version));
  entry.append(u"raw", Value(field->text));
  entry.append(u"selection", selection_of(*field));
  if (field->marked) {
    Object marked;
    marked.append(u"start", Value(field->marked->start));
    marked.append(u"end", Value(field->marked->end));
    entry.append(u"marked", Value(std::move(marked)));
  } else {
    // The marked member is always present and is null when nothing is composing.
    entry.append(u"marked", Value());
  }
  entry.append(u"canUndo", Value(field->can_undo));
  entry.append(u"canRedo", Value(field->can_redo));
  entry.append(u"error", Value(field_error(edit, *field, text_fresh(edit))));
  return Value(std::move(entry));
}

std::u16string text_frame(int32_t session, int32_t edit_handle, int32_t text_mode, int32_t dark, double width,
                          double height, double scale) {
  // Every failure becomes one Result, so there is a single error reply path below.
  Result<Value> frame = [&]() -> Result<Value> {
    const TextEdit *edit = text_current(session, edit_handle);
    if (edit == nullptr) return CoreError{u"closed_edit", u"The text edit is no longer active"};
    // dark and text_mode must each be exactly 0 or 1. Text mode 1 is allowed only for kTextTool
    // edits.
    bool surface = width > 0 && width <= kMaxSurface && height > 0 && height <= kMaxSurface && scale >= kMinScale &&
                   scale <= kMaxScale && (dark == 0 || dark == 1) && (text_mode == 0 || text_mode == 1) &&
                   (text_mode == 0 || edit->tool == kTextTool);
    if (!surface) return shared::protocol::invalid_input(u"Invalid text surface");
    bool fresh = text_fresh(*edit);
    return text_mode == 1 ? text_mode_frame(*edit, fresh, width, height, scale)
                          : panel_frame(*edit, fresh, dark == 1, width, height);
  }();
  if (frame.ok()) {
    std::u16string text = shared::protocol::to_json(frame.value());
    // A reply longer than 65,536 units is replaced by an error instead of being sent.
    if (text.size() <= kMaxFrameReplyUnits) return text;
    frame = shared::protocol::invalid_input(u"Request is too large");
  }
  // Only errors reach this line: a closed edit, an invalid surface or an oversized reply.
  return shared::protocol::response_text([&]() { return frame; });
}

}  // namespace qs::features::capture::text_edit

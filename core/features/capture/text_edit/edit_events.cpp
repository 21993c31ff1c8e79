// Edit events: field edits, colour, steps, shape choice, undo and redo.
#include <algorithm>
#include <optional>

#include "features/capture/core/annotation.h"
#include "features/capture/editor_style.h"
#include "features/capture/text_edit/edit_values.h"
#include "features/capture/text_edit/text_edit.h"
#include "runtime/registry.h"
#include "shared/protocol/request.h"

namespace qs::features::capture::text_edit {
namespace {

namespace fields = shared::ui::fields;
using fields::FieldEdit;
using fields::FieldSelection;
using shared::protocol::integer_field;

// Upper bound for range offsets and for selection anchors and focuses. An offset of 32769 is
// refused.
inline constexpr double kMaxOffset = 32768;
// A text member of exactly 10,000 units is accepted. One more unit refuses the whole edit.
inline constexpr size_t kMaxEventTextUnits = 10000;
inline constexpr double kMaxToken = 2147483646;
// Upper bound for expectedVersion, the largest int32 value, so the narrowing in integer_member
// cannot overflow.
inline constexpr double kMaxVersion = 2147483647;

// A missing member and a non-string member both give an empty string. Kind and type comparisons
// therefore treat either case as an unknown value.
std::u16string string_member(const Value &object, std::u16string_view key) {
  const Value *v = object.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::u16string();
}

// Every bound passed in this file fits in int32_t, so the cast is exact. Anything integer_field
// rejects, such as 0.5 in the tests, gives nullopt.
std::optional<int32_t> integer_member(const Value &object, std::u16string_view key, double min, double max) {
  auto v = integer_field(object, key, min, max);
  if (!v.ok()) return std::nullopt;
  return static_cast<int32_t>(*v);
}

// The "selection" member of an edit object.
std::optional<FieldSelection> text_selection(const Value &edit) {
  // A missing selection refuses the whole edit for every kind that reaches this reader.
  const Value *selection = edit.find(u"selection");
  if (selection == nullptr || !selection->is_object()) return std::nullopt;
  std::u16string kind = string_member(*selection, u"kind");
  // An unknown selection must carry neither anchor nor focus. For example,
  // {"kind":"unknown","anchor":0} is refused.
  if (kind == u"unknown") {
    if (selection->find(u"anchor") != nullptr || selection->find(u"focus") != nullptr) return std::nullopt;
    return FieldSelection::unknown();
  }
  // Only these exact lower-case kinds pass. "backward" is refused.
  if (kind != u"directed" && kind != u"undirected") return std::nullopt;
  auto anchor = integer_member(*selection, u"anchor", 0, kMaxOffset);
  if (!anchor) return std::nullopt;
  auto focus = integer_member(*selection, u"focus", 0, kMaxOffset);
  if (!focus) return std::nullopt;
  // A directed selection keeps anchor and focus as given, so anchor 5 and focus 2 stays a backward
  // range.
  return kind == u"directed" ? FieldSelection::directed(*anchor, *focus) : FieldSelection::undirected(*anchor, *focus);
}

// The "text" member of an edit object: a string of at most 10,000 units.
std::optional<std::u16string> text_event_string(const Value &edit) {
  const Value *text = edit.find(u"text");
  if (text == nullptr || !text->is_string() || text->as_string().size() > kMaxEventTextUnits) return std::nullopt;
  return text->as_string();
}

// Reads the "edit" object of a field event, members in the order of its kind.
std::optional<FieldEdit> text_decode_edit(const Value &edit) {
  std::u16string type = string_member(edit, u"type");
  // Reads start and then end, each in 0..32768. The lambda fails on the first bad member.
  auto range = [&](FieldEdit &out) {
    auto start = integer_member(edit, u"start", 0, kMaxOffset);
    if (!start) return false;
    auto end = integer_member(edit, u"end", 0, kMaxOffset);
    if (!end) return false;
    out.start = *start;
    out.end = *end;
    return true;
  };
  FieldEdit out;
  // Both kinds read a range, but only replace also reads text.
  if (type == u"replace" || type == u"compositionStart") {
    out.kind = type == u"replace" ? fields::EditKind::Replace : fields::EditKind::CompositionStart;
    if (!range(out)) return std::nullopt;
    if (out.kind == fields::EditKind::Replace) {
      auto text = text_event_string(edit);
      if (!text) return std::nullopt;
      out.text = std::move(*text);
    }
  } else if (type == u"compositionUpdate" || type == u"compositionCommit") {
    out.kind = type == u"compositionUpdate" ? fields::EditKind::CompositionUpdate : fields::EditKind::CompositionCommit;
    auto text = text_event_string(edit);
    if (!text) return std::nullopt;
    out.text = std::move(*text);
  } else if (type == u"select") {
    out.kind = fields::EditKind::Select;
  } else if (type == u"compositionCancel") {
    return FieldEdit::composition_cancel();
  } else if (type == u"undo") {
    return FieldEdit::undo();
  } else if (type == u"redo") {
    return FieldEdit::redo();
  } else {
    return std::nullopt;
  }
  // Replace, select and the composition kinds that reach this point all need a valid selection.
  auto selection = text_selection(edit);
  if (!selection) return std::nullopt;
  out.selection = *selection;
  return out;
}

// Applies one edit to a field at its current version.
bool apply_current(int32_t token, const FieldEdit &edit) {
  // Uses the field's own current key and version, so edits made inside the core (shape choice,
  // undo, redo) do not depend on a version sent by the caller.
  std::optional<fields::FieldSnapshot> field = fields::snapshot(token);
  return field && fields::apply(token, field->key, field->version, edit);
}

bool field_event(TextEdit &edit, const Value &event) {
  std::u16string key = string_member(event, u"id");
  int32_t token = text_field(edit, key);
  // Token 0 means the key names no field. The shape field never takes text edits; it changes only
  // through shape_event.
  if (token == 0 || key == kFieldKeys[kShapeSlot]) return false;
  // The text field is always editable. Property fields must be visible for the edit's tool.
  if (key != kTextKey && !property_visible(edit, key)) return false;
  auto given = integer_member(event, u"token", 1, kMaxToken);
  // The sent token must match this field's token, so an event carrying another field's token is
  // refused.
  if (!given || *given != token) return false;
  auto expected = integer_member(event, u"expectedVersion", 0, kMaxVersion);
  if (!expected) return false;
  const Value *object = event.find(u"edit");
  if (object == nullptr || !object->is_object()) return false;
  // A carriage return anywhere in the text refuses the event before any decoding.
  if (const Value *text = object->find(u"text"); text != nullptr && text->is_string() &&
                                                  text->as_string().find(u'\r') != std::u16string::npos) {
    return false;
  }
  std::optional<FieldEdit> decoded = text_decode_edit(*object);
  // The caller's expectedVersion goes to fields::apply, unlike apply_current, which reads the
  // current version.
  if (!decoded || !fields::apply(token, key, *expected, *decoded)) return false;
  // Set only after a successful edit. history_event later uses it to choose the field for undo and
  // redo.
  edit.active_field = key;
  return true;
}

bool shape_event(TextEdit &edit, const Value &event) {
  const int32_t token = edit.tokens[kShapeSlot];
  // A shape choice is refused while the edit reports an error. For example, a mosaic with block
  // size "x" cannot change shape.
  if (token == 0 || !text_error(edit).empty()) return false;
  auto value = integer_member(event, u"value", 0, 2);
  // The value must also be below the tool's shape count. In the tests, a rect refuses value 2 but
  // accepts 0.
  if (!value || *value >= editor_style_shape_count(edit.tool)) return false;
  std::u16string text = text_raw(token);
  // Replaces the whole text, from 0 to its length, with the decimal text of the value.
  FieldEdit replace = FieldEdit::replace(0, static_cast<int32_t>(text.size()), text_decimal(*value), FieldSelection::unknown());
  if (!apply_current(token, replace)) return false;
  edit.active_field = kFieldKeys[kShapeSlot];
  return true;
}

bool history_event(TextEdit &edit, bool redo) {
  const std::u16string &key = edit.active_field;
  // active_field stays empty until a field has been edited, so undo before any edit is refused.
  if (key.empty() || !property_visible(edit, key)) return false;
  // The shape history is blocked by an edit error, just as a new shape choice is.
  if (key == kFieldKeys[kShapeSlot] && !text_error(edit).empty()) return false;
  int32_t token = text_field(edit, key);
  return token != 0 && apply_current(token, redo ? FieldEdit::redo() : FieldEdit::undo());
}

}  // namespace

bool text_event_json(int32_t session, int32_t edit_handle, int32_t version, std::u16string_view text) {
  TextEdit *edit = text_current(session, edit_handle);
  // Refusing at kHandleLimit keeps the later increment from going past it.
  if (edit == nullptr || !text_fresh(*edit) || edit->version != version || version >= runtime::kHandleLimit) return false;
  // Input that fails to parse returns here, so the wheel state survives malformed or oversized
  // input.
  auto event = shared::protocol::request_object(text);
  if (!event.ok()) return false;
  // Every parsed object ends a wheel gesture, even one with an unknown type or one refused later.
  edit->wheel_target.clear();
  edit->wheel_delta = 0;

  std::u16string type = string_member(*event, u"type");
  bool accepted = false;
  if (type == u"field") {
    accepted = field_event(*edit, *event);
  } else if (type == u"color") {
    auto rgb = integer_member(*event, u"rgb", 0, 16777215);
    // Colour needs bit 0x01 of the visible mask. The mosaic tool is refused in the tests.
    accepted = (visible_mask(*edit) & 0x01) != 0 && rgb.has_value();
    if (accepted) edit->current.color = *rgb;
  } else if (type == u"step") {
    auto delta = integer_member(*event, u"delta", -1, 1);
    // Returns directly because text_step_property bumps the version and refreshes the preview
    // itself. It can also return true without making any change.
    return delta && text_step_property(*edit, string_member(*event, u"id"), *delta, false);
  } else if (type == u"shape") {
    accepted = shape_event(*edit, *event);
  } else if (type == u"undo" || type == u"redo") {
    accepted = history_event(*edit, type == u"redo");
  }
  // Unknown types leave accepted false and fall through here.
  if (!accepted) return false;
  // The version rises by exactly one per accepted event, before the preview refresh.
  ++edit->version;
  text_refresh_preview(*edit);
  return true;
}

bool text_step_property(TextEdit &edit, std::u16string_view key, int32_t delta, bool keep_active) {
  if (delta == 0 || edit.version >= runtime::kHandleLimit) return false;
  int property = property_key(key);
  // Only property keys 1, 2, 3 and 5 can be stepped. style.color is refused in the tests.
  if (property != 1 && property != 2 && property != 3 && property != 5) return false;
  if (!property_visible(edit, key)) return false;
  int32_t token = text_field(edit, key);
  std::optional<fields::FieldSnapshot> field = fields::snapshot(token);
  if (!field) return false;
  std::optional<double> value = text_edit_numeric(edit, *field, property);
  if (!value) return false;
  // The target is the value plus step times delta, clamped to the style range. For example,
  // opacity already at its top clamps back to the same value and returns true without a version
  // change.
  double target = *value + editor_style_step(property) * delta;
  target = std::min(std::max(target, core::editor_style_min(property)), core::editor_style_max(property));
  // The comparison uses the text that would be displayed, because a value such as 100 × 0.57
  // prints as 56.99999999999999, not 57.
  std::u16string shown = text_decimal(display_scale(property) * target);
  // No change counts as success. The version stays the same and the active field is kept.
  if (target == *value || shown == field->text) return true;
  FieldEdit replace = FieldEdit::replace(0, static_cast<int32_t>(field->text.size()), shown, FieldSelection::unknown());
  if (!fields::apply(token, field->key, field->version, replace)) return false;
  // With keep_active set, the current active field stays as it was. The tests keep style.fontSize
  // from an earlier field edit.
  if (!keep_active) edit.active_field = key;
  ++edit.version;
  text_refresh_preview(edit);
  return true;
}

}  // namespace qs::features::capture::text_edit

// Text and property edits: the one open edit of an image session, a versioned working copy of
// an annotation's text and style (or of a tool's default style) kept in editable fields that
// the shell mirrors. The document is never touched while the edit is open; confirming turns
// the edit into a candidate that publication applies. Text edits and property edits share
// one registry and one handle counter.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "features/capture/editor_style.h"
#include "shared/protocol/json.h"

namespace qs::features::capture::text_edit {

using shared::protocol::Value;

// The edit's fields, in the order every list of them follows.
enum FieldSlot : int { kTextSlot = 0, kOpacitySlot, kFontSizeSlot, kStrokeSlot, kShapeSlot, kBlockSizeSlot, kFieldSlots };

// The key of each field slot; also the id that events and frames use.
inline constexpr std::array<std::u16string_view, kFieldSlots> kFieldKeys = {
    u"annotation.text", u"style.opacity", u"style.fontSize", u"style.stroke", u"style.shape", u"style.blockSize"};
inline constexpr std::u16string_view kTextKey = kFieldKeys[kTextSlot];
inline constexpr std::u16string_view kColorKey = u"style.color";

// Edit modes.
inline constexpr int32_t kToolDefaults = 0;
inline constexpr int32_t kNewText = 1;
inline constexpr int32_t kExistingAnnotation = 2;

// AnnotationToolKind of text edits.
inline constexpr int32_t kTextTool = 3;

struct TextEdit {
  int32_t handle = 0;
  int32_t session = 0;
  int32_t style_session = 0;
  int32_t style_version = 0;
  double base_revision = 0;
  int32_t mode = 0;
  int32_t tool = 0;
  std::u16string contribution;
  std::u16string annotation_id;
  Value base_annotation;  // mode 2: the annotation as it was at open; else null
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::array<int32_t, kFieldSlots> tokens{};  // 0 where the edit has no such field
  EditorStyleValues base;                     // values at open (the colour is not used)
  std::u16string base_text;                   // line breaks normalised to LF
  int32_t version = 0;
  EditorStyleValues current;                  // colour, opacity, fontSize, stroke, shape, blockSize now
  std::u16string active_field;                // the field undo and redo act on
  std::u16string pressed_id;                  // properties panel pointer state
  std::u16string hover_id;
  std::u16string wheel_target;                // the property the scroll wheel is stepping
  double wheel_delta = 0;                     // its unspent wheel distance
};

// ---- sessions ----

// Opens an edit; its handle, or 0 when refused (nothing left open then; only a new-text id
// collision uses up its handle).
int32_t capture_edit_begin(int32_t session, int32_t style, int32_t tool, int32_t mode, std::u16string_view annotation_id,
                           std::u16string_view contribution, double expected_revision, double x, double y,
                           double width, double height);
// A text edit (tool 3, no contribution).
int32_t text_begin(int32_t session, int32_t style, int32_t mode, std::u16string_view annotation_id,
                   double expected_revision, double x, double y, double width, double height);
// A property edit of tool 1, 2 or 4: mode 2 for an annotation id, else mode 0.
int32_t properties_begin(int32_t session, int32_t style, int32_t tool, std::u16string_view annotation_id,
                         std::u16string_view contribution, double expected_revision);

// The session's open edit when it is exactly this edit; nullptr otherwise.
TextEdit *text_current(int32_t session, int32_t edit);
// The session's open edit handle; 0 when none.
int32_t text_open_edit(int32_t session);
// The document revision and the style version have not moved since the edit opened.
bool text_fresh(const TextEdit &edit);
// Closes the edit's fields and forgets it; unknown handles are ignored.
void text_retire(int32_t edit);
// 1 when the edit is current at that version: retired, and the session's candidate dropped.
int32_t text_cancel(int32_t session, int32_t edit, int32_t version);

// A field's current text; "" when the token is not open.
std::u16string text_raw(int32_t token);
// The token the edit holds for a field key; 0 for "style.color" and any unknown key.
int32_t text_field(const TextEdit &edit, std::u16string_view key);
// "" when the edit may be committed, else the message that blocks it.
std::u16string text_error(const TextEdit &edit);
// True when the field named by the active field exists and can undo (or redo).
bool text_can_undo(const TextEdit &edit, bool redo);

// The height a new or changed text takes given the shell's measured layout height; -1 when
// refused.
double text_measured_height(int32_t session, int32_t edit, int32_t version, double measured);

// Getters of the C interface: -1 or "" when the edit is not current or the field is unknown.
double text_value(int32_t session, int32_t edit, int32_t field);
std::u16string text_text(int32_t session, int32_t edit, int32_t field);
// The snapshot reply text, or the "closed_edit" failure envelope.
std::u16string text_snapshot(int32_t session, int32_t edit);

// ---- events and preparation ----

// Applies one edit event (field edit, colour, step, shape, undo, redo); true when accepted.
bool text_event_json(int32_t session, int32_t edit, int32_t version, std::u16string_view event);
// Moves a number property by delta steps; false when refused. Keeping the active field is
// for panel input, which does not move the keyboard focus.
bool text_step_property(TextEdit &edit, std::u16string_view key, int32_t delta, bool keep_active);
// Turns the edit into a candidate (purpose 1 to commit, 0 to preview); its handle or 0.
int32_t text_prepare(int32_t session, int32_t edit, int32_t version, int32_t purpose, double measured);

// Test hook: moves the handle counter.
void text_edit_preset_counter_for_testing(int32_t next);

}  // namespace qs::features::capture::text_edit

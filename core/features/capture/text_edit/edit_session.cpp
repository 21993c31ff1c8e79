// The edit registry, opening and closing, freshness and validity, and the getters.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "features/capture/annotation_value.h"
#include "features/capture/candidate.h"
#include "features/capture/core/annotation.h"
#include "features/capture/extensions/annotations/panel_properties.h"
#include "features/capture/image_session.h"
#include "features/capture/session_hooks.h"
#include "features/capture/text_edit/edit_panel.h"
#include "features/capture/text_edit/edit_values.h"
#include "features/capture/text_edit/text_edit.h"
#include "features/capture/ui/properties_panel.h"
#include "runtime/boundary.h"
#include "runtime/registry.h"
#include "runtime/state.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"

namespace qs::features::capture::text_edit {
namespace {

namespace fields = shared::ui::fields;
using shared::protocol::Array;
using shared::protocol::Object;

// Limits, in UTF-16 units, for the text field and for each number field.
inline constexpr int32_t kMaxTextUnits = 10000;
inline constexpr int32_t kMaxNumberUnits = 64;
// The largest measured height text_measured_height accepts.
inline constexpr double kMaxMeasuredHeight = 65536;
inline constexpr std::u16string_view kStaleMessage = u"The screenshot or defaults changed; reopen this edit";

// Every edit plus the open edit of each image session. capture_edit_begin refuses a second edit on
// a session that already has one.
struct TextEditState {
  runtime::Registry<TextEdit> edits{1, 0};
  std::map<int32_t, int32_t> active;  // image session -> its open edit
};

// Kept in the core's state, so a fresh core starts with no edits.
TextEditState &state() { return runtime::core_state().get<TextEditState>(); }

[[noreturn]] void broken(const char *what) {
  std::fprintf(stderr, "text edit: %s\n", what);
  runtime::panic();
}

// CR LF becomes LF, then every remaining CR becomes LF.
std::u16string normalise_line_breaks(std::u16string_view text) {
  // For example "a\r\nb\rc" becomes "a\nb\nc".
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') {
      out.push_back(u'\n');
      // Skips the LF after a CR, so a CR LF pair yields one LF.
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Only a string id can match.
bool has_id(const Value &annotation, std::u16string_view id) {
  const Value *v = annotation.find(u"id");
  return v != nullptr && v->is_string() && v->as_string() == id;
}

// The last annotation of the document with that id and tool kind, or nullptr.
const Value *find_annotation(const Value &annotations, std::u16string_view id, int32_t tool) {
  const Array &items = annotations.as_array();
  // Searches from the end, so the last annotation with the id and tool wins. Value 0 of an
  // annotation is its tool.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (it->is_object() && has_id(*it, id) && native_annotation_value(*it, 0) == tool) return &*it;
  }
  return nullptr;
}

// Matches the id under any tool. Used to keep a generated id from colliding with an existing
// annotation.
bool holds_id(const Value &annotations, std::u16string_view id) {
  for (const Value &a : annotations.as_array()) {
    if (a.is_object() && has_id(a, id)) return true;
  }
  return false;
}

void close_fields(const TextEdit &edit) {
  for (int32_t token : edit.tokens) fields::close(token);
}

// Opens the edit's fields in slot order; false (with every opened field closed again) when a
// field the tool needs could not open.
bool open_fields(TextEdit &edit, std::u16string_view text) {
  // One flag per slot. The text slot opens only for a text tool edit that is not tool defaults,
  // one slot opens for every tool, one only for the text tool, one for tools 1 and 2, one for
  // tools 1 and 4 without a contribution, and one for tool 4.
  const bool shape_tool = edit.tool == 1 || edit.tool == 4;
  const bool wanted[kFieldSlots] = {
      edit.tool == kTextTool && edit.mode != kToolDefaults,
      true,
      edit.tool == kTextTool,
      edit.tool == 1 || edit.tool == 2,
      shape_tool && edit.contribution.empty(),
      edit.tool == 4,
  };
  for (int slot = 0; slot < kFieldSlots; ++slot) {
    if (!wanted[slot]) continue;
    int32_t token = 0;
    if (slot == kTextSlot) {
      // The caret starts at the end of the text.
      token = fields::open(kTextKey, text, kMaxTextUnits,
                           fields::FieldSelection::caret(static_cast<int32_t>(text.size())));
    } else {
      int property = slot_property(slot);
      // A number field opens with the value in display units, so an opacity of 1 with display
      // scale 100 opens as "100".
      token = fields::open(kFieldKeys[slot], text_decimal(display_scale(property) * edit.current.get(property)),
                           kMaxNumberUnits, fields::FieldSelection::unknown());
    }
    if (token == 0) {
      close_fields(edit);
      return false;
    }
    edit.tokens[slot] = token;
  }
  return true;
}

std::u16string decimal(int32_t n) { return shared::protocol::number_text(n); }

// A field's state as JSON for text_snapshot. marked is null unless a composition is in progress.
Value field_snapshot(const fields::FieldSnapshot &field) {
  Object o;
  o.append(u"id", Value(field.key));
  o.append(u"token", Value(field.token));
  o.append(u"version", Value(field.version));
  o.append(u"raw", Value(field.text));
  o.append(u"anchor", Value(field.anchor));
  o.append(u"focus", Value(field.focus));
  o.append(u"selectionKnown", Value(field.has_selection));
  o.append(u"directionKnown", Value(field.directed));
  o.append(u"canUndo", Value(field.can_undo));
  o.append(u"canRedo", Value(field.can_redo));
  if (field.marked) {
    Object marked;
    marked.append(u"start", Value(field.marked->start));
    marked.append(u"end", Value(field.marked->end));
    o.append(u"marked", Value(std::move(marked)));
  } else {
    o.append(u"marked", Value());
  }
  return Value(std::move(o));
}

// Image sessions and candidates reach the open edit through these.
int32_t hook_open_edit(int32_t session) { return text_open_edit(session); }

// An edit is ready only while it is the session's current edit, at the given version and still
// fresh.
bool hook_edit_ready(int32_t session, int32_t edit, int32_t version) {
  const TextEdit *e = text_current(session, edit);
  return e != nullptr && e->version == version && text_fresh(*e);
}

// Any program that can open an edit links this file, so the hooks are in place before the
// first edit exists.
const bool kHooksInstalled = [] {
  // Runs during static initialisation and points the session hooks at this file's functions.
  SessionHooks &hooks = session_hooks();
  hooks.open_edit = hook_open_edit;
  hooks.retire_edit = text_retire;
  hooks.edit_ready = hook_edit_ready;
  return true;
}();

}  // namespace

// Opens an edit and returns its handle, or 0. It checks the sessions, the mode, that no edit is
// open and the registry has room, and the exact revision before anything is built. Fields open
// before a handle is reserved, so a failed field open uses no handle. A successful open retires
// the session's candidates.
int32_t capture_edit_begin(int32_t session, int32_t style, int32_t tool, int32_t mode, std::u16string_view annotation_id,
                           std::u16string_view contribution, double expected_revision, double x, double y,
                           double width, double height) {
  (void)kHooksInstalled;
  NativeImageSession *s = image_session(session);
  if (s == nullptr || editor_style_session(style) == nullptr) return 0;
  if (mode < kToolDefaults || mode > kExistingAnnotation) return 0;
  TextEditState &st = state();
  if (st.active.count(session) != 0 || st.edits.full()) return 0;
  if (expected_revision != image_session_revision(session)) return 0;
  const EditorStyleValues *style_values = editor_style_values(style, tool);
  // A valid style session with no values for the tool breaks an invariant, so the program panics
  // instead of returning 0.
  if (style_values == nullptr || tool < 1) broken("no style values for the edit's tool");

  const Value annotations = native_image_annotations(session);
  const Value *annotation = nullptr;
  if (mode == kExistingAnnotation) {
    annotation = find_annotation(annotations, annotation_id, tool);
    if (annotation == nullptr) return 0;
  } else if (mode == kNewText && !annotation_id.empty()) {
    return 0;
  }

  TextEdit edit;
  edit.session = session;
  edit.style_session = style;
  edit.style_version = editor_style_session(style)->version;
  edit.base_revision = expected_revision;
  edit.mode = mode;
  edit.tool = tool;
  edit.contribution = contribution;
  if (mode == kExistingAnnotation) {
    edit.x = native_annotation_value(*annotation, 1);
    edit.y = native_annotation_value(*annotation, 2);
    edit.width = native_annotation_value(*annotation, 3);
    edit.height = native_annotation_value(*annotation, 4);
  } else {
    // Tool defaults use a 1 by 1 box at the origin, which passes the inside check on any document
    // at least 1 by 1.
    if (mode == kToolDefaults) {
      x = 0;
      y = 0;
      width = 1;
      height = 1;
    }
    double doc_width = core::image_number(s->document, u"width", 0);
    double doc_height = core::image_number(s->document, u"height", 0);
    // The box must start inside the document and end at or before its edges. On a 200-high
    // document, y 170 with height 30 fits, but height 31 does not.
    bool inside = x >= 0 && x < doc_width && y >= 0 && y < doc_height && width > 0 && width <= doc_width - x &&
                  height > 0 && height <= doc_height - y;
    if (!inside) return 0;
    edit.x = x;
    edit.y = y;
    edit.width = width;
    edit.height = height;
  }

  std::u16string text;
  if (mode == kExistingAnnotation) {
    edit.base_annotation = *annotation;
    // Value 5 is the colour. Missing opacity, font size, stroke and block size fall back to 1, 24,
    // 3 and 12.
    edit.current.color = to_int32(native_annotation_value(*annotation, 5));
    edit.current.opacity = core::image_number(*annotation, u"opacity", 1);
    edit.current.font_size = core::image_number(*annotation, u"fontSize", 24);
    edit.current.stroke = core::image_number(*annotation, u"stroke", 3);
    edit.current.block_size = core::image_number(*annotation, u"blockSize", 12);
    // The field sees only LF breaks. base_text keeps this normalised copy, so text_change can tell
    // whether the user changed the text.
    text = normalise_line_breaks(core::image_string(*annotation, u"text", u""));
  } else {
    edit.current.color = style_values->color;
    edit.current.opacity = style_values->opacity;
    edit.current.font_size = style_values->font_size;
    edit.current.stroke = style_values->stroke;
    edit.current.block_size = style_values->block_size;
  }
  // A contribution always edits with shape 0.
  if (!contribution.empty()) {
    edit.current.shape = 0;
  } else {
    edit.current.shape = mode == kExistingAnnotation ? native_annotation_value(*annotation, 9) : style_values->shape;
  }
  // base is the snapshot later compared with current, for the shape command and for keeping an
  // existing text's height.
  edit.base = edit.current;
  edit.base_text = text;

  if (!open_fields(edit, text)) return 0;
  int32_t handle = st.edits.reserve();
  if (handle == 0) broken("edit counter exhausted after its check");
  edit.handle = handle;
  if (mode == kNewText) {
    edit.annotation_id = u"text-" + decimal(session) + u"-" + decimal(handle);
    // The generated id includes the handle, so a retry gets a new handle and a new id.
    if (holds_id(annotations, edit.annotation_id)) {
      close_fields(edit);
      return 0;  // the handle stays used
    }
  } else if (mode == kExistingAnnotation) {
    edit.annotation_id = annotation_id;
  }
  // A text tool edit with a text field starts with that field active, so undo and redo act on the
  // text.
  if (edit.tokens[kTextSlot] != 0) edit.active_field = kTextKey;
  st.edits.attach(handle, std::make_shared<TextEdit>(std::move(edit)));
  st.active[session] = handle;
  // Candidates prepared before this edit opened are dropped.
  candidate_retire_session(session);
  return handle;
}

int32_t text_begin(int32_t session, int32_t style, int32_t mode, std::u16string_view annotation_id,
                   double expected_revision, double x, double y, double width, double height) {
  return capture_edit_begin(session, style, kTextTool, mode, annotation_id, u"", expected_revision, x, y, width, height);
}

int32_t properties_begin(int32_t session, int32_t style, int32_t tool, std::u16string_view annotation_id,
                         std::u16string_view contribution, double expected_revision) {
  // Only tools 1, 2 and 4 qualify. A contribution must be the numbered rectangle on tool 1 and
  // cannot be combined with an annotation id. The mode is chosen by whether an id is given.
  if (tool != 1 && tool != 2 && tool != 4) return 0;
  if (!contribution.empty() && (contribution != extensions::annotations::kNumberedRectangle || tool != 1)) return 0;
  if (!annotation_id.empty() && !contribution.empty()) return 0;
  int32_t mode = annotation_id.empty() ? kToolDefaults : kExistingAnnotation;
  // The 0, 0, 1, 1 box is never used: existing annotations take their own box, and tool defaults
  // force the same one.
  return capture_edit_begin(session, style, tool, mode, annotation_id, contribution, expected_revision, 0, 0, 1, 1);
}

// Returns an edit only when it is the session's open edit and belongs to that session. Retired or
// other edits give nullptr.
TextEdit *text_current(int32_t session, int32_t edit) {
  if (image_session(session) == nullptr || text_open_edit(session) != edit) return nullptr;
  TextEdit *e = state().edits.get(edit);
  return e != nullptr && e->session == session ? e : nullptr;
}

int32_t text_open_edit(int32_t session) {
  const auto &active = state().active;
  auto it = active.find(session);
  return it == active.end() ? 0 : it->second;
}

// An edit is fresh while the image revision and the style session's version both match what it was
// opened against.
bool text_fresh(const TextEdit &edit) {
  if (image_session_revision(edit.session) != edit.base_revision) return false;
  const EditorStyleSession *style = editor_style_session(edit.style_session);
  return style != nullptr && style->version == edit.style_version;
}

// An unknown handle does nothing. The session's active entry is cleared only if it still points at
// this edit.
void text_retire(int32_t edit) {
  TextEditState &st = state();
  std::shared_ptr<TextEdit> e = st.edits.shared(edit);
  if (!e) return;
  close_fields(*e);
  if (auto it = st.active.find(e->session); it != st.active.end() && it->second == edit) st.active.erase(it);
  st.edits.close(edit);
}

// Requires the current version, then also drops the session's candidates, and returns 1.
int32_t text_cancel(int32_t session, int32_t edit, int32_t version) {
  const TextEdit *e = text_current(session, edit);
  if (e == nullptr || e->version != version) return 0;
  text_retire(edit);
  candidate_retire_session(session);
  return 1;
}

// A token that is not open gives empty text.
std::u16string text_raw(int32_t token) {
  std::optional<fields::FieldSnapshot> field = fields::snapshot(token);
  return field ? std::move(field->text) : std::u16string();
}

// Returns 0 when no slot has the key.
int32_t text_field(const TextEdit &edit, std::u16string_view key) {
  for (int slot = 0; slot < kFieldSlots; ++slot) {
    if (kFieldKeys[slot] == key) return edit.tokens[slot];
  }
  return 0;
}

// Reports the first problem in this order: stale, a closed field, an open composition, then an
// invalid number. Numbers are checked only for properties at index 1 or above that the visible
// mask shows, so an invalid hidden field does not block.
std::u16string text_error(const TextEdit &edit) {
  if (!text_fresh(edit)) return std::u16string(kStaleMessage);
  const int32_t mask = visible_mask(edit);
  for (int slot = 0; slot < kFieldSlots; ++slot) {
    if (edit.tokens[slot] == 0) continue;
    std::optional<fields::FieldSnapshot> field = fields::snapshot(edit.tokens[slot]);
    if (!field) return u"The text field is no longer active";
    if (field->marked) return u"Finish the current input-method composition first";
    int property = slot_property(slot);
    if (property >= 1 && (mask & (1 << property)) != 0 && !text_numeric(*field, property)) {
      return std::u16string(property_error(property));
    }
  }
  return {};
}

// Undo and redo follow the active field. With no open active field both report false.
bool text_can_undo(const TextEdit &edit, bool redo) {
  std::optional<fields::FieldSnapshot> field = fields::snapshot(text_field(edit, edit.active_field));
  return field && (redo ? field->can_redo : field->can_undo);
}

// Returns -1 when the edit is refused, 0 for tool defaults, and the stored height for non-text
// tools or for unchanged text and font size. Otherwise it returns the measurement clamped to the
// document bottom: y 150, measurement 80 on a 200-high document gives 50.
double text_measured_height(int32_t session, int32_t edit, int32_t version, double measured) {
  const TextEdit *e = text_current(session, edit);
  if (e == nullptr || !text_fresh(*e) || e->version != version) return -1;
  if (e->mode == kToolDefaults) return 0;
  if (e->tool != kTextTool) return e->height;
  if (e->mode == kExistingAnnotation && text_raw(e->tokens[kTextSlot]) == e->base_text &&
      e->current.font_size == e->base.font_size) {
    return e->height;
  }
  // Only measurements in (0, 65536] are taken, and NaN fails this check.
  if (!(measured > 0 && measured <= kMaxMeasuredHeight)) return -1;
  double doc_height = core::image_number(image_session(session)->document, u"height", 0);
  double h = std::min(measured, doc_height - e->y);
  return h > 0 ? h : -1;
}

// Numeric getter by index. Returns -1 for a closed edit or an unknown index. Boolean entries come
// back as 1 or 0.
double text_value(int32_t session, int32_t edit, int32_t field) {
  const TextEdit *e = text_current(session, edit);
  if (e == nullptr) return -1;
  switch (field) {
    case 0: return e->version;
    case 1: return e->mode;
    case 2: return e->current.color;
    case 3: return e->current.opacity;
    case 4: return e->current.font_size;
    case 5: return e->x;
    case 6: return e->y;
    case 7: return e->width;
    case 8: return e->height;
    case 9: return image_session_revision(session);
    case 10: return text_can_undo(*e, false) ? 1 : 0;
    case 11: return text_can_undo(*e, true) ? 1 : 0;
    case 12: return text_error(*e).empty() ? 1 : 0;
    case 13: return property_panel_width(*e);
    case 14: return ui::kPropertyPanelHeight;
    case 15: return e->tool;
    case 16: return e->current.stroke;
    case 17: return e->current.shape;
    case 18: return e->current.block_size;
    case 19: return visible_mask(*e);
    default: return -1;
  }
}

// String getter by index. Returns empty for a closed edit or an unknown index.
std::u16string text_text(int32_t session, int32_t edit, int32_t field) {
  const TextEdit *e = text_current(session, edit);
  if (e == nullptr) return {};
  switch (field) {
    case 0: return e->annotation_id;
    case 1: return text_raw(e->tokens[kTextSlot]);
    case 2: return text_error(*e);
    case 3: return shared::protocol::to_json(property_preview_annotation(*e));
    default: return {};
  }
}

// The edit's full state as a JSON reply, or closed_edit when it is not the session's current edit.
std::u16string text_snapshot(int32_t session, int32_t edit) {
  return shared::protocol::response_text([&]() -> shared::protocol::Result<Value> {
    const TextEdit *e = text_current(session, edit);
    if (e == nullptr) return shared::protocol::CoreError{u"closed_edit", u"The text edit is no longer active"};
    Object reply = shared::protocol::ok_object();
    reply.append(u"edit", Value(e->handle));
    reply.append(u"version", Value(e->version));
    reply.append(u"baseRevision", Value(e->base_revision));
    reply.append(u"annotationID", Value(e->annotation_id));
    reply.append(u"mode", Value(e->mode));
    reply.append(u"tool", Value(e->tool));
    reply.append(u"previewAnnotation", property_preview_annotation(*e));
    Array list;
    for (int32_t token : e->tokens) {
      // Only slots whose field is still open are listed, in slot order.
      if (std::optional<fields::FieldSnapshot> field = token != 0 ? fields::snapshot(token) : std::nullopt) {
        list.push_back(field_snapshot(*field));
      }
    }
    reply.append(u"fields", Value(std::move(list)));
    reply.append(u"error", Value(text_error(*e)));
    reply.append(u"activeField", Value(e->active_field));
    Object preview;
    preview.append(u"rgb", Value(e->current.color));
    preview.append(u"opacity", Value(e->current.opacity));
    preview.append(u"fontSize", Value(e->current.font_size));
    preview.append(u"stroke", Value(e->current.stroke));
    preview.append(u"shape", Value(e->current.shape));
    preview.append(u"blockSize", Value(e->current.block_size));
    preview.append(u"x", Value(e->x));
    preview.append(u"y", Value(e->y));
    preview.append(u"width", Value(e->width));
    preview.append(u"height", Value(e->height));
    reply.append(u"preview", Value(std::move(preview)));
    return Value(std::move(reply));
  });
}

// Moves the registry's handle counter so tests can reach handle limits.
void text_edit_preset_counter_for_testing(int32_t next) { state().edits.preset_counter_for_testing(next); }

}  // namespace qs::features::capture::text_edit

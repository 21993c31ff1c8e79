// C interface of image sessions, session editing, editor styles and edit candidates.
#include "features/capture/annotation_value.h"
#include "features/capture/candidate.h"
#include "features/capture/core/annotation.h"
#include "features/capture/editor_style.h"
#include "features/capture/image_session.h"
#include "features/capture/session_editing.h"
#include "quobi/core.h"
#include "runtime/boundary.h"
#include "shared/protocol/json_io.h"

namespace capture = qs::features::capture;
using qs::runtime::empty_text;
using qs::runtime::make_text;
using qs::runtime::view;
using qs::shared::protocol::Object;
using qs::shared::protocol::Value;

namespace {

// Builds the width and height object that native_image_create reads; both constructors start from
// it, and the viewport variant adds a member.
Value size_request(int32_t width, int32_t height) {
  Object request;
  request.append(u"width", Value(width));
  request.append(u"height", Value(height));
  return Value(std::move(request));
}

// A null object, a missing key, a non-string value and an empty string all give empty text, so
// callers cannot tell these cases apart.
CoreString text_member(const Value *object, std::u16string_view key) {
  const Value *value = object != nullptr ? object->find(key) : nullptr;
  if (value == nullptr || !value->is_string() || value->text().empty()) return empty_text();
  return make_text(value->text());
}

// The annotation object at the index of a candidate document, or nullptr.
const Value *candidate_annotation(int32_t candidate, int32_t index) {
  const capture::TextCandidate *c = capture::candidate(candidate);
  const Value *annotations = c != nullptr ? c->document.find(u"annotations") : nullptr;
  // A negative index is rejected before the cast to size_t below, where it would otherwise become
  // a huge index.
  if (annotations == nullptr || index < 0) return nullptr;
  const auto &items = annotations->as_array();
  // An item that is not an object is treated like a missing one, so the value and text getters
  // return 0 or empty text for it.
  if (static_cast<size_t>(index) >= items.size() || !items[index].is_object()) return nullptr;
  return &items[index];
}

}  // namespace

// ---- image sessions ----

extern "C" int32_t image_session_create(int32_t width, int32_t height) {
  // Only width and height are sent; no viewport member is set here.
  return capture::native_image_create(size_request(width, height));
}

extern "C" int32_t image_session_create_viewport(int32_t width, int32_t height, int32_t viewport_x,
                                                 int32_t viewport_y, int32_t viewport_width,
                                                 int32_t viewport_height) {
  // The viewport is nested as its own object under "viewport", which is where
  // capture_candidate_viewport_value later reads x, y, width and height from a candidate document.
  Object viewport;
  viewport.append(u"x", Value(viewport_x));
  viewport.append(u"y", Value(viewport_y));
  viewport.append(u"width", Value(viewport_width));
  viewport.append(u"height", Value(viewport_height));
  Value request = size_request(width, height);
  request.set(u"viewport", Value(std::move(viewport)));
  return capture::native_image_create(request);
}

// Always reports 0; disposing an unknown handle is not distinguished from disposing a live one.
extern "C" int32_t image_session_dispose(int32_t session) {
  capture::image_session_dispose(session);
  return 0;
}

extern "C" int32_t image_session_command(int32_t session, CoreString command, double expected_revision) {
  return capture::image_session_command(session, view(command), expected_revision);
}

extern "C" CoreString image_session_document(int32_t session) {
  const capture::NativeImageSession *s = capture::image_session(session);
  // Serialises the whole document on each call; an unknown session yields empty text.
  return s == nullptr ? empty_text() : make_text(qs::shared::protocol::to_json(s->document));
}

extern "C" double image_session_revision(int32_t session) { return capture::image_session_revision(session); }

extern "C" double image_session_viewport_value(int32_t session, int32_t index) {
  return capture::image_session_viewport_value(session, index);
}

// The count is the size of the annotations array native_image_annotations returns; the tests
// expect 0 for a session with none.
extern "C" int32_t image_session_count(int32_t session) {
  return static_cast<int32_t>(capture::native_image_annotations(session).as_array().size());
}

extern "C" CoreString image_session_annotation_id(int32_t session, int32_t index) {
  return text_member(capture::native_image_annotation(session, index), u"id");
}

// Reads the annotation's "text" member through text_member, so an annotation without text gives
// empty text.
extern "C" CoreString image_session_text(int32_t session, int32_t index) {
  return text_member(capture::native_image_annotation(session, index), u"text");
}

extern "C" double image_session_value(int32_t session, int32_t index, int32_t field) {
  const Value *annotation = capture::native_image_annotation(session, index);
  // A missing annotation reads as 0, the same as a field whose value is 0.
  return annotation == nullptr ? 0 : capture::native_annotation_value(*annotation, field);
}

extern "C" double image_session_preview_value(int32_t session, int32_t field) {
  const capture::NativeImageSession *s = capture::image_session(session);
  // Preview fields read 0 unless the session holds a preview object.
  if (s == nullptr || !s->preview.is_object()) return 0;
  return capture::native_annotation_value(s->preview, field);
}

extern "C" int32_t image_session_hit(int32_t session, int32_t mode, double x, double y, double tolerance) {
  return capture::image_session_hit(session, mode, x, y, tolerance);
}

extern "C" double image_arrowhead_value(int32_t index, double x1, double y1, double x2, double y2, double stroke) {
  return capture::image_arrowhead_value(index, x1, y1, x2, y2, stroke);
}

extern "C" int32_t image_session_add_rgba(int32_t session, int32_t kind, int32_t x, int32_t y, int32_t width,
                                          int32_t height, int32_t color, int32_t stroke, double opacity,
                                          int32_t font_size) {
  return capture::image_session_add_rgba(session, kind, x, y, width, height, color, stroke, opacity, font_size);
}

extern "C" int32_t image_session_add_styled(int32_t session, int32_t kind, int32_t x, int32_t y, int32_t width,
                                            int32_t height, int32_t color, int32_t stroke, int32_t font_size) {
  // add_styled fixes opacity at 1; add below also fixes font size at 24, the same font size
  // image_annotation falls back to.
  return capture::image_session_add_rgba(session, kind, x, y, width, height, color, stroke, 1, font_size);
}

extern "C" int32_t image_session_add(int32_t session, int32_t kind, int32_t x, int32_t y, int32_t width,
                                     int32_t height, int32_t color, int32_t stroke) {
  return capture::image_session_add_rgba(session, kind, x, y, width, height, color, stroke, 1, 24);
}

extern "C" int32_t image_session_update_rgba(int32_t session, int32_t index, int32_t x, int32_t y, int32_t width,
                                             int32_t height, int32_t color, int32_t stroke, double opacity,
                                             int32_t font_size) {
  return capture::image_session_update_rgba(session, index, x, y, width, height, color, stroke, opacity, font_size);
}

extern "C" int32_t image_session_update(int32_t session, int32_t index, int32_t x, int32_t y, int32_t width,
                                        int32_t height, int32_t color, int32_t stroke, int32_t font_size) {
  // Unlike the other update, this forwards to image_session_update, which takes font size but no
  // opacity.
  return capture::image_session_update(session, index, x, y, width, height, color, stroke, font_size);
}

extern "C" int32_t image_session_remove(int32_t session, int32_t index) {
  return capture::image_session_remove(session, index);
}

extern "C" int32_t image_session_crop(int32_t session, int32_t x, int32_t y, int32_t width, int32_t height) {
  return capture::image_session_crop(session, x, y, width, height);
}

extern "C" int32_t image_session_undo(int32_t session) { return capture::image_session_undo(session); }

extern "C" int32_t image_session_redo(int32_t session) { return capture::image_session_redo(session); }

extern "C" int32_t image_session_set_variant(int32_t session, int32_t index, int32_t property, double value) {
  return capture::image_session_set_variant(session, index, property, value);
}

extern "C" int32_t image_session_geometry(int32_t session, CoreString id, double expected_revision, double x,
                                          double y, double width, double height, double font_size) {
  // Addresses the annotation by its id text and checks an expected revision, unlike update, which
  // takes an index.
  return capture::image_session_geometry(session, view(id), expected_revision, x, y, width, height, font_size);
}

extern "C" int32_t image_session_set_text(int32_t session, CoreString text) {
  return capture::image_session_set_text(session, view(text));
}

// ---- editor styles ----

extern "C" int32_t editor_style_create(void) { return capture::editor_style_create(); }

extern "C" int32_t editor_style_dispose(int32_t style) {
  capture::editor_style_dispose(style);
  return 0;
}

extern "C" double editor_style_get(int32_t style, int32_t kind, int32_t property) {
  return capture::editor_style_get(style, kind, property);
}

extern "C" int32_t editor_style_set(int32_t style, int32_t kind, int32_t property, double value) {
  return capture::editor_style_set(style, kind, property, value);
}

extern "C" double editor_style_default(int32_t property) { return capture::editor_style_default(property); }
extern "C" double editor_style_step(int32_t property) { return capture::editor_style_step(property); }
// Min and max read the range table in the core namespace directly; a property outside 0 to 5 gives
// 0 for both.
extern "C" double editor_style_min(int32_t property) { return qs::features::capture::core::editor_style_min(property); }
extern "C" double editor_style_max(int32_t property) { return qs::features::capture::core::editor_style_max(property); }
extern "C" int32_t editor_style_property_mask(int32_t kind) { return capture::editor_style_property_mask(kind); }
extern "C" int32_t editor_style_shape_count(int32_t kind) { return capture::editor_style_shape_count(kind); }
extern "C" int32_t editor_style_visible_mask(int32_t kind, int32_t shape) {
  return capture::editor_style_visible_mask(kind, shape);
}
// Layout constants returned as they are; they take no style handle.
extern "C" double editor_style_swatch_size(void) { return capture::kSwatchSize; }
extern "C" double editor_style_group_gap(void) { return capture::kGroupGap; }

// ---- edit candidates ----

extern "C" int32_t image_session_prepare_command(int32_t session, int32_t style, CoreString command,
                                                 CoreString style_patch, double expected_revision) {
  // The command and patch are passed as views; parsing and every refusal happen in the core, and 0
  // means refused.
  return capture::image_session_prepare_command(session, style, view(command), view(style_patch), expected_revision);
}

extern "C" int32_t capture_candidate_ready(int32_t session, int32_t candidate) {
  // Each bool result from the candidate functions becomes 1 or 0 for the C side.
  return capture::candidate_ready(session, candidate) ? 1 : 0;
}

extern "C" int32_t capture_candidate_commit(int32_t session, int32_t candidate) {
  return capture::candidate_commit(session, candidate) ? 1 : 0;
}

extern "C" int32_t capture_candidate_commit_many(CoreString request) {
  // Any refusal of the request returns 0 and publishes nothing.
  return capture::candidate_commit_many(view(request)) ? 1 : 0;
}

// 1 only when the handle was live; a second close returns 0.
extern "C" int32_t capture_candidate_close(int32_t candidate) { return capture::candidate_close(candidate) ? 1 : 0; }

extern "C" CoreString capture_candidate_document(int32_t candidate) {
  const capture::TextCandidate *c = capture::candidate(candidate);
  // A handle that is not live (never issued, replaced, committed or its session disposed) reads as
  // empty text; the tests use this to see that a candidate is gone.
  return c == nullptr ? empty_text() : make_text(qs::shared::protocol::to_json(c->document));
}

extern "C" int32_t capture_candidate_count(int32_t candidate) {
  // candidate_annotations returns an empty array when the handle is not live or the document has
  // no annotations, so the count is then 0.
  return static_cast<int32_t>(capture::candidate_annotations(candidate).as_array().size());
}

extern "C" double capture_candidate_value(int32_t candidate, int32_t index, int32_t field) {
  const Value *annotation = candidate_annotation(candidate, index);
  // Field numbers are interpreted by native_annotation_value, the same as for image_session_value.
  return annotation == nullptr ? 0 : capture::native_annotation_value(*annotation, field);
}

extern "C" CoreString capture_candidate_text(int32_t candidate, int32_t index) {
  // Reads the "text" member of the candidate's annotation; text_member decides the empty cases.
  return text_member(candidate_annotation(candidate, index), u"text");
}

extern "C" double capture_candidate_viewport_value(int32_t candidate, int32_t field) {
  // Fields 0 to 3 select x, y, width and height of the document's viewport, the same order
  // image_session_create_viewport takes.
  static constexpr std::u16string_view kKeys[] = {u"x", u"y", u"width", u"height"};
  const capture::TextCandidate *c = capture::candidate(candidate);
  // Out-of-range fields, non-live handles and a document without a viewport or without the member
  // all read as 0.
  if (c == nullptr || field < 0 || field > 3) return 0;
  const Value *viewport = c->document.find(u"viewport");
  const Value *value = viewport != nullptr ? viewport->find(kKeys[field]) : nullptr;
  return value != nullptr ? value->as_number() : 0;
}

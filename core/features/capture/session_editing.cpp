/*
 * Implements the typed editing entry points of an image session. Each one finds the session by
 * handle, and the annotation by index or id when needed. It then builds one command object led by
 * "type" and runs it through native_image_command, answering 1 or 0. Updates, crops, variant
 * changes and geometry first compare the wanted members with the current state and answer 1
 * without running anything when they already match. The tests show that this keeps the revision
 * unchanged. The text stored by image_session_set_text is what later typed adds and updates write
 * into text annotations, and next_number supplies the "native-N" ids.
 */
#include "features/capture/session_editing.h"

#include <cmath>
#include <string>

#include "features/capture/annotation_value.h"
#include "features/capture/core/annotation.h"
#include "features/capture/core/selection.h"
#include "features/capture/editor_style.h"
#include "features/capture/image_session.h"
#include "features/capture/session_hooks.h"
#include "runtime/registry.h"

namespace qs::features::capture {
namespace {

using shared::protocol::Array;
using shared::protocol::Object;

// Colours arrive packed as 0xRRGGBB integers. For example, 15886185 (0xF26769) is written as
// "#f26769" by native_image_color.
inline constexpr int32_t kMaxColor = 0xFFFFFF;
// Counted in UTF-16 code units.
inline constexpr size_t kMaxSessionText = 10000;

// NaN fails both comparisons, so it is refused.
bool valid_opacity(double opacity) { return opacity >= 0 && opacity <= 1; }

// An annotation without an id is addressed in the command by the empty string.
Value annotation_id(const Value &annotation) {
  const Value *id = annotation.find(u"id");
  return id != nullptr ? *id : Value(std::u16string());
}

// True when every member of the patch already holds an equal value in the annotation.
bool changes_nothing(const Value &annotation, const Object &patch) {
  for (const auto &[key, value] : patch) {
    const Value *current = annotation.find(key);
    if (current == nullptr || !(*current == value)) return false;
  }
  return true;
}

// Members follow "type" in the order given, which is the order they appear in the command.
Value command(std::u16string_view type, std::initializer_list<std::pair<std::u16string_view, Value>> members) {
  Object object;
  object.append(std::u16string(u"type"), Value(type));
  for (const auto &[key, value] : members) object.append(std::u16string(key), value);
  return Value(std::move(object));
}

int32_t run(NativeImageSession &session, const Value &cmd) { return native_image_command(session, cmd) ? 1 : 0; }

int32_t run_update(NativeImageSession &session, const Value &annotation, Object patch) {
  return run(session, command(u"update", {{u"id", annotation_id(annotation)}, {u"patch", Value(std::move(patch))}}));
}

std::u16string_view type_of(const Value &annotation) {
  const Value *type = annotation.find(u"type");
  return type != nullptr ? type->text() : std::u16string_view();
}

// The box, style and type-specific members that typed adds and updates write, in this order.
void append_typed_fields(Object &object, std::u16string_view type, int32_t x, int32_t y, int32_t width,
                         int32_t height, int32_t color, int32_t stroke, double opacity, const std::u16string &text,
                         int32_t font_size) {
  object.append(u"x", Value(x));
  object.append(u"y", Value(y));
  object.append(u"width", Value(width));
  object.append(u"height", Value(height));
  object.append(u"color", Value(native_image_color(color)));
  object.append(u"stroke", Value(stroke));
  object.append(u"opacity", Value(opacity));
  // Arrows store their end point as origin plus size. The sum is taken in double, so two int32
  // values cannot overflow. For example, x 10 and width 30 give x2 40, and a negative height is
  // kept (y 20, height -5 gives y2 15). Types other than arrow and text write no extra members, so
  // any text and font size passed in are dropped.
  if (type == u"arrow") {
    object.append(u"x2", Value(static_cast<double>(x) + width));
    object.append(u"y2", Value(static_cast<double>(y) + height));
  } else if (type == u"text") {
    object.append(u"text", Value(text));
    object.append(u"fontSize", Value(font_size));
  }
}

}  // namespace

// A new annotation's type comes from kTypes indexed by kind. Slot 0 is empty, so only kinds 1 to 4
// pass the range check.
int32_t image_session_add_rgba(int32_t session, int32_t kind, int32_t x, int32_t y, int32_t width, int32_t height,
                               int32_t color, int32_t stroke, double opacity, int32_t font_size) {
  static constexpr std::u16string_view kTypes[] = {u"", u"rect", u"arrow", u"text", u"redact"};
  NativeImageSession *s = image_session(session);
  if (s == nullptr || kind < 1 || kind > 4 || color < 0 || color > kMaxColor || !valid_opacity(opacity)) return 0;
  // The id counter refuses at the same bound as every handle counter instead of wrapping.
  if (s->next_number >= runtime::kHandleLimit) return 0;
  // The decimal digits are ASCII, so widening them char by char into UTF-16 keeps them exact.
  std::string number = std::to_string(s->next_number);
  Object annotation;
  annotation.append(u"id", Value(u"native-" + std::u16string(number.begin(), number.end())));
  annotation.append(u"type", Value(kTypes[kind]));
  append_typed_fields(annotation, kTypes[kind], x, y, width, height, color, stroke, opacity, s->text, font_size);
  Value add = command(u"add", {{u"annotations", Value(Array{Value(std::move(annotation))})}});
  if (!native_image_command(*s, add)) return 0;
  // The counter advances only after the command is accepted. An add refused by the command, for
  // example because the id is taken, keeps the same number for the next try.
  ++s->next_number;
  return 1;
}

// The type is read from the existing annotation, so an update never changes it and text or font
// size are written only to text annotations. The whole typed field set is compared first, and if
// it already matches, no command runs.
int32_t image_session_update_rgba(int32_t session, int32_t index, int32_t x, int32_t y, int32_t width,
                                  int32_t height, int32_t color, int32_t stroke, double opacity, int32_t font_size) {
  NativeImageSession *s = image_session(session);
  const Value *annotation = native_image_annotation(session, index);
  if (s == nullptr || annotation == nullptr || color < 0 || color > kMaxColor || !valid_opacity(opacity)) return 0;
  Object patch;
  append_typed_fields(patch, type_of(*annotation), x, y, width, height, color, stroke, opacity, s->text, font_size);
  if (changes_nothing(*annotation, patch)) return 1;
  return run_update(*s, *annotation, std::move(patch));
}

int32_t image_session_update(int32_t session, int32_t index, int32_t x, int32_t y, int32_t width, int32_t height,
                             int32_t color, int32_t stroke, int32_t font_size) {
  const Value *annotation = native_image_annotation(session, index);
  if (annotation == nullptr) return 0;
  const Value *opacity = annotation->find(u"opacity");
  // A missing or non-numeric opacity is treated as 1, which keeps the opacity check in update_rgba
  // passing.
  double own = opacity != nullptr && opacity->is_number() ? opacity->as_number() : 1;
  return image_session_update_rgba(session, index, x, y, width, height, color, stroke, own, font_size);
}

int32_t image_session_remove(int32_t session, int32_t index) {
  NativeImageSession *s = image_session(session);
  const Value *annotation = native_image_annotation(session, index);
  if (s == nullptr || annotation == nullptr) return 0;
  // The annotation is removed by its id, not by its index, because the command names its targets
  // through "ids".
  return run(*s, command(u"remove", {{u"ids", Value(Array{annotation_id(*annotation)})}}));
}

int32_t image_session_crop(int32_t session, int32_t x, int32_t y, int32_t width, int32_t height) {
  NativeImageSession *s = image_session(session);
  if (s == nullptr) return 0;
  Object rect;
  rect.append(u"x", Value(x));
  rect.append(u"y", Value(y));
  rect.append(u"width", Value(width));
  rect.append(u"height", Value(height));
  // The requested crop is compared with the document's current viewport. An identical rectangle
  // answers 1 without a command, which the tests show leaves the revision as it was.
  Value wanted(std::move(rect));
  const Value *viewport = s->document.find(u"viewport");
  if (viewport != nullptr && *viewport == wanted) return 1;
  return run(*s, command(u"crop", {{u"rect", wanted}}));
}

int32_t image_session_undo(int32_t session) {
  NativeImageSession *s = image_session(session);
  // Whatever native_image_command answers is passed on. The tests show that redo with nothing to
  // redo still answers 1.
  return s == nullptr ? 0 : run(*s, command(u"undo", {}));
}

int32_t image_session_redo(int32_t session) {
  NativeImageSession *s = image_session(session);
  return s == nullptr ? 0 : run(*s, command(u"redo", {}));
}

int32_t image_session_set_variant(int32_t session, int32_t index, int32_t property, double value) {
  NativeImageSession *s = image_session(session);
  const Value *annotation = native_image_annotation(session, index);
  // The value is checked against the general rule for its property before any property-specific
  // check.
  if (s == nullptr || annotation == nullptr || !core::editor_style_value_valid(property, value)) return 0;
  if (property == kPropertyShape) {
    // A shape must be below the number of shapes for the annotation's tool kind. Negation also
    // refuses NaN.
    if (!(value < editor_style_shape_count(annotation_tool_kind(*annotation)))) return 0;
    // Equal to the current shape: answered 1 with no command.
    if (value == native_annotation_value(*annotation, 9)) return 1;
    return run(*s, command(u"setShape", {{u"id", annotation_id(*annotation)}, {u"shape", Value(value)}}));
  }
  if (property == 5) {
    // A block size is only accepted for mosaic annotations.
    if (type_of(*annotation) != u"mosaic") return 0;
    if (value == native_annotation_value(*annotation, 10)) return 1;
    Object patch;
    patch.append(u"blockSize", Value(value));
    return run_update(*s, *annotation, std::move(patch));
  }
  return 0;
}

int32_t image_session_geometry(int32_t session, std::u16string_view id, double expected_revision, double x,
                               double y, double width, double height, double font_size) {
  NativeImageSession *s = image_session(session);
  // The caller must pass the revision it last saw. Any change in between makes the call fail
  // instead of overwriting newer geometry.
  if (s == nullptr || image_session_revision(session) != expected_revision) return 0;
  if (session_has_open_edit(session)) return 0;
  // The annotations are held in a local value, so the pointer taken below stays valid until the
  // function returns.
  const Value annotations = native_image_annotations(session);
  const Value *annotation = nullptr;
  for (const Value &item : annotations.as_array()) {
    const Value *item_id = item.find(u"id");
    // Ids are not assumed unique. Later matches replace earlier ones, so the topmost annotation
    // with that id is the one edited.
    if (item.is_object() && item_id != nullptr && item_id->is_string() && item_id->text() == id) {
      annotation = &item;  // the last one in drawing order wins
    }
  }
  if (annotation == nullptr) return 0;
  std::u16string_view type = type_of(*annotation);
  bool arrow = type == u"arrow";
  if (!(arrow || type == u"rect" || type == u"ellipse" || type == u"redact" || type == u"mosaic" || type == u"text")) {
    return 0;
  }
  for (double v : {x, y, width, height}) {
    // Written as a negated comparison so that NaN, which fails every comparison, is refused as
    // well.
    if (!(std::fabs(v) <= core::kMaxCoordinate)) return 0;
  }
  // An arrow may have zero or negative size because its size only places the end point. Boxed
  // types need positive width and height.
  if (!arrow && !(width > 0 && height > 0)) return 0;
  Object patch;
  patch.append(u"x", Value(x));
  patch.append(u"y", Value(y));
  if (arrow) {
    patch.append(u"x2", Value(x + width));
    patch.append(u"y2", Value(y + height));
    // Width and height are written for an arrow only when it already has them, so they are never
    // added to an arrow that lacked them.
    if (annotation->find(u"width") != nullptr) patch.append(u"width", Value(width));
    if (annotation->find(u"height") != nullptr) patch.append(u"height", Value(height));
  } else {
    patch.append(u"width", Value(width));
    patch.append(u"height", Value(height));
  }
  // -1 means "leave the font size"; any other value is applied, and only to text annotations.
  if (font_size != -1) {
    // Font size is validated by the same general style rule as in set_variant.
    if (type != u"text" || !core::editor_style_value_valid(3, font_size)) return 0;
    patch.append(u"fontSize", Value(font_size));
  }
  if (changes_nothing(*annotation, patch)) return 1;
  return run_update(*s, *annotation, std::move(patch));
}

int32_t image_session_set_text(int32_t session, std::u16string_view text) {
  NativeImageSession *s = image_session(session);
  // Only the session's stored text changes. The document is untouched until a text annotation is
  // added or updated.
  if (s == nullptr || text.empty() || text.size() > kMaxSessionText) return 0;
  s->text = std::u16string(text);
  return 1;
}

int32_t image_session_hit(int32_t session, int32_t mode, double x, double y, double tolerance) {
  // Every refusal, including an unknown session, answers -1, the same as a miss. Inputs are
  // checked before the session is looked up.
  if (mode != 0 && mode != 1) return -1;
  if (!(tolerance >= 0 && tolerance <= core::kMaxCoordinate)) return -1;
  if (!(std::fabs(x) <= core::kMaxCoordinate) || !(std::fabs(y) <= core::kMaxCoordinate)) return -1;
  if (image_session(session) == nullptr) return -1;
  // Mode 1 restricts hits to text annotations.
  return core::image_hit_index(native_image_annotations(session), mode == 1, x, y, tolerance);
}

}  // namespace qs::features::capture

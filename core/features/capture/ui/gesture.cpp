/*
 * Turns drawing gesture events into replies. capture_ui_event reads the request text. For a begin
 * it checks kind, then sets shapeCount and defaults blockSize. It writes the request out and reads
 * it back so the usual request limits apply, then passes it to event. event finds the session and
 * dispatches on type: begin checks every field before storing the gesture, move and end build a
 * preview through annotation, end also clears the gesture and wraps a non-null preview in an add
 * command, and cancel only clears it. Every success reply has the same keys in the same order.
 */
#include "features/capture/ui/gesture.h"

#include <algorithm>
#include <cmath>

#include "features/capture/core/annotation.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"

namespace qs::features::capture::ui {
namespace {

using shared::protocol::Array;
using shared::protocol::CoreError;
using shared::protocol::integer_field;
using shared::protocol::invalid_input;
using shared::protocol::Object;

inline constexpr size_t kMaxTextUnits = 256;
inline constexpr size_t kMaxIdUnits = 160;
inline constexpr double kMaxPosition = 1000000;
inline constexpr double kMaxSessionHandle = 2147483646;
inline constexpr int32_t kKindShape = 1;
inline constexpr int32_t kKindArrow = 2;
inline constexpr int32_t kKindText = 3;
inline constexpr int32_t kKindCover = 4;
inline constexpr int kPropertyOpacity = 1;
inline constexpr int kPropertyStroke = 2;
inline constexpr int kPropertyBlockSize = 5;

CoreError invalid_style(std::u16string message) { return {u"invalid_style", std::move(message)}; }

bool is_hex_digit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// ok_object supplies the leading "ok" field. The three keys follow in a fixed order, which the
// tests compare as exact text.
Value answer(Value preview, Value command, bool active) {
  Object reply = shared::protocol::ok_object();
  reply.append(u"preview", std::move(preview));
  reply.append(u"command", std::move(command));
  reply.append(u"active", Value(active));
  return Value(std::move(reply));
}

Result<Value> begin(CaptureUI &session, const Value &request) {
  // This is checked before any field is read, so a second begin is refused as busy and the running
  // gesture stays untouched.
  if (session.gesture) return CoreError{u"busy", u"Finish or cancel the current gesture"};
  QS_TRY(kind, integer_field(request, u"kind", kKindShape, kKindCover));
  if (kind == kKindText) return CoreError{u"invalid_tool", u"Text uses the input-method adapter"};
  QS_TRY(id, text(request, u"id"));
  if (id.size() > kMaxIdUnits) return invalid_input(u"Annotation id is too long");
  QS_TRY(x, number(request, u"x"));
  QS_TRY(y, number(request, u"y"));
  QS_TRY(stroke, number(request, u"stroke"));
  QS_TRY(opacity, number(request, u"opacity"));
  QS_TRY(color, text(request, u"color"));
  // A missing shape counts as 0. Only a shape that is present must be an integer from 0 to 2.
  double shape = 0;
  if (request.find(u"shape") != nullptr) {
    QS_TRY(given, integer_field(request, u"shape", 0, 2));
    shape = given;
  }
  QS_TRY(block_size, number(request, u"blockSize"));
  QS_TRY(shape_count, integer_field(request, u"shapeCount", 0, 3));
  // A nonzero shape must be below shapeCount, which the export sets from the kind. Kind 1 gets 2
  // and allows shapes 0 and 1, kind 4 gets 3 and allows shapes 0 to 2, and kind 2 gets 0, so an
  // arrow with shape 1 is refused. blockSize is checked for every kind.
  if ((shape != 0 && shape >= shape_count) || !core::editor_style_value_valid(kPropertyBlockSize, block_size)) {
    return invalid_style(u"Invalid screenshot shape or mosaic size");
  }
  if (!core::editor_style_value_valid(kPropertyStroke, stroke) ||
      !core::editor_style_value_valid(kPropertyOpacity, opacity) || color.size() != 7) {
    return invalid_style(u"Invalid screenshot tool style");
  }
  // The length of 7 was checked above, so this needs '#' followed by six hex digits in either
  // case. The color is stored as given.
  if (color[0] != u'#' || !std::all_of(color.begin() + 1, color.end(), is_hex_digit)) {
    return invalid_style(u"Invalid screenshot tool color");
  }
  // This is reached only after every check passes, so a refused begin leaves the session idle. The
  // start is clamped into the image: on a 320 x 200 session, (-50, 500) becomes (0, 200).
  session.gesture = Gesture{std::move(id),
                            static_cast<int32_t>(kind),
                            std::clamp(x, 0.0, session.width),
                            std::clamp(y, 0.0, session.height),
                            std::move(color),
                            opacity,
                            stroke,
                            static_cast<int32_t>(shape),
                            block_size};
  return answer(Value(), Value(), true);
}

Result<Value> move_or_end(CaptureUI &session, const Value &request, bool end) {
  // The positions are read before the gesture check, so a move or end without a valid x and y is
  // refused even while idle.
  QS_TRY(x, number(request, u"x"));
  QS_TRY(y, number(request, u"y"));
  // With no gesture in progress, a move or end is answered as idle rather than refused.
  if (!session.gesture) return answer(Value(), Value(), false);
  Value preview = annotation(session, *session.gesture, x, y);
  if (!end) return answer(std::move(preview), Value(), true);
  // The gesture ends even when the pointer barely moved. In that case nothing is added and the
  // command is null.
  session.gesture.reset();
  if (preview.is_null()) return answer(Value(), Value(), false);
  Object add;
  add.append(u"type", Value(u"add"));
  add.append(u"annotations", Value(Array{std::move(preview)}));
  return answer(Value(), Value(std::move(add)), false);
}

}  // namespace

Result<Value> event(const Value &request) {
  // The range matches the last handle the session counter gives out, so 0 and negative handles
  // fail here before type is read.
  QS_TRY(handle, integer_field(request, u"session", 1, kMaxSessionHandle));
  CaptureUI *session = find(static_cast<int32_t>(handle));
  if (session == nullptr) return CoreError{u"closed_session", u"Screenshot interaction is closed"};
  QS_TRY(type, text(request, u"type"));
  if (type == u"cancel") {
    // Cancel needs no position, and it succeeds whether or not a gesture was in progress.
    session->gesture.reset();
    return answer(Value(), Value(), false);
  }
  if (type == u"begin") return begin(*session, request);
  if (type == u"move" || type == u"end") return move_or_end(*session, request, type == u"end");
  // Types are compared exactly, so "Begin" lands here.
  return CoreError{u"invalid_event", u"Unknown screenshot interaction"};
}

Result<Value> capture_ui_event(std::u16string_view text) {
  QS_TRY(request, shared::protocol::request_object(text));
  // Only a begin whose type is a string is completed. Other requests go through the round trip
  // unchanged.
  if (const Value *type = request.find(u"type"); type != nullptr && type->is_string() && type->as_string() == u"begin") {
    QS_TRY(kind, integer_field(request, u"kind", kKindShape, kKindCover));
    // shapeCount is overwritten whatever the caller sent: 2 for shapes, 3 for covers and 0 for
    // other kinds.
    request.set(u"shapeCount", Value(kind == kKindShape ? 2 : kind == kKindCover ? 3 : 0));
    if (request.find(u"blockSize") == nullptr) request.set(u"blockSize", Value(12));
  }
  // Reading the written text again applies the request limits to the completed form. The result
  // can be shorter than the input when white space is dropped, or longer when a number is written
  // out differently.
  QS_TRY(completed, shared::protocol::request_object(shared::protocol::to_json(request)));
  return event(completed);
}

// Measures from the stored start to the pointer clamped into the image. A squared distance under 9
// gives null. Non-arrows also need at least 2 units on each axis, so a move from (100,100) to
// (103,100) gives null for a shape but draws an arrow.
Value annotation(const CaptureUI &session, const Gesture &gesture, double x, double y) {
  double cx = std::clamp(x, 0.0, session.width);
  double cy = std::clamp(y, 0.0, session.height);
  double dx = cx - gesture.start_x;
  double dy = cy - gesture.start_y;
  if (dx * dx + dy * dy < 9) return Value();
  bool arrow = gesture.kind == kKindArrow;
  if (!arrow && (std::fabs(dx) < 2 || std::fabs(dy) < 2)) return Value();
  bool mosaic = gesture.kind == kKindCover && gesture.shape == 2;

  std::u16string_view type = u"arrow";
  if (gesture.kind == kKindShape) type = gesture.shape == 1 ? u"ellipse" : u"rect";
  if (gesture.kind == kKindCover) type = mosaic ? u"mosaic" : u"redact";
  Object preview;
  preview.reserve(11);
  preview.append(u"id", Value(gesture.id));
  preview.append(u"type", Value(type));
  // Arrows keep their start as x and y and put the end in x2 and y2. Boxes take the smaller corner
  // on each axis.
  preview.append(u"x", Value(arrow ? gesture.start_x : std::min(gesture.start_x, cx)));
  preview.append(u"y", Value(arrow ? gesture.start_y : std::min(gesture.start_y, cy)));
  // Each side is at least 1, so an arrow along one axis still has a box, such as 3 x 1.
  preview.append(u"width", Value(std::max(std::fabs(dx), 1.0)));
  preview.append(u"height", Value(std::max(std::fabs(dy), 1.0)));
  preview.append(u"color", Value(gesture.color));
  // Mosaic previews always carry opacity 1, whatever opacity the gesture had.
  preview.append(u"opacity", Value(mosaic ? 1.0 : gesture.opacity));
  preview.append(u"stroke", Value(gesture.stroke));
  if (arrow) {
    preview.append(u"x2", Value(cx));
    preview.append(u"y2", Value(cy));
  }
  // Cover shape 1 is drawn as a redaction with an ellipse shape. Shape 0 adds no key.
  if (gesture.kind == kKindCover && gesture.shape == 1) preview.append(u"shape", Value(u"ellipse"));
  if (mosaic) preview.append(u"blockSize", Value(gesture.block_size));
  return Value(std::move(preview));
}

Result<std::u16string> text(const Value &request, std::u16string_view key) {
  const Value *value = request.find(key);
  // The same message covers a missing key, a non-string value, an empty string and one over 256
  // units.
  if (value == nullptr || !value->is_string() || value->as_string().empty() || value->as_string().size() > kMaxTextUnits) {
    return invalid_input(u"Invalid " + std::u16string(key));
  }
  return value->as_string();
}

Result<double> number(const Value &request, std::u16string_view key) {
  const Value *value = request.find(key);
  // The comparison is written so that NaN fails it. The magnitude limit applies to every number
  // read here, including stroke and opacity before their style checks, so x 1000001 is refused as
  // "Invalid x".
  if (value == nullptr || !value->is_number() || !(std::fabs(value->as_number()) <= kMaxPosition)) {
    return invalid_input(u"Invalid " + std::u16string(key));
  }
  return value->as_number();
}

}  // namespace qs::features::capture::ui

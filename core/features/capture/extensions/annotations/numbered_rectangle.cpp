/*
 * Builds the numbered rectangle's add command. contribution_drag_command checks the dragged
 * rectangle, picks the next free number and emits a frame rectangle and an inset text label that
 * share the rectangle's style. contribution_command_json parses the request text, checks the
 * document size and that the rectangle lies inside the image, and builds that command. It then
 * runs the command through core::image_apply_request against the document and expected revision.
 * Only a command the reducer accepts is returned, wrapped in an ok reply; every reducer error
 * passes through unchanged.
 */
#include "features/capture/extensions/annotations/numbered_rectangle.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "features/capture/core/annotation.h"
#include "features/capture/core/reducer.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"

namespace qs::features::capture::extensions::annotations {
namespace {

using shared::protocol::Array;
using shared::protocol::CoreError;
using shared::protocol::invalid_input;
using shared::protocol::Object;

// This is the upper bound for x, y, width and height in the drag command, separate from the
// image-bounds check in contribution_command_json.
inline constexpr double kMaxSide = 65536;
inline constexpr double kMaxInset = 4;
// Label font sizes above 24 are clamped down. A size below 8 refuses the whole rectangle.
inline constexpr double kMaxLabelSize = 24;
inline constexpr double kMinLabelSize = 8;

// A missing or non-numeric member becomes infinity. Infinity fails every range test in
// contribution_drag_command, so the request ends in "Invalid contribution rectangle".
double number_or_infinity(const Value &object, std::u16string_view key) {
  const Value *value = object.find(key);
  return value != nullptr && value->is_number() ? value->as_number() : std::numeric_limits<double>::infinity();
}

// Returns true only if every key is present and numeric. An empty key list gives true.
bool has_numbers(const Value &object, std::initializer_list<std::u16string_view> keys) {
  for (std::u16string_view key : keys) {
    const Value *value = object.find(key);
    if (value == nullptr || !value->is_number()) return false;
  }
  return true;
}

// For example, number 3 and part "frame" give "numbered-3-frame". Both the frame and the label ids
// come from here, and next_number looks for them too.
std::u16string part_id(double number, std::u16string_view part) {
  return u"numbered-" + shared::protocol::number_text(number) + u"-" + std::u16string(part);
}

// The first free number: after the highest number of this contribution present, skipping
// numbers whose frame or label id another annotation already holds; 0 when none is left.
double next_number(std::u16string_view command, const Value &annotations) {
  // The set holds views into the strings of the annotations array, so it is valid only while that
  // array is alive.
  std::unordered_set<std::u16string_view> ids;
  double candidate = 1;
  for (const Value &annotation : annotations.as_array()) {
    if (!annotation.is_object()) continue;
    // Ids are gathered from every annotation, whatever its contribution. A foreign annotation
    // holding "numbered-2-frame" therefore blocks number 2.
    if (const Value *id = annotation.find(u"id"); id != nullptr && id->is_string()) ids.insert(id->as_string());
    const Value *contribution = annotation.find(u"contribution");
    const Value *number = annotation.find(u"number");
    if (contribution == nullptr || !contribution->is_string() || contribution->as_string() != command) continue;
    if (number == nullptr || !number->is_number()) continue;
    double n = number->as_number();
    // Numbers below 1, above 10000 or with a fraction do not move the candidate. For example, 2.5,
    // 20000 and 0 leave it at 1.
    if (n >= 1 && n <= kMaxRectangleNumber && std::floor(n) == n) candidate = std::max(candidate, n + 1);
  }
  // The scan only goes upward from one past the highest number, so gaps are never refilled.
  // Numbers 1 and 3 give 4, not 2.
  for (double n = candidate; n <= kMaxRectangleNumber; ++n) {
    if (!ids.count(part_id(n, u"frame")) && !ids.count(part_id(n, u"label"))) return n;
  }
  // Every number from the candidate up to 10000 has a taken id. The caller reports this 0 as
  // limit_exceeded.
  return 0;
}

// Counts digits by dividing by 10 while the value is at least 10. For example, 9 gives 1, 10 gives
// 2 and 10000 gives 5.
int decimal_digits(double number) {
  int digits = 1;
  for (double n = number; n >= 10; n /= 10) ++digits;
  return digits;
}

// A present member is returned whatever its type. Only a missing member falls back.
Value member_or(const Value &object, std::u16string_view key, Value fallback) {
  const Value *value = object.find(key);
  return value != nullptr ? *value : fallback;
}

}  // namespace

Result<Value> contribution_drag_command(std::u16string_view command, const Value &rectangle, const Value &annotations) {
  // The command must match exactly, including case, so "capture.numberedrectangle" is refused.
  if (command != kNumberedRectangle) return CoreError{u"unsupported_command", u"Unknown screenshot contribution command"};
  if (!rectangle.is_object()) return invalid_input(u"Expected a rectangle gesture");
  double x = number_or_infinity(rectangle, u"x");
  double y = number_or_infinity(rectangle, u"y");
  double width = number_or_infinity(rectangle, u"width");
  double height = number_or_infinity(rectangle, u"height");
  // The test is written negated so that infinity from a missing member, and NaN, fail it. x and y
  // may be 0 up to 65536, while width and height must be above 0 and at most 65536.
  if (!(x >= 0 && x <= kMaxSide && y >= 0 && y <= kMaxSide && width > 0 && width <= kMaxSide && height > 0 &&
        height <= kMaxSide)) {
    return invalid_input(u"Invalid contribution rectangle");
  }
  double number = next_number(command, annotations);
  // The number is chosen before the label is sized, because its digit count narrows the label's
  // font size.
  if (number == 0) return CoreError{u"limit_exceeded", u"Too many numbered rectangles"};

  // These defaults apply only when the rectangle omits the member. The same three values go to
  // both the frame and the label.
  Value color = member_or(rectangle, u"color", Value(u"#f26769"));
  Value stroke = member_or(rectangle, u"stroke", Value(4));
  Value opacity = member_or(rectangle, u"opacity", Value(1));
  Object frame;
  frame.reserve(10);
  frame.append(u"id", Value(part_id(number, u"frame")));
  frame.append(u"type", Value(u"rect"));
  frame.append(u"x", Value(x));
  frame.append(u"y", Value(y));
  frame.append(u"width", Value(width));
  frame.append(u"height", Value(height));
  frame.append(u"color", color);
  frame.append(u"stroke", stroke);
  frame.append(u"opacity", opacity);
  frame.append(u"contribution", Value(command));
  frame.append(u"number", Value(number));

  // Example: a 100 by 40 rectangle gives an inset of min(10, 4) = 4 and an inner box of 92 by 32.
  // The font size is then min(92 / 1, 32 / 1.5, 24) = 21.33.
  double inset = std::min(std::min(width, height) / 4, kMaxInset);
  double inner_width = width - 2 * inset;
  double inner_height = height - 2 * inset;
  double size = std::min({inner_width / decimal_digits(number), inner_height / 1.5, kMaxLabelSize});
  // Example: 19 by 19 gives an inset of 4 and an inner side of 11. 11 / 1.5 = 7.33 is below 8, so
  // the rectangle is refused.
  if (size < kMinLabelSize) return invalid_input(u"Rectangle is too small for its number");

  Object label;
  label.reserve(12);
  label.append(u"id", Value(part_id(number, u"label")));
  label.append(u"type", Value(u"text"));
  label.append(u"x", Value(x + inset));
  label.append(u"y", Value(y + inset));
  label.append(u"width", Value(inner_width));
  label.append(u"height", Value(inner_height));
  // The frame used copies of these values, so the label can take them by move.
  label.append(u"color", std::move(color));
  label.append(u"stroke", std::move(stroke));
  label.append(u"opacity", std::move(opacity));
  label.append(u"fontSize", Value(size));
  label.append(u"text", Value(shared::protocol::number_text(number)));
  label.append(u"contribution", Value(command));
  label.append(u"number", Value(number));

  Object add;
  add.append(u"type", Value(u"add"));
  // The frame comes first and the label second. The fuzz target depends on this order.
  add.append(u"annotations", Value(Array{Value(std::move(frame)), Value(std::move(label))}));
  return Value(std::move(add));
}

Result<Value> contribution_command_json(std::u16string_view text) {
  // These messages are used, in order, for oversized text, text that does not parse, and JSON that
  // is not an object.
  static const shared::protocol::ReaderMessages kMessages{
      invalid_input(u"Contribution request too large"),
      {u"invalid_json", u"Expected contribution JSON"},
      invalid_input(u"Expected contribution object"),
  };
  QS_TRY(request, shared::protocol::read_json(
                      text, shared::protocol::ParseOptions{core::kMaxImageRequestUnits, core::kMaxImageRequestDepth, true},
                      kMessages));
  const Value *document = request.find(u"document");
  if (document == nullptr || !document->is_object()) return invalid_input(u"Expected current image document");
  const Value *listed = document->find(u"annotations");
  // A document with no annotations array counts as empty, so numbering starts at 1.
  Value annotations = listed != nullptr && listed->is_array() ? *listed : Value(Array{});
  const Value *command_value = request.find(u"command");
  // A missing or non-string command becomes empty. It is refused as unsupported only later, in
  // contribution_drag_command, after the document and rectangle checks.
  std::u16string_view command =
      command_value != nullptr && command_value->is_string() ? std::u16string_view(command_value->as_string()) : u"";

  QS_TRY(image_width, shared::protocol::integer_field(*document, u"width", 1, core::kMaxImageSide));
  QS_TRY(image_height, shared::protocol::integer_field(*document, u"height", 1, core::kMaxImageSide));
  const Value *rectangle = request.find(u"rectangle");
  // This check requires the four numeric members up front. A missing height is therefore reported
  // as "Expected a normalized rectangle", not by the drag command.
  if (rectangle == nullptr || !rectangle->is_object() || !has_numbers(*rectangle, {u"x", u"y", u"width", u"height"})) {
    return invalid_input(u"Expected a normalized rectangle");
  }
  double x = rectangle->find(u"x")->as_number();
  double y = rectangle->find(u"y")->as_number();
  double width = rectangle->find(u"width")->as_number();
  double height = rectangle->find(u"height")->as_number();
  // Example: on a 320-wide image, x 221 with width 100 ends at 321, so it is refused.
  if (!(x >= 0 && y >= 0 && width > 0 && height > 0 && x + width <= image_width && y + height <= image_height)) {
    return invalid_input(u"Contribution rectangle is outside the image");
  }
  QS_TRY(add, contribution_drag_command(command, *rectangle, annotations));

  // The reducer checks the command on the document already in hand; its next document is
  // dropped. A missing expected revision is passed on as null, which the reducer refuses.
  Object check;
  check.append(u"document", *document);
  check.append(u"expectedRevision", member_or(request, u"expectedRevision", Value()));
  check.append(u"command", add);
  // QS_TRY returns any reducer error unchanged, such as a revision conflict, the annotation limit
  // or an unreadable document.
  QS_TRY(checked, core::image_apply_request(Value(std::move(check))));
  const Value *ok = checked.find(u"ok");
  // A result with no ok field, or with ok false, fails with a general validation error.
  if (ok == nullptr || !ok->as_bool()) return invalid_input(u"Image validation failed");

  // The reply carries only the command. The reducer's next document is not included.
  Object reply = shared::protocol::ok_object();
  reply.append(u"command", std::move(add));
  return Value(std::move(reply));
}

}  // namespace qs::features::capture::extensions::annotations

/*
 * Validates and normalises image requests and annotation objects for the capture editor.
 * image_request parses request text within fixed size and depth limits, and image_rect,
 * image_array and the number and string readers pull typed members with fallbacks.
 * image_annotation checks one annotation against its type's rules and returns a copy with
 * defaulted opacity, stroke, colour and type-specific sizes written in. The kStyleRanges table
 * backs both that check and editor_style_value_valid with the min and max queries. The history
 * helpers build entries from a document and trim old ones.
 */
#include "features/capture/core/annotation.h"

#include <cmath>

namespace qs::features::capture::core {

using shared::protocol::Array;
using shared::protocol::integer_field;
using shared::protocol::invalid_input;
using shared::protocol::Object;

namespace {

CoreError invalid_annotation(std::u16string message) { return {u"invalid_annotation", std::move(message)}; }

// Rejects null, non-numbers, anything beyond kMaxCoordinate in either sign, and NaN, since
// fabs(NaN) <= limit is false.
bool within_magnitude(const Value *value) {
  return value != nullptr && value->is_number() && std::fabs(value->as_number()) <= kMaxCoordinate;
}

bool is_hex_digit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// Writes a member unless it already holds exactly this value, so an annotation that is already
// normal keeps sharing its node with the caller's document.
void write_number(Value &object, std::u16string_view key, double number) {
  // The signbit test matters because -0.0 == 0.0: without it, a stored 0 would stay when -0 is
  // asked for, or the reverse.
  const Value *existing = object.find(key);
  if (existing != nullptr && existing->is_number() && existing->as_number() == number &&
      std::signbit(existing->as_number()) == std::signbit(number)) {
    return;
  }
  object.set(key, Value(number));
}

void write_string(Value &object, std::u16string_view key, std::u16string_view text) {
  const Value *existing = object.find(key);
  if (existing != nullptr && existing->is_string() && existing->text() == text) return;
  object.set(key, Value(text));
}

enum class Type { Rect, Ellipse, Arrow, Pencil, Marker, Redact, Mosaic, Text, Unknown };

// Any name outside these eight, including an empty one, maps to Unknown, which image_annotation
// rejects.
Type type_of(std::u16string_view name) {
  if (name == u"rect") return Type::Rect;
  if (name == u"ellipse") return Type::Ellipse;
  if (name == u"arrow") return Type::Arrow;
  if (name == u"pencil") return Type::Pencil;
  if (name == u"marker") return Type::Marker;
  if (name == u"redact") return Type::Redact;
  if (name == u"mosaic") return Type::Mosaic;
  if (name == u"text") return Type::Text;
  return Type::Unknown;
}

struct StyleRange {
  double min;
  double max;
  bool integral;
};

// Indexed by property number 0 to 5; integral rows also reject fractions, so shape variant 1.5 or
// block size 4.5 fails while opacity 0.5 passes.
constexpr StyleRange kStyleRanges[] = {
    {0, 16777215, true},  // colour 0xRRGGBB
    {0, 1, false},        // opacity
    {1, 96, false},       // stroke
    {8, 128, false},      // font size
    {0, 2, true},         // shape variant
    {4, 48, true},        // block size
};

}  // namespace

Result<Value> image_request(std::u16string_view text) {
  static const shared::protocol::ReaderMessages kMessages{
      invalid_input(u"Image request exceeds 32 MiB"),
      {u"invalid_json", u"Expected image JSON"},
      invalid_input(u"Expected an image object"),
  };
  return shared::protocol::read_json(
      text, shared::protocol::ParseOptions{kMaxImageRequestUnits, kMaxImageRequestDepth, true}, kMessages);
}

double image_number(const Value &object, std::u16string_view key, double fallback) {
  const Value *value = object.find(key);
  return value != nullptr && value->is_number() ? value->as_number() : fallback;
}

std::u16string_view image_string(const Value &object, std::u16string_view key, std::u16string_view fallback) {
  const Value *value = object.find(key);
  return value != nullptr && value->is_string() ? value->text() : fallback;
}

Result<Value> image_array(const Value &object, std::u16string_view key) {
  const Value *value = object.find(key);
  if (value == nullptr || !value->is_array()) return invalid_input(std::u16string(key) + u" must be an array");
  return *value;
}

Result<Value> image_rect(const Value &object, double width, double height) {
  // Bounds chain from earlier fields: for an image 320 wide, x may be 0 to 319, and x = 300 leaves
  // width 1 to 20, keeping the rectangle inside the image.
  QS_TRY(x, integer_field(object, u"x", 0, width - 1));
  QS_TRY(y, integer_field(object, u"y", 0, height - 1));
  QS_TRY(w, integer_field(object, u"width", 1, width - x));
  QS_TRY(h, integer_field(object, u"height", 1, height - y));
  Object rect;
  rect.reserve(4);
  rect.append(u"x", x);
  rect.append(u"y", y);
  rect.append(u"width", w);
  rect.append(u"height", h);
  return Value(std::move(rect));
}

Value image_snapshot(const Value &document) {
  Object entry;
  entry.reserve(2);
  const Value *annotations = document.find(u"annotations");
  const Value *viewport = document.find(u"viewport");
  // A missing annotations or viewport member is stored as a null Value rather than omitted.
  entry.append(u"annotations", annotations != nullptr ? *annotations : Value());
  entry.append(u"viewport", viewport != nullptr ? *viewport : Value());
  return Value(std::move(entry));
}

Value image_bounded_history(const Value &entries) {
  const Array &all = entries.as_array();
  // Keeps the newest kMaxHistory entries, dropping from the front; a list already within the limit
  // is returned unchanged.
  if (all.size() <= kMaxHistory) return entries;
  return Value(Array(all.end() - kMaxHistory, all.end()));
}

bool editor_style_value_valid(int property, double value) {
  if (property < 0 || property > 5) return false;
  const StyleRange &range = kStyleRanges[property];
  // The negated form also rejects NaN, which fails both comparisons.
  if (!(value >= range.min && value <= range.max)) return false;
  return !range.integral || std::floor(value) == value;
}

double editor_style_min(int property) { return property >= 0 && property <= 5 ? kStyleRanges[property].min : 0; }
double editor_style_max(int property) { return property >= 0 && property <= 5 ? kStyleRanges[property].max : 0; }

Result<Value> image_annotation(const Value &annotation) {
  if (!annotation.is_object()) return invalid_annotation(u"Annotation must be an object");
  // Works on a copy so a refused annotation leaves the caller's value untouched; checks run in
  // order and the first failure is the error returned.
  Value copy = annotation;

  std::u16string_view id = image_string(copy, u"id", u"");
  // The id must be 1 to 160 UTF-16 units; a missing or non-string id reads as empty and fails.
  if (id.empty() || id.size() > 160) return invalid_annotation(u"Annotation requires a stable id");

  Type type = type_of(image_string(copy, u"type", u""));
  if (type == Type::Unknown) return invalid_annotation(u"Unknown annotation type");

  if (!within_magnitude(copy.find(u"x")) || !within_magnitude(copy.find(u"y"))) {
    return invalid_annotation(u"Invalid coordinate");
  }
  // These members are optional, so each is checked only when present; x and y above are required.
  for (std::u16string_view key : {u"width", u"height", u"x2", u"y2", u"stroke", u"opacity", u"fontSize", u"blockSize"}) {
    const Value *value = copy.find(key);
    if (value != nullptr && !within_magnitude(value)) return invalid_annotation(u"Invalid numeric style");
  }

  bool boxed = type == Type::Rect || type == Type::Ellipse || type == Type::Redact || type == Type::Mosaic ||
               type == Type::Text;
  // Boxed types need width and height greater than 0; a missing one falls back to 0 and fails.
  if (boxed && !(image_number(copy, u"width", 0) > 0 && image_number(copy, u"height", 0) > 0)) {
    return invalid_annotation(u"Positive dimensions required");
  }
  // Arrows need both endpoints present; their magnitude was already checked in the loop above.
  if (type == Type::Arrow && (copy.find(u"x2") == nullptr || copy.find(u"y2") == nullptr)) {
    return invalid_annotation(u"Arrow endpoints required");
  }
  bool stroke_type = type == Type::Pencil || type == Type::Marker;
  if (stroke_type) {
    QS_TRY(points, image_array(copy, u"points"));
    const Array &list = points.as_array();
    // Pencil and marker strokes need 2 to 12000 points, each an object with in-range x and y.
    if (list.size() < 2 || list.size() > 12000) return invalid_annotation(u"Stroke needs 2\u201312000 points");
    for (const Value &point : list) {
      if (!point.is_object() || !within_magnitude(point.find(u"x")) || !within_magnitude(point.find(u"y"))) {
        return invalid_annotation(u"Invalid stroke point");
      }
    }
  }

  bool marker = type == Type::Marker;
  // A marker defaults to opacity 0.3 and stroke 24, every other type to 1 and 3; a marker without
  // opacity gets 0.3 written in.
  double opacity = image_number(copy, u"opacity", marker ? 0.3 : 1);
  if (!editor_style_value_valid(1, opacity)) return invalid_annotation(u"Opacity must be 0\u20131");
  // Mosaic opacity is checked like any other and then stored as 1 whatever was given.
  write_number(copy, u"opacity", type == Type::Mosaic ? 1 : opacity);

  double stroke = image_number(copy, u"stroke", marker ? 24 : 3);
  if (!editor_style_value_valid(2, stroke)) return invalid_annotation(u"Stroke must be 1\u201396 px");
  write_number(copy, u"stroke", stroke);

  // A missing colour becomes the default and is written back; any colour must be exactly # plus
  // six hex digits in either case.
  std::u16string_view color = image_string(copy, u"color", u"#ef4444");
  if (color.size() != 7 || color[0] != u'#') return invalid_annotation(u"Expected #rrggbb color");
  for (size_t i = 1; i < 7; ++i) {
    if (!is_hex_digit(color[i])) return invalid_annotation(u"Invalid color");
  }
  // The view may point into the member about to be replaced, so keep the text first.
  write_string(copy, u"color", std::u16string(color));

  for (std::u16string_view key : {u"fill", u"dash", u"bold"}) {
    const Value *value = copy.find(key);
    if (value != nullptr && !value->is_bool()) return invalid_annotation(u"Boolean style required");
  }
  // arrowHead and align are only checked, never written, so a missing one stays missing.
  std::u16string_view head = image_string(copy, u"arrowHead", u"end");
  if (head != u"none" && head != u"end" && head != u"both") return invalid_annotation(u"Invalid arrow style");
  std::u16string_view align = image_string(copy, u"align", u"left");
  if (align != u"left" && align != u"center" && align != u"right") return invalid_annotation(u"Invalid text alignment");

  if (type == Type::Text) {
    std::u16string_view text = image_string(copy, u"text", u"");
    // Text annotations need 1 to 10000 units of text; font size defaults to 24 and must lie in 8
    // to 128.
    if (text.empty() || text.size() > 10000) return invalid_annotation(u"Text must have 1\u201310000 characters");
    double font_size = image_number(copy, u"fontSize", 24);
    if (!editor_style_value_valid(3, font_size)) return invalid_annotation(u"Font size must be 8\u2013128");
    write_number(copy, u"fontSize", font_size);
  }
  if (type == Type::Mosaic) {
    double block = image_number(copy, u"blockSize", 12);
    // Block size defaults to 12 and must lie in 4 to 48; NaN fails the negated test.
    if (!(block >= 4 && block <= 48)) return invalid_annotation(u"Mosaic block must be 4\u201348");
    write_number(copy, u"blockSize", block);
  }
  if (type == Type::Redact) {
    const Value *shape = copy.find(u"shape");
    // shape is optional for redact, but when present must be the string rect or ellipse.
    if (shape != nullptr &&
        !(shape->is_string() && (shape->text() == u"rect" || shape->text() == u"ellipse"))) {
      return invalid_annotation(u"Unknown cover shape");
    }
  }
  return copy;
}

}  // namespace qs::features::capture::core

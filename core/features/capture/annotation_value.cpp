/*
 * Reads an annotation JSON object as numbered numeric fields, writes colour integers as text, and
 * computes arrowhead points. Every reader falls back to a default when a key is missing or
 * mistyped, so none of these functions fails. type_of feeds the tool kind as well as the arrow and
 * shape choices.
 */
#include "features/capture/annotation_value.h"

#include <algorithm>
#include <cmath>

namespace qs::features::capture {
namespace {

using shared::protocol::Value;

// Only a numeric value is used; a string "5" gives the fallback.
double number(const Value &object, std::u16string_view key, double fallback) {
  const Value *v = object.find(key);
  return v != nullptr && v->is_number() ? v->as_number() : fallback;
}

std::u16string_view type_of(const Value &annotation) {
  const Value *v = annotation.find(u"type");
  return v != nullptr && v->is_string() ? v->text() : std::u16string_view();
}

int hex_digit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The colour integer of a "#rrggbb" text; 0 for anything else.
double color_value(const Value &annotation) {
  const Value *v = annotation.find(u"color");
  if (v == nullptr || !v->is_string()) return 0;
  const std::u16string_view text = v->text();
  // Only the seven-unit long form is read, with digits in either case. Six hex digits top out at
  // 0xFFFFFF, well inside int32_t.
  if (text.size() != 7 || text[0] != u'#') return 0;
  int32_t color = 0;
  for (size_t i = 1; i < 7; ++i) {
    int d = hex_digit(text[i]);
    if (d < 0) return 0;
    color = color * 16 + d;
  }
  return color;
}

int kind_of_type(std::u16string_view type) {
  if (type == u"rect" || type == u"ellipse") return 1;
  if (type == u"arrow") return 2;
  if (type == u"text") return 3;
  if (type == u"redact" || type == u"mosaic") return 4;
  return 0;
}

}  // namespace

int annotation_tool_kind(const Value &annotation) { return kind_of_type(type_of(annotation)); }

double native_annotation_value(const Value &annotation, int field) {
  // Block size does not depend on the type, so it is answered before the type is read; the default
  // is 12.
  if (field == 10) return number(annotation, u"blockSize", 12);
  std::u16string_view type = type_of(annotation);
  bool arrow = type == u"arrow";
  switch (field) {
    case 0: return kind_of_type(type);
    case 1: return number(annotation, u"x", 0);
    case 2: return number(annotation, u"y", 0);
    // For arrows, width and height are the signed extents from start to end, so x 50 and x2 20
    // give -30; a width key is ignored.
    case 3: return arrow ? number(annotation, u"x2", 0) - number(annotation, u"x", 0) : number(annotation, u"width", 0);
    case 4: return arrow ? number(annotation, u"y2", 0) - number(annotation, u"y", 0) : number(annotation, u"height", 0);
    case 5: return color_value(annotation);
    case 6: return number(annotation, u"stroke", 0);
    case 7: return number(annotation, u"fontSize", 0);
    case 8: return number(annotation, u"opacity", 1);
    case 9: {
      // Mosaic is always variant 2 and the ellipse type is always 1. Other types are 1 only when
      // "shape" is "ellipse", so a rect can carry it too.
      if (type == u"mosaic") return 2;
      if (type == u"ellipse") return 1;
      const Value *shape = annotation.find(u"shape");
      return shape != nullptr && shape->is_string() && shape->text() == u"ellipse" ? 1 : 0;
    }
    default: return 0;
  }
}

std::u16string native_image_color(int64_t color) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string text(7, u'#');
  // The cast keeps the two's-complement bits, so -1 gives "#ffffff".
  uint32_t bits = static_cast<uint32_t>(color) & 0xFFFFFF;
  for (int i = 6; i >= 1; --i) {
    text[i] = kDigits[bits & 0xF];
    bits >>= 4;
  }
  return text;
}

double image_arrowhead_value(int index, double x1, double y1, double x2, double y2, double stroke) {
  // The negated comparisons refuse NaN as well.
  if (!(stroke >= 0 && stroke <= 96)) return 0;
  for (double v : {x1, y1, x2, y2}) {
    if (!(std::fabs(v) <= 65536)) return 0;
  }
  if (index < 0 || index > 3) return 0;
  double dx = x2 - x1;
  double dy = y2 - y1;
  double length = std::sqrt(dx * dx + dy * dy);
  // A zero-length arrow has no direction, so both head points collapse onto the tip.
  if (length == 0) return index % 2 == 0 ? x2 : y2;
  // Example: from (0,0) to (100,0) with stroke 4, head is min(45, max(14, 14)) = 14.
  double head = std::min(0.45 * length, std::max(14.0, 3.5 * stroke));
  double ux = dx / length;
  double uy = dy / length;
  // The base lies head·cos(0.5) back from the tip along the shaft, and each wing is head·sin(0.5)
  // to the side. In the example bx ≈ 100 − 12.29 = 87.71 and side ≈ 6.71.
  double bx = x2 - ux * head * std::cos(0.5);
  double by = y2 - uy * head * std::cos(0.5);
  double side = head * std::sin(0.5);
  // Indexes 0 and 1 are the first point's x and y, 2 and 3 the second's, on opposite sides of the
  // shaft.
  switch (index) {
    case 0: return bx + uy * side;
    case 1: return by - ux * side;
    case 2: return bx - uy * side;
    default: return by + ux * side;
  }
}

}  // namespace qs::features::capture

// The numeric view of one annotation (AnnotationValueField), the colour text of a colour
// integer, and the arrow-head geometry the renderer asks for.
#pragma once

#include <cstdint>
#include <string>

#include "shared/protocol/json.h"

namespace qs::features::capture {

// Fields: 0 tool kind, 1 x, 2 y, 3 width, 4 height, 5 colour, 6 stroke, 7 font size,
// 8 opacity, 9 shape variant, 10 block size; any other field is 0. Never fails: missing or
// mistyped keys give the field's default.
double native_annotation_value(const shared::protocol::Value &annotation, int field);

// The AnnotationToolKind of an annotation type ("rect" 1, "arrow" 2, ...); 0 for others.
int annotation_tool_kind(const shared::protocol::Value &annotation);

// "#" and six lower-case hexadecimal digits of the low 24 bits.
std::u16string native_image_color(int64_t color);

// One coordinate (index 0 to 3) of the two head points of an arrow; 0 when refused.
double image_arrowhead_value(int index, double x1, double y1, double x2, double y2, double stroke);

}  // namespace qs::features::capture

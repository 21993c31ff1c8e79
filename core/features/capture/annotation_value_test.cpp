/*
 * Checks the numeric field view of annotations, the colour texts and the arrowhead geometry
 * against hand-worked values. Annotations are built from JSON literals through the parse helper.
 * Fields are compared one index at a time, including indexes past the last field.
 */
#include "features/capture/annotation_value.h"

#include <cmath>
#include <limits>

#include "features/capture/session_test_support.h"

namespace qs::features::capture {
namespace {

using shared::protocol::Value;
using testing::parse;

TEST(AnnotationValueTest, FieldsOfABoxedAnnotation) {
  Value rect = parse(uR"({"id":"a","type":"rect","x":5,"y":6,"width":7,"height":8,"color":"#F26769","stroke":3,
                         "opacity":0.5,"fontSize":20})");
  // 15886185 is 0xF26769. The missing blockSize gives 12, and field 11 lies beyond the last field,
  // so it reads 0.
  const double expected[] = {1, 5, 6, 7, 8, 15886185, 3, 20, 0.5, 0, 12, 0};
  for (int field = 0; field < 12; ++field) EXPECT_EQ(native_annotation_value(rect, field), expected[field]) << field;
  EXPECT_EQ(native_annotation_value(rect, -1), 0);
}

TEST(AnnotationValueTest, DefaultsArrowExtentsAndVariants) {
  Value bare = parse(uR"({"type":"pencil"})");
  // Pencil is no known kind, so only opacity's 1 and block size's 12 differ from zero.
  const double defaults[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 12};
  for (int field = 0; field <= 10; ++field) EXPECT_EQ(native_annotation_value(bare, field), defaults[field]) << field;

  Value arrow = parse(uR"({"type":"arrow","x":50,"y":10,"x2":20,"y2":4,"width":99})");
  EXPECT_EQ(native_annotation_value(arrow, 0), 2);
  // The width of 99 is ignored: x2 − x = 20 − 50 and y2 − y = 4 − 10.
  EXPECT_EQ(native_annotation_value(arrow, 3), -30);
  EXPECT_EQ(native_annotation_value(arrow, 4), -6);

  struct Case {
    const char16_t *json;
    double kind, variant;
  } cases[] = {
      {uR"({"type":"ellipse"})", 1, 1},
      {uR"({"type":"mosaic","shape":"ellipse"})", 4, 2},
      {uR"({"type":"redact","shape":"ellipse"})", 4, 1},
      {uR"({"type":"redact","shape":"rect"})", 4, 0},
      {uR"({"type":"rect","shape":"ellipse"})", 1, 1},
      {uR"({"type":"text"})", 3, 0},
      {uR"({"type":"marker"})", 0, 0},
      {uR"({"type":5})", 0, 0},
  };
  for (const Case &c : cases) {
    Value a = parse(c.json);
    EXPECT_EQ(native_annotation_value(a, 0), c.kind) << testing::utf8(c.json);
    EXPECT_EQ(native_annotation_value(a, 9), c.variant) << testing::utf8(c.json);
  }
}

TEST(AnnotationValueTest, ColourTexts) {
  EXPECT_EQ(native_image_color(0xF26769), u"#f26769");
  EXPECT_EQ(native_image_color(0), u"#000000");
  EXPECT_EQ(native_image_color(0xABCDEF), u"#abcdef");
  EXPECT_EQ(native_image_color(-1), u"#ffffff");
  // Mixed-case hex is accepted; "G" is no hex digit, so the whole colour reads 0.
  EXPECT_EQ(native_annotation_value(parse(uR"({"color":"#abcDEF"})"), 5), 0xABCDEF);
  EXPECT_EQ(native_annotation_value(parse(uR"({"color":"#abcDEG"})"), 5), 0);
  EXPECT_EQ(native_annotation_value(parse(uR"({"color":5})"), 5), 0);
}

TEST(ArrowheadTest, HeadPointsOfAHorizontalArrow) {
  // Stroke 4 gives head 14: the x is 100 minus 14·cos(0.5), and the y is ±14·sin(0.5) across the
  // horizontal shaft.
  const double expected[] = {87.71384413353478, -6.711957540458842, 87.71384413353478, 6.711957540458842};
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(::image_arrowhead_value(i, 0, 0, 100, 0, 4), expected[i]) << i;
    // Stroke 97 is just beyond the inclusive 96 limit, so every index is refused.
    EXPECT_EQ(::image_arrowhead_value(i, 0, 0, 100, 0, 97), 0) << i;
  }
  EXPECT_EQ(::image_arrowhead_value(4, 0, 0, 100, 0, 4), 0);
  EXPECT_EQ(::image_arrowhead_value(-1, 0, 0, 100, 0, 4), 0);
}

TEST(ArrowheadTest, LongStrokesShortArrowsAndRefusals) {
  // A short arrow caps the head at 45% of its length; a wide stroke lengthens it.
  double h = 0.45 * 20;
  // Length 20 caps the head at 9, below the 14 minimum the stroke alone would give.
  EXPECT_DOUBLE_EQ(image_arrowhead_value(0, 0, 0, 20, 0, 4), 20 - h * std::cos(0.5));
  h = 3.5 * 10;
  // A vertical shaft of 200 with stroke 10 gives head 35, since 3.5·10 beats 14 and stays under
  // 90. Index 3 is the second point's y, which has no sideways shift because ux is 0.
  EXPECT_DOUBLE_EQ(image_arrowhead_value(3, 0, 0, 0, 200, 10), 200 - h * std::cos(0.5));
  // Zero length: both points are the tip.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(image_arrowhead_value(i, 7, 9, 7, 9, 4), i % 2 == 0 ? 7 : 9);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Bounds are inclusive: stroke 96 and coordinate −65536 pass, while −0.5, 65536.5, NaN and
  // infinity are refused.
  EXPECT_EQ(image_arrowhead_value(0, 0, 0, 100, 0, -0.5), 0);
  EXPECT_NE(image_arrowhead_value(0, 0, 0, 100, 0, 96), 0);
  EXPECT_EQ(image_arrowhead_value(0, 65536.5, 0, 100, 0, 4), 0);
  EXPECT_NE(image_arrowhead_value(0, -65536, 0, 100, 0, 4), 0);
  EXPECT_EQ(image_arrowhead_value(0, 0, nan, 100, 0, 4), 0);
  EXPECT_EQ(image_arrowhead_value(0, 0, 0, 100, 0, nan), 0);
  EXPECT_EQ(image_arrowhead_value(0, 0, 0, INFINITY, 0, 4), 0);
}

}  // namespace
}  // namespace qs::features::capture

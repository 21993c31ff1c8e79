/*
 * Checks the core's stateless helpers through the C interface: input and text events encoded as
 * JSON strings, the crop_rect request reader with its size, nesting and type limits, selection
 * geometry returned as double arrays, and the release of returned constants. Tests make their
 * inputs with text and release them, while take and take_doubles copy a result and release it.
 * Refusals answer an empty string or an ok false JSON error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "blackbox.h"

using namespace blackbox;

namespace {

class Foundation : public ::testing::Test {
 protected:
  void SetUp() override { core_init(); }
};

// Copies a returned double array and releases it, so the caller owns only the vector; the pointer
// must be 8-byte aligned for doubles.
std::vector<double> take_doubles(CoreDoubleArray a) {
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
  std::vector<double> out(a, a + count_of(a));
  core_release(a);
  return out;
}

TEST_F(Foundation, InputEventsThroughTheInterface) {
  CoreString empty = text(u"");
  EXPECT_EQ(take(ui_input_event(1, 0, empty, 10, 20.5, 0, 0)), u"{\"type\":\"pointerDown\",\"x\":10,\"y\":20.5}");
  EXPECT_EQ(take(ui_input_event(5, 5, empty, 1, 2, 0, -3)),
            u"{\"type\":\"scroll\",\"x\":1,\"y\":2,\"deltaX\":0,\"deltaY\":-3,\"mod\":true,\"shift\":false,"
            u"\"precise\":true}");
  // Refused events come back as an empty string: a modifier value of 8, a coordinate of 1000000.5,
  // and a NaN argument.
  EXPECT_EQ(take(ui_input_event(1, 8, empty, 10, 20.5, 0, 0)), u"");
  EXPECT_EQ(take(ui_input_event(1, 0, empty, 1000000.5, 0, 0, 0)), u"");
  EXPECT_EQ(take(ui_input_event(1, 0, empty, 0, 0, std::numeric_limits<double>::quiet_NaN(), 0)), u"");

  CoreString id = text(u"annotation.text");
  CoreString ab = text(u"ab");
  EXPECT_EQ(take(ui_text_event(1, id, 3, 7, 0, 2, ab, 2, 2, 2)),
            u"{\"type\":\"field\",\"id\":\"annotation.text\",\"token\":3,\"expectedVersion\":7,\"edit\":{\"type\":"
            u"\"replace\",\"start\":0,\"end\":2,\"text\":\"ab\",\"selection\":{\"kind\":\"undirected\",\"anchor\":2,"
            u"\"focus\":2}}}");
  core_release(ab);
  core_release(id);
  core_release(empty);
}

TEST_F(Foundation, CropRectAndTheRequestReader) {
  // The region from -10 to 10 is clipped to the 100 by 100 source, leaving 10 by 10 at the origin.
  EXPECT_EQ(call(crop_rect, u"{\"sourceWidth\":100,\"sourceHeight\":100,\"x\":-10,\"y\":-10,\"width\":20,\"height\":20}"),
            u"{\"ok\":true,\"rect\":{\"x\":0,\"y\":0,\"width\":10,\"height\":10}}");
  // A region starting at x 100 touches only the source's edge, so no pixels intersect.
  EXPECT_EQ(call(crop_rect, u"{\"sourceWidth\":100,\"sourceHeight\":100,\"x\":100,\"y\":0,\"width\":10,\"height\":10}"),
            u"{\"ok\":false,\"error\":{\"code\":\"empty_crop\",\"message\":\"The selected region does not intersect "
            u"the image\"}}");

  const std::u16string body = u"{\"sourceWidth\":100.0,\"sourceHeight\":100,\"x\":0,\"y\":0,\"width\":20,\"height\":20}";
  // Padded to exactly 65536 code units, the request is accepted and 100.0 reads as an integer; one
  // more space makes it too large.
  std::u16string padded = body + std::u16string(65536 - body.size(), u' ');
  EXPECT_EQ(call(crop_rect, padded), u"{\"ok\":true,\"rect\":{\"x\":0,\"y\":0,\"width\":20,\"height\":20}}");
  EXPECT_EQ(call(crop_rect, padded + u" "),
            u"{\"ok\":false,\"error\":{\"code\":\"invalid_input\",\"message\":\"Request is too large\"}}");

  // The object plus 15 arrays makes 16 levels, the most that is read; the literal below with 16
  // arrays makes 17 and is refused, as are duplicate keys and empty input.
  std::u16string deep = u"{\"a\":";
  for (int i = 0; i < 15; ++i) deep += u"[";
  for (int i = 0; i < 15; ++i) deep += u"]";
  deep += u"}";
  const std::u16string invalid_json =
      u"{\"ok\":false,\"error\":{\"code\":\"invalid_json\",\"message\":\"Expected a valid JSON object\"}}";
  for (std::u16string bad : {std::u16string(u"{\"x\":1,\"x\":1}"), std::u16string(u""), std::u16string(u"{\"a\":[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]}")}) {
    EXPECT_EQ(call(crop_rect, bad), invalid_json) << narrow(bad);
  }
  EXPECT_NE(call(crop_rect, deep), invalid_json);  // 16 levels are read
  // Valid JSON that is not an object is invalid_input, not invalid_json.
  for (const char16_t *other : {u"[]", u"null"}) {
    EXPECT_EQ(call(crop_rect, other),
              u"{\"ok\":false,\"error\":{\"code\":\"invalid_input\",\"message\":\"Expected a JSON object\"}}");
  }
  EXPECT_EQ(call(crop_rect, u"{\"sourceWidth\":3.5}"),
            u"{\"ok\":false,\"error\":{\"code\":\"invalid_input\",\"message\":\"sourceWidth must be an integer "
            u"between 1 and 32768\"}}");
  // A string value fails the type check with its own message, apart from the range message that a
  // non-integer number gets.
  EXPECT_EQ(call(crop_rect, u"{\"sourceWidth\":\"3\"}"),
            u"{\"ok\":false,\"error\":{\"code\":\"invalid_input\",\"message\":\"sourceWidth must be a number\"}}");
}

TEST_F(Foundation, SelectionGeometryThroughTheInterface) {
  EXPECT_EQ(take_doubles(selection_transform(-1, 0, 0, 0, 10, 10, 0, 0, 50, 50, 0, 0, 40, 40, 0)),
            (std::vector<double>{30, 30, 10, 10}));
  EXPECT_EQ(take_doubles(selection_transform(0, 0, 10, 10, 20, 20, 0, 0, 50, 50, 0, 0, 100, 100, 2)),
            (std::vector<double>{28, 28, 2, 2}));
  EXPECT_EQ(take_doubles(selection_transform(-1, 1, 30, 10, -20, 5, 0, 0, -25, 0, 0, 0, 100, 100, 0))[0], 20);
  EXPECT_EQ(selection_hit_handle(0, 0, 0, 100, 50, 5, 5, 6), 0);
  EXPECT_EQ(selection_hit_handle(0, 0, 0, 100, 50, 50, -6, 6), 1);
  EXPECT_EQ(selection_hit_handle(0, 0, 0, 100, 50, 50, 6, 6), -1);
  EXPECT_EQ(selection_hit_handle(0, 0, 0, 100, 50, 94, 25, 6), 3);
  EXPECT_EQ(take_doubles(selection_handle_point(1, 1, 0, 0, 5, 5)), (std::vector<double>{2, 0}));
  EXPECT_EQ(take_doubles(selection_handle_point(1, 0, 0, 0, 5, 5)), (std::vector<double>{2.5, 0}));
  EXPECT_EQ(take_doubles(selection_handle_point(1, 1, -5, 0, 5, 5)), (std::vector<double>{-2, 0}));
  // The corners 10,20 and 4,2 give x 4 and y 2, width 10 minus 4 is 6, and height 20 minus 2 is
  // 18.
  EXPECT_EQ(take_doubles(selection_region(10, 20, 4, 2)), (std::vector<double>{4, 2, 6, 18}));
  // A point 3 inside the left edge lies within band 5; the centre and a point 5 outside the right
  // edge do not.
  EXPECT_EQ(selection_border_contains(0, 0, 100, 100, 3, 50, 5), 1);
  EXPECT_EQ(selection_border_contains(0, 0, 100, 100, 50, 50, 5), 0);
  EXPECT_EQ(selection_border_contains(0, 0, 100, 100, 105, 50, 5), 0);
  EXPECT_EQ(selection_contains(10, 10, -10, -10, 0, 10), 1);
}

// A constant returned for a refused event can be released several times and still reads as an
// empty string.
TEST_F(Foundation, ReturnedConstantsSurviveRepeatedReleases) {
  CoreString empty = text(u"");
  CoreString refused = ui_input_event(0, 0, empty, 0, 0, 0, 0);
  core_release(refused);
  core_release(refused);
  core_release(refused);
  EXPECT_EQ(count_of(refused), 0);
  EXPECT_EQ(refused[0], 0);
  core_release(empty);
}

}  // namespace

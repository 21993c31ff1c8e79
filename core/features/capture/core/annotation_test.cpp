/*
 * Tests image_annotation's normalisation, limits, refusals and treatment of its argument. It also
 * tests the image_rect, image_array and image_bounded_history readers, the style ranges and
 * image_request's depth and shape rules. Errors are compared as "code: message" text from
 * error_of, and normalised results are compared as exact serialised text, so both member order and
 * values are pinned.
 */
#include "features/capture/core/annotation.h"

#include <gtest/gtest.h>

#include "features/capture/core/test_support.h"

#include <cmath>
#include <limits>

using namespace qs::shared::protocol;
using namespace qs::features::capture::core;
using namespace qs::features::capture::core::testing;

namespace {


// Defaults are appended after the existing keys in a fixed order: opacity, stroke, color, then
// fontSize for text or blockSize for mosaic. Marker defaults differ from the rest: opacity 0.3 and
// stroke 24. The mosaic case shows a given opacity of 0.5 written back as 1, and the arrow case
// keeps a width of -1, since arrows are not checked for positive dimensions.
TEST(ImageAnnotation, NormalisesDefaultsInOrder) {
  struct Case {
    std::u16string_view input;
    const char *expected;
  } cases[] = {
      {uR"({"id":"a","type":"rect","x":0,"y":0,"width":10,"height":5})",
       R"({"id":"a","type":"rect","x":0,"y":0,"width":10,"height":5,"opacity":1,"stroke":3,"color":"#ef4444"})"},
      {uR"({"id":"m","type":"marker","x":0,"y":0,"points":[{"x":0,"y":0},{"x":1,"y":1,"p":0.5}]})",
       R"({"id":"m","type":"marker","x":0,"y":0,"points":[{"x":0,"y":0},{"x":1,"y":1,"p":0.5}],"opacity":0.3,"stroke":24,"color":"#ef4444"})"},
      // A key that exists keeps its place, even when its value is replaced; unknown keys stay.
      {uR"({"color":5,"id":"z","type":"mosaic","opacity":0.5,"x":1,"y":2,"width":3,"height":4,"extra":[1]})",
       R"({"color":"#ef4444","id":"z","type":"mosaic","opacity":1,"x":1,"y":2,"width":3,"height":4,"extra":[1],"stroke":3,"blockSize":12})"},
      {uR"({"id":"b","type":"mosaic","x":0,"y":0,"width":1,"height":1,"blockSize":4.5,"color":"#ABCDEF"})",
       R"({"id":"b","type":"mosaic","x":0,"y":0,"width":1,"height":1,"blockSize":4.5,"color":"#ABCDEF","opacity":1,"stroke":3})"},
      {uR"({"id":"t","type":"text","x":0,"y":0,"width":1,"height":1,"text":"Hi"})",
       R"({"id":"t","type":"text","x":0,"y":0,"width":1,"height":1,"text":"Hi","opacity":1,"stroke":3,"color":"#ef4444","fontSize":24})"},
      // fontSize and blockSize are written only for their own types; shape is tested on redact only.
      {uR"({"id":"r","type":"rect","x":0,"y":0,"width":1,"height":1,"blockSize":60,"fontSize":2,"shape":"star"})",
       R"({"id":"r","type":"rect","x":0,"y":0,"width":1,"height":1,"blockSize":60,"fontSize":2,"shape":"star","opacity":1,"stroke":3,"color":"#ef4444"})"},
      {uR"({"id":"w","type":"arrow","x":0,"y":0,"x2":5,"y2":5,"width":-1,"arrowHead":"both","fill":false})",
       R"({"id":"w","type":"arrow","x":0,"y":0,"x2":5,"y2":5,"width":-1,"arrowHead":"both","fill":false,"opacity":1,"stroke":3,"color":"#ef4444"})"},
  };
  // Any failing case prints its error message before the comparison is reached.
  for (const Case &c : cases) {
    Result<Value> r = image_annotation(J(c.input));
    ASSERT_TRUE(r.ok()) << error_of(r);
    EXPECT_EQ(S(*r), c.expected);
  }
}

// Each limit is tried at its bound and one past it. Ids of 160 units, coordinates of ±65536, text
// of 10000 units with fontSize 128 and strokes of 12000 points all pass. An id of 161 units, text
// of 10001 units and a stroke of 12001 points are refused.
TEST(ImageAnnotation, LimitsAtTheirEdges) {
  std::u16string id160(160, u'i');
  std::u16string text10000(10000, u'x');
  Value ok_id = J(u"{\"id\":\"" + id160 + u"\",\"type\":\"rect\",\"x\":65536,\"y\":-65536,\"width\":1,\"height\":1}");
  EXPECT_TRUE(image_annotation(ok_id).ok());
  Value ok_text = J(u"{\"id\":\"t\",\"type\":\"text\",\"x\":0,\"y\":0,\"width\":1,\"height\":1,\"fontSize\":128,\"text\":\"" +
                    text10000 + u"\"}");
  EXPECT_TRUE(image_annotation(ok_text).ok());
  std::u16string points = u"[";
  for (int i = 0; i < 12000; ++i) points += i ? u",{\"x\":1,\"y\":2}" : u"{\"x\":1,\"y\":2}";
  Value long_stroke = J(u"{\"id\":\"p\",\"type\":\"pencil\",\"x\":0,\"y\":0,\"points\":" + points + u"]}");
  EXPECT_TRUE(image_annotation(long_stroke).ok());
  Value too_long = long_stroke;
  // One more point brings the stroke to 12001, one over the limit.
  too_long.mutable_object().find(u"points")->mutable_array().push_back(J(uR"({"x":0,"y":0})"));
  EXPECT_EQ(error_of(image_annotation(too_long)), "invalid_annotation: Stroke needs 2\u201312000 points");

  // An over-long id gets the same message as an empty or non-text id.
  Value long_id = J(u"{\"id\":\"" + id160 + u"i\",\"type\":\"rect\",\"x\":0,\"y\":0,\"width\":1,\"height\":1}");
  EXPECT_EQ(error_of(image_annotation(long_id)), "invalid_annotation: Annotation requires a stable id");
  Value long_text = J(u"{\"id\":\"t\",\"type\":\"text\",\"x\":0,\"y\":0,\"width\":1,\"height\":1,\"text\":\"" + text10000 +
                      u"x\"}");
  EXPECT_EQ(error_of(image_annotation(long_text)), "invalid_annotation: Text must have 1\u201310000 characters");
}

// The cases follow the validator's check order, so each input is valid up to the single fault its
// message names. For example, {"x":0} with no y fails as a coordinate before dimensions are read.
// A numeric style key such as blockSize is checked whenever present, even on a type that never
// gets it written. An arrow's x2 of 70000 fails as a numeric style, not as a coordinate. Missing
// points are reported as invalid_input by image_array rather than as invalid_annotation.
TEST(ImageAnnotation, RefusalsInCheckOrder) {
  struct Case {
    std::u16string_view input;
    const char *error;
  } cases[] = {
      {u"[1]", "invalid_annotation: Annotation must be an object"},
      {uR"({"id":"","type":"rect"})", "invalid_annotation: Annotation requires a stable id"},
      {uR"({"id":7,"type":"rect"})", "invalid_annotation: Annotation requires a stable id"},
      {uR"({"id":"a","type":"Rect","x":0,"y":0})", "invalid_annotation: Unknown annotation type"},
      {uR"({"id":"a","type":"rect","x":65536.5,"y":0})", "invalid_annotation: Invalid coordinate"},
      {uR"({"id":"a","type":"rect","x":0})", "invalid_annotation: Invalid coordinate"},
      {uR"({"id":"a","type":"rect","x":0,"y":"1"})", "invalid_annotation: Invalid coordinate"},
      {uR"({"id":"a","type":"rect","x":0,"y":0,"width":1,"height":1,"blockSize":null})",
       "invalid_annotation: Invalid numeric style"},
      {uR"({"id":"a","type":"arrow","x":0,"y":0,"x2":70000,"y2":0})", "invalid_annotation: Invalid numeric style"},
      {uR"({"id":"a","type":"rect","x":0,"y":0,"width":0,"height":5})", "invalid_annotation: Positive dimensions required"},
      {uR"({"id":"a","type":"text","x":0,"y":0,"width":5,"text":"x"})", "invalid_annotation: Positive dimensions required"},
      {uR"({"id":"a","type":"arrow","x":0,"y":0,"x2":1})", "invalid_annotation: Arrow endpoints required"},
      {uR"({"id":"a","type":"marker","x":0,"y":0})", "invalid_input: points must be an array"},
      {uR"({"id":"a","type":"pencil","x":0,"y":0,"points":[{"x":0,"y":0}]})",
       "invalid_annotation: Stroke needs 2\u201312000 points"},
      {uR"({"id":"a","type":"pencil","x":0,"y":0,"points":[{"x":0,"y":0},{"x":0}]})",
       "invalid_annotation: Invalid stroke point"},
      {uR"({"id":"a","type":"pencil","x":0,"y":0,"points":[{"x":0,"y":0},5]})", "invalid_annotation: Invalid stroke point"},
      {uR"({"id":"a","type":"mosaic","x":0,"y":0,"width":1,"height":1,"opacity":2})", "invalid_annotation: Opacity must be 0\u20131"},
      {uR"({"id":"a","type":"rect","x":0,"y":0,"width":1,"height":1,"stroke":0.5})", "invalid_annotation: Stroke must be 1\u201396 px"},
      {uR"({"id":"a","type":"rect","x":0,"y":0,"width":1,"height":1,"color":"#fffff"})", "invalid_annotation: Expected #rrggbb color"},
      {uR"({"id":"a","type":"rect","x":0,"y":0,"width":1,"height":1,"color":"1234567"})", "invalid_annotation: Expected #rrggbb color"},
      {uR"({"id":"a","type":"rect","x":0,"y":0,"width":1,"height":1,"color":"#abcdeg"})", "invalid_annotation: Invalid color"},
      {uR"({"id":"a","type":"rect","x":0,"y":0,"width":1,"height":1,"fill":null})", "invalid_annotation: Boolean style required"},
      {uR"({"id":"a","type":"rect","x":0,"y":0,"width":1,"height":1,"bold":1})", "invalid_annotation: Boolean style required"},
      {uR"({"id":"a","type":"rect","x":0,"y":0,"width":1,"height":1,"arrowHead":"start"})", "invalid_annotation: Invalid arrow style"},
      {uR"({"id":"a","type":"rect","x":0,"y":0,"width":1,"height":1,"align":"justify"})", "invalid_annotation: Invalid text alignment"},
      {uR"({"id":"a","type":"text","x":0,"y":0,"width":1,"height":1,"text":7})",
       "invalid_annotation: Text must have 1\u201310000 characters"},
      {uR"({"id":"a","type":"text","x":0,"y":0,"width":1,"height":1,"text":"x","fontSize":7.5})",
       "invalid_annotation: Font size must be 8\u2013128"},
      {uR"({"id":"a","type":"mosaic","x":0,"y":0,"width":1,"height":1,"blockSize":3})", "invalid_annotation: Mosaic block must be 4\u201348"},
      {uR"({"id":"a","type":"redact","x":0,"y":0,"width":1,"height":1,"shape":"circle"})", "invalid_annotation: Unknown cover shape"},
      {uR"({"id":"a","type":"redact","x":0,"y":0,"width":1,"height":1,"shape":1})", "invalid_annotation: Unknown cover shape"},
  };
  // The input text is attached to each failure, so the failing case can be identified.
  for (const Case &c : cases) EXPECT_EQ(error_of(image_annotation(J(c.input))), c.error) << utf8(c.input);
  // ellipse is an accepted cover shape, unlike circle and non-text shapes above.
  EXPECT_TRUE(image_annotation(J(uR"({"id":"a","type":"redact","x":0,"y":0,"width":1,"height":1,"shape":"ellipse"})")).ok());
}

// Validation writes its defaults only into the result. Validating a result that is already normal
// returns the same node.
TEST(ImageAnnotation, LeavesItsArgumentAloneAndSharesNormalAnnotations) {
  Value given = J(uR"({"id":"a","type":"rect","x":0,"y":0,"width":10,"height":5})");
  Value before = given;
  Result<Value> first = image_annotation(given);
  ASSERT_TRUE(first.ok());
  // given is still the same node as the copy taken before the call.
  EXPECT_TRUE(given.same_node(before));
  // Six members: opacity, stroke and color were added only to the result.
  EXPECT_EQ(given.as_object().size(), 6u);
  // Validating an annotation that is already normal copies nothing.
  Result<Value> again = image_annotation(*first);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->same_node(*first));
}

// Inside a 320 by 200 image, x ranges over 0 to 319 and width over 1 to 320 minus x. Members other
// than the four rectangle keys are dropped from the result.
TEST(ImageReaders, RectHistoryAndStyleRanges) {
  EXPECT_EQ(S(*image_rect(J(uR"({"x":319,"y":199,"width":1,"height":1,"more":1})"), 320, 200)),
            R"({"x":319,"y":199,"width":1,"height":1})");
  // 320 is one past the last column of a 320-wide image.
  EXPECT_EQ(error_of(image_rect(J(uR"({"x":320,"y":0,"width":1,"height":1})"), 320, 200)),
            "invalid_input: x must be an integer between 0 and 319");
  // The width limit comes from 320 − 300 = 20.
  EXPECT_EQ(error_of(image_rect(J(uR"({"x":300,"y":0,"width":100,"height":1})"), 320, 200)),
            "invalid_input: width must be an integer between 1 and 20");
  EXPECT_EQ(error_of(image_array(J(uR"({"ids":{}})"), u"ids")), "invalid_input: ids must be an array");

  Array entries;
  // There are 101 entries, valued 0 to 100. The oldest, 0, is dropped, so the first entry kept is
  // 1. With exactly 100 entries nothing is dropped.
  for (int i = 0; i < 101; ++i) entries.emplace_back(i);
  Value bounded = image_bounded_history(Value(entries));
  ASSERT_EQ(bounded.as_array().size(), 100u);
  EXPECT_EQ(bounded.as_array().front().as_number(), 1);
  entries.pop_back();
  EXPECT_EQ(image_bounded_history(Value(entries)).as_array().size(), 100u);

  // Property 4, the shape variant, and property 5, blockSize, take only integers. Note that
  // image_annotation above accepts a blockSize of 4.5. Stroke refuses 0 and NaN is refused.
  // Indices outside 0 to 5 are invalid both ways.
  EXPECT_TRUE(editor_style_value_valid(1, 0.5));
  EXPECT_TRUE(editor_style_value_valid(4, 2));
  EXPECT_TRUE(editor_style_value_valid(0, 16777215));
  EXPECT_FALSE(editor_style_value_valid(0, 16777216));
  EXPECT_FALSE(editor_style_value_valid(4, 1.5));
  EXPECT_FALSE(editor_style_value_valid(5, 4.5));
  EXPECT_FALSE(editor_style_value_valid(2, 0));
  EXPECT_FALSE(editor_style_value_valid(1, std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(editor_style_value_valid(6, 1));
  EXPECT_FALSE(editor_style_value_valid(-1, 0));
  // These bounds agree with the annotation messages "Font size must be 8–128" and "Mosaic block
  // must be 4–48". For an unknown index, editor_style_max answers 0.
  EXPECT_EQ(qs::features::capture::core::editor_style_min(3), 8);
  EXPECT_EQ(qs::features::capture::core::editor_style_max(5), 48);
  EXPECT_EQ(qs::features::capture::core::editor_style_max(6), 0);
}

// The depth limit is tested at 32 and 33 levels. Repeated keys are refused with invalid_json, and
// a top-level array with invalid_input.
TEST(ImageRequest, DepthAndShape) {
  // nested(n) is an object whose member holds n − 1 nested arrays, n levels in all. For example,
  // nested(3) is {"a":[[]]}.
  auto nested = [](int levels) {
    return u"{\"a\":" + std::u16string(static_cast<size_t>(levels - 1), u'[') +
           std::u16string(static_cast<size_t>(levels - 1), u']') + u"}";
  };
  EXPECT_TRUE(image_request(nested(32)).ok());
  EXPECT_EQ(utf8(image_request(nested(33)).error().message), "Expected image JSON");
  EXPECT_EQ(utf8(image_request(u"{\"a\":1,\"a\":1}").error().code), "invalid_json");
  Result<Value> array = image_request(u"[]");
  EXPECT_EQ(utf8(array.error().code) + ": " + utf8(array.error().message), "invalid_input: Expected an image object");
}

}  // namespace

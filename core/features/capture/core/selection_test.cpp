/*
 * Drives image_selection end to end with JSON requests built as text. outcome reduces each answer
 * to "code: message" or to the serialized document. The tests cover hit priority and the selection
 * fallback, per-shape reach, handle transforms and clamping, the order of request refusals, and
 * image_hit_index on mixed arrays.
 */
#include "features/capture/core/selection.h"

#include <gtest/gtest.h>

#include "features/capture/core/test_support.h"

#include <cmath>

using namespace qs::shared::protocol;
using namespace qs::features::capture::core;
using namespace qs::features::capture::core::testing;

namespace {

std::string outcome(const Result<Value> &r) {
  if (!r.ok()) return utf8(r.error().code) + ": " + utf8(r.error().message);
  return S(*r->find(u"document"));
}

// Builds a hit request; extra is spliced in raw and must begin with a comma.
std::string hit_at(std::u16string_view annotations, double x, double y, double tolerance,
                   std::u16string_view extra = u"") {
  std::u16string request = u"{\"action\":\"hit\",\"x\":" + number_text(x) + u",\"y\":" + number_text(y) +
                           u",\"tolerance\":" + number_text(tolerance) + u",\"annotations\":" +
                           std::u16string(annotations) + std::u16string(extra) + u"}";
  return outcome(image_selection(J(request)));
}

// A 50-square mosaic under two identical 100-square rectangles, with "b" listed last.
constexpr std::u16string_view kStack = uR"([
  {"id":"m","type":"mosaic","x":0,"y":0,"width":50,"height":50},
  {"id":"a","type":"rect","x":0,"y":0,"width":100,"height":100},
  {"id":"b","type":"rect","x":0,"y":0,"width":100,"height":100}])";

TEST(ImageSelectionHit, CoversFirstThenTopmost) {
  // (0,0) lies on both rectangle borders, yet the mosaic wins because covers are tested first. At
  // (100,0), "b" wins as the later entry.
  EXPECT_EQ(hit_at(kStack, 0, 0, 2), R"({"id":"m"})");
  EXPECT_EQ(hit_at(kStack, 100, 0, 2), R"({"id":"b"})");
  // (75,75) is inside the rectangles but farther than the 2 + 1.5 reach from their borders, and it
  // is outside the mosaic.
  EXPECT_EQ(hit_at(kStack, 75, 75, 2), R"({"id":null})");
  constexpr std::u16string_view one = uR"([{"id":"a","type":"rect","x":0,"y":0,"width":100,"height":100}])";
  EXPECT_EQ(hit_at(one, 50, 50, 2), R"({"id":null})");
  // The interior hits only through the selectedID fallback, which textOnly true or 1 turns off.
  // The string "yes" does not count as true.
  EXPECT_EQ(hit_at(one, 50, 50, 2, uR"(,"selectedID":"a")"), R"({"id":"a"})");
  EXPECT_EQ(hit_at(one, 50, 50, 2, uR"(,"selectedID":"a","textOnly":true)"), R"({"id":null})");
  EXPECT_EQ(hit_at(one, 50, 50, 2, uR"(,"selectedID":"a","textOnly":1)"), R"({"id":null})");
  EXPECT_EQ(hit_at(one, 50, 50, 2, uR"(,"selectedID":"a","textOnly":"yes")"), R"({"id":"a"})");
  EXPECT_EQ(hit_at(one, 150, 50, 2, uR"(,"selectedID":"a")"), R"({"id":null})");
}

TEST(ImageSelectionHit, ShapesAndReach) {
  // Stroke 4 and tolerance 4 reach 6 units; the band's right edge is open.
  constexpr std::u16string_view r = uR"([{"id":"r","type":"rect","x":100,"y":100,"width":50,"height":50,"stroke":4}])";
  // The box spans 100 to 150 and reach is 4 + 4/2 = 6, so 94 is just on the left band edge while
  // 156 misses.
  EXPECT_EQ(hit_at(r, 94, 120, 4), R"({"id":"r"})");
  EXPECT_EQ(hit_at(r, 156, 120, 4), R"({"id":null})");
  for (auto [x, y] : {std::pair{94.1, 120.0}, {155.9, 120.0}, {120.0, 94.1}, {120.0, 155.9}}) {
    EXPECT_EQ(hit_at(r, x, y, 4), R"({"id":"r"})") << x << "," << y;
  }
  // A thin ellipse is hit anywhere inside its grown outline.
  constexpr std::u16string_view e = uR"([{"id":"e","type":"ellipse","x":0,"y":0,"width":4,"height":40,"stroke":2}])";
  // Reach 2 + 1 = 3 is not less than the semi-axis 2, so the centre hits. The grown semi-axis is
  // 5, so x = 6.9 is inside (4.9/5 < 1) and 7.1 is outside.
  EXPECT_EQ(hit_at(e, 2, 20, 2), R"({"id":"e"})");
  EXPECT_EQ(hit_at(e, 6.9, 20, 2), R"({"id":"e"})");
  EXPECT_EQ(hit_at(e, 7.1, 20, 2), R"({"id":null})");
  constexpr std::u16string_view big = uR"([{"id":"e","type":"ellipse","x":0,"y":0,"width":100,"height":100}])";
  // Default stroke 3 at tolerance 0 gives reach 1.5. The centre misses, while y = 0.5 lies inside
  // the band around the top edge.
  EXPECT_EQ(hit_at(big, 50, 50, 0), R"({"id":null})");
  EXPECT_EQ(hit_at(big, 50, 0.5, 0), R"({"id":"e"})");
  // Arrow: the wing point of a 100-long arrow lies about 6.7 off the shaft.
  constexpr std::u16string_view a = uR"([{"id":"w","type":"arrow","x":0,"y":0,"x2":100,"y2":0}])";
  // Head length is 14 here, so this point is the tip of a wing.
  double wing_x = 100 - 14 * std::cos(0.5);
  double wing_y = 14 * std::sin(0.5);
  EXPECT_EQ(hit_at(a, wing_x, wing_y, 0), R"({"id":"w"})");
  EXPECT_EQ(hit_at(a, wing_x, -wing_y, 0), R"({"id":"w"})");
  // Reach 1.5 around the shaft: 1.5 off hits and 1.6 off misses.
  EXPECT_EQ(hit_at(a, 50, 1.6, 0), R"({"id":null})");
  EXPECT_EQ(hit_at(a, 50, 1.5, 0), R"({"id":"w"})");
  // A 10-long arrow has a 4.5-long head.
  constexpr std::u16string_view shortA = uR"([{"id":"s","type":"arrow","x":0,"y":0,"x2":10,"y2":0,"stroke":1}])";
  // Reach is 0.5 with stroke 1. The first point is the 4.5-long wing tip. The second sits past
  // that tip and 0.6 off the line, outside the wing's reach.
  EXPECT_EQ(hit_at(shortA, 10 - 4.5 * std::cos(0.5), 4.5 * std::sin(0.5), 0), R"({"id":"s"})");
  EXPECT_EQ(hit_at(shortA, 10 - 5 * std::cos(0.5), 5 * std::sin(0.5) + 0.6, 0), R"({"id":null})");
  // Covers: an elliptic redact misses its box corner, a mosaic does not; pencils are never hit.
  constexpr std::u16string_view covers = uR"([{"id":"c","type":"redact","shape":"ellipse","x":0,"y":0,"width":10,"height":10},
      {"id":"p","type":"pencil","x":0,"y":0,"points":[{"x":0,"y":0},{"x":1,"y":1}]}])";
  // Tolerance 5 does not widen a filled cover, so the corner point stays outside the ellipse.
  EXPECT_EQ(hit_at(covers, 0.5, 0.5, 5), R"({"id":null})");
  EXPECT_EQ(hit_at(covers, 5, 5, 0), R"({"id":"c"})");
  // Filled boxes include their edges: (0,10) is a corner of the mosaic and (10,10) a corner of the
  // text.
  EXPECT_EQ(hit_at(uR"([{"id":"m","type":"mosaic","x":0,"y":0,"width":10,"height":10}])", 0, 10, 0), R"({"id":"m"})");
  EXPECT_EQ(hit_at(uR"([{"id":"t","type":"text","x":0,"y":0,"width":10,"height":10,"text":"x"}])", 10, 10, 0, uR"(,"textOnly":true)"),
            R"({"id":"t"})");
}

// Places the anchor at (50,50) and the pointer at (50+dx, 50+dy) on a square source.
std::string transform(std::u16string_view annotation, int handle, double dx, double dy, double source = 100) {
  std::u16string request = u"{\"action\":\"transform\",\"x\":" + number_text(50 + dx) + u",\"y\":" +
                           number_text(50 + dy) + u",\"anchorX\":50,\"anchorY\":50,\"sourceWidth\":" +
                           number_text(source) + u",\"sourceHeight\":" + number_text(source) + u",\"handle\":" +
                           number_text(handle) + u",\"annotation\":" + std::u16string(annotation) + u"}";
  return outcome(image_selection(J(request)));
}

TEST(ImageSelectionTransform, HandlesAndBounds) {
  constexpr std::u16string_view r = uR"({"id":"r","type":"rect","x":10,"y":10,"width":20,"height":20,"k":1})";
  // Dragging handle 4 far past the opposite corner leaves a 2 by 2 box. The reply keeps the
  // unknown key "k" and gains the defaults filled in by image_annotation.
  EXPECT_EQ(transform(r, 4, -40, -40),
            R"({"id":"r","type":"rect","x":10,"y":10,"width":2,"height":2,"k":1,"opacity":1,"stroke":3,"color":"#ef4444"})");
  // A move is clamped so that the 20-wide box ends at the right edge (x 80) and the top edge (y
  // 0).
  EXPECT_EQ(transform(r, -1, 500, -500),
            R"({"id":"r","type":"rect","x":80,"y":0,"width":20,"height":20,"k":1,"opacity":1,"stroke":3,"color":"#ef4444"})");
  constexpr std::u16string_view a = uR"({"id":"w","type":"arrow","x":10,"y":10,"x2":30,"y2":20})";
  // The end point is clamped to x 100; width 90 and height 5 follow from the new span.
  EXPECT_EQ(transform(a, 4, 500, -5),
            R"({"id":"w","type":"arrow","x":10,"y":10,"x2":100,"y2":15,"opacity":1,"stroke":3,"color":"#ef4444","width":90,"height":5})");
  // Moving the start onto the end gives a zero span, reported as 1 by 1.
  EXPECT_EQ(transform(a, 0, 20, 10),
            R"({"id":"w","type":"arrow","x":30,"y":20,"x2":30,"y2":20,"opacity":1,"stroke":3,"color":"#ef4444","width":1,"height":1})");
  // Moving an arrow keeps both ends inside, also when it points up and left.
  constexpr std::u16string_view back = uR"({"id":"w","type":"arrow","x":30,"y":20,"x2":10,"y2":10})";
  EXPECT_EQ(transform(back, -1, -100, -100),
            R"({"id":"w","type":"arrow","x":20,"y":10,"x2":0,"y2":0,"opacity":1,"stroke":3,"color":"#ef4444","width":20,"height":10})");
  EXPECT_EQ(transform(a, 2, 1, 1), "invalid_input: Arrows use endpoint handles");
}

// Each case fails at the first check it reaches, in the order the handlers read their fields.
TEST(ImageSelection, RequestRefusals) {
  struct Case {
    std::u16string_view request;
    const char *error;
  } cases[] = {
      {uR"({"action":"zoom","x":0,"y":0})", "invalid_input: Unknown selection operation"},
      {uR"({"action":"zoom","x":0})", "invalid_input: Invalid selection coordinate"},
      {uR"({"action":"hit","x":65536.5,"y":0})", "invalid_input: Invalid selection coordinate"},
      {uR"({"action":"hit","x":"1","y":0})", "invalid_input: Invalid selection coordinate"},
      {uR"({"action":"hit","x":0,"y":0,"tolerance":-1,"annotations":[]})", "invalid_input: Invalid hit tolerance"},
      {uR"({"action":"hit","x":0,"y":0,"tolerance":1})", "invalid_input: annotations must be an array"},
      {uR"({"action":"hit","x":0,"y":0,"tolerance":1,"annotations":[{"id":"a","type":"rect","x":0,"y":0,"width":0,"height":1}]})",
       "invalid_annotation: Positive dimensions required"},
      {uR"({"action":"transform","x":0,"y":0})", "invalid_input: annotation must be an object"},
      {uR"({"action":"transform","x":0,"y":0,"annotation":{"id":"a","type":"rect","x":0,"y":0,"width":1,"height":1},"sourceWidth":0})",
       "invalid_input: sourceWidth must be an integer between 1 and 32768"},
      {uR"({"action":"transform","x":0,"y":0,"annotation":{"id":"a","type":"rect","x":0,"y":0,"width":1,"height":1},"sourceWidth":5,"sourceHeight":5,"anchorX":0,"anchorY":0,"handle":8})",
       "invalid_input: handle must be an integer between -1 and 7"},
      {uR"({"action":"transform","x":0,"y":0,"annotation":{"id":"a","type":"rect","x":0,"y":0,"width":1,"height":1},"sourceWidth":5,"sourceHeight":5,"anchorY":0,"handle":0})",
       "invalid_input: Invalid selection coordinate"},
  };
  for (const Case &c : cases) EXPECT_EQ(outcome(image_selection(J(c.request))), c.error) << utf8(c.request);
}

TEST(ImageHitIndex, SkipsNonObjects) {
  Value list = J(uR"([5,{"id":"a","type":"text","x":0,"y":0,"width":5,"height":5},"x"])");
  // The number and string entries are skipped, leaving the text box at index 1. (9,9) lies outside
  // that box.
  EXPECT_EQ(image_hit_index(list, true, 1, 1, 0), 1);
  EXPECT_EQ(image_hit_index(list, false, 9, 9, 0), -1);
  // A null annotations value finds nothing.
  EXPECT_EQ(image_hit_index(Value(), false, 0, 0, 0), -1);
}

}  // namespace

/*
 * Tests the conversion of one plug-in annotation item into a document annotation. Small helpers
 * build item JSON as UTF-16 text, parse it and pass it to plugin_annotation with a viewport. The
 * tests check four things: the exact output text for accepted items, the edge value of each bound,
 * a list of refused items grouped by the rule each one breaks, and viewports that are not a
 * number.
 */
#include "features/capture/plugin_annotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "features/capture/session_test_support.h"

namespace qs::features::capture {
namespace {

using shared::protocol::to_json;
using shared::protocol::Value;
using testing::parse;
using testing::utf8;

// The default viewport has its origin at 0,0 and measures 100 by 100, so an item fits only while x
// plus width and y plus height stay at or below 100.
std::optional<Value> convert(std::u16string_view item, double vx = 0, double vy = 0, double vw = 100,
                             double vh = 100) {
  return plugin_annotation(parse(item), vx, vy, vw, vh);
}

// The base rect sits at 10,10 with size 20 and has no stroke. Callers append members with a
// leading comma, so rect_with(u"") lacks its stroke and must be refused.
std::u16string rect_with(std::u16string_view members) {
  return u"{\"type\":\"rect\",\"x\":10,\"y\":10,\"width\":20,\"height\":20,\"color\":\"#00aaff\"" +
         std::u16string(members) + u"}";
}

// Both the text and the font size are passed as raw JSON, not as strings to quote. This lets the
// refusal cases supply numbers, arrays, escapes and quoted sizes.
std::u16string text_with(std::u16string_view text, std::u16string_view font_size = u"12") {
  return u"{\"type\":\"text\",\"x\":10,\"y\":10,\"width\":20,\"height\":20,\"color\":\"#00aaff\",\"text\":" +
         std::u16string(text) + u",\"fontSize\":" + std::u16string(font_size) + u"}";
}

// Worked case: the item at x 150, y 60 with size 50 by 40 lies in a viewport of 200 by 100. It
// ends exactly at the edges (150+50=200 and 60+40=100). Moved by the origin 30,40, it becomes x
// 180, y 100.
TEST(PluginAnnotation, MovesARectByTheViewportOriginAndLowersItsColour) {
  auto a = convert(u"{\"type\":\"rect\",\"x\":150,\"y\":60,\"width\":50,\"height\":40,\"color\":\"#00AAFF\",\"stroke\":2}",
                   30, 40, 200, 100);
  ASSERT_TRUE(a);
  EXPECT_EQ(to_json(*a), u"{\"type\":\"rect\",\"x\":180,\"y\":100,\"width\":50,\"height\":40,\"color\":\"#00aaff\","
                         u"\"stroke\":2}");

  // Members in any order come out in the fixed order; fractions are kept.
  a = convert(u"{\"fontSize\":96,\"text\":\"a\\ud83d\\ude00b\",\"color\":\"#a0B1c2\",\"height\":5.5,\"width\":0.25,"
              u"\"y\":20,\"x\":10,\"type\":\"text\"}",
              200, 50, 300, 100);
  // The escaped surrogate pair becomes the single character U+1F600 in the output. The viewport
  // origin 200,50 moves the item at 10,20 to 210,70.
  ASSERT_TRUE(a);
  EXPECT_EQ(to_json(*a), u"{\"type\":\"text\",\"x\":210,\"y\":70,\"width\":0.25,\"height\":5.5,\"color\":\"#a0b1c2\","
                         u"\"text\":\"a\U0001F600b\",\"fontSize\":96}");
}

TEST(PluginAnnotation, AcceptsTheEdgesOfEveryBound) {
  // Eighty characters is the longest text accepted; the refusal list uses 81.
  const std::u16string eighty(80, u'x');
  // Each entry sits on one bound. The first fills the viewport exactly (90+10=100, 0+100=100).
  // Strokes 24 and 1.5, font sizes 8 and 96, and text with surrounding or no-break spaces are all
  // accepted.
  const std::u16string accepted[] = {
      u"{\"type\":\"rect\",\"x\":90,\"y\":0,\"width\":10,\"height\":100,\"color\":\"#000000\",\"stroke\":1}",
      rect_with(u",\"stroke\":24"),
      rect_with(u",\"stroke\":1.5"),
      text_with(u"\"" + eighty + u"\"", u"8"),
      text_with(u"\" a\\u3000\"", u"96"),  // white space around other text is kept
      text_with(u"\"\\u00a0x\""),
  };
  // Printing the item in UTF-8 names the failing entry.
  for (const auto &item : accepted) EXPECT_TRUE(convert(item)) << utf8(item);
}

TEST(PluginAnnotation, RefusesItemsThatBreakARule) {
  const std::u16string eighty_one(81, u'x');
  // As the cases show, an item must have exactly its type's members, a case-sensitive "rect" or
  // "text" type, numeric x and y of at least zero, a positive width and height within the
  // viewport, a # colour with six hex digits, and a stroke from 1 to 24. Text must be 1 to 80
  // characters with something other than white space, no control characters and no unpaired
  // surrogates. Font sizes run from 8 to 96.
  const std::u16string refused[] = {
      // shape of the item
      u"[]",
      u"\"rect\"",
      rect_with(u",\"stroke\":2,\"id\":\"a\""),
      rect_with(u",\"stroke\":2,\"fill\":\"#000000\""),
      rect_with(u""),
      rect_with(u",\"fontSize\":12"),
      u"{\"x\":10,\"y\":10,\"width\":20,\"height\":20,\"color\":\"#00aaff\",\"stroke\":2,\"kind\":\"rect\"}",
      u"{\"type\":\"Rect\",\"x\":10,\"y\":10,\"width\":20,\"height\":20,\"color\":\"#00aaff\",\"stroke\":2}",
      u"{\"type\":1,\"x\":10,\"y\":10,\"width\":20,\"height\":20,\"color\":\"#00aaff\",\"stroke\":2}",
      u"{\"type\":\"ellipse\",\"x\":10,\"y\":10,\"width\":20,\"height\":20,\"color\":\"#00aaff\",\"stroke\":2}",
      // position and size
      u"{\"type\":\"rect\",\"x\":-0.5,\"y\":0,\"width\":10,\"height\":10,\"color\":\"#000000\",\"stroke\":1}",
      u"{\"type\":\"rect\",\"x\":0,\"y\":0,\"width\":0,\"height\":10,\"color\":\"#000000\",\"stroke\":1}",
      u"{\"type\":\"rect\",\"x\":0,\"y\":0,\"width\":10,\"height\":-1,\"color\":\"#000000\",\"stroke\":1}",
      u"{\"type\":\"rect\",\"x\":90,\"y\":0,\"width\":10.5,\"height\":10,\"color\":\"#000000\",\"stroke\":1}",
      u"{\"type\":\"rect\",\"x\":0,\"y\":95,\"width\":10,\"height\":6,\"color\":\"#000000\",\"stroke\":1}",
      u"{\"type\":\"rect\",\"x\":\"0\",\"y\":0,\"width\":10,\"height\":10,\"color\":\"#000000\",\"stroke\":1}",
      u"{\"type\":\"rect\",\"x\":0,\"y\":null,\"width\":10,\"height\":10,\"color\":\"#000000\",\"stroke\":1}",
      u"{\"type\":\"rect\",\"x\":0,\"y\":0,\"width\":true,\"height\":10,\"color\":\"#000000\",\"stroke\":1}",
      // colour
      u"{\"type\":\"rect\",\"x\":0,\"y\":0,\"width\":10,\"height\":10,\"color\":\"00aaff\",\"stroke\":1}",
      u"{\"type\":\"rect\",\"x\":0,\"y\":0,\"width\":10,\"height\":10,\"color\":\"#00aaff0\",\"stroke\":1}",
      u"{\"type\":\"rect\",\"x\":0,\"y\":0,\"width\":10,\"height\":10,\"color\":\"#00aag0\",\"stroke\":1}",
      u"{\"type\":\"rect\",\"x\":0,\"y\":0,\"width\":10,\"height\":10,\"color\":\"&00aaff\",\"stroke\":1}",
      u"{\"type\":\"rect\",\"x\":0,\"y\":0,\"width\":10,\"height\":10,\"color\":43775,\"stroke\":1}",
      // stroke
      rect_with(u",\"stroke\":0.5"),
      rect_with(u",\"stroke\":24.5"),
      rect_with(u",\"stroke\":25"),
      rect_with(u",\"stroke\":\"2\""),
      // text
      text_with(u"\"" + eighty_one + u"\""),
      text_with(u"\"\""),
      text_with(u"\"  \\u3000 \""),
      text_with(u"\"a\\nb\""),
      text_with(u"\"a\\u0085b\""),
      text_with(u"\"a\\u007fb\""),
      text_with(u"\"a\\u009fb\""),
      text_with(u"\"a\\ud83d\""),
      text_with(u"\"\\ude00a\""),
      text_with(u"5"),
      text_with(u"[\"a\"]"),
      // font size
      text_with(u"\"a\"", u"7.9"),
      text_with(u"\"a\"", u"96.5"),
      text_with(u"\"a\"", u"\"12\""),
  };
  for (const auto &item : refused) EXPECT_FALSE(convert(item)) << utf8(item);
}

TEST(PluginAnnotation, AViewportThatIsNotANumberRefusesEveryItem) {
  const std::u16string item = rect_with(u",\"stroke\":2");
  // The item alone is accepted, so the refusals below come only from the NaN viewport width or
  // height.
  ASSERT_TRUE(convert(item));
  EXPECT_FALSE(convert(item, 0, 0, std::nan(""), 100));
  EXPECT_FALSE(convert(item, 0, 0, 100, std::nan("")));
}

}  // namespace
}  // namespace qs::features::capture

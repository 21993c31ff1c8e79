/*
 * Tests both encoders through helpers that turn a refusal into an empty string. Every accepted
 * event begins with "{", so each check either compares the exact JSON or tests for emptiness.
 * Cases sit on both sides of each limit: flags, coordinate and length caps, token range, offset
 * limit, and which kinds may carry text, a range or a selection.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shared/protocol/json.h"
#include "shared/ui/events/input_events.h"

namespace qs::shared::ui::events {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Coordinates default to zero, so callers pass only what a kind needs.
std::u16string input(int32_t kind, uint32_t flags, std::u16string_view text, double x = 0, double y = 0,
                     double dx = 0, double dy = 0) {
  return input_event(kind, flags, text, x, y, dx, dy).value_or(u"");
}

TEST(InputEvent, WritesEachKind) {
  // Whole-valued doubles are written without a fraction: 10 becomes "10", while 20.5 stays "20.5".
  EXPECT_EQ(input(1, 0, u"", 10, 20.5), u"{\"type\":\"pointerDown\",\"x\":10,\"y\":20.5}");
  // Flags 7 leave pointerMove unchanged, because only scroll and key write flags.
  EXPECT_EQ(input(2, 7, u"", 1, 2), u"{\"type\":\"pointerMove\",\"x\":1,\"y\":2}");
  EXPECT_EQ(input(3, 0, u"", -1, 0), u"{\"type\":\"pointerUp\",\"x\":-1,\"y\":0}");
  EXPECT_EQ(input(4, 1, u""), u"{\"type\":\"cancel\"}");
  // Flags 5 is 1|4, so mod is true, shift is false and precise is true.
  EXPECT_EQ(input(5, 5, u"", 1, 2, 0, -3),
            u"{\"type\":\"scroll\",\"x\":1,\"y\":2,\"deltaX\":0,\"deltaY\":-3,\"mod\":true,\"shift\":false,"
            u"\"precise\":true}");
  EXPECT_EQ(input(6, 3, u"Enter"), u"{\"type\":\"key\",\"key\":\"Enter\",\"mod\":true,\"shift\":true}");
  // The quote inside the id comes out escaped as \".
  EXPECT_EQ(input(7, 0, u"a\"b"), u"{\"type\":\"activate\",\"id\":\"a\\\"b\"}");
  EXPECT_EQ(input(8, 0, u"dark"), u"{\"type\":\"appearance\",\"mode\":\"dark\"}");
  // Exactly 256 units of key text is still accepted; 257 is refused below.
  EXPECT_EQ(input(6, 0, std::u16string(256, u'k')).empty(), false);
}

TEST(InputEvent, RefusesOutOfRangeArguments) {
  EXPECT_EQ(input(6, 8, u"Enter"), u"");
  // The coordinate limit is inclusive: 1000000 passes and 1000000.5 does not.
  EXPECT_EQ(input(1, 0, u"", 1000000, 0), u"{\"type\":\"pointerDown\",\"x\":1000000,\"y\":0}");
  EXPECT_EQ(input(1, 0, u"", 1000000.5, 0), u"");
  EXPECT_EQ(input(1, 0, u"", 0, 0, kNaN, 0), u"");
  // Cancel never writes deltas, yet an infinite deltaY still refuses it.
  EXPECT_EQ(input(4, 0, u"", 0, 0, 0, -std::numeric_limits<double>::infinity()), u"");
  // Appearance mode is matched case by case, so "Dark" is refused.
  EXPECT_EQ(input(8, 0, u"Dark"), u"");
  EXPECT_EQ(input(7, 0, u""), u"");
  EXPECT_EQ(input(6, 0, std::u16string(257, u'k')), u"");
  EXPECT_EQ(input(1, 0, u"x"), u"");
  EXPECT_EQ(input(0, 0, u""), u"");
  EXPECT_EQ(input(9, 0, u""), u"");
}

// Defaults give id "f", token 1, version 0, no range, no text and an unknown selection, which is a
// valid base for each case to change one argument.
std::u16string edit(int32_t kind, std::u16string id = u"f", int32_t token = 1, int32_t version = 0,
                    int32_t start = 0, int32_t end = 0, std::u16string text = u"", int32_t selection = 0,
                    int32_t anchor = 0, int32_t focus = 0) {
  return text_event(kind, id, token, version, start, end, text, selection, anchor, focus).value_or(u"");
}

TEST(TextEvent, WritesEachEditKind) {
  // A replace writes every member of an edit: range, text and an undirected selection.
  EXPECT_EQ(edit(1, u"annotation.text", 3, 7, 0, 2, u"ab", 2, 2, 2),
            u"{\"type\":\"field\",\"id\":\"annotation.text\",\"token\":3,\"expectedVersion\":7,\"edit\":{\"type\":"
            u"\"replace\",\"start\":0,\"end\":2,\"text\":\"ab\",\"selection\":{\"kind\":\"undirected\",\"anchor\":2,"
            u"\"focus\":2}}}");
  // Undo writes only its type inside the edit.
  EXPECT_NE(edit(7).find(u"\"edit\":{\"type\":\"undo\"}}"), std::u16string::npos);
  // text_event accepts a selection outside the range (anchor 5 beyond end 3); comparing the two is
  // left to the field's own rules.
  EXPECT_NE(edit(3, u"f", 1, 0, 1, 3, u"", 1, 5, 4).find(u"{\"type\":\"compositionStart\",\"start\":1,\"end\":3,\"selection\":{\"kind\":"
                                u"\"directed\",\"anchor\":5,\"focus\":4}}"),
            std::u16string::npos);
  // Non-ASCII text is written into the JSON as it is.
  EXPECT_NE(edit(4, u"f", 1, 0, 0, 0, u"中", 0).find(u"{\"type\":\"compositionUpdate\",\"text\":\"中\",\"selection\":{\"kind\":"
                                 u"\"unknown\"}}"),
            std::u16string::npos);
  // Each upper limit at once: token 2147483646, version INT32_MAX, end 32768, 32768 units of text,
  // anchor and focus 32768.
  EXPECT_NE(edit(1, u"f", 2147483646, 2147483647, 0, 32768, std::u16string(32768, u'a'), 2, 32768, 32768), u"");
}

TEST(TextEvent, RefusesInconsistentEdits) {
    // Kind 7 is undo, which may not carry a selection of kind 1.
    EXPECT_TRUE(edit(7, u"f", 1, 0, 0, 0, u"", 1, 0, 0).empty());           // undo carrying a selection
  EXPECT_TRUE(edit(1, u"f", 0, 0).empty());                                // token 0
  EXPECT_TRUE(edit(1, u"f", 2147483647, 0).empty());                       // token too large
  EXPECT_TRUE(edit(1, u"f", 1, -1).empty());                               // negative version
  EXPECT_TRUE(edit(1, u"", 1, 0).empty());                                 // empty id
  EXPECT_TRUE(edit(1, std::u16string(1, 0xd800), 1, 0).empty());           // id not well-formed
  EXPECT_TRUE(edit(1, u"f", 1, 0, 0, 0, u"a\rb").empty());                 // CR
  // A lone low surrogate makes the text ill-formed.
  EXPECT_TRUE(edit(1, u"f", 1, 0, 0, 0, std::u16string(1, 0xdc00)).empty());
  // One unit past the 32768-unit text limit.
  EXPECT_TRUE(edit(1, u"f", 1, 0, 0, 0, std::u16string(32769, u'a')).empty());
  EXPECT_TRUE(edit(1, u"f", 1, 0, 0, 0, u"", 2, 5, 4).empty());            // undirected anchor after focus
  EXPECT_FALSE(edit(1, u"f", 1, 0, 0, 0, u"", 1, 5, 4).empty());           // directed may run backwards
  EXPECT_TRUE(edit(2, u"f", 1, 0, 1, 1).empty());                          // select with a range
  EXPECT_TRUE(edit(3, u"f", 1, 0, 0, 0, u"x").empty());                    // compositionStart with text
  EXPECT_TRUE(edit(5, u"f", 1, 0, 0, 1, u"x").empty());                    // commit with a range
  EXPECT_TRUE(edit(1, u"f", 1, 0, 2, 1).empty());                          // end before start
  EXPECT_TRUE(edit(1, u"f", 1, 0, 0, 32769).empty());                      // end beyond limit
  EXPECT_TRUE(edit(1, u"f", 1, 0, 0, 0, u"", 0, 1, 0).empty());            // unknown selection with offsets
  EXPECT_TRUE(edit(1, u"f", 1, 0, 0, 0, u"", 3).empty());                  // unknown selection kind
  EXPECT_TRUE(edit(1, u"f", 1, 0, 0, 0, u"", 1, 32769, 0).empty());        // anchor beyond limit
  // Kinds stop at 8.
  EXPECT_TRUE(edit(9, u"f", 1, 0).empty());
}

}  // namespace
}  // namespace qs::shared::ui::events

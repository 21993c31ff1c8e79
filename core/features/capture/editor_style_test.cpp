/*
 * Tests for the editor style sessions and table. A session made by editor_style_create starts with
 * a default value set for each tool kind. editor_style_set accepts a value only if it is valid for
 * the property, the property is in the tool's set and, for shapes, the shape is below the tool's
 * count. The session version rises only when a stored value actually changes. The tests also cover
 * handle numbering and disposal, and how to_int32 truncates and saturates.
 */
#include "features/capture/editor_style.h"

#include <cmath>
#include <limits>

#include "features/capture/session_test_support.h"

namespace qs::features::capture {
namespace {

using testing::CoreTest;

using EditorStyleTest = CoreTest;

// Each kind from 0 to 4 starts at the same values, except that the colour of kind 4 is 0x111111.
// After the loop, reads with property 6, kind 5 or kind -1 all return 0.
TEST_F(EditorStyleTest, NewSessionHoldsTheDefaultsPerTool) {
  int32_t s = editor_style_create();
  ASSERT_NE(s, 0);
  for (int kind = 0; kind <= 4; ++kind) {
    EXPECT_EQ(::editor_style_get(s, kind, 0), kind == 4 ? 0x111111 : 0xF26769) << kind;
    EXPECT_EQ(::editor_style_get(s, kind, 1), 1);
    EXPECT_EQ(::editor_style_get(s, kind, 2), 4);
    EXPECT_EQ(::editor_style_get(s, kind, 3), 32);
    EXPECT_EQ(::editor_style_get(s, kind, 4), 0);
    EXPECT_EQ(::editor_style_get(s, kind, 5), 12);
  }
  EXPECT_EQ(::editor_style_get(s, 2, 6), 0);
  EXPECT_EQ(::editor_style_get(s, 5, 0), 0);
  EXPECT_EQ(::editor_style_get(s, -1, 0), 0);
  // No create call follows s, so s + 1 names no session, and the read falls back to 0.
  EXPECT_EQ(::editor_style_get(s + 1, 0, 0), 0);
  EXPECT_EQ(editor_style_session(s)->version, 0);
}

// Each case trips one gate. The arrow's mask 0x07 lacks the shape bit, so {2,4,1} fails. Kind 0
// has no set. Shape 2 fails on the rectangle, whose shape count is 2, but is accepted on the
// cover, whose count is 3. A colour of 16777216 is one above editor_style_max(0). Kind 5 and
// property 6 fall outside the table.
TEST_F(EditorStyleTest, SetFollowsValidityToolSetAndShapeCount) {
  int32_t s = editor_style_create();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int kind, property;
    double value;
    int32_t expected;
  } cases[] = {
      {2, 4, 1, 0},      {3, 2, 5, 0},          {0, 0, 5, 0},      {1, 4, 2, 0},    {4, 4, 2, 1},
      {1, 0, 16777216, 0}, {2, 0, 0.5, 0},      {4, 0, -1, 0},     {2, 1, 0.37, 1}, {4, 5, 13.5, 0},
      {4, 5, 48, 1},     {1, 2, 96.5, 0},       {1, 2, nan, 0},    {3, 3, 8, 1},    {3, 3, 7.9, 0},
      {5, 0, 1, 0},      {1, 6, 1, 0},          {1, 1, 1.01, 0},   {1, 0, 0, 1},    {2, 2, 1.5, 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(::editor_style_set(s, c.kind, c.property, c.value), c.expected)
        << "kind " << c.kind << " property " << c.property << " value " << c.value;
  }
  // Only the accepted cases change stored values: opacity 0.37 on the arrow and shape 2 on the
  // cover.
  EXPECT_EQ(::editor_style_get(s, 2, 1), 0.37);
  EXPECT_EQ(::editor_style_get(s, 4, 4), 2);
  EXPECT_EQ(::editor_style_set(0, 1, 0, 5), 0);
}

TEST_F(EditorStyleTest, VersionRisesOnlyOnEffectiveChangesAndRefusesWhenExhausted) {
  int32_t s = editor_style_create();
  EditorStyleSession *session = editor_style_session(s);
  EXPECT_EQ(::editor_style_set(s, 1, 2, 6), 1);
  EXPECT_EQ(session->version, 1);
  EXPECT_EQ(::editor_style_set(s, 1, 2, 6), 1);
  EXPECT_EQ(session->version, 1);
  // With the version already at INT32_MAX, any real change is refused and returns 0. The stored
  // stroke stays at 6.
  session->version = 2147483647;
  EXPECT_EQ(::editor_style_set(s, 1, 2, 6), 1);  // unchanged values need no version
  EXPECT_EQ(::editor_style_set(s, 1, 2, 7), 0);
  EXPECT_EQ(::editor_style_get(s, 1, 2), 6);
}

TEST_F(EditorStyleTest, TableOperations) {
  EXPECT_EQ(::editor_style_default(0), 15886185);
  EXPECT_EQ(::editor_style_default(2), 4);
  EXPECT_EQ(::editor_style_default(6), 0);
  EXPECT_EQ(::editor_style_step(1), 0.01);
  EXPECT_EQ(::editor_style_step(3), 1);
  EXPECT_EQ(::editor_style_step(-1), 0);
  EXPECT_EQ(::editor_style_min(2), 1);
  EXPECT_EQ(::editor_style_max(0), 16777215);
  EXPECT_EQ(::editor_style_max(7), 0);
  // The bits follow StyleProperty numbering. For example, 0x17 is colour, opacity, stroke and
  // shape, and 0x33 is colour, opacity, shape and blockSize.
  const int32_t masks[] = {0, 0x17, 0x07, 0x0B, 0x33, 0};
  const int32_t shapes[] = {0, 2, 0, 0, 3, 0};
  for (int kind = 0; kind <= 5; ++kind) {
    EXPECT_EQ(::editor_style_property_mask(kind), masks[kind]);
    EXPECT_EQ(::editor_style_shape_count(kind), shapes[kind]);
  }
  // Only the cover's visible mask depends on the shape. Shape 2 shows just shape and blockSize
  // (0x30), while shapes 0 and 1 show colour, opacity and shape (0x13). The other tools return
  // their full property mask whatever shape is passed, even one out of range.
  EXPECT_EQ(::editor_style_visible_mask(4, 2), 0x30);
  EXPECT_EQ(::editor_style_visible_mask(4, 1), 0x13);
  EXPECT_EQ(::editor_style_visible_mask(4, 0), 0x13);
  EXPECT_EQ(::editor_style_visible_mask(1, 2), 0x17);
  EXPECT_EQ(::editor_style_visible_mask(3, 7), 0x0B);
  EXPECT_EQ(::editor_style_visible_mask(0, 0), 0);
  EXPECT_EQ(::editor_style_visible_mask(5, 2), 0);
  EXPECT_EQ(::editor_style_swatch_size(), 22);
  EXPECT_EQ(::editor_style_group_gap(), 8);
}

// Handles come from a rising counter and are never reused after dispose. Disposing a handle twice
// returns 0 both times. Once the counter has handed out 2147483646, the next create returns 0.
TEST_F(EditorStyleTest, DisposeAndNumbering) {
  int32_t a = editor_style_create();
  int32_t b = editor_style_create();
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(::editor_style_dispose(a), 0);
  EXPECT_EQ(::editor_style_dispose(a), 0);
  EXPECT_EQ(::editor_style_get(a, 0, 0), 0);
  EXPECT_EQ(::editor_style_create(), b + 1);
  editor_style_preset_counter_for_testing(2147483646);
  EXPECT_EQ(::editor_style_create(), 2147483646);
  EXPECT_EQ(::editor_style_create(), 0);
}

TEST(EditorStyleConversion, ToInt32TruncatesAndSaturates) {
  EXPECT_EQ(to_int32(2.9), 2);
  EXPECT_EQ(to_int32(-2.9), -2);
  EXPECT_EQ(to_int32(std::nan("")), 0);
  EXPECT_EQ(to_int32(1e12), 2147483647);
  EXPECT_EQ(to_int32(-1e12), -2147483647 - 1);
}

}  // namespace
}  // namespace qs::features::capture

/*
 * Checks the built-in icon table and the path flattener behind it. It pins each named icon's exact
 * segment count and keeps every coordinate, including a rectangle's far corner, on the 24 by 24
 * grid. It confirms that lookup matches names exactly, and checks the continuity of the rectangle
 * outline, the shape of the ellipse and its filled strips, and the mosaic's fixed weights. It also
 * pins how many segments arcs and curves turn into, and the hex form of colours.
 */
#include "shared/ui/icons/icons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "shared/protocol/json.h"
#include "shared/ui/icons/path_flatten.h"

namespace qs::shared::ui::icons {
namespace {

struct Expected {
  const char16_t *name;
  size_t segments;
};

// Twenty-three names, each with the exact size of the list paths() answers for it.
constexpr Expected kIcons[] = {
    {u"select", 88},    {u"rectangle", 53},     {u"arrow", 3},     {u"text", 29},        {u"redact", 1},
    {u"undo", 28},      {u"redo", 28},          {u"pin", 153},     {u"close", 2},        {u"check", 2},
    {u"font_size", 54}, {u"ocr", 59},           {u"translate", 8}, {u"chevron_up", 2},   {u"chevron_down", 2},
    {u"ellipse", 49},   {u"cover_ellipse", 56}, {u"mosaic", 4},    {u"chevron_left", 2}, {u"chevron_right", 2},
    {u"save", 6},       {u"scroll", 9},         {u"plugin", 56},
};

TEST(Icons, SegmentCountsAndGrid) {
  for (const Expected &e : kIcons) {
    const auto &segments = paths(e.name);
    EXPECT_EQ(segments.size(), e.segments) << protocol::utf8(e.name);
    for (const IconSegment &s : segments) {
      // ASSERT ends the test at once, since the far-corner arithmetic below reads c and d as an
      // end point or as a size depending on the kind.
      ASSERT_TRUE(s.kind == kLine || s.kind == kFilledRect);
      // A rectangle's far corner must stay on the grid too.
      double far_x = s.kind == kLine ? s.c : s.a + s.c;
      double far_y = s.kind == kLine ? s.d : s.b + s.d;
      for (double v : {s.a, s.b, s.c, s.d, far_x, far_y}) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 24);
      }
      // alpha must lie in (0, 1]; zero would leave nothing but the background colour.
      EXPECT_GT(s.alpha, 0);
      EXPECT_LE(s.alpha, 1);
    }
  }
}

TEST(Icons, UnknownNames) {
  // Lookup is exact: a capital letter, an empty name or a trailing space each give the empty list,
  // while the exact name still gives 88.
  EXPECT_TRUE(paths(u"Select").empty());
  EXPECT_TRUE(paths(u"").empty());
  EXPECT_TRUE(paths(u"select ").empty());
  EXPECT_EQ(paths(u"select").size(), 88u);
}

TEST(Icons, OutlinesAreConnected) {
  // Within one subpath each segment starts where the previous one ended; the closing segment
  // of "rectangle" has zero length.
  const auto &rect = paths(u"rectangle");
  // The check runs across the whole list, so the rectangle icon must be one unbroken subpath that
  // returns to (4, 6).
  for (size_t i = 1; i < rect.size(); ++i) {
    EXPECT_NEAR(rect[i].a, rect[i - 1].c, 1e-12);
    EXPECT_NEAR(rect[i].b, rect[i - 1].d, 1e-12);
  }
  EXPECT_DOUBLE_EQ(rect.back().a, 4);
  EXPECT_DOUBLE_EQ(rect.back().c, 4);
  EXPECT_DOUBLE_EQ(rect.back().b, 6);
  EXPECT_DOUBLE_EQ(rect.back().d, 6);
  // The quarter ellipse from (21, 12) to (12, 19) passes through the point at 45 degrees.
  const auto &ellipse = paths(u"ellipse");
  EXPECT_DOUBLE_EQ(ellipse[0].a, 21);
  EXPECT_DOUBLE_EQ(ellipse[0].b, 12);
  // Indices 5 and 11 end the sixth and twelfth segments of the quarter. At its midpoint the point
  // should sit at 45 degrees on the ellipse centred at (12, 12) with radii 9 and 7, and 2e-3
  // allows for the cubic's departure from the true curve.
  EXPECT_NEAR(ellipse[5].c, 12 + 9 * std::cos(std::numbers::pi / 4), 2e-3);
  EXPECT_NEAR(ellipse[5].d, 12 + 7 * std::sin(std::numbers::pi / 4), 2e-3);
  EXPECT_DOUBLE_EQ(ellipse[11].c, 12);
  EXPECT_DOUBLE_EQ(ellipse[11].d, 19);
}

TEST(Icons, CoverEllipseStrips) {
  const auto &strips = paths(u"cover_ellipse");
  ASSERT_EQ(strips.size(), 56u);
  double widest = 0;
  for (size_t i = 0; i < strips.size(); ++i) {
    EXPECT_EQ(strips[i].kind, kFilledRect);
    // Strips are 0.25 high and stacked without gaps from y 5, so the 56 of them cover y 5 to 19.
    EXPECT_DOUBLE_EQ(strips[i].b, 5 + 0.25 * static_cast<double>(i));
    EXPECT_DOUBLE_EQ(strips[i].d, 0.25);
    EXPECT_DOUBLE_EQ(strips[i].alpha, 1);
    widest = std::max(widest, strips[i].c);
  }
  // The first strip spans 10.3943 to 13.6057, centred on x 12. The widest rows, 27 and 28 at y
  // 11.75 and 12, sit at the vertical middle of 5 to 19.
  EXPECT_NEAR(strips[0].a, 10.3943, 1e-4);
  EXPECT_NEAR(strips[0].c, 3.2114, 1e-4);
  EXPECT_NEAR(widest, 17.9784, 1e-4);
  EXPECT_NEAR(strips[27].c, widest, 1e-12);  // y 11.75
  EXPECT_NEAR(strips[28].c, widest, 1e-12);  // y 12
}

TEST(Icons, MosaicWeights) {
  const auto &blocks = paths(u"mosaic");
  ASSERT_EQ(blocks.size(), 4u);
  const double alphas[] = {1, 0.35, 0.55, 0.8};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(blocks[i].kind, kFilledRect);
    // The weights come in this fixed order, and every block is 8 wide.
    EXPECT_DOUBLE_EQ(blocks[i].alpha, alphas[i]);
    EXPECT_DOUBLE_EQ(blocks[i].c, 8);
  }
}

TEST(PathFlatten, ArcPiecesFollowTheSweep) {
  struct Case {
    const char *path;
    size_t segments;
  };
  // The expected counts follow from twelve lines per cubic and one cubic per started quarter turn
  // of an arc.
  const Case cases[] = {
      {"M0 0 L1 0", 1},
      {"M0 0 Z", 1},  // a closing segment of zero length
      {"M0 0 C1 1 2 1 3 0", 12},
      {"M10 0 A10 10 0 0 1 0 10", 12},                 // a quarter turn is one piece
      {"M10 0 A10 10 0 0 1 -10 0", 24},                // half a turn
      {"M10 0 A10 10 0 1 1 0 -10", 36},                // three quarters
      {"M10 0 A10 10 0 0 1 7.0710678 7.0710678", 12},  // an eighth
      {"M10 0 A10 10 0 0 1 -0.01 10", 24},             // a hair over a quarter turn
      {"M1 1 A5 5 0 0 1 1 1", 0},                      // no arc between equal points
  };
  for (const Case &c : cases) {
    std::vector<IconSegment> out;
    // Each case gets a fresh vector, because flatten_path appends rather than replaces.
    EXPECT_TRUE(flatten_path(c.path, out)) << c.path;
    EXPECT_EQ(out.size(), c.segments) << c.path;
  }
  std::vector<IconSegment> out;
  // Q is not a supported command. In "M0 L1 1" the y of M meets the letter L, so reading the
  // number fails.
  EXPECT_FALSE(flatten_path("M0 0 Q1 1 2 2", out));
  EXPECT_FALSE(flatten_path("M0 L1 1", out));
}

TEST(PathFlatten, SweepFlagChoosesTheSide) {
  // From (1, 0) to (-1, 0) on the unit circle: sweep 1 turns clockwise on the screen (y down),
  // through (0, 1); sweep 0 goes through (0, -1).
  for (int sweep : {0, 1}) {
    std::vector<IconSegment> out;
    std::string path = "M1 0 A1 1 0 0 " + std::to_string(sweep) + " -1 0";
    ASSERT_TRUE(flatten_path(path, out));
    ASSERT_EQ(out.size(), 24u);
    // out[11] ends the first of the two quarter pieces, the midpoint of the half turn, so its y
    // tells which side the arc took.
    EXPECT_NEAR(out[11].c, 0, 1e-9);
    EXPECT_NEAR(out[11].d, sweep == 1 ? 1 : -1, 1e-9);
  }
}

TEST(Icons, Color) {
  EXPECT_EQ(color(0), u"#000000");
  EXPECT_EQ(color(15886185), u"#f26769");
  EXPECT_EQ(color(16777215), u"#ffffff");
  // -1 has every bit set and 305419896 exceeds 24 bits; only bits 23 to 0 reach the text.
  EXPECT_EQ(color(-1), u"#ffffff");
  EXPECT_EQ(color(305419896), u"#345678");
}

}  // namespace
}  // namespace qs::shared::ui::icons

/*
 * Checks the selection geometry against exact numbers: moving and resizing under bounds and a
 * minimum size, handle positions in both modes, hit testing, the border band and containment. Each
 * expected value follows from the clamping in transform and the half-open squares in hit_handle,
 * as traced beside the cases.
 */
#include <gtest/gtest.h>

#include "shared/geometry/selection.h"

namespace qs::shared::geometry {
namespace {

void expect_rect(Rect r, double x, double y, double w, double h) {
  EXPECT_DOUBLE_EQ(r.x, x);
  EXPECT_DOUBLE_EQ(r.y, y);
  EXPECT_DOUBLE_EQ(r.width, w);
  EXPECT_DOUBLE_EQ(r.height, h);
}

TEST(SelectionTransform, MovesInsideTheBounds) {
  // Travel 50, 50 would put the 10-wide rectangle at 50; the highest x is 40 - 10 = 30.
  expect_rect(transform(-1, false, {0, 0, 10, 10}, 0, 0, 50, 50, {0, 0, 40, 40}, 0), 30, 30, 10, 10);
  // Wider than the bounds, the high limit -10 is below the low limit 0, and low wins.
  expect_rect(transform(-1, false, {0, 0, 50, 10}, 0, 0, 5, 0, {0, 0, 40, 40}, 0), 0, 0, 50, 10);
  // Any negative handle moves the whole rectangle, not just -1.
  expect_rect(transform(-5, false, {10, 10, 5, 5}, 0, 0, 1, 1, {0, 0, 40, 40}, 0), 11, 11, 5, 5);
  // Signed extents: a negative width extends left, so its left end stops at the bound.
  expect_rect(transform(-1, true, {30, 10, -20, 5}, 0, 0, -25, 0, {0, 0, 100, 100}, 0), 20, 10, -20, 5);
  // With width -20 the rectangle lies left of x, so x may go right up to the bound 100.
  expect_rect(transform(-1, true, {30, 10, -20, 5}, 0, 0, 200, 0, {0, 0, 100, 100}, 0), 100, 10, -20, 5);
}

TEST(SelectionTransform, ResizesWithTheMinimumSizeWinning) {
  // Right becomes max(10 + 2, min(100, 30 - 30)) = 12, so the width is held at 2.
  expect_rect(transform(3, false, {10, 10, 20, 20}, 0, 0, -30, 0, {0, 0, 100, 100}, 2), 10, 10, 2, 20);
  // Both left and top become min(30 - 2, 60) = 28.
  expect_rect(transform(0, false, {10, 10, 20, 20}, 0, 0, 50, 50, {0, 0, 100, 100}, 2), 28, 28, 2, 2);
  // The right and bottom sides stop at the bound 100, giving 90 by 90.
  expect_rect(transform(4, false, {10, 10, 20, 20}, 0, 0, 500, 500, {0, 0, 100, 100}, 2), 10, 10, 90, 90);
  // Handles above 7 change nothing.
  expect_rect(transform(9, false, {1, 2, 3, 4}, 0, 0, 500, 500, {0, 0, 100, 100}, 2), 1, 2, 3, 4);
  // The minimum size may push a side outside the bounds.
  expect_rect(transform(3, false, {99, 10, 1, 1}, 0, 0, 0, 0, {0, 0, 100, 100}, 2), 99, 10, 2, 1);
}

TEST(SelectionHandles, HitTestingAndPositions) {
  Rect r{0, 0, 100, 50};
  EXPECT_EQ(hit_handle(0, r, 5, 5, 6), 0);
  // Handle 1 sits at 50, 0; y -6 is the included top edge of its square.
  EXPECT_EQ(hit_handle(0, r, 50, -6, 6), 1);
  // y 6 is the excluded bottom edge of the same square.
  EXPECT_EQ(hit_handle(0, r, 50, 6, 6), -1);
  // Handle 3 sits at 100, 25; x 94 is its square's included left edge.
  EXPECT_EQ(hit_handle(0, r, 94, 25, 6), 3);
  // On a 4 by 4 rectangle several squares hold the point, and handle 0 wins as the first checked.
  EXPECT_EQ(hit_handle(0, {0, 0, 4, 4}, 2, 0, 6), 0);

  struct Case {
    int handle, mode;
    Rect r;
    double x, y;
  } cases[] = {
      {1, 1, {0, 0, 5, 5}, 2, 0},   {1, 0, {0, 0, 5, 5}, 2.5, 0}, {1, 1, {-5, 0, 5, 5}, -2, 0},
      {4, 1, {1, 1, 5, 5}, 6, 6},   {7, 1, {0, 0, 5, 5}, 0, 2},   {8, 0, {3, 3, 5, 5}, 0, 0},
      {-1, 0, {3, 3, 5, 5}, 0, 0},
  };
  // Mode 1 truncates the middle, 2.5 to 2 and -2.5 to -2; handles 8 and -1 give the origin.
  for (const Case &c : cases) {
    auto [x, y] = handle_position(c.handle, c.mode, c.r);
    EXPECT_DOUBLE_EQ(x, c.x) << c.handle;
    EXPECT_DOUBLE_EQ(y, c.y) << c.handle;
  }
}

TEST(SelectionBand, HalfOpenAndNarrowRectangles) {
  Rect r{0, 0, 100, 100};
  EXPECT_TRUE(border_contains(r, 3, 50, 5));
  EXPECT_FALSE(border_contains(r, 50, 50, 5));
  EXPECT_FALSE(border_contains(r, 105, 50, 5));
  EXPECT_TRUE(border_contains(r, -5, 50, 5));
  // Six wide is less than twice the tolerance, so the shrunk rectangle is empty and every x inside
  // counts as border.
  for (double x : {0.0, 1.0, 3.0, 5.9}) EXPECT_TRUE(border_contains({0, 0, 6, 100}, x, 50, 5)) << x;
  // Negative extents are normalised and both edges are included.
  EXPECT_TRUE(contains({10, 10, -10, -10}, 0, 0));
  EXPECT_TRUE(contains({10, 10, -10, -10}, 10, 10));
  EXPECT_FALSE(contains({10, 10, -10, -10}, 10.5, 10));
  expect_rect(region(10, 20, 4, 2), 4, 2, 6, 18);
}

}  // namespace
}  // namespace qs::shared::geometry

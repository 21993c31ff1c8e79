/*
 * Table-driven tests for the pure pin and feature-state functions in pins.h. Each case calls one
 * function with plain numbers and compares the answer exactly, or nearly for resize frames. The
 * cases also fix the neutral answers for refused input: unknown kinds or states, handles that are
 * not allowed, and NaN, infinite or overflowing numbers, which mostly come back as 0. No state is
 * shared between tests, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "features/capture_tools/pins/pins.h"

namespace qs::features::capture_tools::pins {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The smallest positive subnormal, used to show that a tiny but positive size still counts as
// positive.
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

TEST(FeatureLifeCycle, TransitionTable) {
  // Rows are the states listed below; columns are events 0, 1 and 2 plus the unknown event 7. An
  // unknown event leaves a valid state as it is, while states 3 and -1 always collapse to 0.
  const int32_t expected[5][4] = {
      {1, 0, 0, 0},  // disabled
      {1, 2, 1, 1},  // enabled
      {2, 2, 0, 2},  // disabling: cannot be re-enabled until it has finished
      {0, 0, 0, 0},  // state 3
      {0, 0, 0, 0},  // state -1
  };
  const int32_t states[5] = {0, 1, 2, 3, -1};
  const int32_t events[4] = {0, 1, 2, 7};
  for (int s = 0; s < 5; ++s) {
    for (int e = 0; e < 4; ++e) EXPECT_EQ(feature_transition(states[s], events[e]), expected[s][e]) << s << "," << e;
    // Only state 1 may invoke the feature, so the disabling state 2 answers 0 just like disabled.
    EXPECT_EQ(feature_can_invoke(states[s]), states[s] == 1 ? 1 : 0);
  }
}

// The same event can differ by kind: with click-through set, event 4 gives hidden 1 on kind 2 but
// 0 on kinds 1 and 3.
TEST(PinVisibility, HiddenAfterEachEvent) {
  struct {
    int32_t kind, event, hidden, through, selected, result;
  } cases[] = {
      {1, 4, 0, 1, 0, 0}, {2, 4, 0, 1, 0, 1}, {3, 4, 0, 1, 0, 0}, {1, 4, 0, 0, 0, 1}, {1, 3, 1, 0, 0, 0},
      {2, 3, 1, 1, 0, 0}, {3, 3, 1, 1, 0, 1}, {1, 6, 1, 1, 0, 1}, {2, 6, 1, 1, 0, 1}, {3, 6, 1, 1, 0, 0},
      {1, 6, 1, 0, 0, 0}, {1, 2, 0, 0, 1, 1}, {1, 2, 0, 0, 0, 0}, {1, 2, 0, 1, 1, 0}, {2, 1, 1, 0, 5, 0},
      {1, 1, 1, 1, 1, 1}, {1, 5, 1, 0, 1, 1}, {1, 0, 0, 0, 1, 0}, {4, 4, 0, 0, 1, 0}, {0, 3, 7, 0, 1, 1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(hidden_after(c.kind, c.event, c.hidden, c.through, c.selected), c.result)
        << c.kind << " " << c.event << " " << c.hidden << c.through << c.selected;
}

// Action codes are compared as bare numbers. For example, kind 2 with a hidden selected pin
// answers 1 when the recovery key is registered and 5 when it is not.
TEST(PinVisibility, ActionRulesInOrder) {
  struct {
    int32_t kind, selection, hidden, through, any_hidden, registered, action;
  } cases[] = {
      {1, 0, 0, 0, 0, 0, 5}, {1, 0, 0, 0, 1, 0, 3}, {2, 1, 1, 0, 1, 0, 5}, {2, 1, 1, 0, 1, 1, 1},
      {1, 1, 1, 1, 1, 0, 0}, {1, 1, 1, 0, 0, 0, 1}, {1, 1, 0, 0, 0, 0, 5}, {1, 1, 0, 0, 0, 1, 2},
      {1, 0, 0, 0, 0, 1, 4}, {3, 0, 0, 0, 0, 0, 4}, {3, 1, 0, 0, 1, 0, 2}, {0, 1, 1, 0, 1, 1, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(visibility_action(c.kind, c.selection, c.hidden, c.through, c.any_hidden, c.registered), c.action)
        << c.kind << c.selection << c.hidden << c.through << c.any_hidden << c.registered;
}

// The cases pin kinds 1 and 3 to 0.1 steps within 0.1 to 1.0, and kind 2 to whole units up to 255
// in steps of 26 (26 to 52). Direction 0 only clamps or truncates (100.7 to 100), and kinds 0 and
// 4 answer 0.
TEST(PinOpacity, StepsClampsAndUnits) {
  struct {
    int32_t kind, direction;
    double opacity, result;
  } cases[] = {
      {1, 1, 0.95, 1.0}, {1, -1, 0.15, 0.1}, {1, 0, 5, 1.0},     {2, -1, 30, 26},   {2, 1, 250, 255},
      {2, 0, 100.7, 100}, {1, 0, kNaN, 1.0}, {2, 5, kInf, 255},  {4, 1, 0.5, 0},    {3, -9, 0.5, 0.4},
      {3, 0, -3, 0.1},   {2, 1, 26, 52},     {0, 0, 0.5, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(opacity(c.kind, c.direction, c.opacity), c.result) << c.kind << " " << c.direction << " " << c.opacity;

  // Stepping down from 1 accumulates ordinary rounding and reaches exactly 0.1 on the tenth step.
  double value = 1.0;
  for (int i = 1; i <= 9; ++i) value = opacity(1, -1, value);
  EXPECT_EQ(value, 0.10000000000000014);
  // The tenth step lands at or below the floor, so the clamp answers exactly 0.1.
  EXPECT_EQ(opacity(1, -1, value), 0.1);
}

TEST(PinScale, ZoomInitialAndClamp) {
  // Positive directions multiply by 1.1, negative ones divide by 1.1 whatever their size, and 0
  // keeps the scale. A non-finite result answers 0.
  EXPECT_EQ(zoom_step(1, 1.0), 1.1);
  EXPECT_EQ(zoom_step(-5, 1.0), 0.9090909090909091);
  EXPECT_EQ(zoom_step(0, 2.5), 2.5);
  EXPECT_EQ(zoom_step(1, kInf), 0);
  EXPECT_EQ(zoom_step(1, 1.7e308), 0);  // the product overflows
  EXPECT_EQ(zoom_step(-1, -2), -2 * 0.9090909090909091);  // no limits here

  // The expectations fit the smaller of 0.75 × area / source per axis, capped at 1. Here 0.75 ×
  // 1440 / 2000 = 0.54 beats 0.75 × 900 / 1000 = 0.675.
  EXPECT_EQ(initial_scale(2000, 1000, 1440, 900), 0.54);
  EXPECT_EQ(initial_scale(100, 100, 1440, 900), 1);
  EXPECT_EQ(initial_scale(kTiny, 1, 1, 1), 0.75);  // a subnormal is positive
  // A zero, negative or non-finite source or area size answers 0.
  for (double bad : {0.0, -1.0, kNaN, kInf}) {
    EXPECT_EQ(initial_scale(bad, 100, 1440, 900), 0) << bad;
    EXPECT_EQ(initial_scale(100, 100, 1440, bad), 0) << bad;
  }

  // On kind 1 the cap is the smaller of 8 and a fit of 0.95 of the area. For 100 px, 0.95 × 1000 /
  // 100 = 9.5, so 8 wins; for 200 px, 4.75 wins.
  EXPECT_EQ(scale(1, 20, 100, 100, 1000, 1000), 8);
  EXPECT_EQ(scale(1, 0.01, 100, 100, 1000, 1000), 0.1);
  EXPECT_EQ(scale(1, 0.5, 20000, 100, 1000, 1000), 0.95 * 1000 / 20000);
  // The lower bound of 0.1 gives way to the fit when the fit is smaller: 0.95 × 1000 / 20000 =
  // 0.0475.
  EXPECT_EQ(scale(1, 0.01, 20000, 100, 1000, 1000), 0.0475);
  EXPECT_EQ(scale(2, 20, 200, 100, 1000, 1000), 5);  // full area on kinds 2 and 3
  EXPECT_EQ(scale(1, 20, 200, 100, 1000, 1000), 4.75);
  EXPECT_EQ(scale(1, -kInf, 100, 100, 1000, 1000), 0);
  EXPECT_EQ(scale(4, 1, 100, 100, 1000, 1000), 0);
  EXPECT_EQ(scale(1, 1, 100, 100, 1000, 0), 0);

  EXPECT_EQ(scroll_scale(1, 0), 1);
  EXPECT_EQ(scroll_scale(1, 1), 1.1);
  EXPECT_EQ(scroll_scale(1, -1), 0.9090909090909091);
  EXPECT_EQ(scroll_scale(1, 2), 1.2100000000000002);
  // The delta is clamped to 32 steps, so 1000 gives 1.1^32 and -1000 gives 1.1^-32.
  EXPECT_EQ(scroll_scale(1, 1000), 21.113776745352606);
  EXPECT_EQ(scroll_scale(1, -1000), std::pow(1.1, -32));
  EXPECT_EQ(scroll_scale(0, 1), 0);
  EXPECT_EQ(scroll_scale(1, kNaN), 0);
  // 1e307 × 1.1^32 overflows, and a non-finite result answers 0, as a zero scale or a NaN delta
  // also does.
  EXPECT_EQ(scroll_scale(1e307, 32), 0);
}

// Handles are bit sums: 1 left, 2 right, 4 top, 8 bottom. An edge keeps the opposite edge and the
// centre across it; a corner keeps the opposite corner. Frame width and height are source size ×
// new scale, e.g. 200 × 1.1 = 220, with y = 450 − 55 = 395.
TEST(PinResize, EdgesCornersAndTheArea) {
  const Rect screen{0, 0, 1920, 1080};
  struct {
    const char *name;
    int32_t handle;
    double x, y, w, h, scale, dx, dy;
    Rect area;
    std::array<double, 5> frame;
  } cases[] = {
      {"right edge keeps the vertical centre", 2, 500, 400, 200, 100, 1, 20, 0, screen, {500, 395, 220, 110, 1.1}},
      {"left edge keeps the right edge", 1, 500, 400, 200, 100, 1, -20, 0, screen, {480, 395, 220, 110, 1.1}},
      {"bottom edge keeps the top", 8, 500, 400, 200, 100, 1, 0, 50, screen, {450, 400, 300, 150, 1.5}},
      {"top-left corner along the diagonal", 5, 500, 400, 200, 100, 2, -40, -20, screen, {460, 380, 440, 220, 2.2}},
      {"bottom-right corner", 10, 0, 0, 200, 100, 1, 40, 20, screen, {0, 0, 240, 120, 1.2}},
      {"top-right corner ignores the orthogonal drag", 6, 100, 100, 100, 100, 1, 10, 10, screen, {100, 100, 100, 100, 1}},
      {"bottom-left corner", 9, 100, 100, 100, 100, 1, -10, 10, screen, {90, 100, 110, 110, 1.1}},
      {"clamped to the kind's limit", 2, 0, 0, 200, 100, 1, 5000, 0, screen, {0, 0, 1600, 800, 8}},
      {"pushed back inside the area", 2, 1800, 1000, 200, 100, 1, 200, 0, screen, {1520, 880, 400, 200, 2}},
      {"area origin", 4, 5, 5, 200, 100, 1, 0, -50, {10, 20, 1000, 1000}, {10, 20, 300, 150, 1.5}},
  };
  for (const auto &c : cases) {
    // Every case uses kind 1, whose scale limit of 8 produces the 1600 × 800 frame.
    auto frame = resize_frame(1, c.handle, c.x, c.y, c.w, c.h, c.scale, c.dx, c.dy, c.area);
    for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(frame[i], c.frame[i]) << c.name << " [" << i << "]";
  }
}

// Handles 0, 3, 12 and the larger sums either select nothing or pull opposite edges, and are
// refused like non-finite, non-positive or overflowing inputs.
TEST(PinResize, RefusalsAnswerZeros) {
  const Rect screen{0, 0, 1920, 1080};
  const std::array<double, 5> zeros{};
  for (int32_t handle : {0, 3, 7, 11, 12, 15, -1})
    EXPECT_EQ(resize_frame(1, handle, 0, 0, 200, 100, 1, 10, 0, screen), zeros) << handle;
  EXPECT_EQ(resize_frame(4, 2, 0, 0, 200, 100, 1, 10, 0, screen), zeros);
  EXPECT_EQ(resize_frame(1, 2, kNaN, 0, 200, 100, 1, 10, 0, screen), zeros);
  EXPECT_EQ(resize_frame(1, 2, 0, 0, 200, 100, 1, kInf, 0, screen), zeros);
  EXPECT_EQ(resize_frame(1, 2, 0, 0, 200, 100, 0, 10, 0, screen), zeros);
  // A negative source width is refused even though the drag itself is fine.
  EXPECT_EQ(resize_frame(1, 2, 0, 0, -200, 100, 1, 10, 0, screen), zeros);
  EXPECT_EQ(resize_frame(1, 2, 0, 0, 200, 100, 1, 10, 0, Rect{kNaN, 0, 10, 10}), zeros);
  // An area of zero width leaves no room to place the frame and is refused.
  EXPECT_EQ(resize_frame(1, 2, 0, 0, 200, 100, 1, 10, 0, Rect{0, 0, 0, 10}), zeros);
  // The candidate overflows.
  EXPECT_EQ(resize_frame(1, 2, 0, 0, 0.5, 0.25, 1, 1.7e308, 0, screen), zeros);
  // Old frame overflows, so the new position is not finite.
  EXPECT_EQ(resize_frame(1, 2, 0, 0, 1e300, 1e300, 1e300, 0, 0, screen), zeros);
}

// Results use the resize handle bits. The band test is inclusive: x = 6 with margin 6 hits the
// left band, and 6.5 misses it. On a 6 × 6 pin, (2, 4) still reads as left plus bottom.
TEST(PinHitHandle, BandsNarrowOnSmallPins) {
  struct {
    double w, h, x, y, margin;
    int32_t bits;
  } cases[] = {
      {9, 9, 0, 0, 6, 5},        {100, 100, 50, 50, 6, 0},   {100, 100, 6, 50, 6, 1},   {100, 100, 6.5, 50, 6, 0},
      {100, 100, 94, 50, 6, 2},  {100, 100, 100, 100, 6, 10}, {100, 100, 50, 0, 6, 4},  {100, 50, 0, 50, 6, 9},
      {6, 6, 2, 4, 6, 9},        {100, 100, 101, 50, 6, 0},  {100, 100, -0.1, 50, 6, 0}, {100, 100, 50, 50, 0, 0},
      {0, 100, 0, 0, 6, 0},      {100, 100, kNaN, 0, 6, 0},  {100, 100, 0, 0, kInf, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(hit_handle(c.w, c.h, c.x, c.y, c.margin), c.bits) << c.w << "x" << c.h << " @" << c.x << "," << c.y;
}

}  // namespace
}  // namespace qs::features::capture_tools::pins

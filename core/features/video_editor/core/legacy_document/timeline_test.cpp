/*
 * Tests the pure timeline helpers with hand-traced values. The tests cover trim handles that
 * clamp, round halves up and keep a whole-ms gap; NaN for each argument outside its domain; ruler
 * steps from the 1-2-5 series, including overflow; and time/x mappings that are inverse inside the
 * axis and clamp outside it. Each invalid case checks with isnan, since NaN never compares equal.
 */
#include "features/video_editor/core/legacy_document/timeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qs::features::video_editor::core::legacy_document {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Timeline, TrimHandlesKeepTheGapAndStayInsideTheSource) {
  // duration 10,000, trim [1,000, 9,000), gap 500
  EXPECT_EQ(timeline_trim_boundary(0, 8700, 1000, 9000, 10000, 500), 8500);
  EXPECT_EQ(timeline_trim_boundary(0, -20, 1000, 9000, 10000, 500), 0);
  // 2,499.5 has a fraction of exactly 0.5, so it rounds up to 2,500.
  EXPECT_EQ(timeline_trim_boundary(0, 2499.5, 1000, 9000, 10000, 500), 2500);  // halves up
  EXPECT_EQ(timeline_trim_boundary(0, 2499.49, 1000, 9000, 10000, 500), 2499);
  EXPECT_EQ(timeline_trim_boundary(1, 1200, 1000, 9000, 10000, 500), 1500);
  // The drag is clamped to the 10,000 ms duration before rounding.
  EXPECT_EQ(timeline_trim_boundary(1, 12000, 1000, 9000, 10000, 500), 10000);
  EXPECT_EQ(timeline_trim_boundary(1, 5000, 1000, 9000, 10000, 0.2), 5000);
  EXPECT_EQ(timeline_trim_boundary(1, 1000, 1000, 9000, 10000, 0.2), 1001);  // gap rounds up to 1
  // The gap of 100 is capped at 5, so the end handle is at least 0 + 5.
  EXPECT_EQ(timeline_trim_boundary(1, 0, 0, 5, 5, 100), 5);                   // gap capped at the duration
  // No room for the gap.
  EXPECT_TRUE(std::isnan(timeline_trim_boundary(0, 0, 0, 400, 10000, 500)));
  // Start 9,600 exceeds 10,000 − 500, so the end handle cannot keep the gap.
  EXPECT_TRUE(std::isnan(timeline_trim_boundary(1, 0, 9600, 10000, 10000, 500)));
}

TEST(Timeline, TrimBoundaryIsNaNOutsideItsDomain) {
  // Each row breaks exactly one condition of the domain check.
  const double cases[][6] = {
      {2, 0, 1000, 9000, 10000, 500},      // edge
      {0, kNaN, 1000, 9000, 10000, 500},   // value
      {0, kInf, 1000, 9000, 10000, 500},
      {0, 0, 1000.5, 9000, 10000, 500},    // fractional start
      {0, 0, 1000, 9000.5, 10000, 500},
      {0, 0, 1000, 9000, 10000.5, 500},
      {0, 0, 1000, 9000, 10000, 0},        // gap
      {0, 0, 1000, 9000, 10000, kNaN},
      {0, 0, 1000, 11000, 10000, 500},     // end beyond duration
      {0, 0, 9000, 9000, 10000, 500},      // empty trim
      {0, 0, -1, 9000, 10000, 500},
      {0, 0, 0, 0.5, 0.5, 500},            // duration below 1
  };
  for (const auto &c : cases) {
    EXPECT_TRUE(std::isnan(timeline_trim_boundary(static_cast<int32_t>(c[0]), c[1], c[2], c[3], c[4], c[5])))
        << c[0] << " " << c[1] << " " << c[2] << " " << c[3] << " " << c[4] << " " << c[5];
  }
  EXPECT_TRUE(std::isnan(timeline_trim_boundary(-1, 0, 1000, 9000, 10000, 500)));
}

TEST(Timeline, TickStepIsTheSmallestOneTwoFiveStepThatFits) {
  EXPECT_EQ(timeline_tick_step(10000, 800, 60), 1000);  // x = 750
  EXPECT_EQ(timeline_tick_step(1, 100, 10), 1);         // x = 0.1
  EXPECT_EQ(timeline_tick_step(1, 1, 1), 1);
  EXPECT_EQ(timeline_tick_step(25, 10, 1), 5);          // x = 2.5
  EXPECT_EQ(timeline_tick_step(2, 1, 1), 2);
  // x is 11. Power stops at 10 because 11 ≤ 50; 11 exceeds 10 but not 20, so the step is 20.
  EXPECT_EQ(timeline_tick_step(11, 1, 1), 20);
  EXPECT_EQ(timeline_tick_step(50, 1, 1), 50);
  EXPECT_EQ(timeline_tick_step(51, 1, 1), 100);
  // Power reaches an exact 1e22, and since 3e22 > 2e22 the step is 5e22.
  EXPECT_EQ(timeline_tick_step(3e22, 1, 1), 5e22);
  for (double bad : {0.0, -1.0, kNaN, kInf}) {
    EXPECT_TRUE(std::isnan(timeline_tick_step(bad, 1, 1)));
    EXPECT_TRUE(std::isnan(timeline_tick_step(1, bad, 1)));
    EXPECT_TRUE(std::isnan(timeline_tick_step(1, 1, bad)));
  }
  // 1e300 / 1e-300 overflows to infinity before any step is chosen.
  EXPECT_TRUE(std::isnan(timeline_tick_step(1e300, 1e-300, 1)));  // x overflows
}

TEST(Timeline, TimeAndPositionAreInverseInsideAndClampOutside) {
  // duration 8,000 drawn from x 100 over 400 points
  for (double x : {100.0, 150.0, 300.0, 499.0, 500.0}) {
    double time = timeline_time_for_x(x, 8000, 100, 400);
    EXPECT_DOUBLE_EQ(time, (x - 100) * 20);
    EXPECT_DOUBLE_EQ(timeline_x_for_time(time, 8000, 100, 400), x);
  }
  EXPECT_EQ(timeline_time_for_x(99, 8000, 100, 400), 0);
  EXPECT_EQ(timeline_time_for_x(1e9, 8000, 100, 400), 8000);
  EXPECT_EQ(timeline_x_for_time(-5, 8000, 100, 400), 100);
  EXPECT_EQ(timeline_x_for_time(9000, 8000, 100, 400), 500);
  const double bad[][4] = {
      {kNaN, 8000, 100, 400}, {0, 0, 100, 400},  {0, kInf, 100, 400}, {0, 8000, kNaN, 400},
      {0, 8000, 100, 0},      {0, 8000, 1e308, 1e308}, {0, 8000, 1e17, 1},  // left + width not above left
  };
  for (const auto &c : bad) {
    EXPECT_TRUE(std::isnan(timeline_time_for_x(c[0], c[1], c[2], c[3])));
    EXPECT_TRUE(std::isnan(timeline_x_for_time(c[0], c[1], c[2], c[3])));
  }
}

}  // namespace
}  // namespace qs::features::video_editor::core::legacy_document

/*
 * Checks that coarse_scores, the regrouped search, returns for every shift exactly the value
 * compare_mean gives. The cases cover several frame sizes, header and footer heights, and shift
 * ranges, including no shifts at all and shifts past the frame.
 */
#include <gtest/gtest.h>

#include "scroll_compare.h"
#include "shift_search.h"
#include "test_pages.h"

namespace qs::scroll {
namespace {

using namespace scroll_testing;

// The regrouped search must give exactly the coarse comparison's mean for every shift.
TEST(ShiftSearch, SameScoresAsTheCoarseComparison) {
  struct {
    uint32_t width, height, header, footer;
    int64_t max_shift;
  } cases[] = {
      {200, 300, 0, 0, 225},   {64, 96, 0, 0, 56},     {1600, 1000, 0, 0, 750}, {333, 517, 61, 17, 329},
      {97, 140, 4, 30, 66},    {4096, 96, 0, 0, 56},   {200, 300, 100, 100, 60}, {200, 300, 0, 0, 0},
      {70, 200, 0, 0, 300},  // shifts past the frame score 255
  };
  // Each page is 300 rows taller than the frame and the current frame starts 37 rows down, so the
  // frames have real content to align.
  for (const auto &c : cases) {
    const Image page = noise(c.width, c.height + 300, c.width + c.height);
    const Image previous = window(page, 0, 0, c.width, c.height);
    const Image current = window(page, 0, 37, c.width, c.height);
    std::vector<double> scores =
        coarse_scores(previous.rgba.data(), current.rgba.data(), c.width, c.height, c.header, c.footer, c.max_shift);
    // The vector always has max_shift + 1 entries, so it has one entry even when max_shift is 0.
    ASSERT_EQ(scores.size(), static_cast<size_t>(std::max<int64_t>(0, c.max_shift)) + 1);
    EXPECT_EQ(scores[0], 255);
    for (int64_t dy = 1; dy <= c.max_shift; ++dy) {
      ASSERT_EQ(scores[dy], compare_mean(previous.rgba.data(), current.rgba.data(), c.width, c.height, c.header,
                                         c.footer, static_cast<int32_t>(dy), 0, false))
          << c.width << "x" << c.height << " dy " << dy;
    }
  }
}

}  // namespace
}  // namespace qs::scroll

/*
 * Tests QSCompare on solid, noise and windowed test images. Single changed pixels check which
 * positions the coarse and thorough grids sample. Windows cut from one page at known offsets check
 * that only the true shift matches. The overlap cases check the 32-row and 32-column threshold and
 * extreme bands and shifts.
 */
#include <gtest/gtest.h>

#include <climits>

#include "scroll_compare.h"
#include "test_pages.h"

namespace {

using namespace scroll_testing;

// Width and height come from the current image, so both images must be the same size.
QSCompareResult compare(const Image &previous, const Image &current, uint32_t header, uint32_t footer, int32_t dy,
                        int32_t dx, bool thorough) {
  return QSCompare(previous.rgba.data(), current.rgba.data(), current.width, current.height, header, footer, dy, dx,
                   thorough);
}

TEST(ScrollCompare, SamplesAtTheJitteredPositions) {
  // 256 × 96, coarse: rows step 2 and columns step 6 from column 8. The first sampled row is 1;
  // in it the columns are 13, 19, 25, ... (the jitter products need 64 bits: in 32 bits the
  // first columns would be 9 and 15).
  const Image base = solid(256, 96, 100, 100, 100);
  struct {
    uint32_t x, y;
    bool sampled;
  } cases[] = {{13, 1, true}, {19, 1, true}, {247, 1, true}, {9, 1, false}, {15, 1, false}, {13, 0, false},
               {9, 3, true},  {11, 41, true}, {13, 41, false}};
  for (const auto &c : cases) {
    Image changed = base;
    changed.pixel(c.x, c.y)[0] = 130;
    QSCompareResult r = compare(base, changed, 0, 0, 0, 0, false);
    // Coarse on 256 × 96 gives 48 rows × 40 columns = 1920 samples. A red change of 30 adds 30 to
    // the sum and is strong, since 30 > 14.
    EXPECT_DOUBLE_EQ(r.meanDifference, c.sampled ? 30.0 / (3 * 48 * 40) : 0) << c.x << "," << c.y;
    EXPECT_DOUBLE_EQ(r.strongShare, c.sampled ? 1.0 / (48 * 40) : 0) << c.x << "," << c.y;
  }
  // Thorough: every row, columns in steps of 2.
  Image changed = base;
  // Two adjacent columns are changed so that, with a column step of 2, exactly one is sampled
  // whatever the jitter. Thorough gives 96 rows × 120 columns of samples.
  changed.pixel(100, 0)[1] = 90;
  changed.pixel(101, 0)[1] = 90;
  QSCompareResult r = compare(base, changed, 0, 0, 0, 0, true);
  EXPECT_DOUBLE_EQ(r.meanDifference, 10.0 / (3 * 96 * 120));
  EXPECT_DOUBLE_EQ(r.strongShare, 0);  // a difference of 14 or less is not strong
}

TEST(ScrollCompare, ShiftsMatchScrolledContent) {
  const Image page = noise(300, 400, 11);
  const Image previous = window(page, 10, 0, 200, 300);
  const Image scrolled = window(page, 10, 37, 200, 300);  // the user scrolled down 37 rows
  const Image sideways = window(page, 16, 0, 200, 300);   // the content moved 6 columns left
  for (bool thorough : {false, true}) {
    // The previous frame's row y + 37 holds the same page row as the scrolled frame's row y, so
    // the difference must be exactly 0.
    QSCompareResult down = compare(previous, scrolled, 0, 0, 37, 0, thorough);
    EXPECT_EQ(down.meanDifference, 0);
    EXPECT_EQ(down.strongShare, 0);
    EXPECT_GT(down.detail, 0.8);
    // One row off, or the wrong direction, must show a large difference on noise.
    EXPECT_GT(compare(previous, scrolled, 0, 0, -37, 0, thorough).meanDifference, 20);
    EXPECT_GT(compare(previous, scrolled, 0, 0, 36, 0, thorough).meanDifference, 20);
    EXPECT_EQ(compare(previous, sideways, 0, 0, 0, 6, thorough).meanDifference, 0);
    // Swapping the frames reverses the sign of the shift.
    EXPECT_EQ(compare(scrolled, previous, 0, 0, -37, 0, thorough).meanDifference, 0);
  }
  QSCompareResult blank = compare(solid(200, 300, 255, 255, 255), solid(200, 300, 255, 255, 255), 0, 0, 0, 0, true);
  EXPECT_EQ(blank.meanDifference, 0);
  // A blank area matches perfectly but has no texture, which is why detail is reported separately.
  EXPECT_EQ(blank.detail, 0);
}

TEST(ScrollCompare, TooLittleOverlap) {
  const Image a = noise(64, 96, 1);
  const Image b = noise(64, 96, 2);
  struct {
    uint32_t header, footer;
    int32_t dy, dx;
    bool compared;
  } cases[] = {
      {0, 0, 64, 0, true},       {0, 0, 65, 0, false},       {0, 0, -64, 0, true},   {32, 32, 0, 0, true},
      {32, 33, 0, 0, false},     {0, 0, 0, 14, true},        {0, 0, 0, -15, false},  {UINT_MAX, 0, 0, 0, false},
      {0, UINT_MAX, 0, 0, false}, {0, 0, INT_MIN, 0, false}, {0, 0, INT_MAX, 0, false}, {0, 0, 0, INT_MIN, false},
  };
  for (const auto &c : cases) {
    // Thorough only, because the overlap threshold does not depend on the sampling mode.
    QSCompareResult r = compare(a, b, c.header, c.footer, c.dy, c.dx, true);
    if (c.compared) {
      EXPECT_LT(r.meanDifference, 255) << c.dy << " " << c.dx;
    } else {
      EXPECT_EQ(r.meanDifference, 255) << c.dy << " " << c.dx;
      EXPECT_EQ(r.strongShare, 1);
      EXPECT_EQ(r.detail, 0);
    }
  }
}

}  // namespace

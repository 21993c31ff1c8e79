/*
 * Tests session opening and closing through the C interface. They cover refused sizes, which
 * include NaN, infinity and sides below 1 or above 32,768, then the 64-session cap, numbering that
 * keeps counting after a close, the 0 that close always answers, and refusal once the counter
 * gives out its last handle.
 */
#include "features/capture/ui/capture_ui.h"

#include <gtest/gtest.h>

#include <cmath>

#include "quobi/core.h"
#include "runtime/state.h"

namespace ui = qs::features::capture::ui;

namespace {

class CaptureUITest : public ::testing::Test {
 protected:
  // Resetting the core state before each test lets every test expect its first handle to be 1.
  void SetUp() override { qs::runtime::reset_core_state(); }
};

TEST_F(CaptureUITest, RefusedSizesDoNotUseANumber) {
  const double refused[][2] = {{0, 1}, {32769, 1}, {NAN, 1}, {1, NAN}, {1, 0.5}, {-5, 10}, {INFINITY, 1}};
  for (const auto &size : refused) EXPECT_EQ(capture_ui_open(size[0], size[1]), 0) << size[0] << "x" << size[1];
  EXPECT_EQ(capture_ui_open(32768, 1), 1);
  // The refused sizes used no number, so this open gets handle 2. Fractional sides are kept as
  // given.
  EXPECT_EQ(capture_ui_open(1.5, 2.25), 2);
  EXPECT_EQ(ui::find(2)->width, 1.5);
}

TEST_F(CaptureUITest, CapAndNumberingAfterClose) {
  for (int i = 1; i <= 64; ++i) ASSERT_EQ(capture_ui_open(10, 10), i);
  EXPECT_EQ(capture_ui_open(10, 10), 0);
  EXPECT_EQ(capture_ui_close(7), 0);
  // Closing 7 frees a slot, but the next handle is 65 rather than 7. With 64 live again, the
  // following open is refused.
  EXPECT_EQ(capture_ui_open(10, 10), 65);
  EXPECT_EQ(capture_ui_open(10, 10), 0);
}

TEST_F(CaptureUITest, CloseAlwaysAnswersZeroAndDropsTheGesture) {
  int32_t s = capture_ui_open(100, 100);
  EXPECT_FALSE(ui::active(s));
  ui::find(s)->gesture = ui::Gesture{};
  EXPECT_TRUE(ui::active(s));
  EXPECT_EQ(capture_ui_close(s), 0);
  EXPECT_FALSE(ui::active(s));
  EXPECT_EQ(ui::find(s), nullptr);
  EXPECT_EQ(capture_ui_close(s), 0);
  EXPECT_EQ(capture_ui_close(0), 0);
}

TEST_F(CaptureUITest, ExhaustedCounterRefuses) {
  ui::preset_counter_for_testing(2147483646);
  // 2147483646 is the last handle given out. After it the counter is exhausted, so open answers 0.
  EXPECT_EQ(capture_ui_open(10, 10), 2147483646);
  EXPECT_EQ(capture_ui_open(10, 10), 0);
}

}  // namespace

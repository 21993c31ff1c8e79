/*
 * Checks the countdown panel against flows that are driven through real events. It covers the
 * exact frames for each phase and view size, the sizes and phases that show nothing, the texts
 * over a flow's life, elapsed-time formatting and half-open button hits. SetUp resets the core
 * state before each test, so every test starts from fresh flows.
 */
#include "features/recording/ui/countdown.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "features/recording/core/flow.h"
#include "runtime/state.h"

namespace qs::features::recording::ui {
namespace {

namespace flow = recording::core;
using flow::Event;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void send(int32_t f, Event e, double time) {
  // A refused event is a fatal failure. Inside a helper it returns only from send, so the test is
  // marked failed but the caller carries on.
  ASSERT_NE(flow::event(f, static_cast<int32_t>(e), time), flow::FlowResult::Refused);
}

class CountdownTest : public ::testing::Test {
 protected:
  void SetUp() override { runtime::reset_core_state(); }

  // Counting down with the selection at 0 (3 seconds left).
  static int32_t counting_down() {
    int32_t f = flow::open();
    send(f, Event::Begin, 0);
    send(f, Event::Selected, 0);
    return f;
  }
  // Recording since 10,000 ms, last tick at 10,000 + elapsed.
  static int32_t recording(double elapsed) {
    int32_t f = counting_down();
    // The tick at 3,000 ms ends the three-second countdown. The flow then shows the starting text
    // until Started arrives.
    send(f, Event::Tick, 3000);
    send(f, Event::Started, 10000);
    send(f, Event::Tick, 10000 + elapsed);
    return f;
  }
};

TEST_F(CountdownTest, FramesByPhaseAndSize) {
  const int32_t counting = counting_down();
  const int32_t rec = recording(5000);
  const int32_t starting = counting_down();
  send(starting, Event::Tick, 3000);
  const int32_t stopping = recording(5000);
  send(stopping, Event::Stop, 16000);
  // 360,000,000 ms is 100 hours; its nine-character text shrinks the font at 96 x 96 to 64 / 6.75.
  const int32_t long_rec = recording(360000000);  // "100:00:00"

  struct Case {
    int32_t flow;
    double width, height;
    PanelFrame frame;
  };
  // Trace for rec at 240 x 208: the panel is 200 x 112 at (20, 48) and the text box is 184 x 56.
  // The button sits at y = 48 + 112 - 40 = 120, the font is min(24, 49.1, 47.6) = 24 and the
  // action is 5. Stopping centres a zero-sized button at 20 + 200 / 2 = 120. A 150 x 150 view
  // gives a 134-point panel, below 144, so the small font applies. The 32,768 and 240.5 cases
  // check centring without rounding, for example (240.5 - 200) / 2 = 20.25.
  const Case cases[] = {
      {counting, 240, 208, {20, 16, 200, 176, 28, 24, 184, 120, 104, 152, 32, 32, 64, 8}},
      {rec, 240, 208, {20, 48, 200, 112, 28, 56, 184, 56, 104, 120, 32, 32, 24, 5}},
      {starting, 240, 208, {20, 48, 200, 112, 28, 56, 184, 56, 104, 120, 32, 32, 24, 5}},
      {stopping, 240, 208, {20, 48, 200, 112, 28, 56, 184, 56, 120, 120, 0, 0, 24, 0}},
      // Lower than 144: the large font is not allowed.
      {counting, 150, 150, {8, 8, 134, 134, 16, 16, 118, 78, 59, 102, 32, 32, 24, 8}},
      // The smallest view: the font follows the text box's height, then its width.
      {counting, 96, 96, {8, 8, 80, 80, 16, 16, 64, 24, 32, 48, 32, 32, 24 * 0.85, 8}},
      {rec, 96, 96, {8, 8, 80, 80, 16, 16, 64, 24, 32, 48, 32, 32, 64 / (0.75 * 5), 5}},
      {long_rec, 240, 208, {20, 48, 200, 112, 28, 56, 184, 56, 104, 120, 32, 32, 24, 5}},
      {long_rec, 96, 96, {8, 8, 80, 80, 16, 16, 64, 24, 32, 48, 32, 32, 64 / (0.75 * 9), 5}},
      {counting, 32768, 32768, {16284, 16296, 200, 176, 16292, 16304, 184, 120, 16368, 16432, 32, 32, 64, 8}},
      {counting, 240.5, 208, {20.25, 16, 200, 176, 28.25, 24, 184, 120, 104.25, 152, 32, 32, 64, 8}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(panel_frame(c.flow, c.width, c.height), c.frame) << "flow " << c.flow << " " << c.width << "x" << c.height;
  }
}

TEST_F(CountdownTest, NothingToShow) {
  const int32_t counting = counting_down();
  // 95.999 and 32,768.5 sit just outside the 96 and 32,768 bounds; NaN, infinity, negative sides
  // and zero fail the same comparisons.
  const double refused_sides[] = {95, 95.999, 32768.5, 32769, kNaN, INFINITY, -240, 0};
  for (double side : refused_sides) {
    EXPECT_EQ(panel_frame(counting, side, 208), PanelFrame{}) << side;
    EXPECT_EQ(panel_frame(counting, 240, side), PanelFrame{}) << side;
  }
  int32_t idle = flow::open();
  int32_t selecting = flow::open();
  send(selecting, Event::Begin, 0);
  int32_t cancelled = counting_down();
  send(cancelled, Event::Stop, 10);
  send(cancelled, Event::Finished, 20);
  int32_t failed = recording(10);
  send(failed, Event::Failed, 20000);
  for (int32_t f : {idle, selecting, cancelled, failed, 0, 999, -1}) {
    EXPECT_EQ(panel_frame(f, 240, 208), PanelFrame{}) << f;
    EXPECT_EQ(panel_text(f), u"") << f;
    EXPECT_EQ(panel_hit(f, 120, 168, 240, 208), 0) << f;
  }
}

TEST_F(CountdownTest, Texts) {
  int32_t f = counting_down();
  EXPECT_EQ(panel_text(f), u"3");
  send(f, Event::Tick, 1000);
  EXPECT_EQ(panel_text(f), u"2");
  // With 1 ms of the countdown left the text is still 1, so the remaining seconds are expected to
  // round up.
  send(f, Event::Tick, 2999);
  EXPECT_EQ(panel_text(f), u"1");
  send(f, Event::Tick, 3000);
  EXPECT_EQ(panel_text(f), u"\u2026");
  send(f, Event::Started, 4000);
  EXPECT_EQ(panel_text(f), u"00:00");
  // 65,999.9 ms after Started at 4,000 still shows 01:05, so partial seconds do not round up.
  send(f, Event::Tick, 69999.9);
  EXPECT_EQ(panel_text(f), u"01:05");
  send(f, Event::Stop, 70000);
  EXPECT_EQ(panel_text(f), u"\u2026");

  // 2,147,483,647 ms, the largest int32, gives 35,791 minutes, which is 596 hours, 31 minutes and
  // 23 seconds.
  const std::pair<int32_t, const char16_t *> elapsed[] = {
      {0, u"00:00"},         {999, u"00:00"},          {5000, u"00:05"},         {65000, u"01:05"},
      {3599999, u"59:59"},   {3600000, u"01:00:00"},   {36000000, u"10:00:00"},  {359999999, u"99:59:59"},
      {360000000, u"100:00:00"}, {2147483647, u"596:31:23"},
  };
  for (auto [ms, text] : elapsed) EXPECT_EQ(elapsed_text(ms), text) << ms;
}

TEST_F(CountdownTest, HitsAreHalfOpen) {
  const int32_t counting = counting_down();  // button (104, 152, 32, 32), action 8
  const int32_t rec = recording(5000);       // button (104, 120, 32, 32), action 5
  const int32_t stopping = recording(5000);
  send(stopping, Event::Stop, 16000);
  struct Case {
    int32_t flow;
    double x, y;
    int32_t action;
  };
  // The button spans [104, 136) x [152, 184) while counting down and [104, 136) x [120, 152) while
  // recording, so 135.999 is inside and 136 is outside. NaN coordinates fail every comparison.
  const Case cases[] = {
      {counting, 120, 168, 8}, {counting, 104, 152, 8}, {counting, 135.999, 183.999, 8},
      {counting, 136, 168, 0}, {counting, 120, 184, 0}, {counting, 103.999, 168, 0},
      {rec, 120, 136, 5},      {rec, 136, 136, 0},      {rec, 120, 168, 0},
      {stopping, 120, 120, 0}, {counting, kNaN, 168, 0}, {counting, 120, kNaN, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(panel_hit(c.flow, c.x, c.y, 240, 208), c.action) << c.flow << " at " << c.x << "," << c.y;
  }
  // A view width of 95 is refused, so the frame is all zeros and the same point misses.
  EXPECT_EQ(panel_hit(counting, 120, 168, 95, 208), 0);
}

}  // namespace
}  // namespace qs::features::recording::ui

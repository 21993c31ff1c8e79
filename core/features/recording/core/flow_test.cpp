/*
 * Tests the recording flow through its public functions only: handles, events, values and close.
 * The fixture resets the shared core state before every test, so handles restart at 1 and no flows
 * are left over. flow_in() brings a new flow into any phase along a fixed event path, and most
 * tests start from there. The cases cover the whole phase-by-event table, the countdown across
 * awkward start times, the frozen elapsed time, the phase flags, the time checks, saturation and
 * the registry cap.
 */
#include "features/recording/core/flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "runtime/state.h"

namespace qs::features::recording::core {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

int32_t send(int32_t flow, Event e, double time) { return static_cast<int32_t>(event(flow, static_cast<int32_t>(e), time)); }
int32_t read(int32_t flow, FlowKey key) { return value(flow, static_cast<int32_t>(key)); }

class FlowTest : public ::testing::Test {
 protected:
  // Without the reset, flows from earlier tests would use up handles and the 64-flow cap.
  void SetUp() override { runtime::reset_core_state(); }

  // A new flow brought into the phase by a fixed path: Begin at 0, Selected at 10, the tick that
  // ends the countdown at 3010, Started at 3020; no event comes after 3040.
  static int32_t flow_in(Phase phase) {
    int32_t f = open();
    const std::map<Phase, std::vector<Event>> paths = {
        {Phase::Idle, {}},
        {Phase::Selecting, {Event::Begin}},
        {Phase::CountingDown, {Event::Begin, Event::Selected}},
        {Phase::Starting, {Event::Begin, Event::Selected, Event::Tick}},
        {Phase::Recording, {Event::Begin, Event::Selected, Event::Tick, Event::Started}},
        {Phase::Stopping, {Event::Begin, Event::Selected, Event::Tick, Event::Started, Event::Stop}},
        {Phase::Finished, {Event::Begin, Event::Selected, Event::Tick, Event::Started, Event::Stop, Event::Finished}},
        {Phase::Failed, {Event::Begin, Event::Failed}},
        {Phase::Cancelled, {Event::Begin, Event::Stop, Event::Finished}},
    };
    // Each event comes 10 ms after the previous one, except Tick, which jumps to 3010 so it lands
    // exactly 3000 ms after Selected at 10.
    double time = -10;
    for (Event e : paths.at(phase)) {
      time = e == Event::Tick ? 3010 : time + 10;
      EXPECT_NE(send(f, e, time), -1);
    }
    EXPECT_EQ(read(f, FlowKey::Phase), static_cast<int32_t>(phase));
    return f;
  }
};

TEST_F(FlowTest, EveryPhaseAndEventPair) {
  // (phase, event) -> (result, new phase); every pair missing here is refused. A tick while
  // counting down comes before the deadline.
  const std::map<std::pair<int, int>, std::pair<int, int>> listed = {
      {{0, 1}, {1, 1}},
      {{1, 2}, {0, 2}}, {{1, 3}, {0, 1}}, {{1, 5}, {4, 5}}, {{1, 8}, {4, 5}}, {{1, 7}, {0, 7}},
      {{2, 3}, {0, 2}}, {{2, 5}, {4, 5}}, {{2, 8}, {4, 5}}, {{2, 7}, {0, 7}},
      {{3, 3}, {0, 3}}, {{3, 4}, {0, 4}}, {{3, 5}, {3, 5}}, {{3, 8}, {3, 5}}, {{3, 7}, {0, 7}},
      {{4, 3}, {0, 4}}, {{4, 5}, {3, 5}}, {{4, 8}, {3, 5}}, {{4, 7}, {0, 7}},
      {{5, 3}, {0, 5}}, {{5, 6}, {5, 6}}, {{5, 7}, {0, 7}},
  };
  for (int phase = 0; phase <= 8; ++phase) {
    for (int e = -1; e <= 9; ++e) {
      SCOPED_TRACE(testing::Message() << "phase " << phase << " event " << e);
      // Reset once per pair, since the 99 pairs would pass the 64-flow cap.
      runtime::reset_core_state();
      int32_t f = flow_in(static_cast<Phase>(phase));
      const RecordingFlow before = *find(f);
      // CountingDown uses 1000, before its 3010 deadline, so a tick there stays Accepted. Every
      // other phase uses 5000, later than any time on the paths.
      const double time = phase == 2 ? 1000 : 5000;
      auto it = listed.find({phase, e});
      int32_t result = static_cast<int32_t>(event(f, e, time));
      // Refused pairs must leave every field of the flow unchanged, including last_time.
      if (it == listed.end()) {
        EXPECT_EQ(result, -1);
        const RecordingFlow &after = *find(f);
        EXPECT_EQ(after.phase, before.phase);
        EXPECT_EQ(after.last_time, before.last_time);
        EXPECT_EQ(after.stopped_at, before.stopped_at);
        EXPECT_EQ(after.cancelled, before.cancelled);
      } else {
        EXPECT_EQ(result, it->second.first);
        EXPECT_EQ(read(f, FlowKey::Phase), it->second.second);
        EXPECT_EQ(find(f)->last_time, time);
      }
    }
  }
}

TEST_F(FlowTest, CountdownEndsOnlyOnATickAtItsDeadline) {
  int32_t f = open();
  EXPECT_EQ(send(f, Event::Begin, 1000), 1);
  // 999 is before the Begin time, so the event is refused before the table and neither the phase
  // nor the time changes.
  EXPECT_EQ(send(f, Event::Selected, 999), -1);
  EXPECT_EQ(read(f, FlowKey::Phase), 1);
  EXPECT_EQ(find(f)->last_time, 1000);
  EXPECT_EQ(send(f, Event::Selected, 1000), 0);
  EXPECT_EQ(find(f)->selected_at, 1000);
  const std::pair<double, int> seconds_after_tick[] = {{1000, 3}, {1100, 3}, {2000, 2}, {3999.9, 1}};
  for (auto [time, seconds] : seconds_after_tick) {
    EXPECT_EQ(send(f, Event::Tick, time), 0) << time;
    EXPECT_EQ(read(f, FlowKey::CountdownSeconds), seconds) << time;
  }
  // 4000 is exactly 3000 ms after the selection, the first tick allowed to start capture.
  EXPECT_EQ(send(f, Event::Tick, 4000), 2);
  EXPECT_EQ(read(f, FlowKey::Phase), 3);
  EXPECT_EQ(read(f, FlowKey::CountdownSeconds), 0);
}

// The count shown is 3, 2, 1 and lasts 3000 ms for every selection time, also where a deadline
// kept as start + 3000 rounds up across a power of two (e.g. starts just below 2^k - 3000 ms).
TEST_F(FlowTest, CountdownReadsThreeTwoOneForAnyStartTime) {
  std::vector<double> starts;
  // Around 2^k − 3000, start + 3000 crosses a power of two, where the spacing between doubles
  // widens. d = 1000.5 also reaches the 2^k edge itself.
  for (int k = 12; k <= 49; ++k) {
    const double edge = std::ldexp(1.0, k) - kCountdownMilliseconds;
    for (double d : {0.0, 0.1, 0.3, 0.7, 1.0 / 3, 2.9, 1000.5})
      for (double x : {edge - d, edge + d, std::nextafter(edge, 0.0), std::nextafter(edge, 1e300)})
        if (x >= 0) starts.push_back(x);
  }
  for (int i = 0; i < 4000; ++i) starts.push_back(1.7e12 + i * 977.123456789);
  int checked = 0;
  for (double start : starts) {
    runtime::reset_core_state();
    int32_t f = open();
    ASSERT_EQ(send(f, Event::Begin, start), 1);
    ASSERT_EQ(send(f, Event::Selected, start), 0);
    EXPECT_EQ(read(f, FlowKey::CountdownSeconds), 3) << std::fixed << start;
    // Ticks at the given elapsed times, as a 0.1 s timer might deliver them.
    const std::pair<double, int> shown[] = {{0.05, 3}, {999.9, 3}, {1000, 2}, {1999.99, 2}, {2000, 1}, {2999.9, 1}};
    for (auto [elapsed, seconds] : shown) {
      const double t = start + elapsed;
      // A tick time near large starts is rounded, so the expected count is recomputed from what
      // the flow can see.
      const double actual = t - start;  // what the flow can see after rounding the tick time
      ASSERT_EQ(send(f, Event::Tick, t), actual < kCountdownMilliseconds ? 0 : 2);
      if (actual >= kCountdownMilliseconds) break;
      const int expected = static_cast<int>(std::clamp(std::ceil((3000 - actual) / 1000), 1.0, 3.0));
      EXPECT_EQ(read(f, FlowKey::CountdownSeconds), expected) << std::fixed << start << " + " << elapsed;
      EXPECT_GE(read(f, FlowKey::CountdownSeconds), 1);
      EXPECT_LE(read(f, FlowKey::CountdownSeconds), 3);
      // The fixed table of seconds is checked only when rounding did not move the tick.
      if (actual == elapsed) {
        EXPECT_EQ(expected, seconds);
      }
    }
    // The count ends on the first tick 3000 ms or more after the selection, never earlier.
    if (read(f, FlowKey::Phase) == 2) {
      // Where start + 3000 rounds to less than 3000 ms after the start, the tick is still accepted
      // in place.
      EXPECT_EQ(send(f, Event::Tick, start + 3000), start + 3000 - start >= 3000 ? 2 : 0) << std::fixed << start;
    }
    ++checked;
  }
  // More than 4000 means starts from the power-of-two set were checked as well as the 4000 evenly
  // spaced ones.
  EXPECT_GT(checked, 4000);
  // NaN cannot reach the flow (refused as a time), but the display rule still shows a number.
  EXPECT_EQ(countdown_seconds(kNaN), 3);
  EXPECT_EQ(countdown_seconds(-5), 3);
  EXPECT_EQ(countdown_seconds(1e9), 1);
}

TEST_F(FlowTest, ElapsedTimeFollowsTicksAndFreezesAtStopOrFailure) {
  int32_t f = flow_in(Phase::Starting);
  // No Started event yet, so there is no start time and the value is 0.
  EXPECT_EQ(read(f, FlowKey::ElapsedMilliseconds), 0);
  EXPECT_EQ(send(f, Event::Started, 10000), 0);
  EXPECT_EQ(send(f, Event::Tick, 12345.6), 0);
  EXPECT_EQ(read(f, FlowKey::ElapsedMilliseconds), 2345);
  EXPECT_EQ(send(f, Event::Stop, 15000), 3);
  EXPECT_EQ(send(f, Event::Stop, 15001), -1);
  // A tick in Stopping is accepted, but the stop time already fixes the reading at 15000 − 10000.
  EXPECT_EQ(send(f, Event::Tick, 20000), 0);
  EXPECT_EQ(read(f, FlowKey::ElapsedMilliseconds), 5000);
  EXPECT_EQ(send(f, Event::Failed, 21000), 0);  // the stop time stays
  EXPECT_EQ(read(f, FlowKey::ElapsedMilliseconds), 5000);

  int32_t g = flow_in(Phase::Recording);  // started at 3020
  EXPECT_EQ(send(g, Event::Failed, 3720), 0);
  // Failure while recording stamps the stop time: 3720 − 3020 = 700.
  EXPECT_EQ(read(g, FlowKey::ElapsedMilliseconds), 700);
  EXPECT_EQ(*find(g)->stopped_at, 3720);

  int32_t h = flow_in(Phase::Selecting);
  EXPECT_EQ(send(h, Event::Failed, 50), 0);
  EXPECT_EQ(read(h, FlowKey::ElapsedMilliseconds), 0);

  int32_t far = flow_in(Phase::Recording);
  EXPECT_EQ(send(far, Event::Tick, 1e15), 0);
  // 1e15 − 3020 is far above int32, so the reading saturates.
  EXPECT_EQ(read(far, FlowKey::ElapsedMilliseconds), 2147483647);
}

TEST_F(FlowTest, FlagsOfEachPhase) {
  // phase -> keys 3, 4, 5
  const int flags[9][3] = {{0, 0, 0}, {1, 1, 0}, {1, 1, 0}, {1, 0, 1}, {1, 0, 1}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  for (int phase = 0; phase <= 8; ++phase) {
    int32_t f = flow_in(static_cast<Phase>(phase));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(value(f, 3 + k), flags[phase][k]) << "phase " << phase << " key " << 3 + k;
    EXPECT_EQ(value(f, 6), -1);
    EXPECT_EQ(value(f, -1), -1);
  }
  EXPECT_EQ(value(999, 0), -1);
}

TEST_F(FlowTest, TimesAreCheckedBeforeTheTable) {
  int32_t f = open();
  // The value just above 1e15 is refused, as are negative and non-finite times. The flow stays in
  // Idle and can still begin afterwards.
  for (double refused : {-1.0, kNaN, -kInf, kInf, std::nextafter(1e15, kInf)}) {
    EXPECT_EQ(send(f, Event::Begin, refused), -1) << refused;
  }
  EXPECT_EQ(read(f, FlowKey::Phase), 0);
  EXPECT_EQ(send(f, Event::Begin, -0.0), 1);
  // -0 is accepted and stored as +0.
  EXPECT_FALSE(std::signbit(find(f)->last_time));
  EXPECT_EQ(send(f, Event::Tick, 1e15), 0);
  EXPECT_EQ(send(f, Event::Tick, 1e15), 0);  // the same time again is fine
  EXPECT_EQ(send(f, Event::Tick, 1e15 - 1), -1);
  // An unknown event at a good time is refused by the table and leaves the time alone.
  int32_t g = open();
  // Event 9 is outside the range and is refused without moving last_time.
  EXPECT_EQ(event(g, 9, 500), FlowResult::Refused);
  EXPECT_EQ(find(g)->last_time, 0);
}

TEST_F(FlowTest, SaturatingConversion) {
  const std::pair<double, int32_t> cases[] = {
      {kNaN, 0},           {2147483647.0, 2147483647},  {2147483648.0, 2147483647}, {1e300, 2147483647},
      {kInf, 2147483647},  {2147483646.9, 2147483646},  {-1.9, -1},                 {-2147483648.0, INT32_MIN},
      {-2147483649.5, INT32_MIN}, {-kInf, INT32_MIN},   {0.99, 0},
  };
  for (auto [number, expected] : cases) EXPECT_EQ(saturate_int32(number), expected) << number;
}

TEST_F(FlowTest, RegistryCapNumbersAndClose) {
  for (int i = 1; i <= 64; ++i) ASSERT_EQ(open(), i);
  EXPECT_EQ(open(), 0);
  ASSERT_EQ(send(3, Event::Begin, 0), 1);
  EXPECT_EQ(close(3), 0);  // in progress: kept and still answering
  EXPECT_EQ(read(3, FlowKey::Phase), 1);
  // The in-progress flow 3 still fills its slot, so the registry stays full.
  EXPECT_EQ(open(), 0);
  EXPECT_EQ(close(5), 1);  // Idle closes at once
  EXPECT_EQ(close(5), 1);
  EXPECT_EQ(close(0), 1);
  EXPECT_EQ(read(5, FlowKey::Phase), -1);
  EXPECT_EQ(send(5, Event::Begin, 0), -1);
  // Handles are not reused: after closing 5, the next handle is 65.
  EXPECT_EQ(open(), 65);

  runtime::reset_core_state();
  preset_counter_for_testing(2147483646);
  EXPECT_EQ(open(), 2147483646);
  EXPECT_EQ(open(), 0);
  EXPECT_EQ(close(2147483646), 1);
  // Once the counter is used up, open keeps answering 0 even after a slot is freed.
  EXPECT_EQ(open(), 0);
}

}  // namespace
}  // namespace qs::features::recording::core

/*
 * Keeps recording flows in a registry inside the shared core state, numbered from 1 and capped at
 * 64 live flows. event() checks the handle, the time and the event range before the private
 * transition table runs, and it records the time only for accepted events. value() derives every
 * reading from the stored timestamps and the last accepted time, never from a clock. close()
 * removes a flow only when it is not in progress.
 */
#include "features/recording/core/flow.h"

#include <cmath>

#include "runtime/registry.h"
#include "runtime/state.h"

namespace qs::features::recording::core {
namespace {

inline constexpr size_t kMaxFlows = 64;
// The latest accepted event time: 1e15 passes, and anything above it is refused.
inline constexpr double kLatestTime = 1e15;

struct FlowState {
  // The registry's first handle is 1 and at most kMaxFlows flows can be live.
  runtime::Registry<RecordingFlow> flows{1, kMaxFlows};
};

runtime::Registry<RecordingFlow> &flows() { return runtime::core_state().get<FlowState>().flows; }

// Depends on the enum order: Selecting through Stopping are the values 1 to 5.
bool in_progress(Phase phase) { return phase >= Phase::Selecting && phase <= Phase::Stopping; }

// The transition table. Answers Refused for every pair it does not list, before touching the flow.
FlowResult transition(RecordingFlow &flow, Event event, double time) {
  const Phase phase = flow.phase;
  const bool stop = event == Event::Stop || event == Event::Cancel;
  // Idle and the final phases Finished, Failed and Cancelled refuse everything, ticks included,
  // except Begin from Idle.
  if (phase == Phase::Idle || phase > Phase::Stopping) {
    if (phase == Phase::Idle && event == Event::Begin) {
      flow.phase = Phase::Selecting;
      return FlowResult::Began;
    }
    return FlowResult::Refused;
  }
  // Every phase in progress ticks in place and fails the same way.
  if (event == Event::Tick && phase != Phase::CountingDown) return FlowResult::Accepted;
  if (event == Event::Failed) {
    flow.phase = Phase::Failed;
    // A failure after a stop keeps the earlier stop time, so the elapsed time stays frozen at the
    // stop.
    if (!flow.stopped_at) flow.stopped_at = time;
    return FlowResult::Accepted;
  }
  switch (phase) {
    case Phase::Selecting:
      if (event == Event::Selected) {
        flow.phase = Phase::CountingDown;
        flow.selected_at = time;
        return FlowResult::Accepted;
      }
      // From Selecting a tick has already returned above, so only the stop branch of CountingDown
      // is reachable here. Stop or Cancel before capture marks the flow cancelled and answers
      // Discarded.
      [[fallthrough]];
    case Phase::CountingDown:
      if (event == Event::Tick) {
        // Compares elapsed time, not a stored deadline. With a selection at 1000, a tick at 3999.9
        // stays here and one at 4000 starts capture.
        if (time - flow.selected_at < kCountdownMilliseconds) return FlowResult::Accepted;
        flow.phase = Phase::Starting;
        return FlowResult::StartCapture;
      }
      if (stop) {
        flow.phase = Phase::Stopping;
        flow.cancelled = true;
        return FlowResult::Discarded;
      }
      return FlowResult::Refused;
    case Phase::Starting:
      if (event == Event::Started) {
        flow.phase = Phase::Recording;
        flow.started_at = time;
        return FlowResult::Accepted;
      }
      // Starting also accepts Stop or Cancel like Recording: the flow stops with StopCapture and
      // is not marked cancelled.
      [[fallthrough]];
    case Phase::Recording:
      if (stop) {
        flow.phase = Phase::Stopping;
        flow.stopped_at = time;
        return FlowResult::StopCapture;
      }
      return FlowResult::Refused;
    case Phase::Stopping:
      if (event == Event::Finished) {
        // Cancelled flows end quietly; only a real stop answers OpenDraft.
        flow.phase = flow.cancelled ? Phase::Cancelled : Phase::Finished;
        return flow.cancelled ? FlowResult::Accepted : FlowResult::OpenDraft;
      }
      return FlowResult::Refused;
    default:
      return FlowResult::Refused;
  }
}

}  // namespace

int32_t countdown_seconds(double elapsed) {
  // ceil rounds partial seconds up: 0 ms elapsed gives 3, 1000 gives 2, 2999.9 gives 1.
  const double left = std::ceil((kCountdownMilliseconds - elapsed) / 1000);
  // Written so that NaN gives the full count.
  if (!(left <= 3)) return 3;
  // At or past 3000 ms the count would be 0 or less and is held at 1. A negative elapsed time
  // would give 4 and is caught above.
  return left < 1 ? 1 : static_cast<int32_t>(left);
}

int32_t saturate_int32(double number) {
  if (std::isnan(number)) return 0;
  if (number >= 2147483647.0) return 2147483647;
  // INT32_MIN is spelled this way so that the expression stays an int.
  if (number <= -2147483648.0) return -2147483647 - 1;
  // The cast truncates toward zero: -1.9 gives -1 and 0.99 gives 0.
  return static_cast<int32_t>(number);
}

int32_t open() { return flows().emplace(); }

FlowResult event(int32_t handle, int32_t event, double time) {
  RecordingFlow *flow = flows().get(handle);
  if (flow == nullptr) return FlowResult::Refused;
  // Written so that NaN fails.
  if (!(time <= kLatestTime && time >= flow->last_time)) return FlowResult::Refused;
  // Accepts only codes 1 to 8, from Begin to Cancel.
  if (event < static_cast<int32_t>(Event::Begin) || event > static_cast<int32_t>(Event::Cancel)) {
    return FlowResult::Refused;
  }
  time += 0.0;  // -0 is stored as 0
  FlowResult result = transition(*flow, static_cast<Event>(event), time);
  // A refused event leaves last_time alone, so a later retry at the same time is still allowed.
  if (result != FlowResult::Refused) flow->last_time = time;
  return result;
}

int32_t value(int32_t handle, int32_t key) {
  const RecordingFlow *flow = flows().get(handle);
  if (flow == nullptr) return -1;
  const Phase phase = flow->phase;
  switch (static_cast<FlowKey>(key)) {
    case FlowKey::Phase:
      return static_cast<int32_t>(phase);
    case FlowKey::CountdownSeconds:
      if (phase != Phase::CountingDown) return 0;
      // Reads the last accepted time, so the count changes only as events arrive.
      return countdown_seconds(flow->last_time - flow->selected_at);
    case FlowKey::ElapsedMilliseconds: {
      // A flow that failed or was cancelled before Started reports 0.
      if (!flow->started_at) return 0;
      // Once stopped, the value is frozen; before that it grows with each accepted event. For
      // example, a start at 10000 and a tick at 12345.6 give floor(2345.6) = 2345.
      double end = flow->stopped_at ? *flow->stopped_at : flow->last_time;
      return saturate_int32(std::floor(end - *flow->started_at));
    }
    case FlowKey::InProgress:
      return in_progress(phase) ? 1 : 0;
    case FlowKey::BeforeCapture:
      return phase == Phase::Selecting || phase == Phase::CountingDown ? 1 : 0;
    case FlowKey::Capturing:
      return phase == Phase::Starting || phase == Phase::Recording ? 1 : 0;
  }
  return -1;
}

int32_t close(int32_t handle) {
  const RecordingFlow *flow = flows().get(handle);
  if (flow != nullptr && in_progress(flow->phase)) return 0;
  // Unknown handles also reach the registry's close and report 1.
  flows().close(handle);
  return 1;
}

const RecordingFlow *find(int32_t handle) { return flows().get(handle); }

void preset_counter_for_testing(int32_t next) { flows().preset_counter_for_testing(next); }

}  // namespace qs::features::recording::core

// The recording flow: the core's bookkeeping of one screen recording, from the user's request
// to a finished, failed or cancelled recording. It reads no clock; the caller stamps every event
// with its own time in milliseconds, and time-dependent values follow the last accepted event.
#pragma once

#include <cstdint>
#include <optional>

namespace qs::features::recording::core {

enum class Phase : int32_t {
  Idle = 0,
  Selecting = 1,
  CountingDown = 2,
  Starting = 3,
  Recording = 4,
  Stopping = 5,
  Finished = 6,
  Failed = 7,
  Cancelled = 8,
};

enum class Event : int32_t {
  Begin = 1,
  Selected = 2,
  Tick = 3,
  Started = 4,
  Stop = 5,
  Finished = 6,
  Failed = 7,
  Cancel = 8,
};

// Answers of an event; Refused leaves the flow exactly as it was.
enum class FlowResult : int32_t {
  Refused = -1,
  Accepted = 0,
  Began = 1,
  StartCapture = 2,
  StopCapture = 3,
  Discarded = 4,
  OpenDraft = 5,
};

// Keys of value().
enum class FlowKey : int32_t {
  Phase = 0,
  CountdownSeconds = 1,
  ElapsedMilliseconds = 2,
  InProgress = 3,
  BeforeCapture = 4,
  Capturing = 5,
};

struct RecordingFlow {
  Phase phase = Phase::Idle;
  double last_time = 0;
  // When the selection was accepted; the countdown is measured as time elapsed since then, which
  // stays exact where a deadline kept as a sum would round at large times.
  double selected_at = 0;
  std::optional<double> started_at;
  std::optional<double> stopped_at;
  bool cancelled = false;
};

inline constexpr double kCountdownMilliseconds = 3000;

// A new flow in Idle; 0 when 64 flows are live or the handle counter is exhausted.
int32_t open();
// Applies one event at the given time; see FlowResult.
FlowResult event(int32_t flow, int32_t event, double time);
// One value of the flow (FlowKey); -1 for an unknown flow or key.
int32_t value(int32_t flow, int32_t key);
// 1 when the flow was removed or does not exist; 0 while it is in progress (Selecting to Stopping).
int32_t close(int32_t flow);

// The live flow, or nullptr.
const RecordingFlow *find(int32_t flow);

// Seconds of countdown shown after `elapsed` milliseconds since the selection: 3, 2, 1.
int32_t countdown_seconds(double elapsed);

// The double-to-int32 rule of the values: NaN gives 0, the rest saturates, then truncates.
int32_t saturate_int32(double number);

// Test hook: moves the handle counter.
void preset_counter_for_testing(int32_t next);

}  // namespace qs::features::recording::core

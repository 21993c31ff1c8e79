// C interface of recording flows, plans and the text-named recording states.
#include "features/recording/core/flow.h"
#include "features/recording/core/plan.h"
#include "features/recording/core/states.h"
#include "quobi/core.h"
#include "runtime/boundary.h"
#include "shared/protocol/request.h"

namespace recording = qs::features::recording::core;
using qs::runtime::view;
using qs::shared::protocol::response;
using qs::shared::protocol::Result;
using qs::shared::protocol::Value;

// Hands out a flow handle; 0 means no flow was opened.
extern "C" int32_t recording_flow_open(void) { return recording::open(); }

extern "C" int32_t recording_flow_event(int32_t flow, int32_t event, double time) {
  // FlowResult crosses the boundary as its int32 value, so a refusal arrives as -1.
  return static_cast<int32_t>(recording::event(flow, event, time));
}

extern "C" int32_t recording_flow_value(int32_t flow, int32_t key) { return recording::value(flow, key); }

// Returns 0 and keeps the flow while it is in progress.
extern "C" int32_t recording_flow_close(int32_t flow) { return recording::close(flow); }

// Each text entry runs its work in a lambda capturing by reference. response() turns the
// Result<Value> of that lambda into the returned CoreString.
extern "C" CoreString recording_plan(CoreString request) {
  return response([&]() -> Result<Value> { return recording::plan_request(view(request)); });
}

extern "C" CoreString recording_request_plan(CoreString request) {
  return response([&]() -> Result<Value> { return recording::full_plan_request(view(request)); });
}

extern "C" CoreString recording_capabilities(CoreString platform) {
  return response([&]() -> Result<Value> { return recording::capabilities(view(platform)); });
}

extern "C" CoreString recording_status(CoreString state) {
  return response([&]() -> Result<Value> { return recording::state_status(view(state)); });
}

// Both the state and the event arrive as strings and are each passed through view().
extern "C" CoreString recording_transition(CoreString state, CoreString event) {
  return response([&]() -> Result<Value> { return recording::state_transition(view(state), view(event)); });
}

// The numeric plan entry takes plain integers and returns the computed plan as an int32 array
// built by make_int32s.
extern "C" CoreInt32Array native_recording_plan(int32_t platform, int32_t width, int32_t height,
                                                int32_t system_audio) {
  return qs::runtime::make_int32s(recording::compute_plan(platform, width, height, system_audio));
}

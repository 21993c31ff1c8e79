/*
 * Answers state queries from two constant tables: kStates gives the three flags of each named
 * state, and kTransitions lists every allowed state-and-event pair with its next state. Both
 * lookups are linear scans with exact text comparison. A name or pair missing from its table
 * yields an error reply rather than a default.
 */
#include "features/recording/core/states.h"

#include "shared/protocol/request.h"

namespace qs::features::recording::core {
namespace {

using shared::protocol::CoreError;
using shared::protocol::Object;
using shared::protocol::Result;
using shared::protocol::Value;

struct StateFlags {
  std::u16string_view state;
  bool capture_in_progress;
  bool can_stop;
  bool recording;
};

// stopping is in progress but cannot be stopped again; paused counts as in progress but not as
// recording.
constexpr StateFlags kStates[] = {
    {u"idle", false, false, false},      {u"ready", false, false, false},    {u"error", false, false, false},
    {u"requesting", true, true, false},  {u"countdown", true, true, false},   {u"starting", true, true, false},
    {u"paused", true, true, false},      {u"recording", true, true, true},   {u"stopping", true, false, false},
};

struct Transition {
  std::u16string_view state;
  std::u16string_view event;
  std::u16string_view next;
};

// Only listed pairs are allowed: reset only from idle, ready and error; fail from each of the six
// in-progress states; pause only from recording. capture_started from requesting skips countdown
// and starting.
constexpr Transition kTransitions[] = {
    {u"idle", u"start", u"requesting"},
    {u"idle", u"reset", u"idle"},
    {u"ready", u"start", u"requesting"},
    {u"ready", u"reset", u"idle"},
    {u"error", u"start", u"requesting"},
    {u"error", u"reset", u"idle"},
    {u"requesting", u"selected", u"countdown"},
    {u"requesting", u"cancel", u"idle"},
    {u"requesting", u"capture_started", u"recording"},
    {u"requesting", u"fail", u"error"},
    {u"countdown", u"countdown_finished", u"starting"},
    {u"countdown", u"cancel", u"idle"},
    {u"countdown", u"fail", u"error"},
    {u"starting", u"capture_started", u"recording"},
    {u"starting", u"stop", u"stopping"},
    {u"starting", u"fail", u"error"},
    {u"recording", u"pause", u"paused"},
    {u"recording", u"stop", u"stopping"},
    {u"recording", u"fail", u"error"},
    {u"paused", u"resume", u"recording"},
    {u"paused", u"stop", u"stopping"},
    {u"paused", u"fail", u"error"},
    {u"stopping", u"complete", u"ready"},
    {u"stopping", u"fail", u"error"},
};

}  // namespace

// The first state with an exactly equal name answers; each name appears once in kStates.
Result<Value> state_status(std::u16string_view state) {
  for (const StateFlags &flags : kStates) {
    if (flags.state != state) continue;
    Object reply = shared::protocol::ok_object();
    reply.append(u"captureInProgress", Value(flags.capture_in_progress));
    reply.append(u"canStop", Value(flags.can_stop));
    reply.append(u"recording", Value(flags.recording));
    return Value(std::move(reply));
  }
  return CoreError{u"invalid_state", u"Unknown recording state"};
}

Result<Value> state_transition(std::u16string_view state, std::u16string_view event) {
  for (const Transition &t : kTransitions) {
    if (t.state != state || t.event != event) continue;
    Object reply = shared::protocol::ok_object();
    reply.append(u"state", Value(t.next));
    return Value(std::move(reply));
  }
  // The message embeds event and state exactly as given, so unknown or empty names appear in it
  // unchanged.
  std::u16string message = u"Cannot apply ";
  message.append(event).append(u" while recording state is ").append(state);
  return CoreError{u"invalid_transition", std::move(message)};
}

}  // namespace qs::features::recording::core

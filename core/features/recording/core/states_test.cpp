/*
 * Checks state_status for all nine states and several near-miss names, and state_transition for
 * every table row and a set of refused pairs, comparing reply text.
 */
#include "features/recording/core/states.h"

#include <gtest/gtest.h>

#include <string>

#include "features/recording/core/test_support.h"

namespace qs::features::recording::core {
namespace {

using shared::protocol::utf16;
using shared::protocol::utf8;

TEST(RecordingStates, Status) {
  // state -> captureInProgress, canStop, recording
  const std::pair<const char16_t *, const char *> known[] = {
      {u"idle", "false,false,false"},      {u"ready", "false,false,false"},    {u"error", "false,false,false"},
      {u"requesting", "true,true,false"},  {u"countdown", "true,true,false"},  {u"starting", "true,true,false"},
      {u"paused", "true,true,false"},      {u"recording", "true,true,true"},   {u"stopping", "true,false,false"},
  };
  // The flags string is split at its first and last comma into the three expected values.
  for (auto [state, flags] : known) {
    std::string f = flags;
    size_t a = f.find(','), b = f.rfind(',');
    EXPECT_EQ(reply(state_status(state)), "{\"ok\":true,\"captureInProgress\":" + f.substr(0, a) + ",\"canStop\":" +
                                              f.substr(a + 1, b - a - 1) + ",\"recording\":" + f.substr(b + 1) + "}")
        << utf8(state);
  }
  // A name differing by case or a trailing space, an empty name and a lone low surrogate are all
  // unknown.
  for (std::u16string state : {std::u16string(u"Recording"), std::u16string(u""), std::u16string(u"idle "),
                               std::u16string(u"\xDC00")}) {
    EXPECT_EQ(reply(state_status(state)), error_reply("invalid_state", "Unknown recording state"));
  }
}

TEST(RecordingStates, Transitions) {
  const char *const table[][3] = {
      {"idle", "start", "requesting"},        {"idle", "reset", "idle"},
      {"ready", "start", "requesting"},       {"ready", "reset", "idle"},
      {"error", "start", "requesting"},       {"error", "reset", "idle"},
      {"requesting", "selected", "countdown"}, {"requesting", "cancel", "idle"},
      {"requesting", "capture_started", "recording"}, {"requesting", "fail", "error"},
      {"countdown", "countdown_finished", "starting"}, {"countdown", "cancel", "idle"},
      {"countdown", "fail", "error"},         {"starting", "capture_started", "recording"},
      {"starting", "stop", "stopping"},       {"starting", "fail", "error"},
      {"recording", "pause", "paused"},       {"recording", "stop", "stopping"},
      {"recording", "fail", "error"},         {"paused", "resume", "recording"},
      {"paused", "stop", "stopping"},         {"paused", "fail", "error"},
      {"stopping", "complete", "ready"},      {"stopping", "fail", "error"},
  };
  // Every allowed row must answer exactly its next state.
  for (const auto &row : table) {
    EXPECT_EQ(reply(state_transition(utf16(row[0]), utf16(row[1]))), std::string("{\"ok\":true,\"state\":\"") + row[2] + "\"}")
        << row[0] << " + " << row[1];
  }
  // Refused pairs include valid names in the wrong state, wrong case in either part, an unknown
  // state and an empty pair.
  const char *const refused[][2] = {{"stopping", "cancel"}, {"countdown", "stop"}, {"idle", "START"},
                                    {"Idle", "start"},      {"x", "start"},        {"", ""}};
  for (const auto &pair : refused) {
    // For the empty pair the expected text has nothing where the event and the state go.
    const std::string message = std::string("Cannot apply ") + pair[1] + " while recording state is " + pair[0];
    EXPECT_EQ(reply(state_transition(utf16(pair[0]), utf16(pair[1]))),
              error_reply("invalid_transition", message.c_str()));
  }
  // Lone surrogates are simply unknown names and come back as they were given.
  EXPECT_EQ(shared::protocol::response_text([] { return state_transition(u"\xD800", u"stop"); }),
            u"{\"ok\":false,\"error\":{\"code\":\"invalid_transition\",\"message\":\"Cannot apply stop while recording "
            u"state is \xD800\"}}");
}

}  // namespace
}  // namespace qs::features::recording::core

// Recording flows, plans and the countdown panel through the public interface.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "blackbox.h"

using namespace blackbox;

namespace {

class Recording : public ::testing::Test {
 protected:
  void SetUp() override { core_init(); }

  // Copies the count_of(a) elements into a vector, then hands a back with core_release, so the
  // returned vector is the only copy left and a must not be read after the call.
  template <class T>
  static std::vector<T> take_array(T *a) {
    std::vector<T> out(a, a + count_of(a));
    core_release(a);
    return out;
  }
  // Both arguments are built with text and released after the call, in reverse order; the reply is
  // read through take.
  static std::u16string transition(std::u16string_view state, std::u16string_view event) {
    CoreString s = text(state);
    CoreString e = text(event);
    std::u16string reply = take(recording_transition(s, e));
    core_release(e);
    core_release(s);
    return reply;
  }
  static std::u16string panel_text(int32_t flow) { return take(recording_ui_text(flow)); }
  // Begin and Selected at 0: counting down with 3 seconds left.
  static int32_t counting_down() {
    int32_t f = recording_flow_open();
    EXPECT_EQ(recording_flow_event(f, 1, 0), 1);
    EXPECT_EQ(recording_flow_event(f, 2, 0), 0);
    return f;
  }
  static bool has(const std::u16string &reply, std::u16string_view part) {
    return reply.find(part) != std::u16string::npos;
  }
};

TEST_F(Recording, SixtyFourLiveFlowsAndNumbersNeverReused) {
  // Handles count up from 1; with 64 flows live the 65th open returns 0.
  for (int32_t i = 1; i <= 64; ++i) ASSERT_EQ(recording_flow_open(), i);
  EXPECT_EQ(recording_flow_open(), 0);
  // Flow 1 goes all the way to Finished and is closed; flow 2 stays in progress.
  EXPECT_EQ(recording_flow_event(1, 1, 0), 1);
  EXPECT_EQ(recording_flow_event(1, 2, 0), 0);
  EXPECT_EQ(recording_flow_event(1, 3, 3000), 2);
  EXPECT_EQ(recording_flow_event(1, 5, 3100), 3);
  // Closing a flow that has not finished is refused with 0 and frees no slot, as the open on the
  // next line still returns 0.
  EXPECT_EQ(recording_flow_close(1), 0);
  EXPECT_EQ(recording_flow_open(), 0);
  // Once event 6 has returned 5, the close succeeds, and the open that follows gets 65 rather than
  // the freed 1, so handle numbers keep rising.
  EXPECT_EQ(recording_flow_event(1, 6, 3200), 5);
  EXPECT_EQ(recording_flow_close(1), 1);
  EXPECT_EQ(recording_flow_open(), 65);
  // 0 again because flows 2 to 65 fill all 64 slots.
  EXPECT_EQ(recording_flow_open(), 0);
}

TEST_F(Recording, AFlowFromBeginToFinished) {
  int32_t f = recording_flow_open();
  EXPECT_EQ(recording_flow_event(f, 1, 1000), 1);
  // An event stamped 999 ms, earlier than the previous 1000 ms, is refused with -1 and leaves key
  // 0 at 1.
  EXPECT_EQ(recording_flow_event(f, 2, 999), -1);
  EXPECT_EQ(recording_flow_value(f, 0), 1);
  EXPECT_EQ(recording_flow_event(f, 2, 1000), 0);
  // Key 1 counts down in whole seconds: 3 right after event 2 at 1000 ms, then 2 at 2000 ms.
  EXPECT_EQ(recording_flow_value(f, 1), 3);
  EXPECT_EQ(recording_flow_event(f, 3, 2000), 0);
  EXPECT_EQ(recording_flow_value(f, 1), 2);
  // At 4000 ms, 3000 ms after event 2, event 3 returns 2 and key 0 moves to 3.
  EXPECT_EQ(recording_flow_event(f, 3, 4000), 2);
  EXPECT_EQ(recording_flow_value(f, 0), 3);
  EXPECT_EQ(recording_flow_event(f, 4, 10000), 0);
  EXPECT_EQ(recording_flow_event(f, 3, 12345.6), 0);
  // Key 2 holds whole elapsed milliseconds since event 4: 12345.6 minus 10000 is 2345.6, truncated
  // to 2345.
  EXPECT_EQ(recording_flow_value(f, 2), 2345);
  EXPECT_EQ(recording_flow_event(f, 5, 15000), 3);
  EXPECT_EQ(recording_flow_event(f, 6, 15500), 5);
  EXPECT_EQ(recording_flow_value(f, 0), 6);
  EXPECT_EQ(recording_flow_close(f), 1);
  // A second close of a finished flow still returns 1; afterwards every key from 0 to 5 reads -1.
  EXPECT_EQ(recording_flow_close(f), 1);
  for (int32_t key = 0; key <= 5; ++key) EXPECT_EQ(recording_flow_value(f, key), -1) << key;

  int32_t g = counting_down();
  // In a flow that is still counting down, event 5 returns 4 instead of the 3 it returns after
  // recording, and event 6 then leaves key 0 at 8.
  EXPECT_EQ(recording_flow_event(g, 5, 500), 4);
  EXPECT_EQ(recording_flow_event(g, 6, 600), 0);
  EXPECT_EQ(recording_flow_value(g, 0), 8);
}

TEST_F(Recording, Plans) {
  // With no platform member, the 5120 by 2880 request is scaled to 3840 by 2160, keeping 16:9, at
  // 30 frames per second with a countdown of 3.
  EXPECT_EQ(call(recording_plan, u"{\"width\":5120,\"height\":2880,\"systemAudio\":true}"),
            u"{\"ok\":true,\"width\":3840,\"height\":2160,\"framesPerSecond\":30,\"systemAudio\":true,"
            u"\"microphone\":false,\"countdownSeconds\":3}");
  // Platform names are case-sensitive: "Windows" is refused while "windows" is accepted.
  EXPECT_EQ(call(recording_plan, u"{\"width\":5120,\"height\":2880,\"systemAudio\":true,\"platform\":\"Windows\"}"),
            u"{\"ok\":false,\"error\":{\"code\":\"invalid_input\",\"message\":\"Unsupported recording platform\"}}");
  // For "windows" the same request comes back as 1920 by 1080 at 15 frames per second, with system
  // audio off even though it was asked for.
  EXPECT_EQ(call(recording_plan, u"{\"width\":5120,\"height\":2880,\"systemAudio\":true,\"platform\":\"windows\"}"),
            u"{\"ok\":true,\"width\":1920,\"height\":1080,\"framesPerSecond\":15,\"systemAudio\":false,"
            u"\"microphone\":false,\"countdownSeconds\":3}");
  // Height 100 is in range; the width of 1 alone refuses the whole plan.
  EXPECT_EQ(call(recording_plan, u"{\"width\":1,\"height\":100,\"systemAudio\":true}"),
            u"{\"ok\":false,\"error\":{\"code\":\"invalid_input\",\"message\":\"width must be an integer between 2 "
            u"and 32768\"}}");

  // Members shared by the request-plan cases; each case wraps them in braces and adds a source and
  // any extra members.
  const std::u16string base = u"\"platform\":\"linux-wayland\",\"width\":100,\"height\":100,\"systemAudio\":false";
  EXPECT_EQ(call(recording_request_plan, u"{" + base + u",\"source\":\"display\"}"),
            u"{\"ok\":false,\"error\":{\"code\":\"unsupported_source\",\"message\":\"当前录屏后端不支持此来源\"}}");
  // Unknown members are refused, and the member's name is placed in the message.
  EXPECT_EQ(call(recording_request_plan, u"{" + base + u",\"source\":\"system-picker\",\"foo\":1}"),
            u"{\"ok\":false,\"error\":{\"code\":\"invalid_input\",\"message\":\"Unknown recording request field: "
            u"foo\"}}");
  EXPECT_EQ(call(recording_request_plan, u"{" + base + u",\"source\":\"system-picker\",\"microphone\":true}"),
            u"{\"ok\":false,\"error\":{\"code\":\"unsupported_audio\",\"message\":\"当前录屏后端不支持麦克风\"}}");
  // The microphone is refused for this macOS window request as well as for linux-wayland.
  EXPECT_EQ(call(recording_request_plan,
                 u"{\"platform\":\"macOS\",\"source\":\"window\",\"width\":100,\"height\":100,\"systemAudio\":true,"
                 u"\"microphone\":true}"),
            u"{\"ok\":false,\"error\":{\"code\":\"unsupported_audio\",\"message\":\"当前录屏后端不支持麦克风\"}}");
  // Only prefixes are compared, since the full reply carries more members than these.
  std::u16string full = call(recording_request_plan, u"{" + base + u",\"source\":\"system-picker\"}");
  EXPECT_TRUE(has(full, u"{\"ok\":true,\"width\":100,\"height\":100,\"framesPerSecond\":15,")) << narrow(full);
  EXPECT_TRUE(has(full, u"\"backend\":\"portal-pipewire-gstreamer\",\"source\":\"system-picker\",")) << narrow(full);
}

TEST_F(Recording, NamedQueries) {
  std::u16string windows = call(recording_capabilities, u"windows");
  EXPECT_TRUE(has(windows, u"\"systemAudio\":false,")) << narrow(windows);
  EXPECT_TRUE(has(windows, u"\"maxLongEdge\":null,")) << narrow(windows);
  // macOS reports a long-edge cap of 3840, while windows reports null for it.
  EXPECT_TRUE(has(call(recording_capabilities, u"macOS"), u"\"maxLongEdge\":3840,"));
  EXPECT_EQ(call(recording_capabilities, u""),
            u"{\"ok\":false,\"error\":{\"code\":\"invalid_input\",\"message\":\"Unknown recording platform\"}}");
  // A null text reads as the empty one.
  EXPECT_EQ(take(recording_capabilities(nullptr)),
            u"{\"ok\":false,\"error\":{\"code\":\"invalid_input\",\"message\":\"Unknown recording platform\"}}");

  // State names are case-sensitive: "Recording" is unknown, "recording" is not.
  EXPECT_EQ(call(recording_status, u"Recording"),
            u"{\"ok\":false,\"error\":{\"code\":\"invalid_state\",\"message\":\"Unknown recording state\"}}");
  EXPECT_EQ(call(recording_status, u"recording"),
            u"{\"ok\":true,\"captureInProgress\":true,\"canStop\":true,\"recording\":true}");

  // An event the current state does not allow is refused, and the message names both the event and
  // the state.
  EXPECT_EQ(transition(u"stopping", u"cancel"),
            u"{\"ok\":false,\"error\":{\"code\":\"invalid_transition\",\"message\":\"Cannot apply cancel while "
            u"recording state is stopping\"}}");
  EXPECT_EQ(transition(u"requesting", u"capture_started"), u"{\"ok\":true,\"state\":\"recording\"}");
}

TEST_F(Recording, NativePlansAlwaysHoldSixValues) {
  // The six values follow the JSON plan's member order: width, height, frames per second, system
  // audio, microphone, countdown seconds.
  EXPECT_EQ(take_array(native_recording_plan(0, 2, 2, 1)), (std::vector<int32_t>{2, 2, 30, 1, 0, 3}));
  // Platform 1 turns 1000 by 3000 into 360 by 1080: the height is capped at 1080 and the width is
  // scaled by the same 1080/3000.
  EXPECT_EQ(take_array(native_recording_plan(1, 1000, 3000, 0)), (std::vector<int32_t>{360, 1080, 15, 0, 0, 3}));
  // An unknown platform 4, or an audio flag of 2, still returns six values, all zero.
  EXPECT_EQ(take_array(native_recording_plan(4, 100, 100, 0)), (std::vector<int32_t>(6, 0)));
  EXPECT_EQ(take_array(native_recording_plan(0, 100, 100, 2)), (std::vector<int32_t>(6, 0)));
}

TEST_F(Recording, CountdownPanel) {
  int32_t f = counting_down();
  EXPECT_EQ(panel_text(f), u"3");
  // For a 240 by 208 window the first four values, 20, 16, 200 and 176, leave a margin of 20 left
  // and right and 16 top and bottom.
  EXPECT_EQ(take_array(recording_ui_frame(f, 240, 208)),
            (std::vector<double>{20, 16, 200, 176, 28, 24, 184, 120, 104, 152, 32, 32, 64, 8}));
  // (120,168) is the centre of the 32 by 32 square at 104,152 given by values 8 to 11, and the hit
  // code 8 equals the last frame value.
  EXPECT_EQ(recording_ui_hit(f, 120, 168, 240, 208), 8);
  // A window only 95 wide is too narrow for the panel and yields fourteen zeros.
  EXPECT_EQ(take_array(recording_ui_frame(f, 95, 208)), std::vector<double>(14, 0));

  EXPECT_EQ(recording_flow_event(f, 3, 3000), 2);
  // After the countdown the panel shows an ellipsis until event 4 arrives.
  EXPECT_EQ(panel_text(f), u"\u2026");
  EXPECT_EQ(recording_flow_event(f, 4, 10000), 0);
  EXPECT_EQ(recording_flow_event(f, 3, 15000), 0);
  // Elapsed time counts from event 4: 15000 minus 10000 ms shows as 00:05.
  EXPECT_EQ(panel_text(f), u"00:05");
  std::vector<double> frame = take_array(recording_ui_frame(f, 240, 208));
  // While recording, the panel box is 112 high at y 48, still 48 from the bottom of the 208
  // window.
  EXPECT_EQ(std::vector<double>(frame.begin(), frame.begin() + 4), (std::vector<double>{20, 48, 200, 112}));
  EXPECT_EQ(frame[12], 24);
  EXPECT_EQ(frame[13], 5);
  // x 136 is the right edge of a button 32 wide centred on 120, and the edge counts as outside.
  EXPECT_EQ(recording_ui_hit(f, 136, 136, 240, 208), 0);  // the button's right edge
  // The hit code 5 matches frame value 13 read above.
  EXPECT_EQ(recording_ui_hit(f, 120, 136, 240, 208), 5);
  EXPECT_EQ(recording_flow_event(f, 3, 3610000), 0);
  // 3610000 minus 10000 ms is 3600 s, and at one hour the text gains an hours field.
  EXPECT_EQ(panel_text(f), u"01:00:00");

  EXPECT_EQ(recording_flow_event(f, 5, 3610001), 3);
  EXPECT_EQ(recording_flow_event(f, 6, 3610002), 5);
  EXPECT_EQ(recording_flow_close(f), 1);
  // After close, the text is empty, the frame is all zeros and every hit returns 0.
  EXPECT_EQ(panel_text(f), u"");
  EXPECT_EQ(take_array(recording_ui_frame(f, 240, 208)), std::vector<double>(14, 0));
  EXPECT_EQ(recording_ui_hit(f, 120, 136, 240, 208), 0);
}

}  // namespace

/*
 * Checks compute_plan against worked cases and an exhaustive sweep of one-sided sizes. It then
 * checks the replies of plan_request, full_plan_request and capabilities as text, through
 * test_support's reply and error_reply. The comparison includes member order and the order in
 * which errors are reported.
 */
#include "features/recording/core/plan.h"

#include <gtest/gtest.h>

#include <string>

#include "features/recording/core/test_support.h"

namespace qs::features::recording::core {
namespace {

using shared::protocol::utf16;
using shared::protocol::utf8;

// Each case lists the four inputs and the expected six-value plan; {} expects six zeros.
TEST(RecordingPlan, Computation) {
  struct Case {
    int32_t platform, width, height, audio;
    RecordingPlan plan;
  };
  // On macOS, 5120×2880 scales by 3840/5120 to 3840×2160, and 2160×5120 gives 1620×3840. 3001×1001
  // is under the limit, so each side floors to even. Windows 1000×3000 is height-bound at
  // 1080/3000, giving 360×1080. Wayland 1919×1079 is not scaled and floors to 1918×1078. The
  // invalid cases cover platform outside 0..3, audio other than 0 or 1, dimensions outside
  // 2..32768 and INT32_MIN.
  const Case cases[] = {
      {0, 2000, 1200, 1, {2000, 1200, 30, 1, 0, 3}},
      {0, 5120, 2880, 0, {3840, 2160, 30, 0, 0, 3}},
      {0, 3001, 1001, 1, {3000, 1000, 30, 1, 0, 3}},
      {0, 32768, 2, 1, {3840, 2, 30, 1, 0, 3}},
      {0, 2, 2, 1, {2, 2, 30, 1, 0, 3}},
      {0, 2160, 5120, 1, {1620, 3840, 30, 1, 0, 3}},
      {0, 3841, 2161, 1, {3840, 2160, 30, 1, 0, 3}},  // exactly the limit, not two pixels short
      {1, 3840, 2160, 1, {1920, 1080, 15, 0, 0, 3}},  // no system audio on this backend
      {1, 1000, 3000, 0, {360, 1080, 15, 0, 0, 3}},
      {2, 32768, 2, 0, {1920, 2, 15, 0, 0, 3}},
      {3, 1919, 1079, 1, {1918, 1078, 15, 0, 0, 3}},
      // Invalid requests: six zeros.
      {4, 100, 100, 0, {}},
      {-1, 100, 100, 0, {}},
      {0, 100, 100, 2, {}},
      {0, 100, 100, -1, {}},
      {0, 1, 100, 0, {}},
      {0, 100, 32769, 0, {}},
      {0, INT32_MIN, 100, 0, {}},
  };
  // The streamed values name the failing case.
  for (const Case &c : cases) {
    EXPECT_EQ(compute_plan(c.platform, c.width, c.height, c.audio), c.plan)
        << c.platform << " " << c.width << "x" << c.height << " audio " << c.audio;
  }
}

// A side above its limit always lands on the limit itself (every limit is even), and the
// other side never grows.
TEST(RecordingPlan, LimitedSidesLandOnTheLimit) {
  // Sweeps the four Platform values.
  for (int32_t platform = 0; platform <= 3; ++platform) {
    const Backend &backend = backend_of(static_cast<Platform>(platform));
    // With the other side fixed at 2, the swept side is the long edge, so on macOS it alone sets
    // the factor. On the other backends the wide case is width-bound once side reaches 4, and the
    // tall case is always height-bound.
    for (int32_t side = 2; side <= 32768; ++side) {
      RecordingPlan wide = compute_plan(platform, side, 2, 0);
      RecordingPlan tall = compute_plan(platform, 2, side, 0);
      // Expected side: the limit when above it, otherwise the side rounded down to even; e.g. on
      // Windows 1921 gives 1920 and 1919 gives 1918.
      ASSERT_EQ(wide[0], side > backend.max_width ? backend.max_width : side / 2 * 2) << platform << " " << side;
      ASSERT_EQ(tall[1], side > backend.max_height ? backend.max_height : side / 2 * 2) << platform << " " << side;
      // The fixed short side of 2 must stay 2 whatever the factor, because its floor is raised to
      // the minimum.
      ASSERT_EQ(wide[1], 2);
      ASSERT_EQ(tall[0], 2);
    }
  }
}

// Each request text is paired with the exact reply. The second case shows unknown keys such as
// "other" are ignored and Windows drops systemAudio; the third shows 2.0 and 1e1 count as
// integers.
TEST(RecordingPlan, PlanRequest) {
  // Each error case breaks one check while later fields stay wrong too, so the expected message
  // pins down which check runs first; e.g. platform "x" is not reported while systemAudio is
  // missing.
  const std::pair<const char *, std::string> cases[] = {
      {R"({"width":5120,"height":2880,"systemAudio":true})",
       R"({"ok":true,"width":3840,"height":2160,"framesPerSecond":30,"systemAudio":true,"microphone":false,"countdownSeconds":3})"},
      {R"({"width":5120,"height":2880,"systemAudio":true,"platform":"windows","other":[1]})",
       R"({"ok":true,"width":1920,"height":1080,"framesPerSecond":15,"systemAudio":false,"microphone":false,"countdownSeconds":3})"},
      {R"({"platform":"linux-x11","width":2.0,"height":1e1,"systemAudio":false})",
       R"({"ok":true,"width":2,"height":10,"framesPerSecond":15,"systemAudio":false,"microphone":false,"countdownSeconds":3})"},
      // Errors come in the order of the checks: request, width, height, systemAudio, platform.
      {"[]", error_reply("invalid_input", "Expected a JSON object")},
      {"{", error_reply("invalid_json", "Expected a valid JSON object")},
      {R"({"width":1,"height":100,"systemAudio":true})",
       error_reply("invalid_input", "width must be an integer between 2 and 32768")},
      {R"({"width":32769,"height":100})", error_reply("invalid_input", "width must be an integer between 2 and 32768")},
      {R"({"width":"3","height":100})", error_reply("invalid_input", "width must be a number")},
      {R"({"width":100,"height":2.5,"platform":"x"})",
       error_reply("invalid_input", "height must be an integer between 2 and 32768")},
      {R"({"width":100,"height":100,"platform":"x"})", error_reply("invalid_input", "systemAudio must be a boolean")},
      {R"({"width":100,"height":100,"systemAudio":1})", error_reply("invalid_input", "systemAudio must be a boolean")},
      {R"({"width":100,"height":100,"systemAudio":null})", error_reply("invalid_input", "systemAudio must be a boolean")},
      {R"({"width":100,"height":100,"systemAudio":true,"platform":"Windows"})",
       error_reply("invalid_input", "Unsupported recording platform")},
      {R"({"width":100,"height":100,"systemAudio":true,"platform":0})",
       error_reply("invalid_input", "Unsupported recording platform")},
      {R"({"width":100,"height":100,"systemAudio":true,"platform":null})",
       error_reply("invalid_input", "Unsupported recording platform")},
  };
  // Requests go in as UTF-16 and replies are compared as text, so member order matters.
  for (const auto &[request, expected] : cases) EXPECT_EQ(reply(plan_request(utf16(request))), expected) << request;
}

// The successful cases show plan fields followed by backend fields; the Wayland case shows request
// key order does not matter and pause:false is allowed.
TEST(RecordingPlan, FullPlanRequest) {
  // "foo" is reported even though the platform is unknown. "width":1 goes unnoticed until source
  // passes. On macOS, microphone:true without systemAudio gives the boolean error first. On
  // Windows, systemAudio true reports the audio error before the microphone one.
  const std::pair<const char *, std::string> cases[] = {
      {R"({"platform":"macOS","source":"region","width":5120,"height":2880,"systemAudio":true,"microphone":false})",
       R"({"ok":true,"width":3840,"height":2160,"framesPerSecond":30,"systemAudio":true,"microphone":false,)"
       R"("countdownSeconds":3,"platform":"macOS","backend":"screencapturekit","source":"region",)"
       R"("inputCoordinateSpace":"source-pixels","permission":"unknown","availability":"unverified",)"
       R"("requiresHostValidation":true,"pause":false})"},
      {R"({"systemAudio":false,"height":100,"width":100,"source":"system-picker","platform":"linux-wayland","pause":false})",
       R"({"ok":true,"width":100,"height":100,"framesPerSecond":15,"systemAudio":false,"microphone":false,)"
       R"("countdownSeconds":3,"platform":"linux-wayland","backend":"portal-pipewire-gstreamer",)"
       R"("source":"system-picker","inputCoordinateSpace":"source-pixels","permission":"unknown",)"
       R"("availability":"unverified","requiresHostValidation":true,"pause":false})"},
      // Errors in the order of the checks.
      {R"({"platform":"nowhere","foo":1,"bar":2})", error_reply("invalid_input", "Unknown recording request field: foo")},
      {R"({"source":1})", error_reply("invalid_input", "platform must be text")},
      {R"({"platform":0,"source":"display"})", error_reply("invalid_input", "platform must be text")},
      {R"({"platform":"Linux-x11","source":1})", error_reply("invalid_input", "Unknown recording platform")},
      {R"({"platform":"linux-x11","width":1})", error_reply("invalid_input", "source must be text")},
      {R"({"platform":"linux-wayland","source":"display","width":1})",
       error_reply("unsupported_source", "当前录屏后端不支持此来源")},
      {R"({"platform":"windows","source":"window"})", error_reply("unsupported_source", "当前录屏后端不支持此来源")},
      {R"({"platform":"linux-wayland","source":"system-picker","width":1})",
       error_reply("invalid_input", "width must be an integer between 2 and 32768")},
      {R"({"platform":"macOS","source":"display","width":10,"height":10,"microphone":true})",
       error_reply("invalid_input", "systemAudio must be a boolean")},
      {R"({"platform":"macOS","source":"display","width":10,"height":10,"systemAudio":true,"microphone":"yes"})",
       error_reply("invalid_input", "microphone must be a boolean")},
      {R"({"platform":"macOS","source":"display","width":10,"height":10,"systemAudio":true,"pause":null})",
       error_reply("invalid_input", "pause must be a boolean")},
      {R"({"platform":"windows","source":"display","width":10,"height":10,"systemAudio":true,"microphone":true})",
       error_reply("unsupported_audio", "当前录屏后端不支持系统声音")},
      {R"({"platform":"macOS","source":"display","width":10,"height":10,"systemAudio":true,"microphone":true,"pause":true})",
       error_reply("unsupported_audio", "当前录屏后端不支持麦克风")},
      {R"({"platform":"macOS","source":"display","width":10,"height":10,"systemAudio":true,"pause":true})",
       error_reply("unsupported_pause", "当前录屏后端不支持暂停")},
  };
  // Each failing request is printed with the mismatch.
  for (const auto &[request, expected] : cases) {
    EXPECT_EQ(reply(full_plan_request(utf16(request))), expected) << request;
  }
}

// The full texts pin every member; macOS shows maxLongEdge 3840 and Windows shows null.
TEST(RecordingPlan, Capabilities) {
  EXPECT_EQ(reply(capabilities(u"macOS")),
            R"({"ok":true,"platform":"macOS","supported":true,"backend":"screencapturekit","availability":"unverified",)"
            R"("permission":"unknown","requiresHostValidation":true,"sources":["display","region","window"],)"
            R"("systemAudio":true,"microphone":false,"pause":false,"limits":{"inputCoordinateSpace":"source-pixels",)"
            R"("minInputDimension":2,"maxInputDimension":32768,"outputDimensionMultiple":2,"maxWidth":3840,)"
            R"("maxHeight":3840,"maxLongEdge":3840,"framesPerSecond":30,"countdownSeconds":3}})");
  EXPECT_EQ(reply(capabilities(u"windows")),
            R"({"ok":true,"platform":"windows","supported":true,"backend":"gdi-media-foundation",)"
            R"("availability":"unverified","permission":"unknown","requiresHostValidation":true,)"
            R"("sources":["primary-display","display","region"],"systemAudio":false,"microphone":false,)"
            R"("pause":false,"limits":{"inputCoordinateSpace":"source-pixels","minInputDimension":2,)"
            R"("maxInputDimension":32768,"outputDimensionMultiple":2,"maxWidth":1920,"maxHeight":1080,)"
            R"("maxLongEdge":null,"framesPerSecond":15,"countdownSeconds":3}})");
  // The two Linux backends are checked only for one fragment each.
  EXPECT_NE(reply(capabilities(u"linux-x11")).find(R"("backend":"gstreamer-ximagesrc")"), std::string::npos);
  EXPECT_NE(reply(capabilities(u"linux-wayland")).find(R"("sources":["system-picker"])"), std::string::npos);
  // Near-miss names that must all be unknown: empty, wrong case, a leading or trailing space, a
  // trailing zero unit kept by the length 6, and a lone surrogate inside the name.
  const std::u16string unknown[] = {u"", u"MacOS", u"macOS ", u" macOS", std::u16string(u"macOS\0", 6), u"mac\xD800OS"};
  for (const std::u16string &name : unknown) {
    EXPECT_EQ(reply(capabilities(name)), error_reply("invalid_input", "Unknown recording platform")) << utf8(name);
  }
}

}  // namespace
}  // namespace qs::features::recording::core

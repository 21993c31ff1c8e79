// Caps on live objects that a caller could otherwise open without bound: a refusal answers the
// kind's own refusal and uses no number, and closing one makes room again.
#include <gtest/gtest.h>

#include <string>

#include "blackbox.h"

using namespace blackbox;

namespace {

class LiveCaps : public ::testing::Test {
 protected:
  void SetUp() override { core_init(); }
};

TEST_F(LiveCaps, SixtyFourEditorStyleSessions) {
  for (int32_t i = 1; i <= 64; ++i) ASSERT_EQ(editor_style_create(), i);
  EXPECT_EQ(editor_style_create(), 0);
  EXPECT_EQ(editor_style_create(), 0);
  EXPECT_EQ(editor_style_dispose(10), 0);
  EXPECT_EQ(editor_style_create(), 65);
  EXPECT_EQ(editor_style_create(), 0);
}

TEST_F(LiveCaps, SixtyFourLegacyVideoSessions) {
  const std::u16string source = u"{\"durationMs\":6000,\"width\":640,\"height\":480,\"hasAudio\":true}";
  auto open = [&] {
    CoreString s = text(source);
    CoreString d = text(u"");
    std::u16string reply = take(video_open(s, d));
    core_release(d);
    core_release(s);
    return reply;
  };
  const std::u16string refused =
      u"{\"ok\":false,\"error\":{\"code\":\"session_limit\",\"message\":\"Too many open video sessions\"}}";
  auto opened = [](int number) {
    const std::string digits = std::to_string(number);
    return u"{\"ok\":true,\"session\":" + std::u16string(digits.begin(), digits.end()) + u",";
  };
  for (int i = 0; i < 64; ++i) ASSERT_EQ(open().rfind(opened(i), 0), 0u) << i;
  EXPECT_EQ(open(), refused);
  // The flat handles open the same sessions and keep the refusal's text.
  EXPECT_EQ(native_video_open(10000, 1920, 1080, 1), 0);
  EXPECT_EQ(take(native_video_error(0)), u"Too many open video sessions");

  video_dispose(5);
  EXPECT_EQ(open().rfind(opened(64), 0), 0u);
  EXPECT_EQ(open(), refused);
  native_video_close(65);  // session 64
  EXPECT_EQ(native_video_open(10000, 1920, 1080, 1), 66);
}

}  // namespace

// The video editor UI through the public interface, on one small project (fixture P): two
// video clips out of document order with gaps around them and one unlinked audio clip.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "blackbox.h"

using namespace blackbox;

namespace {

const std::u16string kClipV2 =
    uR"({"id":"v2","kind":"video","sourceStartTicks":180000,"sourceEndTicks":360000,"startTicks":300000,"durationTicks":90000,"linkGroup":null})";
const std::u16string kClipA1 =
    uR"({"id":"a1","kind":"audio","sourceStartTicks":0,"sourceEndTicks":90000,"startTicks":0,"durationTicks":90000,"linkGroup":null})";
const std::u16string kClipV1 =
    uR"({"id":"v1","kind":"video","sourceStartTicks":0,"sourceEndTicks":180000,"startTicks":60000,"durationTicks":180000,"linkGroup":null})";

struct Snapshot {
  std::u16string timebase = u"90000";
  std::u16string clips = u"[" + kClipV2 + u"," + kClipA1 + u"," + kClipV1 + u"]";
  std::u16string crop = u"null";
  std::u16string output = u"540000";
  std::u16string revision = u"7";

  std::u16string text() const {
    return uR"({"ok":true,"revision":)" + revision + uR"(,"document":{"schemaVersion":2,"timebase":)" + timebase +
           uR"(,"source":{"durationMs":5000,"width":1280,"height":720,"hasAudio":true},"clips":)" + clips +
           uR"(,"crop":)" + crop + uR"(,"muted":false},"plan":{"timebase":90000,"outputDurationTicks":)" + output +
           uR"(},"canUndo":true,"canRedo":false})";
  }
};

const std::u16string kP = Snapshot{}.text();

class VideoUI : public ::testing::Test {
 protected:
  void SetUp() override { core_init(); }

  static int32_t open(std::u16string_view snapshot) {
    CoreString in = text(snapshot);
    int32_t handle = video_ui_open(in);
    core_release(in);
    return handle;
  }
  static std::u16string event(int32_t handle, std::u16string_view json) {
    CoreString in = text(json);
    std::u16string reply = take(video_ui_event(handle, in));
    core_release(in);
    return reply;
  }
  static std::u16string frame(int32_t handle, double width, double height) {
    return take(video_ui_frame(handle, width, height));
  }
  static std::u16string error(std::u16string_view code, std::u16string_view message) {
    return u"{\"ok\":false,\"error\":{\"code\":\"" + std::u16string(code) + u"\",\"message\":\"" +
           std::u16string(message) + u"\"}}";
  }
  static bool has(const std::u16string &text, std::u16string_view part) {
    return text.find(part) != std::u16string::npos;
  }
};

// A decoded frame, read through the frame getters.
class Frame {
 public:
  explicit Frame(const std::u16string &json) {
    CoreString in = text(json);
    handle_ = ui_frame_open(in);
    core_release(in);
  }
  ~Frame() { ui_frame_close(handle_); }
  int32_t handle() const { return handle_; }

  std::vector<std::u16string> ids() const {
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < ui_frame_semantic_count(handle_); ++i) out.push_back(take(ui_frame_semantic_text(handle_, i, 0)));
    return out;
  }
  int32_t index(std::u16string_view id) const {
    for (int32_t i = 0; i < ui_frame_semantic_count(handle_); ++i) {
      if (take(ui_frame_semantic_text(handle_, i, 0)) == id) return i;
    }
    return -1;
  }
  // The texts of the text commands of the first layer.
  std::vector<std::u16string> texts() const {
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < ui_frame_command_count(handle_, 0); ++i) {
      if (ui_frame_command_value(handle_, 0, i, 0) == 3) out.push_back(take(ui_frame_command_text(handle_, 0, i)));
    }
    return out;
  }

 private:
  int32_t handle_ = 0;
};

TEST_F(VideoUI, HandlesCountFromZeroAndAreNeverReused) {
  EXPECT_EQ(open(kP), 0);
  EXPECT_EQ(open(kP), 1);
  EXPECT_EQ(video_ui_close(0), 0);
  EXPECT_EQ(event(0, u"{\"type\":\"cancel\"}"), error(u"unknown_session", u"Shared editor has closed"));
  EXPECT_EQ(frame(0, 720, 480), error(u"unknown_session", u"Shared editor has closed"));
  EXPECT_EQ(video_ui_close(0), 0);
  EXPECT_EQ(open(kP), 2);
}

TEST_F(VideoUI, RefusedSnapshotsKeepTheOldModel) {
  Snapshot timebase;
  timebase.timebase = u"48000";
  Snapshot outside;
  outside.crop = uR"({"x":10,"y":0,"width":1272,"height":720})";
  Snapshot list_crop;
  list_crop.crop = u"[]";
  Snapshot no_clips;
  no_clips.clips = u"[]";
  const struct {
    std::u16string snapshot;
    std::u16string reply;
  } cases[] = {
      {timebase.text(), error(u"invalid_input", u"timebase must be an integer between 90000 and 90000")},
      {outside.text(), error(u"invalid_snapshot", u"Crop exceeds source bounds")},
      {list_crop.text(), error(u"invalid_snapshot", u"Invalid crop")},
      {no_clips.text(), error(u"invalid_snapshot", u"Missing project clips")},
      {u"{\"ok\":true,\"ok\":true}", error(u"invalid_json", u"Expected valid UI JSON")},
  };
  int32_t h = open(kP);
  ASSERT_EQ(h, 0);
  for (const auto &c : cases) {
    EXPECT_EQ(open(c.snapshot), -1);
    EXPECT_EQ(event(h, u"{\"type\":\"snapshot\",\"snapshot\":" + c.snapshot + u"}"), c.reply);
  }
  EXPECT_TRUE(has(frame(h, 720, 480), u"\"revision\":7,"));
  EXPECT_EQ(open(kP), 1) << "refusals use no handle";
}

TEST_F(VideoUI, EventReplies) {
  int32_t h = open(kP);
  EXPECT_EQ(event(h, u"{\"type\":\"cancel\"}"), u"{\"ok\":true,\"effects\":[],\"capture\":false,\"cursor\":\"default\"}");
  EXPECT_EQ(event(h, u"{\"type\":\"appearance\",\"mode\":\"DARK\"}"),
            error(u"invalid_appearance", u"Appearance must be dark or light"));
  EXPECT_EQ(event(h, u"{\"type\":\"pointerDown\",\"x\":10,\"y\":10}"),
            error(u"missing_viewport", u"Call frame before pointer input"));
  EXPECT_EQ(event(h, u"{\"type\":\"ping\"}"), error(u"invalid_event", u"Unknown shared UI event"));
  EXPECT_EQ(event(h, u"{}"), error(u"invalid_input", u"type must be text"));

  // The size limit counts UTF-16 units of the whole text.
  const std::u16string head = u"{\"type\":\"cancel\",\"pad\":\"";
  const std::u16string tail = u"\"}";
  std::u16string largest = head + std::u16string(1048576 - head.size() - tail.size(), u'x') + tail;
  ASSERT_EQ(largest.size(), 1048576u);
  EXPECT_TRUE(has(event(h, largest), u"\"ok\":true"));
  largest.insert(head.size(), 1, u'x');
  EXPECT_EQ(event(h, largest), error(u"invalid_input", u"UI input is too large"));
}

TEST_F(VideoUI, FrameOfTheProject) {
  int32_t h = open(kP);
  const std::u16string json = frame(h, 720, 480);
  ASSERT_EQ(json.rfind(u"{\"ok\":true,\"videoRect\":{", 0), 0u);
  EXPECT_TRUE(has(json, u"},\"commands\":[{"));
  EXPECT_TRUE(has(json, u"],\"overlayCommands\":[],\"semantics\":["));
  EXPECT_TRUE(json.ends_with(
      u"],\"cursor\":\"default\",\"revision\":7,\"viewport\":{\"startMs\":0,\"spanMs\":6000,\"totalMs\":6000}}"));

  Frame f(json);
  ASSERT_NE(f.handle(), 0) << narrow(json);
  const std::vector<std::u16string> expected = {
      u"undo", u"redo", u"export", u"start", u"backward", u"play", u"forward", u"end", u"preview-rate",
      u"project-split", u"project-remove", u"project-move-earlier", u"project-move-later", u"project-speed",
      u"project-unlink", u"project-mute", u"project-crop", u"project-audio-toggle", u"gap:0:60000",
      u"gap:240000:300000", u"gap:390000:540000", u"clip:v1", u"clip:v2", u"project-trim-start",
      u"project-trim-end", u"playhead"};
  EXPECT_EQ(f.ids(), expected);

  // slots: values 2 focused, 3 value kind; numbers 4 value, 5 min, 6 max
  const int32_t fh = f.handle();
  for (int32_t i = 0; i < static_cast<int32_t>(expected.size()); ++i) {
    EXPECT_EQ(ui_frame_semantic_value(fh, i, 2), expected[static_cast<size_t>(i)] == u"play") << narrow(expected[static_cast<size_t>(i)]);
  }
  const int32_t v1 = f.index(u"clip:v1");
  const int32_t v2 = f.index(u"clip:v2");
  EXPECT_EQ(ui_frame_semantic_value(fh, v1, 3), 3);
  EXPECT_EQ(ui_frame_semantic_number(fh, v1, 4), 1);
  EXPECT_EQ(ui_frame_semantic_number(fh, v2, 4), 0);
  for (std::u16string_view handle : {u"project-trim-start", u"project-trim-end"}) {
    const int32_t i = f.index(handle);
    EXPECT_EQ(ui_frame_semantic_number(fh, i, 5), 0);
    EXPECT_EQ(ui_frame_semantic_number(fh, i, 6), 5000);
  }
  EXPECT_EQ(ui_frame_semantic_number(fh, f.index(u"project-trim-end"), 4), 2000);
  const int32_t playhead = f.index(u"playhead");
  EXPECT_EQ(ui_frame_semantic_number(fh, playhead, 5), 0);
  EXPECT_EQ(ui_frame_semantic_number(fh, playhead, 6), 5999);
}

TEST_F(VideoUI, RulerAndTimeReadout) {
  int32_t h = open(kP);
  auto labels = [&](double width) {
    Frame f(frame(h, width, 480));
    std::vector<std::u16string> out;
    for (const std::u16string &t : f.texts()) {
      if (t.ends_with(u"s") || (t.size() == 5 && t[2] == u':')) out.push_back(t);
    }
    return out;
  };
  EXPECT_EQ(labels(720), (std::vector<std::u16string>{u"00:00", u"00:01", u"00:02", u"00:03", u"00:04", u"00:05",
                                                      u"00:06"}));
  std::vector<std::u16string> fine;
  for (int i = 0; i <= 12; ++i) {
    const std::string s = std::to_string(i / 2) + (i % 2 ? ".5s" : ".0s");
    fine.emplace_back(s.begin(), s.end());
  }
  EXPECT_EQ(labels(1000), fine);

  EXPECT_TRUE(has(event(h, u"{\"type\":\"playback\",\"outputMs\":1234.5,\"playing\":false}"), u"\"ok\":true"));
  Frame f(frame(h, 720, 480));
  const std::vector<std::u16string> texts = f.texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"00:01.234 / 00:06.000"), texts.end());
}

TEST_F(VideoUI, ShorterOutputKeepsTheFitSpanAndClampsThePlayhead) {
  Snapshot shorter;
  shorter.clips = u"[" + kClipA1 + u"," + kClipV1 + u"]";
  shorter.output = u"270000";
  const std::u16string update = u"{\"type\":\"snapshot\",\"snapshot\":" + shorter.text() + u"}";

  int32_t h = open(kP);
  event(h, u"{\"type\":\"playback\",\"outputMs\":1234.5,\"playing\":false}");
  EXPECT_EQ(event(h, update), u"{\"ok\":true,\"effects\":[],\"capture\":false,\"cursor\":\"default\"}");
  std::u16string json = frame(h, 720, 480);
  EXPECT_TRUE(has(json, u"\"viewport\":{\"startMs\":0,\"spanMs\":6000,\"totalMs\":3000}"));
  EXPECT_TRUE(has(json, u"00:01.234 / 00:03.000"));

  int32_t g = open(kP);
  event(g, u"{\"type\":\"playback\",\"outputMs\":5500,\"playing\":false}");
  event(g, update);
  EXPECT_TRUE(has(frame(g, 720, 480), u"00:02.999 / 00:03.000"));
}

TEST_F(VideoUI, RefusedViewports) {
  int32_t h = open(kP);
  const std::u16string refused = error(u"invalid_viewport", u"Viewport must be finite and positive");
  EXPECT_EQ(frame(h, 0.5, 480), refused);
  EXPECT_EQ(frame(h, NAN, 480), refused);
  EXPECT_EQ(frame(h, 720, 32769), refused);
  EXPECT_EQ(event(h, u"{\"type\":\"pointerMove\",\"x\":1,\"y\":1}"),
            error(u"missing_viewport", u"Call frame before pointer input"));
  EXPECT_TRUE(has(frame(h, 1, 32768), u"\"ok\":true"));
}

}  // namespace

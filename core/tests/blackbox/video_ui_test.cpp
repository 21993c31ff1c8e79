// The video editor UI through the public interface, on one small project (fixture P): two
// video clips out of document order with gaps around them and one unlinked audio clip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "blackbox.h"

using namespace blackbox;

namespace {

// v2 plays 180,000 source ticks in 90,000 output ticks, so it runs at speed 2. It starts at
// 300,000 and ends at 390,000.
const std::u16string kClipV2 =
    uR"({"id":"v2","kind":"video","sourceStartTicks":180000,"sourceEndTicks":360000,"startTicks":300000,"durationTicks":90000,"linkGroup":null})";
const std::u16string kClipA1 =
    uR"({"id":"a1","kind":"audio","sourceStartTicks":0,"sourceEndTicks":90000,"startTicks":0,"durationTicks":90000,"linkGroup":null})";
// v1 runs at speed 1 from 60,000 to 240,000, so it ends 60,000 ticks before v2 starts.
const std::u16string kClipV1 =
    uR"({"id":"v1","kind":"video","sourceStartTicks":0,"sourceEndTicks":180000,"startTicks":60000,"durationTicks":180000,"linkGroup":null})";

// The defaults describe fixture P. A test changes one field to get a refused or shorter variant.
// 540,000 output ticks is 6,000 ms at 90 ticks per ms.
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

  // Returns the new handle, or -1 when the snapshot is refused.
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
  // Lays out the editor at this viewport size. Pointer events are refused until this has been
  // called on the handle.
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
  // A handle of 0 means the frame JSON was not accepted; the tests assert against that before
  // reading.
  explicit Frame(const std::u16string &json) {
    CoreString in = text(json);
    handle_ = ui_frame_open(in);
    core_release(in);
  }
  ~Frame() { ui_frame_close(handle_); }
  int32_t handle() const { return handle_; }

  // Text slot 0 of each semantic node is its id and slot 1 its label.
  std::vector<std::u16string> ids() const {
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < ui_frame_semantic_count(handle_); ++i) out.push_back(take(ui_frame_semantic_text(handle_, i, 0)));
    return out;
  }
  // Returns -1 when no node has the id. label() passes that -1 on unchecked.
  int32_t index(std::u16string_view id) const {
    for (int32_t i = 0; i < ui_frame_semantic_count(handle_); ++i) {
      if (take(ui_frame_semantic_text(handle_, i, 0)) == id) return i;
    }
    return -1;
  }
  std::u16string label(std::u16string_view id) const { return take(ui_frame_semantic_text(handle_, index(id), 1)); }
  // The texts of the text commands of the first layer.
  std::vector<std::u16string> texts() const {
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < ui_frame_command_count(handle_, 0); ++i) {
      // Only layer 0 is read.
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
  // Closing returns 0, and closing an already closed handle returns 0 again.
  EXPECT_EQ(video_ui_close(0), 0);
  EXPECT_EQ(event(0, u"{\"type\":\"cancel\"}"), error(u"unknown_session", u"Shared editor has closed"));
  EXPECT_EQ(frame(0, 720, 480), error(u"unknown_session", u"Shared editor has closed"));
  EXPECT_EQ(video_ui_close(0), 0);
  // Closed handles are not reused, so the next open gets 2.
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
  // 10 + 1272 is 1,282, wider than the 1,280-pixel source, so that crop is refused. The timebase
  // must be exactly 90,000. A duplicated "ok" key counts as invalid JSON.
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
    // The same snapshot is refused both as a new session and as a snapshot event on the live one.
    EXPECT_EQ(open(c.snapshot), -1);
    EXPECT_EQ(event(h, u"{\"type\":\"snapshot\",\"snapshot\":" + c.snapshot + u"}"), c.reply);
  }
  // Revision 7 in the next frame shows that no refused snapshot replaced the model.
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
  // Pads the text to exactly 1,048,576 UTF-16 units, the largest event accepted; one more unit
  // below makes it too large.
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
  // totalMs is 540,000 ticks / 90, which is 6,000 ms. At this size the whole output fits, so
  // spanMs is 6,000 too.
  EXPECT_TRUE(json.ends_with(
      u"],\"cursor\":\"default\",\"revision\":7,\"viewport\":{\"startMs\":0,\"spanMs\":6000,\"totalMs\":6000}}"));

  Frame f(json);
  ASSERT_NE(f.handle(), 0) << narrow(json);
  // Gaps come from the clip layout: 0..60,000 before v1, 240,000..300,000 between v1 and v2, and
  // 390,000..540,000 after v2. Clips are listed in timeline order, v1 before v2, although the
  // document has v2 first. a1 gets no node until the audio row is shown.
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
    // Only play starts focused.
    EXPECT_EQ(ui_frame_semantic_value(fh, i, 2), expected[static_cast<size_t>(i)] == u"play") << narrow(expected[static_cast<size_t>(i)]);
  }
  const int32_t v1 = f.index(u"clip:v1");
  const int32_t v2 = f.index(u"clip:v2");
  EXPECT_EQ(ui_frame_semantic_value(fh, v1, 3), 3);
  EXPECT_EQ(ui_frame_semantic_number(fh, v1, 4), 1);
  EXPECT_EQ(ui_frame_semantic_number(fh, v2, 4), 0);
  // Both trim handles range over the 5,000 ms source. trim-end reads 2,000, which is v1's source
  // end of 180,000 ticks / 90.
  for (std::u16string_view handle : {u"project-trim-start", u"project-trim-end"}) {
    const int32_t i = f.index(handle);
    EXPECT_EQ(ui_frame_semantic_number(fh, i, 5), 0);
    EXPECT_EQ(ui_frame_semantic_number(fh, i, 6), 5000);
  }
  EXPECT_EQ(ui_frame_semantic_number(fh, f.index(u"project-trim-end"), 4), 2000);
  const int32_t playhead = f.index(u"playhead");
  EXPECT_EQ(ui_frame_semantic_number(fh, playhead, 5), 0);
  // The playhead ranges to 5,999, one ms short of the 6,000 ms output.
  EXPECT_EQ(ui_frame_semantic_number(fh, playhead, 6), 5999);
}

TEST_F(VideoUI, RulerAndTimeReadout) {
  int32_t h = open(kP);
  auto labels = [&](double width) {
    Frame f(frame(h, width, 480));
    std::vector<std::u16string> out;
    for (const std::u16string &t : f.texts()) {
      // Keeps ruler labels, the texts ending in "s" or shaped like "00:00", and skips other texts.
      if (t.ends_with(u"s") || (t.size() == 5 && t[2] == u':')) out.push_back(t);
    }
    return out;
  };
  // At 720 px the ruler marks whole seconds, seven labels over 6,000 ms. At the wider 1,000 px it
  // marks half seconds, from 0.0s to 6.0s.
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
  // 1,234.5 ms reads as 00:01.234, so the fraction of a millisecond is dropped.
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"00:01.234 / 00:06.000"), texts.end());
}

TEST_F(VideoUI, ShorterOutputKeepsTheFitSpanAndClampsThePlayhead) {
  Snapshot shorter;
  shorter.clips = u"[" + kClipA1 + u"," + kClipV1 + u"]";
  // 270,000 ticks is 3,000 ms.
  shorter.output = u"270000";
  const std::u16string update = u"{\"type\":\"snapshot\",\"snapshot\":" + shorter.text() + u"}";

  int32_t h = open(kP);
  event(h, u"{\"type\":\"playback\",\"outputMs\":1234.5,\"playing\":false}");
  EXPECT_EQ(event(h, update), u"{\"ok\":true,\"effects\":[],\"capture\":false,\"cursor\":\"default\"}");
  std::u16string json = frame(h, 720, 480);
  // The visible span stays 6,000 ms while total shrinks to 3,000.
  EXPECT_TRUE(has(json, u"\"viewport\":{\"startMs\":0,\"spanMs\":6000,\"totalMs\":3000}"));
  EXPECT_TRUE(has(json, u"00:01.234 / 00:03.000"));

  int32_t g = open(kP);
  event(g, u"{\"type\":\"playback\",\"outputMs\":5500,\"playing\":false}");
  event(g, update);
  // A playhead at 5,500 ms lies past the new 3,000 ms end, so it is clamped to 2,999.
  EXPECT_TRUE(has(frame(g, 720, 480), u"00:02.999 / 00:03.000"));
}

TEST_F(VideoUI, RefusedViewports) {
  int32_t h = open(kP);
  const std::u16string refused = error(u"invalid_viewport", u"Viewport must be finite and positive");
  EXPECT_EQ(frame(h, 0.5, 480), refused);
  EXPECT_EQ(frame(h, NAN, 480), refused);
  // Width 0.5 and a NaN width are refused, and so is height 32,769. Height 32,768 with width 1 is
  // accepted below.
  EXPECT_EQ(frame(h, 720, 32769), refused);
  EXPECT_EQ(event(h, u"{\"type\":\"pointerMove\",\"x\":1,\"y\":1}"),
            error(u"missing_viewport", u"Call frame before pointer input"));
  EXPECT_TRUE(has(frame(h, 1, 32768), u"\"ok\":true"));
}

// Input on fixture P at 720 x 480 (scale 1): the timeline runs from x 80 to 680 over 6,000 ms,
// so v1 spans x 146.7 .. 346.7 and v2 x 413.3 .. 513.3 on the video row (y 354 .. 384).
class VideoUIInput : public VideoUI {
 protected:
  // Calls frame once, so pointer input is accepted from the start of each test.
  void SetUp() override {
    VideoUI::SetUp();
    h = open(kP);
    frame(h, 720, 480);
  }
  std::u16string send(std::u16string_view json) { return event(h, json); }
  std::u16string pointer(std::u16string_view type, double x, double y) {
    return send(u"{\"type\":\"" + std::u16string(type) + u"\",\"x\":" + number(x) + u",\"y\":" + number(y) + u"}");
  }
  std::u16string key(std::u16string_view name, bool shift = false, bool mod = false) {
    return send(u"{\"type\":\"key\",\"key\":\"" + std::u16string(name) + u"\",\"mod\":" + (mod ? u"true" : u"false") +
                u",\"shift\":" + (shift ? u"true" : u"false") + u"}");
  }
  std::u16string activate(std::u16string_view id) {
    return send(u"{\"type\":\"activate\",\"id\":\"" + std::u16string(id) + u"\"}");
  }
  void playhead_at(double ms, bool playing = false) {
    send(u"{\"type\":\"playback\",\"outputMs\":" + number(ms) + u",\"playing\":" + (playing ? u"true" : u"false") + u"}");
  }
  // A reply without capture and with the default cursor, carrying these effects.
  static std::u16string idle(std::u16string_view effects) {
    return u"{\"ok\":true,\"effects\":[" + std::u16string(effects) + u"],\"capture\":false,\"cursor\":\"default\"}";
  }
  // Truncates toward zero, so fractional coordinates lose their fraction.
  static std::u16string number(double v) {
    const std::string s = std::to_string(static_cast<long long>(v));
    return std::u16string(s.begin(), s.end());
  }
  // The number written after "key": in a reply.
  static double after(const std::u16string &reply, std::u16string_view key) {
    const size_t at = reply.find(u"\"" + std::u16string(key) + u"\":");
    if (at == std::u16string::npos) return NAN;
    // Skips the two quotes and the colon around the key, then parses up to 24 units; stod stops at
    // the first character that is not part of a number.
    return std::stod(narrow(reply.substr(at + key.size() + 3, 24)));
  }
  // Each call lays out and decodes a new frame at 720 x 480.
  std::vector<std::u16string> texts() { return Frame(frame(h, 720, 480)).texts(); }
  static bool contains_text(const std::vector<std::u16string> &texts, std::u16string_view text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  int32_t h = -1;
};

TEST_F(VideoUIInput, PressAndReleaseOnPlay) {
  // The press captures the pointer. A release still over the button, here 20 px right and 10 px
  // down, emits play.
  EXPECT_EQ(pointer(u"pointerDown", 350, 250), u"{\"ok\":true,\"effects\":[],\"capture\":true,\"cursor\":\"pointer\"}");
  EXPECT_EQ(pointer(u"pointerUp", 370, 260),
            u"{\"ok\":true,\"effects\":[{\"type\":\"play\",\"playing\":true}],\"capture\":false,\"cursor\":\"pointer\"}");
  // Released away from the button: nothing.
  pointer(u"pointerDown", 350, 250);
  EXPECT_EQ(pointer(u"pointerUp", 10, 10), idle(u""));
}

TEST_F(VideoUIInput, SplitAtThePlayheadAndFrameSteps) {
  playhead_at(2020);
  // 2,020 ms is 181,800 ticks, which is 60.6 frames of 3,000. It lands on frame 61, 183,000,
  // inside v1's 60,000..240,000.
  EXPECT_EQ(activate(u"project-split"),
            idle(u"{\"type\":\"command\",\"command\":{\"type\":\"split\",\"clipId\":\"v1\",\"atTicks\":183000}}"));
  // The playhead first lands on frame 61 and then steps one frame: 62 × 1,000/30 is 2,066.67 ms.
  EXPECT_NEAR(after(key(u"ArrowRight"), u"outputMs"), 2066.6667, 1e-3);
  playhead_at(2020);
  // Shift steps ten frames: from frame 61 to 51, which is 1,700 ms.
  EXPECT_NEAR(after(key(u"ArrowLeft", true), u"outputMs"), 1700, 1e-9);
  // Playing: the edit pauses first.
  playhead_at(2020, true);
  EXPECT_EQ(activate(u"project-split"),
            idle(u"{\"type\":\"play\",\"playing\":false},{\"type\":\"command\",\"command\":{\"type\":\"split\","
                 u"\"clipId\":\"v1\",\"atTicks\":183000}}"));
}

TEST_F(VideoUIInput, MoveAndRemoveTheSelectedClip) {
  activate(u"clip:v2");
  // With v2 selected, moving it earlier names v1 as the clip it goes before.
  EXPECT_EQ(activate(u"project-move-earlier"),
            idle(u"{\"type\":\"command\",\"command\":{\"type\":\"move\",\"clipId\":\"v2\",\"beforeClipId\":\"v1\"}}"));
  EXPECT_EQ(activate(u"project-remove"),
            idle(u"{\"type\":\"command\",\"command\":{\"type\":\"remove\",\"clipId\":\"v2\",\"ripple\":false}}"));
  // Shift+Delete gives the same remove as the button, but with ripple set.
  EXPECT_EQ(key(u"Delete", true),
            idle(u"{\"type\":\"command\",\"command\":{\"type\":\"remove\",\"clipId\":\"v2\",\"ripple\":true}}"));
}

TEST_F(VideoUIInput, OffsetOfAnIndependentAudioClip) {
  activate(u"project-audio-toggle");
  activate(u"clip:a1");
  // One step later is 6,000 ticks, two frames.
  EXPECT_EQ(activate(u"project-offset-later"),
            idle(u"{\"type\":\"command\",\"command\":{\"type\":\"offset\",\"clipId\":\"a1\",\"deltaTicks\":6000}}"));
  // a1 already starts at 0, so an earlier offset emits nothing.
  EXPECT_EQ(activate(u"project-offset-earlier"), idle(u"")) << "a1 starts at 0";
}

TEST_F(VideoUIInput, DraggingAClipSnapsOrIsRefused) {
  pointer(u"pointerDown", 450, 370);
  pointer(u"pointerMove", 387, 370);
  // Moving 63 px left is 630 ms, or 56,700 ticks, which would put v2's start at 243,300. It snaps
  // to 240,000, where v1 ends.
  EXPECT_EQ(pointer(u"pointerUp", 387, 370),
            u"{\"ok\":true,\"effects\":[{\"type\":\"command\",\"command\":{\"type\":\"move\",\"clipId\":\"v2\","
            u"\"startTicks\":240000,\"linked\":true}}],\"capture\":false,\"cursor\":\"pointer\"}");

  pointer(u"pointerDown", 450, 370);
  // 200 px left is 2,000 ms, or 180,000 ticks, which would start v2 at 120,000, inside v1. A
  // warning text appears during the drag, and a longer one after release with no effects.
  pointer(u"pointerMove", 250, 370);
  EXPECT_TRUE(contains_text(texts(), u"视频片段不能重叠"));
  EXPECT_TRUE(has(pointer(u"pointerUp", 250, 370), u"\"effects\":[],\"capture\":false"));
  EXPECT_TRUE(contains_text(texts(), u"视频片段不能重叠，请调整位置。"));
}

TEST_F(VideoUIInput, TrimmingTheEndOfAClip) {
  pointer(u"pointerDown", 346, 370);
  pointer(u"pointerMove", 366, 370);
  // The press lands near v1's end edge at x 346.7. 20 px right is 200 ms, so 18,000 ticks are
  // added to the 180,000 source end.
  EXPECT_EQ(pointer(u"pointerUp", 366, 370),
            u"{\"ok\":true,\"effects\":[{\"type\":\"command\",\"command\":{\"type\":\"trim\",\"clipId\":\"v1\","
            u"\"sourceStartTicks\":0,\"sourceEndTicks\":198000,\"ripple\":true}},{\"type\":\"seekOutput\","
            u"\"outputMs\":0,\"preview\":false}],\"capture\":false,\"cursor\":\"pointer\"}");
}

TEST_F(VideoUIInput, ZoomKeysAndTheWheel) {
  key(u"=", false, true);
  // Mod+= halves the span from 6,000 to 3,000 ms.
  EXPECT_TRUE(has(frame(h, 720, 480), u"\"viewport\":{\"startMs\":0,\"spanMs\":3000,"));
  EXPECT_EQ(send(u"{\"type\":\"scroll\",\"x\":300,\"y\":360,\"deltaX\":0,\"deltaY\":-30,\"mod\":false,\"shift\":false}"),
            idle(u""));
  EXPECT_TRUE(has(frame(h, 720, 480), u"\"viewport\":{\"startMs\":150,\"spanMs\":3000,"));
  // A scroll given "precise" must carry a boolean there; leaving out "shift" is refused.
  EXPECT_EQ(send(u"{\"type\":\"scroll\",\"x\":300,\"y\":360,\"deltaX\":0,\"deltaY\":-30,\"mod\":false,\"shift\":false,"
                 u"\"precise\":\"yes\"}"),
            error(u"invalid_field", u"precise must be a boolean"));
  EXPECT_EQ(send(u"{\"type\":\"scroll\",\"x\":300,\"y\":360,\"deltaX\":0,\"deltaY\":-30,\"mod\":false}"),
            error(u"invalid_input", u"shift must be boolean"));
}

TEST_F(VideoUIInput, CropByKeys) {
  activate(u"project-crop");
  key(u"ArrowLeft", true);
  key(u"ArrowRight");
  // Enter turns the keyed crop into one crop command, still within the 1,280 x 720 source.
  EXPECT_EQ(key(u"Enter"), idle(u"{\"type\":\"command\",\"command\":{\"type\":\"crop\",\"crop\":{\"x\":1,\"y\":0,"
                                u"\"width\":1278,\"height\":720}}}"));
}

TEST_F(VideoUIInput, Labels) {
  Frame f(frame(h, 720, 480));
  EXPECT_EQ(f.label(u"play"), u"播放（空格）");
  // The first gap ends at 60,000 ticks, 666.67 ms; the label shows 666, dropping the fraction.
  EXPECT_EQ(f.label(u"gap:0:60000"), u"空隙 00:00.000 – 00:00.666");
  EXPECT_EQ(f.label(u"clip:v2"), u"视频片段 2，2×，独立");
  activate(u"project-audio-toggle");
  Frame shown(frame(h, 720, 480));
  // a1 gets a node and label only after the audio row is toggled on.
  EXPECT_EQ(shown.label(u"clip:a1"), u"音频片段 1，1×，独立，正在生成波形");
}

TEST_F(VideoUIInput, LegacyTrimDrag) {
  const int32_t legacy = open(
      uR"({"ok":true,"session":0,"document":{"schemaVersion":1,"source":{"durationMs":8000,"width":640,"height":360,)"
      uR"("hasAudio":false},"trim":{"startMs":1000,"endMs":7000},"cuts":[{"startMs":3000,"endMs":4000}],"crop":null,)"
      uR"("muted":false,"preset":"share"},"plan":{"outputDurationMs":5000},"canUndo":false,"canRedo":false})");
  ASSERT_GE(legacy, 0);
  const std::u16string json = frame(legacy, 720, 480);
  ASSERT_EQ(json.rfind(u"{\"ok\":true,\"videoRect\":{", 0), 0u);
  EXPECT_TRUE(has(json, u"],\"semantics\":[{"));
  // A schema 1 project frame ends at cursor, with no revision or viewport.
  EXPECT_TRUE(json.ends_with(u"],\"cursor\":\"default\"}"));
  Frame f(json);
  ASSERT_NE(f.handle(), 0) << narrow(json);
  EXPECT_EQ(f.ids(), (std::vector<std::u16string>{u"undo", u"redo", u"export", u"start", u"backward", u"play",
                                                   u"forward", u"end", u"preview-rate", u"trim-start", u"trim-end",
                                                   u"playhead"}));
  // trim-start ranges up to 6,999, one below endMs 7,000; trim-end ranges from 1,001, one above
  // startMs 1,000.
  EXPECT_EQ(ui_frame_semantic_number(f.handle(), f.index(u"trim-start"), 6), 6999);
  EXPECT_EQ(ui_frame_semantic_number(f.handle(), f.index(u"trim-end"), 5), 1001);

  auto drag = [&](std::u16string_view type, double x) {
    return event(legacy, u"{\"type\":\"" + std::u16string(type) + u"\",\"x\":" + number(x) + u",\"y\":400}");
  };
  // Pressing on the trim-end handle previews 6,999, one ms before the 7,000 ms end.
  EXPECT_TRUE(has(drag(u"pointerDown", 594), u"[{\"type\":\"seek\",\"sourceMs\":6999,\"preview\":true}]"));
  EXPECT_TRUE(has(drag(u"pointerMove", 360), u"[{\"type\":\"seek\",\"sourceMs\":3999,\"preview\":true}]"));
  // Release commits endMs 4,000 and ends the preview at 3,999.
  EXPECT_TRUE(has(drag(u"pointerUp", 360),
                  u"[{\"type\":\"seek\",\"sourceMs\":3999,\"preview\":true},{\"type\":\"command\",\"command\":{"
                  u"\"type\":\"trim\",\"trim\":{\"startMs\":1000,\"endMs\":4000}}},{\"type\":\"restorePreview\","
                  u"\"sourceMs\":3999}]"));
}

}  // namespace

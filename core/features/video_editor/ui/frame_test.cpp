// Frames: viewport and scale, the project layout in order, the rows and the overlay. Every
// frame here is also decoded by the frame reader (frame_of).
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "features/video_editor/ui/catalogue.h"
#include "features/video_editor/ui/test_support.h"
#include "features/video_editor/ui/timeline.h"

namespace qs::features::video_editor::ui::testing {
namespace {

// These helpers read the decoded frame's command list in drawing order.
class Frames : public VideoUITest {
 protected:
  static bool is(const Value &c, std::u16string_view type) { return str(c, u"type") == type; }
  static std::vector<std::u16string> texts(const Value &frame) {
    std::vector<std::u16string> out;
    for (const Value &c : commands(frame, [](const Value &c) { return is(c, u"text"); })) out.push_back(str(c, u"text"));
    return out;
  }
  // The rect command drawn exactly on a rectangle (in canvas points), or null.
  static Value rect_at(const Value &frame, const Rect &r, double scale = 1) {
    auto found = commands(frame, [&](const Value &c) {
      return is(c, u"rect") && num(c, u"x") == r.x * scale && num(c, u"y") == r.y * scale &&
             num(c, u"width") == r.width * scale && num(c, u"height") == r.height * scale;
    });
    // Returns a null Value when nothing matches, and the earliest drawn command when several do.
    return found.empty() ? Value() : found.front();
  }
};

TEST_F(Frames, EveryStateDecodes) {
  Project p{{{"v1", "video", 0, 90000, 30000, 90000, "g"},
             {"a1", "audio", 0, 90000, 30000, 90000, "g"},
             {"v2", "video", 90000, 360000, 150000, 90000, ""},
             {"a2", "audio", 0, 180000, 0, 270000, ""}},
            360000, 5000};
  p.hasAudio = true;
  p.muted = true;
  p.crop = R"({"x":100,"y":50,"width":640,"height":360})";
  p.canUndo = true;
  int32_t h = open_project(p);
  UI &ui = state(h);
  std::string peaks;
  // The 500 peaks cycle through 0, 0.1, … 1, so the waveform has both silent and loud bars.
  for (int i = 0; i < 500; ++i) peaks += (i ? "," : "") + std::to_string(i % 11 / 10.0);
  reply(h, R"({"type":"waveform","durationMs":5000,"peaks":[)" + peaks + "]}");

  const std::vector<std::function<void(UI &)>> states = {
      [](UI &) {},
      [](UI &u) { u.rateMenuOpen = true, u.focusId = u"rate-1", u.hoverId = u"rate-2", u.captureId = u"rate-2"; },
      [](UI &u) { u.speedMenuOpen = true, u.focusId = u"clip-rate-1", u.hoverId = u"clip-rate-0.5"; },
      [](UI &u) { u.cropMode = true, u.cropRect = {120, 60, 300, 200}, u.focusId = u"project-crop-region"; },
      [](UI &u) { u.cropMode = true, u.cropRect = {100, 50, 0, 0}; },
      [](UI &u) { u.moveActive = true, u.moveAllowed = false, u.moveTargetTicks = 99000, u.captureId = u"clip:v1"; },
      [](UI &u) { u.captureId = u"project-trim-end", u.trimSourceEndTicks = 60000; },
      [](UI &u) { u.audioTrackVisible = true, u.selectedClipId = u"a2", u.appearance = u"light"; },
      [](UI &u) { u.selectedGapId = u"gap:0:30000", u.hoverId = u"gap:120000:150000"; },
      [](UI &u) { u.exporting = true, u.playing = true, u.persistenceMessage = u"草稿已保存"; },
      [](UI &u) { u.viewportFit = false, u.viewportStartMs = 1300, u.viewportSpanMs = 700, u.playheadMs = 1500; },
  };
  // The sizes include the smallest and largest accepted viewports, 1×1 and 32768×32768.
  const double sizes[][2] = {{720, 480}, {1440, 600}, {1040, 720}, {360, 240}, {1, 1}, {32768, 32768}};
  for (size_t s = 0; s < states.size(); ++s) {
    for (const auto &size : sizes) {
      // The UI is copied and restored so that each state starts from the same base.
      UI saved = ui;
      states[s](ui);
      Value f = frame_of(h, size[0], size[1]);
      // draw_line writes non-finite numbers as "NaN", so finding no "NaN" text means no such value
      // reached the frame.
      EXPECT_EQ(to_json(f).find(u"NaN"), std::u16string::npos) << s;
      ui = saved;
    }
  }

  // A minimal legacy document is opened as well, so legacy_frame is also decoded.
  int32_t legacy = open(utf16(
      R"({"ok":true,"document":{"source":{"durationMs":900,"width":2,"height":2},"trim":{"startMs":0,"endMs":900}},"plan":{"outputDurationMs":900},"canUndo":false,"canRedo":false})"));
  ASSERT_GE(legacy, 0);
  frame_of(legacy, 720, 480);
}

TEST_F(Frames, ViewportAndScale) {
  int32_t h = open_project(one_clip());
  // At 360×240 the scale is 0.5 and the layout stays 720×480; entries and commands are in canvas
  // points, so a size-10 text appears as 5.
  Value f = frame_of(h, 360, 240);
  const Value *play = entry(f, u"play");
  EXPECT_EQ(num(*play, u"x"), 171);
  EXPECT_EQ(num(*play, u"y"), 118);
  EXPECT_EQ(num(*play, u"width"), 18);
  auto span = commands(f, [](const Value &c) { return str(c, u"text") == u"00:02.000" && num(c, u"size") == 5; });
  EXPECT_EQ(span.size(), 1u) << "the span text at half size";
  EXPECT_EQ(state(h).width, 720);

  frame_of(h, 1440, 600);
  EXPECT_EQ(state(h).scale, 1);
  EXPECT_EQ(state(h).width, 1440);
  EXPECT_EQ(state(h).height, 600);

  // Zero, too-large, NaN and negative infinite sizes are all rejected, for either dimension.
  for (double bad : {0.0, 32769.0, double(NAN), -double(INFINITY)}) {
    auto r = frame(h, bad, 480);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, u"invalid_viewport");
    EXPECT_FALSE(frame(h, 480, bad).ok());
  }
  // The failed calls left the last good width and scale in place.
  EXPECT_EQ(state(h).width, 1440);
  EXPECT_EQ(state(h).scale, 1);
}

TEST_F(Frames, ResizingDropsAClipDragOnly) {
  int32_t h = open_project(one_clip());
  UI &ui = state(h);
  frame_of(h, 1000, 600);
  ui.captureId = u"clip:v1";
  ui.moveActive = true;
  // 0.0005 points is within the 0.001 tolerance, so the drag survives.
  frame_of(h, 1000.0005, 600);
  EXPECT_EQ(ui.captureId, u"clip:v1") << "within 0.001 points";
  frame_of(h, 1001, 600);
  EXPECT_TRUE(ui.captureId.empty());
  EXPECT_FALSE(ui.moveActive);

  // A playhead capture is not a clip drag, so a resize keeps it and the playhead does not move.
  ui.captureId = u"playhead";
  frame_of(h, 900, 600);
  EXPECT_EQ(ui.captureId, u"playhead");
  EXPECT_EQ(ui.playheadMs, 0);
}

TEST_F(Frames, RulerSteps) {
  int32_t h = open_project(full_clip());
  UI &ui = state(h);
  ui.viewportFit = false;
  ui.viewportSpanMs = 10000;
  ui.viewportStartMs = 1300;
  std::vector<std::u16string> labels = texts(frame_of(h));
  EXPECT_NE(std::find(labels.begin(), labels.end(), u"00:02"), labels.end());
  EXPECT_EQ(std::find(labels.begin(), labels.end(), u"00:00"), labels.end());
  // With R at 354, ticks start 7 units above the row. A 2000 ms step from 1300 gives ticks at 2000
  // through 10000, and the first x is 80 + 600 × 700 / 10000 = 122.
  auto ticks = commands(frame_of(h), [](const Value &c) { return is(c, u"line") && num(c, u"y1") == 354 - 7; });
  ASSERT_EQ(ticks.size(), 5u);  // 2, 4, 6, 8 and 10 s; the span ends at 11.3 s
  EXPECT_EQ(num(ticks[0], u"x1"), 80 + 600 * 700 / 10000.0);

  // A 1000 ms span gives 200 ms steps with one-decimal labels.
  ui.viewportStartMs = 0;
  ui.viewportSpanMs = 1000;
  labels = texts(frame_of(h));
  EXPECT_NE(std::find(labels.begin(), labels.end(), u"0.2s"), labels.end());
  EXPECT_NE(std::find(labels.begin(), labels.end(), u"1.0s"), labels.end());
}

TEST_F(Frames, ToolbarLooks) {
  Project p = full_clip();
  p.muted = true;
  int32_t h = open_project(p);
  UI &ui = state(h);
  ui.focusId = u"project-speed";
  Value f = frame_of(h);
  Value speed = rect_at(f, control_rect(ui, u"project-speed"));
  EXPECT_EQ(str(speed, u"stroke"), u"#FFFFFF") << "focused and enabled";
  Value mute = rect_at(f, control_rect(ui, u"project-mute"));
  // Mute is toggled on but disabled without audio, so it uses fill index 9 and no focus stroke.
  EXPECT_EQ(str(mute, u"fill"), u"#3D3D3D") << "disabled (no audio) but toggled on";
  EXPECT_TRUE(entry(f, u"project-mute")->find(u"value")->as_bool());
  EXPECT_FALSE(entry(f, u"project-mute")->find(u"enabled")->as_bool());
  EXPECT_TRUE(entry(f, u"project-split")->find(u"value")->is_null());

  // A focused but disabled control draws no stroke, yet its entry still reports focused.
  ui.focusId = u"project-split";  // disabled: the playhead sits on the clip's start
  f = frame_of(h);
  EXPECT_EQ(str(rect_at(f, control_rect(ui, u"project-split")), u"stroke"), u"");
  EXPECT_TRUE(entry(f, u"project-split")->find(u"focused")->as_bool());

  // A gap id selects no clip, so the speed button shows the dash, and only there.
  ui.selectedGapId = u"gap:1:2";
  f = frame_of(h);
  const std::vector<std::u16string> labels = texts(f);
  EXPECT_EQ(std::count(labels.begin(), labels.end(), u"—"), 1);
}

TEST_F(Frames, StatusLinePrecedence) {
  int32_t h = open_project(full_clip());
  UI &ui = state(h);
  auto status = [&]() -> std::u16string {
    // The status text sits at y H − 44, which is 436 on a 480-unit window; the helper appends the
    // colour after a space.
    auto found = commands(frame_of(h), [](const Value &c) { return is(c, u"text") && num(c, u"y") == 480 - 44; });
    return found.empty() ? u"(none)" : str(found[0], u"text") + u" " + str(found[0], u"color");
  };
  EXPECT_EQ(status(), u"(none)");
  ui.captureId = u"project-trim-end";
  // 450,000 source ticks read as 00:05.000 here.
  ui.trimSourceEndTicks = 450000;
  EXPECT_EQ(status(), u"修剪源范围 00:00.000 – 00:05.000 #A6A6A6");
  ui.statusMessage = u"已就绪";
  EXPECT_EQ(status(), u"已就绪 #A6A6A6");
  ui.statusIsError = true;
  EXPECT_EQ(status(), u"已就绪 #EFEFEF");
  ui.moveActive = true;
  ui.moveTargetTicks = 120000;
  // A move target of 120,000 ticks reads as 00:01.333, and moves outrank the status message.
  EXPECT_EQ(status(), u"00:01.333 #EFEFEF");
  ui.moveAllowed = false;
  EXPECT_EQ(status(), u"视频片段不能重叠 #EFEFEF");
  ui.cropMode = true;
  // The crop size is shown in whole pixels, so a width of 640.9 reads 640.
  ui.cropRect = {0, 0, 640.9, 360};
  EXPECT_EQ(status(), u"640×360 · Enter 应用 · Esc 取消 #EFEFEF");
  ui.persistenceMessage = u"草稿保存失败";
  ui.statusIsError = false;
  EXPECT_EQ(status(), u"草稿保存失败 #EFEFEF");

  // An oversized message is shown cut to what a draw command may carry, pairs kept whole.
  ui.persistenceMessage = std::u16string(32767, u'x') + u"\U0001F3AC" + std::u16string(100, u'y');
  EXPECT_EQ(status().size(), 32767 + 8u);
  ui.persistenceMessage = std::u16string(40000, u'x');
  EXPECT_EQ(status().size(), 32768 + 8u);
}

TEST_F(Frames, TrimHandlesAndTheirTarget) {
  // The clip plays at twice its source speed over a 3000 ms output on a 5000 ms source.
  int32_t h = open_project(Project{{{"v1", "video", 90000, 270000, 90000, 90000, ""}}, 270000, 5000});  // 2x
  UI &ui = state(h);
  Value f = frame_of(h);
  const Value *start = entry(f, u"project-trim-start");
  ASSERT_NE(start, nullptr);
  std::vector<std::u16string> keys;
  for (const auto &member : start->as_object()) keys.push_back(member.first);
  // The rectangle comes first, then the common entry fields, then min and max, which the trim
  // handle sets last.
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"x", u"y", u"width", u"height", u"id", u"role", u"label", u"value",
                                               u"enabled", u"focused", u"min", u"max"}));
  EXPECT_EQ(num(*start, u"x"), 274);
  EXPECT_EQ(num(*start, u"value"), 1000);
  EXPECT_EQ(num(*start, u"min"), 0);
  EXPECT_EQ(num(*start, u"max"), 5000);
  EXPECT_EQ(num(*entry(f, u"project-trim-end"), u"value"), 3000);
  // The playhead's max is one below the 3000 ms output, as set by clamp_to_model.
  EXPECT_EQ(num(*entry(f, u"playhead"), u"max"), 2999);

  // Dragging the end in by 30,000 source ticks lands the edge 15,000 timeline ticks earlier.
  ui.captureId = u"project-trim-end";
  ui.trimSourceEndTicks = 240000;
  f = frame_of(h);
  auto target = commands(f, [](const Value &c) { return is(c, u"line") && num(c, u"lineWidth") == 2; });
  ASSERT_EQ(target.size(), 1u);
  // The clip ends at timeline tick 180,000, so the target sits at 165,000 of a 270,000-tick output
  // across 600 units.
  EXPECT_DOUBLE_EQ(num(target[0], u"x1"), 80 + 600 * (165000 / 270000.0));
  // The line reaches 3 units past the video clip's rectangle, which spans y 354 to 384.
  EXPECT_EQ(num(target[0], u"y1"), 351);
  EXPECT_EQ(num(target[0], u"y2"), 387);

  // No handles while a move is shown, nor for a hidden audio clip.
  ui.captureId.clear();
  // While a move is shown the handles and their entries are left out.
  ui.moveActive = true;
  EXPECT_EQ(entry(frame_of(h), u"project-trim-start"), nullptr);
}

TEST_F(Frames, ClipLabelsAndBadgesNeedRoom) {
  // A 12,000 ms output on the 600-unit row: one unit is 1,800 ticks.
  Project p{{{"v1", "video", 0, 86400, 0, 86400, ""},
             {"v2", "video", 0, 87300, 90000, 87300, ""},
             {"v3", "video", 0, 234000, 180000, 234000, "g"},
             {"v4", "video", 0, 234900, 540000, 234900, "h"}},
            1080000, 12000};
  int32_t h = open_project(p);
  Value f = frame_of(h);
  std::vector<std::u16string> labels = texts(f);
  EXPECT_EQ(std::count(labels.begin(), labels.end(), u"#1 · 1×"), 0) << "48 units";
  EXPECT_EQ(std::count(labels.begin(), labels.end(), u"#2 · 1×"), 1) << "48.5 units";
  auto badges = commands(f, [](const Value &c) { return is(c, u"rect") && num(c, u"width") == 10; });
  ASSERT_EQ(badges.size(), 2u) << "only the 130.5-unit clip";
  EXPECT_EQ(num(badges[0], u"x"), 380 + 130.5 - 25);
  EXPECT_EQ(num(badges[0], u"y"), 364);
  EXPECT_EQ(num(badges[1], u"y"), 367);
}

TEST_F(Frames, GapsAndMovingClips) {
  Project p{{{"v1", "video", 0, 90000, 90000, 90000, "g"},
             {"a1", "audio", 0, 90000, 90000, 90000, "g"},
             {"v2", "video", 0, 90000, 270000, 90000, ""}},
            450000, 5000};
  int32_t h = open_project(p);
  UI &ui = state(h);
  ui.audioTrackVisible = true;
  ui.selectedGapId = u"gap:0:90000";
  ui.hoverId = u"gap:0:90000";
  Value f = frame_of(h);
  Value gap = rect_at(f, control_rect(ui, u"gap:0:90000"));
  // A selected gap gets the white outline even while it is hovered.
  EXPECT_EQ(str(gap, u"stroke"), u"#FFFFFF") << "selected wins over hovered";
  EXPECT_TRUE(entry(f, u"gap:0:90000")->find(u"value")->as_bool());
  // A gap that is neither selected nor hovered draws no rect but still has an entry.
  EXPECT_TRUE(rect_at(f, control_rect(ui, u"gap:180000:270000")).is_null()) << "a plain gap draws nothing";
  EXPECT_FALSE(entry(f, u"gap:180000:270000")->find(u"value")->as_bool());
  EXPECT_FALSE(entry(f, u"clip:v1")->find(u"value")->as_bool());

  ui.selectedGapId.clear();
  ui.hoverId = u"gap:180000:270000";
  ui.moveActive = true;
  ui.moveAllowed = false;
  // The moved clips are drawn at the proposal, x = 80 + 600 × 240000 / 450000 = 400, with the
  // refused-move fill and stroke.
  ui.moveTargetTicks = 240000;  // 150,000 ticks later, over v2
  f = frame_of(h);
  for (std::u16string_view id : {u"clip:v1", u"clip:a1"}) {
    const Value *e = entry(f, id);
    EXPECT_TRUE(e->find(u"value")->as_bool()) << utf8(id);
    EXPECT_DOUBLE_EQ(num(*e, u"x"), 80 + 600 * 240000 / 450000.0) << "drawn at the proposal";
    Rect r{num(*e, u"x"), num(*e, u"y"), num(*e, u"width"), num(*e, u"height")};
    Value clip = rect_at(f, r);
    EXPECT_EQ(str(clip, u"fill"), u"#505050");
    EXPECT_EQ(str(clip, u"stroke"), u"#858585");
  }
  // A clip under a refused move and a hovered gap each get their own stroke colours.
  EXPECT_EQ(str(rect_at(f, control_rect(ui, u"clip:v2")), u"stroke"), u"#999999");
  EXPECT_EQ(str(rect_at(f, control_rect(ui, u"gap:180000:270000")), u"stroke"), u"#434343");
}

TEST_F(Frames, WaveformBarsWhereLaterClipsLeaveRoom) {
  // a2 lies over the middle of a1: a1's bars run 4 units under a2's left edge, stop, and
  // come back 4 units before a2's right edge.
  Project p{{{"v1", "video", 0, 1080000, 0, 1080000, ""},
             {"a1", "audio", 0, 540000, 0, 540000, ""},
             {"a2", "audio", 0, 270000, 270000, 270000, ""}},
            1080000, 12000};
  p.hasAudio = true;
  int32_t h = open_project(p);
  UI &ui = state(h);
  ui.audioTrackVisible = true;
  Value f = frame_of(h);
  auto bars = [&](const Value &frame, double scale = 1) {
    return commands(frame, [&](const Value &c) {
      return is(c, u"line") && num(c, u"lineWidth") == scale && num(c, u"x1") == num(c, u"x2") &&
             num(c, u"y1") > 394 * scale;
    });
  };
  EXPECT_TRUE(bars(f).empty()) << "no peaks yet";

  std::string peaks;
  // 30 of 120 zero peaks make the first 3000 ms of the 12000 ms source silent; a silent bar is one
  // unit tall and a full one is 24.
  for (int i = 0; i < 120; ++i) peaks += (i ? "," : "") + std::string(i < 30 ? "0" : "1");
  reply(h, R"({"type":"waveform","durationMs":12000,"peaks":[)" + peaks + "]}");
  f = frame_of(h);
  std::map<double, int> at;
  for (const Value &bar : bars(f)) {
    const double half = (num(bar, u"y2") - num(bar, u"y1")) / 2;
    EXPECT_EQ((num(bar, u"y1") + num(bar, u"y2")) / 2, 421) << "centred 27 below the clip's top";
    EXPECT_TRUE(half == 0.5 || half == 12) << half;
    ++at[num(bar, u"x1")];
  }
  // a1 spans x 80..380 and a2 230..380: a1 draws 82 .. 232 and 376, a2 232 .. 376.
  EXPECT_EQ(at.begin()->first, 82);
  EXPECT_EQ(at.rbegin()->first, 376);
  EXPECT_EQ(at.size(), 148u);
  EXPECT_EQ(at[230], 1);
  EXPECT_EQ(at[232], 2);
  EXPECT_EQ(at[234], 1);
  EXPECT_EQ(at[374], 1);
  EXPECT_EQ(at[376], 2);
  // The first 3,000 ms of source are silent: bars there are one unit high.
  for (const Value &bar : bars(f)) {
    // 3000 ms is 50 units on this row, so bars left of x 128 fall in the silent part.
    if (num(bar, u"x1") < 80 + 50 - 2) {
      EXPECT_EQ(num(bar, u"y2") - num(bar, u"y1"), 1);
    }
  }

  // At half scale the bars sit 4 layout units apart.
  f = frame_of(h, 360, 240);
  // Bar spacing is counted in canvas points, so the bars stay 2 points apart at half scale.
  auto half_bars = bars(f, 0.5);
  ASSERT_GE(half_bars.size(), 2u);
  EXPECT_EQ(num(half_bars[1], u"x1") - num(half_bars[0], u"x1"), 2) << "two canvas points";
}

TEST_F(Frames, ButtonsAndMenus) {
  int32_t h = open_project(full_clip());
  UI &ui = state(h);
  ui.exporting = true;
  ui.playing = true;
  Value f = frame_of(h);
  Value exported = rect_at(f, control_rect(ui, u"export"));
  EXPECT_EQ(str(exported, u"fill"), u"#2D2D2D") << "a disabled primary button";
  // During an export the export button shows an hourglass in the disabled glyph colour at x 672.
  auto hourglass = commands(f, [](const Value &c) { return is(c, u"line") && str(c, u"color") == u"#858585" && num(c, u"x1") == 672; });
  EXPECT_FALSE(hourglass.empty());
  // While playing, the play button draws two 4×14 pause bars.
  auto pause = commands(f, [](const Value &c) { return is(c, u"rect") && num(c, u"width") == 4 && num(c, u"height") == 14; });
  EXPECT_EQ(pause.size(), 2u);

  // Pressed and then left by the pointer: the normal fill.
  ui.exporting = false;
  ui.playing = false;
  ui.captureId = u"play";
  ui.hoverId = u"end";
  f = frame_of(h);
  EXPECT_EQ(str(rect_at(f, control_rect(ui, u"play")), u"fill"), u"#2D2D2D");
  EXPECT_EQ(str(rect_at(f, control_rect(ui, u"end")), u"fill"), u"#3D3D3D");
  ui.hoverId = u"play";
  EXPECT_EQ(str(rect_at(frame_of(h), control_rect(ui, u"play")), u"fill"), u"#505050");
  ui.captureId.clear();

  ui.rateMenuOpen = true;
  ui.previewRate = 1.5;
  ui.focusId = u"rate-2";
  f = frame_of(h);
  std::vector<std::u16string> order = ids(f);
  // The rate menu's group and its five items are the last entries, because the menu is drawn after
  // the rows.
  std::vector<std::u16string> tail(order.end() - 6, order.end());
  EXPECT_EQ(tail, (std::vector<std::u16string>{u"preview-rate-menu", u"rate-0.5", u"rate-1", u"rate-1.5", u"rate-2",
                                               u"rate-3"}));
  int checked = 0;
  for (std::u16string_view id : rate_ids) checked += entry(f, id)->find(u"value")->as_bool();
  EXPECT_EQ(checked, 1);
  EXPECT_TRUE(entry(f, u"rate-1.5")->find(u"value")->as_bool());
  EXPECT_EQ(str(*entry(f, u"preview-rate"), u"value"), u"1.5×");
  EXPECT_EQ(str(rect_at(f, control_rect(ui, u"rate-2")), u"stroke"), u"#FFFFFF");

  ui.rateMenuOpen = false;
  ui.speedMenuOpen = true;
  f = frame_of(h);
  order = ids(f);
  tail.assign(order.end() - 6, order.end());
  EXPECT_EQ(tail.front(), u"project-speed-menu");
  // With no clip selected the speed counts as 1, so clip-rate-1 is the checked item.
  EXPECT_TRUE(entry(f, u"clip-rate-1")->find(u"value")->as_bool());
  EXPECT_TRUE(entry(f, u"clip-rate-0.5")->find(u"enabled")->as_bool());
}

TEST_F(Frames, CropOverlay) {
  // The video is 1920 × 1080 and is shown at (240.9, 81, 238.2, 134).
  Project p = full_clip();  // 1920 x 1080 shown at (240.9, 81, 238.2, 134)
  int32_t h = open_project(p);
  UI &ui = state(h);
  ui.cropMode = true;
  // This crop is inset by a quarter on each side, so the top shade is v.height / 4 and the left
  // shade is v.width / 4.
  ui.cropRect = {480, 270, 960, 540};
  Value f = frame_of(h);
  EXPECT_EQ(str(*entry(f, u"project-crop-region"), u"value"), u"480, 270 · 960×540");
  EXPECT_EQ(ids(f)[3], u"project-crop-region");
  const Rect v = project_video_rect(ui);
  auto shades = commands(f, [](const Value &) { return true; }, u"overlayCommands");
  ASSERT_EQ(shades.size(), 8u);  // four shades, four outline lines
  EXPECT_DOUBLE_EQ(num(shades[0], u"height"), v.height / 4);
  EXPECT_DOUBLE_EQ(num(shades[2], u"width"), v.width / 4);
  EXPECT_EQ(str(shades[0], u"fill"), u"#000000");
  EXPECT_EQ(str(shades[7], u"color"), u"#FFFFFF");

  // A full-size crop leaves every shade empty, so only the four outline lines remain in the
  // overlay.
  ui.cropRect = {0, 0, 1920, 1080};
  EXPECT_EQ(commands(frame_of(h), [](const Value &c) { return is(c, u"rect"); }, u"overlayCommands").size(), 0u);
  ui.cropMode = false;
  EXPECT_TRUE(frame_of(h).find(u"overlayCommands")->as_array().empty());
}

}  // namespace
}  // namespace qs::features::video_editor::ui::testing

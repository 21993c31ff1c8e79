// Control activation: the edits each control emits, the menus, crop mode, navigation and
// the play toggle, and what focus and selection do afterwards.
#include "features/video_editor/ui/actions.h"
#include "features/video_editor/ui/catalogue.h"
#include "features/video_editor/ui/test_support.h"
#include "features/video_editor/ui/timeline.h"

namespace qs::features::video_editor::ui::testing {
namespace {

// Three video clips at speeds 1, 1.5 and 1.2 and the independent audio clip a1 starting at
// tick 6,000, over an output of outputMs.
Project three_clips(double outputMs = 10000) {
  // Ticks are milliseconds times 90.
  const double out = outputMs * 90;
  Project p{{{"v1", "video", 0, 90000, 0, 90000, ""},
             {"v2", "video", 0, 135000, 90000, 90000, ""},
             {"v3", "video", 0, 108000, 180000, 90000, ""},
             {"a1", "audio", 0, 90000, 6000, 90000, ""}},
            out, std::max(10000.0, outputMs)};
  p.hasAudio = true;
  p.canUndo = true;
  return p;
}

// One video clip over the whole output and the independent audio clip a1 at tick 6,000.
Project with_audio(double outputMs) {
  Project p{{{"v1", "video", 0, outputMs * 90, 0, outputMs * 90, ""}, {"a1", "audio", 0, 3000, 6000, 3000, ""}},
            outputMs * 90, outputMs};
  p.hasAudio = true;
  return p;
}

class Activation : public VideoUITest {};

// Three output lengths. a1 starts at tick 6,000, so the earlier step is capped at 6,000 whenever
// it would be larger.
TEST_F(Activation, OffsetStepIsOnePercentInWholeFrames) {
  const struct {
    double outputMs;
    std::string later, earlier;
  } cases[] = {
      {10000, "9000", "-6000"},  // 3 frames; earlier stops at tick 0
      {1000, "3000", "-3000"},   // 900 ticks round to no frame: one frame at least
      {3600000, "450000", "-6000"},
  };
  for (const auto &c : cases) {
    int32_t h = open_laid_out(with_audio(c.outputMs));
    // The audio row is shown first so that a1 can be selected.
    activate(h, "project-audio-toggle");
    activate(h, "clip:a1");
    EXPECT_EQ(activate(h, "project-offset-later"),
              R"([{"type":"command","command":{"type":"offset","clipId":"a1","deltaTicks":)" + c.later + "}}]");
    EXPECT_EQ(activate(h, "project-offset-earlier"),
              R"([{"type":"command","command":{"type":"offset","clipId":"a1","deltaTicks":)" + c.earlier + "}}]");
  }
}

// With v1, v2, v3 in order, "null" means moving to the end, and an empty expectation means the
// control is disabled and yields "[]".
TEST_F(Activation, MovesNameTheClipToGoBefore) {
  int32_t h = open_laid_out(three_clips());
  const struct {
    std::string clip, id, before;
  } cases[] = {
      {"clip:v1", "project-move-later", R"("v3")"},
      {"clip:v2", "project-move-later", "null"},
      {"clip:v3", "project-move-earlier", R"("v2")"},
      {"clip:v1", "project-move-earlier", ""},  // disabled on the first clip
      {"clip:v3", "project-move-later", ""},
  };
  for (const auto &c : cases) {
    activate(h, c.clip);
    // substr(5) drops the "clip:" prefix.
    EXPECT_EQ(activate(h, c.id), c.before.empty() ? "[]"
                                                  : R"([{"type":"command","command":{"type":"move","clipId":")" +
                                                        c.clip.substr(5) + R"(","beforeClipId":)" + c.before + "}}]")
        << c.clip << " " << c.id;
  }
}

// v1 at 1x and v2 at 1.5x focus their own items; v3 at 1.2 matches none and falls back to 1x.
TEST_F(Activation, SpeedMenuFocusAndChoice) {
  int32_t h = open_laid_out(three_clips());
  UI &ui = state(h);
  const struct {
    std::string clip;
    std::u16string focus;
  } cases[] = {{"clip:v1", u"clip-rate-1"}, {"clip:v2", u"clip-rate-1.5"}, {"clip:v3", u"clip-rate-1"}};
  for (const auto &c : cases) {
    activate(h, c.clip);
    activate(h, "project-speed");
    EXPECT_TRUE(ui.speedMenuOpen);
    EXPECT_EQ(ui.focusId, c.focus) << c.clip;
    activate(h, "project-speed");
    EXPECT_FALSE(ui.speedMenuOpen);
    EXPECT_EQ(ui.focusId, u"project-speed");
  }
  // The menu reopens on v3, the clip selected last; as a video clip its speed change ripples.
  activate(h, "project-speed");
  EXPECT_EQ(activate(h, "clip-rate-0.5"),
            R"([{"type":"command","command":{"type":"setSpeed","clipId":"v3","rate":{"num":1,"den":2},"linked":true,"ripple":true}}])");
  EXPECT_FALSE(ui.speedMenuOpen);
  EXPECT_EQ(ui.focusId, u"project-speed");
  activate(h, "project-speed");
  activate(h, "preview-rate");
  EXPECT_FALSE(ui.speedMenuOpen) << "one menu at a time";
  EXPECT_TRUE(ui.rateMenuOpen);
  activate(h, "project-audio-toggle");
  activate(h, "clip:a1");
  activate(h, "project-speed");
  // a1 is independent audio, so ripple is false.
  EXPECT_EQ(activate(h, "clip-rate-1.5"),
            R"([{"type":"command","command":{"type":"setSpeed","clipId":"a1","rate":{"num":3,"den":2},"linked":true,"ripple":false}}])");
  EXPECT_EQ(activate(h, "clip-rate-1.5"), "[]") << "the menu has closed";
}

TEST_F(Activation, CropModeTakesOnlyItsOwnControls) {
  Project p = three_clips();
  int32_t h = open_laid_out(p);
  UI &ui = state(h);
  // Playback is running, so entering crop mode shows its pause.
  playback(h, 500, true);
  EXPECT_EQ(activate(h, "project-crop"), R"([{"type":"play","playing":false}])");
  EXPECT_TRUE(ui.cropMode);
  EXPECT_EQ(ui.focusId, u"project-crop-region");
  // In crop mode these controls emit nothing.
  for (const char *id : {"play", "undo", "clip:v2", "project-split", "project-crop-reset"}) {
    EXPECT_EQ(activate(h, id), "[]") << id;
  }
  EXPECT_TRUE(ui.cropMode);
  EXPECT_EQ(activate(h, "project-crop-apply"), R"([{"type":"command","command":{"type":"crop","crop":null}}])")
      << "the whole frame is no crop";
  EXPECT_EQ(ui.focusId, u"project-crop");

  // A project with a crop starts crop mode from that rectangle, and an edited width is sent as it
  // is.
  p.crop = R"({"x":10,"y":20,"width":640,"height":360})";
  h = open_laid_out(p);
  activate(h, "project-crop");
  state(h).cropRect.width = 600;
  EXPECT_EQ(activate(h, "project-crop-apply"),
            R"([{"type":"command","command":{"type":"crop","crop":{"x":10,"y":20,"width":600,"height":360}}}])");
  activate(h, "project-crop");
  EXPECT_EQ(activate(h, "project-crop-reset"), R"([{"type":"command","command":{"type":"crop","crop":null}}])");
  activate(h, "project-crop");
  EXPECT_EQ(activate(h, "project-crop-cancel"), "[]");
  EXPECT_FALSE(state(h).cropMode);
}

// Undo does not pause; the mute that follows does, because playback is still running.
TEST_F(Activation, EditsPauseButHistoryDoesNot) {
  int32_t h = open_laid_out(three_clips());
  playback(h, 500, true);
  EXPECT_EQ(activate(h, "undo"), R"([{"type":"command","command":{"type":"undo"}}])");
  EXPECT_EQ(activate(h, "redo"), "[]") << "nothing to redo";
  EXPECT_EQ(activate(h, "project-mute"),
            R"([{"type":"play","playing":false},{"type":"command","command":{"type":"mute","muted":true}}])");
  EXPECT_EQ(activate(h, "project-unlink"), "[]") << "v1 has no link";
  EXPECT_EQ(activate(h, "project-remove"),
            R"([{"type":"command","command":{"type":"remove","clipId":"v1","ripple":false}}])");
  // The gap's identifier holds its start and end ticks, which removeGap sends back; selecting it
  // emits nothing.
  EXPECT_EQ(activate(h, "gap:270000:900000"), "[]");
  EXPECT_EQ(state(h).selectedGapId, u"gap:270000:900000");
  EXPECT_EQ(activate(h, "project-split"), "[]") << "disabled with a gap selected";
  EXPECT_EQ(activate(h, "project-remove"),
            R"([{"type":"command","command":{"type":"removeGap","startTicks":270000,"endTicks":900000}}])");
}

// Hiding the row keeps a selected video clip but replaces a selected audio clip with v1.
TEST_F(Activation, HidingTheAudioRowSelectsAVideoClip) {
  int32_t h = open_laid_out(three_clips());
  UI &ui = state(h);
  activate(h, "project-audio-toggle");
  activate(h, "clip:v2");
  activate(h, "project-audio-toggle");
  EXPECT_EQ(ui.selectedClipId, u"v2");
  activate(h, "project-audio-toggle");
  activate(h, "clip:a1");
  activate(h, "project-audio-toggle");
  EXPECT_EQ(ui.selectedClipId, u"v1");
  EXPECT_EQ(ui.focusId, u"project-audio-toggle");
}

// 1% of 600,000 ms is capped at 5,000, so 1,000 goes to 6,000; 1% of 60,000 is 600, so 1,000 goes
// to 1,600. Backward from 100 lands on 0, and end is the output minus 1.
TEST_F(Activation, TransportAndExport) {
  const struct {
    double outputMs;
    std::string id;
    double from;
    std::string effects;
  } cases[] = {
      {600000, "forward", 1000, R"([{"type":"seekOutput","outputMs":6000,"preview":false}])"},
      {60000, "forward", 1000, R"([{"type":"seekOutput","outputMs":1600,"preview":false}])"},
      {60000, "backward", 100, R"([{"type":"seekOutput","outputMs":0,"preview":false}])"},
      {60000, "end", 100, R"([{"type":"seekOutput","outputMs":59999,"preview":false}])"},
      // From the last millisecond, play starts over.
      {60000, "play", 59999, R"([{"type":"seekOutput","outputMs":0,"preview":false},{"type":"play","playing":true}])"},
      {60000, "play", 59998, R"([{"type":"play","playing":true}])"},
  };
  for (const auto &c : cases) {
    int32_t h = open_laid_out(three_clips(c.outputMs));
    playback(h, c.from, false);
    EXPECT_EQ(activate(h, c.id), c.effects) << c.outputMs << " " << c.id;
    // The activated control takes the focus.
    EXPECT_EQ(state(h).focusId, utf16(c.id));
  }

  int32_t h = open_laid_out(three_clips());
  UI &ui = state(h);
  EXPECT_EQ(activate(h, "export"), R"([{"type":"export"}])");
  EXPECT_TRUE(ui.exporting);
  EXPECT_EQ(ui.statusMessage, u"正在保存视频…");
  // A second export while one is busy emits nothing.
  EXPECT_EQ(activate(h, "export"), "[]");
  // Once the media is no longer ready, the transport is disabled.
  effects(h, R"({"type":"mediaStatus","ready":false,"message":""})");
  EXPECT_EQ(activate(h, "forward"), "[]");
}

TEST_F(Activation, PreviewRateMenu) {
  int32_t h = open_laid_out(three_clips());
  UI &ui = state(h);
  // The rate status sets the current rate, so the menu opens on rate-2.
  effects(h, R"({"type":"previewRateStatus","rate":2,"message":"","error":false})");
  activate(h, "preview-rate");
  EXPECT_EQ(ui.focusId, u"rate-2");
  EXPECT_EQ(activate(h, "rate-0.5"), R"([{"type":"previewRate","rate":0.5}])");
  EXPECT_FALSE(ui.rateMenuOpen);
  EXPECT_EQ(ui.focusId, u"preview-rate");
  EXPECT_EQ(activate(h, "rate-1"), "[]") << "items work only while the menu is open";
}

// From a 10,000 ms span, zooming in gives 5,000 and keeps the playhead at 8,000 in place, so the
// start is 4,000. With the playhead at 1,000 out of view, the middle, 6,500, anchors instead,
// giving a start of 5,250.
TEST_F(Activation, ZoomButtons) {
  int32_t h = open_laid_out(three_clips());
  UI &ui = state(h);
  playback(h, 8000, false);
  activate(h, "project-zoom-in");
  EXPECT_EQ(ui.viewportSpanMs, 5000);
  EXPECT_EQ(ui.viewportStartMs, 4000) << "anchored at the playhead";
  EXPECT_EQ(ui.focusId, u"project-zoom-in");
  playback(h, 1000, false);
  activate(h, "project-zoom-in");
  EXPECT_EQ(ui.viewportStartMs, 5250) << "anchored at the middle when the playhead is out of view";
  // A capture blocks the zoom, so the span stays at 2,500.
  ui.captureId = u"playhead";
  project_zoom_action(ui, u"project-zoom-fit");
  EXPECT_EQ(ui.viewportSpanMs, 2500) << "no zoom during a drag";
  ui.captureId.clear();
  activate(h, "project-zoom-fit");
  EXPECT_EQ(ui.viewportSpanMs, 10000);
  EXPECT_EQ(ui.viewportStartMs, 0);
  EXPECT_TRUE(ui.viewportFit);
}

}  // namespace
}  // namespace qs::features::video_editor::ui::testing

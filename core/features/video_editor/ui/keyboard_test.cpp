// Keys of a project session: frame steps, trim nudges, the two menus, zoom, undo, Tab order,
// removal and the crop region.
#include "features/video_editor/ui/actions.h"
#include "features/video_editor/ui/catalogue.h"
#include "features/video_editor/ui/test_support.h"
#include "features/video_editor/ui/timeline.h"

namespace qs::features::video_editor::ui::testing {
namespace {

// Fixture on the linked timeline with undo and redo both enabled, opened and laid out; h is the
// session handle and ui() reads its state.
class Keys : public VideoUITest {
 protected:
  void SetUp() override {
    VideoUITest::SetUp();
    Project p = linked_timeline();
    p.canUndo = true;
    p.canRedo = true;
    h = open_laid_out(p);
  }
  UI &ui() { return state(h); }
  int32_t h = -1;
};

TEST_F(Keys, FrameStepsLandOnTheFrameGrid) {
  // Frames are 100/3 ms. 1010 ms is frame 30.3, counted as 30, so Left gives 29. From 0, and from
  // near the 9999 ms end, the seek is held to the timeline's bounds.
  const struct {
    double from;
    std::string key;
    bool shift;
    double to;
  } cases[] = {
      {1000, "ArrowRight", false, 31 * 100.0 / 3},
      {1000, "ArrowRight", true, 40 * 100.0 / 3},
      {1010, "ArrowLeft", false, 29 * 100.0 / 3},  // frame 30.3 counts as 30
      {0, "ArrowLeft", false, 0},
      {9990, "ArrowRight", true, 9999},
  };
  for (const auto &c : cases) {
    playback(h, c.from, true);
    std::string e = key(h, c.key, c.shift);
    // Each step in a playing session pauses first and then seeks.
    EXPECT_EQ(e.rfind(R"([{"type":"play","playing":false},{"type":"seekOutput","outputMs":)", 0), 0u) << e;
    EXPECT_NEAR(ui().playheadMs, c.to, 1e-9) << c.from << " " << c.key;
    EXPECT_EQ(ui().focusId, u"playhead");
  }
  // The timeline scrolls to keep the playhead in view.
  ui().viewportFit = false;
  ui().viewportSpanMs = 1000;
  playback(h, 999, false);
  key(h, "ArrowRight", true);
  EXPECT_NEAR(ui().viewportStartMs, 4000.0 / 3 - 150, 1e-9);

  // Once media is not ready, a frame step emits nothing.
  effects(h, R"({"type":"mediaStatus","ready":false,"message":""})");
  EXPECT_EQ(key(h, "ArrowRight"), "[]");
}

TEST_F(Keys, TrimNudgeMovesOneFrameOfTimeline) {
  activate(h, "clip:v2");
  activate(h, "project-trim-start");
  EXPECT_EQ(ui().focusId, u"project-trim-start");
  // One frame is 6000 ticks: Right moves the source start from 0 to 6000, and Shift-Left moves the
  // source end ten frames, from 360000 to 300000.
  EXPECT_EQ(key(h, "ArrowRight"),
            R"([{"type":"command","command":{"type":"trim","clipId":"v2","sourceStartTicks":6000,"sourceEndTicks":360000,"ripple":true}},)"
            R"({"type":"seekOutput","outputMs":0,"preview":false}])");
  activate(h, "project-trim-end");
  EXPECT_EQ(key(h, "ArrowLeft", true),
            R"([{"type":"command","command":{"type":"trim","clipId":"v2","sourceStartTicks":0,"sourceEndTicks":300000,"ripple":true}},)"
            R"({"type":"seekOutput","outputMs":0,"preview":false}])");
}

TEST_F(Keys, HiddenHandleTakesNoKey) {
  activate(h, "clip:v2");
  activate(h, "project-trim-end");
  ui().viewportFit = false;
  ui().viewportSpanMs = 1000;  // v2's edges are out of view
  playback(h, 500, false);
  EXPECT_EQ(key(h, "ArrowRight"), "[]");
  EXPECT_EQ(ui().playheadMs, 500) << "no frame step either";
}

TEST_F(Keys, SpeedMenuSkipsItsDisabledItem) {
  activate(h, "clip:v2");  // linked to audio: it cannot be slowed down
  ui().focusId = u"project-speed";
  // Up does not open the speed menu; Down does.
  EXPECT_EQ(key(h, "ArrowUp"), "[]");
  EXPECT_FALSE(ui().speedMenuOpen);
  key(h, "ArrowDown");
  ASSERT_TRUE(ui().speedMenuOpen);
  EXPECT_EQ(ui().focusId, u"clip-rate-2");
  // Clip-rate index 0 is disabled. Home lands on clip-rate-1, Left wraps past the disabled item to
  // clip-rate-3, Down wraps past it again, and Space picks the focused speed and returns focus to
  // the button.
  const struct {
    std::string key;
    std::u16string focus;
  } steps[] = {{"Home", u"clip-rate-1"}, {"ArrowLeft", u"clip-rate-3"}, {"ArrowDown", u"clip-rate-1"},
               {"End", u"clip-rate-3"},  {"Space", u"project-speed"}};
  for (const auto &s : steps) {
    key(h, s.key);
    EXPECT_EQ(ui().focusId, s.focus) << s.key;
  }
  EXPECT_FALSE(ui().speedMenuOpen) << "a speed was chosen";

  // Command-Z closes the menu first and then undoes.
  key(h, "ArrowDown");
  ASSERT_TRUE(ui().speedMenuOpen);
  EXPECT_EQ(key(h, "=", false, true), "[]") << "zoom keys wait for the menu to close";
  EXPECT_EQ(key(h, "z", false, true), R"([{"type":"command","command":{"type":"undo"}}])");
  EXPECT_FALSE(ui().speedMenuOpen);
  EXPECT_EQ(ui().focusId, u"undo");
}

TEST_F(Keys, PreviewRateMenuWraps) {
  // Up opens the menu on rate-1. Left then Up step back twice, past rate-0.5 to the last item
  // rate-3, and Down wraps forward to rate-0.5.
  ui().focusId = u"preview-rate";
  key(h, "ArrowUp");
  ASSERT_TRUE(ui().rateMenuOpen);
  EXPECT_EQ(ui().focusId, u"rate-1");
  key(h, "ArrowLeft");
  key(h, "ArrowUp");
  EXPECT_EQ(ui().focusId, u"rate-3");
  key(h, "ArrowDown");
  EXPECT_EQ(ui().focusId, u"rate-0.5");
  EXPECT_EQ(key(h, "Enter"), R"([{"type":"previewRate","rate":0.5}])");
  EXPECT_FALSE(ui().rateMenuOpen);
  EXPECT_EQ(ui().focusId, u"preview-rate");
  key(h, "Space");
  EXPECT_TRUE(ui().rateMenuOpen) << "Space on the rate button opens its menu";
  key(h, "Escape");
  EXPECT_FALSE(ui().rateMenuOpen);
}

TEST_F(Keys, ZoomUndoAndPlaybackKeys) {
  // The view starts fitted at 10000 ms: "=" halves the span, "-" doubles it back, and "0" restores
  // the fit after "+".
  key(h, "=", false, true);
  EXPECT_EQ(ui().viewportSpanMs, 5000);
  key(h, "-", false, true);
  EXPECT_EQ(ui().viewportSpanMs, 10000);
  key(h, "+", false, true);
  key(h, "0", false, true);
  EXPECT_EQ(ui().viewportSpanMs, 10000);
  EXPECT_TRUE(ui().viewportFit);
  // The third argument of key is Shift and the fourth is Command, so this is Command-Shift-Z.
  EXPECT_EQ(key(h, "Z", true, true), R"([{"type":"command","command":{"type":"redo"}}])");

  playback(h, 1000, false);
  ui().focusId = u"project-split";
  // Space plays whatever the focus (here the split button), while Enter activates the focused
  // control and pauses first.
  EXPECT_EQ(key(h, "Space"), R"([{"type":"play","playing":true}])");
  ui().focusId = u"project-split";
  EXPECT_EQ(key(h, "Enter"),
            R"([{"type":"play","playing":false},{"type":"command","command":{"type":"split","clipId":"v1","atTicks":90000}}])");
  // Home and End seek to the two ends of the timeline and move focus to the playhead.
  EXPECT_EQ(key(h, "Home"), R"([{"type":"seekOutput","outputMs":0,"preview":false}])");
  EXPECT_EQ(ui().focusId, u"playhead");
  EXPECT_EQ(key(h, "End"), R"([{"type":"seekOutput","outputMs":9999,"preview":false}])");
  EXPECT_EQ(key(h, "q"), "[]");
}

TEST_F(Keys, TabWalksTheEnabledTargets) {
  ui().focusId.clear();
  // With no focus the walk starts from index 0, so Tab reaches the second target and Shift-Tab the
  // last.
  key(h, "Tab");
  EXPECT_EQ(ui().focusId, u"redo") << "the walk starts after the first target";
  ui().focusId.clear();
  key(h, "Tab", true);
  EXPECT_EQ(ui().focusId, u"playhead");
  key(h, "Tab", true);
  EXPECT_EQ(ui().focusId, u"project-trim-end");
  // After the toolbar: the gaps, then the video clips; hidden audio clips are skipped.
  ui().focusId = u"project-audio-toggle";
  std::vector<std::u16string> timeline;
  for (int i = 0; i < 5; ++i) {
    key(h, "Tab");
    timeline.push_back(ui().focusId);
  }
  EXPECT_EQ(timeline, (std::vector<std::u16string>{u"gap:180000:360000", u"gap:540000:900000", u"clip:v1", u"clip:v2",
                                                   u"project-trim-start"}));

  // In crop mode Tab walks the crop targets and wraps.
  activate(h, "project-crop");
  std::vector<std::u16string> walk;
  for (int i = 0; i < 4; ++i) {
    key(h, "Tab");
    walk.push_back(ui().focusId);
  }
  EXPECT_EQ(walk, (std::vector<std::u16string>{u"project-crop-apply", u"project-crop-cancel", u"project-crop-region",
                                               u"project-crop-apply"}))
      << "reset is disabled without a crop";
}

TEST_F(Keys, DeleteRemovesWithRippleOnShift) {
  // The audio track is shown first so its clips can be selected.
  activate(h, "project-audio-toggle");
  const struct {
    std::string clip;
    bool shift;
    std::string ripple;
  } cases[] = {{"clip:a2", true, "true"}, {"clip:a1", true, "false"}, {"clip:v2", false, "false"}};
  for (const auto &c : cases) {
    activate(h, c.clip);
    EXPECT_EQ(key(h, c.shift ? "Delete" : "Backspace", c.shift),
              R"([{"type":"command","command":{"type":"remove","clipId":")" + c.clip.substr(5) +
                  R"(","ripple":)" + c.ripple + "}}]");
  }
  // A selected gap is removed by its tick range, not as a clip.
  activate(h, "gap:180000:360000");
  EXPECT_EQ(key(h, "Delete"),
            R"([{"type":"command","command":{"type":"removeGap","startTicks":180000,"endTicks":360000}}])");
}

TEST_F(Keys, CropRegionMovesAndResizesInsideTheBase) {
  activate(h, "project-crop");
  Rect &r = ui().cropRect;
  // The region starts as the whole base, so plain arrows cannot move it.
  key(h, "ArrowLeft");
  key(h, "ArrowDown");
  EXPECT_EQ(r.x, 0) << "as large as the base: it cannot move";
  EXPECT_EQ(r.y, 0);
  // Shift-Left and Shift-Up shrink the region by 2 at its right and bottom. That leaves 2 pixels
  // of room on each side, so two Rights reach x 2, and one Down reaches y 1.
  key(h, "ArrowLeft", true);
  key(h, "ArrowUp", true);
  EXPECT_EQ(r.width, 1918);
  EXPECT_EQ(r.height, 1078);
  key(h, "ArrowRight");
  key(h, "ArrowRight");
  key(h, "ArrowDown");
  EXPECT_EQ(r.x, 2);
  EXPECT_EQ(r.y, 1);
  key(h, "ArrowRight", true);
  EXPECT_EQ(r.width, 1918) << "the right edge stays inside the base";
  // At the 2×2 minimum a shrink changes nothing.
  r = {0, 0, 2, 2};
  key(h, "ArrowLeft", true);
  EXPECT_EQ(r.width, 2);
  EXPECT_EQ(key(h, "z", false, true), "[]") << "Command-Z does nothing while cropping";
  ui().focusId = u"project-crop-region";
  // Enter on the region applies the crop and leaves crop mode.
  EXPECT_EQ(key(h, "Enter"),
            R"([{"type":"command","command":{"type":"crop","crop":{"x":0,"y":0,"width":2,"height":2}}}])");
  EXPECT_FALSE(ui().cropMode);
  activate(h, "project-crop");
  // Escape leaves crop mode without a command and returns focus to the crop button.
  EXPECT_EQ(key(h, "Escape"), "[]");
  EXPECT_FALSE(ui().cropMode);
  EXPECT_EQ(ui().focusId, u"project-crop");
}

}  // namespace
}  // namespace qs::features::video_editor::ui::testing

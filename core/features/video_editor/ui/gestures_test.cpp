// Pointer gestures and the wheel of a project session: hit order, clicks, scrubbing, clip
// moves with snapping and refusal, trims within their limits, crop drags and scrolling.
#include "features/video_editor/ui/actions.h"
#include "features/video_editor/ui/catalogue.h"
#include "features/video_editor/ui/test_support.h"
#include "features/video_editor/ui/timeline.h"

namespace qs::features::video_editor::ui::testing {
namespace {

class Gestures : public VideoUITest {
 protected:
  // A press, moves and a release along y; the release's effects.
  std::string drag(int32_t h, double y, std::initializer_list<double> xs) {
    auto x = xs.begin();
    pointer(h, "pointerDown", *x, y);
    for (++x; x + 1 < xs.end(); ++x) pointer(h, "pointerMove", *x, y);
    return pointer(h, "pointerUp", *x, y);
  }
};

constexpr double kVideoY = 370;
constexpr double kAudioY = 415;

TEST_F(Gestures, HitOrder) {
  int32_t h = open_laid_out(linked_timeline());
  UI &ui = state(h);
  const struct {
    double x, y;
    std::u16string hit;
  } cases[] = {
      {350, 250, u"play"},
      {210, 310, u"project-speed"},
      {200, 370, u"project-trim-end"},  // over the end of the selected v1: the handle comes first
      {150, 370, u"clip:v1"},
      {300, 370, u"gap:180000:360000"},
      {300, 340, u"playhead"},  // the ruler
      {300, 415, u""},          // the audio row is hidden
      {10, 10, u""},
  };
  for (const auto &c : cases) EXPECT_EQ(project_hit(ui, c.x, c.y), c.hit) << c.x << "," << c.y;
  ui.audioTrackVisible = true;
  EXPECT_EQ(project_hit(ui, 300, kAudioY), u"playhead") << "an empty stretch of the audio row scrubs";
  EXPECT_EQ(project_hit(ui, 380, kAudioY), u"clip:a2");

  // An open menu takes every press: one outside it only closes it.
  ui.rateMenuOpen = true;
  EXPECT_EQ(project_hit(ui, 350, 250), u"");
  EXPECT_EQ(pointer(h, "pointerDown", 350, 250), "[]");
  EXPECT_FALSE(ui.rateMenuOpen);
  EXPECT_EQ(ui.focusId, u"preview-rate");
  EXPECT_TRUE(ui.captureId.empty());
}

TEST_F(Gestures, LaterClipsAndTheLeftHalfOfOverlappingHandles) {
  // Two independent audio clips overlap; a short video clip has overlapping handles.
  Project p{{{"v1", "video", 0, 6000, 90000, 6000, ""},
             {"a1", "audio", 0, 90000, 0, 180000, ""},
             {"a2", "audio", 0, 90000, 90000, 180000, ""}},
            900000, 10000};
  int32_t h = open_laid_out(p);
  UI &ui = state(h);
  ui.audioTrackVisible = true;
  EXPECT_EQ(project_hit(ui, 170, kAudioY), u"clip:a2") << "the later clip of the document is on top";
  // v1 covers x 140..144: handles at 134..146 and 138..150, centres 140 and 144.
  EXPECT_EQ(project_hit(ui, 142, kVideoY), u"project-trim-start");
  EXPECT_EQ(project_hit(ui, 142.5, kVideoY), u"project-trim-end");
}

TEST_F(Gestures, ClickAndMoveThreshold) {
  int32_t h = open_laid_out(linked_timeline());
  UI &ui = state(h);
  EXPECT_EQ(drag(h, kVideoY, {380, 382, 382}), "[]");
  EXPECT_EQ(ui.selectedClipId, u"v2") << "selected at the press";
  EXPECT_EQ(ui.focusId, u"clip:v2");
  EXPECT_FALSE(ui.moveActive);

  playback(h, 1000, true);
  pointer(h, "pointerDown", 380, kVideoY);
  EXPECT_EQ(pointer(h, "pointerMove", 383, kVideoY), R"([{"type":"play","playing":false}])");
  EXPECT_TRUE(ui.moveActive);
  EXPECT_EQ(pointer(h, "pointerUp", 380, kVideoY), "[]") << "back where it started: nothing to move";
}

TEST_F(Gestures, MovesSnapAndOverlapsAreRefused) {
  int32_t h = open_laid_out(linked_timeline());
  UI &ui = state(h);
  // v2 from 360,000 by -116 units (-174,000 ticks) comes within 6 units of v1's end.
  EXPECT_EQ(drag(h, kVideoY, {380, 264, 264}),
            R"([{"type":"command","command":{"type":"move","clipId":"v2","startTicks":180000,"linked":true}}])");

  // Onto v1: shown at the proposal with its linked audio, then refused at the release.
  pointer(h, "pointerDown", 380, kVideoY);
  pointer(h, "pointerMove", 200, kVideoY);
  EXPECT_FALSE(ui.moveAllowed);
  EXPECT_EQ(ui.moveTargetTicks, 90000);
  const ProjectClip &a2 = *project_clip(ui, u"a2");
  EXPECT_EQ(project_display_start(ui, a2), 90000);
  EXPECT_EQ(pointer(h, "pointerUp", 200, kVideoY), "[]");
  EXPECT_EQ(ui.statusMessage, u"视频片段不能重叠，请调整位置。");
  EXPECT_TRUE(ui.statusIsError);

  // The linked audio clip carries its video along, so it is refused the same way; the
  // independent one passes over other audio freely.
  ui.audioTrackVisible = true;
  EXPECT_FALSE(project_move_allowed(ui, a2, 90000));
  EXPECT_TRUE(project_move_allowed(ui, *project_clip(ui, u"a1"), 400000));
  EXPECT_FALSE(project_move_allowed(ui, a2, -3000));
  EXPECT_FALSE(project_move_allowed(ui, a2, kLatestClipEndTicks - 177000));
  EXPECT_EQ(drag(h, kAudioY, {500, 482, 482}),
            R"([{"type":"command","command":{"type":"move","clipId":"a1","startTicks":573000,"linked":true}}])");
}

TEST_F(Gestures, SnapsToTheStartAndTheLaterOfEqualCandidates) {
  // a1 (90,000 ticks) is dragged towards a2 at 96,000: candidates 0 and 6,000 are both 3,000 away.
  Project p{{{"v1", "video", 0, 90000, 0, 90000, ""},
             {"a1", "audio", 0, 90000, 450000, 90000, ""},
             {"a2", "audio", 0, 90000, 96000, 90000, ""}},
            900000, 10000};
  int32_t h = open_laid_out(p);
  UI &ui = state(h);
  ui.audioTrackVisible = true;
  pointer(h, "pointerDown", 380, kAudioY);
  pointer(h, "pointerMove", 380 - 298, kAudioY);  // 450,000 - 447,000 = 3,000
  EXPECT_EQ(ui.moveTargetTicks, 6000);
  pointer(h, "pointerMove", 380 - 299, kAudioY);  // 1,500: 0 is nearer
  EXPECT_EQ(ui.moveTargetTicks, 0);
}

TEST_F(Gestures, TrimsStayOnTheGridWithinTheirLimits) {
  int32_t h = open_laid_out(linked_timeline());
  UI &ui = state(h);
  // Handles of v1 (0..180,000 at speed 1) sit at x 80 and 200; of v2 (speed 2) at 320 and 440.
  const struct {
    std::string clip;
    double from, to;
    double start, end;
  } cases[] = {
      {"clip:v1", 86, 680, 177000, 180000},   // start as late as one frame allows
      {"clip:v1", 200, 80, 0, 3000},           // end as early as one frame allows
      {"clip:v1", 200, 680, 0, 900000},        // end at the end of the source
      {"clip:v1", 200, 211, 0, 198000},        // 16,500 ticks snap to 18,000
      {"clip:v2", 326, 680, 354000, 360000},   // two frames of source at speed 2
      {"clip:v2", 326, 327, 3000, 360000},     // one unit at speed 2: 3,000 source ticks
  };
  for (const auto &c : cases) {
    activate(h, c.clip);
    pointer(h, "pointerDown", c.from, kVideoY);
    ASSERT_FALSE(ui.captureId.empty()) << c.clip << " " << c.from;
    pointer(h, "pointerMove", c.to, kVideoY);
    EXPECT_EQ(ui.trimSourceStartTicks, c.start) << c.clip << " " << c.to;
    EXPECT_EQ(ui.trimSourceEndTicks, c.end) << c.clip << " " << c.to;
    key(h, "Escape");
  }
  activate(h, "clip:v1");
  EXPECT_EQ(drag(h, kVideoY, {200, 230, 200}), "[]") << "back to the clip's own range";

  // An independent audio clip trims without ripple.
  ui.audioTrackVisible = true;
  activate(h, "clip:a1");
  const double end = project_x(ui, 690000);
  EXPECT_EQ(drag(h, kAudioY, {end, end - 20}),
            R"([{"type":"command","command":{"type":"trim","clipId":"a1","sourceStartTicks":0,"sourceEndTicks":60000,"ripple":false}},)"
            R"({"type":"seekOutput","outputMs":0,"preview":false}])");
}

TEST_F(Gestures, ScrubbingAndItsCancel) {
  int32_t h = open_laid_out(linked_timeline());
  UI &ui = state(h);
  playback(h, 1000, true);
  EXPECT_EQ(pointer(h, "pointerDown", 380, 340),
            R"([{"type":"play","playing":false},{"type":"seekOutput","outputMs":5000,"preview":false}])");
  EXPECT_EQ(pointer(h, "pointerMove", 680, 340), R"([{"type":"seekOutput","outputMs":9999,"preview":false}])");
  EXPECT_EQ(effects(h, R"({"type":"cancel"})"), R"([{"type":"seekOutput","outputMs":1000,"preview":false}])");
  EXPECT_TRUE(ui.captureId.empty());
}

TEST_F(Gestures, CropDragCoversTheBaseAndNeedsThePreview) {
  Project p = linked_timeline();
  p.crop = R"({"x":100,"y":50,"width":640,"height":360})";
  int32_t h = open_laid_out(p);
  UI &ui = state(h);
  activate(h, "project-crop");
  const Rect v = project_video_rect(ui);
  EXPECT_EQ(drag(h, v.y, {v.x, v.x + v.width + 50}), "[]");
  EXPECT_EQ(ui.cropRect.x, 100);
  EXPECT_EQ(ui.cropRect.width, 640);
  EXPECT_EQ(ui.cropRect.height, 0) << "dragged along the top edge";
  pointer(h, "pointerDown", v.x, v.y);
  pointer(h, "pointerUp", v.x + v.width + 50, v.y + v.height + 50);
  EXPECT_EQ(ui.cropRect.x, 100);
  EXPECT_EQ(ui.cropRect.y, 50);
  EXPECT_EQ(ui.cropRect.width, 640);
  EXPECT_EQ(ui.cropRect.height, 360);

  pointer(h, "pointerDown", 10, 200);
  EXPECT_TRUE(ui.captureId.empty()) << "outside the preview no drag starts";
  EXPECT_EQ(ui.cropRect.width, 640);
  // A cancelled drag restores the crop shown before the press.
  pointer(h, "pointerDown", v.x + 10, v.y + 10);
  EXPECT_EQ(ui.cropRect.width, 0);
  effects(h, R"({"type":"cancel"})");
  EXPECT_EQ(ui.cropRect.width, 640);
}

TEST_F(Gestures, WheelPansAndZooms) {
  int32_t h = open_laid_out(linked_timeline());
  UI &ui = state(h);
  auto scroll = [&](double x, double y, double dx, double dy, bool mod, const std::string &precise) {
    ui.viewportFit = false;
    ui.viewportStartMs = 5000;
    ui.viewportSpanMs = 2000;
    std::string json = R"({"type":"scroll","x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) +
                       R"(,"deltaX":)" + std::to_string(dx) + R"(,"deltaY":)" + std::to_string(dy) +
                       R"(,"mod":)" + (mod ? "true" : "false") + R"(,"shift":true)" + precise + "}";
    EXPECT_EQ(effects(h, json), "[]");
    return std::pair{ui.viewportStartMs, ui.viewportSpanMs};
  };
  using Pair = std::pair<double, double>;
  EXPECT_EQ(scroll(380, 350, 0, 60, false, ""), (Pair{4800, 2000}));
  EXPECT_EQ(scroll(380, 350, 0, 60, false, R"(,"precise":true)"), (Pair{4800, 2000}));
  EXPECT_EQ(scroll(380, 350, 0, 3, false, R"(,"precise":false)"), (Pair{4760, 2000}));
  EXPECT_EQ(scroll(380, 350, -60, 600, false, ""), (Pair{5200, 2000})) << "deltaX wins when it is not 0";
  EXPECT_EQ(scroll(380, 350, 0, 1, true, ""), (Pair{5200, 1600})) << "narrowed around the time under the pointer";
  EXPECT_EQ(scroll(380, 350, 0, -1, true, ""), (Pair{4750, 2500}));
  EXPECT_EQ(scroll(380, 350, 0, 0, true, ""), (Pair{5000, 2000}));
  EXPECT_EQ(scroll(380, 415, 0, 60, false, ""), (Pair{5000, 2000})) << "the audio row is hidden";
  ui.audioTrackVisible = true;
  EXPECT_EQ(scroll(380, 415, 0, 60, false, ""), (Pair{4800, 2000}));
  ui.speedMenuOpen = true;
  EXPECT_EQ(scroll(380, 350, 0, 60, false, ""), (Pair{5000, 2000}));
  ui.speedMenuOpen = false;
  ui.captureId = u"playhead";
  EXPECT_EQ(scroll(380, 350, 0, 60, false, ""), (Pair{5000, 2000}));
  ui.captureId.clear();

  // At scale 0.5 the event is in points: x 190 is layout x 380, a delta of 30 is 60 units.
  frame_of(h, 360, 240);
  EXPECT_EQ(scroll(190, 175, 0, 30, false, ""), (Pair{4800, 2000}));
  EXPECT_EQ(error_of(h, R"({"type":"scroll","x":1,"y":1,"deltaX":0,"deltaY":0,"mod":false,"shift":false,"precise":1})"),
            "invalid_field: precise must be a boolean");
  EXPECT_EQ(error_of(h, R"({"type":"scroll","x":1,"y":1,"deltaX":0,"deltaY":"0","mod":false,"shift":false})"),
            "invalid_input: deltaY must be finite");
}

}  // namespace
}  // namespace qs::features::video_editor::ui::testing

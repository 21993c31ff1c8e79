// The legacy trim editor: its hit order, drags, cancel, keys and frame.
#include <algorithm>

#include "features/video_editor/ui/actions.h"
#include "features/video_editor/ui/catalogue.h"
#include "features/video_editor/ui/test_support.h"

namespace qs::features::video_editor::ui::testing {
namespace {

// 8,000 ms of source, trim 1,000 .. 7,000, 3,000 .. 4,000 removed: x = 48 + 0.078 ms, so the
// handles sit at x 126 and 594 and the removed range covers x 282 .. 360.
class Legacy : public VideoUITest {
 protected:
  void SetUp() override {
    VideoUITest::SetUp();
    // Source 8,000 ms, trim 1,000 .. 7,000, one removed range, and output 5,000 ms (6,000 kept
    // minus 1,000 removed).
    h = open(legacy_source(8000, 1000, 7000, R"([{"startMs":3000,"endMs":4000}])", 5000));
    ASSERT_GE(h, 0);
    frame_of(h);
  }
  UI &ui() { return state(h); }
  int32_t h = -1;
};

// Inside the track, which spans y 384 .. 424 at height 480.
constexpr double kTrackY = 400;

TEST_F(Legacy, HitOrder) {
  const struct {
    double x, y;
    std::u16string hit;
  } cases[] = {
      {126, kTrackY, u"trim-start"}, {594, kTrackY, u"trim-end"}, {300, kTrackY, u"playhead"},
      {350, 280, u"play"},           {600, 40, u"undo"},          {10, 10, u""},
  };
  for (const auto &c : cases) EXPECT_EQ(hit(ui(), c.x, c.y), c.hit) << c.x << "," << c.y;
  // Handles 1 ms apart overlap: the start handle takes the left half.
  ui().trimStartMs = 4000;
  ui().trimEndMs = 4001;
  // Handles 1 ms apart lie about 0.078 units apart. The exact midpoint goes to the start handle,
  // and a point just right of it goes to the end handle.
  const double middle = (time_x(ui(), 4000) + time_x(ui(), 4001)) / 2;
  EXPECT_EQ(hit(ui(), middle, kTrackY), u"trim-start");
  EXPECT_EQ(hit(ui(), middle + 0.01, kTrackY), u"trim-end");

  // While the rate menu is open only its items and its button count, enabled or not.
  ui().rateMenuOpen = true;
  // mediaReady false does not stop the rate button from being hit, because it is tested without
  // the enabled check. The track under the open menu reads as nothing.
  ui().mediaReady = false;
  EXPECT_EQ(hit(ui(), 640, 280), u"preview-rate");
  EXPECT_EQ(hit(ui(), 300, kTrackY), u"");
  ui().mediaReady = true;
  // A press on nothing outside the menu only closes it and emits no effects.
  EXPECT_EQ(pointer(h, "pointerDown", 300, kTrackY), "[]");
  EXPECT_FALSE(ui().rateMenuOpen);
}

TEST_F(Legacy, CancelledTrimRestoresThePressPosition) {
  EXPECT_EQ(effects(h, R"({"type":"playback","sourceMs":2000,"playing":true})"), "[]");
  // Pressing the start handle pauses playback and previews its frame at 1,000.
  EXPECT_EQ(pointer(h, "pointerDown", 126, kTrackY),
            R"([{"type":"play","playing":false},{"type":"seek","sourceMs":1000,"preview":true}])");
  // x 48 is the track's left edge, so the start goes to 0.
  EXPECT_EQ(pointer(h, "pointerMove", 48, kTrackY), R"([{"type":"seek","sourceMs":0,"preview":true}])");
  EXPECT_EQ(ui().trimStartMs, 0);
  // Cancel restores the preview to the playhead at the press, 2,000, and puts the shown start back
  // to its committed 1,000.
  EXPECT_EQ(effects(h, R"({"type":"cancel"})"), R"([{"type":"restorePreview","sourceMs":2000}])");
  EXPECT_EQ(ui().trimStartMs, 1000);

  // The start handle stops 1 ms before the end; released unchanged it commits nothing.
  pointer(h, "pointerDown", 126, kTrackY);
  // x 680 is about 8,102 ms. It is held at 6,999, 1 ms before the committed end.
  EXPECT_EQ(pointer(h, "pointerMove", 680, kTrackY), R"([{"type":"seek","sourceMs":6999,"preview":true}])");
  // Released back at 1,000, equal to the committed start, so no trim command is sent.
  EXPECT_EQ(pointer(h, "pointerUp", 126, kTrackY),
            R"([{"type":"seek","sourceMs":1000,"preview":true},{"type":"restorePreview","sourceMs":1000}])");
}

TEST_F(Legacy, ScrubbingAndActivation) {
  // x 360 is (360 − 48) / 0.078 = 4,000 ms and x 438 is 5,000. Scrubbing seeks without preview.
  EXPECT_EQ(pointer(h, "pointerDown", 360, kTrackY), R"([{"type":"seek","sourceMs":4000,"preview":false}])");
  EXPECT_EQ(pointer(h, "pointerUp", 438, kTrackY), R"([{"type":"seek","sourceMs":5000,"preview":false}])");
  EXPECT_EQ(ui().focusId, u"playhead");
  pointer(h, "pointerDown", 350, 280);
  // Pressed and released on the same button, so play is activated.
  EXPECT_EQ(pointer(h, "pointerUp", 350, 280), R"([{"type":"play","playing":true}])");
  EXPECT_EQ(effects(h, R"({"type":"scroll","x":1})"), "[]") << "the wheel does nothing here";
}

TEST_F(Legacy, KeysStepTheHandlesAndThePlayhead) {
  ui().focusId = u"trim-start";
  // Shift steps 1,000 from the committed start, so 2,000 is committed at once.
  EXPECT_EQ(key(h, "ArrowRight", true),
            R"([{"type":"command","command":{"type":"trim","trim":{"startMs":2000,"endMs":7000}}},{"type":"restorePreview","sourceMs":2000}])");
  ui().focusId = u"trim-end";
  // Home aims the end at 0, which boundary holds 1 ms after the start. The preview shows the last
  // kept millisecond, 1,000.
  EXPECT_EQ(key(h, "Home"),
            R"([{"type":"command","command":{"type":"trim","trim":{"startMs":1000,"endMs":1001}}},{"type":"restorePreview","sourceMs":1000}])");
  EXPECT_EQ(key(h, "End"),
            R"([{"type":"command","command":{"type":"trim","trim":{"startMs":1000,"endMs":8000}}},{"type":"restorePreview","sourceMs":7999}])");

  // The playhead steps 33 ms of output, jumping over the removed range.
  ui().focusId = u"play";
  EXPECT_EQ(effects(h, R"({"type":"playback","sourceMs":2990,"playing":false})"), "[]");
  // Source 2,990 is output 1,990. Adding 33 gives 2,023, which falls after the removed range at
  // source 4,023.
  EXPECT_EQ(key(h, "ArrowRight"), R"([{"type":"seek","sourceMs":4023,"preview":false}])");
  EXPECT_EQ(ui().focusId, u"playhead");
  // Output 2,023 minus 1,000 is 1,023, which is source 2,023 because it lies before the removed
  // range.
  EXPECT_EQ(key(h, "ArrowLeft", true), R"([{"type":"seek","sourceMs":2023,"preview":false}])");
  // Home navigates to the start, which is the trim start of 1,000.
  EXPECT_EQ(key(h, "Home"), R"([{"type":"seek","sourceMs":1000,"preview":false}])");
  EXPECT_EQ(key(h, "Delete"), "[]");
  EXPECT_EQ(key(h, "=", false, true), "[]");

  std::vector<std::u16string> walk;
  for (int i = 0; i < 4; ++i) {
    key(h, "Tab");
    walk.push_back(ui().focusId);
  }
  // Tab skips the disabled redo.
  EXPECT_EQ(walk, (std::vector<std::u16string>{u"undo", u"export", u"start", u"backward"})) << "redo is disabled";
}

TEST_F(Legacy, FrameShowsTheTrimAndTheRemovedRange) {
  // x and width are compared with a tolerance because they come from the time scale; y and height
  // must match exactly.
  auto rect = [](const Value &c, double x, double y, double w, double hgt) {
    return str(c, u"type") == u"rect" && std::abs(num(c, u"x") - x) < 1e-9 && num(c, u"y") == y &&
           std::abs(num(c, u"width") - w) < 1e-9 && num(c, u"height") == hgt;
  };
  Value f = frame_of(h);
  // The kept range, x 126 .. 594 at the track top, 40 high.
  EXPECT_EQ(commands(f, [&](const Value &c) { return rect(c, 126, 384, 468, 40) && str(c, u"fill") == u"#515151"; }).size(), 1u);
  // The removed range, one unit inside the track, 38 high.
  EXPECT_EQ(commands(f, [&](const Value &c) { return rect(c, 282, 385, 78, 38) && str(c, u"fill") == u"#2B2B2B"; }).size(), 1u);
  std::vector<std::u16string> texts;
  for (const Value &c : commands(f, [](const Value &c) { return str(c, u"type") == u"text"; })) texts.push_back(str(c, u"text"));
  for (std::u16string_view t : {u"原片位置  00:01.000", u"成片时长  00:05.000", u"原片时间线", u"成片 00:05.000", u"视频片段"}) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << utf8(t);
  }
  EXPECT_EQ(f.find(u"overlayCommands"), nullptr);
  EXPECT_EQ(f.find(u"viewport"), nullptr);

  // Dragging the end to 4,000 leaves a 3,000 ms range, which is shown while the handle stays
  // captured.
  pointer(h, "pointerDown", 594, kTrackY);
  pointer(h, "pointerMove", 360, kTrackY);
  f = frame_of(h);
  texts.clear();
  for (const Value &c : commands(f, [](const Value &c) { return str(c, u"type") == u"text"; })) texts.push_back(str(c, u"text"));
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"裁剪范围 00:03.000"), texts.end());
  EXPECT_EQ(utf8(to_json(*f.find(u"cursor"))), R"("resize-horizontal")");
}

}  // namespace
}  // namespace qs::features::video_editor::ui::testing

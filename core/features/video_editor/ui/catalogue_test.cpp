// The timeline model, the control catalogue, the mappings and the viewport operations.
#include <cmath>

#include "features/video_editor/ui/catalogue.h"
#include "features/video_editor/ui/test_support.h"
#include "features/video_editor/ui/timeline.h"

namespace qs::features::video_editor::ui::testing {
namespace {

// Fixture alias so these tests share VideoUITest's helpers.
class Catalogue : public VideoUITest {};

// Compares each field with EXPECT_DOUBLE_EQ and tags any failure with what.
void expect_rect(const Rect &r, double x, double y, double w, double h, const std::string &what) {
  EXPECT_DOUBLE_EQ(r.x, x) << what;
  EXPECT_DOUBLE_EQ(r.y, y) << what;
  EXPECT_DOUBLE_EQ(r.width, w) << what;
  EXPECT_DOUBLE_EQ(r.height, h) << what;
}

// The expected numbers follow a 720 by 480 layout in project mode: play at 720 / 2 - 18 = 342 and
// y 480 - 244 = 236, with rows 720 - 120 = 600 wide.
TEST_F(Catalogue, RectanglesAtTheDesignSize) {
  const UI &ui = state(open_project(one_clip()));
  expect_rect(control_rect(ui, u"play"), 342, 236, 36, 36, "play");
  expect_rect(project_track(ui, ClipKind::Video), 80, 354, 600, 30, "video row");
  expect_rect(project_track(ui, ClipKind::Audio), 80, 394, 600, 42, "audio row");
  expect_rect(control_rect(ui, u"playhead"), 80, 332, 600, 20, "ruler");
  expect_rect(control_rect(ui, u"project-zoom-in"), 608, 428, 32, 32, "zoom in");
  expect_rect(control_rect(ui, u"preview-rate-menu"), 540, 278, 156, 142, "rate menu");
  expect_rect(control_rect(ui, u"rate-1"), 546, 310, 144, 26, "rate-1");
  expect_rect(control_rect(ui, u"clip-rate-3"), 206, 388, 144, 26, "clip-rate-3");
  // offset-later gets the move-later slot at x 160 even with a video clip selected; rectangles do
  // not depend on which tools the toolbar shows.
  expect_rect(control_rect(ui, u"project-offset-later"), 160, 298, 32, 32, "shared slot");
  expect_rect(control_rect(ui, u"project-crop-region"), 240.88888888888889, 81, 238.22222222222223, 134, "preview");
  expect_rect(project_video_rect(ui), 240.88888888888889, 81, 238.22222222222223, 134, "video rect");
  // Empty, legacy-only, unknown clip, unknown gap, rate identifiers missing from the table and
  // wrongly cased identifiers all give a zero rectangle and stay disabled.
  for (std::u16string_view id : {u"", u"trim-start", u"clip:v2", u"gap:1:2", u"rate-4", u"Play"}) {
    expect_rect(control_rect(ui, id), 0, 0, 0, 0, utf8(id));
    EXPECT_FALSE(enabled(ui, id)) << utf8(id);
  }
}

TEST_F(Catalogue, LegacyRectanglesAndRules) {
  // A legacy snapshot: a 10,000 ms source trimmed to 2,500 .. 7,500, with redo available but not
  // undo.
  int32_t h = open(utf16(
      R"({"ok":true,"document":{"schemaVersion":1,"source":{"durationMs":10000,"width":640,"height":360},"trim":{"startMs":2500,"endMs":7500}},"plan":{"outputDurationMs":5000},"canUndo":false,"canRedo":true})"));
  ASSERT_GE(h, 0);
  const UI &ui = state(h);
  // Legacy mode puts the transport row at 480 - 216 = 264.
  expect_rect(control_rect(ui, u"play"), 342, 264, 36, 36, "play");
  expect_rect(control_rect(ui, u"preview-rate-menu"), 540, 306, 156, 142, "rate menu");
  expect_rect(control_rect(ui, u"rate-0.5"), 546, 312, 144, 26, "rate-0.5");
  // Trim start lies a quarter of the way along the 624-unit track, and the handle is centred on
  // it: 48 + 156 - 10 = 194.
  expect_rect(control_rect(ui, u"trim-start"), 48 + 624 * 0.25 - 10, 384, 20, 40, "trim start");
  expect_rect(control_rect(ui, u"playhead"), 48, 366, 624, 62, "playhead");
  // Project identifiers get nothing in legacy mode.
  expect_rect(control_rect(ui, u"project-split"), 0, 0, 0, 0, "project controls");
  EXPECT_TRUE(enabled(ui, u"redo"));
  EXPECT_FALSE(enabled(ui, u"undo"));
  EXPECT_TRUE(enabled(ui, u"trim-end"));
  EXPECT_FALSE(enabled(ui, u"project-crop"));
  // The playhead opens at the trim start, and source 4,000 maps to output 1,500, which is 1,500
  // after that start.
  EXPECT_EQ(ui.playheadMs, 2500);
  EXPECT_EQ(source_to_output(ui.model, 4000), 1500);
}

// Gap identifiers read gap:start:end in ticks, and a gap is found only by its exact identifier.
TEST_F(Catalogue, GapsAndTheirIdentifiers) {
  const UI &ui = state(open_project(one_clip()));
  ASSERT_EQ(project_gaps(ui).size(), 2u);
  EXPECT_EQ(project_gaps(ui)[0].id, u"gap:0:30000");
  EXPECT_EQ(project_gaps(ui)[1].id, u"gap:120000:180000");
  ASSERT_NE(project_gap_target(ui, u"gap:120000:180000"), nullptr);
  // 3000 against 30000: one digit off finds nothing.
  EXPECT_EQ(project_gap_target(ui, u"gap:0:3000"), nullptr);

  // Overlapping and touching video clips leave no gap; audio never fills one.
  Project p{{{"v1", "video", 0, 90000, 0, 90000, ""},
             {"v2", "video", 0, 90000, 60000, 90000, ""},
             {"v3", "video", 0, 30000, 150000, 30000, ""},
             {"a1", "audio", 0, 90000, 180000, 90000, ""}},
            270000, 3000};
  // v2 overlaps v1 and v3 starts where v2 ends, so the only hole runs from v3's end to the project
  // end, even though a1 lies there.
  const UI &touching = state(open_project(p));
  ASSERT_EQ(project_gaps(touching).size(), 1u);
  EXPECT_EQ(project_gaps(touching)[0].id, u"gap:180000:270000");

  const UI &full = state(open_project(full_clip()));
  EXPECT_TRUE(project_gaps(full).empty());

  // Out-of-range ends saturate: a NaN start becomes 0 and 1e300 the largest 64-bit value, while
  // -1e300 becomes the smallest and 2999.9 is cut to 2999.
  EXPECT_EQ(project_gap_id(NAN, 1e300), u"gap:0:9223372036854775807");
  EXPECT_EQ(project_gap_id(-1e300, 2999.9), u"gap:-9223372036854775808:2999");
}

// v2 and v1 both start at 0; sorting keeps document order, and the first video clip is selected on
// open.
TEST_F(Catalogue, EqualStartsKeepDocumentOrder) {
  Project p{{{"v2", "video", 0, 9000, 0, 9000, ""},
             {"a7", "audio", 0, 9000, 0, 9000, ""},
             {"v1", "video", 0, 9000, 0, 9000, ""},
             {"a3", "audio", 0, 9000, 0, 9000, ""}},
            90000, 1000};
  const UI &ui = state(open_project(p));
  const TrackClips video = project_clips(ui, ClipKind::Video);
  EXPECT_EQ(video[0].id, u"v2");
  EXPECT_EQ(video[1].id, u"v1");
  EXPECT_EQ(project_clips(ui, ClipKind::Audio)[0].id, u"a7");
  EXPECT_EQ(ui.selectedClipId, u"v2");
}

// A zero span makes every mapping NaN, and the NaN widths leave clip and gap targets disabled and
// unhittable.
TEST_F(Catalogue, NoViewportMeansNoPositions) {
  UI &ui = state(open_project(one_clip()));
  ui.viewportSpanMs = 0;
  EXPECT_TRUE(std::isnan(project_x(ui, 30000)));
  EXPECT_TRUE(std::isnan(project_time(ui, 300)));
  EXPECT_TRUE(std::isnan(control_rect(ui, u"clip:v1").width));
  EXPECT_FALSE(enabled(ui, u"clip:v1"));
  EXPECT_FALSE(enabled(ui, u"gap:0:30000"));
  EXPECT_FALSE(contains(control_rect(ui, u"clip:v1"), 300, 360));
}

// Viewport 1000 to 5000 ms over 600 units: its midpoint is at x 380, and positions before or after
// it clamp to 80 and 680.
TEST_F(Catalogue, TimeAndPosition) {
  UI &ui = state(open_project(full_clip()));
  ui.viewportStartMs = 1000;
  ui.viewportSpanMs = 4000;
  EXPECT_EQ(project_x(ui, 90000 * 3), 80 + 600 * 0.5);
  EXPECT_EQ(project_x(ui, 0), 80);
  EXPECT_EQ(project_x(ui, 90000 * 9), 680);
  EXPECT_EQ(project_time(ui, 80 + 150), 2000);
  EXPECT_EQ(project_time(ui, 10), 1000);
  EXPECT_EQ(project_time(ui, 700), 5000);
  // A clip wholly outside the viewport has no width.
  Rect r = project_interval_rect(ui, ClipKind::Video, 90000 * 6, 90000 * 7);
  EXPECT_EQ(r.width, 0);
  // Both ends clamp to the right edge.
  EXPECT_EQ(r.x, 680);
  // Edges count as inside; a zero height or a NaN point never does.
  EXPECT_TRUE(contains({0, 0, 10, 10}, 10, 0));
  EXPECT_FALSE(contains({0, 0, 10, 0}, 5, 0));
  EXPECT_FALSE(contains({0, 0, 10, 10}, NAN, 5));
}

TEST_F(Catalogue, ZoomKeepsTheAnchorAndStaysWithinLimits) {
  UI &ui = state(open_project(full_clip()));  // total 12,000 ms
  ui.viewportStartMs = 2000;
  ui.viewportSpanMs = 5000;
  // Anchor at the viewport start: r = 0, so the start stays 2000 while the span becomes 5000 * 0.8
  // = 4000.
  project_zoom(ui, 0.8, 2000);
  EXPECT_EQ(ui.viewportStartMs, 2000);
  EXPECT_EQ(ui.viewportSpanMs, 4000);
  EXPECT_FALSE(ui.viewportFit);
  // Anchor at the viewport end: r = 1, so the span becomes 3200 and the start 2800, and the end
  // stays at 6000.
  project_zoom(ui, 0.8, 6000);
  EXPECT_DOUBLE_EQ(ui.viewportStartMs + ui.viewportSpanMs, 6000);
  // A tiny factor stops at the 100 ms minimum, and Zoom In turns off there.
  project_zoom(ui, 0.0001, 3000);
  EXPECT_EQ(ui.viewportSpanMs, 100);
  EXPECT_FALSE(enabled(ui, u"project-zoom-in"));
  ui.hoverId = u"play";
  // A huge factor stops at the 12,000 ms total, clamps the start to 0, sets fit and clears the
  // hover.
  project_zoom(ui, 1000, 3000);
  EXPECT_EQ(ui.viewportSpanMs, 12000);
  EXPECT_EQ(ui.viewportStartMs, 0);
  EXPECT_TRUE(ui.viewportFit);
  EXPECT_TRUE(ui.hoverId.empty());
  EXPECT_FALSE(enabled(ui, u"project-zoom-out"));
  ui.captureId = u"clip:v1";
  project_zoom(ui, 0.5, 0);
  EXPECT_EQ(ui.viewportSpanMs, 12000) << "no zoom during a drag";

  // Fit is disabled exactly when the viewport starts at 0 and shows the output.
  ui.captureId.clear();
  // The output here lasts 10,000 ms, less than the 12,000 total, so start 0 with span 10,000 is
  // the fitted view.
  ui.viewportSpanMs = 10000;
  EXPECT_FALSE(enabled(ui, u"project-zoom-fit"));
  ui.viewportStartMs = 1;
  EXPECT_TRUE(enabled(ui, u"project-zoom-fit"));

  // A short output cannot be zoomed in beyond its own length.
  const UI &brief = state(open_project(Project{{{"v1", "video", 0, 6000, 0, 6000, ""}}, 6000, 1000}));
  EXPECT_FALSE(enabled(brief, u"project-zoom-in"));
}

TEST_F(Catalogue, FollowPutsThePlayheadFifteenPercentIn) {
  Project p{{{"v1", "video", 0, 900000, 0, 5400000, ""}}, 5400000, 10000};  // 60 s output
  UI &ui = state(open_project(p));
  ui.viewportFit = false;
  ui.viewportStartMs = 0;
  ui.viewportSpanMs = 4000;
  ui.playheadMs = 14000;
  project_follow_playhead(ui);
  // The playhead lies outside the 0 .. 4000 view, so it is placed 15%, or 600 ms, into the span:
  // 14000 - 600.
  EXPECT_EQ(ui.viewportStartMs, 13400);
  ui.playheadMs = 71000;
  project_follow_playhead(ui);
  // A playhead past the end clamps the start to the total minus the span.
  EXPECT_EQ(ui.viewportStartMs, ui.viewportTotalMs - 4000);
}

TEST_F(Catalogue, ActionRules) {
  // v1 and a1 are linked in group g, v2 is unlinked at half speed, and a2 is unlinked audio;
  // hasAudio enables mute.
  Project p{{{"v1", "video", 0, 90000, 0, 90000, "g"},
             {"a1", "audio", 0, 90000, 0, 90000, "g"},
             {"v2", "video", 0, 90000, 180000, 180000, ""},  // half speed
             {"a2", "audio", 0, 90000, 6000, 90000, ""}},
            450000, 5000};
  p.hasAudio = true;
  UI &ui = state(open_project(p));
  auto on = [&](std::u16string_view id) { return enabled(ui, id); };

  EXPECT_TRUE(on(u"project-remove") && on(u"project-unlink") && on(u"project-move-later") && on(u"project-speed"));
  // Open selects v1, so move-earlier fails because it is first and offset-later fails because it
  // is video.
  EXPECT_FALSE(on(u"project-move-earlier") || on(u"project-offset-later") || on(u"project-split"));
  EXPECT_TRUE(on(u"project-mute") && on(u"project-crop") && on(u"project-audio-toggle"));
  EXPECT_EQ(project_toolbar(ui)[2], u"project-move-earlier");

  // Half speed needs the playhead 6,000 ticks inside both ends.
  project_select(ui, u"v2");
  // 3,000 ticks after v2's start leaves too little source room at half speed.
  ui.playheadMs = (180000 + 3000) / 90.0;
  EXPECT_FALSE(on(u"project-split"));
  ui.playheadMs = (180000 + 6000) / 90.0;
  EXPECT_TRUE(on(u"project-split"));
  ui.playheadMs = (360000 - 6000) / 90.0;
  EXPECT_TRUE(on(u"project-split"));
  ui.playheadMs = (360000 - 4500) / 90.0;  // snaps to 357,000
  EXPECT_FALSE(on(u"project-split"));
  // v2 is the second video clip, so it can move earlier.
  EXPECT_TRUE(on(u"project-move-earlier"));

  // Audio: linked follows its video, independent may always go and may be offset.
  project_select(ui, u"a2");
  EXPECT_TRUE(on(u"project-remove") && on(u"project-offset-earlier") && on(u"project-offset-later"));
  EXPECT_EQ(project_toolbar(ui)[3], u"project-offset-later");
  // project_can_slow is false for the audio clip a2 and for v1, which is linked to audio, but true
  // for the unlinked video v2.
  EXPECT_FALSE(project_can_slow(ui));
  project_select(ui, u"v1");
  EXPECT_FALSE(project_can_slow(ui)) << "linked to audio";
  project_select(ui, u"v2");
  EXPECT_TRUE(project_can_slow(ui));

  // With a gap selected only its removal is possible, while the gap exists.
  ui.selectedGapId = u"gap:90000:180000";
  EXPECT_TRUE(on(u"project-remove"));
  EXPECT_FALSE(on(u"project-split") || on(u"project-speed") || on(u"project-unlink"));
  EXPECT_EQ(project_toolbar(ui)[2], u"project-move-earlier");
  // One tick off no longer names a gap, so Remove turns off.
  ui.selectedGapId = u"gap:90000:180001";
  EXPECT_FALSE(on(u"project-remove"));
  ui.selectedGapId.clear();

  // Exporting and missing media.
  ui.exporting = true;
  // An export blocks editing and history but not transport or the audio row toggle.
  EXPECT_FALSE(on(u"undo") || on(u"export") || on(u"project-speed"));
  EXPECT_TRUE(on(u"play") && on(u"project-audio-toggle"));
  ui.exporting = false;
  ui.mediaReady = false;
  // Without media, transport, export and mute are off, yet clip targets stay enabled; audio clips
  // also need their row shown.
  EXPECT_FALSE(on(u"play") || on(u"export") || on(u"project-mute"));
  EXPECT_TRUE(on(u"clip:v1"));
  EXPECT_FALSE(on(u"clip:a1")) << "the audio row is hidden";
  ui.audioTrackVisible = true;
  EXPECT_TRUE(on(u"clip:a1"));
}

TEST_F(Catalogue, TheLastVideoClipStays) {
  // v1 is the only video clip; a1 follows it through group g, a2 is unlinked, and a3's group has
  // no video clip.
  Project p{{{"v1", "video", 0, 90000, 0, 90000, "g"},
             {"a1", "audio", 0, 90000, 0, 90000, "g"},
             {"a2", "audio", 0, 90000, 0, 90000, ""},
             {"a3", "audio", 0, 90000, 0, 90000, "lonely"}},
            90000, 1000};
  UI &ui = state(open_project(p));
  EXPECT_FALSE(enabled(ui, u"project-remove"));
  project_select(ui, u"a1");
  EXPECT_FALSE(enabled(ui, u"project-remove"));
  project_select(ui, u"a2");
  EXPECT_TRUE(enabled(ui, u"project-remove"));
  project_select(ui, u"a3");
  EXPECT_TRUE(enabled(ui, u"project-remove"));
}

TEST_F(Catalogue, CropModeLeavesOnlyTheCropControls) {
  Project p = full_clip();
  p.crop = R"({"x":10,"y":10,"width":100,"height":50})";
  UI &ui = state(open_project(p));
  // Crop mode with no media leaves only region and cancel.
  ui.cropMode = true;
  ui.mediaReady = false;
  // 1.9 units wide is below the 2 by 2 minimum for Apply.
  ui.cropRect = {0, 0, 1.9, 50};
  EXPECT_TRUE(enabled(ui, u"project-crop-cancel") && enabled(ui, u"project-crop-region"));
  for (std::u16string_view id : {u"undo", u"play", u"clip:v1", u"project-crop-apply", u"project-crop-reset",
                                 u"project-audio-toggle", u"project-zoom-fit"}) {
    EXPECT_FALSE(enabled(ui, id)) << utf8(id);
  }
  ui.mediaReady = true;
  EXPECT_FALSE(enabled(ui, u"project-crop-apply"));
  // Reset is available because the project stores a crop.
  EXPECT_TRUE(enabled(ui, u"project-crop-reset"));
  ui.cropRect.width = 2;
  EXPECT_TRUE(enabled(ui, u"project-crop-apply"));
  // In crop mode the toolbar holds just the three crop tools, and focus starts at the crop region.
  EXPECT_EQ(project_toolbar(ui).size(), 3u);
  EXPECT_EQ(project_focus_targets(ui).front(), u"project-crop-region");
  // The preview shows the crop's aspect ratio.
  expect_rect(project_crop_base(ui), 10, 10, 100, 50, "crop base");
  // A 100 by 50 crop gives a 2:1 preview.
  EXPECT_DOUBLE_EQ(project_video_rect(ui).width / project_video_rect(ui).height, 2);
}

TEST_F(Catalogue, TrimHandles) {
  UI &ui = state(open_project(full_clip()));
  // With a 5000 ms span the start handle sits at the row's left end, while the end lies beyond the
  // span and is hidden; moving the viewport to 5000 brings it back, clamped to 680 - 12 = 668.
  ui.viewportSpanMs = 5000;
  expect_rect(control_rect(ui, u"project-trim-start"), 80, 354, 12, 30, "start at the row's left end");
  expect_rect(control_rect(ui, u"project-trim-end"), 0, 0, 0, 0, "end outside the span");
  EXPECT_FALSE(enabled(ui, u"project-trim-end"));
  ui.viewportStartMs = 5000;
  expect_rect(control_rect(ui, u"project-trim-end"), 668, 354, 12, 30, "held inside the row");
  EXPECT_TRUE(enabled(ui, u"project-trim-end"));
}

TEST_F(Catalogue, FocusTargets) {
  // v1 occupies 90000 .. 180000 of 270000, leaving a gap on each side; a1 appears only while the
  // audio row is shown, right after clip:v1.
  Project p{{{"v1", "video", 0, 90000, 90000, 90000, ""}, {"a1", "audio", 0, 90000, 0, 90000, ""}}, 270000, 3000};
  UI &ui = state(open_project(p));
  std::vector<std::u16string> expected{u"undo", u"redo", u"export", u"start", u"backward", u"play", u"forward", u"end",
                                       u"preview-rate", u"project-split", u"project-remove", u"project-move-earlier",
                                       u"project-move-later", u"project-speed", u"project-unlink", u"project-mute",
                                       u"project-crop", u"project-audio-toggle", u"gap:0:90000", u"gap:180000:270000",
                                       u"clip:v1", u"project-trim-start", u"project-trim-end", u"playhead"};
  EXPECT_EQ(project_focus_targets(ui), expected);
  ui.audioTrackVisible = true;
  expected.insert(expected.begin() + 21, u"clip:a1");
  EXPECT_EQ(project_focus_targets(ui), expected);
}

TEST_F(Catalogue, Cursor) {
  // redo is disabled in this project, so it gets the default cursor, and clip targets fall to the
  // project-mode pointer.
  UI &ui = state(open_project(one_clip()));
  EXPECT_EQ(cursor(ui), u"default");
  ui.hoverId = u"redo";
  EXPECT_EQ(cursor(ui), u"default") << "disabled";
  ui.hoverId = u"clip:v1";
  EXPECT_EQ(cursor(ui), u"pointer");
  ui.hoverId = u"playhead";
  EXPECT_EQ(cursor(ui), u"crosshair");
  ui.captureId = u"project-trim-start";
  EXPECT_EQ(cursor(ui), u"resize-horizontal") << "the capture wins over the hover";
  ui.captureId.clear();
  // Rate items are disabled until the menu opens.
  ui.hoverId = u"rate-1";
  EXPECT_EQ(cursor(ui), u"default");
  ui.rateMenuOpen = true;
  EXPECT_EQ(cursor(ui), u"pointer");
}

// Segments map source time to output time; 500 lies before the first segment and maps to 0, and a
// time past the last segment maps to one less than the output duration.
TEST_F(Catalogue, SourceAndOutputTimeOfLegacySegments) {
  SnapshotModel model;
  model.segments = {{1000, 3000, 0, 2000}, {5000, 6000, 2000, 3000}};
  model.outputDurationMs = 3000;
  model.lastSourceEndMs = 6000;
  EXPECT_EQ(source_to_output(model, 500), 0);
  EXPECT_EQ(source_to_output(model, 2500), 1500);
  EXPECT_EQ(source_to_output(model, 4000), 2000) << "inside a removed stretch: the next segment's start";
  EXPECT_EQ(source_to_output(model, 7000), 2999);
  // Output 2500 is 500 into the second segment, so it maps to 5000 + 500.
  EXPECT_EQ(output_to_source(model, 2500), 5500);
  EXPECT_EQ(output_to_source(model, -5), 1000);
  // Beyond the output, the result is one less than lastSourceEndMs.
  EXPECT_EQ(output_to_source(model, 99999), 5999);
  // 111,060 ticks snaps down to 111,000, and NaN snaps to 0.
  EXPECT_EQ(snap_to_frame(1234 * 90.0), 111000);
  EXPECT_EQ(snap_to_frame(NAN), 0);
}

}  // namespace
}  // namespace qs::features::video_editor::ui::testing

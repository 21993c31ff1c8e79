// Sessions, snapshot decoding, waveforms and status events.
#include <random>

#include "features/video_editor/ui/snapshot.h"
#include "features/video_editor/ui/status.h"
#include "features/video_editor/ui/test_support.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"

namespace qs::features::video_editor::ui::testing {
namespace {

using shared::protocol::ParseOptions;
using shared::protocol::parse_json;

// Fixture over VideoUITest; each test opens its sessions through the shared helpers.
class Sessions : public VideoUITest {};

TEST_F(Sessions, SixtyFourLiveAndTheCounterStopsAtItsLimit) {
  const std::u16string snapshot = one_clip().text();
  // Handles are issued in order from 0; the 65th open fails while 64 are live.
  for (int32_t i = 0; i < 64; ++i) ASSERT_EQ(open(snapshot), i);
  EXPECT_EQ(open(snapshot), -1);
  close(10);
  // Closing frees a slot but does not reuse handles: the next open gets 64, not 10, and the one
  // after fails at 64 live.
  EXPECT_EQ(open(snapshot), 64);
  EXPECT_EQ(open(snapshot), -1);

  runtime::reset_core_state();
  // After the reset the counter is preset one below the largest int32_t, so a single handle can
  // still be issued.
  preset_counter_for_testing(2147483646);
  EXPECT_EQ(open(snapshot), 2147483646);
  EXPECT_EQ(open(snapshot), -1);
  close(2147483646);
  EXPECT_EQ(open(snapshot), -1) << "the counter stays at its limit";
}

TEST_F(Sessions, OpenSelectsTheFirstVideoClipAndFitsTheViewport) {
  // v9 comes first in the list but starts later; opening selects v2, the video clip that starts
  // earliest on the timeline.
  Project p{{{"v9", "video", 0, 90000, 90000, 90000, ""},
             {"a1", "audio", 0, 90000, 0, 90000, ""},
             {"v2", "video", 0, 90000, 0, 90000, ""}},
            180000, 2000};
  const UI &ui = state(open_project(p));
  EXPECT_EQ(ui.selectedClipId, u"v2");
  EXPECT_EQ(ui.trimSourceEndTicks, 90000);
  EXPECT_EQ(ui.viewportStartMs, 0);
  EXPECT_EQ(ui.viewportSpanMs, 2000);
  EXPECT_EQ(ui.viewportTotalMs, 3000);  // max(20 % of 2 s, 1 s) + max(output, source)
  EXPECT_EQ(ui.focusId, u"play");
  EXPECT_EQ(ui.playheadMs, 0);
}

// Decodes one edited copy of a snapshot; "ok" or the error.
std::string decoded(const Project &p, const std::string &from, const std::string &to) {
  // Replaces the first match of from with to in the UTF-8 text and parses it with the UI input
  // limits. It then reports "unparsed", the decode error as code and message, or which model kind
  // was decoded.
  std::string text = utf8(p.text());
  if (!from.empty()) {
    size_t at = text.find(from);
    // A pattern that is not found fails the test instead of quietly decoding the unedited text.
    EXPECT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  }
  auto value = parse_json(utf16(text), ParseOptions{1048576, 16, true});
  if (!value) return "unparsed";
  auto model = decode_snapshot(*value);
  if (!model.ok()) return utf8(model.error().code) + ": " + utf8(model.error().message);
  return model->project ? "project" : "legacy";
}

TEST_F(Sessions, ProjectSnapshotRefusals) {
  const Project p = one_clip();
  // schemaVersion 2.0 still compares equal to 2 and decodes as a project, while the text "2" falls
  // to the legacy reader, which fails first on the missing trim. Ids of 251 and 252 units straddle
  // kMaxClipIdUnits. startTicks 90000 puts the clip's end exactly at outputDurationTicks 180000,
  // and 90001 passes it.
  const struct {
    std::string from, to, result;
  } cases[] = {
      {"", "", "project"},
      {"\"ok\":true", "\"ok\":false", "invalid_snapshot: Expected a successful core snapshot"},
      {"\"ok\":true,", "", "invalid_input: ok must be boolean"},
      {"\"schemaVersion\":2", "\"schemaVersion\":2.0", "project"},
      {"\"schemaVersion\":2", "\"schemaVersion\":\"2\"", "invalid_input: trim must be an object"},
      {"\"schemaVersion\":2,", "", "invalid_input: trim must be an object"},
      {"\"timebase\":90000,\"source\"", "\"timebase\":48000,\"source\"",
       "invalid_input: timebase must be an integer between 90000 and 90000"},
      {"\"revision\":3", "\"revision\":-1", "invalid_input: revision must be an integer between 0 and 9007199254740991"},
      {"\"width\":1920", "\"width\":1", "invalid_input: width must be an integer between 2 and 32768"},
      {"\"outputDurationTicks\":180000", "\"outputDurationTicks\":2999",
       "invalid_input: outputDurationTicks must be an integer between 3000 and 54432000000"},
      {"\"clips\":[", "\"clips\":[7,", "invalid_snapshot: Invalid project clip"},
      {",\"linkGroup\":null", "", "invalid_snapshot: Invalid clip link group"},
      {"\"linkGroup\":null", "\"linkGroup\":5", "invalid_snapshot: Invalid clip link group"},
      {"\"linkGroup\":null", "\"linkGroup\":\"g\"", "project"},
      {"\"kind\":\"video\"", "\"kind\":\"text\"", "invalid_snapshot: Invalid project clip"},
      {"\"kind\":\"video\"", "\"kind\":\"audio\"", "invalid_snapshot: Project needs a video clip"},
      {"\"id\":\"v1\"", "\"id\":\"\"", "invalid_snapshot: Invalid project clip"},
      {"\"id\":\"v1\"", "\"id\":\"" + std::string(251, 'v') + "\"", "project"},
      {"\"id\":\"v1\"", "\"id\":\"" + std::string(252, 'v') + "\"", "invalid_snapshot: Invalid project clip"},
      {"\"startTicks\":30000", "\"startTicks\":90000", "project"},  // ends exactly at the output's end
      {"\"startTicks\":30000", "\"startTicks\":90001", "invalid_snapshot: Invalid project clip"},
      {"\"sourceEndTicks\":90000", "\"sourceEndTicks\":0",
       "invalid_input: sourceEndTicks must be an integer between 1 and 180000"},
      {"\"durationTicks\":90000", "\"durationTicks\":2999",
       "invalid_input: durationTicks must be an integer between 3000 and 180000"},
      {",\"crop\":null", "", "invalid_snapshot: Invalid crop"},
      {"\"crop\":null", "\"crop\":[]", "invalid_snapshot: Invalid crop"},
      {"\"crop\":null", "\"crop\":{\"x\":0,\"y\":0,\"width\":1920,\"height\":1080}", "project"},
      {"\"crop\":null", "\"crop\":{\"x\":1,\"y\":0,\"width\":1920,\"height\":1080}",
       "invalid_snapshot: Crop exceeds source bounds"},
      {"\"crop\":null", "\"crop\":{\"x\":1919,\"y\":0,\"width\":2,\"height\":2}",
       "invalid_input: x must be an integer between 0 and 1918"},
      {"\"muted\":false", "\"muted\":0", "invalid_input: muted must be boolean"},
      {"\"hasAudio\":false", "\"hasAudio\":null", "invalid_input: hasAudio must be boolean"},
  };
  // The streamed text names the edit so a failing case can be found. Crop x 1919 is refused by its
  // range, 0 to 1920 - 2 = 1918, before the bounds check runs.
  for (const auto &c : cases) EXPECT_EQ(decoded(p, c.from, c.to), c.result) << c.from << " -> " << c.to;

  Project twins = one_clip();
  // The copy shares the id v1; moved to 0 with the minimum duration of 3000 it passes every field
  // check and fails only as a duplicate.
  twins.clips.push_back(twins.clips[0]);
  twins.clips[1].start = 0;
  twins.clips[1].duration = 3000;
  EXPECT_EQ(decoded(twins, "", ""), "invalid_snapshot: Invalid project clip");
  Project empty = one_clip();
  // An empty clips array is reported as missing.
  empty.clips.clear();
  EXPECT_EQ(decoded(empty, "", ""), "invalid_snapshot: Missing project clips");
}

std::u16string legacy_snapshot(const std::string &trim, const std::string &cuts, double output) {
  // A schemaVersion 1 snapshot of a 10,000 ms, 640 by 360 source without audio, with the given
  // trim, cuts and plan output duration.
  return utf16(R"({"ok":true,"session":0,"document":{"schemaVersion":1,"source":{"durationMs":10000,"width":640,"height":360,"hasAudio":false},"trim":)" +
               trim + R"(,"cuts":)" + cuts + R"(,"crop":null,"muted":false,"preset":"share"},"plan":{"outputDurationMs":)" +
               utf8(shared::protocol::number_text(output)) + R"(},"canUndo":true,"canRedo":false})");
}

TEST_F(Sessions, LegacySnapshotsCarryTheirPlanAndTheCutsOverTheWholeSource) {
  // Cuts at 1,000 to 3,000 and 5,000 to 10,000 keep 0 to 1,000 and 3,000 to 5,000. That gives
  // 3,000 ms of output, a second segment starting at output 1,000 and a last source end of 5,000.
  auto value = parse_json(legacy_snapshot(R"({"startMs":0,"endMs":10000})",
                                          R"([{"startMs":1000,"endMs":3000},{"startMs":5000,"endMs":10000}])", 3000),
                          ParseOptions{});
  auto model = decode_snapshot(*value);
  ASSERT_TRUE(model.ok()) << utf8(model.error().message);
  EXPECT_FALSE(model->project);
  ASSERT_EQ(model->cuts.size(), 2u);
  EXPECT_EQ(model->cuts[0].startMs, 1000);
  EXPECT_EQ(model->cuts[0].endMs, 3000);
  EXPECT_EQ(model->cuts[1].startMs, 5000);
  EXPECT_EQ(model->cuts[1].endMs, 10000);
  EXPECT_EQ(model->outputDurationMs, 3000);
  EXPECT_EQ(model->lastSourceEndMs, 5000);
  ASSERT_EQ(model->segments.size(), 2u);
  EXPECT_EQ(model->segments[1].outputStartMs, 1000);
  EXPECT_TRUE(model->canUndo);

  // A trim keeps the cuts measured over the whole source.
  value = parse_json(legacy_snapshot(R"({"startMs":2000,"endMs":8000})", R"([{"startMs":4000,"endMs":5000}])", 5000),
                     ParseOptions{});
  // durationMs stays the whole 10,000 ms source even though the trim is 2,000 to 8,000.
  model = decode_snapshot(*value);
  ASSERT_TRUE(model.ok());
  ASSERT_EQ(model->cuts.size(), 1u);
  EXPECT_EQ(model->cuts[0].startMs, 4000);
  EXPECT_EQ(model->trimStartMs, 2000);
  EXPECT_EQ(model->durationMs, 10000);

  // An uncut document plans 10,000 ms of output, so a reply claiming 9,000 is refused. Cutting the
  // whole source leaves the planner's ok false, reported as an invalid plan.
  const struct {
    std::u16string snapshot;
    std::string error;
  } refused[] = {
      {legacy_snapshot(R"({"startMs":0,"endMs":10000})", "[]", 9000), "Snapshot plan does not match document"},
      {legacy_snapshot(R"({"startMs":0,"endMs":10000})", R"([{"startMs":0,"endMs":10000}])", 1),
       "Invalid video editing plan"},
  };
  for (const auto &r : refused) {
    auto refused_model = decode_snapshot(*parse_json(r.snapshot, ParseOptions{}));
    ASSERT_FALSE(refused_model.ok());
    EXPECT_EQ(utf8(refused_model.error().message), r.error);
  }
}

TEST_F(Sessions, WaveformPeaksAnswerTheLoudestOfAnyRange) {
  int32_t h = open_project(one_clip());
  // A fixed seed makes the 37 peaks, rounded to thousandths, the same on every run.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> level(0, 1);
  std::string peaks;
  std::vector<double> values;
  for (int i = 0; i < 37; ++i) {
    values.push_back(std::round(level(random) * 1000) / 1000);
    peaks += (i ? "," : "") + utf8(shared::protocol::number_text(values.back()));
  }
  reply(h, R"({"type":"waveform","durationMs":2000,"peaks":[)" + peaks + "]}");
  const WaveformPeaks &w = *state(h).waveform;
  EXPECT_EQ(w.count, 37);
  // 64 leaves for 37 peaks. Every half-open range first..last, the empty ones included, must give
  // its largest peak, or 0 when empty.
  EXPECT_EQ(w.leafBase, 64);
  for (int first = 0; first <= 37; ++first) {
    for (int last = first; last <= 37; ++last) {
      double expected = 0;
      for (int i = first; i < last; ++i) expected = std::max(expected, values[static_cast<size_t>(i)]);
      ASSERT_EQ(w.loudest(first, last), expected) << first << ".." << last;
    }
  }

  // An empty peaks list is accepted: count 0 and a two-entry tree of zeros.
  reply(h, R"({"type":"waveform","durationMs":2000,"peaks":[]})");
  EXPECT_EQ(state(h).waveform->count, 0);
  EXPECT_EQ(state(h).waveform->tree, (std::vector<double>{0, 0}));
}

TEST_F(Sessions, WaveformRefusals) {
  Project p = one_clip();
  p.sourceMs = 10000;  // the peaks describe the source, not the 2,000 ms output
  int32_t h = open_project(p);
  auto peaks = [](int n, const std::string &value) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + value;
    return "[" + out + "]";
  };
  auto waveform = [&](const std::string &duration, const std::string &list) {
    return error_of(h, R"({"type":"waveform","durationMs":)" + duration + R"(,"peaks":)" + list + "}");
  };
  // 16,384 bins is the most accepted; one more is refused, and an object in place of the list gets
  // the same message.
  EXPECT_EQ(waveform("10000", peaks(16384, "1")), "ok");
  EXPECT_EQ(waveform("10000", peaks(16385, "0")), "invalid_waveform: Waveform has too many bins");
  EXPECT_EQ(waveform("10000", "{}"), "invalid_waveform: Waveform has too many bins");
  // A value just over 1 and a number sent as text both fail the peak range.
  EXPECT_EQ(waveform("10000", "[0,1.0000001]"), "invalid_waveform: Peak must be in [0,1]");
  EXPECT_EQ(waveform("10000", "[\"0.5\"]"), "invalid_waveform: Peak must be in [0,1]");
  // A duration other than the source's 10,000 ms is refused even with no peaks, and 0 fails the
  // duration range.
  EXPECT_EQ(waveform("2000", "[]"), "invalid_waveform: Waveform must describe the original source");
  EXPECT_EQ(waveform("0", "[]"), "invalid_input: durationMs must be an integer between 1 and 604800000");
  EXPECT_EQ(state(h).waveform->count, 16384) << "refusals keep the peaks received before";
}

TEST_F(Sessions, StatusEventsReadEveryMemberBeforeChangingAnything) {
  int32_t h = open_project(full_clip());
  // Each event lacks or mistypes one member, is not an object, is not JSON, or has an unknown
  // type; "Cancel" is unknown because types are case-sensitive. Afterwards the session must still
  // hold its opening state, so every member is read before any field is assigned.
  const struct {
    std::string event, result;
  } cases[] = {
      {R"({"type":"previewRateStatus","rate":1.25,"message":"x","error":false})", "invalid_rate: Unsupported preview rate"},
      {R"({"type":"previewRateStatus","rate":2,"message":"x"})", "invalid_input: error must be boolean"},
      {R"({"type":"playback","sourceMs":5,"playing":true})", "invalid_input: outputMs must be finite"},
      {R"({"type":"playback","outputMs":5})", "invalid_input: playing must be boolean"},
      {R"({"type":"mediaStatus","ready":false})", "invalid_input: message must be text"},
      {R"({"type":"exportStatus","busy":true,"message":"m"})", "invalid_input: error must be boolean"},
      {R"({"type":"error","message":7})", "invalid_input: message must be text"},
      {R"({"type":"persistenceStatus"})", "invalid_input: message must be text"},
      {R"({"type":"snapshot","snapshot":null})", "invalid_input: snapshot must be an object"},
      {R"({"type":"key","key":"Tab","mod":false})", "invalid_input: shift must be boolean"},
      {R"({"type":"activate"})", "invalid_input: id must be text"},
      {R"({"type":"pointerDown","x":"1","y":2})", "invalid_input: x must be finite"},
      {R"({"type":5})", "invalid_input: type must be text"},
      {R"({"type":"Cancel"})", "invalid_event: Unknown shared UI event"},
      {"[1]", "invalid_input: Expected UI object"},
      {"{\"type\":", "invalid_json: Expected valid UI JSON"},
  };
  for (const auto &c : cases) EXPECT_EQ(error_of(h, c.event), c.result) << c.event;
  const UI &ui = state(h);
  EXPECT_EQ(ui.previewRate, 1);
  EXPECT_EQ(ui.playheadMs, 0);
  EXPECT_TRUE(ui.mediaReady);
  EXPECT_FALSE(ui.exporting);
  EXPECT_TRUE(ui.statusMessage.empty());
}

TEST_F(Sessions, PlaybackIsIgnoredDuringADragOrWithoutMedia) {
  int32_t h = open_project(full_clip());
  UI &ui = state(h);
  // While the playhead is captured, playback reports are ignored; the reply still reports the
  // capture and the crosshair cursor.
  ui.captureId = u"playhead";
  Value r = reply(h, R"({"type":"playback","outputMs":4000,"playing":true})");
  EXPECT_EQ(to_json(r), u"{\"ok\":true,\"effects\":[],\"capture\":true,\"cursor\":\"crosshair\"}");
  EXPECT_EQ(ui.playheadMs, 0);
  ui.captureId.clear();
  reply(h, R"({"type":"mediaStatus","ready":false,"message":"加载失败"})");
  // Until media is ready again, playback neither moves the playhead nor sets playing.
  reply(h, R"({"type":"playback","outputMs":4000,"playing":true})");
  EXPECT_EQ(ui.playheadMs, 0);
  EXPECT_FALSE(ui.playing);
  reply(h, R"({"type":"mediaStatus","ready":true,"message":""})");
  // 12,000 is past the 10,000 ms output and is held at 9,999.
  reply(h, R"({"type":"playback","outputMs":12000,"playing":true})");
  EXPECT_EQ(ui.playheadMs, 9999);
  EXPECT_TRUE(ui.playing);
}

TEST_F(Sessions, PlayingFollowsThePlayheadUnlessTheTimelineFits) {
  int32_t h = open_project(full_clip());
  UI &ui = state(h);
  reply(h, R"({"type":"playback","outputMs":9000,"playing":true})");
  EXPECT_EQ(ui.viewportStartMs, 0) << "fit mode never follows";
  // Leaving fit mode with a 4,000 ms span lets playing reports scroll the viewport.
  ui.viewportFit = false;
  ui.viewportSpanMs = 4000;
  reply(h, R"({"type":"playback","outputMs":9000,"playing":false})");
  EXPECT_EQ(ui.viewportStartMs, 0) << "a paused report does not follow";
  // 5,000 falls outside 0 to 4,000, so the start becomes 5,000 - 15 % of 4,000 = 4,400.
  reply(h, R"({"type":"playback","outputMs":5000,"playing":true})");
  EXPECT_EQ(ui.viewportStartMs, 4400);  // 15 % into the span
  reply(h, R"({"type":"playback","outputMs":8400,"playing":true})");
  EXPECT_EQ(ui.viewportStartMs, 4400) << "still inside the span";
  ui.viewportStartMs = 0;
  reply(h, R"({"type":"playback","outputMs":9999,"playing":true})");
  // The largest start is 12,000 - 4,000 = 8,000.
  EXPECT_EQ(ui.viewportStartMs, 8000) << "held within the scrollable extent of 12,000 ms";
}

TEST_F(Sessions, MediaNotReadyClosesMenusAndDropsTheCapture) {
  int32_t h = open_project(full_clip());
  UI &ui = state(h);
  ui.rateMenuOpen = true;
  ui.speedMenuOpen = true;
  ui.focusId = u"rate-1";
  ui.cropMode = true;
  ui.playing = true;
  ui.captureId = u"playhead";
  ui.hoverId = u"playhead";
  ui.moveActive = true;
  // A not-ready status clears every menu, mode, drag and hover, moves focus from the closed rate
  // menu to its button and shows the message as an error.
  Value r = reply(h, R"({"type":"mediaStatus","ready":false,"message":"媒体不可用"})");
  EXPECT_EQ(to_json(r), u"{\"ok\":true,\"effects\":[],\"capture\":false,\"cursor\":\"default\"}");
  EXPECT_FALSE(ui.rateMenuOpen || ui.speedMenuOpen || ui.cropMode || ui.playing || ui.moveActive);
  EXPECT_EQ(ui.focusId, u"preview-rate");
  EXPECT_TRUE(ui.captureId.empty() && ui.hoverId.empty());
  EXPECT_EQ(ui.statusMessage, u"媒体不可用");
  EXPECT_TRUE(ui.statusIsError);
}

TEST_F(Sessions, BusyExportAndErrorsEndADragWithItsEffects) {
  int32_t h = open_project(full_clip());
  UI &ui = state(h);
  ui.captureId = u"playhead";
  ui.pressPlayheadMs = 1500;
  ui.playheadMs = 4000;
  // A busy export ends the playhead drag by seeking back to the press position, 1,500, and returns
  // that seek as its only effect.
  Value r = reply(h, R"({"type":"exportStatus","busy":true,"message":"正在保存视频…","error":false})");
  EXPECT_EQ(to_json(r.find(u"effects") != nullptr ? *r.find(u"effects") : Value()),
            u"[{\"type\":\"seekOutput\",\"outputMs\":1500,\"preview\":false}]");
  EXPECT_TRUE(ui.exporting);
  EXPECT_EQ(ui.playheadMs, 1500);

  ui.cropMode = true;
  ui.captureId = u"project-crop-region";
  ui.cropRect = {1, 2, 3, 4};
  ui.cropRectBeforeDrag = {10, 20, 300, 400};
  // An error during a crop drag leaves crop mode and restores the rectangle from before the drag,
  // with no effects.
  r = reply(h, R"({"type":"error","message":"空隙已改变，请重新选择。"})");
  EXPECT_EQ(to_json(*r.find(u"effects")), u"[]");
  EXPECT_FALSE(ui.cropMode);
  EXPECT_EQ(ui.cropRect.width, 300);
  EXPECT_TRUE(ui.statusIsError);
  // A finished export clears both exporting and the error flag.
  reply(h, R"({"type":"exportStatus","busy":false,"message":"已保存","error":false})");
  EXPECT_FALSE(ui.exporting);
  EXPECT_FALSE(ui.statusIsError);
}

TEST_F(Sessions, SnapshotsMoveThePlayheadSelectionAndFocus) {
  // Two 450,000-tick clips back to back make a 10,000 ms output.
  Project two{{{"v1", "video", 0, 450000, 0, 450000, ""}, {"v2", "video", 0, 450000, 450000, 450000, ""}}};
  int32_t h = open_project(two);
  UI &ui = state(h);
  ui.selectedClipId = u"v2";
  ui.playheadMs = 8000;
  ui.focusId = u"clip:v2";
  ui.speedMenuOpen = true;
  ui.cropMode = true;
  const double total = ui.viewportTotalMs;

  Project shorter{{{"v1", "video", 0, 450000, 0, 450000, ""}}, 450000};
  // The one-clip snapshot lasts 5,000 ms, so the 8,000 playhead clamps to 4,999 and the vanished
  // v2 gives way to v1. The speed menu and crop mode close.
  Value r = reply(h, "{\"type\":\"snapshot\",\"snapshot\":" + utf8(shorter.text()) + "}");
  EXPECT_EQ(to_json(*r.find(u"effects")), u"[]");
  EXPECT_EQ(ui.playheadMs, 4999);
  EXPECT_EQ(ui.selectedClipId, u"v1");
  EXPECT_EQ(ui.focusId, u"play") << "the focused clip is gone";
  EXPECT_FALSE(ui.speedMenuOpen || ui.cropMode);
  EXPECT_EQ(ui.viewportTotalMs, total) << "the scrollable extent never shrinks";
  EXPECT_EQ(ui.viewportSpanMs, 10000) << "the fitted span never shrinks";

  // A snapshot that still has the selected gap keeps it.
  ui.selectedGapId = u"gap:0:0";
  // Starting the clip at 90000 leaves a gap from 0 to 90000 ticks, so only gap:0:90000 survives
  // the snapshot.
  Project gap{{{"v1", "video", 0, 450000, 90000, 450000, ""}}, 540000};
  reply(h, "{\"type\":\"snapshot\",\"snapshot\":" + utf8(gap.text()) + "}");
  EXPECT_EQ(ui.selectedGapId, u"");
  ui.selectedGapId = u"gap:0:90000";
  reply(h, "{\"type\":\"snapshot\",\"snapshot\":" + utf8(gap.text()) + "}");
  EXPECT_EQ(ui.selectedGapId, u"gap:0:90000");
}

TEST_F(Sessions, CancelEndsTheCaptureAndClosesMenus) {
  int32_t h = open_project(full_clip());
  UI &ui = state(h);
  ui.captureId = u"playhead";
  ui.pressPlayheadMs = 250;
  ui.playheadMs = 6000;
  ui.rateMenuOpen = true;
  ui.hoverId = u"play";
  // Cancel seeks back to the press position, 250, releases the capture, closes the rate menu and
  // moves focus to its button.
  Value r = reply(h, R"({"type":"cancel"})");
  EXPECT_EQ(to_json(r), u"{\"ok\":true,\"effects\":[{\"type\":\"seekOutput\",\"outputMs\":250,\"preview\":false}],"
                        u"\"capture\":false,\"cursor\":\"default\"}");
  EXPECT_EQ(ui.focusId, u"preview-rate");
  EXPECT_FALSE(ui.rateMenuOpen);

  // A trim preview drops back to the clip's own range.
  ui.captureId = u"project-trim-end";
  ui.trimSourceEndTicks = 3000;
  // Cancelling a trim-end capture restores trimSourceEndTicks to the clip's own 900,000.
  reply(h, R"({"type":"cancel"})");
  EXPECT_EQ(ui.trimSourceEndTicks, 900000);
}

TEST_F(Sessions, AppearanceAndLegacyScroll) {
  int32_t h = open_project(full_clip());
  // Appearance is case-sensitive: only dark or light are accepted.
  EXPECT_EQ(error_of(h, R"({"type":"appearance","mode":"Dark"})"), "invalid_appearance: Appearance must be dark or light");
  reply(h, R"({"type":"appearance","mode":"light"})");
  EXPECT_EQ(state(h).appearance, u"light");

  int32_t legacy = open(legacy_snapshot(R"({"startMs":0,"endMs":10000})", "[]", 10000));
  ASSERT_GE(legacy, 0);
  // A legacy session answers scroll with no effects.
  EXPECT_EQ(to_json(reply(legacy, R"({"type":"scroll"})")),
            u"{\"ok\":true,\"effects\":[],\"capture\":false,\"cursor\":\"default\"}");
  UI &ui = state(legacy);
  ui.captureId = u"trim-end";
  ui.trimEndMs = 4000;
  ui.pressPlayheadMs = 1200;
  // Cancelling a legacy trim-end drag restores the trim end to 10,000 and asks for a preview at
  // the press position, 1,200 ms of source.
  EXPECT_EQ(to_json(*reply(legacy, R"({"type":"cancel"})").find(u"effects")),
            u"[{\"type\":\"restorePreview\",\"sourceMs\":1200}]");
  EXPECT_EQ(ui.trimEndMs, 10000);
}

}  // namespace
}  // namespace qs::features::video_editor::ui::testing

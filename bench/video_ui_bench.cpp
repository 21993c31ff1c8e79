// Building a video editor frame against decoding it, and one pointer event of a clip move
// against the same. The project has 500 video clips with gaps between them, 250 of them linked
// to audio clips, the audio row shown and a waveform of 16,384 peaks; frames are 1,440 x 600
// points. Each measure has its baseline in the same run: ui_frame_open plus ui_frame_close of
// the very frame text its session draws. "Fit" shows the whole timeline (clips about two units
// wide, too narrow for waveform bars); "Zoomed" shows one minute of it, where the audio clips
// carry bars. "MoveStorm" drags a linked clip across the whole fitted timeline: 1,000 moves,
// one a iteration, each snapping against every clip edge within six units.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "features/video_editor/ui/session.h"
#include "quobi/core.h"

namespace {

constexpr int kVideoClips = 500;
constexpr double kClipTicks = 90000;  // one second
constexpr double kGapTicks = 30000;
constexpr double kSourceMs = 1000000;
constexpr int kPeaks = 16384;

std::u16string ascii(const std::string &s) { return std::u16string(s.begin(), s.end()); }

CoreString text(const std::u16string &units) {
  CoreString s = core_make_string(static_cast<int32_t>(units.size()));
  std::memcpy(s, units.data(), units.size() * 2);
  return s;
}

std::u16string project_snapshot() {
  std::string clips;
  auto clip = [&](const std::string &id, const char *kind, double start, const std::string &link) {
    if (!clips.empty()) clips += ",";
    clips += "{\"id\":\"" + id + "\",\"kind\":\"" + kind + "\",\"sourceStartTicks\":0,\"sourceEndTicks\":" +
             std::to_string(static_cast<long long>(kClipTicks)) + ",\"startTicks\":" +
             std::to_string(static_cast<long long>(start)) + ",\"durationTicks\":" +
             std::to_string(static_cast<long long>(kClipTicks)) + ",\"linkGroup\":" + link + "}";
  };
  for (int i = 0; i < kVideoClips; ++i) {
    const double start = kGapTicks + i * (kClipTicks + kGapTicks);
    const bool linked = i % 2 == 0;
    const std::string link = linked ? "\"g" + std::to_string(i) + "\"" : "null";
    clip("v" + std::to_string(i + 1), "video", start, link);
    if (linked) clip("a" + std::to_string(i + 1), "audio", start, link);
  }
  const long long output = static_cast<long long>(kVideoClips * (kClipTicks + kGapTicks) + kGapTicks);
  return ascii("{\"ok\":true,\"revision\":1,\"document\":{\"schemaVersion\":2,\"timebase\":90000,\"source\":{"
               "\"durationMs\":" + std::to_string(static_cast<long long>(kSourceMs)) +
               ",\"width\":1920,\"height\":1080,\"hasAudio\":true},\"clips\":[" + clips +
               "],\"crop\":null,\"muted\":false},\"plan\":{\"timebase\":90000,\"outputDurationTicks\":" +
               std::to_string(output) + "},\"canUndo\":true,\"canRedo\":false}");
}

std::u16string waveform_event() {
  std::string peaks;
  for (int i = 0; i < kPeaks; ++i) peaks += (i ? "," : "") + std::to_string((i * 37 % 101) / 100.0);
  return ascii("{\"type\":\"waveform\",\"durationMs\":" + std::to_string(static_cast<long long>(kSourceMs)) +
               ",\"peaks\":[" + peaks + "]}");
}

enum View { Fit, Zoomed, Moving };

std::u16string pointer_event(const char *type, double x, double y) {
  return ascii(std::string("{\"type\":\"") + type + "\",\"x\":" + std::to_string(x) + ",\"y\":" +
               std::to_string(y) + "}");
}

// One editor session per view for the whole program; the zoomed one shows one minute from 5
// minutes in; the moving one holds the linked clip v251 pressed.
int32_t editor(View view) {
  static int32_t handles[3] = {-1, -1, -1};
  int32_t &handle = handles[view];
  if (handle >= 0) return handle;
  static const bool initialised = [] {
    core_init();
    return true;
  }();
  (void)initialised;
  CoreString snapshot = text(project_snapshot());
  handle = video_ui_open(snapshot);
  core_release(snapshot);
  CoreString waveform = text(waveform_event());
  core_release(video_ui_event(handle, waveform));
  core_release(waveform);
  auto *ui = qs::features::video_editor::ui::session(handle).value();
  ui->audioTrackVisible = true;
  if (view == Zoomed) {
    ui->viewportFit = false;
    ui->viewportStartMs = 300000;
    ui->viewportSpanMs = 60000;
  }
  if (view == Moving) {
    core_release(video_ui_frame(handle, 1440, 600));
    // v251 starts at 30,030,000 ticks, about x 740 on the 1,320-unit track; the video row's
    // middle is y 489.
    const double x = 80 + 1320 * (30030000 / 90.0 + 500) / ui->model.durationMs;
    CoreString press = text(pointer_event("pointerDown", x, 489));
    core_release(video_ui_event(handle, press));
    core_release(press);
    if (ui->captureId != u"clip:v251") std::abort();
  }
  return handle;
}

// The moves of the storm: across the track and back, 1,000 positions.
const std::vector<CoreString> &moves() {
  static const auto *kMoves = [] {
    auto *list = new std::vector<CoreString>;
    for (int i = 0; i < 1000; ++i) {
      const double t = i < 500 ? i / 499.0 : (999 - i) / 499.0;
      list->push_back(text(pointer_event("pointerMove", 90 + 1300 * t, 489)));
    }
    return list;
  }();
  return *kMoves;
}

void build(benchmark::State &state, View view) {
  const int32_t handle = editor(view);
  size_t units = 0;
  for (auto _ : state) {
    CoreString frame = video_ui_frame(handle, 1440, 600);
    std::memcpy(&units, reinterpret_cast<const char *>(frame) - 4, 4);
    benchmark::DoNotOptimize(frame);
    core_release(frame);
  }
  state.counters["units"] = static_cast<double>(units & 0xFFFFFFFF);
}

void decode(benchmark::State &state, View view) {
  CoreString frame = video_ui_frame(editor(view), 1440, 600);
  for (auto _ : state) {
    const int32_t handle = ui_frame_open(frame);
    if (handle == 0) state.SkipWithError("frame refused");
    ui_frame_close(handle);
  }
  core_release(frame);
}

void BM_VideoFrameBuildFit(benchmark::State &state) { build(state, Fit); }
void BM_VideoFrameDecodeFit(benchmark::State &state) { decode(state, Fit); }
void BM_VideoFrameBuildZoomed(benchmark::State &state) { build(state, Zoomed); }
void BM_VideoFrameDecodeZoomed(benchmark::State &state) { decode(state, Zoomed); }

void BM_VideoMoveStorm(benchmark::State &state) {
  const int32_t handle = editor(Moving);
  const std::vector<CoreString> &events = moves();
  size_t i = 0;
  for (auto _ : state) {
    CoreString reply = video_ui_event(handle, events[i++ % events.size()]);
    benchmark::DoNotOptimize(reply);
    core_release(reply);
  }
}
// The frame of the moving session, drawn mid-drag.
void BM_VideoMoveStormFrameDecode(benchmark::State &state) { decode(state, Moving); }

BENCHMARK(BM_VideoFrameBuildFit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VideoFrameDecodeFit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VideoFrameBuildZoomed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VideoFrameDecodeZoomed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VideoMoveStorm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VideoMoveStormFrameDecode)->Unit(benchmark::kMicrosecond);

}  // namespace

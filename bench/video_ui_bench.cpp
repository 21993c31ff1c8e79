// Building a video editor frame against decoding it. The project has 500 video clips with gaps
// between them, 250 of them linked to audio clips, the audio row shown and a waveform of
// 16,384 peaks; frames are 1,440 x 600 points. Each build has its baseline in the same run:
// ui_frame_open plus ui_frame_close of the very frame text it wrote. "Fit" shows the whole
// timeline (clips about two units wide, too narrow for waveform bars); "Zoomed" shows one
// minute of it, where the audio clips carry bars.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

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

// One editor session for the whole program; zoomed sessions show one minute from 5 minutes in.
int32_t editor(bool zoomed) {
  static int32_t handles[2] = {-1, -1};
  int32_t &handle = handles[zoomed ? 1 : 0];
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
  if (zoomed) {
    ui->viewportFit = false;
    ui->viewportStartMs = 300000;
    ui->viewportSpanMs = 60000;
  }
  return handle;
}

void build(benchmark::State &state, bool zoomed) {
  const int32_t handle = editor(zoomed);
  size_t units = 0;
  for (auto _ : state) {
    CoreString frame = video_ui_frame(handle, 1440, 600);
    std::memcpy(&units, reinterpret_cast<const char *>(frame) - 4, 4);
    benchmark::DoNotOptimize(frame);
    core_release(frame);
  }
  state.counters["units"] = static_cast<double>(units & 0xFFFFFFFF);
}

void decode(benchmark::State &state, bool zoomed) {
  CoreString frame = video_ui_frame(editor(zoomed), 1440, 600);
  for (auto _ : state) {
    const int32_t handle = ui_frame_open(frame);
    if (handle == 0) state.SkipWithError("frame refused");
    ui_frame_close(handle);
  }
  core_release(frame);
}

void BM_VideoFrameBuildFit(benchmark::State &state) { build(state, false); }
void BM_VideoFrameDecodeFit(benchmark::State &state) { decode(state, false); }
void BM_VideoFrameBuildZoomed(benchmark::State &state) { build(state, true); }
void BM_VideoFrameDecodeZoomed(benchmark::State &state) { decode(state, true); }
BENCHMARK(BM_VideoFrameBuildFit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VideoFrameDecodeFit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VideoFrameBuildZoomed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VideoFrameDecodeZoomed)->Unit(benchmark::kMicrosecond);

}  // namespace

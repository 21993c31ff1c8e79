// The video editor's media engine against its peers, side by side in one run, on a 60 s 1080p30
// source with audio (made once with the ffmpeg program and kept in the temporary folder):
// - an export with two cuts and a 2× clip against the ffmpeg program doing the same edit
//   (trim, setpts, atempo, concat) with the same encoder settings;
// - seeks of the preview player to random frames, until the frame is shown, against a plain
//   libavformat seek and decode to the same frame.
// Build with -DQS_BENCH=ON in a Release build; the ratios are reported as counters.
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

#include "native/video_editor/QSPreviewPlayer.h"
#include "native/video_editor/QSWaitUntil.h"
#include "platform/media/exporter.h"
#include "platform/media/source_facts.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace media = qs::platform::media;

namespace {

QApplication &application() {
  static int argc = 1;
  static char name[] = "video_media_bench";
  static char *argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication *app = new QApplication(argc, argv);
  return *app;
}

bool run(const QString &program, const QStringList &arguments) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(program, arguments);
  return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The source: 60 s of a moving test picture at 1080p30 with a 440 Hz tone.
const std::string &source() {
  static const std::string path = [] {
    QString file = QStringLiteral("/tmp/qs-video-bench-source-1080p60s.mp4");
    if (!QFile::exists(file) &&
        !run(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30",
                                        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "60",
                                        "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                        "-ac", "2", "-movflags", "+faststart", file}))
      std::abort();
    return file.toStdString();
  }();
  return path;
}

constexpr int64_t kS = media::kTicksPerSecond;

// 0–20 s, a cut, 25–45 s at twice the speed, a cut, 50–60 s: 40 s of output.
media::Composition editedComposition() {
  media::SourceFacts facts;
  std::string error;
  if (!media::readSourceFacts(source(), &facts, &error)) std::abort();
  media::Composition c;
  c.sources = {source()};
  c.facts = {facts};
  c.renderWidth = 1920;
  c.renderHeight = 1080;
  c.durationTicks = 40 * kS;
  const media::Segment clips[] = {{0, 0, 20 * kS, 0, 20 * kS}, {0, 20 * kS, 10 * kS, 25 * kS, 20 * kS}, {0, 30 * kS, 10 * kS, 50 * kS, 10 * kS}};
  for (const media::Segment &clip : clips) {
    c.video.push_back(clip);
    media::AudioSegment audio;
    if (media::audioSegmentFor(clip, facts.audio[0], 0, &audio)) c.audio.push_back(audio);
  }
  return c;
}

double seconds(const std::function<void()> &work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ExportAgainstFfmpegProgram(benchmark::State &state) {
  media::Composition c = editedComposition();
  const QString in = QString::fromStdString(source());
  const QString graph = QStringLiteral(
      "[0:v]split=3[s1][s2][s3];[0:a]asplit=3[t1][t2][t3];"
      "[s1]trim=0:20,setpts=PTS-STARTPTS[v1];[s2]trim=25:45,setpts=(PTS-STARTPTS)/2[v2];"
      "[s3]trim=50:60,setpts=PTS-STARTPTS[v3];"
      "[t1]atrim=0:20,asetpts=PTS-STARTPTS[a1];[t2]atrim=25:45,asetpts=PTS-STARTPTS,atempo=2[a2];"
      "[t3]atrim=50:60,asetpts=PTS-STARTPTS[a3];"
      "[v1][a1][v2][a2][v3][a3]concat=n=3:v=1:a=1[v][a]");
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    media::ExportControl control;
    std::string error;
    ours += seconds([&] {
      if (media::exportComposition(c, "/tmp/qs-video-bench-ours.mp4", control, &error) != media::ExportOutcome::Done)
        std::abort();
    });
    theirs += seconds([&] {
      if (!run(QStringLiteral("ffmpeg"),
               {"-v", "error", "-y", "-i", in, "-filter_complex", graph, "-map", "[v]", "-map", "[a]", "-r", "30",
                "-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a",
                "192k", "-ar", "48000", "-ac", "2", "-movflags", "+faststart", "-video_track_timescale", "90000",
                "/tmp/qs-video-bench-theirs.mp4"}))
        std::abort();
    });
  }
  state.counters["ours_s"] = ours / static_cast<double>(state.iterations());
  state.counters["ffmpeg_s"] = theirs / static_cast<double>(state.iterations());
  state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_ExportAgainstFfmpegProgram)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The plain way: seek to the key frame at or before the target, decode until the target frame.
double plainSeeks(const std::vector<int64_t> &targets) {
  AVFormatContext *input = nullptr;
  if (avformat_open_input(&input, source().c_str(), nullptr, nullptr) < 0 || avformat_find_stream_info(input, nullptr) < 0)
    std::abort();
  int index = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  AVStream *stream = input->streams[index];
  const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
  AVCodecContext *ctx = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(ctx, stream->codecpar);
  ctx->thread_count = 0;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket *packet = av_packet_alloc();
  AVFrame *frame = av_frame_alloc();
  double total = seconds([&] {
    for (int64_t ticks : targets) {
      int64_t ts = av_rescale_q(ticks, AVRational{1, 90000}, stream->time_base);
      av_seek_frame(input, index, ts, AVSEEK_FLAG_BACKWARD);
      avcodec_flush_buffers(ctx);
      bool found = false;
      while (!found && av_read_frame(input, packet) >= 0) {
        if (packet->stream_index == index) avcodec_send_packet(ctx, packet);
        av_packet_unref(packet);
        while (!found && avcodec_receive_frame(ctx, frame) == 0) found = frame->best_effort_timestamp >= ts;
      }
    }
  });
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  avformat_close_input(&input);
  return total;
}

void BM_SeekAgainstPlainDecode(benchmark::State &state) {
  application();
  std::mt19937 random(7);
  std::vector<int64_t> targets;
  for (int i = 0; i < 40; ++i) targets.push_back(int64_t(random() % 1800) * media::kTicksPerFrame);
  media::SourceFacts facts;
  std::string error;
  media::readSourceFacts(source(), &facts, &error);
  media::Composition whole;
  media::wholeSourceComposition(source(), facts, &whole);
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    QSPreviewPlayer player;
    auto item = std::make_shared<QSPreviewItem>(whole);
    player.replaceCurrentItem(item);
    QSWaitUntil([&] { return item->status() != QSPlayerItemStatus::Unknown; }, 60);
    ours += seconds([&] {
      for (int64_t ticks : targets) {
        bool ended = false;
        player.seekTo(static_cast<double>(ticks) / 90.0, [&](bool finished) {
          if (!finished) std::abort();
          ended = true;
        });
        // Until the seek's picture is delivered; the event loop turns without sleeping.
        while (!ended) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
      }
    });
    theirs += plainSeeks(targets);
  }
  state.counters["ours_ms_per_seek"] = ours * 1000 / targets.size() / static_cast<double>(state.iterations());
  state.counters["plain_ms_per_seek"] = theirs * 1000 / targets.size() / static_cast<double>(state.iterations());
  state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_SeekAgainstPlainDecode)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace

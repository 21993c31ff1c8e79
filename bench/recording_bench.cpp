// Screen recording on the X server: our recording stream for 10 s of a 1920 × 1080 screen at
// 30 frames a second over a moving pattern, against the ffmpeg program's x11grab with the same
// encoder settings on the same display. Reports frames a second, dropped frames and CPU seconds
// per recorded second. Run under xvfb-run -s "-screen 0 1920x1080x24".
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/screen_recorder.h"
#include "platform/x11_screen_recorder.h"

using namespace qs::platform;

namespace {

// Both the recording length and the divisor that turns totals into per-second counters; the ffmpeg
// run's "-t 10" matches it.
constexpr double kSeconds = 10;

QCoreApplication *application() {
  static int argc = 1;
  static char name[] = "recording_bench";
  static char *argv[] = {name, nullptr};
  // One core application for the whole program, with static argc and argv since Qt keeps using
  // them; the recording benchmark processes its events.
  static QCoreApplication *app = new QCoreApplication(argc, argv);
  return app;
}

double cpuSeconds(const rusage &u) {
  // User plus system time: 1 s 500000 µs user and 0 s 250000 µs system give 1 + 0.75 = 1.75 s.
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The moving pattern: a full-screen window of another process whose bars move every 1/30 s.
pid_t startPattern() {
  pid_t child = fork();
  // The parent returns the child's id at once; the child draws until it is killed and never
  // returns.
  if (child != 0) return child;
  xcb_connection_t *c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) _exit(1);
  xcb_screen_t *s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t w = xcb_generate_id(c);
  // Values follow the order of the mask bits: a black background, then override-redirect set so no
  // window manager moves or decorates the window.
  uint32_t values[] = {s->black_pixel, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, 0, 0, s->width_in_pixels, s->height_in_pixels, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, w);
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, w, 0, nullptr);
  for (int frame = 0;; ++frame) {
    for (int bar = 0; bar < 16; ++bar) {
      uint32_t colour = static_cast<uint32_t>((bar * 0x3f1f7 + frame * 0x10305) & 0xffffff);
      xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
      // Each bar moves 8 pixels a frame and wraps at the screen width: bar 2 on frame 10 starts at
      // 2 × 120 + 10 × 8 = 320.
      int16_t x = static_cast<int16_t>((bar * 120 + frame * 8) % s->width_in_pixels);
      xcb_rectangle_t r{x, 0, 120, s->height_in_pixels};
      xcb_poly_fill_rectangle(c, w, gc, 1, &r);
    }
    xcb_flush(c);
    // About 1/30 s, the recording rate, so every recorded frame differs from the last.
    usleep(33333);
  }
}

void stopPattern(pid_t child) {
  kill(child, SIGTERM);
  // Waiting reaps the child after the signal.
  waitpid(child, nullptr, 0);
}

void report(benchmark::State &state, double frames, double dropped, double cpu, double seconds) {
  // Example: 297 frames over 10 s report 29.7 frames a second.
  state.counters["frames_per_s"] = frames / seconds;
  state.counters["dropped"] = dropped;
  state.counters["cpu_s_per_s"] = cpu / seconds;
}

void BM_OurRecordingStream(benchmark::State &state) {
  application();
  QTemporaryDir dir;
  pid_t pattern = startPattern();
  // Gives the pattern process time to connect and start drawing before the recording begins.
  QThread::msleep(300);
  for (auto _ : state) {
    X11ScreenRecorder recorder(QStringLiteral("none"));
    RecordingFilter filter;
    filter.displayRoot = QRectF(0, 0, 1920, 1080);
    RecordingSettings settings;
    settings.width = 1920;
    settings.height = 1080;
    settings.framesPerSecond = 30;
    settings.streamName = QStringLiteral("Quobi Snap 录屏");
    std::shared_ptr<RecordingStream> stream = recorder.makeStream(filter, settings);
    Error error;
    if (!stream->addOutput(dir.path() + QStringLiteral("/source.mp4"), &error)) {
      state.SkipWithError("no output");
      break;
    }
    bool finished = false, started = false;
    stream->onOutputFinished = [&] { finished = true; };
    rusage before{}, after{};
    // RUSAGE_SELF counts every thread of this process, so the stream's own threads are included
    // but no child process.
    getrusage(RUSAGE_SELF, &before);
    QElapsedTimer clock;
    clock.start();
    stream->start([&](std::optional<Error> e) { started = !e; });
    while (clock.elapsed() < kSeconds * 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    stream->stop(nullptr);
    while (!finished && clock.elapsed() < (kSeconds + 30) * 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    getrusage(RUSAGE_SELF, &after);
    // A start error leaves started false; either missing callback skips the run.
    if (!started || !finished) {
      state.SkipWithError("the stream did not record");
      break;
    }
    RecordingStreamStats stats = lastRecordingStreamStats();
    report(state, static_cast<double>(stats.frames), static_cast<double>(stats.dropped),
           cpuSeconds(after) - cpuSeconds(before), kSeconds);
  }
  stopPattern(pattern);
}
BENCHMARK(BM_OurRecordingStream)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_FfmpegX11grab(benchmark::State &state) {
  QTemporaryDir dir;
  pid_t pattern = startPattern();
  QThread::msleep(300);
  QByteArray display = qgetenv("DISPLAY");
  QByteArray out = (dir.path() + QStringLiteral("/x11grab.mp4")).toLocal8Bit();
  QByteArray log = (dir.path() + QStringLiteral("/x11grab.log")).toLocal8Bit();
  for (auto _ : state) {
    pid_t child = fork();
    if (child == 0) {
      // ffmpeg writes its progress lines, with the frame and drop counts, to standard error, which
      // now goes to the log file.
      FILE *f = std::freopen(log.constData(), "w", stderr);
      (void)f;
      execlp("ffmpeg", "ffmpeg", "-y", "-nostdin", "-f", "x11grab", "-draw_mouse", "1", "-framerate", "30", "-video_size",
             "1920x1080", "-i", display.constData(), "-t", "10", "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-crf", "20",
             "-pix_fmt", "yuv420p", "-bf", "0", "-g", "30", "-x264-params", "scenecut=0", "-movflags",
             "frag_keyframe+empty_moov+default_base_moof", out.constData(), static_cast<char *>(nullptr));
      // Reached only if exec fails; the nonzero status then skips the run below.
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 returns the child's own resource usage, so the CPU seconds reported are ffmpeg's
    // rather than this process's.
    wait4(child, &status, 0, &usage);
    QFile f(QString::fromLocal8Bit(log));
    f.open(QIODevice::ReadOnly);
    QString text = QString::fromUtf8(f.readAll());
    double frames = 0, dropped = 0;
    // Progress lines repeat through the run; the loop keeps the last match, the final counts.
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("frame=\\s*(\\d+).*?drop=\\s*(\\d+)")).globalMatch(text);
    while (it.hasNext()) {
      QRegularExpressionMatch m = it.next();
      frames = m.captured(1).toDouble();
      dropped = m.captured(2).toDouble();
    }
    // When no line carries both fields, the frame count alone comes from the last "frame=" line
    // and dropped stays 0.
    if (frames == 0) {
      QRegularExpressionMatchIterator f2 = QRegularExpression(QStringLiteral("frame=\\s*(\\d+)")).globalMatch(text);
      while (f2.hasNext()) frames = f2.next().captured(1).toDouble();
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    report(state, frames, dropped, cpuSeconds(usage), kSeconds);
  }
  stopPattern(pattern);
}
// One ten-second iteration timed on the wall clock, like our stream.
BENCHMARK(BM_FfmpegX11grab)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

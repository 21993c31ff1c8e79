// Text recognition and scrolling capture (offscreen):
//  - a rendered 1,920 × 1,080 English page recognised through the recognition service (one engine
//    process per recognition), against the tesseract command line with OMP_THREAD_LIMIT=1 on the
//    same PNG and languages (target: at most 1.0 on an idle machine);
//  - a dense 1,920 × 1,080 page, the same two alternated, with two busy loops per core running
//    (counters service_s, cli_s and ratio; target: ratio at most 1.5);
//  - a 20-frame scrolling capture of 1,000 × 800 frames from a scripted provider until its
//    stitched PNG is handed over, against libpng decoding the same 20 frames (target: at most 3).
#include <benchmark/benchmark.h>
#include <png.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocale>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_support.h"
#include "native/capture_tools/QSScrollCaptureController.h"
#include "native/capture_tools/QSTextRecognitionService.h"
#include "platform/images.h"

namespace {

QApplication *application() {
  QSSetTextEnginePathForTesting(QStringLiteral(QS_TEXT_ENGINE));
  return &bench::application("text_tools_bench", bench::QtPlatform::Offscreen);
}

const QByteArray &englishPage() {
  static const QByteArray png = [] {
    application();
    QImage page(1920, 1080, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(26);
    p.setFont(font);
    p.setPen(Qt::black);
    const QString line = QStringLiteral("The quick brown fox jumps over the lazy dog while the screen is read. %1");
    for (int i = 0; i < 24; ++i) p.drawText(80, 80 + i * 40, line.arg(i + 1));
    return *qs::platform::encodePng(page, 6);
  }();
  return png;
}

// The data names of the languages the service chooses, for the command line.
QString chosenDataNames() {
  QStringList tags = QSChooseRecognitionLanguages(QSTesseractRecognizer()->supportedLanguages(),
                                                  QLocale::system().uiLanguages());
  const QStringList names = {"eng", "chi_sim", "chi_tra", "jpn", "kor", "fra", "deu", "spa", "por", "ita"};
  QStringList chosen;
  for (const QString &tag : tags)
    for (const QString &name : names)
      if (QSTesseractTag(name) == tag) chosen << name;
  return chosen.isEmpty() ? QStringLiteral("eng") : chosen.join(QLatin1Char('+'));
}

bool recognizeOnce(QSTextRecognitionService &service, const QByteArray &png,
                   const QString &expected = QStringLiteral("quick")) {
  bool done = false, ok = false;
  QEventLoop loop;
  service.recognizePNGData(png, [&](std::optional<QString> text, std::optional<QSError>) {
    done = true;
    ok = text && text->contains(expected);
    loop.quit();
  });
  // Sleeps until the answer: a loop that polls would take a core from the engine.
  if (!done) loop.exec();
  return ok;
}

// The command line as a user runs it on one thread.
bool tesseractCommandLine(const QString &path, const QString &languages) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
  p.setProcessEnvironment(env);
  p.start(QStringLiteral("tesseract"), {path, QStringLiteral("-"), QStringLiteral("-l"), languages});
  return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void BM_RecognizeThroughTheService(benchmark::State &state) {
  const QByteArray &png = englishPage();
  QSTextRecognitionService service;
  if (!recognizeOnce(service, png)) state.SkipWithError("no text");  // warms the engine
  for (auto _ : state)
    if (!recognizeOnce(service, png)) state.SkipWithError("no text");
}
BENCHMARK(BM_RecognizeThroughTheService)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_TesseractCommandLine(benchmark::State &state) {
  QTemporaryDir dir;
  QString path = dir.path() + QStringLiteral("/page.png");
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(englishPage());
  f.close();
  QString languages = chosenDataNames();
  for (auto _ : state)
    if (!tesseractCommandLine(path, languages)) state.SkipWithError("tesseract failed");
}
BENCHMARK(BM_TesseractCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A page as full as a screen of small text gets: 60 lines of 11-pixel text.
const QByteArray &densePage() {
  static const QByteArray png = [] {
    application();
    QImage page(1920, 1080, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    p.setFont(font);
    p.setPen(Qt::black);
    const QString words = QStringLiteral(
        "the quick brown fox jumps over the lazy dog while every window on the screen is read aloud and the "
        "capture text stays where it was put for the next recognition of the page ");
    for (int i = 0; i < 60; ++i) p.drawText(20, 22 + i * 17, (words + words).mid((i * 13) % words.size(), 220));
    return *qs::platform::encodePng(page, 6);
  }();
  return png;
}

// Two busy loops per core, in processes of their own, until destroyed.
struct BusyLoops {
  std::vector<pid_t> pids;
  BusyLoops() {
    unsigned n = 2 * std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids.push_back(pid);
    }
  }
  ~BusyLoops() {
    for (pid_t pid : pids) kill(pid, SIGKILL);
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  }
};

void BM_DensePageUnderLoadAlternated(benchmark::State &state) {
  const QByteArray &png = densePage();
  QTemporaryDir dir;
  QString path = dir.path() + QStringLiteral("/dense.png");
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(png);
  f.close();
  QString languages = chosenDataNames();
  QSTextRecognitionService service;
  double serviceSeconds = 0, cliSeconds = 0;
  int rounds = 0;
  for (auto _ : state) {
    BusyLoops load;
    for (int round = 0; round < 2; ++round) {
      // Alternated, and the order swapped every round, so neither side always goes first.
      for (int side = 0; side < 2; ++side) {
        bool cli = (side + round) % 2 == 1;
        QElapsedTimer clock;
        clock.start();
        bool ok = cli ? tesseractCommandLine(path, languages) : recognizeOnce(service, png, QStringLiteral("fox"));
        if (!ok) state.SkipWithError("no text");
        (cli ? cliSeconds : serviceSeconds) += clock.elapsed() / 1000.0;
      }
      ++rounds;
    }
  }
  if (rounds > 0) {
    state.counters["service_s"] = serviceSeconds / rounds;
    state.counters["cli_s"] = cliSeconds / rounds;
    state.counters["ratio"] = cliSeconds > 0 ? serviceSeconds / cliSeconds : 0;
  }
}
BENCHMARK(BM_DensePageUnderLoadAlternated)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

QImage noise(int w, int h) {
  QImage page(w, h, QImage::Format_RGB32);
  uint32_t state = 99;
  for (int y = 0; y < h; ++y) {
    auto *row = reinterpret_cast<QRgb *>(page.scanLine(y));
    for (int x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      row[x] = qRgb((state >> 8) & 0xff, (state >> 16) & 0xff, (state >> 24) & 0xff);
    }
  }
  return page;
}

// Twenty frames, each 100 rows further down the page, saved as a screenshot would be.
const std::vector<QByteArray> &frames() {
  static const std::vector<QByteArray> list = [] {
    application();
    QImage page = noise(1000, 800 + 19 * 100);
    std::vector<QByteArray> out;
    for (int i = 0; i < 20; ++i) out.push_back(*qs::platform::encodePng(page.copy(0, i * 100, 1000, 800), 6));
    return out;
  }();
  return list;
}

void BM_ScrollingCaptureRun(benchmark::State &state) {
  const std::vector<QByteArray> &list = frames();
  for (auto _ : state) {
    size_t next = 0;
    QSScrollCaptureController controller([&](QSScrollCaptureController::FrameDone done) {
      done(list[std::min(next++, list.size() - 1)], std::nullopt);
    });
    controller.frameInterval = 0;
    bool finished = false, ok = false;
    controller.onStateChange = [&] {
      if (controller.busy() && controller.capturedHeight() == 800 + 19 * 100) controller.finish();
    };
    controller.onCompletion = [&](std::optional<QByteArray> png, std::optional<QSError>) {
      finished = true;
      ok = png.has_value();
    };
    controller.start();
    while (!finished) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    if (!ok) state.SkipWithError("no image");
  }
}
BENCHMARK(BM_ScrollingCaptureRun)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibpngDecodeOfTheTwentyFrames(benchmark::State &state) {
  const std::vector<QByteArray> &list = frames();
  for (auto _ : state) {
    for (const QByteArray &data : list) {
      png_image image{};
      image.version = PNG_IMAGE_VERSION;
      png_image_begin_read_from_memory(&image, data.constData(), static_cast<size_t>(data.size()));
      image.format = PNG_FORMAT_RGBA;
      std::unique_ptr<uint8_t[]> pixels(new uint8_t[PNG_IMAGE_SIZE(image)]);
      if (!png_image_finish_read(&image, nullptr, pixels.get(), 0, nullptr)) state.SkipWithError("decode failed");
      benchmark::DoNotOptimize(pixels.get());
    }
  }
}
BENCHMARK(BM_LibpngDecodeOfTheTwentyFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Text recognition and scrolling capture (offscreen):
//  - a rendered 1,920 × 1,080 English page recognised through the recognition service with its
//    engine warm, against the tesseract command line on the same PNG and languages (target: at
//    most 1.0);
//  - a 20-frame scrolling capture of 1,000 × 800 frames from a scripted provider until its
//    stitched PNG is handed over, against libpng decoding the same 20 frames (target: at most 3).
#include <benchmark/benchmark.h>
#include <png.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "native/capture_tools/QSScrollCaptureController.h"
#include "native/capture_tools/QSTextRecognitionService.h"
#include "platform/images.h"

namespace {

QApplication *application() {
  static int argc = 1;
  static char name[] = "text_tools_bench";
  static char *argv[] = {name, nullptr};
  static QApplication *app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return app;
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

bool recognizeOnce(QSTextRecognitionService &service, const QByteArray &png) {
  bool done = false, ok = false;
  service.recognizePNGData(png, [&](std::optional<QString> text, std::optional<QSError>) {
    done = true;
    ok = text && text->contains(QStringLiteral("quick"));
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return ok;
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
  for (auto _ : state) {
    QProcess p;
    p.start(QStringLiteral("tesseract"), {path, QStringLiteral("-"), QStringLiteral("-l"), languages});
    if (!p.waitForFinished(300000) || p.exitCode() != 0) state.SkipWithError("tesseract failed");
  }
}
BENCHMARK(BM_TesseractCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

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

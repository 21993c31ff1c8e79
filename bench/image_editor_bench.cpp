// Image editor speed, side by side in one run:
//  - a 3840 × 2160 capture with 40 annotations (two mosaics) rendered to PNG by the editor,
//    against libpng encoding the same pixels at the same settings;
//  - opening an overlay editor on that PNG up to its first paint (offscreen), against libpng's
//    decode of the same PNG.
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <png.h>

#include "native/capture/QSAnnotationRenderer.h"
#include "native/capture/QSImageEditorController.h"
#include "platform/images.h"
#include "quobi/core.h"

using namespace qs::platform;

namespace {

// Always offscreen, whatever DISPLAY holds, and core_init runs once before the QApplication is
// created.
QApplication *application() {
  static int argc = 1;
  static char name[] = "image_editor_bench";
  static char *argv[] = {name, nullptr};
  static QApplication *app = [] {
    core_init();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return app;
}

QImage capture4K() {
  QImage image(3840, 2160, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, 3840, 2160);
  g.setColorAt(0, QColor(30, 60, 90));
  g.setColorAt(1, QColor(220, 180, 120));
  p.fillRect(image.rect(), g);
  for (int i = 0; i < 200; ++i) p.fillRect(QRect((i * 97) % 3700, (i * 53) % 2100, 120, 40), QColor::fromHsv(i % 360, 200, 200));
  return image;
}

// Encoded once with encodePng's default settings and shared by every benchmark here.
const QByteArray &capture4KPng() {
  static const QByteArray png = *encodePng(capture4K());
  return png;
}

// Deterministic geometry. For example, i = 1 gives (211, 137), sized 133 × 67. i % 20 == 0 makes
// mosaics of 400 × 300 at indices 0 and 20.
JsonArray fortyAnnotations() {
  JsonArray annotations;
  const char16_t *types[] = {u"rect", u"ellipse", u"arrow", u"text", u"redact"};
  for (int i = 0; i < 40; ++i) {
    double x = (i * 211) % 3500, y = (i * 137) % 1900, w = 120 + (i * 13) % 200, h = 60 + (i * 7) % 150;
    JsonObject a{{u"id", Json(std::u16string(u"a") + units(QString::number(i)))},
                 {u"x", Json(x)}, {u"y", Json(y)}, {u"width", Json(w)}, {u"height", Json(h)},
                 {u"stroke", Json(4)}, {u"color", Json(u"#ef4444")}, {u"opacity", Json(1)}};
    if (i % 20 == 0) {
      a.set(u"type", Json(u"mosaic"));
      a.set(u"width", Json(400));
      a.set(u"height", Json(300));
      a.set(u"blockSize", Json(16));
    } else {
      a.set(u"type", Json(types[i % 5]));
      a.set(u"x2", Json(x + w));
      a.set(u"y2", Json(y + h));
      a.set(u"text", Json(u"Quobi Snap 标注 text"));
      a.set(u"fontSize", Json(24));
    }
    annotations.push_back(Json(std::move(a)));
  }
  return annotations;
}

void BM_EditorRender4KWithFortyAnnotationsToPng(benchmark::State &state) {
  application();
  QSError error;
  auto editor = QSImageEditorController::create(capture4KPng(), &error);
  // The run is skipped if the editor cannot be created or refuses the add, so no empty render gets
  // timed.
  if (!editor || !editor->applyCommand(Json(JsonObject{{u"type", Json(u"add")}, {u"annotations", Json(fortyAnnotations())}}))) {
    state.SkipWithError("the editor refused the capture or its annotations");
    return;
  }
  // The same document is rendered every iteration.
  for (auto _ : state) benchmark::DoNotOptimize(editor->renderDocumentPNGData(editor->document(), &error));
}
BENCHMARK(BM_EditorRender4KWithFortyAnnotationsToPng)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibpngEncodeOfTheSamePixels(benchmark::State &state) {
  application();
  QSError error;
  auto editor = QSImageEditorController::create(capture4KPng(), &error);
  // The editor renders once, and its PNG is decoded back to ARGB32, so libpng encodes exactly the
  // pixels the editor produced.
  editor->applyCommand(Json(JsonObject{{u"type", Json(u"add")}, {u"annotations", Json(fortyAnnotations())}}));
  // The editor's own settings: libpng at level 6 with its default filters, 8-bit RGBA rows.
  QImage pixels = QImage::fromData(*editor->renderDocumentPNGData(editor->document(), &error), "PNG")
                      .convertToFormat(QImage::Format_ARGB32);
  for (auto _ : state) benchmark::DoNotOptimize(encodePng(pixels));
}
BENCHMARK(BM_LibpngEncodeOfTheSamePixels)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenOverlayEditorUntilFirstPaint(benchmark::State &state) {
  application();
  const QByteArray &png = capture4KPng();
  for (auto _ : state) {
    QSError error;
    auto editor = QSImageEditorController::create(png, &error);
    // The overlay is prepared and painted is connected before show(), so the first paint cannot
    // happen before anyone listens for it.
    editor->prepareOverlayInFrame(QRectF(0, 0, 3840, 2160));
    bool painted = false;
    QObject::connect(editor->canvas(), &QSImageCanvas::painted, [&painted] { painted = true; });
    editor->show();
    QElapsedTimer t;
    t.start();
    while (!painted && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    state.PauseTiming();
    // Teardown is untimed, and onClose is cleared before cancel() runs. Flushing the deferred
    // deletes removes the closed editor before the next iteration.
    editor->onClose = nullptr;
    editor->cancel();
    editor.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenOverlayEditorUntilFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibpngDecodeOfTheSamePng(benchmark::State &state) {
  const QByteArray &png = capture4KPng();
  std::vector<png_byte> buffer;
  for (auto _ : state) {
    // Uses libpng's simplified API: it reads the header, asks for BGRA, and sizes the buffer with
    // PNG_IMAGE_SIZE. The buffer is reused, so it is allocated only on the first pass.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, png.constData(), static_cast<size_t>(png.size()));
    image.format = PNG_FORMAT_BGRA;
    buffer.resize(PNG_IMAGE_SIZE(image));
    // Row stride 0 makes libpng use the default row stride for the chosen format.
    png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr);
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_LibpngDecodeOfTheSamePng)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace



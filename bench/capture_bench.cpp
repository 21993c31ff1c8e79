// Capture speed, side by side in one run:
//  - the capture command until the overlay is painted, against reading the same screens with a
//    bare xcb_get_image (needs an X display: run under xvfb-run);
//  - a 3840 × 2160 capture with 1,000 mixed annotations (10 mosaics) rendered, against a plain
//    QPainter blit of the same image: redrawn (as a canvas does) and rendered the first time.
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QRandomGenerator>
#include <QScreen>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include "native/capture/QSAnnotationRenderer.h"
#include "native/capture/QSCaptureController.h"
#include "native/capture/QSImageEditorController.h"
#include "platform/clock.h"
#include "platform/defaults_suite.h"
#include "platform/desktop.h"
#include "platform/hot_keys.h"
#include "platform/images.h"
#include "platform/notification_center.h"
#include "platform/platform.h"
#include "platform/presenter.h"
#include "platform/process_facts.h"
#include "platform/x11_screen_capture.h"
#include "quobi/core.h"

using namespace qs::platform;

namespace {

// core_init runs once, before the QApplication. Without DISPLAY the platform is set to offscreen,
// and the X-only benchmarks then skip.
QApplication *application() {
  static int argc = 1;
  static char name[] = "capture_bench";
  static char *argv[] = {name, nullptr};
  static QApplication *app = [] {
    core_init();
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return app;
}

// True only on the xcb platform. Both capture-versus-bare-read benchmarks depend on this.
bool onX() { return QGuiApplication::platformName() == QStringLiteral("xcb"); }

// Declaration order matters here: platform, defaults, context and controller take earlier members
// by reference or path, so reordering them would hand out objects that are not yet constructed.
struct CaptureWorld {
  QTemporaryDir dir;
  Environment env;
  BundleFacts bundle;
  SystemClock clock;
  ScriptedPresenter presenter;
  NotificationCenter notifications;
  ProcProcessFacts process;
  Desktop desktop{true};
  ScriptedHotKeyService hotKeys;
  Platform platform{clock, presenter, notifications, process, desktop, bundle, env, hotKeys};
  DefaultsSuite defaults{QStringLiteral("bench"), dir.path(), &notifications};
  QSHostContext context{platform, defaults, nullptr};
  X11ScreenCapture capture;
  QSCaptureController controller{context, capture};
};

void BM_CaptureUntilOverlayPainted(benchmark::State &state) {
  application();
  if (!onX()) return state.SkipWithError("needs an X display (run under xvfb-run)");
  CaptureWorld world;
  // Modifier flags are forced to 0, so the state of the keyboard cannot change what a capture
  // does.
  world.controller.captureModifierFlags = [] { return 0u; };
  for (auto _ : state) {
    bool painted = false;
    world.controller.capture();
    QElapsedTimer timeout;
    timeout.start();
    QMetaObject::Connection connection;
    // Pumps events in 5 ms slices for up to 10 s. Once an overlay with a canvas exists, it
    // connects to that canvas's painted signal once.
    while (!painted && timeout.elapsed() < 10000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      if (!connection && !world.controller.overlays().empty())
        if (QSImageCanvas *canvas = world.controller.overlays().back().editor->canvas())
          connection = QObject::connect(canvas, &QSImageCanvas::painted, [&painted] { painted = true; });
    }
    // Disconnects so the lambda, which holds a reference to this iteration's painted, cannot fire
    // after the iteration ends.
    QObject::disconnect(connection);
    if (!painted) return state.SkipWithError("no overlay was painted");
    // Teardown is untimed. It cancels, drains events and flushes deferred deletes, so each
    // iteration starts with no overlay left over.
    state.PauseTiming();
    world.controller.cancelCapture();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
}
// Real time is used because the work happens across the event loop, not in this thread's CPU time.
BENCHMARK(BM_CaptureUntilOverlayPainted)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareGetImageOfTheSameScreens(benchmark::State &state) {
  application();
  if (!onX()) return state.SkipWithError("needs an X display (run under xvfb-run)");
  xcb_connection_t *c = xcb_connect(nullptr, nullptr);
  std::vector<QRect> screens;
  // Screen rects are in device pixels: the logical origin with the size scaled by
  // devicePixelRatio. For example, 1920 × 1080 at ratio 2 gives 3840 × 2160.
  for (QScreen *s : QGuiApplication::screens())
    screens.push_back(QRect(s->geometry().topLeft(), s->geometry().size() * s->devicePixelRatio()));
  for (auto _ : state)
    for (const QRect &r : screens) benchmark::DoNotOptimize(X11ScreenCapture::readRoot(c, r, nullptr));
  xcb_disconnect(c);
}
BENCHMARK(BM_BareGetImageOfTheSameScreens)->Unit(benchmark::kMillisecond)->UseRealTime();

// The part of a capture that encodes the frozen screen (1920 × 1080, the fast level).
void BM_EncodeFrozenScreen(benchmark::State &state) {
  application();
  QImage image(1920, 1080, QImage::Format_RGB32);
  QPainter p(&image);
  p.fillRect(image.rect(), QColor(40, 60, 80));
  // Bar positions wrap inside the image. For example, i = 20 gives x = 1940 % 1800 = 140 and y =
  // 1060 % 1000 = 60.
  for (int i = 0; i < 300; ++i) p.fillRect(QRect((i * 97) % 1800, (i * 53) % 1000, 120, 40), QColor::fromHsv(i % 360, 200, 200));
  p.end();
  for (auto _ : state) benchmark::DoNotOptimize(encodePng(image, 1));
}
BENCHMARK(BM_EncodeFrozenScreen)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// salt: appended to every text, so that a render cannot reuse the layouts of another one.
Json document4K(const QString &salt = QString()) {
  // Seed 7 gives the same geometry on every call, so only the salt makes one document differ from
  // another.
  QRandomGenerator random(7);
  JsonArray annotations;
  const char16_t *types[] = {u"rect", u"ellipse", u"arrow", u"text", u"redact"};
  for (int i = 0; i < 1000; ++i) {
    // bounded(n) draws from [0, n). For example, widths fall between 40 and 239 and heights
    // between 30 and 179.
    double x = random.bounded(3600), y = random.bounded(2000), w = 40 + random.bounded(200), h = 30 + random.bounded(150);
    JsonObject a{{u"id", Json(std::u16string(u"a") + qs::platform::units(QString::number(i)))},
                 {u"x", Json(x)}, {u"y", Json(y)}, {u"width", Json(w)}, {u"height", Json(h)},
                 {u"stroke", Json(4)}, {u"color", Json(u"#ef4444")}, {u"opacity", Json(1)}};
    // i % 100 == 0 picks the ten mosaics (0, 100, … 900), which get larger sizes and a blockSize.
    // Every other annotation has end points, text and a font size, whatever its type.
    if (i % 100 == 0) {
      a.set(u"type", Json(u"mosaic"));
      a.set(u"width", Json(300 + random.bounded(300)));
      a.set(u"height", Json(200 + random.bounded(200)));
      a.set(u"blockSize", Json(16));
    } else {
      const char16_t *type = types[i % 5];
      a.set(u"type", Json(type));
      a.set(u"x2", Json(x + w));
      a.set(u"y2", Json(y + h));
      a.set(u"text", Json(qs::platform::units(QStringLiteral("Quobi Snap 标注 text") + salt)));
      a.set(u"fontSize", Json(24));
    }
    annotations.push_back(Json(std::move(a)));
  }
  return Json(JsonObject{{u"width", Json(3840)}, {u"height", Json(2160)}, {u"annotations", Json(std::move(annotations))}});
}

void BM_Render4KWithAThousandAnnotations(benchmark::State &state) {
  application();
  QImage image = capture4K();
  Json document = document4K();
  QImage out(3840, 2160, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter p(&out);
    // The same output image is drawn over each iteration. The painter ends when it goes out of
    // scope at the end of the loop body.
    QSDrawImage(p, image, document, nullptr, QRectF());
  }
}
BENCHMARK(BM_Render4KWithAThousandAnnotations)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first render of a document: every text laid out and every mosaic pixelated anew (a new
// picture and new texts each time, so nothing of an earlier render is found again).
void BM_Render4KWithAThousandAnnotationsFirstTime(benchmark::State &state) {
  application();
  QImage image = capture4K();
  QImage out(3840, 2160, QImage::Format_ARGB32_Premultiplied);
  int round = 0;
  for (auto _ : state) {
    // The document and the image copy are made untimed. ++round gives salts " 1", " 2" and so on,
    // so no two renders share text.
    state.PauseTiming();
    Json document = document4K(QStringLiteral(" %1").arg(++round));
    // QImage::copy makes a detached image, so mosaic pixelation works on pixels that no earlier
    // render has touched.
    QImage fresh = image.copy();
    state.ResumeTiming();
    QPainter p(&out);
    QSDrawImage(p, fresh, document, nullptr, QRectF());
  }
}
BENCHMARK(BM_Render4KWithAThousandAnnotationsFirstTime)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Blit4K(benchmark::State &state) {
  application();
  QImage image = capture4K();
  QImage out(3840, 2160, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter p(&out);
    // Source composition overwrites the target without blending, which makes this a straight copy
    // of the pixels.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QRectF(0, 0, 3840, 2160), image, QRectF(image.rect()));
  }
}
BENCHMARK(BM_Blit4K)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

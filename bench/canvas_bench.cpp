// The shared canvas against the core work it stands on: drawing a frame at the command limit
// (rects, lines, texts and assets; and rects and lines alone) into an image, against opening
// that frame's text; and 10,000 pointer moves through the canvas to its owner, against 10,000
// calls of the core's input event encoder. Offscreen; only the ratios mean anything.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include "native/app/QSCoreText.h"
#include "native/canvas/QSSharedCanvas.h"

namespace {

// Creates the single QApplication on first call. The offscreen platform is chosen only when
// QT_QPA_PLATFORM is empty, and that check matters only before the first construction.
QApplication &application() {
  static int argc = 1;
  static char name[] = "canvas_bench";
  static char *argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication *app = new QApplication(argc, argv);
  return *app;
}

// 32,768 commands over a 1600 × 1200 canvas in the shapes of the frame decoding benchmark: icon
// line segments, rounded buttons, single-line labels, and icons; every eighth button outlined.
QString frameText(bool withTextsAndAssets) {
  // Positions are x = (i·37) % 1560 and y = ((i / 42)·13) % 1170. For example, i = 100 gives x =
  // 580 and y = 26.
  QString out = QStringLiteral(R"({"ok":true,"commands":[)");
  for (int i = 0; i < 32768; ++i) {
    if (i) out += QLatin1Char(',');
    double x = (i * 37) % 1560, y = ((i / 42) * 13) % 1170;
    // With all kinds, i % 4 takes rect, line, text and asset in turn, 8,192 of each. Otherwise i %
    // 2 alternates rect and line, 16,384 of each.
    int kind = withTextsAndAssets ? i % 4 : i % 2;
    switch (kind) {
      case 0:
        // A stroke is added where i % 16 == 0. That is one rect in four when rects sit at i % 4 ==
        // 0, and one rect in eight when they sit at even i.
        out += QStringLiteral(R"({"type":"rect","x":%1,"y":%2,"width":24,"height":24,"radius":5,"fill":"#dce8fa"%3})")
                   .arg(x)
                   .arg(y)
                   .arg(i % 16 == 0 ? QStringLiteral(R"(,"stroke":"#1f2937","lineWidth":1)") : QString());
        break;
      case 1:
        out += QStringLiteral(R"({"type":"line","x1":%1,"y1":%2,"x2":%3,"y2":%4,"lineWidth":1.5,"color":"#1f2937"})")
                   .arg(x)
                   .arg(y)
                   .arg(x + 16)
                   .arg(y + 12);
        break;
      case 2:
        out += QStringLiteral(R"({"type":"text","x":%1,"y":%2,"width":80,"height":20,"color":"#111111","weight":"medium","align":"center","valign":"center","singleLine":true,"text":"时间线 00:12.5","size":12})")
                   .arg(x)
                   .arg(y);
        break;
      default:
        // Asset commands name "icon", the one image that Drawing registers with the canvas.
        out += QStringLiteral(R"({"type":"asset","x":%1,"y":%2,"width":24,"height":24,"assetId":"icon"})").arg(x).arg(y);
    }
  }
  return out + QStringLiteral("]}");
}

// Members are built in declaration order, so app comes first and the QApplication exists before
// the image and the canvas widget are created.
struct Drawing {
  explicit Drawing(bool all)
      : app(application()), text(frameText(all)), image(1600, 1200, QImage::Format_ARGB32_Premultiplied) {
    canvas.resize(1600, 1200);
    QImage icon(48, 48, QImage::Format_ARGB32_Premultiplied);
    icon.fill(QColor(40, 120, 220));
    // The icon is registered before setFrameJSON is called. The CoreString made for it is released
    // once that call returns.
    canvas.setImageAssets({{QStringLiteral("icon"), icon}});
    CoreString core = QSReleaseString(text);
    canvas.setFrameJSON(core);
    core_release(core);
  }
  QApplication &app;
  QString text;
  QImage image;
  QSSharedCanvasView canvas;
};

void drawFrame(benchmark::State &state, bool all) {
  // One Drawing per variant, built on first use before the timed loop and kept for the life of the
  // process.
  static Drawing *drawings[2] = {nullptr, nullptr};
  Drawing *&d = drawings[all ? 1 : 0];
  if (!d) d = new Drawing(all);
  for (auto _ : state) {
    // The target is cleared to white each iteration, so every pass draws the full frame onto the
    // same pixels.
    d->image.fill(Qt::white);
    QPainter p(&d->image);
    d->canvas.drawLayer(p, 0, QRectF(d->canvas.rect()));
  }
}

void openFrame(benchmark::State &state, bool all) {
  QString text = frameText(all);
  CoreString core = QSReleaseString(text);
  for (auto _ : state) {
    // A zero handle means the frame was refused. Close is still called, and the loop goes on with
    // the error recorded.
    int32_t frame = ui_frame_open(core);
    if (!frame) state.SkipWithError("frame refused");
    ui_frame_close(frame);
  }
  // The request text is made once and released only after all iterations.
  core_release(core);
}

void BM_DrawFrame(benchmark::State &state) { drawFrame(state, true); }
void BM_OpenFrame(benchmark::State &state) { openFrame(state, true); }
void BM_DrawRectsAndLines(benchmark::State &state) { drawFrame(state, false); }
void BM_OpenRectsAndLines(benchmark::State &state) { openFrame(state, false); }
BENCHMARK(BM_DrawFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawRectsAndLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenRectsAndLines)->Unit(benchmark::kMillisecond);

// A drag: every move reaches the owner as a normalised pointerMove.
void BM_PointerMoves(benchmark::State &state) {
  application();
  QSSharedCanvasView canvas;
  canvas.resize(800, 600);
  int64_t delivered = 0;
  canvas.setOnEvent([&](const qs::platform::Json &) { ++delivered; });
  // The press comes first, so the later moves, which report LeftButton as held, arrive as a drag.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&canvas, &press);
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) {
      // x sweeps 0 to 799 and y steps by 1 every 800 moves. For example, i = 9,999 gives (399,
      // 12.5).
      QPointF at(i % 800, (i / 800) % 600 + 0.5);
      QMouseEvent move(QEvent::MouseMove, at, at, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(&canvas, &move);
    }
  }
  // delivered accumulates over every iteration, so this checks only that at least 10,000 moves
  // reached the owner in total.
  if (delivered < 10000) state.SkipWithError("moves were dropped");
}
BENCHMARK(BM_PointerMoves)->Unit(benchmark::kMillisecond);

void BM_EncodeInputEvents(benchmark::State &state) {
  // One empty string is passed to every encoder call and released after the loop.
  CoreString empty = core_make_string(0);
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) {
      // Uses the same coordinates as BM_PointerMoves, so both runs encode identical points.
      CoreString event = ui_input_event(2, 0, empty, i % 800, (i / 800) % 600 + 0.5, 0, 0);
      benchmark::DoNotOptimize(event);
      core_release(event);
    }
  }
  core_release(empty);
}
BENCHMARK(BM_EncodeInputEvents)->Unit(benchmark::kMillisecond);

}  // namespace

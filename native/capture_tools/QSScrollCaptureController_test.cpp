/*
 * Drives the scroll capture controller with frames cut from a fixed noise page instead of the
 * screen. It checks the stitched height, the status text, the completed PNG, the sideways pause,
 * that a cancel is reported once, the frame timeout, and where the control bar is placed around a
 * region.
 */
#include "native/capture_tools/QSScrollCaptureController.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>

#include "platform/images.h"

namespace {

// A tall page of noise; frames are windows onto it.
QImage noisePage(int w, int h) {
  QImage page(w, h, QImage::Format_RGB32);
  uint32_t state = 12345;
  for (int y = 0; y < h; ++y) {
    auto *row = reinterpret_cast<QRgb *>(page.scanLine(y));
    for (int x = 0; x < w; ++x) {
      // A fixed seed makes the page identical on every run. The colours use bits 8 to 31, because
      // the low bits of a linear congruential step with a power-of-two modulus repeat with short
      // periods.
      state = state * 1664525u + 1013904223u;
      row[x] = qRgb((state >> 8) & 0xff, (state >> 16) & 0xff, (state >> 24) & 0xff);
    }
  }
  return page;
}

struct Completion {
  std::optional<QByteArray> png;
  std::optional<QSError> error;
};

template <typename F>
bool waitUntil(F condition, int ms = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!condition() && clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return condition();
}

struct ScrollTest : ::testing::Test {
  QImage page = noisePage(200, 1200);
  int offset = 0;
  int dx = 0;
  bool answer = true;
  std::vector<Completion> completions;
  std::unique_ptr<QSScrollCaptureController> controller;
  void SetUp() override {
    controller = std::make_unique<QSScrollCaptureController>([this](QSScrollCaptureController::FrameDone done) {
      // With answer false, done is never called, so the frame stays outstanding until frameTimeout
      // runs out.
      if (!answer) return;
      // Each frame is 160 by 300 pixels, with its top-left corner at (dx, offset) in the page.
      QImage frame = page.copy(dx, offset, 160, 300);
      done(qs::platform::encodePng(frame, 1), std::nullopt);
    });
    controller->frameInterval = 20;
    controller->onCompletion = [this](std::optional<QByteArray> png, std::optional<QSError> error) {
      completions.push_back({png, error});
    };
  }
};

TEST_F(ScrollTest, StitchesScrolledFramesAndFinishes) {
  controller->start();
  ASSERT_TRUE(waitUntil([&] { return controller->capturedHeight() == 300; }));
  offset = 100;
  // Moving the window down 100 rows adds exactly those 100 new rows: 300 + 100 = 400.
  ASSERT_TRUE(waitUntil([&] { return controller->capturedHeight() == 400; }));
  EXPECT_EQ(controller->status(), QStringLiteral("已捕获 400 像素高（2 帧）。继续向下滚动，结束时点击“完成”。"));
  controller->finish();
  ASSERT_TRUE(waitUntil([&] { return !completions.empty(); }));
  ASSERT_EQ(completions.size(), 1u);
  ASSERT_TRUE(completions[0].png);
  QImage result = QImage::fromData(*completions[0].png, "PNG");
  EXPECT_EQ(result.size(), QSize(160, 400));
  // The stitched image equals the page's first 400 rows, so no row was doubled or dropped.
  EXPECT_EQ(result.convertToFormat(QImage::Format_RGB32), page.copy(0, 0, 160, 400));
  EXPECT_FALSE(controller->busy());
}

TEST_F(ScrollTest, SidewaysPausesAndFinishKeepsWhatWasStitched) {
  controller->start();
  ASSERT_TRUE(waitUntil([&] { return controller->capturedHeight() == 300; }));
  // A 10-pixel horizontal shift makes the controller pause; finish then keeps the 300 rows
  // stitched before the shift.
  dx = 10;
  ASSERT_TRUE(waitUntil([&] { return controller->paused(); }));
  EXPECT_EQ(controller->status(), QStringLiteral("暂停拼接：检测到画面横移。请保持窗口和水平滚动位置不变。"));
  controller->finish();
  ASSERT_TRUE(waitUntil([&] { return !completions.empty(); }));
  EXPECT_EQ(QImage::fromData(*completions[0].png, "PNG").height(), 300);
}

TEST_F(ScrollTest, CancelReportsOnceAndAMissingFrameTimesOut) {
  controller->start();
  ASSERT_TRUE(waitUntil([&] { return controller->capturedHeight() == 300; }));
  controller->cancel();
  // The second cancel must not report again.
  controller->cancel();
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].error->code, kQSUserCancelledCode);
  // Nothing captured yet: the timeout ends the run.
  answer = false;
  controller->frameTimeout = 50;
  controller->start();
  ASSERT_TRUE(waitUntil([&] { return completions.size() == 2; }));
  EXPECT_EQ(completions[1].error->domain, kQSScrollCaptureDomain);
  EXPECT_EQ(completions[1].error->message, QStringLiteral("获取屏幕画面超时。请检查权限或重试。"));
}

TEST(ScrollControlFrame, TriesAboveBelowRightLeftThenTheCorner) {
  std::vector<QRectF> screens = {QRectF(0, 0, 1280, 800)};
  struct Case {
    QRectF region;
    QRectF bar;
  } cases[] = {
      {QRectF(100, 100, 400, 300), QRectF(100, 406, 200, 60)},       // above
      {QRectF(100, 500, 400, 290), QRectF(100, 434, 200, 60)},       // below
      {QRectF(10, 10, 600, 780), QRectF(616, 730, 200, 60)},         // right
      {QRectF(670, 10, 600, 780), QRectF(464, 730, 200, 60)},        // left
      {QRectF(0, 0, 1280, 800), QRectF()},                           // no room
  };
  // In the first case the region's top edge is at y = 400, so the bar above it starts 6 points
  // higher at 406, left-aligned with the region at x = 100. The full-screen region leaves no room
  // anywhere, so the result is an empty rectangle.
  for (const Case &c : cases) EXPECT_EQ(QSScrollControlFrame(screens, c.region, 200, 60), c.bar) << c.region.x();
}

}  // namespace

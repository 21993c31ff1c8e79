// Window candidates and display snapshots on a fake desktop.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include "native/capture/QSDesktopSnapshot.h"
#include "platform/clock.h"
#include "platform/fake_screen_capture.h"
#include "platform/images.h"

using namespace qs::platform;

namespace {

// Builds a window from number, pid, layer and root rectangle, in that field order.
CaptureWindow window(uint64_t number, int64_t pid, int layer, QRectF root) { return CaptureWindow{number, pid, layer, root}; }

// A parse failure is recorded as a test failure carrying the parser's message, and a default
// desktop is returned so the test can go on.
FakeDesktop desktopOf(const char *json) {
  QString error;
  std::optional<FakeDesktop> d = FakeDesktop::parse(*parseJson(QString::fromUtf8(json)), &error);
  EXPECT_TRUE(d) << error.toStdString();
  return d.value_or(FakeDesktop());
}

template <typename F>
bool waitUntil(F condition, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!condition() && t.elapsed() < ms) {
    QCoreApplication::processEvents();
    QThread::msleep(2);
  }
  return condition();
}

}  // namespace

// Expected list traced: window 1 falls for its layer 20, and 2 stays as our own included window
// despite layer 3. Window 3 clips to width 2 (1440 − 1438), 4 clips to 1 and is dropped, 5 stays
// whole, and 6 has no shareable entry.
TEST(QSDesktopSnapshot, CandidatesFollowTheLayerAndOwnWindowRules) {
  const int64_t self = QCoreApplication::applicationPid();
  QRectF display(0, 0, 1440, 900);
  std::vector<CaptureWindow> ordered = {
      window(1, 500, 20, {0, 0, 500, 500}),    // another application's panel: never
      window(2, self, 3, {10, 10, 50, 50}),    // ours, included below
      window(3, 500, 0, {1438, 100, 10, 10}),  // 2 points visible
      window(4, 500, 0, {1439, 100, 10, 10}),  // 1 point visible
      window(5, 501, 0, {100, 100, 300, 200}),
      window(6, 502, 0, {0, 0, 10, 10}),       // not capturable: no shareable window
  };
  QHash<quint64, CaptureWindow> shareable;
  for (const CaptureWindow &w : ordered)
    if (w.number != 6) shareable.insert(w.number, w);
  QSWindowNumbers included{2};
  std::vector<QSWindowCandidate> got = QSDesktopWindowCandidates(shareable, ordered, &included, display);
  std::vector<QSWindowCandidate> expected = {{2, {10, 10, 50, 50}}, {3, {1438, 100, 2, 10}}, {5, {100, 100, 300, 200}}};
  EXPECT_EQ(got, expected);
  // Without a set none of our windows stays.
  EXPECT_EQ(QSDesktopWindowCandidates(shareable, ordered, nullptr, display).size(), 2u);
  // A display left of the main one: rectangles relative to its own top-left corner.
  std::vector<QSWindowCandidate> left =
      QSDesktopWindowCandidates(shareable, {window(5, 501, 0, {-300, 50, 100, 100})}, nullptr, QRectF(-1920, 0, 1920, 1080));
  // Empty because geometry is read from the shareable map, whose window 5 sits at x 100, off this
  // display; the ordered list only supplies numbers and order.
  ASSERT_TRUE(left.empty());
  shareable.insert(7, window(7, 501, 0, {-300, 50, 100, 100}));
  left = QSDesktopWindowCandidates(shareable, {window(7, 501, 0, {-300, 50, 100, 100})}, nullptr, QRectF(-1920, 0, 1920, 1080));
  ASSERT_EQ(left.size(), 1u);
  // -300 minus the display's -1920 gives 1620.
  EXPECT_EQ(left[0].rect, QRectF(1620, 50, 100, 100));
}

// Cases traced: 16384 × 2 = 32768 fits the side limit, but 1221 × 2 = 2442 gives 32768 × 2442 =
// 80,019,456 pixels, over 80,000,000. 32768 × 2441 = 79,986,688 passes, and 2442 at scale 1 is
// refused again.
TEST(QSDesktopSnapshot, SizesAreRoundedAndLimitedBeforeAnyRequest) {
  ManualClock clock;
  FakeScreenCapture capture(desktopOf(R"({"displays": [{"id": 1, "frame": [0, 0, 16384, 1221], "scale": 2}]})"), clock);
  struct Case {
    QRectF root;
    double scale;
    bool refused;
  } cases[] = {{{0, 0, 16384, 1221}, 2, true}, {{0, 0, 32768, 2441}, 1, false}, {{0, 0, 32768, 2442}, 1, true}};
  for (const Case &c : cases) {
    CaptureDisplay d{1, c.root, c.root, c.scale};
    int before = capture.screenshotRequests();
    std::optional<QSError> refusal;
    // sync ends up true only when the completion has run before QSDesktopSnapshot returns, with no
    // PNG.
    bool sync = false;
    if (c.refused) {
      QSDesktopSnapshot(capture, d, {}, {}, [&](std::optional<QByteArray> png, QImage, std::optional<QSError> e) {
        sync = !png;
        refusal = e;
      });
      EXPECT_TRUE(sync);
      ASSERT_TRUE(refusal);
      EXPECT_EQ(refusal->message, QStringLiteral("屏幕尺寸无法处理，请调整显示器分辨率后重试。"));
      // An unchanged request count shows the limits are applied before the capture is asked for
      // pixels.
      EXPECT_EQ(capture.screenshotRequests(), before);
    } else {
      EXPECT_EQ(QSDesktopPixelSize(d), QSize(32768, 2441));
    }
  }
  EXPECT_EQ(QSDesktopPixelSize(CaptureDisplay{1, {0, 0, 1512, 982}, {}, 2, {}}), QSize(3024, 1964));
  // 100.25 × 2 = 200.5, rounded away from zero to 201; 10 × 2 gives 20.
  EXPECT_EQ(QSDesktopPixelSize(CaptureDisplay{1, {0, 0, 100.25, 10}, {}, 2, {}}), QSize(201, 20));
  // At 1.75 a 1920 × 1080 display is 1097 × 617 points, which give back 1920 × 1080 only by luck
  // of rounding; the display's own pixel rectangle decides.
  EXPECT_EQ(QSDesktopPixelSize(CaptureDisplay{1, {0, 0, 1097, 617}, {}, 1.75, {0, 0, 1920, 1080}}), QSize(1920, 1080));
}

// A 100 × 50 point display at scale 2 gives 200 × 100 pixels. Window 11 covers pixels 20–60 ×
// 20–40, so (30, 30) is red. Our own window would cover 80–120 × 20–40 and so (90, 30), but its
// pid is excluded.
TEST(QSDesktopSnapshot, TheFakeDesktopPaintsBackgroundAndWindowsAtTheDisplayScale) {
  ManualClock clock;
  FakeScreenCapture capture(desktopOf(R"({"displays": [{"id": 7, "frame": [0, 0, 100, 50], "scale": 2, "background": "#102030"}],
      "windows": [{"id": 11, "pid": 900, "frame": [10, 10, 20, 10], "fill": "#ff0000"},
                  {"id": 12, "pid": "self", "frame": [40, 10, 20, 10], "fill": "#00ff00"}]})"),
                            clock);
  std::vector<CaptureDisplay> screens = capture.screens();
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].frame, QRectF(0, 0, 100, 50));
  std::optional<QByteArray> png;
  QImage pixels;
  const int64_t self = QCoreApplication::applicationPid();
  QSDesktopSnapshot(capture, screens[0], {self}, {}, [&](std::optional<QByteArray> p, QImage i, std::optional<QSError>) {
    png = p;
    pixels = i;
  });
  // The completion can arrive later from the capture, so the test waits for it while pumping
  // events.
  ASSERT_TRUE(waitUntil([&] { return png.has_value(); }));
  std::optional<QImage> decoded = decodeImage(*png, ImageLimits{32768, 80000000});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), QSize(200, 100));
  EXPECT_EQ(decoded->pixel(2, 2), qRgb(0x10, 0x20, 0x30));
  EXPECT_EQ(decoded->pixel(30, 30), qRgb(255, 0, 0));
  EXPECT_EQ(decoded->pixel(90, 30), qRgb(0x10, 0x20, 0x30));  // our window is left out
  EXPECT_EQ(pixels.size(), QSize(200, 100));
}

// Each text is wrong in one place: not an object, displays not an array, a negative id, a zero
// width, a pid string other than self, and unaccepted latency and permission values. Each must
// fail with a non-empty message.
TEST(QSDesktopSnapshot, MalformedDescriptionsSayWhy) {
  const char *bad[] = {R"([])", R"({"displays": 3})", R"({"displays": [{"id": -1, "frame": [0, 0, 1, 1]}]})",
                       R"({"displays": [{"id": 1, "frame": [0, 0, 0, 1]}]})",
                       R"({"displays": [], "windows": [{"id": 1, "pid": "other", "frame": [0, 0, 1, 1]}]})",
                       R"({"displays": [], "latency": "soon"})", R"({"displays": [], "permission": "maybe"})"};
  for (const char *text : bad) {
    QString error;
    EXPECT_FALSE(FakeDesktop::parse(*parseJson(QString::fromUtf8(text)), &error)) << text;
    EXPECT_FALSE(error.isEmpty());
  }
}

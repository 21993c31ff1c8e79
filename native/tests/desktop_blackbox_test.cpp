// Capture on a real desktop: a screen of 1920 × 1080 with a window manager, a tray and other
// clients (an xterm with core-font text, a client whose pixels have a zero padding byte, plain
// coloured windows), at Qt scale factors 1, 1.5 and 2. What the user gets (the clipboard read by
// xclip, the saved PNG, the pinned window read by import) is compared with the screen's own
// pixels of the same region; the released program is driven by real keys and pointer where they
// reach, the test driver where only it can.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <array>
#include <cmath>
#include <gtest/gtest.h>

#include "blackbox_support.h"
#include "desktop_rig.h"

using namespace qs::platform;
using namespace blackbox;

namespace {

const QStringList kXtermLines = {
    QStringLiteral("Quobi Snap desktop rig: core font text 0123456789"),
    QStringLiteral("The quick brown fox jumps over the lazy dog."),
    QStringLiteral("[]{}()<>|/\\\\ ~!@#$%^&*_+-= ;:'\",.?"),
    QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz"),
};

// The scene every pixel case captures: text on the left, the zero-padding client in the middle,
// two coloured windows on the right.
std::unique_ptr<DesktopRig> sceneRig(DesktopRig::Options options = {}) {
  auto rig = std::make_unique<DesktopRig>(options);
  if (!rig->ok()) return rig;
  EXPECT_TRUE(rig->startXterm(QPoint(0, 70), kXtermLines)) << s(rig->error());
  EXPECT_TRUE(rig->startPaddingWindow(QRect(520, 60, 400, 300))) << s(rig->error());
  EXPECT_TRUE(rig->startColorWindows({QStringLiteral("960,60,300,200,ff0000"), QStringLiteral("960,300,300,200,20a0ff")}))
      << s(rig->error());
  return rig;
}

// The region every pixel case selects, in device pixels: its corners are whole points at
// scales 1, 1.5 and 2, so the user's drag in points lands on exactly these pixels.
const QRect kRegion(24, 96, 1212, 360);

bool missingTools() {
  for (const char *p : {"Xvfb", "openbox", "trayer", "xterm", "xclip", "import", "xdotool", "xprop"})
    if (!hasProgram(QString::fromLatin1(p))) return true;
  return qEnvironmentVariableIsEmpty("QS_PADDING_WINDOW") || qEnvironmentVariableIsEmpty("QS_COLOR_WINDOWS");
}

QString scaleName(double scale) { return QString::number(scale).replace(QLatin1Char('.'), QLatin1Char('_')); }

// The program's full-screen overlay window, while there is one.
std::optional<DesktopRig::Window> overlayOf(const DesktopRig &rig, qint64 pid, QSize screen) {
  for (const DesktopRig::Window &w : rig.windowsOf(pid))
    if (w.geometry.size() == screen) return w;
  return std::nullopt;
}

QString describe(const QImage &got, const QImage &want) {
  return QStringLiteral("got %1×%2, want %3×%4, %5 pixels differ, %6 not opaque")
      .arg(got.width())
      .arg(got.height())
      .arg(want.width())
      .arg(want.height())
      .arg(differingPixels(got, want))
      .arg(translucentPixels(got));
}

void xkey(const QString &keys) { EXPECT_TRUE(xdotool({QStringLiteral("key"), keys})); }

void dragPixels(QPoint from, QPoint to) {
  auto n = [](int v) { return QString::number(v); };
  EXPECT_TRUE(xdotool({QStringLiteral("mousemove"), n(from.x()), n(from.y()), QStringLiteral("mousedown"), QStringLiteral("1"),
                       QStringLiteral("mousemove"), n((from.x() + to.x()) / 2), n((from.y() + to.y()) / 2),
                       QStringLiteral("mousemove"), n(to.x()), n(to.y()), QStringLiteral("mouseup"), QStringLiteral("1")}));
}

}  // namespace

// The released program with real keys and pointer: the capture hot key, a drag, Return copies.
// The clipboard, read by another client, holds the screen's pixels, every one opaque; the tray
// icon stays through a confirmed and a cancelled capture and its menu opens afterwards.
TEST(DesktopBlackbox, CopiedRegionIsTheScreensPixelsAndTheTraySurvives) {
  if (missingTools()) GTEST_SKIP() << "needs Xvfb, openbox, trayer, xterm, xclip, xprop, ImageMagick and xdotool";
  for (double scale : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE(scale);
    std::unique_ptr<DesktopRig> rig = sceneRig();
    ASSERT_TRUE(rig->ok()) << s(rig->error());
    BlackboxApp app(QStringLiteral("desktop-copy-") + scaleName(scale), kReleasedInfo);
    app.setEnv(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
    app.start({});
    qint64 pid = app.process().processId();
    std::vector<DesktopRig::Window> icons;
    ASSERT_TRUE(DesktopRig::waitFor([&] { return !(icons = rig->trayIcons()).empty(); })) << "no tray icon";
    const QRect icon = icons.front().geometry;
    xdotool({QStringLiteral("mousemove"), QStringLiteral("1700"), QStringLiteral("900")});
    ASSERT_TRUE(rig->waitForStillScreen());
    const QImage screen = rig->screenshot();
    ASSERT_FALSE(screen.isNull());

    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      xkey(QStringLiteral("ctrl+shift+1"));
      ASSERT_TRUE(DesktopRig::waitFor([&] { return overlayOf(*rig, pid, QSize(1920, 1080)).has_value(); })) << "no overlay";
      if (round == 0) {
        dragPixels(kRegion.topLeft(), kRegion.topLeft() + QPoint(kRegion.width(), kRegion.height()));
        xkey(QStringLiteral("Return"));
      } else {
        xkey(QStringLiteral("Escape"));
      }
      ASSERT_TRUE(DesktopRig::waitFor([&] { return !overlayOf(*rig, pid, QSize(1920, 1080)); })) << "the overlay stays";
      // The tray icon is back at its place and size.
      EXPECT_TRUE(DesktopRig::waitFor([&] {
        for (const DesktopRig::Window &w : rig->trayIcons())
          if (w.geometry == icon) return true;
        return false;
      })) << "the tray icon is gone";
      if (round == 0) {
        QImage clip;
        ASSERT_TRUE(DesktopRig::waitFor([&] { return !(clip = rig->clipboardImage()).isNull(); })) << "no image on the clipboard";
        QImage want = screen.copy(kRegion);
        EXPECT_EQ(translucentPixels(clip), 0) << s(describe(clip, want));
        EXPECT_EQ(differingPixels(clip, want), 0) << s(describe(clip, want));
        if (differingPixels(clip, want) != 0) clip.save(app.path(QStringLiteral("clipboard.png")));
      }
    }
    // The tray's menu opens on a click: a new window of the program appears, and Escape closes it.
    size_t before = rig->windowsOf(pid).size();
    xdotool({QStringLiteral("mousemove"), QString::number(icon.center().x()), QString::number(icon.center().y()),
             QStringLiteral("click"), QStringLiteral("1")});
    EXPECT_TRUE(DesktopRig::waitFor([&] { return rig->windowsOf(pid).size() > before; })) << "the tray menu did not open";
    xkey(QStringLiteral("Escape"));
    app.process().terminate();
    RunResult r = app.finish();
    EXPECT_EQ(r.status, 0) << s(r.err);
  }
}

namespace {

// A run of the test identity whose script goes in phases: phase n waits for "go<n>", runs its
// steps and marks "done<n>"; between phases the test waits for what the user would see.
class DesktopCase {
 public:
  DesktopCase(const QString &name, double scale, const QStringList &phases) : app_(name, kTestInfo) {
    app_.setEnv(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
    QString steps = QStringLiteral("[");
    for (int n = 1; n <= phases.size(); ++n)
      steps += QStringLiteral(R"({"waitFor": "@/go%1", "timeout": 120}, %2, {"dump": "@/dump%1.json"}, {"mark": "@/done%1"}, )")
                   .arg(n)
                   .arg(phases[n - 1]);
    steps += QStringLiteral(R"({"waitFor": "@/go-quit", "timeout": 120}, {"quit": true}])");
    app_.setScript(scriptIn(app_, steps));
  }
  BlackboxApp &app() { return app_; }
  QString path(const QString &name) const { return app_.path(name); }
  Json phase(int n) {
    touch(app_.path(QStringLiteral("go%1").arg(n)));
    EXPECT_TRUE(waitForFile(app_.path(QStringLiteral("done%1").arg(n)), 60000)) << "phase " << n;
    Json dump = app_.readJson(QStringLiteral("dump%1.json").arg(n)).value_or(Json());
    EXPECT_EQ(count(at(dump, u"scriptErrors")), 0u) << "phase " << n << ": " << s(toText(at(dump, u"scriptErrors")));
    return dump;
  }
  RunResult quit() {
    touch(app_.path(QStringLiteral("go-quit")));
    return app_.finish(60000);
  }

 private:
  BlackboxApp app_;
};

QString regionJson(const QRect &r) { return QStringLiteral("[%1, %2, %3, %4]").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); }

// Mean colour of an image.
std::array<double, 3> meanOf(const QImage &image) {
  std::array<double, 3> sum{0, 0, 0};
  QImage x = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < x.height(); ++y)
    for (int i = 0; i < x.width(); ++i) {
      QRgb p = x.pixel(i, y);
      sum[0] += qRed(p);
      sum[1] += qGreen(p);
      sum[2] += qBlue(p);
    }
  double n = std::max<double>(1, static_cast<double>(x.width()) * x.height());
  return {sum[0] / n, sum[1] / n, sum[2] / n};
}

}  // namespace

// The test identity through its driver: save to a file, a mosaic over real content copied, and
// a pin, each against the screen's pixels.
TEST(DesktopBlackbox, SavedMosaicAndPinnedRegionsShowTheScreensPixels) {
  if (missingTools()) GTEST_SKIP() << "needs Xvfb, openbox, trayer, xterm, xclip, xprop, ImageMagick and xdotool";
  for (double scale : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE(scale);
    std::unique_ptr<DesktopRig> rig = sceneRig();
    ASSERT_TRUE(rig->ok()) << s(rig->error());
    // Mosaic regions, image pixels: one over the red window, one over the zero-padding client.
    const QRect redPart(1000, 120, 200, 120), paddingPart(600, 120, 240, 192);
    QString region = regionJson(kRegion);
    QString mosaic = QStringLiteral(
        R"({"editorAnnotate": {"id": "m1", "type": "mosaic", "x": %1, "y": %2, "width": %3, "height": %4, "blockSize": 16}},
           {"editorAnnotate": {"id": "m2", "type": "mosaic", "x": %5, "y": %6, "width": %7, "height": %8, "blockSize": 16}})")
                         .arg(redPart.x()).arg(redPart.y()).arg(redPart.width()).arg(redPart.height())
                         .arg(paddingPart.x()).arg(paddingPart.y()).arg(paddingPart.width()).arg(paddingPart.height());
    DesktopCase c(QStringLiteral("desktop-outputs-") + scaleName(scale), scale,
                  {QStringLiteral(R"({"menu": "截图…"}, {"waitUntil": {"path": "capture.overlays", "count": 1}, "timeout": 30})"),
                   QStringLiteral(R"({"editorRegion": %1}, {"panel": "@/saved.png"}, {"editorToolbar": "host.save"})").arg(region),
                   QStringLiteral(R"({"menu": "截图…"}, {"waitUntil": {"path": "capture.overlays", "count": 1}, "timeout": 30})"),
                   QStringLiteral(R"({"editorRegion": %1}, %2, {"editorToolbar": "host.confirm"})").arg(region, mosaic),
                   QStringLiteral(R"({"menu": "截图…"}, {"waitUntil": {"path": "capture.overlays", "count": 1}, "timeout": 30})"),
                   QStringLiteral(R"({"editorRegion": %1}, {"editorToolbar": "builtin.image.pin"})").arg(region)});
    c.app().start({});
    qint64 pid = c.app().process().processId();
    ASSERT_TRUE(DesktopRig::waitFor([&] { return !rig->trayIcons().empty(); })) << "no tray icon";
    xdotool({QStringLiteral("mousemove"), QStringLiteral("1700"), QStringLiteral("900")});
    ASSERT_TRUE(rig->waitForStillScreen());
    const QImage screen = rig->screenshot();
    const QImage want = screen.copy(kRegion);
    auto overlayShown = [&] { return overlayOf(*rig, pid, QSize(1920, 1080)).has_value(); };

    // Saved.
    c.phase(1);
    ASSERT_TRUE(DesktopRig::waitFor(overlayShown)) << "no overlay";
    c.phase(2);
    ASSERT_TRUE(DesktopRig::waitFor([&] { return !overlayShown(); }));
    QImage saved(c.path(QStringLiteral("saved.png")));
    EXPECT_EQ(translucentPixels(saved), 0) << s(describe(saved, want));
    EXPECT_EQ(differingPixels(saved, want), 0) << s(describe(saved, want));

    // Mosaics over the red window and over the zero-padding client: the content's blocks.
    c.phase(3);
    ASSERT_TRUE(DesktopRig::waitFor(overlayShown)) << "no overlay";
    Json copied = c.phase(4);
    EXPECT_EQ(count(at(copied, u"scriptErrors")), 0u) << s(toText(at(copied, u"scriptErrors")));
    ASSERT_TRUE(DesktopRig::waitFor([&] { return !overlayShown(); }));
    QImage clip;
    ASSERT_TRUE(DesktopRig::waitFor([&] { return !(clip = rig->clipboardImage()).isNull(); })) << "no image on the clipboard";
    ASSERT_EQ(clip.size(), kRegion.size());
    EXPECT_EQ(translucentPixels(clip), 0);
    QImage red = clip.copy(redPart.translated(-kRegion.topLeft()));
    for (int y = 0; y < red.height(); y += 7)
      for (int x = 0; x < red.width(); x += 7) ASSERT_EQ(red.pixel(x, y), qRgb(255, 0, 0)) << x << "," << y;
    QImage padded = clip.copy(paddingPart.translated(-kRegion.topLeft()));
    std::array<double, 3> got = meanOf(padded), expected = meanOf(screen.copy(paddingPart));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], expected[k], 12) << "channel " << k;
    QSet<QRgb> blocks;
    for (int y = 0; y < padded.height(); y += 16)
      for (int x = 0; x < padded.width(); x += 16) blocks.insert(padded.pixel(x, y));
    EXPECT_GT(blocks.size(), 20) << "the mosaic shows no blocks of the content";
    // Outside the mosaics the copy is the screen.
    EXPECT_EQ(differingPixels(clip.copy(0, 0, 400, 20), want.copy(0, 0, 400, 20)), 0);

    // Pinned: the pin window shows the region's pixels.
    c.phase(5);
    ASSERT_TRUE(DesktopRig::waitFor(overlayShown)) << "no overlay";
    Json pinned = c.phase(6);
    unsigned long pinWindow = static_cast<unsigned long>(num(at(at(at(pinned, u"pins"), 0), u"windowId")));
    ASSERT_GT(pinWindow, 0u) << s(toText(at(pinned, u"pins")));
    ASSERT_TRUE(DesktopRig::waitFor([&] {
      for (const DesktopRig::Window &w : rig->windowsOf(pid))
        if (w.id == pinWindow) return true;
      return false;
    })) << "the pin is not shown";
    ASSERT_TRUE(rig->waitForStillScreen());
    QImage pin = rig->windowImage(pinWindow);
    ASSERT_EQ(pin.size(), want.size());
    // A new pin is selected: its ring covers 4 points along the edges.
    int ring = static_cast<int>(std::ceil(4 * scale));
    QRect inside = QRect(QPoint(0, 0), want.size()).adjusted(ring, ring, -ring, -ring);
    EXPECT_EQ(differingPixels(pin.copy(inside), want.copy(inside)), 0) << s(describe(pin.copy(inside), want.copy(inside)));
    if (differingPixels(pin.copy(inside), want.copy(inside)) != 0) pin.save(c.path(QStringLiteral("pin-window.png")));
    RunResult r = c.quit();
    EXPECT_EQ(r.status, 0) << s(r.err);
  }
}

namespace {

// Where a window lies in the manager's stacking order (bottom 0); -1 when it is not managed.
int stackIndex(const std::vector<unsigned long> &order, unsigned long window) {
  for (size_t i = 0; i < order.size(); ++i)
    if (order[i] == window) return static_cast<int>(i);
  return -1;
}

}  // namespace

// Windows opened from an overlay come above it with the keyboard, and give the keyboard back
// when they close; a press on a text box's handle during in-place editing leaves the pointer
// free for other clients once released, as does an overlay merely open.
TEST(DesktopBlackbox, WindowsFromAnOverlayStackAboveItAndGrabsAreGivenBack) {
  if (missingTools()) GTEST_SKIP() << "needs Xvfb, openbox, trayer, xterm, xclip, xprop, ImageMagick and xdotool";
  std::unique_ptr<DesktopRig> rig = sceneRig();
  ASSERT_TRUE(rig->ok()) << s(rig->error());
  QString region = regionJson(kRegion);
  DesktopCase c(QStringLiteral("desktop-stacking"), 1,
                {QStringLiteral(R"({"menu": "截图…"}, {"waitUntil": {"path": "capture.overlays", "count": 1}, "timeout": 30})"),
                 QStringLiteral(R"({"editorRegion": %1}, {"textTool": "recognize"})").arg(region),
                 QStringLiteral(R"({"mark": "@/escaped"})"),
                 QStringLiteral(R"({"editorToolbar": "builtin.image.text"}, {"editorClick": [300, 200]})")});
  // The zero-padding client says its outer 7, 8, 5 and 9 pixels are a client-side shadow.
  QString padding = QString::fromUtf8(DesktopRig::run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"),
                                                                                  QStringLiteral("qs-padding-window")})
                                          .value_or(QByteArray()))
                        .trimmed();
  unsigned long paddingWindow = padding.toULong();
  ASSERT_GT(paddingWindow, 0u);
  ASSERT_TRUE(DesktopRig::run(QStringLiteral("xprop"), {QStringLiteral("-id"), padding, QStringLiteral("-f"),
                                                        QStringLiteral("_GTK_FRAME_EXTENTS"), QStringLiteral("32c"),
                                                        QStringLiteral("-set"), QStringLiteral("_GTK_FRAME_EXTENTS"),
                                                        QStringLiteral("7,8,5,9")}));
  c.app().start({});
  qint64 pid = c.app().process().processId();
  ASSERT_TRUE(DesktopRig::waitFor([&] { return !rig->trayIcons().empty(); })) << "no tray icon";
  Json shown = c.phase(1);
  // Its window candidate: the frame the manager draws around it, without the shadow.
  QRect client = rig->geometryOf(paddingWindow);
  std::vector<uint32_t> e = rig->frameExtents(paddingWindow);
  QRect expected = client.adjusted(-int(e[0]) + 7, -int(e[2]) + 5, int(e[1]) - 8, int(e[3]) - 9);
  Json candidate;
  for (const Json &w : at(at(at(at(shown, u"capture"), u"overlays"), 0), u"windows").as_array())
    if (static_cast<unsigned long>(num(at(w, u"windowId"))) == paddingWindow) candidate = at(w, u"rect");
  EXPECT_EQ(candidate, rect(expected.x(), expected.y(), expected.width(), expected.height())) << s(toText(candidate));
  std::optional<DesktopRig::Window> overlay;
  ASSERT_TRUE(DesktopRig::waitFor([&] { return (overlay = overlayOf(*rig, pid, QSize(1920, 1080))).has_value(); }));
  EXPECT_TRUE(DesktopRig::waitFor([&] { return rig->activeWindow() == overlay->id; })) << "the overlay has no keyboard";
  EXPECT_TRUE(rig->pointerGrabbable()) << "an open overlay holds the pointer";

  // The recognised-text window: a new window of the program, above the overlay, with the keyboard.
  std::vector<DesktopRig::Window> before = rig->windowsOf(pid);
  c.phase(2);
  unsigned long textWindow = 0;
  ASSERT_TRUE(DesktopRig::waitFor([&] {
    for (const DesktopRig::Window &w : rig->windowsOf(pid)) {
      bool known = false;
      for (const DesktopRig::Window &b : before) known = known || b.id == w.id;
      if (!known && stackIndex(rig->stackingOrder(), w.id) >= 0) textWindow = w.id;
    }
    return textWindow != 0;
  })) << "no text window";
  EXPECT_TRUE(DesktopRig::waitFor([&] {
    std::vector<unsigned long> order = rig->stackingOrder();
    return stackIndex(order, textWindow) > stackIndex(order, overlay->id);
  })) << "the text window is below the overlay";
  EXPECT_TRUE(DesktopRig::waitFor([&] { return rig->activeWindow() == textWindow; })) << "the text window has no keyboard";
  // Escape goes to it, not to the overlay, which stays.
  xkey(QStringLiteral("Escape"));
  Json afterEscape = c.phase(3);  // a turn of the program's loop after the key
  EXPECT_EQ(count(at(afterEscape, u"textWindows")), 1u);
  EXPECT_TRUE(overlayOf(*rig, pid, QSize(1920, 1080)).has_value()) << "Escape reached the overlay";
  // Closed through the window manager (Alt+F4), it gives the keyboard back to the overlay.
  xkey(QStringLiteral("alt+F4"));
  EXPECT_TRUE(DesktopRig::waitFor([&] {
    for (const DesktopRig::Window &w : rig->windowsOf(pid))
      if (w.id == textWindow) return false;
    return true;
  })) << "the text window did not close";
  EXPECT_TRUE(DesktopRig::waitFor([&] { return rig->activeWindow() == overlay->id; })) << "the keyboard did not come back";

  // In-place text editing: a press and release on the box's top-left handle.
  Json editing = c.phase(4);
  // The box being edited, image pixels (at scale 1 the screen's).
  const Json &preview = at(at(at(at(editing, u"editors"), 0), u"edit"), u"preview");
  QRect box(static_cast<int>(num(at(preview, u"x"))), static_cast<int>(num(at(preview, u"y"))),
            static_cast<int>(num(at(preview, u"width"))), static_cast<int>(num(at(preview, u"height"))));
  ASSERT_EQ(text(at(preview, u"type")), QStringLiteral("text")) << s(toText(at(at(editing, u"editors"), 0)));
  auto n = [](int v) { return QString::number(v); };
  xdotool({QStringLiteral("mousemove"), n(box.x() + 1), n(box.y() + 1), QStringLiteral("mousedown"), QStringLiteral("1")});
  xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
  EXPECT_TRUE(DesktopRig::waitFor([&] { return rig->pointerGrabbable(); }, 5000)) << "the pointer stays grabbed";
  RunResult r = c.quit();
  EXPECT_EQ(r.status, 0) << s(r.err);
}

// The capture self-test on a real X server: its picture of the editor shows the properties
// strip's values and the colour emoji of its text annotation.
TEST(DesktopBlackbox, CaptureSelfTestPictureShowsFieldValuesAndEmoji) {
  if (missingTools()) GTEST_SKIP() << "needs Xvfb, openbox, trayer, xterm, xclip, xprop, ImageMagick and xdotool";
  DesktopRig rig(DesktopRig::Options{});
  ASSERT_TRUE(rig.ok()) << s(rig.error());
  BlackboxApp app(QStringLiteral("desktop-capture-smoke"), kTestInfo);
  app.setEnv(QStringLiteral("QUOBISNAP_NATIVE_OUTPUT"), app.path(QStringLiteral("out")));
  RunResult r = app.run({QStringLiteral("--capture-smoke")}, 60000);
  ASSERT_EQ(r.status, 0) << s(r.err);
  QImage editor(app.path(QStringLiteral("out/editor.png")));
  ASSERT_FALSE(editor.isNull());
  // Ink inside the opacity and stroke fields (right of their labels in the strip).
  auto inkIn = [&](const QRect &area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x) n += qGray(editor.pixel(x, y)) < 110;
    return n;
  };
  EXPECT_GT(inkIn(QRect(212, 60, 26, 22)), 15) << "the opacity field is empty";
  EXPECT_GT(inkIn(QRect(289, 60, 20, 22)), 8) << "the stroke field is empty";
  // The check-mark emoji in colour: light green, unlike the annotations' pure colours.
  int emoji = 0;
  for (int y = 0; y < editor.height(); ++y)
    for (int x = 0; x < editor.width(); ++x) {
      QColor c = editor.pixelColor(x, y);
      emoji += c.red() > 80 && c.red() < 180 && c.green() > 150 && c.blue() < 110;
    }
  EXPECT_GT(emoji, 300) << "no colour emoji";
}

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

// Screen capture of the installed program on a real X server: overlays over another client's
// windows and over a fake desktop, region and window selection with real pointer and keys
// (xdotool), every failure of a capture session, and renders of annotation documents.
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

#include "blackbox_support.h"

using namespace qs::platform;
using namespace blackbox;

namespace {

// One run of the program whose script goes through phases: phase n waits for "go<n>", runs its
// steps (which wait for the state the pointer and keys sent before it lead to), dumps to
// "dump<n>.json" and marks "done<n>".
class CaptureCase : public PhasedCase {
 public:
  // phases: the steps of each phase, run before its dump.
  CaptureCase(const QString &name, const QString &prelude, const QStringList &phases) : PhasedCase(name, kTestInfo, 60) {
    QString steps = QStringLiteral("[") + prelude;
    for (int n = 1; n <= phases.size(); ++n)
      steps += QStringLiteral(R"(, {"waitFor": "@/go%1", "timeout": 60}%2, {"dump": "@/dump%1.json"}, {"mark": "@/done%1"})")
                   .arg(n)
                   .arg(phases[n - 1].isEmpty() ? QString() : QStringLiteral(", ") + phases[n - 1]);
    steps += QStringLiteral(R"(, {"quit": true}])");
    app_.setScript(steps.replace(QStringLiteral("@/"), app_.root() + QLatin1Char('/')));
  }
  void writeFile(const QString &name, const QString &content) { blackbox::writeFile(app_.path(name), content.toUtf8()); }
};

// A step that waits for a value of overlay 0.
QString untilOverlay(const QString &path, const QString &value) {
  return QStringLiteral(R"({"waitUntil": {"path": "capture.overlays.0.%1", "equals": %2}})").arg(path, value);
}

const Json &overlay(const Json &dump, size_t i) { return at(at(at(dump, u"capture"), u"overlays"), i); }

std::vector<QString> alertTexts(const Json &dump) {
  std::vector<QString> out;
  for (const Json &a : at(dump, u"alerts").as_array()) out.push_back(text(at(a, u"informative")));
  return out;
}

bool near(QRgb a, QRgb b, int tolerance = 3) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

}  // namespace

// Another client's coloured windows under the overlay of the real screen.
TEST(CaptureBlackbox, AnotherClientsWindowsAreFrozenOfferedAndSelected) {
  if (!xAvailable()) GTEST_SKIP() << "needs an X display and xdotool";
  CaptureCase c(QStringLiteral("capture-x11"), QStringLiteral(R"({"waitFor": "@/go0", "timeout": 60}, {"menu": "截图…"},
      {"waitUntil": {"path": "capture.overlays", "count": 1}}, {"snapshot": {"overlay": 0, "path": "@/frozen.png"}})"),
                {untilOverlay(QStringLiteral("key"), QStringLiteral("true")),
                 untilOverlay(QStringLiteral("hover"), QStringLiteral("[100, 100, 300, 200]")),
                 untilOverlay(QStringLiteral("document.viewport"), QStringLiteral(R"({"x": 100, "y": 100, "width": 300, "height": 200})")),
                 untilOverlay(QStringLiteral("document.viewport"), QStringLiteral(R"({"x": 4, "y": 100, "width": 1179, "height": 699})")),
                 // The drag that Escape ends leaves nothing to wait for: the next phase's Escape
                 // comes after it in the X event queue.
                 QString(), QStringLiteral(R"({"waitUntil": {"path": "capture.overlays", "count": 0}})")});
  ASSERT_TRUE(c.startWindows({QStringLiteral("100,100,300,200,ff0000"), QStringLiteral("600,200,200,150,00c000")}));
  xdotool({QStringLiteral("mousemove"), QStringLiteral("20"), QStringLiteral("20")});
  c.app().start({});
  c.touch(QStringLiteral("go0"));

  // The overlay: the frozen colours and both windows as candidates, front-most first.
  Json d1 = c.phase(1);
  const Json &o = overlay(d1, 0);
  ASSERT_TRUE(o.is_object()) << toText(d1).toStdString();
  EXPECT_EQ(at(o, u"key"), Json(true));
  EXPECT_EQ(at(o, u"geometry"), rect(0, 0, 1280, 800));
  JsonArray windows = at(o, u"windows").as_array();
  std::vector<Json> rects;
  for (const Json &w : windows) rects.push_back(at(w, u"rect"));
  EXPECT_NE(std::find(rects.begin(), rects.end(), rect(100, 100, 300, 200)), rects.end());
  EXPECT_NE(std::find(rects.begin(), rects.end(), rect(600, 200, 200, 150)), rects.end());
  QImage frozen(c.app().path(QStringLiteral("frozen.png")));
  ASSERT_FALSE(frozen.isNull());
  EXPECT_EQ(frozen.pixel(200, 200), qRgb(255, 0, 0));
  EXPECT_EQ(frozen.pixel(700, 250), qRgb(0, 0xc0, 0));
  EXPECT_EQ(text(at(o, u"hint")), QStringLiteral("拖动框选或单击窗口 · Esc 取消"));

  // Hovering a window highlights it: the rest of the screen is dimmed by 0.48.
  xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("200")});
  Json d2 = c.phase(2);
  EXPECT_EQ(at(overlay(d2, 0), u"hover"), rect(100, 100, 300, 200));
  EXPECT_EQ(text(at(overlay(d2, 0), u"label")), QStringLiteral("300 × 200 px"));
  QImage s2 = waitForScreen([](const QImage &i) { return near(i.pixel(700, 250), qRgb(0, qRound(0xc0 * 0.52), 0)); });
  EXPECT_TRUE(near(s2.pixel(700, 250), qRgb(0, qRound(0xc0 * 0.52), 0))) << std::hex << s2.pixel(700, 250);
  EXPECT_TRUE(near(s2.pixel(200, 250), qRgb(255, 0, 0)));

  // A click with 2 points of jitter selects the window's rectangle.
  xdotool({QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"), QStringLiteral("202"),
           QStringLiteral("200"), QStringLiteral("mouseup"), QStringLiteral("1")});
  Json d3 = c.phase(3);
  EXPECT_EQ(at(overlay(d3, 0), u"hasCaptureRegion"), Json(true));
  EXPECT_EQ(at(at(overlay(d3, 0), u"document"), u"viewport"),
            parse(QStringLiteral(R"({"x": 100, "y": 100, "width": 300, "height": 200})")));
  EXPECT_EQ(text(at(overlay(d3, 0), u"cursor")), QStringLiteral("arrow"));

  // The bottom-right handle dragged past the screen clamps to it; a press 4 points outside the
  // left edge moves the region.
  xdotool({QStringLiteral("mousemove"), QStringLiteral("400"), QStringLiteral("300"), QStringLiteral("mousedown"),
           QStringLiteral("1"), QStringLiteral("mousemove"), QStringLiteral("900"), QStringLiteral("700"),
           QStringLiteral("mousemove"), QStringLiteral("1279"), QStringLiteral("799"), QStringLiteral("mouseup"),
           QStringLiteral("1")});
  xdotool({QStringLiteral("mousemove"), QStringLiteral("96"), QStringLiteral("250"), QStringLiteral("mousedown"),
           QStringLiteral("1"), QStringLiteral("mousemove"), QStringLiteral("60"), QStringLiteral("250"),
           QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("250"), QStringLiteral("mouseup"),
           QStringLiteral("1")});
  Json d4 = c.phase(4);
  EXPECT_EQ(at(at(overlay(d4, 0), u"document"), u"viewport"),
            parse(QStringLiteral(R"({"x": 4, "y": 100, "width": 1179, "height": 699})")));
  EXPECT_EQ(text(at(overlay(d4, 0), u"label")), QStringLiteral("1179 × 699 px"));

  // Escape ends a drag (the region stays), then the session.
  xdotool({QStringLiteral("mousemove"), QStringLiteral("600"), QStringLiteral("10"), QStringLiteral("mousedown"),
           QStringLiteral("1"), QStringLiteral("mousemove"), QStringLiteral("620"), QStringLiteral("30"),
           QStringLiteral("mousemove"), QStringLiteral("640"), QStringLiteral("50"), QStringLiteral("key"),
           QStringLiteral("Escape"), QStringLiteral("mouseup"), QStringLiteral("1")});
  Json d5 = c.phase(5);
  EXPECT_EQ(at(at(overlay(d5, 0), u"document"), u"viewport"), at(at(overlay(d4, 0), u"document"), u"viewport"));
  xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
  Json d6 = c.phase(6);
  EXPECT_TRUE(at(at(d6, u"capture"), u"overlays").as_array().empty());
  EXPECT_EQ(at(at(d6, u"capture"), u"session"), Json());
  RunResult r = c.app().finish();
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
}

// A fake desktop with a display at scale 2 beside one at scale 1.
TEST(CaptureBlackbox, FakeDisplaysGetOverlaysOnTheirFramesAndPixelRegions) {
  if (!xAvailable()) GTEST_SKIP() << "needs an X display and xdotool";
  CaptureCase c(QStringLiteral("capture-fake"),
                QStringLiteral(R"({"mark": "@/started"}, {"waitFor": "@/go0", "timeout": 60}, {"menu": "截图…"},
                                  {"waitUntil": {"path": "capture.overlays", "count": 2}})"),
                {QStringLiteral(R"({"waitUntil": {"path": "capture.overlays.1.key", "equals": true}})"),
                 untilOverlay(QStringLiteral("document.viewport"), QStringLiteral(R"({"x": 200, "y": 400, "width": 400, "height": 200})")),
                 QStringLiteral(R"({"command": {"overlay": 0, "command": {"type": "add", "annotations": [
                    {"id": "t1", "type": "text", "text": "hello", "x": 220, "y": 440, "width": 200, "height": 40,
                     "fontSize": 20, "color": "#ffffff", "opacity": 1}]}}}, {"select": {"overlay": 0, "id": "t1"}})"),
                 // The keys come after the drag: the box at its last place has seen both.
                 untilOverlay(QStringLiteral("document.annotations.0.x"), QStringLiteral("231")),
                 QStringLiteral(R"({"waitUntil": {"path": "capture.overlays.0.document.annotations", "count": 0}})")});
  c.writeFile(QStringLiteral("desktop.json"), QStringLiteral(R"({"displays": [
      {"id": 5, "frame": [0, 0, 640, 400], "scale": 2, "background": "#203040"},
      {"id": 6, "frame": [640, 0, 640, 400], "scale": 1, "background": "#405060"}],
      "windows": [{"id": 77, "pid": 4242, "frame": [50, 60, 200, 100], "fill": "#ff0000"},
                  {"id": 78, "pid": 4243, "layer": 20, "frame": [300, 60, 100, 100], "fill": "#00ff00"}],
      "frontmost": 4242})"));
  c.app().setEnv(QStringLiteral("QUOBISNAP_FAKE_DESKTOP"), c.app().path(QStringLiteral("desktop.json")));
  c.app().start({});
  // The X server keeps the pointer where it was put only while a client is connected.
  ASSERT_TRUE(c.waitFile(QStringLiteral("started")));
  xdotool({QStringLiteral("mousemove"), QStringLiteral("900"), QStringLiteral("200")});
  c.touch(QStringLiteral("go0"));

  Json d1 = c.phase(1);
  const Json &left = overlay(d1, 0), &right = overlay(d1, 1);
  EXPECT_EQ(at(left, u"geometry"), rect(0, 0, 640, 400));
  EXPECT_EQ(at(right, u"geometry"), rect(640, 0, 640, 400));
  EXPECT_EQ(at(left, u"frame"), rect(0, 0, 640, 400));
  EXPECT_EQ(at(left, u"imageSize"), Json(JsonArray{Json(1280), Json(800)}));
  EXPECT_EQ(at(right, u"imageSize"), Json(JsonArray{Json(640), Json(400)}));
  EXPECT_EQ(at(right, u"key"), Json(true));
  EXPECT_EQ(at(right, u"shownIndex"), Json(1));
  EXPECT_EQ(num(at(left, u"displayId")), 5);
  // Only the ordinary window is a candidate.
  EXPECT_EQ(at(left, u"windows"), parse(QStringLiteral(R"([{"windowId": 77, "rect": [50, 60, 200, 100]}])")));

  // A drag on the scale-2 display spans a region in pixels.
  xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("200"), QStringLiteral("mousedown"),
           QStringLiteral("1"), QStringLiteral("mousemove"), QStringLiteral("150"), QStringLiteral("250"),
           QStringLiteral("mousemove"), QStringLiteral("300"), QStringLiteral("300"), QStringLiteral("mouseup"),
           QStringLiteral("1")});
  Json d2 = c.phase(2);
  EXPECT_EQ(at(at(overlay(d2, 0), u"document"), u"viewport"),
            parse(QStringLiteral(R"({"x": 200, "y": 400, "width": 400, "height": 200})")));
  EXPECT_EQ(text(at(overlay(d2, 0), u"label")), QStringLiteral("400 × 200 px"));

  // A text box dragged by its right edge stops at 24 pixels and grows to its wrapped text; the
  // arrow keys move it by 1 and, with Shift, 10 pixels; Delete removes it.
  Json d3 = c.phase(3);
  EXPECT_EQ(text(at(overlay(d3, 0), u"selectedId")), QStringLiteral("t1"));
  xdotool({QStringLiteral("mousemove"), QStringLiteral("210"), QStringLiteral("230"), QStringLiteral("mousedown"),
           QStringLiteral("1"), QStringLiteral("mousemove"), QStringLiteral("180"), QStringLiteral("230"),
           QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("230"), QStringLiteral("mouseup"),
           QStringLiteral("1")});
  xdotool({QStringLiteral("key"), QStringLiteral("Right"), QStringLiteral("shift+Right")});
  Json d4 = c.phase(4);
  const Json &t1 = at(at(at(overlay(d4, 0), u"document"), u"annotations"), 0);
  EXPECT_EQ(num(at(t1, u"width")), 24) << toText(t1).toStdString();
  EXPECT_EQ(num(at(t1, u"x")), 231);
  EXPECT_GT(num(at(t1, u"height")), 40);
  xdotool({QStringLiteral("key"), QStringLiteral("Delete")});
  Json d5 = c.phase(5);
  EXPECT_TRUE(at(at(overlay(d5, 0), u"document"), u"annotations").as_array().empty());
  EXPECT_EQ(at(overlay(d5, 0), u"selectedId"), Json());
  RunResult r = c.app().finish();
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
}

// Every way a capture session fails, in one run on a fake desktop.
TEST(CaptureBlackbox, FailedSessionsSayWhyAndEndTheSession) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X display";
  BlackboxApp app(QStringLiteral("capture-failures"), kTestInfo);
  auto write = [&](const QString &name, const QString &content) {
    QFile f(app.path(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content.toUtf8());
  };
  const QString two = QStringLiteral(R"({"id": 1, "frame": [0, 0, 640, 400]}, {"id": 2, "frame": [640, 0, 640, 400]})");
  write(QStringLiteral("a.json"), QStringLiteral(R"({"displays": [%1], "permission": "denied"})").arg(two));
  write(QStringLiteral("b.json"), QStringLiteral(R"({"displays": [%1]})").arg(two));
  write(QStringLiteral("c.json"), QStringLiteral(R"({"displays": [{"id": 1, "frame": [0, 0, 640, 400]},
      {"id": 2, "frame": [640, 0, 640, 400], "capturable": false}]})"));
  write(QStringLiteral("d.json"), QStringLiteral(R"({"displays": [{"id": 1, "frame": [0, 0, 16384, 1221], "scale": 2}]})"));
  write(QStringLiteral("e.json"), QStringLiteral(R"({"displays": [%1], "latency": "never"})").arg(two));
  write(QStringLiteral("bad.json"), QStringLiteral(R"({"displays": [{"id": 1}]})"));
  app.setEnv(QStringLiteral("QUOBISNAP_FAKE_DESKTOP"), app.path(QStringLiteral("a.json")));
  // Each session is waited for by the alert it ends with; the last one ends at the program's
  // 15-second screenshot deadline.
  QString script = QStringLiteral(R"([
      {"menu": "截图…"}, {"waitUntil": {"path": "capture.calls.permissionRequests", "equals": 1}}, {"dump": "@/first.json"},
      {"alert": 1}, {"menu": "截图…"}, {"waitUntil": {"path": "alerts", "count": 1}},
      {"alert": 0}, {"menu": "截图…"}, {"waitUntil": {"path": "alerts", "count": 2}},
      {"desktop": "@/b.json"}, {"menu": "截图…"}, {"waitUntil": {"path": "capture.overlays", "count": 2}}, {"dump": "@/shown.json"},
      {"desktop": "@/b.json"}, {"waitUntil": {"path": "alerts", "count": 3}},
      {"desktop": "@/c.json"}, {"menu": "截图…"}, {"waitUntil": {"path": "alerts", "count": 4}},
      {"desktop": "@/d.json"}, {"menu": "截图…"}, {"waitUntil": {"path": "alerts", "count": 5}},
      {"desktop": "@/e.json"}, {"menu": "截图…"}, {"waitUntil": {"path": "alerts", "count": 6}, "timeout": 60},
      {"waitUntil": {"path": "capture.busy", "equals": false}},
      {"desktop": "@/bad.json"}, {"dump": "@/dump.json"}, {"quit": true}])");
  app.setScript(script.replace(QStringLiteral("@/"), app.root() + QLatin1Char('/')));
  RunResult r = app.run({}, 90000);
  ASSERT_TRUE(r.finished) << r.err.toStdString();
  EXPECT_EQ(r.status, 0) << r.err.toStdString();

  Json first = app.readJson(QStringLiteral("first.json")).value_or(Json());
  EXPECT_TRUE(at(first, u"alerts").as_array().empty());
  EXPECT_EQ(at(at(at(first, u"capture"), u"calls"), u"permissionRequests"), Json(1));
  Json shown = app.readJson(QStringLiteral("shown.json")).value_or(Json());
  EXPECT_EQ(at(at(shown, u"capture"), u"overlays").as_array().size(), 2u);

  Json dump = app.readJson(QStringLiteral("dump.json")).value_or(Json());
  std::vector<QString> alerts = alertTexts(dump);
  ASSERT_EQ(alerts.size(), 6u) << toText(at(dump, u"alerts")).toStdString();
  EXPECT_TRUE(alerts[0].startsWith(QStringLiteral("请先处理系统的授权窗口")));
  EXPECT_EQ(text(at(at(at(dump, u"alerts"), 0), u"message")), QStringLiteral("屏幕录制权限尚未生效"));
  EXPECT_EQ(at(at(at(dump, u"alerts"), 0), u"buttons"),
            parse(QStringLiteral(R"(["打开系统设置", "显示当前应用", "取消"])")));
  EXPECT_EQ(alerts[2], QStringLiteral("显示器配置已变化，请重新截图。"));
  EXPECT_EQ(alerts[3], QStringLiteral("显示器已断开或暂时无法采集，请重新截图。"));
  EXPECT_EQ(alerts[4], QStringLiteral("屏幕尺寸无法处理，请调整显示器分辨率后重试。"));
  EXPECT_EQ(alerts[5], QStringLiteral("读取屏幕超时，请重新截图。"));
  EXPECT_EQ(text(at(at(at(dump, u"alerts"), 2), u"message")), QStringLiteral("截图未完成"));
  // "显示当前应用" shows the program's file; "打开系统设置" the privacy settings.
  const JsonArray &opened = at(dump, u"openedURLs").as_array();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_TRUE(text(opened[0]).endsWith(QStringLiteral("/bin/quobi-snap")));
  EXPECT_FALSE(text(opened[1]).isEmpty());
  // The oversized display was refused without asking for a screenshot: b (2), c (0: a display
  // was missing first), d (0), e (2).
  EXPECT_EQ(at(at(at(dump, u"capture"), u"calls"), u"screenshotRequests"), Json(4));
  EXPECT_EQ(at(at(dump, u"capture"), u"busy"), Json(false));
  // A malformed description is a bad step and changes nothing.
  ASSERT_EQ(at(dump, u"scriptErrors").as_array().size(), 1u);
}

// Modifier keys still held two seconds after the command.
TEST(CaptureBlackbox, HeldKeysEndTheSession) {
  if (!xAvailable()) GTEST_SKIP() << "needs an X display and xdotool";
  CaptureCase c(QStringLiteral("capture-keys"), QStringLiteral(R"({"waitFor": "@/go0", "timeout": 60}, {"menu": "截图…"},
      {"waitUntil": {"path": "alerts", "count": 1}})"),
                {QString()});
  c.writeFile(QStringLiteral("desktop.json"), QStringLiteral(R"({"displays": [{"id": 1, "frame": [0, 0, 640, 400]}]})"));
  c.app().setEnv(QStringLiteral("QUOBISNAP_FAKE_DESKTOP"), c.app().path(QStringLiteral("desktop.json")));
  c.app().start({});
  // The X server lets go of keys pressed through the test extension when their client leaves,
  // so one xdotool holds Shift down, starts the capture (the "go0" file) and stays connected
  // until it is stopped.
  QProcess holder;
  holder.start(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("shift"), QStringLiteral("exec"),
                                           QStringLiteral("--sync"), QStringLiteral("--args"), QStringLiteral("2"),
                                           QStringLiteral("touch"), c.app().path(QStringLiteral("go0")),
                                           QStringLiteral("sleep"), QStringLiteral("120"), QStringLiteral("keyup"),
                                           QStringLiteral("shift")});
  ASSERT_TRUE(holder.waitForStarted());
  Json d = c.phase(1);
  holder.kill();
  holder.waitForFinished();
  std::vector<QString> alerts = alertTexts(d);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0], QStringLiteral("请松开快捷键后再试一次。"));
  EXPECT_TRUE(at(at(d, u"capture"), u"overlays").as_array().empty());
  EXPECT_EQ(at(at(at(d, u"capture"), u"calls"), u"screenshotRequests"), Json(0));
  c.app().finish();
}

// Renders of annotation documents: masks over later annotations, aligned pixelation, refusals.
TEST(CaptureBlackbox, RendersFollowTheMaskPixelationAndTextRules) {
  BlackboxApp app(QStringLiteral("capture-render"), kTestInfo);
  QImage stripes(64, 64, QImage::Format_RGB32);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) stripes.setPixel(x, y, (x / 2) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
  ASSERT_TRUE(stripes.save(app.path(QStringLiteral("in.png"))));
  QFile junk(app.path(QStringLiteral("junk.png")));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("not an image");
  junk.close();
  QString script = QStringLiteral(R"([
      {"render": {"image": "@/in.png", "out": "@/masks.png", "document": {"width": 64, "height": 64, "annotations": [
          {"type": "redact", "x": 0, "y": 0, "width": 16, "height": 64, "color": "#0000ff", "opacity": 1},
          {"type": "mosaic", "x": 32, "y": 0, "width": 32, "height": 64, "blockSize": 16},
          {"type": "arrow", "x": 2, "y": 40, "x2": 60, "y2": 40, "stroke": 6, "color": "#ff0000", "opacity": 1}]}}},
      {"render": {"image": "@/in.png", "out": "@/excluded.png", "excluded": [0, 0, 8, 8], "document": {"width": 64,
          "height": 64, "annotations": [{"type": "redact", "x": 0, "y": 0, "width": 16, "height": 16, "color": "#0000ff",
          "opacity": 1}]}}},
      {"render": {"image": "@/junk.png", "out": "@/junk-out.png", "document": {"width": 64, "height": 64}}},
      {"render": {"image": "@/in.png", "out": "@/refused.png", "document": {"width": 0, "height": 64}}},
      {"textHeight": {"type": "text", "text": "Hello", "fontSize": 20, "width": 400}},
      {"textHeight": {"type": "text", "text": "Hello\n", "fontSize": 20, "width": 400}},
      {"render": {"image": "@/in.png"}},
      {"dump": "@/dump.json"}, {"quit": true}])");
  app.setScript(script.replace(QStringLiteral("@/"), app.root() + QLatin1Char('/')));
  RunResult r = app.run({});
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  Json dump = app.readJson(QStringLiteral("dump.json")).value_or(Json());
  const JsonArray &renders = at(dump, u"renders").as_array();
  ASSERT_EQ(renders.size(), 4u);
  EXPECT_EQ(at(renders[0], u"ok"), Json(true));
  EXPECT_EQ(at(renders[0], u"error"), Json());
  EXPECT_EQ(at(renders[2], u"ok"), Json(false));
  EXPECT_EQ(at(renders[3], u"ok"), Json(false));
  EXPECT_FALSE(QFileInfo::exists(app.path(QStringLiteral("junk-out.png"))));
  EXPECT_FALSE(QFileInfo::exists(app.path(QStringLiteral("refused.png"))));
  // A missing argument is a bad step, not a render.
  EXPECT_EQ(at(dump, u"scriptErrors").as_array().size(), 1u);

  QImage masks(app.path(QStringLiteral("masks.png")));
  ASSERT_EQ(masks.size(), QSize(64, 64));
  EXPECT_EQ(masks.pixel(4, 40), qRgb(0, 0, 255));  // the redaction covers the arrow listed after it
  EXPECT_EQ(masks.pixel(20, 40), qRgb(255, 0, 0) | 0xff000000);
  // Each 16-pixel block of the mosaic is one colour; the arrow tints the blocks it crosses.
  for (int y = 32; y < 48; ++y)
    for (int x = 48; x < 64; ++x) ASSERT_EQ(masks.pixel(x, y), masks.pixel(48, 32));
  EXPECT_GT(qRed(masks.pixel(48, 32)), qGreen(masks.pixel(48, 32)));
  EXPECT_EQ(qRed(masks.pixel(48, 8)), qGreen(masks.pixel(48, 8)));
  QImage excluded(app.path(QStringLiteral("excluded.png")));
  EXPECT_NE(excluded.pixel(2, 2), qRgb(0, 0, 255));
  EXPECT_EQ(excluded.pixel(12, 12), qRgb(0, 0, 255));
  const JsonArray &heights = at(dump, u"textHeights").as_array();
  ASSERT_EQ(heights.size(), 2u);
  EXPECT_GE(num(heights[0]), 25);
  EXPECT_GT(num(heights[1]), num(heights[0]));
}

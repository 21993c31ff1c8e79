// Pinned images, text recognition and scrolling capture of the installed program on a real X
// server: pins under the pointer (xdotool), their recovery hot keys and menu commands, the
// recognition limits, the recognised-text window of an opened image, and scrolling captures of
// a pinned page moved under the region.
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>

#include "blackbox_support.h"
#include "platform/images.h"

using namespace qs::platform;
using namespace blackbox;

namespace {

// Encodes with the same encodePng call (argument 1) that the tests also use for in-memory copies,
// so a file on disk and its in-memory bytes match.
void writePng(const QString &path, const QImage &image) { writeFile(path, *encodePng(image, 1)); }

// Fills each pixel by advancing a linear congruential generator and taking its bits 8–15, 16–23
// and 24–31 as red, green and blue. The same seed always gives the same image, so a test can
// compare a capture pixel for pixel against a second call or against the QImage it wrote.
QImage noise(int w, int h, uint32_t seed) {
  QImage page(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    auto *row = reinterpret_cast<QRgb *>(page.scanLine(y));
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      row[x] = qRgb((seed >> 8) & 0xff, (seed >> 16) & 0xff, (seed >> 24) & 0xff);
    }
  }
  return page;
}

// Draws black 120-pixel "HELLO WORLD" centred on a white 900×200 page. This gives recognition a
// known word to find.
QImage helloWorld() {
  QImage page(900, 200, QImage::Format_RGB32);
  page.fill(Qt::white);
  QPainter p(&page);
  // If the named font is missing, Qt substitutes another font. The test only checks that the
  // recognised text contains "HELLO", so the exact glyphs do not matter.
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(120);
  p.setFont(font);
  p.setPen(Qt::black);
  p.drawText(page.rect(), Qt::AlignCenter, QStringLiteral("HELLO WORLD"));
  return page;
}

// Builds only the PNG signature and an IHDR chunk, with width and height written most-significant
// byte first, and no image data after them. A reader can learn huge dimensions from a file of a
// few dozen bytes.
QByteArray pngHeader(uint32_t w, uint32_t h) {
  QByteArray b("\x89PNG\r\n\x1a\n", 8);
  const char ihdr[] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  b.append(ihdr, 8);
  for (uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) b.append(static_cast<char>((v >> shift) & 0xff));
  // Appends the remaining fixed IHDR fields after the two dimensions, with nothing after them.
  // Anything past the header is therefore absent.
  b.append("\x08\x06\x00\x00\x00\x00\x00\x00\x00", 9);
  return b;
}

// A run whose script goes through phases: phase n waits for "go<n>", runs its steps (which wait
// for the state they lead to), dumps to "dump<n>.json" and marks "done<n>".
class PhasedRun : public PhasedCase {
 public:
  // Builds the whole script up front. Every phase is the same four-part sequence: wait for go<n>,
  // run the phase's steps, dump, mark.
  PhasedRun(const QString &name, const QStringList &phases) : PhasedCase(name, kTestInfo, 120) {
    // For phases {"A", ""} the result reads: [{waitFor go0}, A, {dump dump0.json}, {mark done0},
    // {waitFor go1}, {dump dump1.json}, {mark done1}. An empty phase adds no extra comma.
    QString steps = QStringLiteral("[");
    for (int n = 0; n < phases.size(); ++n)
      steps += QStringLiteral(R"(%1{"waitFor": "@/go%2", "timeout": 120}%3, {"dump": "@/dump%2.json"}, {"mark": "@/done%2"})")
                   .arg(n ? QStringLiteral(", ") : QString())
                   .arg(n)
                   .arg(phases[n].isEmpty() ? QString() : QStringLiteral(", ") + phases[n]);
    // Quitting is appended after the last phase's mark, so end() can expect a normal exit.
    steps += QStringLiteral(R"(, {"quit": true}])");
    // "@/" is a placeholder in every step. It becomes the run's root directory, so go, dump and
    // done files all live in that folder.
    app_.setScript(steps.replace(QStringLiteral("@/"), app_.root() + QLatin1Char('/')));
  }
  // Must be called after the last phase has been driven; the script only reaches quit after the
  // final mark. Any failure text from the run is printed with the status check.
  void end() {
    RunResult r = app_.finish(60000);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
  }
};

// Returns the id and keyCode of every registered hot key whose signature is "QBPN". When the dump
// has no "hotKeys" array, the result is empty rather than an error.
std::vector<std::pair<double, double>> recoveryKeys(const Json &dump) {
  std::vector<std::pair<double, double>> keys;
  for (const Json &k : at(dump, u"hotKeys").is_array() ? at(dump, u"hotKeys").as_array() : JsonArray())
    if (text(at(k, u"signature")) == QStringLiteral("QBPN")) keys.push_back({num(at(k, u"id")), num(at(k, u"keyCode"))});
  return keys;
}

}  // namespace

// Feeds eleven recognitions: one real word, one blank page, one file just at the size limit, and
// eight inputs that must each fail with a specific error code and message.
TEST(CaptureToolsBlackbox, RecognitionLimitsAndText) {
  BlackboxApp app(QStringLiteral("recognize"), kTestInfo);
  QString dir = app.root() + QLatin1Char('/');
  writePng(dir + "hello.png", helloWorld());
  QImage white(300, 120, QImage::Format_RGB32);
  white.fill(Qt::white);
  writePng(dir + "blank.png", white);
  // exact is the blank page encoded and then zero-padded to exactly 33554432 bytes (32 × 1024 ×
  // 1024). over.png is the same plus one byte, so the pair sits on either side of the file-size
  // limit. exact must still be accepted and yield a string.
  QByteArray exact = *encodePng(white, 1);
  exact.append(QByteArray(33554432 - exact.size(), '\0'));
  // Noise compresses poorly, so half of its encoding cuts well into the image data. This should
  // give the separate "incomplete" error (code 1) rather than the generic unreadable one.
  QByteArray cut = *encodePng(noise(300, 200, 7), 1);
  cut.truncate(cut.size() / 2);
  QByteArray damaged = *encodePng(white, 1);
  // In the layout pngHeader builds, index 13 lies inside the "IHDR" chunk name. Overwriting it
  // makes the file unreadable from its first chunk.
  damaged[13] = 'X';
  QByteArray jpeg;
  {
    QBuffer b(&jpeg);
    b.open(QIODevice::WriteOnly);
    white.save(&b, "JPEG");
  }
  struct File {
    const char *name;
    QByteArray data;
  } files[] = {{"exact.png", exact},          {"over.png", exact + QByteArray(1, '\0')},
               {"wide.png", pngHeader(8193, 1)}, {"big.png", pngHeader(6000, 6000)},
               {"photo.jpg", jpeg},            {"empty.png", QByteArray()},
               {"damaged.png", damaged},       {"cut.png", cut}};
  for (const File &f : files) {
    QFile out(dir + f.name);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(f.data);
  }
  QString script = QStringLiteral(R"([
    {"recognize": "@/hello.png", "id": "hello"}, {"recognize": "@/blank.png", "id": "blank"},
    {"recognize": "@/exact.png", "id": "exact"}, {"recognize": "@/over.png", "id": "over"},
    {"recognize": "@/wide.png", "id": "wide"}, {"recognize": "@/big.png", "id": "big"},
    {"recognize": "@/photo.jpg", "id": "jpeg"}, {"recognize": "@/empty.png", "id": "empty"},
    {"recognize": "@/damaged.png", "id": "damaged"}, {"recognize": "@/cut.png", "id": "cut"},
    {"recognize": "@/hello.png", "id": "cancelled", "cancel": true}%1, {"dump": "@/dump.json"}, {"quit": true}])");
  // Waits for every recognition's answer (the engine's speed depends on the machine: with every
  // core busy one recognition takes minutes).
  QString answers;
  // Index i is the i-th recognize step, 0 to 10, in script order. Each wait uses a 600 timeout;
  // together with the 1500000 overall limit, this allows for slow machines.
  for (int i = 0; i < 11; ++i)
    answers += QStringLiteral(R"(, {"waitUntil": {"path": "recognitions.%1.completions", "equals": 1}, "timeout": 600})").arg(i);
  // The answers are spliced in at %1, between the last recognize step and the dump. The dump is
  // therefore taken only after all eleven have completed.
  runScript(app, {}, script.arg(answers), 1500000);
  Json dump = app.readJson(QStringLiteral("dump.json")).value_or(Json());
  EXPECT_TRUE(at(dump, u"scriptErrors").as_array().empty()) << toText(at(dump, u"scriptErrors")).toStdString();
  const Json &list = at(dump, u"recognitions");
  ASSERT_EQ(count(list), 11u) << toText(dump).toStdString();
  // Looks entries up by id rather than by position, so the checks do not depend on the order in
  // which recognitions are listed. An unknown id yields the same static null Json.
  auto byId = [&list](const QString &id) -> const Json & {
    for (const Json &e : list.as_array())
      if (text(at(e, u"id")) == id) return e;
    static const Json null;
    return null;
  };
  // Every entry, including the cancelled one, must complete exactly once. A second completion
  // would show up here.
  for (const Json &e : list.as_array()) EXPECT_EQ(num(at(e, u"completions")), 1) << toText(e).toStdString();
  EXPECT_TRUE(text(at(byId("hello"), u"text")).contains(QStringLiteral("HELLO"))) << toText(byId("hello")).toStdString();
  EXPECT_EQ(at(byId("blank"), u"text"), json(""));
  EXPECT_TRUE(at(byId("exact"), u"text").is_string());
  // Both wide.png and big.png expect this message. wide is 8193 × 1, one past the longest side of
  // 8192. big is 6000 × 6000 = 36,000,000 pixels, above the pixel cap of about 33.55 million that
  // the message states.
  const QString size = QStringLiteral("截图尺寸过大（最长边 8192 像素、最多约 3355 万像素），请缩小选区后重试。");
  const QString unreadable = QStringLiteral("无法读取截图，请重新选择截图区域。");
  struct Expect {
    const char *id;
    int code;
    QString message;
  } expected[] = {{"over", 2, QStringLiteral("截图文件超过 32 MB，请缩小选区后重试。")},
                  {"wide", 2, size},
                  {"big", 2, size},
                  {"jpeg", 1, unreadable},
                  {"empty", 1, unreadable},
                  {"damaged", 1, unreadable},
                  {"cut", 1, QStringLiteral("截图内容不完整，请重新截图。")},
                  {"cancelled", 3, QStringLiteral("已取消文字识别。")}};
  // Codes follow the inputs: 2 for size limits, 1 for unreadable or cut input, and 3 for the
  // cancelled run. All must carry the same error domain.
  for (const Expect &e : expected) {
    const Json &error = at(byId(e.id), u"error");
    EXPECT_EQ(text(at(error, u"domain")), QStringLiteral("dev.quobisnap.text-recognition")) << e.id;
    EXPECT_EQ(num(at(error, u"code")), e.code) << e.id;
    EXPECT_EQ(text(at(error, u"message")), e.message) << e.id;
  }
}

// Needs a live X server, because the wheel notch and the clicks come from xdotool as real pointer
// events over the pin window.
TEST(CaptureToolsBlackbox, PinUnderThePointerZoomsPassesClicksAndCloses) {
  if (!xAvailable()) GTEST_SKIP() << "needs an X display and xdotool";
  // Pin frames are in y-up coordinates. For frame [100, 550, 200, 150], the top edge is 550 + 150
  // = 700, which the test's own comment places at X root row 100. The pin covers root x 100..300,
  // y 100..250.
  PhasedRun run(QStringLiteral("pins-pointer"),
                {QStringLiteral(R"({"pin": "@/page.png", "frame": [100, 550, 200, 150]},
                                   {"waitUntil": {"path": "pins.0.visible", "equals": true}})"),
                 QStringLiteral(R"({"waitUntil": {"path": "pins.0.frame", "equals": [90, 542, 220, 165]}})"),
                 QStringLiteral(R"({"pinAction": [0, "clickThroughToggle"]},
                                   {"waitUntil": {"path": "pins.0.ignoresMouse", "equals": true}})"),
                 // A double click that passes through changes nothing to wait for; the next
                 // phase's clicks come after it in the X event queue.
                 QString(),
                 QStringLiteral(R"({"menu": "解除贴图鼠标穿透"}, {"waitUntil": {"path": "pins.0.clickThrough", "equals": false}})"),
                 QStringLiteral(R"({"waitUntil": {"path": "pins", "count": 0}})")});
  writePng(run.path("page.png"), noise(200, 150, 3));
  // Parks the pointer at root (640, 700), outside the pin's root area, before the program starts.
  xdotool({"mousemove", "640", "700"});
  run.app().start({});
  Json d0 = run.phase(0);
  const Json &pin = at(at(d0, u"pins"), size_t(0));
  EXPECT_EQ(at(pin, u"frame"), rect(100, 550, 200, 150)) << toText(d0).toStdString();
  EXPECT_EQ(num(at(pin, u"scale")), 1);
  EXPECT_EQ(at(pin, u"selected"), Json(true));
  EXPECT_TRUE(text(at(pin, u"tooltip")).endsWith(QStringLiteral("缩放 100% · 不透明度 100%")));
  // Two recovery hot keys with signature "QBPN" must be registered while a pin exists. Phase 5
  // expects both gone once the last pin closes.
  auto keys = recoveryKeys(d0);
  ASSERT_EQ(keys.size(), 2u) << toText(at(d0, u"hotKeys")).toStdString();
  EXPECT_EQ(keys[0], std::make_pair(1.0, 4.0));
  EXPECT_EQ(keys[1], std::make_pair(2.0, 35.0));
  // Kept so phase 2 can check that X no longer reports the pin's window under the pointer.
  double windowId = num(at(pin, u"windowId"));

  // One wheel notch over the pin (X root: the pin spans 100..300 × 100..250).
  xdotool({"mousemove", "200", "175", "click", "4"});
  Json d1 = run.phase(1);
  // 220 × 165 is 1.1 × 200 × 150. x moves from 100 to 90, which keeps the horizontal centre at
  // 200, where the pointer sits.
  EXPECT_EQ(at(at(at(d1, u"pins"), size_t(0)), u"frame"), rect(90, 542, 220, 165)) << toText(d1).toStdString();

  Json d2 = run.phase(2);
  EXPECT_EQ(at(at(at(d2, u"pins"), size_t(0)), u"ignoresMouse"), Json(true));
  // X passes the pointer through: the window under it is another one, and a double click
  // leaves the pin alone.
  QString under = xdotoolOutput({"mousemove", "200", "175", "getmouse", "--shell"});
  // getmouse --shell prints a "WINDOW=<id>" line. The trailing newline keeps an id from matching
  // as a prefix of a longer one.
  EXPECT_FALSE(under.contains(QStringLiteral("WINDOW=%1\n").arg(static_cast<qulonglong>(windowId)))) << under.toStdString();
  // Pressed without moving, still over the pin. If click-through did not work, this double click
  // would close the pin and phase 3 would see no pin.
  xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
  Json d3 = run.phase(3);
  EXPECT_EQ(count(at(d3, u"pins")), 1u);

  Json d4 = run.phase(4);
  EXPECT_EQ(at(at(at(d4, u"pins"), size_t(0)), u"clickThrough"), Json(false));
  // Same double click once click-through is off again. This time it reaches the pin and closes it.
  xdotool({"mousemove", "200", "175", "click", "--repeat", "2", "--delay", "80", "1"});
  Json d5 = run.phase(5);
  EXPECT_EQ(count(at(d5, u"pins")), 0u) << toText(d5).toStdString();
  EXPECT_TRUE(recoveryKeys(d5).empty());
  run.end();
}

// Runs without X: placement, hiding, copying and refusals are all read back from script dumps.
TEST(CaptureToolsBlackbox, PinCommandsPlacementCopyLimitsAndTheSwitch) {
  BlackboxApp app(QStringLiteral("pins-commands"), kTestInfo);
  QString dir = app.root() + QLatin1Char('/');
  writePng(dir + "small.png", noise(100, 80, 5));
  // 32769 pixels wide is longer than pinning accepts. Phase d3 expects this pin refused with code
  // 1, while the nine small pins stay.
  QImage wide(32769, 1, QImage::Format_RGB32);
  wide.fill(Qt::gray);
  writePng(dir + "wide.png", wide);
  QString pins;
  // Nine unplaced pins after the close-all command, so d3 counts only these nine, with wide.png
  // refused after them.
  for (int i = 0; i < 9; ++i) pins += QStringLiteral(R"({"pin": "@/small.png"}, )");
  QString script = QStringLiteral(R"([
    {"pin": "@/small.png", "frame": [400, 400, 100, 80]}, {"menu": "隐藏/恢复贴图"}, {"dump": "@/d1.json"},
    {"menu": "恢复所有隐藏贴图"}, {"pinAction": [0, "copy"]}, {"dump": "@/d2.json"},
    {"menu": "关闭所有贴图"}, %1 {"pin": "@/wide.png"}, {"dump": "@/d3.json"},
    {"pinFeature": false}, {"pin": "@/small.png"}, {"dump": "@/d4.json"}, {"quit": true}])")
                       .arg(pins);
  app.setScript(script.replace(QStringLiteral("@/"), dir));
  RunResult r = app.run({}, 120000);
  ASSERT_TRUE(r.finished);
  Json d1 = app.readJson("d1.json").value_or(Json());
  const Json &hidden = at(at(d1, u"pins"), size_t(0));
  EXPECT_EQ(at(hidden, u"hidden"), Json(true)) << toText(d1).toStdString();
  EXPECT_EQ(at(hidden, u"visible"), Json(false));
  EXPECT_EQ(count(at(at(d1, u"pinning"), u"visibleWindowNumbers")), 0u);
  Json d2 = app.readJson("d2.json").value_or(Json());
  EXPECT_EQ(at(at(at(d2, u"pins"), size_t(0)), u"visible"), Json(true));
  bool png = false;
  for (const Json &f : at(at(d2, u"clipboard"), u"formats").as_array()) png = png || text(f) == QStringLiteral("image/png");
  EXPECT_TRUE(png) << toText(at(d2, u"clipboard")).toStdString();
  Json d3 = app.readJson("d3.json").value_or(Json());
  ASSERT_EQ(count(at(d3, u"pins")), 9u);
  const Json &f0 = at(at(at(d3, u"pins"), size_t(0)), u"frame");
  const Json &f1 = at(at(at(d3, u"pins"), size_t(1)), u"frame");
  // Each unplaced pin is offset by +20 in x and −20 in the y-up frame from the one before it.
  EXPECT_EQ(num(at(f1, size_t(0))) - num(at(f0, size_t(0))), 20);
  EXPECT_EQ(num(at(f1, size_t(1))) - num(at(f0, size_t(1))), -20);
  // The ninth pin lands back on the first one's frame, so the offset sequence repeats after eight
  // placements.
  EXPECT_EQ(at(at(at(d3, u"pins"), size_t(8)), u"frame"), f0);
  EXPECT_EQ(num(at(at(at(d3, u"pinning"), u"lastError"), u"code")), 1);
  Json d4 = app.readJson("d4.json").value_or(Json());
  EXPECT_EQ(count(at(d4, u"pins")), 0u);
  EXPECT_EQ(at(at(d4, u"pinning"), u"enabled"), Json(false));
  const Json &error = at(at(d4, u"pinning"), u"lastError");
  // With the pin feature switched off, a pin request adds nothing and records code 2.
  EXPECT_EQ(num(at(error, u"code")), 2);
  EXPECT_EQ(text(at(error, u"message")), QStringLiteral("贴图已关闭。可在设置的通用页面重新启用。"));
  // Only the status-menu item tagged 1001 is checked; it must show as disabled while pinning is
  // off.
  for (const Json &item : at(d4, u"statusMenu").as_array())
    if (num(at(item, u"tag")) == 1001) {
      EXPECT_EQ(at(item, u"enabled"), Json(false)) << toText(item).toStdString();
    }
}

// Starts the program with an image already open, then drives the text window through recognition,
// two translations, copy, an empty-source translation and closing.
TEST(CaptureToolsBlackbox, RecognisedTextWindowOfAnOpenedImage) {
  BlackboxApp app(QStringLiteral("text-window"), kTestInfo);
  QString dir = app.root() + QLatin1Char('/');
  writePng(dir + "hello.png", helloWorld());
  // The recognition and the translation take what the machine needs; each is waited for by the
  // status it ends with.
  QString script = QStringLiteral(R"([{"waitUntil": {"path": "editors", "count": 1}}, {"textTool": "recognize"},
    {"waitUntil": {"path": "textWindows.0.status", "equals": "识别完成，可直接复制或修改原文。需要译文时，选择语言后点「翻译」。"},
     "timeout": 600}, {"dump": "@/d1.json"},
    {"textWindow": {"press": "translate"}},
    {"waitUntil": {"path": "textWindows.0.translating", "equals": false}, "timeout": 600}, {"dump": "@/d2.json"},
    {"textWindow": {"sourceLanguage": "en"}}, {"textWindow": {"targetLanguage": "es"}},
    {"textWindow": {"press": "translate"}},
    {"waitUntil": {"path": "textWindows.0.status", "equals": "翻译完成，可修改译文后复制。"}, "timeout": 600},
    {"dump": "@/d3poll.json"}, {"textWindow": {"press": "copy"}}, {"dump": "@/d3.json"},
    {"textWindow": {"sourceText": "   "}}, {"textWindow": {"press": "translate"}}, {"dump": "@/d4.json"},
    {"editorClose": true}, {"waitUntil": {"path": "textWindows", "count": 0}}, {"dump": "@/d5.json"}, {"quit": true}])");
  // The script's first step waits for the single editor that --open-image creates before asking
  // for recognition.
  runScript(app, {QStringLiteral("--open-image"), dir + "hello.png"}, script, 1500000);
  // Every check reads the first text window. The script only ever has one open.
  auto window = [](const Json &d) -> const Json & { return at(at(d, u"textWindows"), size_t(0)); };
  Json d1 = app.readJson("d1.json").value_or(Json());
  EXPECT_TRUE(text(at(window(d1), u"source")).contains(QStringLiteral("HELLO"))) << toText(d1).toStdString();
  Json d3poll = app.readJson("d3poll.json").value_or(Json());
  Json d2 = app.readJson("d2.json").value_or(Json());
  // With nothing chosen, the first translation goes to a target that is installed for English.
  EXPECT_EQ(text(at(window(d2), u"status")), QStringLiteral("翻译完成，可修改译文后复制。")) << toText(d2).toStdString();
  EXPECT_EQ(at(window(d2), u"statusError"), Json(false));
  // With nothing chosen, the first translation's target comes out as "es".
  EXPECT_EQ(text(at(window(d2), u"targetLanguage")), QStringLiteral("es"));
  EXPECT_EQ(text(at(window(d3poll), u"status")), QStringLiteral("翻译完成，可修改译文后复制。")) << toText(d3poll).toStdString();
  Json d3 = app.readJson("d3.json").value_or(Json());
  EXPECT_EQ(text(at(window(d3), u"status")), QStringLiteral("已复制")) << toText(window(d3)).toStdString();
  EXPECT_FALSE(text(at(window(d3), u"translation")).isEmpty());
  // Copy must put exactly the shown translation on the clipboard.
  EXPECT_EQ(text(at(at(d3, u"clipboard"), u"text")), text(at(window(d3), u"translation")));
  Json d4 = app.readJson("d4.json").value_or(Json());
  // The source was set to three spaces. That counts as no text, so translate only shows a prompt.
  EXPECT_EQ(text(at(window(d4), u"status")), QStringLiteral("请先输入或识别需要翻译的文字。"));
  Json d5 = app.readJson("d5.json").value_or(Json());
  EXPECT_EQ(count(at(d5, u"textWindows")), 0u) << toText(d5).toStdString();
}

// Pins a 400 × 1600 noise page and moves its window under a fixed region, so that the stitched
// result can be compared exactly with rows of the page.
TEST(CaptureToolsBlackbox, ScrollingCaptureOfAPinnedPage) {
  if (!xAvailable()) GTEST_SKIP() << "needs an X display and xdotool";
  // The page is pinned at X root (100, 100); the region is root (150, 150, 300, 400), y up
  // [150, 250, 300, 400].
  PhasedRun run(QStringLiteral("scroll"),
                {QStringLiteral(R"({"pin": "@/page.png", "frame": [100, -900, 400, 1600]},
                                   {"waitUntil": {"path": "pins.0.visible", "equals": true}})"),
                 QStringLiteral(R"({"scrollCapture": {"start": [150, 250, 300, 400], "output": "@/long.png"}},
                                   {"waitUntil": {"path": "scrollCapture.capturedHeight", "equals": 400}},
                                   {"waitUntil": {"path": "scrollCapture.bar", "exists": true}})"),
                 QStringLiteral(R"({"waitUntil": {"path": "scrollCapture.capturedHeight", "equals": 500}})"),
                 QStringLiteral(R"({"waitUntil": {"path": "scrollCapture.paused", "equals": true}})"),
                 QStringLiteral(R"({"scrollCapture": "finish"}, {"waitUntil": {"path": "scrollCapture.completions", "count": 1}})"),
                 QStringLiteral(R"({"scrollCapture": {"start": [0, 0, 31, 200], "output": "@/no.png"}},
                                   {"scrollCapture": {"start": [0, 0, 1280, 800], "output": "@/no.png"}},
                                   {"scrollCapture": {"start": [600, 300, 300, 300], "output": "@/no.png"}},
                                   {"waitUntil": {"path": "scrollCapture.busy", "equals": true}}, {"scrollCapture": "cancel"},
                                   {"waitUntil": {"path": "scrollCapture.completions", "count": 4}})")});
  // Frame [100, −900, 400, 1600] puts the page's top edge at y-up 700, which is root row 100. Most
  // of the page's height lies below the screen, ready to be scrolled into the region.
  QImage page = noise(400, 1600, 11);
  writePng(run.path("page.png"), page);
  run.app().start({});
  // The capture starts once the pinned page is on the screen (X root (100, 100) shows its
  // top-left pixel).
  run.phase(0);
  // Root (150, 150) and (449, 549) are the region's first and last pixels. They must show page
  // pixels (50, 50) and (349, 449) before the capture starts, or the first frame could catch the
  // pin before it has drawn.
  QImage shown = waitForScreen([&](const QImage &screen) {
    return screen.pixel(150, 150) == page.pixel(50, 50) && screen.pixel(449, 549) == page.pixel(349, 449);
  });
  ASSERT_EQ(shown.pixel(449, 549), page.pixel(349, 449));
  Json d0 = run.phase(1);
  const Json &scroll = at(d0, u"scrollCapture");
  EXPECT_EQ(at(scroll, u"busy"), Json(true)) << toText(d0).toStdString();
  EXPECT_EQ(num(at(scroll, u"capturedHeight")), 400);
  const Json &bar = at(at(scroll, u"bar"), u"frame");
  EXPECT_EQ(num(at(bar, size_t(0))), 150);
  // The region's top is y-up 250 + 400 = 650. The bar frame starts at 656.
  EXPECT_EQ(num(at(bar, size_t(1))), 656);
  // The pin's X window id is what xdotool moves. Moving it stands in for scrolling the page.
  qulonglong pinId = static_cast<qulonglong>(num(at(at(at(d0, u"pins"), size_t(0)), u"windowId")));

  // The page moves up 100 rows under the region.
  xdotool({"windowmove", QString::number(pinId), "100", "0"});
  // Raising the window by 100 rows adds exactly 100 new rows, so the captured height goes from 400
  // to 500 over 2 frames.
  Json d1 = run.phase(2);
  EXPECT_EQ(num(at(at(d1, u"scrollCapture"), u"capturedHeight")), 500) << toText(at(d1, u"scrollCapture")).toStdString();
  EXPECT_TRUE(text(at(at(d1, u"scrollCapture"), u"status")).contains(QStringLiteral("（2 帧）")));

  // Sideways: paused with the reason.
  xdotool({"windowmove", QString::number(pinId), "110", "0"});
  // Shifting the window 10 pixels sideways must pause stitching rather than add rows.
  Json d2 = run.phase(3);
  EXPECT_EQ(at(at(d2, u"scrollCapture"), u"paused"), Json(true));
  EXPECT_EQ(text(at(at(d2, u"scrollCapture"), u"status")),
            QStringLiteral("暂停拼接：检测到画面横移。请保持窗口和水平滚动位置不变。"));
  EXPECT_EQ(text(at(at(at(d2, u"scrollCapture"), u"bar"), u"finishTitle")), QStringLiteral("完成已捕获部分"));

  Json d3 = run.phase(4);
  const Json &done = at(at(at(d3, u"scrollCapture"), u"completions"), size_t(0));
  EXPECT_EQ(num(at(done, u"width")), 300) << toText(at(d3, u"scrollCapture")).toStdString();
  EXPECT_EQ(num(at(done, u"height")), 500);
  QImage result(run.path("long.png"));
  // The saved image must equal page rows 50..549, columns 50..349. This also shows that the
  // sideways frame added nothing.
  EXPECT_EQ(result.convertToFormat(QImage::Format_RGB32), page.copy(50, 50, 300, 500));

  Json d4 = run.phase(5);
  const Json &completions = at(at(d4, u"scrollCapture"), u"completions");
  // Four completions: the finished capture plus three new starts. Index 1 is the 31-wide region
  // and index 2 is the full 1280 × 800 screen, which leaves no room for the bar.
  ASSERT_EQ(count(completions), 4u) << toText(completions).toStdString();
  EXPECT_EQ(text(at(at(at(completions, size_t(1)), u"error"), u"message")),
            QStringLiteral("请在一个显示器内选择足够大的滚动区域。"));
  EXPECT_EQ(text(at(at(at(completions, size_t(2)), u"error"), u"message")),
            QStringLiteral("请缩小选区，在选区外留出滚动截图控制条的位置。"));
  // The third start is valid and becomes busy. Cancelling it reports code 3072.
  EXPECT_EQ(num(at(at(at(completions, size_t(3)), u"error"), u"code")), 3072);
  run.end();
}

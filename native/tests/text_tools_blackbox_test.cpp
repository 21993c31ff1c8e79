// Text recognition and translation of the installed program as a user meets them: a long
// recognition that is cancelled stops its engine and frees the queue, refusals do not wait
// behind it, and a first translation of an English capture with nothing chosen succeeds.
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QThread>
#include <gtest/gtest.h>

#include "blackbox_support.h"
#include "platform/images.h"

using namespace qs::platform;
using namespace blackbox;

namespace {

void writePng(const QString &path, const QImage &image) { writeFile(path, *encodePng(image, 1)); }

// A 2000 × 1500 page of small text: several seconds of work for the engine.
QImage densePage() {
  QImage page(2000, 1500, QImage::Format_RGB32);
  page.fill(Qt::white);
  QPainter p(&page);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(18);
  p.setFont(font);
  p.setPen(Qt::black);
  const QString words = QStringLiteral(
      "the quick brown fox jumps over a lazy dog while every window on the screen is read aloud again ");
  for (int i = 0; i < 60; ++i) p.drawText(20, 24 + i * 24, (words + words + words).mid((i * 7) % words.size(), 190));
  return page;
}

QImage line(const QString &text, int pixels, QSize size) {
  QImage page(size, QImage::Format_RGB32);
  page.fill(Qt::white);
  QPainter p(&page);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(pixels);
  p.setFont(font);
  p.setPen(Qt::black);
  p.drawText(page.rect(), Qt::AlignCenter, text);
  return page;
}

// Dumps until the file holds what is waited for.
Json awaitDump(BlackboxApp &app, const QString &name, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (std::optional<Json> d = app.readJson(name)) return *d;
    QThread::msleep(50);
  }
  return Json();
}

}  // namespace

TEST(TextToolsBlackbox, CancelledRecognitionStopsItsEngineAndRefusalsDoNotWait) {
  BlackboxApp app(QStringLiteral("recognize-cancel"), kTestInfo);
  QString dir = app.root() + QLatin1Char('/');
  writePng(dir + "dense.png", densePage());
  writePng(dir + "small.png", line(QStringLiteral("STOP"), 60, QSize(300, 100)));
  writeFile(dir + "empty.png", QByteArray());
  const QString engine = app.path(QStringLiteral("prefix/bin/quobi-text-engine"));
  ASSERT_TRUE(QFile::exists(engine));
  // The dense page is cancelled after a second of work (the time is the case).
  QString script = QStringLiteral(R"([
    {"recognize": "@/dense.png", "id": "dense"}, {"wait": 1},
    {"recognize": "@/empty.png", "id": "empty"},
    {"waitUntil": {"path": "recognitions.1.completions", "equals": 1}, "timeout": 60},
    {"dump": "@/d1.json"}, {"waitFor": "@/go1", "timeout": 120},
    {"cancelRecognition": "dense"},
    {"waitUntil": {"path": "recognitions.0.completions", "equals": 1}, "timeout": 60},
    {"dump": "@/d2.json"}, {"waitFor": "@/go2", "timeout": 120},
    {"recognize": "@/small.png", "id": "small"},
    {"waitUntil": {"path": "recognitions.2.completions", "equals": 1}, "timeout": 120},
    {"dump": "@/d3.json"}, {"quit": true}])");
  app.setScript(script.replace(QStringLiteral("@/"), dir));
  app.start({});

  // The empty image is refused while the dense page is still being read.
  Json d1 = awaitDump(app, QStringLiteral("d1.json"), 120);
  const Json &list1 = at(d1, u"recognitions");
  EXPECT_EQ(num(at(at(list1, size_t(0)), u"completions")), 0) << toText(d1).toStdString();
  EXPECT_EQ(num(at(at(at(list1, size_t(1)), u"error"), u"code")), 1) << toText(d1).toStdString();
  // The cancel comes while the engine works (on a busy machine it may start late).
  bool started = false;
  for (int i = 0; i < 2400 && !started; ++i) {
    started = anyProcessRuns(engine);
    if (!started) QThread::msleep(50);
  }
  EXPECT_TRUE(started);
  touch(dir + "go1");

  // The cancel ends the engine; nothing of it is left running.
  Json d2 = awaitDump(app, QStringLiteral("d2.json"), 120);
  const Json &dense = at(at(d2, u"recognitions"), size_t(0));
  EXPECT_EQ(num(at(at(dense, u"error"), u"code")), 3) << toText(d2).toStdString();
  EXPECT_FALSE(anyProcessRuns(engine));
  touch(dir + "go2");

  // The queue is free: the next recognition answers with its text.
  Json d3 = awaitDump(app, QStringLiteral("d3.json"), 180);
  const Json &small = at(at(d3, u"recognitions"), size_t(2));
  EXPECT_TRUE(text(at(small, u"text")).contains(QStringLiteral("STOP"))) << toText(d3).toStdString();
  RunResult r = app.finish(60000);
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
}

// Opened as a user would with the editor's translate tool: nothing chosen in the window.
TEST(TextToolsBlackbox, FirstTranslationOfAnEnglishCaptureSucceeds) {
  if (!hasProgram(QStringLiteral("apertium"))) GTEST_SKIP() << "needs apertium (tools/install-deps.sh)";
  BlackboxApp app(QStringLiteral("first-translation"), kTestInfo);
  QString dir = app.root() + QLatin1Char('/');
  writePng(dir + "english.png", line(QStringLiteral("The dog is in the house."), 64, QSize(1100, 200)));
  QString script = QStringLiteral(R"([
    {"waitUntil": {"path": "editors", "count": 1}, "timeout": 60}, {"textTool": "translate"},
    {"waitUntil": {"path": "textWindows.0.recognizing", "equals": false}, "timeout": 120},
    {"waitUntil": {"path": "textWindows.0.translating", "equals": false}, "timeout": 120},
    {"dump": "@/d1.json"}, {"quit": true}])");
  app.setScript(script.replace(QStringLiteral("@/"), dir));
  app.start({QStringLiteral("--open-image"), dir + "english.png"});
  Json d1 = awaitDump(app, QStringLiteral("d1.json"), 240);
  const Json &window = at(at(d1, u"textWindows"), size_t(0));
  EXPECT_EQ(text(at(window, u"status")), QStringLiteral("翻译完成，可修改译文后复制。")) << toText(window).toStdString();
  EXPECT_EQ(at(window, u"statusError"), Json(false));
  EXPECT_EQ(text(at(window, u"targetLanguage")), QStringLiteral("es"));
  EXPECT_TRUE(text(at(window, u"translation")).contains(QStringLiteral("perro"))) << toText(window).toStdString();
  RunResult r = app.finish(60000);
  EXPECT_TRUE(r.finished);
}

// Closing the editor closes its text window, and that ends the recognition's engine.
TEST(TextToolsBlackbox, ClosingTheEditorEndsItsRecognition) {
  BlackboxApp app(QStringLiteral("recognize-close"), kTestInfo);
  QString dir = app.root() + QLatin1Char('/');
  writePng(dir + "dense.png", densePage());
  const QString engine = app.path(QStringLiteral("prefix/bin/quobi-text-engine"));
  QString script = QStringLiteral(R"([
    {"waitUntil": {"path": "editors", "count": 1}, "timeout": 60}, {"textTool": "recognize"},
    {"waitUntil": {"path": "textWindows.0.recognizing", "equals": true}, "timeout": 60},
    {"mark": "@/recognizing"}, {"waitFor": "@/go", "timeout": 120},
    {"editorClose": true}, {"waitUntil": {"path": "textWindows", "count": 0}, "timeout": 60},
    {"dump": "@/closed.json"}, {"waitFor": "@/go2", "timeout": 120}, {"quit": true}])");
  app.setScript(script.replace(QStringLiteral("@/"), dir));
  app.start({QStringLiteral("--open-image"), dir + "dense.png"});
  ASSERT_TRUE(waitForFile(dir + "recognizing", 120000));
  bool started = false;
  for (int i = 0; i < 1200 && !started; ++i) {
    started = anyProcessRuns(engine);
    if (!started) QThread::msleep(50);
  }
  EXPECT_TRUE(started);
  touch(dir + "go");
  Json closed = awaitDump(app, QStringLiteral("closed.json"), 120);
  EXPECT_EQ(count(at(closed, u"textWindows")), 0u) << toText(closed).toStdString();
  bool ended = false;
  for (int i = 0; i < 600 && !ended; ++i) {
    ended = !anyProcessRuns(engine);
    if (!ended) QThread::msleep(50);
  }
  EXPECT_TRUE(ended);
  touch(dir + "go2");
  RunResult r = app.finish(60000);
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
}

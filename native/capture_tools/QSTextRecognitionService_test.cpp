/*
 * Tests the text recognition service with a scripted engine, then with the installed Tesseract
 * engine. Each case goes through recognizePNGData with a completion callback and pumps the Qt
 * event loop until that callback has run. The scripted engine checks input limits, how lines are
 * joined, the text limit, error codes and cancellation at three points. The Tesseract cases read
 * rendered text and confirm one engine process running one thread. They also check that the
 * process is killed and reaped on cancel, and that refusals needing no engine are answered while
 * it runs.
 */
#include "native/capture_tools/QSTextRecognitionService.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QPainter>
#include <QDir>
#include <QFile>
#include <QThread>
#include <atomic>

#include <unistd.h>

#include "platform/images.h"

namespace {

// An engine that answers fixed lines, or fails, and can wait until it is cancelled.
class ScriptedRecognizer final : public QSTextRecognizer {
 public:
  // The engine answers these tags from supportedLanguages; nothing in recognize filters against
  // them.
  QStringList supported = {"en-US", "zh-Hans"};
  std::vector<QString> lines;
  std::optional<QSError> error;
  bool failWithoutError = false;
  bool waitForCancel = false;
  // Atomic because recognize runs off the main thread while the tests poll this count to learn
  // when the engine has started.
  std::atomic<int> runs{0};
  QStringList lastLanguages;

  QStringList supportedLanguages() override { return supported; }
  QSRecognizerOutcome recognize(const QImage &, const QStringList &languages,
                                const std::function<bool()> &cancelled) override {
    ++runs;
    lastLanguages = languages;
    // Spins until the service's cancellation check returns true, so a test can cancel while the
    // engine is busy.
    if (waitForCancel)
      while (!cancelled()) QThread::msleep(2);
    QSRecognizerOutcome o;
    o.lines = lines;
    o.error = error;
    o.failed = failWithoutError;
    return o;
  }
};

struct Result {
  std::optional<QString> text;
  std::optional<QSError> error;
  int completions = 0;
};

// Dereferences the encoder's result unchecked; the tests only pass images it can encode.
QByteArray pngOf(const QImage &image) { return *qs::platform::encodePng(image, 1); }

QByteArray blankPng(int w = 64, int h = 32) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::white);
  return pngOf(image);
}

// Builds only the PNG signature and the start of the header chunk, with no image data, so size
// checks can run on images far too large to create. Width and height are written big-endian: 8193
// becomes the bytes 00 00 20 01.
QByteArray pngHeader(uint32_t w, uint32_t h) {
  QByteArray b("\x89PNG\r\n\x1a\n", 8);
  const char ihdr[] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  b.append(ihdr, 8);
  for (uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) b.append(static_cast<char>((v >> shift) & 0xff));
  b.append("\x08\x06\x00\x00\x00\x00\x00\x00\x00", 9);
  return b;
}

// Starts a recognition and pumps events until the callback has run or timeoutMs passes. The extra
// processEvents at the end lets any further queued completion run, so completions would count a
// second one.
std::shared_ptr<Result> run(QSTextRecognitionService &service, const QByteArray &png, bool cancel = false,
                            std::shared_ptr<QSTextRecognitionTask> *task = nullptr, int timeoutMs = 60000) {
  auto r = std::make_shared<Result>();
  auto t = service.recognizePNGData(png, [r](std::optional<QString> text, std::optional<QSError> error) {
    r->text = text;
    r->error = error;
    ++r->completions;
  });
  // Cancelling straight after the call, before any event is processed, covers the earliest cancel
  // point.
  if (cancel) t->cancel();
  if (task) *task = t;
  QElapsedTimer clock;
  clock.start();
  while (r->completions == 0 && clock.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QCoreApplication::processEvents();
  return r;
}

TEST(TextRecognition, InputLimitsAndUnreadableData) {
  auto engine = std::make_shared<ScriptedRecognizer>();
  engine->lines = {"ok"};
  QSTextRecognitionService service(engine);
  QByteArray exact = blankPng();
  // Pads a valid PNG with zero bytes to exactly kQSRecognitionMaxBytes, which must still be read;
  // the next case adds one byte to get code 2.
  exact.append(QByteArray(kQSRecognitionMaxBytes - exact.size(), '\0'));
  QByteArray jpeg;
  {
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImage(16, 16, QImage::Format_RGB32).save(&buffer, "JPEG");
  }
  QByteArray damaged = blankPng();
  // Offset 13 falls inside the header chunk's four-byte name, which starts at 12 after the
  // eight-byte signature and four-byte length.
  damaged[13] = 'X';  // the header chunk's name
  QByteArray cut = blankPng(400, 300);
  // Halving a 400x300 image keeps a valid header but loses the end of the data, which has its own
  // message.
  cut.truncate(cut.size() / 2);
  const QString unreadable = QStringLiteral("无法读取截图，请重新选择截图区域。");
  const QString size = QStringLiteral("截图尺寸过大（最长边 8192 像素、最多约 3355 万像素），请缩小选区后重试。");
  struct Case {
    QByteArray data;
    int code;
    QString message;
  } cases[] = {
      {exact, 0, QString()},
      {exact + QByteArray(1, '\0'), 2, QStringLiteral("截图文件超过 32 MB，请缩小选区后重试。")},
      {pngHeader(8193, 1), 2, size},
      {pngHeader(6000, 6000), 2, size},
      {jpeg, 1, unreadable},
      {QByteArray(), 1, unreadable},
      {damaged, 1, unreadable},
      {cut, 1, QStringLiteral("截图内容不完整，请重新截图。")},
  };
  for (const Case &c : cases) {
    std::shared_ptr<Result> r = run(service, c.data);
    // Each input, accepted or refused, must complete exactly once.
    EXPECT_EQ(r->completions, 1);
    if (c.code == 0) {
      EXPECT_EQ(r->text, std::optional<QString>(QStringLiteral("ok")));
      EXPECT_FALSE(r->error);
      continue;
    }
    ASSERT_TRUE(r->error) << c.message.toStdString();
    EXPECT_FALSE(r->text);
    EXPECT_EQ(r->error->domain, kQSTextRecognitionDomain);
    EXPECT_EQ(r->error->code, c.code);
    EXPECT_EQ(r->error->message, c.message);
  }
}

TEST(TextRecognition, LinesAreJoinedWithinTheTextLimit) {
  auto engine = std::make_shared<ScriptedRecognizer>();
  QSTextRecognitionService service(engine);
  engine->lines = {"first", "", "second"};
  // The empty middle line is dropped: {"first", "", "second"} gives "first\nsecond".
  EXPECT_EQ(run(service, blankPng())->text, std::optional<QString>(QStringLiteral("first\nsecond")));
  engine->lines = {QString(131071, QLatin1Char('a'))};
  // 131071 characters pass. Adding "b" below makes 131071 + 1 newline + 1 = 131073, which is
  // refused with code 4.
  EXPECT_EQ(run(service, blankPng())->text->size(), 131071);
  engine->lines.push_back(QStringLiteral("b"));
  std::shared_ptr<Result> r = run(service, blankPng());
  ASSERT_TRUE(r->error);
  EXPECT_EQ(r->error->code, 4);
  EXPECT_EQ(r->error->message, QStringLiteral("识别内容超过 128 KB，请分区域识别。"));
  engine->lines = {};
  // No lines is a success with empty text, not an error.
  EXPECT_EQ(run(service, blankPng())->text, std::optional<QString>(QString()));
  engine->failWithoutError = true;
  // A failure without an error of its own is reported as code 5.
  EXPECT_EQ(run(service, blankPng())->error->code, 5);
  engine->failWithoutError = false;
  // An engine's own error is passed through unchanged, domain and code included.
  engine->error = QSError{QStringLiteral("engine"), 42, QStringLiteral("own")};
  r = run(service, blankPng());
  EXPECT_EQ(r->error->domain, QStringLiteral("engine"));
  EXPECT_EQ(r->error->code, 42);
}

TEST(TextRecognition, CancellingAtAnyPointReportsCodeThreeOnce) {
  auto engine = std::make_shared<ScriptedRecognizer>();
  engine->lines = {"text"};
  QSTextRecognitionService service(engine);
  std::shared_ptr<Result> r = run(service, blankPng(), true);
  EXPECT_EQ(r->completions, 1);
  EXPECT_EQ(r->error->code, 3);
  EXPECT_EQ(r->error->message, QStringLiteral("已取消文字识别。"));
  // During the engine's run.
  engine->waitForCancel = true;
  // The run count so far lets the test wait until the engine has entered this particular
  // recognition.
  int runs = engine->runs;
  auto result = std::make_shared<Result>();
  auto task = service.recognizePNGData(blankPng(), [result](std::optional<QString> t, std::optional<QSError> e) {
    result->text = t;
    result->error = e;
    ++result->completions;
  });
  while (engine->runs < runs + 1) QThread::msleep(2);
  task->cancel();
  QElapsedTimer clock;
  clock.start();
  while (result->completions == 0 && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QCoreApplication::processEvents();
  EXPECT_EQ(result->completions, 1);
  EXPECT_EQ(result->error->code, 3);
  // After the background step, before the main-thread step.
  engine->waitForCancel = false;
  auto late = std::make_shared<Result>();
  auto lateTask = service.recognizePNGData(blankPng(), [late](std::optional<QString> t, std::optional<QSError> e) {
    late->text = t;
    late->error = e;
    ++late->completions;
  });
  while (engine->runs < runs + 2) QThread::msleep(2);
  // Lets the engine return before cancelling, so the cancel lands after the background step but
  // before its result is delivered on the main thread.
  QThread::msleep(50);
  lateTask->cancel();
  clock.restart();
  while (late->completions == 0 && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(late->error->code, 3);
  EXPECT_FALSE(late->text);
}

TEST(TextRecognition, LanguagesFollowThePreferredListThenTheUsersLanguages) {
  QStringList supported = {"ko-KR", "ja-JP", "en-US", "zh-Hans", "zh-Hant", "ru-RU", "ja-Kana"};
  // Expected order: zh-Hans, en-US and zh-Hant come first, then ja-JP and ko-KR for the user's
  // languages, then ja-Kana. ru-RU is left out when the user does not ask for it.
  EXPECT_EQ(QSChooseRecognitionLanguages(supported, {"ja-JP", "ko-KR"}),
            QStringList({"zh-Hans", "en-US", "zh-Hant", "ja-JP", "ko-KR", "ja-Kana"}));
  // A bare "ru" user language selects the region-tagged "ru-RU".
  EXPECT_EQ(QSChooseRecognitionLanguages({"ru-RU"}, {"ru"}), QStringList({"ru-RU"}));
  EXPECT_TRUE(QSChooseRecognitionLanguages({}, {"en"}).isEmpty());
  EXPECT_EQ(QSTesseractTag(QStringLiteral("eng")), QStringLiteral("en-US"));
  EXPECT_EQ(QSTesseractTag(QStringLiteral("chi_sim")), QStringLiteral("zh-Hans"));
  // The "osd" model has no language tag.
  EXPECT_TRUE(QSTesseractTag(QStringLiteral("osd")).isEmpty());
}

// The installed Tesseract engine, offered English alone so the case stays quick on a busy machine.
class EnglishTesseract final : public QSTextRecognizer {
 public:
  QStringList supportedLanguages() override { return {QStringLiteral("en-US")}; }
  QSRecognizerOutcome recognize(const QImage &image, const QStringList &languages,
                                const std::function<bool()> &cancelled) override {
    // Delegates to the shared Tesseract recognizer, narrowing only the advertised languages.
    return QSTesseractRecognizer()->recognize(image, languages, cancelled);
  }
};

TEST(TextRecognition, TesseractReadsCapitalsAndNothingFromABlankImage) {
  QImage page(900, 200, QImage::Format_RGB32);
  page.fill(Qt::white);
  {
    QPainter p(&page);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(120);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(page.rect(), Qt::AlignCenter, QStringLiteral("HELLO WORLD"));
  }
  QSTextRecognitionService service(std::make_shared<EnglishTesseract>());
  // Tesseract gets up to 300 seconds.
  std::shared_ptr<Result> r = run(service, pngOf(page), false, nullptr, 300000);
  ASSERT_TRUE(r->text) << (r->error ? r->error->message.toStdString() : std::string());
  EXPECT_TRUE(r->text->contains(QStringLiteral("HELLO"))) << r->text->toStdString();
  r = run(service, blankPng(300, 200), false, nullptr, 300000);
  // A blank page must give empty text, not an error.
  EXPECT_EQ(r->text, std::optional<QString>(QString()));
}

// Fills 52 lines, 28 pixels apart from y=30 to y=1458, so the page takes long enough to be
// cancelled mid-run. Each line is 23 words of the doubled 15-word phrase (30 words), starting at
// offset i % 7, so the last index is at most 6 + 22 = 28.
QByteArray densePage() {
  QImage page(2000, 1500, QImage::Format_RGB32);
  page.fill(Qt::white);
  QPainter p(&page);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(22);
  p.setFont(font);
  p.setPen(Qt::black);
  const QString words = QStringLiteral("the quick brown fox jumps over a lazy dog while every screen is read aloud");
  for (int i = 0; i < 52; ++i) p.drawText(20, 30 + i * 28, (words + QLatin1Char(' ') + words).section(QLatin1Char(' '), i % 7, i % 7 + 22));
  p.end();
  return pngOf(page);
}

// The engine processes this test process started that have not been reaped yet.
QStringList engineProcesses() {
  // In /proc/<pid>/stat the name sits in parentheses, and Linux cuts it to 15 characters.
  // Searching from the last ')' keeps a name containing ')' from shifting fields. After ") " come
  // the state and then the parent pid, which is why value(1) is compared with this process's pid.
  // A zombie still has a stat file, so an empty result also means the child was reaped.
  QStringList found;
  const QString parent = QString::number(getpid());
  for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    QString line = QString::fromLatin1(stat.readAll());
    qsizetype close = line.lastIndexOf(QLatin1Char(')'));
    if (close < 0 || !line.contains(QStringLiteral("(quobi-text-engi"))) continue;
    if (line.mid(close + 2).split(QLatin1Char(' ')).value(1) == parent) found << pid;
  }
  return found;
}

// Keeps processing events while polling, so main-thread completions and cancel handling can
// progress during the wait.
bool waitFor(const std::function<bool()> &condition, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
  return true;
}

// The real engine: one thread, killed and reaped on cancel, and checks that need no engine are
// answered while it runs.
TEST(TextRecognition, TesseractRunsOnOneThreadStopsOnCancelAndDoesNotHoldRefusals) {
  QSTextRecognitionService service(std::make_shared<EnglishTesseract>());
  std::vector<int> order;
  auto dense = std::make_shared<Result>();
  auto task = service.recognizePNGData(densePage(), [&, dense](std::optional<QString> t, std::optional<QSError> e) {
    dense->text = t;
    dense->error = e;
    ++dense->completions;
    order.push_back(0);
  });
  QStringList engines;
  // The assignment inside the condition keeps the last non-empty list for the checks that follow.
  ASSERT_TRUE(waitFor([&] { return !(engines = engineProcesses()).isEmpty(); }, 120000));
  ASSERT_EQ(engines.size(), 1);
  // OpenMP is held to one thread for the engine: no team of workers beside it.
  QFile environ(QStringLiteral("/proc/%1/environ").arg(engines[0]));
  ASSERT_TRUE(environ.open(QIODevice::ReadOnly));
  EXPECT_TRUE(environ.readAll().split('\0').contains("OMP_THREAD_LIMIT=1"));
  // Samples the thread count about 20 times, 50 ms apart, only while the same single engine
  // process is alive.
  for (int i = 0; i < 20 && engineProcesses() == engines; ++i) {
    EXPECT_LE(QDir(QStringLiteral("/proc/%1/task").arg(engines[0])).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    QThread::msleep(50);
  }
  // If the dense page already finished, nothing below would test cancellation, so the test stops
  // here.
  ASSERT_EQ(dense->completions, 0) << "the page was read before it could be cancelled";

  // Refused at once, though the recognition before them has not ended.
  std::vector<std::shared_ptr<Result>> refused;
  const QByteArray jpegLike("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11);
  // An empty array, a JPEG start and a header 9000 pixels wide must be refused without waiting for
  // the running recognition.
  for (const QByteArray &data : {QByteArray(), jpegLike, pngHeader(9000, 10)}) {
    auto r = std::make_shared<Result>();
    refused.push_back(r);
    service.recognizePNGData(data, [&, r](std::optional<QString> t, std::optional<QSError> e) {
      r->text = t;
      r->error = e;
      ++r->completions;
      order.push_back(1);
    });
  }
  ASSERT_TRUE(waitFor([&] { return refused.back()->completions == 1; }, 60000));
  EXPECT_EQ(dense->completions, 0);
  EXPECT_EQ(refused[0]->error->code, 1);
  EXPECT_EQ(refused[1]->error->code, 1);
  EXPECT_EQ(refused[2]->error->code, 2);

  // The cancel kills the engine; it is reaped, not left behind as a zombie.
  task->cancel();
  EXPECT_TRUE(waitFor([&] { return engineProcesses().isEmpty(); }, 60000));
  ASSERT_TRUE(waitFor([&] { return dense->completions == 1; }, 60000));
  EXPECT_EQ(dense->error->code, 3);
  // The three refusals complete before the cancelled recognition, whose completion is recorded as
  // 0.
  EXPECT_EQ(order, std::vector<int>({1, 1, 1, 0}));

  // The queue is free for the next one.
  QImage small(400, 80, QImage::Format_RGB32);
  small.fill(Qt::white);
  {
    QPainter p(&small);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(40);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(small.rect(), Qt::AlignCenter, QStringLiteral("CANCEL"));
  }
  // A fresh recognition after the cancel must succeed, showing the killed engine left nothing
  // blocking.
  std::shared_ptr<Result> next = run(service, pngOf(small), false, nullptr, 120000);
  ASSERT_TRUE(next->text) << (next->error ? next->error->message.toStdString() : std::string());
  EXPECT_TRUE(next->text->contains(QStringLiteral("CANCEL"))) << next->text->toStdString();
}

}  // namespace

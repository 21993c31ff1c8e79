/*
 * Tests the translation bridge with its backend swapped through setBackendForTesting, which
 * applies to every bridge until it is reset. Most cases use a bridge that is a child of a shown
 * window, which translation requires. Each request records its completion in a shared Outcome, and
 * waitFor runs the event loop until the completion arrives. The tests cover refusals that answer
 * before translateText returns, language detection, the automatic source, cancellation and reaping
 * of translator processes seen through /proc, hidden bridges, and the order and tags of the
 * language list.
 */
#include "native/capture_tools/QSTranslationBridge.h"
#include "native/capture_tools/QSTextToolsTesting.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <unistd.h>

namespace {

// The last values handed to a completion. calls tells a request that never completed (0) apart
// from one that completed with every optional empty.
struct Outcome {
  std::optional<QString> text;
  std::optional<QString> source;
  std::optional<QSError> error;
  int calls = 0;
};

// The bridge is owned by window through Qt parenting, so it is deleted with the fixture unless a
// test deletes it first and sets it to null. SetUp shows the window because a bridge that is not
// shown refuses with code 2.
struct BridgeTest : ::testing::Test {
  QWidget window;
  QSTranslationBridge *bridge = new QSTranslationBridge(&window);
  void SetUp() override {
    // cat answers the text unchanged: enough to see which requests complete.
    QSTranslationBridge::setBackendForTesting(QSTranslationBackend{echoTranslator(),
                                                                   {"eng-spa", "spa-eng", "spa-eng_US"}});
    window.resize(50, 50);
    window.show();
  }
  // The test backend stays in force for every later bridge until it is reset, so each test
  // restores the installed one here.
  void TearDown() override { QSTranslationBridge::setBackendForTesting(std::nullopt); }

  // The lambda holds its own shared_ptr, so the Outcome outlives this call whether the completion
  // runs inside translateText or later from the event loop.
  std::shared_ptr<Outcome> translate(const QString &text, const QString &source, const QString &target) {
    auto o = std::make_shared<Outcome>();
    bridge->translateText(text, source, target,
                          [o](std::optional<QString> t, std::optional<QString> s, std::optional<QSError> e) {
                            o->text = t;
                            o->source = s;
                            o->error = e;
                            ++o->calls;
                          });
    return o;
  }
  // Pumps events in 20 ms slices until the first completion or the timeout. It returns silently on
  // timeout, so the caller's checks report the failure.
  static void waitFor(const std::shared_ptr<Outcome> &o, int ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (o->calls == 0 && clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
};

// Refusals, in table order: one character past the 131072 limit; whitespace only; a target given
// as a name rather than a tag; an empty but non-null source, which is not the null meaning
// "detect"; "hi", too short to detect (5); and zh-Hans→en, which no installed mode covers (3).
TEST_F(BridgeTest, RefusalsAnswerBeforeReturning) {
  struct Case {
    QString text, source, target;
    int code;
    QString message;
  } cases[] = {
      {QString(131073, QLatin1Char('a')), QString(), "es", 1, QStringLiteral("文字过长，请将内容缩短至 128 KiB 以内。")},
      {QStringLiteral(" \n\t "), QString(), "es", 1, QStringLiteral("请输入需要翻译的文字。")},
      {QStringLiteral("hi"), QString(), QStringLiteral("英语"), 1, QStringLiteral("请选择有效的源语言和目标语言。")},
      {QStringLiteral("hi"), QStringLiteral(""), "es", 1, QStringLiteral("请选择有效的源语言和目标语言。")},
      {QStringLiteral("hi"), QString(), "zh-Hans", 5, QStringLiteral("无法识别原文语言，请手动选择源语言后重试。")},
      {QStringLiteral("hi"), "zh-Hans", "en", 3, QStringLiteral("系统翻译暂不支持这组语言，请更换源语言或目标语言。")},
  };
  for (const Case &c : cases) {
    std::shared_ptr<Outcome> o = translate(c.text, c.source, c.target);
    // No events are processed between the call and this check, so each refusal must complete
    // synchronously, exactly once.
    ASSERT_EQ(o->calls, 1) << c.message.toStdString();
    EXPECT_EQ(o->error->domain, kQSTranslationDomain);
    EXPECT_EQ(o->error->code, c.code) << c.message.toStdString();
    EXPECT_EQ(o->error->message, c.message);
    EXPECT_FALSE(o->text);
  }
  // Exactly the limit passes the length check.
  std::shared_ptr<Outcome> o = translate(QString(131072, QLatin1Char('a')), "en", "es");
  waitFor(o);
  // The echo translator hands back the whole text, so the size proves nothing was cut.
  EXPECT_EQ(o->text->size(), 131072);
}

// Only text with enough letters gets a tag. Digits and punctuation alone, or a two-letter word,
// give a null string instead of a guess.
TEST(TranslationLanguages, DetectionReadsTheTextAndNeverGuesses) {
  struct Case {
    QString text, language;
  } cases[] = {
      {QStringLiteral("The quick brown fox jumps over the lazy dog while the screen is being read."), "en"},
      {QStringLiteral("El rápido zorro marrón salta sobre el perro perezoso mientras se lee la pantalla."), "es"},
      {QStringLiteral("敏捷的棕色狐狸跳过了懒狗，屏幕上的文字正在被识别出来。"), "zh-Hans"},
      {QStringLiteral("Le renard brun rapide saute par-dessus le chien paresseux pendant la lecture."), "fr"},
      {QStringLiteral("12345 67890 !!! ###"), QString()},
      {QStringLiteral("ok"), QString()},
  };
  for (const Case &c : cases) EXPECT_EQ(QSDetectLanguage(c.text), c.language) << c.text.toStdString();
}

TEST_F(BridgeTest, AutomaticSourceIsTheLanguageOfTheText) {
  const QString english = QStringLiteral("The quick brown fox jumps over the lazy dog while the screen is being read.");
  const QString spanish = QStringLiteral("El rápido zorro marrón salta sobre el perro perezoso mientras se lee la pantalla.");
  std::shared_ptr<Outcome> o = translate(english, QString(), "es");
  waitFor(o);
  EXPECT_FALSE(o->error) << (o->error ? o->error->message.toStdString() : std::string());
  EXPECT_EQ(o->text, std::optional<QString>(english));
  EXPECT_EQ(o->source, std::optional<QString>(QStringLiteral("en")));
  o = translate(spanish, QString(), "en");
  waitFor(o);
  EXPECT_EQ(o->source, std::optional<QString>(QStringLiteral("es")));
  // Only Catalan and Spanish reach Spanish: English text is not taken for either of them.
  QSTranslationBridge::setBackendForTesting(QSTranslationBackend{echoTranslator(), {"spa-eng", "cat-spa"}});
  o = translate(english, QString(), "es");
  // English is detected, but no installed mode leads from English to Spanish. The refusal is
  // synchronous, and its message names the detected language.
  ASSERT_EQ(o->calls, 1);
  EXPECT_EQ(o->error->code, 3);
  EXPECT_EQ(o->error->message,
            QStringLiteral("系统翻译暂不支持这组语言，请更换源语言或目标语言。（识别到的原文语言：English）"));
  // Text whose language cannot be told.
  o = translate(QStringLiteral("12345 67890"), QString(), "es");
  EXPECT_EQ(o->error->code, 5);
  EXPECT_EQ(o->error->message, QStringLiteral("无法识别原文语言，请手动选择源语言后重试。"));
  // An empty program means no translator is installed (code 4). /bin/false starts but fails, so
  // code 7 arrives only through the event loop.
  QSTranslationBridge::setBackendForTesting(QSTranslationBackend{QString(), {"eng-spa"}});
  o = translate(QStringLiteral("Hello"), "en", "es");
  EXPECT_EQ(o->error->code, 4);
  QSTranslationBridge::setBackendForTesting(QSTranslationBackend{QStringLiteral("/bin/false"), {"eng-spa"}});
  o = translate(QStringLiteral("Hello"), "en", "es");
  waitFor(o);
  EXPECT_EQ(o->error->code, 7);
  EXPECT_EQ(o->error->message, QStringLiteral("系统翻译暂时不可用，请稍后重试。"));
}

// The installed Apertium, when there is one: English to Spanish for real.
TEST(TranslationLanguages, InstalledEnglishToSpanish) {
  // This test depends on the machine and is skipped unless the eng-spa mode is installed.
  QSTranslationBackend installed = QSApertiumBackend();
  if (installed.program.isEmpty() || !installed.modes.contains(QStringLiteral("eng-spa")))
    GTEST_SKIP() << "apertium-eng-spa is not installed";
  QSTranslationBridge::setBackendForTesting(installed);
  QWidget window;
  auto *bridge = new QSTranslationBridge(&window);
  window.show();
  Outcome o;
  bridge->translateText(QStringLiteral("The dog is in the house."), QString(), QStringLiteral("es"),
                        [&o](std::optional<QString> t, std::optional<QString> s, std::optional<QSError> e) {
                          o.text = t;
                          o.source = s;
                          o.error = e;
                          ++o.calls;
                        });
  QElapsedTimer clock;
  clock.start();
  while (o.calls == 0 && clock.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // The backend is restored before the asserts, so a failed ASSERT cannot leave the installed
  // backend in place for later tests.
  QSTranslationBridge::setBackendForTesting(std::nullopt);
  ASSERT_TRUE(o.text) << (o.error ? o.error->message.toStdString() : std::string());
  EXPECT_EQ(o.source, std::optional<QString>(QStringLiteral("en")));
  EXPECT_TRUE(o.text->contains(QStringLiteral("perro"))) << o.text->toStdString();
  EXPECT_TRUE(o.text->contains(QStringLiteral("casa"))) << o.text->toStdString();
}

// A translator that runs until it is stopped.
QString slowTranslator() {
  // The static directory lives for the whole process, so the script is written once and reused.
  // Because the script uses exec, the child process itself becomes "sleep", which is what
  // sleepingChildren counts.
  static QTemporaryDir dir;
  QString path = dir.path() + QStringLiteral("/slow-translator");
  if (!QFile::exists(path)) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("#!/bin/sh\nexec sleep 600\n");
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  return path;
}

// This process's children that are still there (running or not yet reaped) running "sleep".
int sleepingChildren() {
  int found = 0;
  const QByteArray parent = QByteArray::number(getpid());
  // Entries that are not numeric fail to open and are skipped.
  for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    QByteArray line = stat.readAll();
    // The command name in parentheses may contain spaces. Fields are therefore split only after
    // the last ')': the state comes first, then the parent pid, which is value(1).
    qsizetype close = line.lastIndexOf(')');
    if (close < 0 || !line.contains("(sleep)")) continue;
    // Unreaped children keep their stat entry, so a process that was killed but not yet waited for
    // still counts.
    if (line.mid(close + 2).split(' ').value(1) == parent) ++found;
  }
  return found;
}

// The test waits until the slow translator's child is seen. It then cancels, starts a second
// request, and deletes the bridge. Only if every sleep child disappears while the event loop runs
// were both processes ended and reaped.
TEST_F(BridgeTest, CancelEndsTheTranslatorAndReapsItLater) {
  QSTranslationBridge::setBackendForTesting(QSTranslationBackend{slowTranslator(), {"eng-spa"}});
  std::shared_ptr<Outcome> o = translate(QStringLiteral("one"), "en", "es");
  QElapsedTimer clock;
  clock.start();
  while (sleepingChildren() == 0 && clock.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_EQ(sleepingChildren(), 1);
  bridge->cancel();
  // A second request at once, and the bridge going away with the window: neither waits for the
  // first process, and every one ends up reaped.
  std::shared_ptr<Outcome> second = translate(QStringLiteral("two"), "en", "es");
  clock.restart();
  while (sleepingChildren() < 1 && clock.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  delete bridge;
  bridge = nullptr;
  clock.restart();
  while (sleepingChildren() > 0 && clock.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(sleepingChildren(), 0);
  // Neither the cancelled request nor the one pending when the bridge was destroyed may call its
  // completion.
  EXPECT_EQ(o->calls, 0);
  EXPECT_EQ(second->calls, 0);
}

TEST_F(BridgeTest, ReplacedCancelledAndHiddenRequestsNeverComplete) {
  std::shared_ptr<Outcome> first = translate(QStringLiteral("one"), "en", "es");
  std::shared_ptr<Outcome> second = translate(QStringLiteral("two"), "en", "es");
  // Starting the second request replaces the first, so only the second completes.
  waitFor(second);
  EXPECT_EQ(second->calls, 1);
  EXPECT_EQ(second->text, std::optional<QString>(QStringLiteral("two")));
  std::shared_ptr<Outcome> cancelled = translate(QStringLiteral("three"), "en", "es");
  bridge->cancel();
  // A short wait is enough here: the cancelled request must not complete at all.
  waitFor(cancelled, 300);
  EXPECT_EQ(first->calls, 0);
  EXPECT_EQ(cancelled->calls, 0);
  // Hiding the parent hides the bridge as well, and the next request is refused synchronously with
  // code 2.
  window.hide();
  std::shared_ptr<Outcome> hidden = translate(QStringLiteral("four"), "en", "es");
  EXPECT_EQ(hidden->error->code, 2);
  EXPECT_EQ(hidden->error->message, QStringLiteral("请先打开翻译结果窗口，再开始翻译。"));
  // A bridge without a parent is never shown, so it refuses in the same way.
  QSTranslationBridge alone;
  auto o = std::make_shared<Outcome>();
  alone.translateText(QStringLiteral("x"), QString(), "es", [o](auto, auto, std::optional<QSError> e) {
    o->error = e;
    ++o->calls;
  });
  EXPECT_EQ(o->error->code, 2);
}

// The mode list names Spanish three times and English twice. The result must still hold five ids,
// Chinese and English first whatever the mode order, and en-US separate from en.
TEST(TranslationLanguages, TagsAndOrder) {
  EXPECT_EQ(QSApertiumTag(QStringLiteral("spa")), QStringLiteral("es"));
  EXPECT_EQ(QSApertiumTag(QStringLiteral("eng_US")), QStringLiteral("en-US"));
  EXPECT_EQ(QSApertiumTag(QStringLiteral("zho_Hant")), QStringLiteral("zh-Hant"));
  EXPECT_TRUE(QSApertiumTag(QStringLiteral("qqq")).isEmpty());
  std::vector<QSTranslationLanguage> list =
      QSTranslationLanguages(QSTranslationBackend{echoTranslator(), {"spa-eng_US", "eng-spa", "zho_Hans-eng", "spa-cat"}});
  QStringList ids;
  for (const QSTranslationLanguage &l : list) ids << l.id;
  ASSERT_EQ(ids.size(), 5);
  EXPECT_EQ(ids.mid(0, 2), QStringList({"zh-Hans", "en"}));
  EXPECT_EQ(ids.count(QStringLiteral("es")), 1);
  EXPECT_TRUE(ids.contains(QStringLiteral("en-US")));
  EXPECT_TRUE(ids.contains(QStringLiteral("ca")));
}

}  // namespace

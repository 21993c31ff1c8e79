/*
 * Runs the recognised-text windows end to end through QSTextToolsController::openPNGData, with a
 * scripted recognizer and a translation backend whose program echoes its input, then reads each
 * window's state back from dumpJson. ScriptedRecognition either completes on a later event-loop
 * turn or keeps the completion for the test to call. settle and waitUntil spin the event loop so
 * that queued completions, timers and deleteLater can run. The fixture sets the backend in SetUp
 * and clears it in TearDown, and it sets the recognizer before any window opens, because new
 * windows take tools.recognizer.
 */
#include "native/capture_tools/QSTextToolsController.h"
#include "native/capture_tools/QSTextToolsTesting.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QPlainTextEdit>

using namespace qs::platform;

namespace {

// Answers the scripted text at once (on a later loop turn), or holds the completion.
class ScriptedRecognition final : public QSTextRecognizing {
 public:
  // The queued completion checks cancelled, so a task cancelled before the completion runs reports
  // no text.
  struct Task final : QSTextRecognitionTask {
    bool cancelled = false;
    void cancel() override { cancelled = true; }
  };
  QString text;
  bool hold = false;
  std::vector<Completion> held;
  int starts = 0;
  // starts counts every request, including held ones.
  std::shared_ptr<QSTextRecognitionTask> recognizePNGData(const QByteArray &, Completion completion) override {
    ++starts;
    auto task = std::make_shared<Task>();
    // A held completion is called later by the test, which can then report a result after the
    // window is gone.
    if (hold) {
      held.push_back(std::move(completion));
      return task;
    }
    // Copied now, so a later change to text does not reach a completion that is already queued.
    QString t = text;
    // Queued on qApp, so the result always arrives after openPNGData has returned and never inside
    // it.
    QMetaObject::invokeMethod(
        qApp, [completion, t, task] { completion(task->cancelled ? std::nullopt : std::optional<QString>(t), std::nullopt); },
        Qt::QueuedConnection);
    return task;
  }
};

// Always runs for the full ms, unlike waitUntil; it gives pending deleteLater calls time to take
// effect.
void settle(int ms = 50) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

template <typename F>
bool waitUntil(F condition, int ms = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!condition() && clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // Checked once more after the loop, so a condition that becomes true at the deadline still
  // passes.
  return condition();
}

// Members are destroyed in reverse order, so tools goes before parent. The isCurrent lambda reads
// current, and setting current to false ends the lease of every open window.
struct TextToolsTest : ::testing::Test {
  QWidget parent;
  std::shared_ptr<ScriptedRecognition> recognition = std::make_shared<ScriptedRecognition>();
  QSTextToolsController tools;
  bool current = true;
  void SetUp() override {
    // A single installed pair, eng-spa, which QSTranslationPairs turns into en to es.
    QSTranslationBridge::setBackendForTesting(QSTranslationBackend{echoTranslator(), {"eng-spa"}});
    tools.recognizer = recognition;
    parent.setWindowTitle(QStringLiteral("editor"));
    parent.show();
  }
  void TearDown() override { QSTranslationBridge::setBackendForTesting(std::nullopt); }
  void open(const QString &owner, bool translate = false) {
    tools.openPNGData(QByteArray("png"), owner, &parent, [this] { return current; }, translate);
  }
};

TEST_F(TextToolsTest, OpeningIsRefusedWithoutItsPartsAndOneWindowPerOwner) {
  // Each of these four calls lacks one thing: the PNG, the owner, the parent window, or a current
  // lease. None of them opens a window.
  tools.openPNGData(QByteArray(), QStringLiteral("a"), &parent, [] { return true; }, false);
  tools.openPNGData(QByteArray("png"), QString(), &parent, [] { return true; }, false);
  tools.openPNGData(QByteArray("png"), QStringLiteral("a"), nullptr, [] { return true; }, false);
  tools.openPNGData(QByteArray("png"), QStringLiteral("a"), &parent, [] { return false; }, false);
  EXPECT_TRUE(tools.windows().empty());
  recognition->text = QStringLiteral("HELLO");
  open(QStringLiteral("a"));
  QSTextResultWindowController *first = tools.windowForOwner(QStringLiteral("a"));
  ASSERT_TRUE(first);
  QPointer<QSTextResultWindowController> weakFirst(first);
  // A second open for the same owner closes the first window and replaces it. The old controller
  // is deleted later, so weakFirst is checked only after settle.
  open(QStringLiteral("a"));
  EXPECT_EQ(tools.windows().size(), 1u);
  EXPECT_TRUE(first->closed());
  settle();
  EXPECT_FALSE(weakFirst);
  QSTextResultWindowController *w = tools.windows().front();
  ASSERT_TRUE(waitUntil([w] { return !w->recognizing(); }));
  QSJson dump = w->dumpJson();
  EXPECT_EQ(stringOf(dump, u"source"), QStringLiteral("HELLO"));
  EXPECT_EQ(stringOf(dump, u"parent"), QStringLiteral("editor"));
  EXPECT_EQ(stringOf(dump, u"status"), QStringLiteral("识别完成，可直接复制或修改原文。需要译文时，选择语言后点「翻译」。"));
}

// Used where the tests expect the text to be detected as English.
const QString kEnglish = QStringLiteral("The quick brown fox jumps over the lazy dog while the screen is being read.");

// The first translation with nothing chosen: the default target when a pair reaches it, else
// the first installed target for the language the text is in, and installed targets listed first.
TEST_F(TextToolsTest, FirstTranslationStartsOnATargetThatIsInstalled) {
  // code mirrors the bridge's error codes; 5 means the source language could not be detected. In
  // the last case the digits give no language, so the default target zh-Hans stays selected, while
  // es, the only installed target, still heads the menu.
  struct Case {
    QStringList modes;
    QString text;
    QString target;      // selected when the translation starts
    QString firstTarget; // first in the menu
    int code;            // 0: translated
  } cases[] = {
      {{"eng-spa"}, kEnglish, "es", "es", 0},
      {{"eng-zho_Hans", "eng-spa"}, kEnglish, "zh-Hans", "zh-Hans", 0},
      {{"spa-eng", "eng-spa"}, kEnglish, "es", "en", 0},
      {{"eng-spa"}, QStringLiteral("12345 67890"), "zh-Hans", "es", 5},
  };
  for (const Case &c : cases) {
    // The backend is replaced before each open, so every window reads the languages and pairs of
    // its own case.
    QSTranslationBridge::setBackendForTesting(QSTranslationBackend{echoTranslator(), c.modes});
    recognition->text = c.text;
    open(QStringLiteral("a"), true);
    QSTextResultWindowController *w = tools.windows().front();
    // Opened with translate set to true, so the window waits for both recognition and translation.
    ASSERT_TRUE(waitUntil([w] { return !w->recognizing() && !w->translating(); }));
    QSJson dump = w->dumpJson();
    EXPECT_EQ(stringOf(dump, u"targetLanguage"), c.target) << c.modes.join(' ').toStdString();
    EXPECT_EQ(qstring(member(dump, u"targetLanguages")->as_array().front().as_string()), c.firstTarget);
    EXPECT_EQ(member(dump, u"installedPairs")->as_number(), c.modes.size());
    if (c.code == 0) {
      EXPECT_EQ(stringOf(dump, u"status"), QStringLiteral("翻译完成，可修改译文后复制。"));
      EXPECT_EQ(stringOf(dump, u"translation"), c.text);
    } else {
      EXPECT_TRUE(member(dump, u"statusError")->as_bool());
      EXPECT_EQ(stringOf(dump, u"status"), QStringLiteral("无法识别原文语言，请手动选择源语言后重试。"));
    }
    // The menus name the installed pairs after the languages; those lines cannot be chosen.
    QComboBox *target = w->targetLanguage();
    EXPECT_EQ(target->itemText(target->count() - 1).left(4), QStringLiteral("已安装："));
    // No item has the identifier "-", so the pair lines at the end of the menu cannot be selected.
    EXPECT_FALSE(QSTextResultWindowController::selectLanguage(target, QStringLiteral("-")));
    EXPECT_EQ(member(dump, u"sourceLanguages")->as_array().size(), 4u);
    w->close();
    // Waiting for the list to empty keeps windows().front() pointing at the next case's window.
    ASSERT_TRUE(waitUntil([&] { return tools.windows().empty(); }));
  }
  // A target the user chose stays, even when nothing reaches it.
  QSTranslationBridge::setBackendForTesting(QSTranslationBackend{echoTranslator(), {"eng-spa"}});
  recognition->text = kEnglish;
  open(QStringLiteral("a"));
  QSTextResultWindowController *w = tools.windows().front();
  // The target menu fills only when the language list arrives, which is delivered through
  // QSPerformOnMain. Waiting for es ensures zh-Hans can be selected.
  ASSERT_TRUE(waitUntil([w] { return !w->recognizing() && w->targetLanguage()->findData(QStringLiteral("es")) >= 0; }));
  ASSERT_TRUE(QSTextResultWindowController::selectLanguage(w->targetLanguage(), QStringLiteral("zh-Hans")));
  // Without this mark, chooseTarget would move the target back to es, which the only pair can
  // reach.
  w->chooseTargetByUser();
  w->languageChanged();
  ASSERT_TRUE(w->pressButton(QStringLiteral("translate")));
  ASSERT_TRUE(waitUntil([w] { return !w->translating(); }));
  EXPECT_EQ(stringOf(w->dumpJson(), u"targetLanguage"), QStringLiteral("zh-Hans"));
  // The source is left to detection, so the bridge reports code 3 and appends the name of the
  // detected language.
  EXPECT_EQ(stringOf(w->dumpJson(), u"status"),
            QStringLiteral("系统翻译暂不支持这组语言，请更换源语言或目标语言。（识别到的原文语言：English）"));
}

// Error statuses reach assistive technology; others do not raise an alert.
TEST_F(TextToolsTest, ErrorStatusesAreAnnounced) {
  std::vector<std::pair<QAccessible::Event, QString>> events;
  // Only events from the status label are kept; a ValueChanged event carries the new status text.
  QSTextResultWindowController::accessibilityEventsForTesting = [&events](QAccessibleEvent *event) {
    if (event->object() && event->object()->objectName() == QStringLiteral("capture-text-status"))
      events.push_back({event->type(), event->type() == QAccessible::ValueChanged
                                           ? static_cast<QAccessibleValueChangeEvent *>(event)->value().toString()
                                           : QString()});
  };
  // Blank recognised text ends recognition without an error, so no event is expected yet.
  recognition->text = QStringLiteral("  ");
  open(QStringLiteral("a"));
  QSTextResultWindowController *w = tools.windows().front();
  ASSERT_TRUE(waitUntil([w] { return !w->recognizing(); }));
  EXPECT_TRUE(events.empty());
  w->translate();  // nothing to translate: an error
  // Cleared before the checks run, so that no later event calls into events after this test has
  // returned.
  QSTextResultWindowController::accessibilityEventsForTesting = nullptr;
  const QString message = QStringLiteral("请先输入或识别需要翻译的文字。");
  EXPECT_NE(std::find(events.begin(), events.end(), std::make_pair(QAccessible::ValueChanged, message)), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), std::make_pair(QAccessible::Alert, QString())), events.end());
}

TEST_F(TextToolsTest, TranslationStatesAndCopying) {
  recognition->text = QStringLiteral("Hello world");
  open(QStringLiteral("a"));
  QSTextResultWindowController *w = tools.windows().front();
  ASSERT_TRUE(waitUntil([w] { return !w->recognizing(); }));
  // English to Spanish.
  ASSERT_TRUE(waitUntil([w] { return w->targetLanguage()->findData(QStringLiteral("es")) >= 0; }));
  ASSERT_TRUE(QSTextResultWindowController::selectLanguage(w->sourceLanguage(), QStringLiteral("en")));
  ASSERT_TRUE(QSTextResultWindowController::selectLanguage(w->targetLanguage(), QStringLiteral("es")));
  w->languageChanged();
  EXPECT_EQ(stringOf(w->dumpJson(), u"status"), QStringLiteral("语言已更改，点击「翻译」生成译文。"));
  ASSERT_TRUE(w->pressButton(QStringLiteral("translate")));
  ASSERT_TRUE(waitUntil([w] { return !w->translating(); }));
  QSJson dump = w->dumpJson();
  EXPECT_EQ(stringOf(dump, u"status"), QStringLiteral("翻译完成，可修改译文后复制。"));
  EXPECT_EQ(stringOf(dump, u"translation"), QStringLiteral("Hello world"));
  EXPECT_EQ(stringOf(dump, u"copyTitle"), QStringLiteral("复制译文"));
  ASSERT_TRUE(w->pressButton(QStringLiteral("copy")));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Hello world"));
  EXPECT_EQ(stringOf(w->dumpJson(), u"status"), QStringLiteral("已复制"));
  // A user edit of the source empties the translation; a blank source refuses to translate.
  w->editSourceText(QStringLiteral("  "));
  dump = w->dumpJson();
  EXPECT_EQ(stringOf(dump, u"status"), QStringLiteral("原文已修改，可以复制或重新翻译。"));
  EXPECT_EQ(stringOf(dump, u"translation"), QString());
  EXPECT_EQ(member(dump, u"segment")->as_number(), 0);
  w->translate();
  EXPECT_EQ(stringOf(w->dumpJson(), u"status"), QStringLiteral("请先输入或识别需要翻译的文字。"));
}

TEST_F(TextToolsTest, ALostLeaseClosesTheWindowAndDropsLateResults) {
  // Recognition never completes on its own, so the window stays in the recognizing state until the
  // lease is lost.
  recognition->hold = true;
  open(QStringLiteral("a"));
  QSTextResultWindowController *w = tools.windows().front();
  QPointer<QSTextResultWindowController> weak(w);
  // With the lease gone, the lease timer closes the window; the 2 s wait bounds that.
  current = false;
  ASSERT_TRUE(waitUntil([&] { return tools.windows().empty(); }, 2000));
  ASSERT_EQ(recognition->held.size(), 1u);
  // The completion is still callable after the window has closed, and its result must not reach
  // the deleted window.
  recognition->held.front()(QStringLiteral("late"), std::nullopt);  // ignored
  settle();
  EXPECT_FALSE(weak);
}

TEST_F(TextToolsTest, CancelAndParentClosing) {
  recognition->hold = true;
  open(QStringLiteral("a"));
  QSTextResultWindowController *w = tools.windows().front();
  EXPECT_TRUE(member(*member(w->dumpJson(), u"enabled"), u"cancel")->as_bool());
  // Cancelling turns off cancel and turns on retry, as the dump shows.
  ASSERT_TRUE(w->pressButton(QStringLiteral("cancel")));
  QSJson dump = w->dumpJson();
  EXPECT_EQ(stringOf(dump, u"status"), QStringLiteral("已取消，可继续编辑或重试。"));
  EXPECT_FALSE(member(*member(dump, u"enabled"), u"cancel")->as_bool());
  EXPECT_TRUE(member(*member(dump, u"enabled"), u"retry")->as_bool());
  int closes = 0;
  std::function<void()> old = w->onClose;
  // Wraps the controller's own onClose, so the tools still drop the entry, and counts the calls.
  w->onClose = [&closes, old] {
    ++closes;
    old();
  };
  // Closing the editor window must close the child window exactly once, even though cancel has
  // already run.
  parent.close();
  ASSERT_TRUE(waitUntil([&] { return tools.windows().empty(); }, 2000));
  // The controller has been deleted by now, so the pointer is cleared.
  w = nullptr;
  EXPECT_EQ(closes, 1);
}

}  // namespace

#include "native/capture_tools/QSTextToolsController.h"
#include "native/capture_tools/QSTextToolsTesting.h"

#include <gtest/gtest.h>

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
  struct Task final : QSTextRecognitionTask {
    bool cancelled = false;
    void cancel() override { cancelled = true; }
  };
  QString text;
  bool hold = false;
  std::vector<Completion> held;
  int starts = 0;
  std::shared_ptr<QSTextRecognitionTask> recognizePNGData(const QByteArray &, Completion completion) override {
    ++starts;
    auto task = std::make_shared<Task>();
    if (hold) {
      held.push_back(std::move(completion));
      return task;
    }
    QString t = text;
    QMetaObject::invokeMethod(
        qApp, [completion, t, task] { completion(task->cancelled ? std::nullopt : std::optional<QString>(t), std::nullopt); },
        Qt::QueuedConnection);
    return task;
  }
};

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
  return condition();
}

struct TextToolsTest : ::testing::Test {
  QWidget parent;
  std::shared_ptr<ScriptedRecognition> recognition = std::make_shared<ScriptedRecognition>();
  QSTextToolsController tools;
  bool current = true;
  void SetUp() override {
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

TEST_F(TextToolsTest, TranslationStatesAndCopying) {
  recognition->text = QStringLiteral("Hello world");
  open(QStringLiteral("a"));
  QSTextResultWindowController *w = tools.windows().front();
  ASSERT_TRUE(waitUntil([w] { return !w->recognizing(); }));
  // Chinese is the default target: no mode reaches it.
  ASSERT_TRUE(w->pressButton(QStringLiteral("translate")));
  ASSERT_TRUE(waitUntil([w] { return !w->translating(); }));
  QSJson dump = w->dumpJson();
  EXPECT_EQ(stringOf(dump, u"status"), QStringLiteral("系统翻译暂不支持这组语言，请更换源语言或目标语言。"));
  EXPECT_TRUE(member(dump, u"statusError")->as_bool());
  EXPECT_FALSE(member(*member(dump, u"enabled"), u"translationSegment")->as_bool());
  // English to Spanish.
  ASSERT_TRUE(waitUntil([w] { return w->targetLanguage()->findData(QStringLiteral("es")) >= 0; }));
  ASSERT_TRUE(QSTextResultWindowController::selectLanguage(w->sourceLanguage(), QStringLiteral("en")));
  ASSERT_TRUE(QSTextResultWindowController::selectLanguage(w->targetLanguage(), QStringLiteral("es")));
  w->languageChanged();
  EXPECT_EQ(stringOf(w->dumpJson(), u"status"), QStringLiteral("语言已更改，点击「翻译」生成译文。"));
  ASSERT_TRUE(w->pressButton(QStringLiteral("translate")));
  ASSERT_TRUE(waitUntil([w] { return !w->translating(); }));
  dump = w->dumpJson();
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
  recognition->hold = true;
  open(QStringLiteral("a"));
  QSTextResultWindowController *w = tools.windows().front();
  QPointer<QSTextResultWindowController> weak(w);
  current = false;
  ASSERT_TRUE(waitUntil([&] { return tools.windows().empty(); }, 2000));
  ASSERT_EQ(recognition->held.size(), 1u);
  recognition->held.front()(QStringLiteral("late"), std::nullopt);  // ignored
  settle();
  EXPECT_FALSE(weak);
}

TEST_F(TextToolsTest, CancelAndParentClosing) {
  recognition->hold = true;
  open(QStringLiteral("a"));
  QSTextResultWindowController *w = tools.windows().front();
  EXPECT_TRUE(member(*member(w->dumpJson(), u"enabled"), u"cancel")->as_bool());
  ASSERT_TRUE(w->pressButton(QStringLiteral("cancel")));
  QSJson dump = w->dumpJson();
  EXPECT_EQ(stringOf(dump, u"status"), QStringLiteral("已取消，可继续编辑或重试。"));
  EXPECT_FALSE(member(*member(dump, u"enabled"), u"cancel")->as_bool());
  EXPECT_TRUE(member(*member(dump, u"enabled"), u"retry")->as_bool());
  int closes = 0;
  std::function<void()> old = w->onClose;
  w->onClose = [&closes, old] {
    ++closes;
    old();
  };
  parent.close();
  ASSERT_TRUE(waitUntil([&] { return tools.windows().empty(); }, 2000));
  w = nullptr;
  EXPECT_EQ(closes, 1);
}

}  // namespace

#include "native/capture_tools/QSTranslationBridge.h"
#include "native/capture_tools/QSTextToolsTesting.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

namespace {

struct Outcome {
  std::optional<QString> text;
  std::optional<QString> source;
  std::optional<QSError> error;
  int calls = 0;
};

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
  void TearDown() override { QSTranslationBridge::setBackendForTesting(std::nullopt); }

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
  static void waitFor(const std::shared_ptr<Outcome> &o, int ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (o->calls == 0 && clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
};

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
      {QStringLiteral("hi"), QString(), "zh-Hans", 3, QStringLiteral("系统翻译暂不支持这组语言，请更换源语言或目标语言。")},
      {QStringLiteral("hi"), "zh-Hans", "en", 3, QStringLiteral("系统翻译暂不支持这组语言，请更换源语言或目标语言。")},
  };
  for (const Case &c : cases) {
    std::shared_ptr<Outcome> o = translate(c.text, c.source, c.target);
    ASSERT_EQ(o->calls, 1) << c.message.toStdString();
    EXPECT_EQ(o->error->domain, kQSTranslationDomain);
    EXPECT_EQ(o->error->code, c.code) << c.message.toStdString();
    EXPECT_EQ(o->error->message, c.message);
    EXPECT_FALSE(o->text);
  }
  // Exactly the limit passes the length check.
  std::shared_ptr<Outcome> o = translate(QString(131072, QLatin1Char('a')), QString(), "es");
  waitFor(o);
  EXPECT_EQ(o->text->size(), 131072);
}

TEST_F(BridgeTest, ModesDecideAutomaticDetection) {
  // Two modes end in Spanish? No: one (eng-spa). Two end in English variants, but "en" has one.
  std::shared_ptr<Outcome> o = translate(QStringLiteral("Hello world"), QString(), "es");
  waitFor(o);
  EXPECT_FALSE(o->error) << (o->error ? o->error->message.toStdString() : std::string());
  EXPECT_EQ(o->text, std::optional<QString>(QStringLiteral("Hello world")));
  EXPECT_EQ(o->source, std::optional<QString>(QStringLiteral("en")));
  QSTranslationBridge::setBackendForTesting(QSTranslationBackend{echoTranslator(), {"eng-spa", "cat-spa"}});
  o = translate(QStringLiteral("Hello"), QString(), "es");
  EXPECT_EQ(o->error->code, 5);
  EXPECT_EQ(o->error->message, QStringLiteral("无法识别原文语言，请手动选择源语言后重试。"));
  QSTranslationBridge::setBackendForTesting(QSTranslationBackend{QString(), {"eng-spa"}});
  o = translate(QStringLiteral("Hello"), "en", "es");
  EXPECT_EQ(o->error->code, 4);
  QSTranslationBridge::setBackendForTesting(QSTranslationBackend{QStringLiteral("/bin/false"), {"eng-spa"}});
  o = translate(QStringLiteral("Hello"), "en", "es");
  waitFor(o);
  EXPECT_EQ(o->error->code, 7);
  EXPECT_EQ(o->error->message, QStringLiteral("系统翻译暂时不可用，请稍后重试。"));
}

TEST_F(BridgeTest, ReplacedCancelledAndHiddenRequestsNeverComplete) {
  std::shared_ptr<Outcome> first = translate(QStringLiteral("one"), "en", "es");
  std::shared_ptr<Outcome> second = translate(QStringLiteral("two"), "en", "es");
  waitFor(second);
  EXPECT_EQ(second->calls, 1);
  EXPECT_EQ(second->text, std::optional<QString>(QStringLiteral("two")));
  std::shared_ptr<Outcome> cancelled = translate(QStringLiteral("three"), "en", "es");
  bridge->cancel();
  waitFor(cancelled, 300);
  EXPECT_EQ(first->calls, 0);
  EXPECT_EQ(cancelled->calls, 0);
  window.hide();
  std::shared_ptr<Outcome> hidden = translate(QStringLiteral("four"), "en", "es");
  EXPECT_EQ(hidden->error->code, 2);
  EXPECT_EQ(hidden->error->message, QStringLiteral("请先打开翻译结果窗口，再开始翻译。"));
  QSTranslationBridge alone;
  auto o = std::make_shared<Outcome>();
  alone.translateText(QStringLiteral("x"), QString(), "es", [o](auto, auto, std::optional<QSError> e) {
    o->error = e;
    ++o->calls;
  });
  EXPECT_EQ(o->error->code, 2);
}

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

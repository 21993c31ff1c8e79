// Global hot keys of the installed program on a real X server: xdotool presses the keys while
// a second X client has the focus, or holds one of the combinations first.
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

#include "blackbox_support.h"
#include "platform/defaults_suite.h"

using namespace qs::platform;
using namespace blackbox;

namespace {

// One case: the program, the second client and the phases of its script. Phase n waits for
// "go<n>", waits until the hot keys pressed before it routed the given number of commands,
// and dumps to "dump<n>.json".
class HotKeyCase : public PhasedCase {
 public:
  HotKeyCase(const QString &name, std::initializer_list<int> commandsAfterPhase, const QString &beforePhases = QString(),
             const QString &afterPhases = QString())
      : PhasedCase(name, kTestInfo, 60) {
    QString steps = QStringLiteral(R"([{"mark": "@/ready"})") + beforePhases;
    int n = 0;
    for (int commands : commandsAfterPhase)
      steps += QStringLiteral(R"(, {"waitFor": "@/go%1", "timeout": 30}, {"waitUntil": {"path": "commands", "count": %2}},
                                 {"dump": "@/dump%1.json"})")
                   .arg(++n)
                   .arg(commands);
    steps += afterPhases + QStringLiteral(R"(, {"quit": true}])");
    app_.setScript(steps.replace(QStringLiteral("@/"), app_.root() + QLatin1Char('/')));
    // A capture the hot key starts must not open overlays that take the focus from the second
    // client: the screen may not be read here.
    QFile desktop(app_.path(QStringLiteral("desktop.json")));
    if (desktop.open(QIODevice::WriteOnly))
      desktop.write(R"({"displays": [{"id": 1, "frame": [0, 0, 640, 400]}], "permission": "denied"})");
    desktop.close();
    app_.setEnv(QStringLiteral("QUOBISNAP_FAKE_DESKTOP"), app_.path(QStringLiteral("desktop.json")));
  }

  static bool available() { return xAvailable(); }

  // The second client, with the focus and, given a key code and X modifiers, a grab.
  bool startHolder(const QStringList &grab = {}) {
    return startHelper(qEnvironmentVariable("QS_HOTKEY_HOLDER"), QStringLiteral("holder-ready"),
                       QStringList{app_.path(QStringLiteral("holder.log"))} + grab);
  }
  bool startApp() {
    app_.start({});
    return waitFile(QStringLiteral("ready"));
  }
  static bool keys(const QStringList &combinations) { return xdotool(QStringList{QStringLiteral("key")} + combinations); }
  // This script marks no phase done: its dump is the sign.
  Json phase(int n) {
    touch(QStringLiteral("go%1").arg(n));
    QString dump = QStringLiteral("dump%1.json").arg(n);
    EXPECT_TRUE(waitFile(dump));
    return app_.readJson(dump).value_or(Json(JsonObject()));
  }
  int finish() { return app_.finish().status; }
  // "keycode state" lines of the key presses the second client received.
  QStringList holderLog() const {
    QFile f(app_.path(QStringLiteral("holder.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                       : QStringList();
  }
};

std::string jsonText(const Json &v) { return toText(v).toStdString(); }

// The "hotKeys" dump of QBSN registrations {id, keyCode}, all with Shift and Command.
std::string registrations(std::initializer_list<std::pair<int, int>> keys) {
  QStringList out;
  for (auto [id, keyCode] : keys)
    out << QStringLiteral(R"({"signature":"QBSN","id":%1,"keyCode":%2,"modifiers":768})").arg(id).arg(keyCode);
  return (QLatin1Char('[') + out.join(QLatin1Char(',')) + QLatin1Char(']')).toStdString();
}

// The routed commands of a dump that came from hot keys, joined with ",".
std::string hotKeyCommands(const Json &dump) {
  QStringList out;
  for (const Json &c : at(dump, u"commands").as_array())
    if (stringOf(c, u"sender") == QStringLiteral("hotKey")) out << stringOf(c, u"command");
  return out.join(QLatin1Char(',')).toStdString();
}

}  // namespace

TEST(GlobalHotKeys, TheDefaultCaptureKeyFiresWhileAnotherClientHasTheFocusWithNumLockOnToo) {
  if (!HotKeyCase::available()) GTEST_SKIP() << "needs an X display and xdotool";
  HotKeyCase c(QStringLiteral("hotkeys-default"), {1, 2});
  ASSERT_TRUE(c.startHolder());
  ASSERT_TRUE(c.startApp());
  ASSERT_TRUE(HotKeyCase::keys({"ctrl+shift+1"}));
  Json first = c.phase(1);
  EXPECT_EQ(hotKeyCommands(first), "capture:");
  EXPECT_EQ(jsonText(at(first, u"hotKeys")), registrations({{1, 18}, {2, 19}, {3, 7}}));
  EXPECT_EQ(jsonText(at(first, u"hotKeyStatus")), R"("")");

  // Num Lock on: the second client's own key shows the lock bit, and the binding still fires.
  ASSERT_TRUE(HotKeyCase::keys({"Num_Lock", "a", "ctrl+shift+1"}));
  Json second = c.phase(2);
  ASSERT_TRUE(HotKeyCase::keys({"Num_Lock"}));
  EXPECT_EQ(hotKeyCommands(second), "capture:,capture:");
  // The second client saw the "a" (X key code 38) with Num Lock's bit, and never the "1" (10).
  QStringList log = c.holderLog();
  QStringList a = log.filter(QRegularExpression(QStringLiteral("^38 ")));
  ASSERT_EQ(a.size(), 1) << log.join(QLatin1Char(',')).toStdString();
  EXPECT_TRUE(a[0].section(QLatin1Char(' '), 1).toInt() & 16) << a[0].toStdString();
  EXPECT_TRUE(log.filter(QRegularExpression(QStringLiteral("^10 "))).isEmpty());
  EXPECT_EQ(c.finish(), 0);
}

TEST(GlobalHotKeys, ACombinationAnotherClientHoldsIsReportedAndTheOthersStillWork) {
  if (!HotKeyCase::available()) GTEST_SKIP() << "needs an X display and xdotool";
  HotKeyCase c(QStringLiteral("hotkeys-held"), {2});
  // Ctrl+Shift+2: the key "2" (X key code 11) with Control and Shift.
  ASSERT_TRUE(c.startHolder({"11", "5"}));
  ASSERT_TRUE(c.startApp());
  ASSERT_TRUE(HotKeyCase::keys({"ctrl+shift+2", "ctrl+shift+1", "ctrl+shift+x"}));
  Json dump = c.phase(1);
  EXPECT_EQ(jsonText(at(dump, u"hotKeyStatus")),
            R"("开始录屏快捷键未启用：此组合已被其他应用占用，请选择其他组合。")");
  EXPECT_EQ(jsonText(at(dump, u"hotKeys")), registrations({{1, 18}, {3, 7}}));
  EXPECT_EQ(hotKeyCommands(dump), "capture:,stopRecording:");
  EXPECT_TRUE(c.holderLog().contains(QStringLiteral("11 5")));
  EXPECT_EQ(c.finish(), 0);
}

TEST(GlobalHotKeys, ChangingTheStoredBindingsReRegistersAtOnce) {
  if (!HotKeyCase::available()) GTEST_SKIP() << "needs an X display and xdotool";
  // The old combination fires nothing to wait for; the new one, pressed after it, is the only
  // command once it arrived.
  HotKeyCase c(QStringLiteral("hotkeys-change"), {0, 1}, QStringLiteral(R"(, {"waitFor": "@/change", "timeout": 30},
      {"setDefault": {"key": "shortcuts.v1", "value": {"capture": {"keyCode": 20, "modifiers": 1179648, "keyLabel": "3"}}}},
      {"mark": "@/changed"})"));
  ASSERT_TRUE(c.startHolder());
  ASSERT_TRUE(c.startApp());
  c.touch(QStringLiteral("change"));
  ASSERT_TRUE(c.waitFile(QStringLiteral("changed")));
  // The old combination no longer fires; the new one does.
  ASSERT_TRUE(HotKeyCase::keys({"ctrl+shift+1"}));
  Json before = c.phase(1);
  EXPECT_EQ(hotKeyCommands(before), "");
  EXPECT_EQ(jsonText(at(before, u"hotKeys")), registrations({{1, 20}, {2, 19}, {3, 7}}));
  ASSERT_TRUE(HotKeyCase::keys({"ctrl+shift+3"}));
  EXPECT_EQ(hotKeyCommands(c.phase(2)), "capture:");
  EXPECT_EQ(c.finish(), 0);
}

// A chord held down with the server's auto-repeat on is one press: X sends a release and a
// press for every repeat, and none of them may start a second command. The hold is the
// behaviour, so it lasts a fixed two seconds.
TEST(GlobalHotKeys, AChordHeldDownFiresOnceWhateverTheAutoRepeat) {
  if (!HotKeyCase::available()) GTEST_SKIP() << "needs an X display and xdotool";
  if (hasProgram(QStringLiteral("xset"))) QProcess::execute(QStringLiteral("xset"), {"r", "on"});
  // Whether the record chord's flow is still selecting or already gave up waiting for the keys to
  // be released depends on timing; either way it ends before the quit, which a flow would refuse.
  HotKeyCase c(QStringLiteral("hotkeys-held-down"), {1, 2, 3}, QString(),
               QStringLiteral(R"(, {"menu": "取消录屏"}, {"waitRecording": "idle", "timeout": 30})"));
  ASSERT_TRUE(c.startHolder());
  ASSERT_TRUE(c.startApp());
  auto hold = [](const QString &chord) {
    EXPECT_TRUE(xdotool({QStringLiteral("keydown"), chord}));
    QThread::msleep(2000);
    EXPECT_TRUE(xdotool({QStringLiteral("keyup"), chord}));
  };
  hold(QStringLiteral("ctrl+shift+1"));
  EXPECT_EQ(hotKeyCommands(c.phase(1)), "capture:");
  // Stop first: with nothing recording it changes nothing, so the record chord that follows
  // starts from the same state.
  hold(QStringLiteral("ctrl+shift+x"));
  EXPECT_EQ(hotKeyCommands(c.phase(2)), "capture:,stopRecording:");
  hold(QStringLiteral("ctrl+shift+2"));
  Json dump = c.phase(3);
  EXPECT_EQ(hotKeyCommands(dump), "capture:,stopRecording:,startRecording:");
  EXPECT_LE(num(at(dump, u"beeps")), 1) << jsonText(at(dump, u"beeps"));
  EXPECT_EQ(c.finish(), 0);
}

// On a French layout the key that types "a" is the reference keyboard's "Q" key (code 12): a
// binding recorded with it keeps that physical key, carries the label the layout prints on it,
// and fires from it.
TEST(GlobalHotKeys, ABindingRecordedOnAFrenchLayoutKeepsTheKeyAndItsLabel) {
  if (!HotKeyCase::available() || !hasProgram(QStringLiteral("setxkbmap"))) GTEST_SKIP() << "needs X, xdotool and setxkbmap";
  HotKeyCase c(QStringLiteral("hotkeys-french"), {2},
               QStringLiteral(R"(, {"waitFor": "@/layout", "timeout": 30}, {"settings": "shortcuts"},
                  {"click": "captureRecorder"}, {"mark": "@/recording"},
                  {"waitUntil": {"path": "hotKeys.0.keyCode", "equals": 12}, "timeout": 30}, {"mark": "@/recorded"})"));
  // The second client keeps the server (and its layout) up between the clients that come and go.
  ASSERT_TRUE(c.startHolder());
  ASSERT_TRUE(c.startApp());
  ASSERT_EQ(QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("fr")}), 0);
  c.touch(QStringLiteral("layout"));
  ASSERT_TRUE(c.waitFile(QStringLiteral("recording")));
  ASSERT_TRUE(HotKeyCase::keys({"ctrl+shift+a"}));
  EXPECT_TRUE(c.waitFile(QStringLiteral("recorded")));
  ASSERT_TRUE(HotKeyCase::keys({"ctrl+shift+a"}));
  Json dump = c.phase(1);
  QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("us")});
  EXPECT_EQ(hotKeyCommands(dump), "capture:");
  EXPECT_EQ(jsonText(at(at(dump, u"hotKeys"), 0)), R"({"signature":"QBSN","id":1,"keyCode":12,"modifiers":768})");
  EXPECT_EQ(jsonText(at(dump, u"scriptErrors")), "[]");
  EXPECT_EQ(c.finish(), 0);
  auto suite = c.app().readJson(QStringLiteral("config/quobi-snap/") +
                                folderToken(QStringLiteral("dev.quobisnap.native.test.preferences")) + QStringLiteral(".json"));
  ASSERT_TRUE(suite);
  EXPECT_EQ(jsonText(at(at(*suite, u"shortcuts.v1"), u"capture")), R"({"keyCode":12,"modifiers":1179648,"keyLabel":"A"})");
}

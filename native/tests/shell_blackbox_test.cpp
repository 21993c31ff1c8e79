// The installed program, started as a person or a desktop would start it, checked through its
// exit status, its output and the test driver's dump.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

#include "blackbox_support.h"

using namespace qs::platform;
using namespace blackbox;

namespace {

// Dumps, then quits through the last item of the status menu checked below. runForDump turns the
// bare "dump.json" into a run file.
const QString kDumpAndQuit = QStringLiteral(R"([{"dump": "dump.json"}, {"menu": "退出 Quobi Snap"}])");

// Replaces only the quoted "dump.json", so a script that already writes "@/dump.json" is left
// alone. It waits up to 30 s and can hand back the run for stderr checks. A missing dump gives an
// empty object.
Json runForDump(BlackboxApp &app, const QStringList &arguments = {}, const QString &script = kDumpAndQuit,
                RunResult *result = nullptr) {
  RunResult r = runScript(app, arguments, QString(script).replace(QStringLiteral("\"dump.json\""), QStringLiteral("\"@/dump.json\"")),
                          30000);
  if (result) *result = r;
  auto dump = app.readJson(QStringLiteral("dump.json"));
  EXPECT_TRUE(dump.has_value()) << s(r.err);
  return dump.value_or(Json(JsonObject()));
}

}  // namespace

TEST(ReleasedBuild, RefusesSelfTestsWithStatus2BeforeTheCore) {
  BlackboxApp app(QStringLiteral("released-refusal"), kReleasedInfo);
  // Points the output root into the run folder, so the case can show it is never created.
  app.setEnv(QStringLiteral("QUOBISNAP_NATIVE_OUTPUT"), app.path(QStringLiteral("out")));
  // Each argument set contains a self-test flag. Each must be refused the same way.
  for (const QStringList &args : {QStringList{"--smoke", "--capture"}, QStringList{"--capture-smoke"},
                                  QStringList{"--capture", "--recording-smoke"}}) {
    RunResult r = app.run(args);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("Smoke tests require a separately identified test build. "))) << s(r.err);
    // One newline: the refusal is a single line on stderr, with nothing on stdout.
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << s(r.err);
    EXPECT_TRUE(r.out.isEmpty());
  }
  // Nothing ran: no output folder, no settings written.
  EXPECT_FALSE(QFileInfo::exists(app.path(QStringLiteral("out"))));
  EXPECT_TRUE(QDir(app.configHome()).isEmpty());
}

TEST(ReleasedBuild, IgnoresTheScriptAndQuitsOnSigterm) {
  BlackboxApp app(QStringLiteral("released-script"), kReleasedInfo);
  app.setScript(scriptIn(app, QStringLiteral(R"([{"mark": "@/marked"}, {"quit": true}])")));
  app.start({});
  // Running once it listens for a second launch and has said that it ignores the script.
  const QString ignored = QStringLiteral("QUOBISNAP_UI_SCRIPT is ignored");
  QString err;
  QElapsedTimer waited;
  waited.start();
  // Collects stderr until the ignore message has appeared and a socket exists under run.
  // QDir::System is needed because sockets are not regular files. The loop stops after 60 s or
  // when the process ends.
  while ((!err.contains(ignored) ||
          QDir(app.path(QStringLiteral("run"))).entryList({QStringLiteral("*.sock")}, QDir::System).isEmpty()) &&
         waited.elapsed() < 60000 && app.process().state() == QProcess::Running) {
    // The 50 ms wait keeps the loop from spinning while stderr builds up.
    app.process().waitForReadyRead(50);
    err += QString::fromUtf8(app.process().readAllStandardError());
  }
  EXPECT_EQ(app.process().state(), QProcess::Running);
  ::kill(static_cast<pid_t>(app.process().processId()), SIGTERM);
  RunResult r = app.finish(10000);
  // Adds the stderr read by finish to what the loop collected.
  err += r.err;
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.status, 0);
  // No "marked" file: the script's first step never ran.
  EXPECT_FALSE(QFileInfo::exists(app.path(QStringLiteral("marked"))));
  EXPECT_TRUE(err.contains(ignored)) << s(err);
}

TEST(ReleasedBuild, UnreadableInfoJsonRunsAsTheReleasedBuild) {
  BlackboxApp app(QStringLiteral("bad-info"), QStringLiteral("{\"bundleIdentifier\": "));
  // A truncated Info.json counts as the released build, so --smoke gets status 2 as in the refusal
  // case.
  RunResult r = app.run({"--smoke"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.contains(QStringLiteral("Info.json cannot be used"))) << s(r.err);
}

TEST(TestIdentity, StartUpFactsMenuAndCoreSelfCheck) {
  BlackboxApp app(QStringLiteral("check-profile"), kTestInfo);
  // Both overrides are set and must be ignored by the test identity, as the facts below show.
  app.setEnv(QStringLiteral("QUOBISNAP_NATIVE_DEFAULTS_DOMAIN"), QStringLiteral("ignored"));
  app.setEnv(QStringLiteral("QUOBISNAP_PLUGIN_V2_DIRECTORY"), app.path(QStringLiteral("ignored")));
  Json dump = runForDump(app);

  const Json &facts = at(dump, u"facts");
  QString suite = QStringLiteral("dev.quobisnap.native.test.preferences");
  // The profile folder name is the base64 of the domain, with '/' changed to '_' and '+' changed
  // to '-'.
  QString token = QString::fromLatin1(suite.toUtf8().toBase64()).replace('/', '_').replace('+', '-');
  EXPECT_EQ(s(text(at(facts, u"defaultsDomain"))), s(suite));
  EXPECT_EQ(s(text(at(facts, u"pluginRoot"))), s(app.dataHome() + "/Quobi Snap/Test Profiles/" + token + "/plugins-v2"));
  EXPECT_EQ(s(text(at(facts, u"draftsRoot"))), s(app.dataHome() + "/Quobi Snap/Test Profiles/" + token + "/Drafts"));
  EXPECT_EQ(s(text(at(facts, u"workerPath"))), s(app.root() + "/prefix/bin/QuobiPluginWorker"));
  const Json &core = at(facts, u"coreAction");
  EXPECT_TRUE(at(core, u"passed").as_bool());
  EXPECT_EQ(toText(at(core, u"exportsCalled")), QStringLiteral(R"(["image_create","image_apply"])"));
  EXPECT_EQ(at(at(core, u"document"), u"revision").as_number(), 1);

  // One expected status menu entry; a null title stands for a separator.
  struct Item {
    const char *title;  // null: a separator
    bool enabled;
    const char *key;
    int tag;
  };
  const Item expected[] = {
      {"截图…", true, "", 0}, {nullptr, false, "", 0}, {"打开图片标注…", true, "", 0}, {nullptr, false, "", 0},
      {"隐藏/恢复贴图", true, "", 1001}, {"恢复所有隐藏贴图", true, "", 1001}, {"解除贴图鼠标穿透", true, "", 1001},
      {"关闭所有贴图", true, "", 1001}, {nullptr, false, "", 0}, {"开始录屏…", true, "", 0},
      {"取消录屏", false, "", 0}, {"继续编辑上次录屏…", true, "", 0}, {nullptr, false, "", 0},
      {"设置…", true, "Ctrl+,", 0}, {nullptr, false, "", 0}, {"退出 Quobi Snap", true, "Ctrl+Q", 0},
  };
  const JsonArray &menu = at(dump, u"statusMenu").as_array();
  // The size is asserted first so the indexed loop stays inside expected.
  ASSERT_EQ(menu.size(), std::size(expected));
  for (size_t i = 0; i < menu.size(); ++i) {
    // Puts the entry index in every failure inside this pass.
    SCOPED_TRACE(i);
    if (!expected[i].title) {
      EXPECT_EQ(toText(menu[i]), QStringLiteral(R"({"separator":true})"));
      continue;
    }
    EXPECT_EQ(s(text(at(menu[i], u"title"))), expected[i].title);
    EXPECT_EQ(at(menu[i], u"enabled").as_bool(), expected[i].enabled);
    EXPECT_EQ(s(text(at(menu[i], u"key"))), expected[i].key);
    EXPECT_EQ(at(menu[i], u"tag").as_number(), expected[i].tag);
  }
  EXPECT_EQ(toText(at(dump, u"statusItem")), QStringLiteral(R"({"title":"","toolTip":"Quobi Snap"})"));
  EXPECT_TRUE(at(dump, u"scriptErrors").as_array().empty());
  // The quit came through the menu and left nothing running.
  EXPECT_FALSE(anyProcessRuns(app.program()));
}

TEST(TestIdentity, ReleasedProfileHonoursTheOverrides) {
  // A production profile with the test identifier, where the overrides are honoured.
  const QString info = QStringLiteral(R"({"bundleIdentifier": "dev.quobisnap.native.test", "QuobiSnapBuildProfile": "production"})");
  {
    BlackboxApp app(QStringLiteral("production-empty-root"), info);
    app.setEnv(QStringLiteral("QUOBISNAP_NATIVE_DEFAULTS_DOMAIN"), QStringLiteral("y"));
    app.setEnv(QStringLiteral("QUOBISNAP_PLUGIN_V2_DIRECTORY"), QString(""));
    Json facts = at(runForDump(app), u"facts");
    EXPECT_EQ(s(text(at(facts, u"defaultsDomain"))), "y");
    // An empty plugin directory override falls back to a profile folder built from the domain
    // override. The base64 of "y" is "eQ==".
    EXPECT_EQ(s(text(at(facts, u"pluginRoot"))), s(app.dataHome() + "/Quobi Snap/Test Profiles/eQ==/plugins-v2"));
  }
  {
    BlackboxApp app(QStringLiteral("production-root"), info);
    // Only the plugin folder is overridden, so the domain and drafts root take their production
    // values.
    app.setEnv(QStringLiteral("QUOBISNAP_PLUGIN_V2_DIRECTORY"), app.path(QStringLiteral("store")));
    Json facts = at(runForDump(app), u"facts");
    EXPECT_EQ(s(text(at(facts, u"defaultsDomain"))), "dev.tarvex.native.preferences");
    EXPECT_EQ(s(text(at(facts, u"pluginRoot"))), s(app.path(QStringLiteral("store"))));
    EXPECT_EQ(s(text(at(facts, u"draftsRoot"))), s(app.dataHome() + "/QuobiSnap/Drafts"));
  }
}

TEST(Driver, BadStepsAreRecordedAndTheScriptGoesOn) {
  BlackboxApp app(QStringLiteral("bad-steps"), kTestInfo);
  // Six bad steps before one good menu step. Each bad step is logged under its index and the
  // script goes on.
  Json dump = runForDump(app, {}, QStringLiteral(R"([
    {"bogus": 1},
    {"menu": "取消录屏"},
    {"menu": "没有这一项"},
    {"wait": -1},
    {"wait": 0.1, "menu": "截图…"},
    "not an object",
    {"menu": "截图…"},
    {"dump": "dump.json"},
    {"quit": true}])"));
  const JsonArray &errors = at(dump, u"scriptErrors").as_array();
  std::vector<std::pair<int, std::string>> got;
  for (const Json &e : errors) got.emplace_back(static_cast<int>(at(e, u"index").as_number()), s(text(at(e, u"error"))));
  std::vector<std::pair<int, std::string>> want = {
      {0, "unknown step"}, {1, "menu item disabled"}, {2, "no menu item titled 没有这一项"},
      {3, "seconds must be a number of at least 0"}, {4, "more than one step key"}, {5, "a step is an object"}};
  EXPECT_EQ(got, want);
  // The error entry also keeps the failing step itself.
  EXPECT_EQ(toText(at(errors[0], u"step")), QStringLiteral(R"({"bogus":1})"));
  // Only the good menu step ran the command, from the menu.
  EXPECT_EQ(toText(at(dump, u"commands")), QStringLiteral(R"([{"command":"capture:","sender":"menu"}])"));
}

TEST(Driver, OpenImagePanelAndAlertAreAnsweredFromTheQueue) {
  BlackboxApp app(QStringLiteral("open-image"), kTestInfo);
  Json dump = runForDump(app, {}, QStringLiteral(R"([
    {"panel": "@/picture.png"}, {"alert": 7}, {"menu": "打开图片标注…"},
    {"menu": "打开图片标注…"},
    {"dump": "dump.json"}, {"quit": true}])"));
  const JsonArray &panels = at(dump, u"panels").as_array();
  ASSERT_EQ(panels.size(), 2u);
  EXPECT_EQ(s(text(at(panels[0], u"kind"))), "open");
  EXPECT_EQ(s(text(at(panels[0], u"prompt"))), "标注图片");
  EXPECT_EQ(s(text(at(panels[0], u"answer"))), s(app.path(QStringLiteral("picture.png"))));
  EXPECT_TRUE(at(panels[0], u"queued").as_bool());
  // Nothing queued: the second panel is cancelled at once and no alert follows.
  EXPECT_TRUE(at(panels[1], u"answer").is_null());
  EXPECT_FALSE(at(panels[1], u"queued").as_bool());
  const JsonArray &alerts = at(dump, u"alerts").as_array();
  ASSERT_EQ(alerts.size(), 1u);
  // An answer outside the buttons takes button 0.
  EXPECT_EQ(at(alerts[0], u"answer").as_number(), 0);
  EXPECT_TRUE(at(alerts[0], u"queued").as_bool());
  EXPECT_EQ(at(dump, u"commands").as_array().size(), 2u);
  EXPECT_TRUE(at(at(dump, u"statusMenu").as_array()[9], u"enabled").as_bool());
}

TEST(Driver, FilesSettingsAndClipboard) {
  BlackboxApp app(QStringLiteral("files"), kTestInfo);
  Json dump = runForDump(app, {}, QStringLiteral(R"([
    {"mark": "@/started"},
    {"waitFor": "@/started", "timeout": 5},
    {"waitFile": "@/never", "timeout": 0.2},
    {"setDefault": {"key": "feature.pin.enabled", "value": false}},
    {"setDefault": {"key": "count", "value": 0}},
    {"appearance": "dark"},
    {"clipboardText": "你好"},
    {"clipboard": "@/none.png"},
    {"screenshot": "@/screen.png"},
    {"dump": "dump.json"}, {"quit": true}])"));
  const JsonArray &errors = at(dump, u"scriptErrors").as_array();
  ASSERT_EQ(errors.size(), 2u) << s(toText(at(dump, u"scriptErrors")));
  EXPECT_EQ(s(text(at(errors[0], u"error"))), "timeout");
  EXPECT_EQ(s(text(at(errors[1], u"error"))), "no image on the clipboard");
  // A clipboard step with no image on the clipboard writes no file.
  EXPECT_FALSE(QFileInfo::exists(app.path(QStringLiteral("none.png"))));
  EXPECT_EQ(s(text(at(at(dump, u"clipboard"), u"text"))), "你好");
  // The suite keeps a boolean a boolean and a number a number.
  QString suite = app.configHome() + "/quobi-snap/" +
                  QString::fromLatin1(QByteArray("dev.quobisnap.native.test.preferences").toBase64()) + ".json";
  auto stored = readJsonFile(suite);
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(at(*stored, u"feature.pin.enabled").is_bool());
  EXPECT_TRUE(at(*stored, u"count").is_number());
  // Setting the appearance is stored in the same suite as the defaults.
  EXPECT_EQ(s(text(at(*stored, u"appearance"))), "dark");
  QImage screen(app.path(QStringLiteral("screen.png")));
  EXPECT_FALSE(screen.isNull());
}

TEST(Settings, AnUnreadableSuiteIsKeptAsideBeforeTheFirstWrite) {
  BlackboxApp app(QStringLiteral("bad-suite"), kTestInfo);
  QString folder = app.configHome() + "/quobi-snap";
  QDir().mkpath(folder);
  QString suite = folder + "/" + QString::fromLatin1(QByteArray("dev.quobisnap.native.test.preferences").toBase64()) + ".json";
  QFile f(suite);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // Truncated JSON, so the suite cannot be read at launch.
  f.write("{\"appearance\": \"dark\",");
  f.close();
  RunResult r;
  Json dump = runForDump(app, {}, QStringLiteral(R"([{"setDefault": {"key": "k", "value": true}}, {"dump": "dump.json"}, {"quit": true}])"), &r);
  // The unreadable suite is reported on stderr.
  EXPECT_TRUE(r.err.contains(QStringLiteral("cannot be read"))) << s(r.err);
  auto stored = readJsonFile(suite);
  ASSERT_TRUE(stored.has_value());
  // The pin switch is written at launch, then the script's key.
  EXPECT_EQ(toText(*stored), QStringLiteral(R"({"feature.pin.enabled":true,"k":true})"));
  // Exactly one copy is kept aside under a ".unreadable-" name.
  QStringList aside = QDir(folder).entryList({QStringLiteral("*.unreadable-*")}, QDir::Files | QDir::Hidden);
  ASSERT_EQ(aside.size(), 1);
  QFile kept(folder + "/" + aside.front());
  kept.open(QIODevice::ReadOnly);
  // The aside copy holds the original bytes unchanged.
  EXPECT_EQ(kept.readAll(), QByteArray("{\"appearance\": \"dark\","));
}

TEST(Launch, OneLaunchActionAtMost) {
  struct Case {
    QStringList arguments;
    const char *commands;
    size_t alerts;  // resuming with no drafts says so
  } cases[] = {
      {{"--capture", "--open-image"}, "[]", 0},
      {{"--capture", "--preferences"}, R"([{"command":"capture:","sender":"launch"}])", 0},
      {{"--preferences", "--resume-recording"}, R"([{"command":"resumeRecordingDraft:","sender":"launch"}])", 1},
  };
  int n = 0;
  for (const Case &c : cases) {
    // Each case gets its own run folder, so dumps and settings do not mix.
    BlackboxApp app(QStringLiteral("launch-%1").arg(n++), kTestInfo);
    Json dump = runForDump(app, c.arguments);
    EXPECT_EQ(s(toText(at(dump, u"commands"))), c.commands) << s(c.arguments.join(' '));
    EXPECT_EQ(at(dump, u"alerts").as_array().size(), c.alerts) << s(toText(at(dump, u"alerts")));
  }
}

TEST(Launch, ASecondLaunchHandsItsActionToTheRunningOne) {
  BlackboxApp app(QStringLiteral("second-launch"), kTestInfo);
  app.setScript(scriptIn(app, QStringLiteral(R"([{"mark": "@/ready"}, {"waitFor": "@/go", "timeout": 30},
      {"waitUntil": {"path": "commands", "count": 2}}, {"dump": "@/dump.json"}, {"quit": true}])")));
  app.start({});
  ASSERT_TRUE(waitForFile(app.path(QStringLiteral("ready")), 60000));

  QProcess second;
  // The same environment minus the script, so the second start is an ordinary launch.
  QProcessEnvironment env = app.process().processEnvironment();
  env.remove(QStringLiteral("QUOBISNAP_UI_SCRIPT"));
  second.setProcessEnvironment(env);
  // "--capture" is passed on as capture:, and a launch with no arguments as showPreferences:. Each
  // second process exits 0.
  for (const QStringList &args : {QStringList{"--capture"}, QStringList{}}) {
    second.start(app.program(), args);
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 0);
  }
  // Creating "go" lets the script wait for the two handed-over commands.
  QFile(app.path(QStringLiteral("go"))).open(QIODevice::WriteOnly);
  RunResult r = app.finish();
  EXPECT_EQ(r.status, 0);
  auto dump = app.readJson(QStringLiteral("dump.json"));
  ASSERT_TRUE(dump.has_value());
  EXPECT_EQ(toText(at(*dump, u"commands")),
            QStringLiteral(R"([{"command":"capture:","sender":"launch"},{"command":"showPreferences:","sender":"launch"}])"));
}

TEST(SelfTests, HeadlessSelfTestsRunWithoutADisplay) {
  BlackboxApp app(QStringLiteral("headless"), kTestInfo);
  // Without DISPLAY the self-tests must still run.
  app.unsetEnv(QStringLiteral("DISPLAY"));
  // An output root that is a file: the recording self-test fails, naming its folder.
  QFile(app.path(QStringLiteral("out"))).open(QIODevice::WriteOnly);
  app.setEnv(QStringLiteral("QUOBISNAP_NATIVE_OUTPUT"), app.path(QStringLiteral("out")));
  // The run fails with status 1. Stdout holds only the recording failure line, with no capture
  // line.
  RunResult r = app.run({"--recording-smoke", "--capture-smoke"});
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(s(r.out), "Native recording editor smoke FAILED.\n");
  // The failing folder is "video-" followed by an upper-case UUID under the output root.
  QRegularExpression folder(QRegularExpression::escape(app.path(QStringLiteral("out/video-"))) +
                            QStringLiteral("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\b"));
  EXPECT_TRUE(r.err.contains(QStringLiteral("Recording editor smoke failed: "))) << s(r.err);
  EXPECT_TRUE(folder.match(r.err).hasMatch()) << s(r.err);

  // With a real folder the capture self-test passes.
  ASSERT_TRUE(QFile::remove(app.path(QStringLiteral("out"))));
  r = app.run({"--capture-smoke"});
  EXPECT_EQ(r.status, 0) << s(r.err);
  EXPECT_EQ(s(r.out), "Native capture editor smoke passed.\n");
  EXPECT_TRUE(QFileInfo::exists(app.path(QStringLiteral("out/annotated.png"))));
}

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A GUI application on the offscreen platform, so cases can draw text; the programs the cases
  // start keep the test's own platform and display.
  QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Built while offscreen is set, so this process needs no display.
  QGuiApplication app(argc, argv);
  // Restores the original value before any case starts a program, so the programs see the test's
  // own platform.
  if (platform.isNull())
    qunsetenv("QT_QPA_PLATFORM");
  else
    qputenv("QT_QPA_PLATFORM", platform);
  return RUN_ALL_TESTS();
}

// The plug-in manager from outside: an import of a real plug-in run by the real worker, its text
// result in a window above the capture, copying, closing the capture, a broken package, the
// settings page's rows, and a saved layout the core refuses.
#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "blackbox_app.h"
#include "blackbox_support.h"
#include "native/plugin_manager/QSPluginTestPackages.h"
#include "testing/host_driver.h"

using namespace qs::platform;

namespace {

using blackbox::at;
using blackbox::kTestInfo;
using blackbox::s;
using blackbox::text;

// The bytes serve as each package's assets/icon.png and are hashed again in
// FirstGenerationStoreAndWorkerSteps, so each call must give the same bytes.
std::string iconPNG() { return QSTestPNG(16, 16, Qt::blue); }

// If the file can't be opened, readAll on the unopened QFile yields an empty string.
std::string readFile(const QString &path) {
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  return f.readAll().toStdString();
}

// The demo package ("com.example.demo", name "N", tools "run" and "draw") with the real plug-in.
void writeDemoZip(const QString &path) {
  // The entries go manifest, module, icon, the same order in which the digest test hashes them.
  std::string zip = qs_test::BuildZip({QSTestEntry("manifest.json", qs_test::DemoManifest()),
                                       QSTestEntry("plugin.wasm", readFile(qEnvironmentVariable("QS_HOST_TEST_PLUGIN"))),
                                       QSTestEntry("assets/icon.png", iconPNG())});
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(zip.data(), static_cast<qint64>(zip.size()));
}

// The case's prefix holds only the program; plug-in runs need the installed worker beside it.
void addWorker(BlackboxApp &app) {
  QString installed = QFileInfo(qEnvironmentVariable("QS_INSTALLED_PROGRAM")).absolutePath() + QStringLiteral("/QuobiPluginWorker");
  QString target = app.path(QStringLiteral("prefix/bin/QuobiPluginWorker"));
  if (QFileInfo::exists(target)) return;
  if (::link(QFile::encodeName(installed).constData(), QFile::encodeName(target).constData()) != 0) {
    ASSERT_TRUE(QFile::copy(installed, target));
  }
}

void writeFile(const QString &path, const std::string &bytes) {
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// A package of the shell's own plug-in (text "run", annotation "draw", failing "fail", endless
// "spin") under `pluginId`, declaring `tools`.
void writeShellZip(const QString &path, const std::string &pluginId, const std::vector<qs_test::Tool> &tools) {
  // Same layout as writeDemoZip, but with the shell test plug-in and a manifest built from
  // pluginId and tools.
  writeFile(path, qs_test::BuildZip({QSTestEntry("manifest.json", qs_test::Manifest(pluginId, tools)),
                                     QSTestEntry("plugin.wasm", readFile(qEnvironmentVariable("QS_SHELL_TEST_PLUGIN"))),
                                     QSTestEntry("assets/icon.png", iconPNG())}));
}

// Only "draw" carries a gesture and a second field; the run test's selection refusal and its
// annotation rely on this.
const std::vector<qs_test::Tool> kShellTools = {
    {"run"}, {"draw", "dragRect", "capture.annotations.add"}, {"fail"}, {"spin"}};

// Answers the index of the row with that id, or −1 when none has it.
int rowOf(const Json &page, const QString &id) {
  const JsonArray &rows = at(page, u"rows").as_array();
  for (size_t i = 0; i < rows.size(); ++i)
    if (text(at(rows[i], u"id")) == id) return static_cast<int>(i);
  return -1;
}

Json runScript(BlackboxApp &app, const QString &script) {
  RunResult r = blackbox::runScript(app, {}, script, 90000);
  auto dump = app.readJson(QStringLiteral("dump.json"));
  EXPECT_TRUE(dump.has_value()) << s(r.err);
  return dump.value_or(Json(JsonObject()));
}

}  // namespace

TEST(Plugins, ImportRunCopyAndCloseThroughTheRealWorker) {
  BlackboxApp app(QStringLiteral("plugins-import"), kTestInfo);
  addWorker(app);
  writeDemoZip(app.path(QStringLiteral("demo.zip")));
  {
    // The four bytes are the ZIP local-header signature, so the file looks like a ZIP at first but
    // can't be read as a package. The import must report an error and leave the index alone.
    QFile broken(app.path(QStringLiteral("broken.zip")));
    broken.open(QIODevice::WriteOnly);
    broken.write("PK\x03\x04 not really a package");
  }
  // The steps are: two imports in order, then the run tool on a 320 × 200 capture, then two clicks
  // on copy. After that the settings page is opened and dumped, capture 1 is closed, and a second
  // dump follows.
  Json dump = runScript(app, QStringLiteral(R"([
    {"waitIdle": 30},
    {"importPlugin": "@/demo.zip"},
    {"importPlugin": "@/broken.zip"},
    {"runTool": {"tool": "user.com.example.demo/run", "payload": {}, "width": 320, "height": 200}},
    {"waitIdle": 30},
    {"click": "plugin-result-copy"},
    {"click": "plugin-result-copy"},
    {"settings": "plugins"},
    {"dump": "@/dump.json"},
    {"closeCapture": 1},
    {"dump": "@/closed.json"},
    {"quit": true}])"));
  EXPECT_TRUE(at(dump, u"scriptErrors").as_array().empty()) << s(toText(at(dump, u"scriptErrors")));

  const Json &plugins = at(dump, u"plugins");
  EXPECT_TRUE(at(plugins, u"loaded").as_bool());
  // One entry per importPlugin step, in script order, so the demo import is entry 0 and the broken
  // one entry 1.
  const JsonArray &imports = at(plugins, u"imports").as_array();
  ASSERT_EQ(imports.size(), 2u);
  EXPECT_TRUE(at(imports[0], u"error").is_null()) << s(toText(imports[0])) << s(text(at(plugins, u"statusMessage")));
  EXPECT_EQ(s(text(at(at(imports[1], u"error"), u"message"))), "Invalid, unsupported or ambiguous ZIP32 package");
  EXPECT_EQ(s(toText(at(plugins, u"installed"))), R"([{"pluginId":"com.example.demo","name":"N","icon":true}])");
  EXPECT_EQ(at(at(dump, u"pluginIndex"), u"revision").as_number(), 1) << "the refused package left the index alone";

  // The package file is read-only under its digest.
  QDir packages(text(at(at(dump, u"facts"), u"pluginRoot")) + QStringLiteral("/packages"));
  QStringList zips = packages.entryList({QStringLiteral("*.zip")}, QDir::Files);
  ASSERT_EQ(zips.size(), 1);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(packages.filePath(zips[0])).constData(), &st), 0);
  // Only the permission bits are compared: read for all, write for none.
  EXPECT_EQ(st.st_mode & 0777, 0444u);

  const JsonArray &runs = at(dump, u"toolRuns").as_array();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(at(runs[0], u"started").as_bool());
  const JsonArray &windows = at(dump, u"resultWindows").as_array();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(s(text(at(windows[0], u"header"))), "来自插件 · N");
  EXPECT_TRUE(text(at(windows[0], u"text")).startsWith(QStringLiteral("ran ")));
  EXPECT_EQ(s(text(at(windows[0], u"feedback"))), "已复制");
  EXPECT_EQ(s(toText(at(windows[0], u"minimumSize"))), "[430,260]");
  // The copy puts the window's result text on the clipboard unchanged.
  EXPECT_EQ(text(at(at(dump, u"clipboard"), u"text")), text(at(windows[0], u"text")));
  const JsonArray &captures = at(dump, u"captures").as_array();
  ASSERT_EQ(captures.size(), 1u);
  // The progress line goes away once the result is in its window.
  EXPECT_EQ(s(toText(at(captures[0], u"messages"))), R"(["插件正在处理…",""])");

  // The page lists the built-in tools first, then the plug-in's, switched on.
  const Json &page = at(dump, u"pluginPage");
  const JsonArray &rows = at(page, u"rows").as_array();
  // At least one built-in row, checked at index 0, plus the demo's two tools.
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(s(text(at(rows[0], u"origin"))), "内置 · 工具");
  bool sawPlugin = false;
  for (const Json &row : rows)
    if (text(at(row, u"id")).startsWith(QStringLiteral("user."))) {
      sawPlugin = true;
      EXPECT_EQ(s(text(at(row, u"origin"))), "插件 · N");
      EXPECT_EQ(s(text(at(row, u"icon"))), "plugin");
      EXPECT_TRUE(at(row, u"enabled").as_bool());
    }
  EXPECT_TRUE(sawPlugin);

  auto closed = app.readJson(QStringLiteral("closed.json"));
  ASSERT_TRUE(closed);
  // Closing capture 1 also closed its result window.
  EXPECT_TRUE(at(*closed, u"resultWindows").as_array().empty());
  EXPECT_TRUE(at(*closed, u"captures").as_array().empty());
}

// The first run stores a layout of version 2 and pin switched off as defaults, then dumps only to
// learn the plug-in root. The second run starts from that stored state.
TEST(Plugins, ARefusedSavedLayoutWithoutAPluginServiceKeepsTheDefaultsAndRefusesChanges) {
  BlackboxApp app(QStringLiteral("plugins-load-error"), kTestInfo);
  Json first = runScript(app, QStringLiteral(R"([
    {"setDefault": {"key": "builtinToolLayoutV1", "value": {"version": 2, "groups": {}}}},
    {"setDefault": {"key": "feature.pin.enabled", "value": false}},
    {"dump": "@/dump.json"},
    {"quit": true}])"));
  // The plug-in folder cannot be made: a file stands where its parent folder would be.
  QString root = text(at(at(first, u"facts"), u"pluginRoot"));
  ASSERT_FALSE(root.isEmpty());
  QString parent = QFileInfo(root).absolutePath();
  // The parent folder is replaced by an empty regular file, so the plug-in root can't be created
  // below it.
  QDir(parent).removeRecursively();
  {
    QFile blocker(parent);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  // The pin tool is selected and clicked only once the page shows it selected, so the click is a
  // real attempt at a change.
  Json dump = runScript(app, QStringLiteral(R"([
    {"waitIdle": 30},
    {"settings": "plugins"},
    {"dump": "@/before.json"},
    {"selectTool": "builtin.image.pin"},
    {"waitUntil": {"path": "pluginPage.selected", "equals": "builtin.image.pin"}},
    {"click": "builtin.image.pin"},
    {"dump": "@/dump.json"},
    {"quit": true}])"));
  auto before = app.readJson(QStringLiteral("before.json"));
  ASSERT_TRUE(before);
  const Json &registry = at(*before, u"toolRegistry");
  // The stored layout of version 2 is refused, so the registry falls back to its defaults.
  EXPECT_EQ(s(text(at(at(registry, u"loadError"), u"message"))), "Expected tool layout version 1");
  EXPECT_FALSE(at(at(*before, u"plugins"), u"loaded").as_bool());
  const Json &feedback = at(at(*before, u"pluginPage"), u"feedback");
  EXPECT_EQ(s(text(at(feedback, u"text"))), "上次工具设置无法读取，当前显示默认布局。修改后将替换原设置。");
  EXPECT_TRUE(at(feedback, u"red").as_bool());
  bool pinSeen = false;
  for (const Json &tool : at(at(registry, u"groups"), u"screenshot").as_array())
    if (text(at(tool, u"id")) == QStringLiteral("builtin.image.pin")) {
      pinSeen = true;
      // The pin tool is listed in the screenshot group but off, matching the feature.pin.enabled
      // default of false set in the first run.
      EXPECT_FALSE(at(tool, u"enabled").as_bool());
    }
  EXPECT_TRUE(pinSeen);

  // Without the plug-in service every change is refused, in red, and nothing is written.
  const Json &after = at(dump, u"pluginPage");
  EXPECT_EQ(s(text(at(at(after, u"feedback"), u"text"))), "插件服务尚未就绪或操作正在进行。");
  EXPECT_TRUE(at(at(after, u"feedback"), u"red").as_bool());
  // The stored layout is still exactly what the first run wrote, so the refused click wrote
  // nothing.
  EXPECT_EQ(s(toText(at(at(dump, u"toolRegistry"), u"savedLayout"))), R"({"version":2,"groups":{}})");
}

TEST(Plugins, ARestartRestoresThePluginAndTheUninstallAsksFirst) {
  BlackboxApp app(QStringLiteral("plugins-restart"), kTestInfo);
  addWorker(app);
  writeDemoZip(app.path(QStringLiteral("demo.zip")));
  // This first run only imports and quits; the second run checks that the plug-in comes back from
  // stored state.
  runScript(app, QStringLiteral(R"([
    {"waitIdle": 30}, {"importPlugin": "@/demo.zip"}, {"dump": "@/dump.json"}, {"quit": true}])"));
  // alert 1 answers the first confirmation with its second button, cancel, so the plug-in stays.
  // alert 0 then confirms the second uninstall, which is why two alerts are recorded.
  Json dump = runScript(app, QStringLiteral(R"([
    {"waitIdle": 30},
    {"settings": "plugins"},
    {"dump": "@/restored.json"},
    {"alert": 1},
    {"uninstallItem": "com.example.demo"},
    {"waitIdle": 30},
    {"alert": 0},
    {"uninstallItem": "com.example.demo"},
    {"waitIdle": 30},
    {"dump": "@/dump.json"},
    {"quit": true}])"));
  auto restored = app.readJson(QStringLiteral("restored.json"));
  ASSERT_TRUE(restored);
  EXPECT_EQ(s(toText(at(at(*restored, u"plugins"), u"installed"))), R"([{"pluginId":"com.example.demo","name":"N","icon":true}])");
  EXPECT_EQ(s(toText(at(at(at(*restored, u"pluginPage"), u"uninstall"), u"items"))), R"(["卸载插件…","N"])");

  EXPECT_TRUE(at(dump, u"scriptErrors").as_array().empty()) << s(toText(at(dump, u"scriptErrors")));
  const JsonArray &alerts = at(dump, u"alerts").as_array();
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(s(text(at(alerts[0], u"message"))), "卸载“N”？");
  EXPECT_EQ(s(toText(at(alerts[0], u"buttons"))), R"(["卸载","取消"])");
  EXPECT_EQ(s(toText(at(at(dump, u"plugins"), u"installed"))), "[]");
  // After the confirmed uninstall, no row has a plug-in id.
  for (const Json &row : at(at(dump, u"pluginPage"), u"rows").as_array())
    EXPECT_FALSE(text(at(row, u"id")).startsWith(QStringLiteral("user.")));
}

TEST(Plugins, AnnotationFailureSelectionAndAWrongHealthAnswer) {
  BlackboxApp app(QStringLiteral("plugins-tools"), kTestInfo);
  addWorker(app);
  writeShellZip(app.path(QStringLiteral("shell.zip")), "com.example.shell", kShellTools);
  // The same plug-in declaring as many tools as its health check names, but another one.
  writeShellZip(app.path(QStringLiteral("wrong.zip")), "com.example.wrong", {{"run"}, {"draw"}, {"fail"}, {"other"}});
  // The steps are: draw with a 40 × 30 selection, then fail, a dump, and then run with a 10 × 10
  // selection.
  Json dump = runScript(app, QStringLiteral(R"([
    {"waitIdle": 30},
    {"importPlugin": "@/shell.zip"},
    {"importPlugin": "@/wrong.zip"},
    {"runTool": {"tool": "user.com.example.shell/draw", "width": 320, "height": 200,
                 "payload": {"selection": {"x": 0, "y": 0, "width": 40, "height": 30}}}},
    {"waitIdle": 30},
    {"runTool": {"tool": "user.com.example.shell/fail", "payload": {}, "width": 320, "height": 200}},
    {"waitIdle": 30},
    {"dump": "@/failed.json"},
    {"runTool": {"tool": "user.com.example.shell/run", "width": 320, "height": 200,
                 "payload": {"selection": {"x": 0, "y": 0, "width": 10, "height": 10}}}},
    {"waitIdle": 30},
    {"dump": "@/dump.json"},
    {"quit": true}])"));
  EXPECT_TRUE(at(dump, u"scriptErrors").as_array().empty()) << s(toText(at(dump, u"scriptErrors")));

  const JsonArray &imports = at(at(dump, u"plugins"), u"imports").as_array();
  ASSERT_EQ(imports.size(), 2u);
  EXPECT_TRUE(at(imports[0], u"error").is_null()) << s(toText(imports[0]));
  EXPECT_EQ(s(text(at(at(imports[1], u"error"), u"message"))), "Health tools must match the package declaration");
  // Revision 1 is the shell import alone; the refused package wrote nothing.
  EXPECT_EQ(at(at(dump, u"pluginIndex"), u"revision").as_number(), 1) << "the refused package left the index alone";
  EXPECT_EQ(s(toText(at(at(dump, u"plugins"), u"installed"))), R"([{"pluginId":"com.example.shell","name":"N","icon":true}])");

  // Captures 1 to 3 in order: the annotation, the failure, the refused selection.
  const JsonArray &runs = at(dump, u"toolRuns").as_array();
  ASSERT_EQ(runs.size(), 3u);
  struct Case {
    const char *tool;
    bool started;
    std::vector<QString> messages;
    size_t annotations;
  };
  // draw starts, ends with the done message and adds one annotation. fail starts but shows only
  // the progress line. run, which declares no gesture, is refused before starting because a
  // selection came with it.
  const std::vector<Case> cases = {
      {"user.com.example.shell/draw", true, {QStringLiteral("插件正在处理…"), QStringLiteral("插件处理完成。")}, 1},
      {"user.com.example.shell/fail", true, {QStringLiteral("插件正在处理…")}, 0},
      {"user.com.example.shell/run", false, {QStringLiteral("Selection does not match the tool gesture or screenshot")}, 0}};
  const JsonArray &captures = at(dump, u"captures").as_array();
  ASSERT_EQ(captures.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    // Labels any failure in this iteration with the tool id.
    SCOPED_TRACE(cases[i].tool);
    EXPECT_EQ(s(text(at(runs[i], u"tool"))), cases[i].tool);
    EXPECT_EQ(at(runs[i], u"started").as_bool(), cases[i].started);
    std::vector<QString> messages;
    for (const Json &m : at(captures[i], u"messages").as_array()) messages.push_back(text(m));
    EXPECT_EQ(messages, cases[i].messages);
    EXPECT_EQ(at(captures[i], u"annotations").as_array().size(), cases[i].annotations);
  }
  const Json &rect = at(captures[0], u"annotations").as_array().at(0);
  EXPECT_EQ(s(text(at(rect, u"id"))), "plugin-1-0");
  // x is 10 although the selection starts at 0.
  EXPECT_EQ(at(rect, u"x").as_number(), 10);
  EXPECT_EQ(s(text(at(rect, u"color"))), "#a0b1c2");
  // Each of the three runs ended without a result window.
  EXPECT_TRUE(at(dump, u"resultWindows").as_array().empty()) << "neither an annotation nor a failure opens a window";

  auto failed = app.readJson(QStringLiteral("failed.json"));
  ASSERT_TRUE(failed);
  // failed.json is written before the refused run replaced the status message; the final dump
  // shows the refusal.
  EXPECT_EQ(s(text(at(at(*failed, u"plugins"), u"statusMessage"))), "Plugin execution failed.");
  EXPECT_EQ(s(text(at(at(dump, u"plugins"), u"statusMessage"))), "Selection does not match the tool gesture or screenshot");
}

TEST(Plugins, PageDropsAndAReinstallKeepOrderAndSwitches) {
  BlackboxApp app(QStringLiteral("plugins-page"), kTestInfo);
  addWorker(app);
  writeDemoZip(app.path(QStringLiteral("demo.zip")));
  Json first = runScript(app, QStringLiteral(R"([
    {"waitIdle": 30}, {"importPlugin": "@/demo.zip"}, {"settings": "plugins"}, {"dump": "@/dump.json"}, {"quit": true}])"));
  const QString run = QStringLiteral("user.com.example.demo/run"), draw = QStringLiteral("user.com.example.demo/draw");
  const Json &page = at(first, u"pluginPage");
  const int runRow = rowOf(page, run);
  // runRow must be above 0, since built-in rows come first.
  ASSERT_GT(runRow, 0);
  ASSERT_EQ(rowOf(page, draw), runRow + 1) << "the plug-in's tools follow the built-ins in declaration order";
  EXPECT_EQ(at(at(first, u"pluginIndex"), u"revision").as_number(), 1);

  // Above itself changes nothing; "draw" dropped on the first row moves to the top; switching
  // "run" off; a drop after a group switch is refused. Then an uninstall and the same import.
  Json dump = runScript(app, QStringLiteral(R"([
    {"waitIdle": 30},
    {"settings": "plugins"},
    {"dragStart": "%1"}, {"dropAt": %2},
    {"dump": "@/same.json"},
    {"dragStart": "%3"}, {"dropAt": 0}, {"waitUntil": {"path": "pluginIndex.revision", "equals": 2}},
    {"click": "%1"}, {"waitUntil": {"path": "pluginIndex.revision", "equals": 3}},
    {"dragStart": "%1"}, {"group": 1}, {"dropAt": 0}, {"group": 0},
    {"dump": "@/moved.json"},
    {"alert": 0},
    {"uninstallItem": "com.example.demo"},
    {"waitIdle": 30},
    {"importPlugin": "@/demo.zip"},
    {"waitIdle": 30},
    {"dump": "@/dump.json"},
    {"quit": true}])")
                                        .arg(run)
                                        .arg(runRow)
                                        .arg(draw));
  EXPECT_TRUE(at(dump, u"scriptErrors").as_array().empty()) << s(toText(at(dump, u"scriptErrors")));
  // Each dropAt is recorded: at runRow (its own row, accepted but not written), at 0 (accepted),
  // and at 0 after a group switch (refused). The revision waits expect 2 after the move and 3
  // after the click that turns "run" off.
  EXPECT_EQ(s(toText(at(dump, u"drops"))),
            R"([{"row":)" + std::to_string(runRow) + R"(,"accepted":true},{"row":0,"accepted":true},{"row":0,"accepted":false}])");
  auto same = app.readJson(QStringLiteral("same.json"));
  ASSERT_TRUE(same);
  EXPECT_EQ(at(at(*same, u"pluginIndex"), u"revision").as_number(), 1) << "a drop above itself writes nothing";

  auto moved = app.readJson(QStringLiteral("moved.json"));
  ASSERT_TRUE(moved);
  // One write for the move and one for the switch; the refused drop added none.
  EXPECT_EQ(at(at(*moved, u"pluginIndex"), u"revision").as_number(), 3);
  const Json &movedPage = at(*moved, u"pluginPage");
  EXPECT_EQ(rowOf(movedPage, draw), 0);
  EXPECT_FALSE(at(at(movedPage, u"rows").as_array().at(static_cast<size_t>(rowOf(movedPage, run))), u"enabled").as_bool());

  // The reinstalled plug-in comes back where it was, with "run" still off.
  EXPECT_EQ(s(toText(at(at(dump, u"plugins"), u"installed"))), R"([{"pluginId":"com.example.demo","name":"N","icon":true}])");
  // The reinstalled rows equal those before the uninstall, so both the order and the off switch of
  // "run" survived.
  EXPECT_EQ(s(toText(at(at(dump, u"pluginPage"), u"rows"))), s(toText(at(movedPage, u"rows"))));
}

// Every process whose command line names a path under `root`.
std::vector<std::string> processesUnder(const QString &root) {
  std::vector<std::string> found;
  // Only numeric /proc entries are processes; one that exits before its cmdline opens is skipped.
  for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    pid.toInt(&number);
    if (!number) continue;
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly)) continue;
    // cmdline arguments are NUL-separated; joined with spaces they can be searched for root.
    QByteArray line = cmdline.readAll().replace('\0', ' ');
    // symLinkTarget is empty when the link can't be read, and then only the command line counts.
    QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    if (line.contains(root.toUtf8()) || exe.startsWith(root)) found.push_back(pid.toStdString() + ": " + line.toStdString());
  }
  return found;
}

TEST(Plugins, QuittingWhileAToolRunsLeavesNoProcessBehind) {
  BlackboxApp app(QStringLiteral("plugins-quit"), kTestInfo);
  addWorker(app);
  writeShellZip(app.path(QStringLiteral("shell.zip")), "com.example.shell", kShellTools);
  Json dump = runScript(app, QStringLiteral(R"([
    {"waitIdle": 30},
    {"importPlugin": "@/shell.zip"},
    {"runTool": {"tool": "user.com.example.shell/spin", "payload": {}, "width": 320, "height": 200}},
    {"dump": "@/dump.json"},
    {"quit": true}])"));
  const JsonArray &runs = at(dump, u"toolRuns").as_array();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(at(runs[0], u"started").as_bool());
  // Confirms the quit came while the endless tool was still running, so the process check below
  // covers a live worker.
  EXPECT_TRUE(at(at(dump, u"plugins"), u"busy").as_bool()) << "the endless tool still ran when the quit came";
  EXPECT_EQ(processesUnder(app.root()), std::vector<std::string>{});
}

// packageStore and runWorker steps drive the store and the worker directly, without the plug-in
// manager's import.
TEST(Plugins, FirstGenerationStoreAndWorkerSteps) {
  BlackboxApp app(QStringLiteral("plugins-first-generation"), kTestInfo);
  addWorker(app);
  writeDemoZip(app.path(QStringLiteral("demo.zip")));
  writeFile(app.path(QStringLiteral("broken.zip")), "PK\x03\x04 not really a package");
  // An expected digest that the demo package's digest does not equal, so the second install is
  // refused.
  const QString stale(64, QLatin1Char('0'));
  Json dump = runScript(app, QStringLiteral(R"([
    {"packageStore": {"op": "install", "root": "@/store", "zip": "@/demo.zip"}},
    {"packageStore": {"op": "install", "root": "@/store", "zip": "@/demo.zip", "expectedDigest": "%1"}},
    {"packageStore": {"op": "install", "root": "@/store", "zip": "@/broken.zip"}},
    {"packageStore": {"op": "catalog", "root": "@/store"}},
    {"runWorker": {"module": "%2", "input": "{\"apiVersion\":2,\"operation\":\"health\"}", "hostTimeLimit": 5}},
    {"runWorker": {"module": "%2", "input": "{}", "hostTimeLimit": 30.5}},
    {"dump": "@/dump.json"},
    {"quit": true}])")
                                        .arg(stale, qEnvironmentVariable("QS_HOST_TEST_PLUGIN")));
  EXPECT_TRUE(at(dump, u"scriptErrors").as_array().empty()) << s(toText(at(dump, u"scriptErrors")));

  // The candidate digest: SHA-256 of the label, a zero, then per file its name, a zero, its
  // 64-bit size and its bytes.
  QByteArray hashed("QuobiSnap.plugin.payload.v01", 29);
  auto add = [&](const char *name, const std::string &bytes) {
    hashed += QByteArray(name, static_cast<qsizetype>(strlen(name) + 1));
    // The size goes in as 8 big-endian bytes: 300 gives 00 00 00 00 00 00 01 2c.
    for (int i = 0; i < 8; ++i) hashed += char(static_cast<uint64_t>(bytes.size()) >> (56 - 8 * i));
    hashed += QByteArray::fromStdString(bytes);
  };
  add("manifest.json", qs_test::DemoManifest());
  add("plugin.wasm", readFile(qEnvironmentVariable("QS_HOST_TEST_PLUGIN")));
  add("assets/icon.png", iconPNG());
  // Lower-case hex, 64 characters, as the store reports it.
  const std::string digest = QCryptographicHash::hash(hashed, QCryptographicHash::Sha256).toHex().toStdString();
  const std::string catalog = R"({"com.example.demo":")" + digest + R"("})";

  const JsonArray &store = at(dump, u"packageStore").as_array();
  ASSERT_EQ(store.size(), 4u);
  EXPECT_TRUE(at(store[0], u"ok").as_bool()) << s(toText(store[0]));
  EXPECT_EQ(s(text(at(store[0], u"digest"))), digest);
  EXPECT_EQ(s(toText(at(store[0], u"catalog"))), catalog);
  EXPECT_EQ(readFile(app.path(QStringLiteral("store/catalog.json"))), R"({"packages":)" + catalog + R"(,"version":1})");
  // The stale digest gives code 3 and the unreadable ZIP code 1.
  EXPECT_EQ(at(store[1], u"code").as_number(), 3) << s(toText(store[1]));
  EXPECT_EQ(at(store[2], u"code").as_number(), 1);
  EXPECT_TRUE(text(at(store[2], u"message")).startsWith(QStringLiteral("无法读取插件 ZIP："))) << s(toText(store[2]));
  // Entries 1 and 2 are refusals and entry 3 is the catalog query; each still shows only the demo
  // package.
  for (size_t i : {1u, 2u, 3u}) EXPECT_EQ(s(toText(at(store[i], u"catalog"))), catalog) << "refusals leave the catalog";
  EXPECT_TRUE(at(store[3], u"ok").as_bool());

  const JsonArray &runs = at(dump, u"workerRuns").as_array();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(at(runs[0], u"ok").as_bool()) << s(toText(runs[0]));
  // The health answer lists the demo plug-in's two tool ids.
  EXPECT_EQ(s(text(at(runs[0], u"output"))), R"({"apiVersion":2,"operation":"health","toolIds":["run","draw"]})");
  // Input "{}" with a limit of 30.5 is refused as an invalid request or limit, before any output.
  EXPECT_EQ(s(toText(runs[1])), R"({"ok":false,"output":null,"domain":"dev.quobisnap.plugin-worker","code":1,)"
                                R"("message":"插件请求或执行限额无效。"})");
}

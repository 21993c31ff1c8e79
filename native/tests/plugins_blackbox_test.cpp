// The plug-in manager from outside: an import of a real plug-in run by the real worker, its text
// result in a window above the capture, copying, closing the capture, a broken package, the
// settings page's rows, and a saved layout the core refuses.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "blackbox_app.h"
#include "testing/host_driver.h"

using namespace qs::platform;

namespace {

const QString kTestInfo = QStringLiteral(R"({"bundleIdentifier": "dev.quobisnap.native.test", "QuobiSnapBuildProfile": "check"})");

std::string s(const QString &q) { return q.toStdString(); }
QString text(const Json &v) { return v.is_string() ? qstring(v.as_string()) : QString(); }
const Json &at(const Json &v, std::u16string_view key) {
  static const Json null;
  const Json *m = v.is_object() ? v.find(key) : nullptr;
  return m ? *m : null;
}

std::string iconPNG() {
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(Qt::blue);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

std::string readFile(const QString &path) {
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  return f.readAll().toStdString();
}

qs_test::ZipEntry entry(std::string name, std::string data) {
  qs_test::ZipEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  return e;
}

// The demo package ("com.example.demo", name "N", tools "run" and "draw") with the real plug-in.
void writeDemoZip(const QString &path) {
  std::string zip = qs_test::BuildZip({entry("manifest.json", qs_test::DemoManifest()),
                                       entry("plugin.wasm", readFile(qEnvironmentVariable("QS_HOST_TEST_PLUGIN"))),
                                       entry("assets/icon.png", iconPNG())});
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

Json runScript(BlackboxApp &app, const QString &script) {
  app.setScript(QString(script).replace(QStringLiteral("@/"), app.root() + QLatin1Char('/')));
  RunResult r = app.run({}, 90000);
  EXPECT_TRUE(r.finished) << s(r.err);
  EXPECT_EQ(r.status, 0) << s(r.err);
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
    QFile broken(app.path(QStringLiteral("broken.zip")));
    broken.open(QIODevice::WriteOnly);
    broken.write("PK\x03\x04 not really a package");
  }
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
  EXPECT_EQ(text(at(at(dump, u"clipboard"), u"text")), text(at(windows[0], u"text")));
  const JsonArray &captures = at(dump, u"captures").as_array();
  ASSERT_EQ(captures.size(), 1u);
  EXPECT_EQ(s(toText(at(captures[0], u"messages"))), R"(["插件正在处理…"])");

  // The page lists the built-in tools first, then the plug-in's, switched on.
  const Json &page = at(dump, u"pluginPage");
  const JsonArray &rows = at(page, u"rows").as_array();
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
  EXPECT_TRUE(at(*closed, u"resultWindows").as_array().empty());
  EXPECT_TRUE(at(*closed, u"captures").as_array().empty());
}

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
  QDir(parent).removeRecursively();
  {
    QFile blocker(parent);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  Json dump = runScript(app, QStringLiteral(R"([
    {"waitIdle": 30},
    {"settings": "plugins"},
    {"dump": "@/before.json"},
    {"selectTool": "builtin.image.pin"},
    {"wait": 0.2},
    {"click": "builtin.image.pin"},
    {"dump": "@/dump.json"},
    {"quit": true}])"));
  auto before = app.readJson(QStringLiteral("before.json"));
  ASSERT_TRUE(before);
  const Json &registry = at(*before, u"toolRegistry");
  EXPECT_EQ(s(text(at(at(registry, u"loadError"), u"message"))), "Expected tool layout version 1");
  EXPECT_FALSE(at(at(*before, u"plugins"), u"loaded").as_bool());
  const Json &feedback = at(at(*before, u"pluginPage"), u"feedback");
  EXPECT_EQ(s(text(at(feedback, u"text"))), "上次工具设置无法读取，当前显示默认布局。修改后将替换原设置。");
  EXPECT_TRUE(at(feedback, u"red").as_bool());
  bool pinSeen = false;
  for (const Json &tool : at(at(registry, u"groups"), u"screenshot").as_array())
    if (text(at(tool, u"id")) == QStringLiteral("builtin.image.pin")) {
      pinSeen = true;
      EXPECT_FALSE(at(tool, u"enabled").as_bool());
    }
  EXPECT_TRUE(pinSeen);

  // Without the plug-in service every change is refused, in red, and nothing is written.
  const Json &after = at(dump, u"pluginPage");
  EXPECT_EQ(s(text(at(at(after, u"feedback"), u"text"))), "插件服务尚未就绪或操作正在进行。");
  EXPECT_TRUE(at(at(after, u"feedback"), u"red").as_bool());
  EXPECT_EQ(s(toText(at(at(dump, u"toolRegistry"), u"savedLayout"))), R"({"version":2,"groups":{}})");
}

TEST(Plugins, ARestartRestoresThePluginAndTheUninstallAsksFirst) {
  BlackboxApp app(QStringLiteral("plugins-restart"), kTestInfo);
  addWorker(app);
  writeDemoZip(app.path(QStringLiteral("demo.zip")));
  runScript(app, QStringLiteral(R"([
    {"waitIdle": 30}, {"importPlugin": "@/demo.zip"}, {"dump": "@/dump.json"}, {"quit": true}])"));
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
  for (const Json &row : at(at(dump, u"pluginPage"), u"rows").as_array())
    EXPECT_FALSE(text(at(row, u"id")).startsWith(QStringLiteral("user.")));
}

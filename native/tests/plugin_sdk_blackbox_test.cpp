// The plug-in author's path from outside: the SDK's sample built by its own script, imported
// through the settings page's button, both its tools run from an image editor's toolbar, and the
// page still importing after an uninstall.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <gtest/gtest.h>
#include <unistd.h>

#include "blackbox_app.h"
#include "blackbox_support.h"

using namespace qs::platform;

namespace {

using blackbox::at;
using blackbox::kTestInfo;
using blackbox::s;
using blackbox::text;

// Tool ids of the sample: its plug-in id behind the "user." prefix, then the tool's name. The page
// rows and result windows are matched against these.
const QString kSize = QStringLiteral("user.org.example.sample/size");
const QString kFrame = QStringLiteral("user.org.example.sample/frame");

// Runs the sample's build script as an author would; answers the ZIP it wrote, or empty.
QString buildSample(const QString &folder) {
  QProcess build;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("CLANG"), qEnvironmentVariable("QS_WASM_CLANG"));
  env.insert(QStringLiteral("WASM_LD"), qEnvironmentVariable("QS_WASM_LD"));
  build.setProcessEnvironment(env);
  build.start(QStringLiteral("sh"), {qEnvironmentVariable("QS_SDK_EXAMPLE") + QStringLiteral("/build.sh"), folder});
  // Two minutes for the build. A timeout, crash or nonzero exit is recorded with the script's
  // stderr, and the empty answer then fails the caller's isFile check.
  if (!build.waitForFinished(120000) || build.exitStatus() != QProcess::NormalExit || build.exitCode() != 0) {
    ADD_FAILURE() << "build.sh failed: " << build.readAllStandardError().toStdString();
    return QString();
  }
  // The script's last non-empty stdout line is taken as the ZIP's path; earlier lines are ignored.
  const QStringList lines = QString::fromUtf8(build.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  return lines.isEmpty() ? QString() : lines.last();
}

// The case's prefix holds only the program; plug-in runs need the installed worker beside it.
void addWorker(BlackboxApp &app) {
  QString installed = QFileInfo(qEnvironmentVariable("QS_INSTALLED_PROGRAM")).absolutePath() + QStringLiteral("/QuobiPluginWorker");
  QString target = app.path(QStringLiteral("prefix/bin/QuobiPluginWorker"));
  if (QFileInfo::exists(target)) return;
  // A hard link avoids a copy; it fails across filesystems, for example, and then the copy must
  // succeed. ASSERT_TRUE here ends only this helper, not the test.
  if (::link(QFile::encodeName(installed).constData(), QFile::encodeName(target).constData()) != 0) {
    ASSERT_TRUE(QFile::copy(installed, target));
  }
}

// dump.json exists only if the script reached its dump step; otherwise the run's stderr is
// reported and an empty object is answered.
Json runScript(BlackboxApp &app, const QString &script) {
  RunResult r = blackbox::runScript(app, {}, script, 120000);
  auto dump = app.readJson(QStringLiteral("dump.json"));
  EXPECT_TRUE(dump.has_value()) << s(r.err);
  return dump.value_or(Json(JsonObject()));
}

bool hasRow(const Json &page, const QString &id) {
  for (const Json &row : at(page, u"rows").as_array())
    if (text(at(row, u"id")) == id) return true;
  return false;
}

// Largest difference over red, green and blue, alpha ignored: 0xe5484d against 0xd0504d gives
// max(21, 8, 0) = 21.
int channelDistance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

}  // namespace

// The script sends the ZIP path as the answer to the import button's open panel. It then opens
// in.png in the editor through its menu and runs the size tool, waiting for its window. Next it
// picks the frame tool, drags from (40, 30) to (160, 110), confirms, and saves the clipboard
// image.
TEST(PluginSdk, TheSampleBuiltByItsScriptInstallsThroughThePageAndBothToolsAnswer) {
  BlackboxApp app(QStringLiteral("plugin-sdk-sample"), kTestInfo);
  addWorker(app);
  const QString zip = buildSample(app.path(QStringLiteral("sdk")));
  ASSERT_TRUE(QFileInfo(zip).isFile()) << s(zip);
  // A single fill colour makes the size text predictable and lets any pixel off the frame be
  // compared with the fill.
  QImage image(320, 200, QImage::Format_RGB32);
  image.fill(QColor(0x30, 0x60, 0x90));
  ASSERT_TRUE(image.save(app.path(QStringLiteral("in.png"))));

  Json dump = runScript(app, QStringLiteral(R"([
    {"waitIdle": 30},
    {"settings": "plugins"},
    {"panel": "%1"},
    {"click": "plugin-import"},
    {"waitIdle": 30},
    {"dump": "@/installed.json"},
    {"panel": "@/in.png"}, {"menu": "打开图片标注…"},
    {"editorToolbar": "%2"},
    {"waitUntil": {"path": "resultWindows", "count": 1}, "timeout": 30},
    {"editorToolbar": "%3"},
    {"editorDrag": [40, 30, 160, 110]},
    {"waitIdle": 30},
    {"dump": "@/dump.json"},
    {"editorToolbar": "host.confirm"},
    {"clipboard": "@/copied.png"},
    {"quit": true}])")
                                 .arg(zip, kSize, kFrame));
  // scriptErrors collects steps the app could not carry out; each must have succeeded for the
  // later checks to mean anything.
  EXPECT_TRUE(at(dump, u"scriptErrors").as_array().empty()) << s(toText(at(dump, u"scriptErrors")));

  // Imported through the page's button and its open panel.
  auto installed = app.readJson(QStringLiteral("installed.json"));
  ASSERT_TRUE(installed);
  const Json &plugins = at(*installed, u"plugins");
  EXPECT_EQ(s(text(at(plugins, u"statusMessage"))), "Plugin installed.");
  EXPECT_EQ(s(toText(at(plugins, u"installed"))), R"([{"pluginId":"org.example.sample","name":"Sample tools","icon":false}])");
  const JsonArray &panels = at(*installed, u"panels").as_array();
  ASSERT_EQ(panels.size(), 1u);
  EXPECT_EQ(s(text(at(panels[0], u"prompt"))), "导入插件");
  const Json &page = at(*installed, u"pluginPage");
  // Both of the sample's tools must appear as rows once the import has finished.
  EXPECT_TRUE(hasRow(page, kSize) && hasRow(page, kFrame)) << s(toText(at(page, u"rows")));
  EXPECT_TRUE(at(at(page, u"import"), u"enabled").as_bool());

  // The text tool: its window shows the sample's text for the 320 × 200 image.
  const JsonArray &windows = at(dump, u"resultWindows").as_array();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(s(text(at(windows[0], u"tool"))), s(kSize));
  EXPECT_EQ(s(text(at(windows[0], u"header"))), "来自插件 · Sample tools");
  EXPECT_EQ(s(text(at(windows[0], u"title"))), "Capture size");
  EXPECT_EQ(s(text(at(windows[0], u"text"))), "The capture is 320 × 200 pixels.\nSample plug-in 1.0.0");

  // The annotation tool: a frame and a label on the dragged rectangle, in the document.
  const JsonArray &editors = at(dump, u"editors").as_array();
  ASSERT_EQ(editors.size(), 1u);
  const JsonArray &annotations = at(at(editors[0], u"document"), u"annotations").as_array();
  ASSERT_EQ(annotations.size(), 2u) << s(toText(at(editors[0], u"document")));
  const Json &frame = annotations[0], &label = annotations[1];
  EXPECT_EQ(s(text(at(frame, u"id"))), "plugin-1-0");
  EXPECT_EQ(s(text(at(frame, u"type"))), "rect");
  // The drag from (40, 30) to (160, 110) gives width 160 − 40 = 120 and height 110 − 30 = 80, the
  // same numbers the label shows.
  EXPECT_EQ(s(toText(Json(JsonArray{at(frame, u"x"), at(frame, u"y"), at(frame, u"width"), at(frame, u"height")}))),
            "[40,30,120,80]");
  EXPECT_EQ(s(text(at(frame, u"color"))), "#e5484d");
  EXPECT_EQ(s(text(at(label, u"id"))), "plugin-1-1");
  EXPECT_EQ(s(text(at(label, u"type"))), "text");
  EXPECT_EQ(s(text(at(label, u"text"))), "120 × 80");

  // What the user copies carries the frame: its left edge is the sample's red, the middle of
  // its lower half is still the image.
  QImage copied(app.path(QStringLiteral("copied.png")));
  ASSERT_FALSE(copied.isNull());
  ASSERT_EQ(copied.size(), QSize(320, 200));
  const QRgb red = qRgb(0xe5, 0x48, 0x4d), background = qRgb(0x30, 0x60, 0x90);
  // (40, 90) lies on the frame's left edge, whose y range is 30 to 110, and may differ from the
  // red by 24 per channel. (20, 90) lies left of the frame and must keep the fill.
  EXPECT_LE(channelDistance(copied.pixel(40, 90), red), 24) << std::hex << copied.pixel(40, 90);
  EXPECT_LE(channelDistance(copied.pixel(100, 100), background), 8) << std::hex << copied.pixel(100, 100);
  EXPECT_LE(channelDistance(copied.pixel(20, 90), background), 8) << std::hex << copied.pixel(20, 90);
}

// alert 0 answers the uninstall confirmation with its first button, which confirms. The wait on
// pluginPage.import.enabled makes the page ready before the same ZIP is imported again.
TEST(PluginSdk, AfterAnUninstallThroughThePageItsImportButtonReinstalls) {
  BlackboxApp app(QStringLiteral("plugin-sdk-reinstall"), kTestInfo);
  addWorker(app);
  const QString zip = buildSample(app.path(QStringLiteral("sdk")));
  ASSERT_TRUE(QFileInfo(zip).isFile()) << s(zip);
  Json dump = runScript(app, QStringLiteral(R"([
    {"waitIdle": 30},
    {"settings": "plugins"},
    {"panel": "%1"},
    {"click": "plugin-import"},
    {"waitIdle": 30},
    {"alert": 0},
    {"uninstallItem": "org.example.sample"},
    {"waitIdle": 30},
    {"waitUntil": {"path": "pluginPage.import.enabled", "equals": true}, "timeout": 30},
    {"dump": "@/uninstalled.json"},
    {"panel": "%1"},
    {"click": "plugin-import"},
    {"waitIdle": 30},
    {"dump": "@/dump.json"},
    {"quit": true}])")
                                 .arg(zip));
  EXPECT_TRUE(at(dump, u"scriptErrors").as_array().empty()) << s(toText(at(dump, u"scriptErrors")));

  auto uninstalled = app.readJson(QStringLiteral("uninstalled.json"));
  ASSERT_TRUE(uninstalled);
  EXPECT_EQ(s(toText(at(at(*uninstalled, u"plugins"), u"installed"))), "[]");
  const Json &page = at(*uninstalled, u"pluginPage");
  EXPECT_TRUE(at(at(page, u"import"), u"enabled").as_bool());
  // With nothing installed, the uninstall menu holds only its leading entry and is disabled. After
  // the reinstall the plug-in's name follows that entry.
  EXPECT_FALSE(at(at(page, u"uninstall"), u"enabled").as_bool());
  EXPECT_EQ(s(toText(at(at(page, u"uninstall"), u"items"))), R"(["卸载插件…"])");
  EXPECT_FALSE(hasRow(page, kSize));

  // The second import went through the same button.
  EXPECT_EQ(at(dump, u"panels").as_array().size(), 2u);
  EXPECT_EQ(s(toText(at(at(dump, u"plugins"), u"installed"))),
            R"([{"pluginId":"org.example.sample","name":"Sample tools","icon":false}])");
  const Json &after = at(dump, u"pluginPage");
  EXPECT_TRUE(hasRow(after, kSize) && hasRow(after, kFrame));
  EXPECT_TRUE(at(at(after, u"import"), u"enabled").as_bool());
  EXPECT_EQ(s(toText(at(at(after, u"uninstall"), u"items"))), R"(["卸载插件…","Sample tools"])");
}

// The plug-in manager over the real native host and core, with stand-in worker programs: load
// and shutdown order, imports, tool commands through the store, text results in their window,
// and the icon checks.
#include <sys/stat.h>

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <gtest/gtest.h>

#include "native/plugin_manager/QSPluginResultController.h"
#include "native/plugin_manager/QSPluginWorker.h"
#include "native/plugin_manager/QSToolRegistryStore.h"
#include "native/plugin_manager/QSUserPluginManager.h"
#include "platform/defaults_suite.h"
#include "platform/notification_center.h"
#include "native/plugin_manager/QSPluginTestPackages.h"
#include "testing/host_driver.h"

using namespace qs::platform;

namespace {

// Polls the condition, letting the event loop run for up to 5 ms and sleeping 2 ms between checks,
// so queued completions and timer pumps get to run; returns true at once if the condition already
// holds, and false once more than ms milliseconds pass without it.
bool waitFor(const std::function<bool()> &condition, int ms = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(2);
  }
  return true;
}

// Encoded bytes of a solid red picture of the given size, used as plug-in icons.
std::string png(int width, int height) { return QSTestPNG(width, height, Qt::red); }


// A package whose manifest names run and draw for pluginId, with an eight-byte module holding only
// the WebAssembly header; assets/icon.png is added only when icon is not empty.
std::string packageZip(const std::string &pluginId, const std::string &icon) {
  std::vector<qs_test::ZipEntry> entries = {QSTestEntry("manifest.json", qs_test::Manifest(pluginId, {{"run"}, {"draw"}})),
                                            QSTestEntry("plugin.wasm", std::string("\0asm\1\0\0\0", 8), true)};
  if (!icon.empty()) entries.push_back(QSTestEntry("assets/icon.png", icon));
  return qs_test::BuildZip(entries);
}

// Each test gets its own temporary folder holding the defaults suite's config and the plug-in
// store root, so installs and settings never carry over between tests.
struct ManagerTest : ::testing::Test {
  QTemporaryDir dir;
  NotificationCenter notifications;
  DefaultsSuite suite{QStringLiteral("test.suite"), dir.path() + QStringLiteral("/config"), &notifications};
  QSToolRegistryStore store{suite, &notifications};
  QString root = dir.path() + QStringLiteral("/data/plugins/store");
  std::unique_ptr<QSUserPluginManager> manager;

  void SetUp() override { core_init(); }
  // A manager left by the test is shut down and waited for here, so its host is closed before the
  // fixture's members, the temporary folder among them, are destroyed.
  void TearDown() override {
    if (manager) {
      bool closed = false;
      manager->shutdown([&] { closed = true; });
      EXPECT_TRUE(waitFor([&] { return closed; }));
    }
  }

  // Each call rewrites the same worker.sh with a shell shebang and marks it executable (0755),
  // since the manager is given this path as its worker program.
  QString worker(const char *body) {
    QString path = dir.path() + QStringLiteral("/worker.sh");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray("#!/bin/sh\n") + body);
    file.close();
    chmod(QFile::encodeName(path).constData(), 0755);
    return path;
  }
  QString write(const QString &name, const std::string &bytes) {
    QString path = dir.path() + u'/' + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    return path;
  }
  // The nested optional tells a completion that has not run apart from one that ran with no error;
  // if the load never ends, a default QSError comes back so the caller's ASSERT_FALSE fails.
  std::optional<QSError> load(const char *workerBody = qs_test::kAnsweringWorker) {
    manager = std::make_unique<QSUserPluginManager>(store, root, worker(workerBody), &notifications);
    std::optional<std::optional<QSError>> outcome;
    manager->loadInstalledPlugins([&](std::optional<QSError> e) { outcome = e; });
    EXPECT_FALSE(outcome) << "the load ends on a later loop turn";
    EXPECT_TRUE(waitFor([&] { return outcome.has_value(); }));
    return outcome ? *outcome : QSError{};
  }
  // Imports get up to 30 s, with the same rule as load for a completion that never arrives.
  std::optional<QSError> import(const QString &path) {
    std::optional<std::optional<QSError>> outcome;
    manager->importZIP(path, [&](std::optional<QSError> e) { outcome = e; });
    EXPECT_TRUE(waitFor([&] { return outcome.has_value(); }, 30000));
    return outcome ? *outcome : QSError{};
  }
};

TEST_F(ManagerTest, LoadsOnceAndShutsDownAfterALoad) {
  manager = std::make_unique<QSUserPluginManager>(store, root, worker(qs_test::kAnsweringWorker), &notifications);
  std::vector<QString> order;
  manager->loadInstalledPlugins([&](std::optional<QSError> e) { order.push_back(e ? e->message : QStringLiteral("loaded")); });
  // Made while the first load is still running.
  manager->loadInstalledPlugins([&](std::optional<QSError> e) { order.push_back(e ? e->message : QStringLiteral("loaded")); });
  // Only the second load has reported so far, refused on the spot; the first is still pending,
  // which keeps the manager busy.
  ASSERT_EQ(order, (std::vector<QString>{QStringLiteral("插件服务已启动或正在关闭。")}));
  EXPECT_TRUE(manager->isBusy());
  // Shutting down during the load makes that load end in failure before the shutdown's own
  // completion runs, giving the order checked below.
  manager->shutdown([&] { order.push_back(QStringLiteral("closed")); });
  ASSERT_TRUE(waitFor([&] { return order.size() == 3; }));
  EXPECT_EQ(order[1], QStringLiteral("插件服务无法启动，原安装索引未修改。")) << "stopping keeps the host closed";
  EXPECT_EQ(order[2], QStringLiteral("closed"));
  EXPECT_FALSE(manager->isLoaded());
  manager.reset();

  // A fresh manager then loads normally, and afterwards data/plugins exists with owner-only
  // permissions (0700).
  ASSERT_FALSE(load());
  EXPECT_TRUE(manager->isLoaded());
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(dir.path() + QStringLiteral("/data/plugins")).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(waitFor([&] { return manager->isIdle(); }));
}

TEST_F(ManagerTest, ImportsRunToolsAndShowTextResults) {
  ASSERT_FALSE(load());
  QString zip = write(QStringLiteral("demo.zip"), packageZip(qs_test::kPluginId, png(16, 16)));
  std::optional<QSError> second;
  manager->importZIP(zip, [](std::optional<QSError>) {});
  // Made before the first import has had a loop turn, so it is refused synchronously.
  manager->importZIP(zip, [&](std::optional<QSError> e) { second = e; });
  ASSERT_TRUE(second);
  EXPECT_EQ(second->message, QStringLiteral("插件服务尚未就绪或操作正在进行。"));
  ASSERT_TRUE(waitFor([&] { return !manager->importPending(); }, 30000));
  EXPECT_EQ(manager->statusMessage(), QStringLiteral("Plugin installed."));
  EXPECT_EQ(manager->installedPluginIDs(), QStringList{QStringLiteral("com.example.demo")});
  EXPECT_EQ(manager->nameForPlugin(QStringLiteral("com.example.demo")), QStringLiteral("N"));
  // The icon comes from the package's assets/icon.png and keeps its 16 by 16 size.
  QImage icon = manager->iconForPlugin(QStringLiteral("com.example.demo"));
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon.size(), QSize(16, 16));

  // A text result opens its window above the capture's; closing the capture closes it once.
  QWidget captureWindow;
  captureWindow.show();
  const int capture = image_session_create(64, 48), other = image_session_create(64, 48);
  // Only the first capture has a window, so results for the other have nowhere to open.
  manager->windowForCapture = [&](int c) { return c == capture ? &captureWindow : nullptr; };
  // Tool ids take the form user.<plug-in id>/<tool>; the status message is printed if the call is
  // refused.
  ASSERT_TRUE(manager->invokeTool(QStringLiteral("user.com.example.demo/run"), QStringLiteral("{}"), capture))
      << manager->statusMessage().toStdString();
  ASSERT_TRUE(waitFor([&] { return !manager->results().empty(); }));
  QSPluginResultController *result = manager->results().front().controller;
  EXPECT_EQ(result->header(), QStringLiteral("来自插件 · N"));
  EXPECT_EQ(result->title(), QStringLiteral("Echo"));
  EXPECT_TRUE(result->text().startsWith(QStringLiteral("ran ")));
  EXPECT_EQ(result->window()->parentWidget(), &captureWindow);
  int closes = 0;
  // The existing handler is wrapped, not replaced, so counting closes does not change what closing
  // does.
  auto previous = result->onClose;
  result->onClose = [&, previous] {
    ++closes;
    previous();
  };
  manager->closeCapture(capture);
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(manager->results().empty());

  // A result for a capture without a window is dropped.
  ASSERT_TRUE(manager->invokeTool(QStringLiteral("user.com.example.demo/run"), QStringLiteral("{}"), other));
  // Idleness is awaited rather than a result, since none should appear.
  ASSERT_TRUE(waitFor([&] { return manager->isIdle(); }));
  EXPECT_TRUE(manager->results().empty());

  // Tool commands go through the host while it is loaded; a publication empties the icon cache.
  QSError error;
  ASSERT_TRUE(store.setToolEnabled(QStringLiteral("user.com.example.demo/run"), false, &error)) << error.message.toStdString();
  bool found = false;
  // The disabled tool must still be listed in the screenshot group, now with enabled set to false.
  for (const Json &tool : store.toolsForGroup(QStringLiteral("screenshot")).as_array())
    if (stringOf(tool, u"id") == QStringLiteral("user.com.example.demo/run")) {
      found = true;
      EXPECT_FALSE(member(tool, u"enabled")->as_bool());
    }
  EXPECT_TRUE(found);
  EXPECT_FALSE(suite.contains(kQSToolLayoutKey)) << "the plug-in index keeps the layout";
  image_session_dispose(capture);
  image_session_dispose(other);
}

TEST_F(ManagerTest, RefusedImportsAndIconsLeaveNothingBehind) {
  ASSERT_FALSE(load());
  // Bytes that merely begin with the ZIP signature are refused and install nothing.
  std::optional<QSError> error = import(write(QStringLiteral("broken.zip"), "PK not a zip"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, QStringLiteral("Invalid, unsupported or ambiguous ZIP32 package"));
  EXPECT_TRUE(manager->installedPluginIDs().isEmpty());

  // An icon whose header claims 513 pixels is refused, and so is one whose header lies.
  std::string big = png(16, 16);
  // The PNG width field sits at offset 16, after the 8-byte signature and the IHDR chunk's length
  // and type; setting its low two bytes to 0x02 0x01 makes the width 0x0201 = 513 while the pixel
  // data stay 16 by 16.
  big[16 + 2] = 0x02, big[16 + 3] = 0x01;
  // The package itself still installs; only its icon is refused, so no icon is returned for it.
  ASSERT_FALSE(import(write(QStringLiteral("big.zip"), packageZip(qs_test::kPluginId, big))));
  EXPECT_TRUE(manager->iconForPlugin(QStringLiteral("com.example.demo")).isNull());
  EXPECT_TRUE(manager->iconForPlugin(QStringLiteral("unknown")).isNull());

  // Without a loaded host every tool command is refused, the pin switch included.
  bool closed = false;
  manager->shutdown([&] { closed = true; });
  ASSERT_TRUE(waitFor([&] { return closed; }));
  QSError refusal;
  // With the manager alive but its host closed, the refusal carries the same message as a busy or
  // unready host.
  EXPECT_FALSE(store.setToolEnabled(QStringLiteral("builtin.image.pin"), false, &refusal));
  EXPECT_EQ(refusal.message, QStringLiteral("插件服务尚未就绪或操作正在进行。"));
  manager.reset();
  // Once the manager is destroyed the store refuses with a different message.
  EXPECT_FALSE(store.setToolEnabled(QStringLiteral("builtin.image.pin"), false, &refusal));
  EXPECT_EQ(refusal.message, QStringLiteral("插件服务已经关闭。"));
}

// The settings page enables its import and uninstall buttons from what it reads when the
// manager announces a change, so the last announcement after any operation must find it idle.
TEST_F(ManagerTest, TheLastAnnouncementAfterAnUninstallOrAToolChangeFindsTheManagerIdle) {
  ASSERT_FALSE(load());
  ASSERT_FALSE(import(write(QStringLiteral("demo.zip"), packageZip(qs_test::kPluginId, png(16, 16)))));
  ASSERT_TRUE(waitFor([&] { return manager->isIdle(); }));
  std::vector<bool> heardBusy;
  // Each change announcement from this manager records whether it was busy at that moment.
  NotificationCenter::Token observation =
      notifications.observe(notifications::kUserPluginsDidChange, static_cast<QSUserPluginManaging *>(manager.get()),
                            nullptr, [&](const Notification &) { heardBusy.push_back(manager->isBusy()); });

  QSError error;
  ASSERT_TRUE(store.setToolEnabled(QStringLiteral("user.com.example.demo/run"), false, &error)) << error.message.toStdString();
  ASSERT_TRUE(waitFor([&] { return manager->isIdle(); }));
  ASSERT_FALSE(heardBusy.empty());
  EXPECT_FALSE(heardBusy.back()) << "tool change";

  heardBusy.clear();
  std::optional<std::optional<QSError>> uninstalled;
  manager->uninstallPlugin(QStringLiteral("com.example.demo"), [&](std::optional<QSError> e) { uninstalled = e; });
  // The completion alone is not enough: announcements queued after it must also have run, which
  // idleness covers through the queued count.
  ASSERT_TRUE(waitFor([&] { return uninstalled.has_value() && manager->isIdle(); }));
  EXPECT_FALSE(*uninstalled);
  EXPECT_TRUE(manager->installedPluginIDs().isEmpty());
  ASSERT_FALSE(heardBusy.empty());
  EXPECT_FALSE(heardBusy.back()) << "uninstall";
  // Removed before TearDown shuts the manager down, whose later announcements would otherwise
  // reach a handler holding references to this test's locals.
  notifications.remove(observation);
}

TEST(PluginResultWindow, CopiesOnlyWhenAskedAndClosesOnce) {
  QSPluginResultController controller(QStringLiteral("T"), QStringLiteral("text"), QStringLiteral("Demo"));
  // A new window opens at 540 by 360 and cannot be shrunk below 430 by 260.
  EXPECT_EQ(controller.minimumSize(), QSize(430, 260));
  EXPECT_EQ(controller.window()->size(), QSize(540, 360));
  EXPECT_EQ(controller.feedback(), QStringLiteral("仅在点击复制后写入剪贴板。"));
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  controller.show();
  // Showing the window leaves the clipboard alone.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
  auto *button = controller.window()->findChild<QPushButton *>(QStringLiteral("plugin-result-copy"));
  ASSERT_TRUE(button);
  // Clicked twice, each click overwrites whatever was put on the clipboard in between.
  for (int i = 0; i < 2; ++i) {
    QGuiApplication::clipboard()->setText(QStringLiteral("other"));
    button->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("text"));
    EXPECT_EQ(controller.feedback(), QStringLiteral("已复制"));
  }
  int closes = 0;
  controller.onClose = [&] { ++closes; };
  // Closing through the controller, through its window and through the controller again runs
  // onClose once in total.
  controller.close();
  controller.window()->close();
  controller.close();
  EXPECT_EQ(closes, 1);
}

}  // namespace

namespace {

struct WorkerRun {
  bool done = false;
  std::optional<QByteArray> output;
  std::optional<QSError> error;
};

// The shared record lets the completion outlive this frame; the worker handle is released right
// after starting (and cancelling if asked), yet the completion must still arrive on the main
// thread exactly once. The last processEvents gives a second completion a chance to fire and trip
// that check.
WorkerRun runWorker(const QString &program, QSPluginWorkerLimits limits, QByteArray wasm = QByteArray("\0asm", 4),
                    bool cancel = false) {
  auto run = std::make_shared<WorkerRun>();
  auto worker = QSPluginWorker::start(program, wasm, QByteArray("{}"), limits,
                        [run](std::optional<QByteArray> output, std::optional<QSError> error) {
                          EXPECT_TRUE(QThread::currentThread() == QCoreApplication::instance()->thread());
                          EXPECT_FALSE(run->done) << "one completion";
                          run->done = true;
                          run->output = output;
                          run->error = error;
                        });
  if (cancel) worker->cancel();
  worker.reset();
  EXPECT_TRUE(waitFor([&] { return run->done; }, 20000));
  QCoreApplication::processEvents();
  return *run;
}

// Each script reads and discards all of its standard input before its body, so the request written
// to it is consumed.
QString script(const QTemporaryDir &dir, const char *name, const QByteArray &body) {
  QString path = dir.path() + u'/' + QLatin1String(name);
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write("#!/bin/sh\ncat >/dev/null\n" + body);
  file.close();
  chmod(QFile::encodeName(path).constData(), 0755);
  return path;
}

TEST(PluginWorker, RunsReportOnTheMainLoopWithTheirCodes) {
  QTemporaryDir dir;
  QSPluginWorkerLimits limits = QSPluginWorkerDefaultLimits();

  // A time limit of 30.5 s is refused as invalid, with code 1.
  limits.hostTimeLimit = 30.5;
  WorkerRun refused = runWorker(script(dir, "ok.sh", "printf out\n"), limits);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->domain, QStringLiteral("dev.quobisnap.plugin-worker"));
  EXPECT_EQ(refused.error->code, 1);
  EXPECT_EQ(refused.error->message, QStringLiteral("插件请求或执行限额无效。"));

  limits.hostTimeLimit = 5;
  WorkerRun ok = runWorker(script(dir, "ok.sh", "printf out\n"), limits);
  EXPECT_FALSE(ok.error);
  EXPECT_EQ(ok.output, QByteArray("out"));

  // A 0.2 s limit against a five-second sleep ends in a timeout, code 3.
  limits.hostTimeLimit = 0.2;
  WorkerRun late = runWorker(script(dir, "sleep.sh", "sleep 5\n"), limits);
  ASSERT_TRUE(late.error);
  EXPECT_EQ(late.error->code, 3);
  EXPECT_EQ(late.error->message, QStringLiteral("插件执行超时，已停止工作进程。"));

  limits.hostTimeLimit = 5;
  // Text a failing worker writes to standard error becomes the error message, with code 6.
  WorkerRun failed = runWorker(script(dir, "fail.sh", "printf 'bad module' >&2\nexit 1\n"), limits);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->code, 6);
  EXPECT_EQ(failed.error->message, QStringLiteral("bad module"));
}

TEST(PluginWorker, CancelSpawnFailureAndOversizedOutputHaveTheirCodes) {
  QTemporaryDir dir;
  struct Case {
    const char *name;
    QString program;
    uint64_t outputLimit;
    bool cancel;
    int code;
  };
  // Cancelling gives code 4, a program that does not exist gives 2, and 16 bytes of output against
  // an 8-byte limit give 5; none yields output.
  const std::vector<Case> cases = {
      {"cancelled", script(dir, "sleep.sh", "sleep 5\n"), 262144, true, 4},
      {"no program", dir.path() + QStringLiteral("/missing-worker"), 262144, false, 2},
      {"output over its limit", script(dir, "big.sh", "printf 0123456789abcdef\n"), 8, false, 5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QSPluginWorkerLimits limits = QSPluginWorkerDefaultLimits();
    limits.outputLimit = c.outputLimit;
    WorkerRun run = runWorker(c.program, limits, QByteArray("\0asm", 4), c.cancel);
    ASSERT_TRUE(run.error);
    EXPECT_EQ(run.error->code, c.code) << run.error->message.toStdString();
    EXPECT_FALSE(run.output);
  }
}

TEST(PluginWorker, DiagnosticsAreCutWithoutSplittingAPair) {
  QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
  // 1023 letters then one four-byte character: the character is dropped whole and the 1023 letters
  // remain; with 1022 letters it fits and the trailing b is dropped instead, leaving 1026 bytes.
  QByteArray text = QString(QString(1023, u'a') + emoji).toUtf8();
  EXPECT_EQ(QSPluginWorkerDiagnostic(text), QString(1023, u'a'));
  EXPECT_EQ(QSPluginWorkerDiagnostic(QString(QString(1022, u'a') + emoji + u'b').toUtf8()).toUtf8().size(), 1022 + 4);
  // A lone 0xFF byte is not UTF-8 and yields an empty diagnostic.
  EXPECT_TRUE(QSPluginWorkerDiagnostic(QByteArray("\xff")).isEmpty());
}

}  // namespace

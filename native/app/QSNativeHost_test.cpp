// The host with fake controllers: gating, menu state, pin capability and the termination
// protocol, on a manual clock and a scripted presenter.
#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMenu>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "native/app/QSNativeHost.h"
#include "native/app/QSStandIns.h"
#include "native/app/QSTestDriver.h"
#include "platform/clock.h"
#include "platform/defaults_suite.h"
#include "platform/desktop.h"
#include "platform/hot_keys.h"
#include "platform/notification_center.h"
#include "platform/platform.h"
#include "platform/presenter.h"
#include "platform/process_facts.h"
#include "platform/status_item.h"

using namespace qs::platform;

namespace {

// Counts capture calls and collects editing notices; busy reports whatever the test set. The
// plugin icons are stored so a test can read what the host assigned. Tool configuration calls are
// accepted and have no effect.
struct FakeCapture final : QSCaptureControlling {
  bool isBusy = false;
  int captures = 0;
  QStringList notices;
  QSPluginIcons icons;
  void capture() override { ++captures; }
  bool busy() const override { return isBusy; }
  bool showEditorForPNGFile(const QString &, QSError *) override { return true; }
  void showEditingNotice(const QString &text) override { notices << text; }
  const QSPluginIcons &pluginIcons() const override { return icons; }
  void setPluginIcons(const QSPluginIcons &i) override { icons = i; }
  void applyToolConfiguration(const QSJson &) override {}
  bool canApplyToolConfiguration(const QSJson &, QSError *) override { return true; }
  void discardToolConfigurationPublication() override {}
};

// The titles and texts switch on inProgress, so a test can see the menu and the status item follow
// the recording state.
struct FakeRecording final : QSRecordingControlling {
  bool isBusy = false, inProgress = false, stoppable = false;
  int starts = 0, stops = 0, terminationRequests = 0;
  // Termination answers later (when set) or at once.
  bool answerLater = false;
  std::optional<QSError> terminationError;
  std::function<void(std::optional<QSError>)> pending;
  bool busy() const override { return isBusy; }
  bool captureInProgress() const override { return inProgress; }
  bool canStop() const override { return stoppable; }
  QString stopActionTitle() const override { return inProgress ? QStringLiteral("停止录屏并编辑") : QStringLiteral("取消录屏"); }
  QString statusItemTitle() const override { return inProgress ? QStringLiteral(" ● 00:03") : QString(); }
  QString statusText() const override { return inProgress ? QStringLiteral("录制中 00:03 · 无声") : QStringLiteral("Quobi Snap"); }
  // Together with FakePins' {3}, this gives the host window numbers to merge: the capture test
  // expects {3, 7}.
  QSWindowNumbers visibleEditorWindowNumbers() const override { return {7}; }
  void startRecording() override { ++starts; }
  void stopRecording() override { ++stops; }
  void resumeLastDraft() override {}
  // Counts every request. With answerLater set, the callback is kept in pending for the test to
  // call whenever it chooses. Otherwise it answers at once with terminationError, where nullopt
  // means the draft is safe.
  void requestTermination(std::function<void(std::optional<QSError>)> done) override {
    ++terminationRequests;
    if (answerLater)
      pending = std::move(done);
    else
      done(terminationError);
  }
};

// installing feeds the host's update gate; stateChanges counts how often the host reports an
// operation state change.
struct FakeUpdates final : QSUpdateControlling {
  bool installing = false;
  int stateChanges = 0;
  bool installationPending() const override { return installing; }
  void operationStateDidChange() override { ++stateChanges; }
  void start() override {}
};

// Loading always succeeds and tools never run. shutdown counts calls; with deferShutdown set, the
// completion is kept in pendingShutdown, so the test decides when the plugin stage ends.
struct FakePlugins final : QSUserPluginManaging {
  bool deferShutdown = false;
  int shutdowns = 0;
  std::function<void()> pendingShutdown;
  void loadInstalledPlugins(std::function<void(std::optional<QSError>)> done) override { done(std::nullopt); }
  bool invokeTool(const QString &, const QString &, int) override { return false; }
  QString statusMessage() const override { return QStringLiteral("Plugin execution failed."); }
  void closeCapture(int) override {}
  // The colour depends on whether the id is "p1", so icons for different plugins can be told
  // apart.
  QImage iconForPlugin(const QString &id) override {
    QImage icon(2, 2, QImage::Format_ARGB32);
    icon.fill(id == QStringLiteral("p1") ? Qt::red : Qt::blue);
    return icon;
  }
  bool isBusy() const override { return false; }
  void shutdown(std::function<void()> done) override {
    ++shutdowns;
    if (deferShutdown)
      pendingShutdown = std::move(done);
    else
      done();
  }
};

// Only the "screenshot" group returns the test's tools; the host reads the pin switch and the
// plugin ids from that list.
struct FakeRegistry final : QSToolRegistryStoring {
  QSJson tools = QSJson(JsonArray());
  QSJson snapshot() const override { return QSJson(JsonObject()); }
  QSJson toolsForGroup(const QString &group) const override {
    return group == QStringLiteral("screenshot") ? tools : QSJson(JsonArray());
  }
  bool setToolEnabled(const QString &, bool, QSError *) override { return false; }
};

// enabled starts true; captureActive records the host's last setCaptureActive call.
struct FakePins final : QSPinnedImagesControlling {
  bool enabled = true;
  bool captureActive = false;
  bool isEnabled() const override { return enabled; }
  void setEnabled(bool e) override { enabled = e; }
  bool pinPNGData(const QByteArray &, const QRectF &, QSError *) override { return true; }
  void closeAll() override {}
  void toggleVisibility() override {}
  void restoreHiddenPins() override {}
  void disableClickThrough() override {}
  void setShortcutsSuspended(bool) override {}
  QString shortcutRegistrationError() const override { return QString(); }
  QSWindowNumbers visibleWindowNumbers() const override { return {3}; }
  void setCaptureActive(bool active) override { captureActive = active; }
};

class HostTest : public ::testing::Test {
 protected:
  HostTest() {
    // Points the platform environment's XDG folders into the temporary directory, so each test
    // starts with empty settings and data.
    env.set(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/config"));
    env.set(QStringLiteral("XDG_DATA_HOME"), dir.path() + QStringLiteral("/data"));
    bundle.info = *parseJson(QStringLiteral(R"({"bundleIdentifier": "dev.quobisnap.native.test", "QuobiSnapBuildProfile": "test"})"));
    // Each factory entry hands the host the fixture's raw controller through take, so the host
    // owns it after launch.
    factory = QSApplicationControllers();
    factory.captureController = [this](QSHostContext &) { return take(capture); };
    factory.recording = [this](QSHostContext &) { return take(recording); };
    factory.updates = [this](QSHostContext &) { return take(updates); };
    factory.userPlugins = [this](QSHostContext &, QSToolRegistryStoring &, const QString &, const QString &) { return take(plugins); };
    factory.toolRegistry = [this](QSHostContext &) { return take(registry); };
    factory.pinnedImages = [this](QSHostContext &) { return take(pins); };
  }
  // Wraps the raw pointer without clearing it. After a launch, the fixture field and the host's
  // getter reach the same object, which the host then owns and destroys.
  template <typename T>
  static std::unique_ptr<T> take(T *&raw) {
    std::unique_ptr<T> owned(raw);
    return owned;
  }
  // Builds the host without a test driver and runs start-up; only this step calls the factory.
  void launch(QStringList arguments = {}) {
    host = std::make_unique<QSNativeHost>(platform, factory, QSLaunchFlags::parse(arguments));
    host->applicationDidFinishLaunching();
  }
  // Launches with a recording side that answers a quit later, and quits; status gets the end.
  FakeRecording *launchAndQuitLater(int *status) {
    // Must be set before launch, because the launch moves the fake into the host.
    recording->answerLater = true;
    launch();
    // status stays untouched until the terminated signal fires.
    QObject::connect(host.get(), &QSNativeHost::terminated, [status](int s) { *status = s; });
    EXPECT_EQ(host->terminate(QStringLiteral("menu")), QSNativeHost::TerminateReply::Later);
    return static_cast<FakeRecording *>(host->recordingController());
  }
  // Returns the first action with exactly this title, or nullptr. Callers dereference the result
  // directly.
  QAction *item(const QString &title) {
    for (QAction *a : host->statusMenu()->actions())
      if (a->text() == title) return a;
    return nullptr;
  }

  QTemporaryDir dir;
  Environment env;
  BundleFacts bundle;
  // Time moves only on advance, which is how the tests reach or stay short of the termination
  // deadline.
  ManualClock clock;
  // Records alerts and panels instead of showing them.
  ScriptedPresenter presenter;
  NotificationCenter notifications;
  ProcProcessFacts process;
  Desktop desktop{true};
  ScriptedHotKeyService hotKeys;
  // Holds references to the members above, which are declared earlier and so are constructed
  // first.
  Platform platform{clock, presenter, notifications, process, desktop, bundle, env, hotKeys};
  QSControllerFactory factory;
  // Raw controllers, released to the host on launch; a test that never launches must delete them
  // itself.
  FakeCapture *capture = new FakeCapture;
  FakeRecording *recording = new FakeRecording;
  FakeUpdates *updates = new FakeUpdates;
  FakePlugins *plugins = new FakePlugins;
  FakeRegistry *registry = new FakeRegistry;
  FakePins *pins = new FakePins;
  std::unique_ptr<QSNativeHost> host;
};

}  // namespace

TEST_F(HostTest, AnInstallingUpdateGatesCapturesAndTheMenu) {
  launch();
  FakeCapture *c = static_cast<FakeCapture *>(host->captureController());
  FakeUpdates *u = static_cast<FakeUpdates *>(host->updateController());
  u->installing = true;
  // Posting the update-state notification makes the host recompute the menu with the update now
  // installing.
  notifications.post(notifications::kUpdateStateDidChange, static_cast<QSUpdateControlling *>(u));
  EXPECT_FALSE(item(QStringLiteral("截图…"))->isEnabled());
  EXPECT_FALSE(item(QStringLiteral("打开图片标注…"))->isEnabled());
  EXPECT_FALSE(item(QStringLiteral("开始录屏…"))->isEnabled());
  // Both commands are refused silently but still recorded: with stopRecording below, three records
  // result, the first from "hotKey".
  host->capture(QStringLiteral("hotKey"));
  host->openImage(QStringLiteral("menu"));
  EXPECT_EQ(c->captures, 0);
  // openImage showed no panel.
  EXPECT_TRUE(presenter.panels().empty());
  // Stopping a recording is never gated.
  host->stopRecording(QStringLiteral("hotKey"));
  EXPECT_EQ(static_cast<FakeRecording *>(host->recordingController())->stops, 1);
  ASSERT_EQ(host->commands().size(), 3u);
  EXPECT_EQ(host->commands()[0].sender, QStringLiteral("hotKey"));
}

TEST_F(HostTest, ARecordingWaitsForTheCaptureWithANotice) {
  launch();
  FakeCapture *c = static_cast<FakeCapture *>(host->captureController());
  FakeRecording *r = static_cast<FakeRecording *>(host->recordingController());
  c->isBusy = true;
  // onStateChange is the callback the host installed on the controller; calling it mimics the
  // controller reporting a change.
  c->onStateChange();
  EXPECT_FALSE(item(QStringLiteral("开始录屏…"))->isEnabled());
  // While a capture runs, the host tells the pinned images that a capture is active.
  EXPECT_TRUE(static_cast<FakePins *>(host->pinnedImages())->captureActive);
  host->startRecording(QStringLiteral("hotKey"));
  EXPECT_EQ(r->starts, 0);
  // The refused start is explained through the capture controller's editing notice.
  EXPECT_EQ(c->notices, QStringList{QStringLiteral("请先完成或取消当前截图，再打开录屏。")});
  // The capture includes the pinned windows {3} and the recording editors {7}.
  EXPECT_EQ(c->includedWindowNumbers(), (QSWindowNumbers{3, 7}));
  c->isBusy = false;
  // Once the capture reports idle again, the same command gets through.
  c->onStateChange();
  host->startRecording(QStringLiteral("menu"));
  EXPECT_EQ(r->starts, 1);
}

TEST_F(HostTest, RecordingStateDrivesTheMenuAndTheStatusItem) {
  launch();
  FakeRecording *r = static_cast<FakeRecording *>(host->recordingController());
  r->inProgress = r->isBusy = r->stoppable = true;
  r->onStateChange();
  // Index 9 is the record item and 10 the stop item, so this test depends on the menu's order.
  // While recording, the record item shows statusText and is disabled, and the stop item takes
  // stopActionTitle.
  QAction *record = host->statusMenu()->actions()[9];
  EXPECT_EQ(record->text(), QStringLiteral("录制中 00:03 · 无声"));
  EXPECT_FALSE(record->isEnabled());
  EXPECT_EQ(host->statusMenu()->actions()[10]->text(), QStringLiteral("停止录屏并编辑"));
  EXPECT_TRUE(host->statusMenu()->actions()[10]->isEnabled());
  EXPECT_FALSE(item(QStringLiteral("继续编辑上次录屏…"))->isEnabled());
  // The status item's title and tool tip come from statusItemTitle and statusText.
  EXPECT_EQ(host->statusItem()->title(), QStringLiteral(" ● 00:03"));
  EXPECT_EQ(host->statusItem()->toolTip(), QStringLiteral("录制中 00:03 · 无声"));
}

TEST_F(HostTest, ThePinToolSwitchGatesThePinItemsAndTheCallback) {
  // The pin tool is switched off in the registry, and launch carries that setting into the
  // pinned-images side.
  registry->tools = *parseJson(QStringLiteral(R"([{"id": "x", "enabled": true}, {"id": "builtin.image.pin", "enabled": false}])"));
  launch();
  int pinItems = 0;
  for (QAction *a : host->statusMenu()->actions())
    if (a->data().toInt() == kQSPinMenuTag) {
      ++pinItems;
      EXPECT_FALSE(a->isEnabled());
    }
  // All four pin items carry kQSPinMenuTag and are disabled.
  EXPECT_EQ(pinItems, 4);
  // The capture controller gets no pin callback while pinning is off.
  EXPECT_FALSE(host->captureController()->onPinPNGData);
  host->pinnedImages()->setEnabled(true);
  // After pinning is enabled, updatePinCapability installs the callback and enables the items.
  host->updatePinCapability();
  EXPECT_TRUE(host->captureController()->onPinPNGData);
  EXPECT_TRUE(item(QStringLiteral("关闭所有贴图"))->isEnabled());
}

TEST_F(HostTest, PluginIconsFollowTheRegistryAndTheManager) {
  // t1 and t3 have plugin ids and t2 has none, so after the plugins-changed notification the icon
  // map holds two entries, keyed by tool id: t1 and t3.
  registry->tools = *parseJson(QStringLiteral(R"([{"id": "t1", "pluginId": "p1"}, {"id": "t2"}, {"id": "t3", "pluginId": "p3"}])"));
  launch();
  FakePlugins *p = static_cast<FakePlugins *>(host->userPlugins());
  notifications.post(notifications::kUserPluginsDidChange, static_cast<QSUserPluginManaging *>(p));
  const QSPluginIcons &icons = host->captureController()->pluginIcons();
  EXPECT_EQ(icons.size(), 2);
  EXPECT_TRUE(icons.contains(QStringLiteral("t1")) && icons.contains(QStringLiteral("t3")));
}

// The recording side answers at once and the plugins stop at once, so the reply is Now, the status
// item is removed, and the plugins shut down exactly once.
TEST_F(HostTest, QuitAnswersNowWhenBothStagesFinishAtOnce) {
  launch();
  EXPECT_EQ(host->terminate(QStringLiteral("menu")), QSNativeHost::TerminateReply::Now);
  EXPECT_TRUE(host->statusItem()->removed());
  EXPECT_EQ(static_cast<FakePlugins *>(host->userPlugins())->shutdowns, 1);
}

TEST_F(HostTest, QuitAnswersLaterAndRepliesOnceWhenThePluginStageEnds) {
  // The plugin stage is held open, so the quit answers Later.
  plugins->deferShutdown = true;
  launch();
  int status = -1;
  QObject::connect(host.get(), &QSNativeHost::terminated, [&](int s) { status = s; });
  EXPECT_EQ(host->terminate(QStringLiteral("menu")), QSNativeHost::TerminateReply::Later);
  EXPECT_TRUE(host->terminationPending());
  // Gated while quitting; a second quit answers later and changes nothing.
  EXPECT_FALSE(item(QStringLiteral("开始录屏…"))->isEnabled());
  host->capture(QStringLiteral("menu"));
  EXPECT_EQ(static_cast<FakeCapture *>(host->captureController())->captures, 0);
  // A repeated quit while one is pending answers Later and starts no second plugin shutdown.
  EXPECT_EQ(host->terminate(QStringLiteral("menu")), QSNativeHost::TerminateReply::Later);
  FakePlugins *p = static_cast<FakePlugins *>(host->userPlugins());
  EXPECT_EQ(p->shutdowns, 1);
  EXPECT_EQ(status, -1);
  // Completing the plugin stage ends the application with status 0.
  p->pendingShutdown();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(host->statusItem()->removed());
}

TEST_F(HostTest, ADraftThatFailsToSaveCancelsTheQuit) {
  int status = -1;
  // The recording side holds its answer, so the quit is pending.
  FakeRecording *r = launchAndQuitLater(&status);
  // An error from the draft save cancels the quit: nothing is pending, the gates reopen, and one
  // alert with a single button appears. The plugin stage never starts, so its shutdown count stays
  // 0.
  r->pending(QSError{QStringLiteral("QuobiSnap.Video"), 1, QString()});
  EXPECT_EQ(status, -1);
  EXPECT_FALSE(host->terminationPending());
  EXPECT_TRUE(item(QStringLiteral("开始录屏…"))->isEnabled());
  ASSERT_EQ(presenter.alerts().size(), 1u);
  EXPECT_EQ(presenter.alerts()[0].message, QStringLiteral("录屏草稿尚未保存"));
  EXPECT_EQ(presenter.alerts()[0].informative, QStringLiteral("请完成保存后再退出，当前编辑仍保留在窗口中。"));
  EXPECT_EQ(presenter.alerts()[0].buttons, QStringList{QStringLiteral("继续编辑")});
  EXPECT_EQ(static_cast<FakePlugins *>(host->userPlugins())->shutdowns, 0);
  // At once: cancel.
  r->answerLater = false;
  // With an immediate error whose third field is non-empty, the reply is Cancel and the alert's
  // informative text is that field. An empty field gave the fixed text above.
  r->terminationError = QSError{QStringLiteral("QuobiSnap.Video"), 1, QStringLiteral("磁盘已满")};
  EXPECT_EQ(host->terminate(QStringLiteral("menu")), QSNativeHost::TerminateReply::Cancel);
  EXPECT_EQ(presenter.alerts()[1].informative, QStringLiteral("磁盘已满"));
}

TEST_F(HostTest, AQuitTheEditorNeverAnswersIsGivenUpAtTheDeadlineAndTheNextQuitAsksAgain) {
  int status = -1;
  FakeRecording *r = launchAndQuitLater(&status);
  // A second quit before the deadline waits for the first one's reply.
  clock.advance(kQSTerminationReplySeconds - 1);
  EXPECT_EQ(host->terminate(QStringLiteral("system")), QSNativeHost::TerminateReply::Later);
  EXPECT_EQ(r->terminationRequests, 1);
  EXPECT_TRUE(presenter.alerts().empty());
  // Past the deadline the quit is given up: the application runs on and says why.
  auto stale = r->pending;
  // 9 + 2 = 11 s passes the 10 s deadline. An overdue recording stage cancels the quit and shows
  // the draft alert.
  clock.advance(2);
  EXPECT_FALSE(host->terminationPending());
  EXPECT_TRUE(item(QStringLiteral("开始录屏…"))->isEnabled());
  ASSERT_EQ(presenter.alerts().size(), 1u);
  EXPECT_EQ(presenter.alerts()[0].message, QStringLiteral("录屏草稿尚未保存"));
  EXPECT_EQ(presenter.alerts()[0].informative, QStringLiteral("请完成保存后再退出，当前编辑仍保留在窗口中。"));
  // The given-up attempt's late answer changes nothing.
  stale(std::nullopt);
  EXPECT_EQ(status, -1);
  EXPECT_FALSE(host->statusItem()->removed());
  EXPECT_EQ(static_cast<FakePlugins *>(host->userPlugins())->shutdowns, 0);
  // The next quit asks the recording side again.
  r->answerLater = false;
  // A fresh quit asks again (two requests in all) and, answered at once, ends with status 0.
  EXPECT_EQ(host->terminate(QStringLiteral("system")), QSNativeHost::TerminateReply::Now);
  EXPECT_EQ(r->terminationRequests, 2);
  EXPECT_EQ(status, 0);
}

TEST_F(HostTest, PluginsThatNeverStopDelayTheQuitOnlyUntilTheDeadline) {
  plugins->deferShutdown = true;
  launch();
  int ends = 0;
  QObject::connect(host.get(), &QSNativeHost::terminated, [&](int) { ++ends; });
  EXPECT_EQ(host->terminate(QStringLiteral("menu")), QSNativeHost::TerminateReply::Later);
  // An overdue plugin stage, unlike an overdue recording stage, lets the quit finish: one end, the
  // status item removed, and no alert.
  clock.advance(kQSTerminationReplySeconds + 1);
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(host->statusItem()->removed());
  EXPECT_TRUE(presenter.alerts().empty());
  // The plugins' late completion does not end the application a second time.
  static_cast<FakePlugins *>(host->userPlugins())->pendingShutdown();
  EXPECT_EQ(ends, 1);
}

TEST_F(HostTest, AQuitBeforeStartUpHasFinishedEndsAtOnce) {
  // The signal pipe delivers a quit as soon as the loop runs, possibly before the launch.
  host = std::make_unique<QSNativeHost>(platform, factory, QSLaunchFlags::parse({}));
  int status = -1;
  QObject::connect(host.get(), &QSNativeHost::terminated, [&](int s) { status = s; });
  // Without applicationDidFinishLaunching, the quit answers Now and ends with status 0.
  EXPECT_EQ(host->terminate(QStringLiteral("system")), QSNativeHost::TerminateReply::Now);
  EXPECT_EQ(status, 0);
  // Only a launch takes the fixture's controllers.
  delete capture;
  delete recording;
  delete updates;
  delete plugins;
  delete registry;
  delete pins;
}

TEST_F(HostTest, QuitIsRefusedWhileRecordingOrWhileAnUpdateWaitsOnAnEditor) {
  launch();
  FakeRecording *r = static_cast<FakeRecording *>(host->recordingController());
  // A recording in progress refuses the quit with an alert.
  r->inProgress = true;
  EXPECT_EQ(host->terminate(QStringLiteral("menu")), QSNativeHost::TerminateReply::Cancel);
  EXPECT_EQ(presenter.alerts().back().message, QStringLiteral("录屏还未完成"));
  r->inProgress = false;
  // An installing update together with a busy capture also refuses the quit, with a one-button
  // alert. Neither refusal leaves a quit pending.
  static_cast<FakeUpdates *>(host->updateController())->installing = true;
  static_cast<FakeCapture *>(host->captureController())->isBusy = true;
  EXPECT_EQ(host->terminate(QStringLiteral("menu")), QSNativeHost::TerminateReply::Cancel);
  EXPECT_EQ(presenter.alerts().back().message, QStringLiteral("请先完成当前编辑"));
  EXPECT_EQ(presenter.alerts().back().buttons, QStringList{QStringLiteral("继续使用")});
  EXPECT_FALSE(host->terminationPending());
}

TEST_F(HostTest, CallbacksDoNothingOnceTheHostIsGone) {
  launch();
  // The controllers outlive the host here only through the callbacks they were given.
  QSCaptureControlling *c = host->captureController();
  // The callbacks are copied so they survive the host's destruction, which also destroys the
  // controller c points to.
  auto onState = c->onStateChange;
  auto included = c->includedWindowNumbers;
  auto userTool = c->onUserToolV2;
  host.reset();
  // After reset, the copied callbacks do nothing: no crash, no window numbers, and the user tool
  // reports failure.
  onState();
  EXPECT_TRUE(included().isEmpty());
  EXPECT_FALSE(userTool(nullptr, QString(), QString(), 1));
}

TEST_F(HostTest, AKnownStepWithoutItsFeatureIsNotAvailable) {
  // A bare driver has no feature's steps: known names fail as not available, unknown ones as
  // unknown. (The host, launched without a driver, takes the fixture's controllers.)
  launch();
  // The driver has no feature hooks registered.
  QSTestDriver driver(platform, presenter);
  driver.setSteps(*parseJson(QStringLiteral(R"([{"importPlugin": "none.zip"}, {"bogus": 1}, {"waitRecording": "idle"}])")));
  driver.start();
  // Turns events until the script ends, at most 100 turns.
  for (int turn = 0; turn < 100 && driver.running(); ++turn) QCoreApplication::processEvents();
  Json dump = driver.dump();
  std::vector<std::pair<int, QString>> got;
  for (const Json &e : member(dump, u"scriptErrors")->as_array())
    got.emplace_back(static_cast<int>(member(e, u"index")->as_number()), stringOf(e, u"error"));
  // Each error is paired with its step index: 0 and 2 are known names with no registered feature,
  // and 1 is an unrecognised name.
  std::vector<std::pair<int, QString>> want = {
      {0, QStringLiteral("not available")}, {1, QStringLiteral("unknown step")}, {2, QStringLiteral("not available")}};
  EXPECT_EQ(got, want);
}

namespace {

// Runs a driver's script on the fixture's manual clock, 50 ms a turn, until it ends.
void runScript(QSTestDriver &driver, ManualClock &clock, int turns = 1000) {
  driver.start();
  for (int turn = 0; turn < turns && driver.running(); ++turn) {
    QCoreApplication::processEvents();
    // The clock advances only while the script still runs, 50 ms a turn, so 1000 turns allow at
    // most 50 s of script time.
    if (driver.running()) clock.advance(0.05);
  }
  // One last turn delivers whatever the final step queued.
  QCoreApplication::processEvents();
}

// Error texts in script order, without their indexes.
std::vector<QString> scriptErrorTexts(const QSTestDriver &driver) {
  std::vector<QString> out;
  Json dump = driver.dump();
  for (const Json &e : member(dump, u"scriptErrors")->as_array()) out.push_back(stringOf(e, u"error"));
  return out;
}

}  // namespace

// Path segments are separated by dots, and numeric segments index arrays. A holding condition ends
// almost at once. A failing one times out after the step's 1 s timeout with "timeout: <path> was
// <last value>", where the value is printed as compact JSON or "absent".
TEST_F(HostTest, WaitUntilTestsTheDumpValueAtItsPathAndQuotesTheLastValueAtTheTimeout) {
  launch();
  const Json probe = *parseJson(QStringLiteral(R"({"editors": [{"overlay": 1, "n": null}], "list": [1, 2, 3], "name": "a"})"));
  struct Case {
    const char *condition;
    const char *lastValue;  // quoted at the timeout; nullptr: the condition holds
  };
  const Case cases[] = {
      {R"({"path": "probe.editors.0.overlay", "exists": true})", nullptr},
      {R"({"path": "probe.editors.0.overlay", "exists": false})", "1"},
      {R"({"path": "probe.editors.1.overlay", "exists": false})", nullptr},
      {R"({"path": "probe.editors.1", "exists": true})", "absent"},
      {R"({"path": "probe.editors.0.n", "exists": false})", nullptr},  // null counts as absent
      {R"({"path": "probe.editors.0.n", "exists": true})", "null"},
      {R"({"path": "probe.list", "count": 3})", nullptr},
      {R"({"path": "probe.list", "count": 2})", "[1,2,3]"},
      {R"({"path": "probe.name", "count": 0})", "\"a\""},
      {R"({"path": "probe.list.2", "equals": 3.0})", nullptr},
      {R"({"path": "probe.list.x", "exists": false})", nullptr},
      {R"({"path": "probe.list.-1", "exists": false})", nullptr},
      {R"({"path": "probe.name.0", "exists": false})", nullptr},
      {R"({"path": "probe.name", "equals": "a"})", nullptr},
      {R"({"path": "probe.name", "equals": "b"})", "\"a\""},
      {R"({"path": "probe.editors.0", "equals": {"n": null, "overlay": 1}})", nullptr},
      {R"({"path": "probe.editors.0", "equals": {"overlay": 1}})", R"({"overlay":1,"n":null})"},
      {R"({"path": "probe.missing", "equals": null})", "absent"},
      {R"({"path": "nothing.at.all", "exists": true})", "absent"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.condition);
    QSTestDriver driver(platform, presenter);
    driver.addDumpKey(QStringLiteral("probe"), [&probe] { return probe; });
    // Each case gets its own driver with the same probe and a 1 s timeout.
    driver.setSteps(*parseJson(QStringLiteral(R"([{"waitUntil": %1, "timeout": 1}])").arg(QString::fromUtf8(c.condition))));
    double started = clock.now();
    runScript(driver, clock);
    std::vector<QString> errors = scriptErrorTexts(driver);
    if (!c.lastValue) {
      EXPECT_TRUE(errors.empty());
      // A condition that holds passes on the first checks, well under two 50 ms turns.
      EXPECT_LT(clock.now() - started, 0.1);
      continue;
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], QStringLiteral("timeout: %1 was %2")
                             .arg(stringOf(*parseJson(QString::fromUtf8(c.condition)), u"path"), QString::fromUtf8(c.lastValue)));
    // The bounds leave room for the timeout to be noticed up to a few 50 ms turns after 1 s.
    EXPECT_GT(clock.now() - started, 0.999);
    EXPECT_LT(clock.now() - started, 1.2);
  }
}

TEST_F(HostTest, WaitUntilEndsWithinFiftyMillisecondsOfTheChangeAndTheScriptGoesOn) {
  launch();
  Json probe = json("pending");
  QSTestDriver driver(platform, presenter);
  driver.addDumpKey(QStringLiteral("probe"), [&probe] { return probe; });
  QString marked = dir.path() + QStringLiteral("/marked");
  driver.setSteps(*parseJson(QStringLiteral(R"([{"waitUntil": {"path": "probe", "equals": "done"}}, {"mark": "%1"}])").arg(marked)));
  driver.start();
  // 200 turns of 50 ms are 10 s of clock time; the wait is still running and the mark step has not
  // run.
  for (int turn = 0; turn < 200; ++turn) {  // 10 s of the 30 s default
    QCoreApplication::processEvents();
    clock.advance(0.05);
  }
  EXPECT_TRUE(driver.running());
  EXPECT_FALSE(QFileInfo::exists(marked));
  probe = json("done");
  // One 50 ms advance and a few turns are enough for the changed value to end the wait and let the
  // mark step create its file.
  clock.advance(0.05);
  for (int turn = 0; turn < 10; ++turn) QCoreApplication::processEvents();
  EXPECT_TRUE(QFileInfo::exists(marked));
  EXPECT_FALSE(driver.running());
  EXPECT_TRUE(scriptErrorTexts(driver).empty());
}

TEST_F(HostTest, AWaitUntilWithoutOnePathAndOneConditionIsABadStep) {
  launch();
  QSTestDriver driver(platform, presenter);
  // Ten steps, nine expected errors: a string argument or an empty path lacks a path, zero or two
  // conditions are refused, exists must be boolean, count must be a non-negative integer (-1 and
  // 1.5 fail), and timeout must be a number. The tenth step is well formed and adds no error.
  driver.setSteps(*parseJson(QStringLiteral(R"([
    {"waitUntil": {"exists": true}},
    {"waitUntil": {"path": "", "exists": true}},
    {"waitUntil": {"path": "beeps"}},
    {"waitUntil": {"path": "beeps", "exists": true, "count": 1}},
    {"waitUntil": {"path": "beeps", "exists": 1}},
    {"waitUntil": {"path": "beeps", "count": -1}},
    {"waitUntil": {"path": "beeps", "count": 1.5}},
    {"waitUntil": {"path": "beeps", "equals": 0}, "timeout": "soon"},
    {"waitUntil": "beeps"},
    {"waitUntil": {"path": "beeps", "equals": 0}}
  ])")));
  runScript(driver, clock);
  std::vector<QString> want = {
      QStringLiteral("waitUntil needs a path"),
      QStringLiteral("waitUntil needs a path"),
      QStringLiteral("waitUntil needs one of exists, equals or count"),
      QStringLiteral("waitUntil needs one of exists, equals or count"),
      QStringLiteral("exists must be true or false"),
      QStringLiteral("count must be an integer of at least 0"),
      QStringLiteral("count must be an integer of at least 0"),
      QStringLiteral("timeout must be a number of at least 0"),
      QStringLiteral("waitUntil needs a path"),
  };
  EXPECT_EQ(scriptErrorTexts(driver), want);
}

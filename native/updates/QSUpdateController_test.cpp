// The update controller over a scripted updater and HTTP client: configuration and identity
// rules, the release lookup and its messages, the hand-over to the updater, the busy gates,
// postponed installation and the uninstall target.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "native/updates/QSUpdateController.h"
#include "native/updates/QSUpdateTestSupport.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/hot_keys.h"
#include "platform/notification_center.h"
#include "platform/platform.h"
#include "platform/presenter.h"
#include "platform/process_facts.h"

using namespace qs::platform;

namespace {

// Base64 of 32 bytes, the key length the configuration check accepts; the 31-byte key in
// ConfigurationAndIdentity is refused with the signing-configuration message.
const QString kKey = QString::fromLatin1(QByteArray(32, 'k').toBase64());

// No profile, the released identifier, an https feed and a valid key, so both configurationError
// and installationError return null and start may create the updater. Tests that need a real
// directory on disk pass their own prefix.
QSUpdateController::Bundle releasedBundle(const QString &prefix = QStringLiteral("/opt/quobi-snap")) {
  return QSUpdateController::Bundle{prefix,
                                    std::nullopt,
                                    kReleasedBundleIdentifier,
                                    QStringLiteral("https://dl.example.org/quobi-snap/appcast.xml"),
                                    kKey,
                                    QStringLiteral("1.2.0")};
}

// Five rounds of queued events, so that replies from the scripted client and work the controller
// queues from inside a handler are both done before the next assertion. One example is the
// fallback check queued by didFinishUpdateCycle, which only reaches the updater after settle.
void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// One Platform built from scripted and manual services serves every controller. Each call to make
// replaces the controller, and updater follows the ScriptedUpdater made by the newest factory
// call.
class Updates : public ::testing::Test {
 protected:
  NotificationCenter notifications;
  ManualClock clock;
  ScriptedPresenter presenter;
  ProcProcessFacts process;
  Desktop desktop{true};
  BundleFacts bundle;
  Environment environment;
  ScriptedHotKeyService hotKeys;
  Platform platform{clock, presenter, notifications, process, desktop, bundle, environment, hotKeys};
  ScriptedHttpClient client;
  // Stays null until start runs the factory; a refused start leaves it null, which
  // StartDecidesOnceWhetherTheUpdaterRuns checks.
  ScriptedUpdater *updater = nullptr;
  // Read by the controller through isOperationBusy; tests set it to play a capture, edit or
  // recording in progress.
  bool busy = false;
  // Counts kUpdateStateDidChange posts from this controller, so tests can see that a call
  // announced a state change.
  int posts = 0;
  std::unique_ptr<QSUpdateController> controller;

  // platform 0 selects the archive with the update feed, so the resolved-check path runs.
  void make(QSUpdateController::Bundle b = releasedBundle(), int releasePlatform = 0, QString mainPrefix = QString()) {
    // A null mainPrefix makes the running program the bundle itself, so mayStartForBundle passes.
    // A different path plays another program's bundle, as in the "/elsewhere" case.
    if (mainPrefix.isNull()) mainPrefix = b.prefix;
    // The first address is the mirror and the second is the interface. answer replies only to the
    // first pending request; LookupMessagesByOutcome refuses the mirror first so that the
    // interface answers.
    auto source = std::make_unique<QSReleaseIndexSource>(
        client, QSReleaseIndexSource::Addresses{QStringLiteral("https://m.example/r.json"), QStringLiteral("https://a.example/r")});
    controller = std::make_unique<QSUpdateController>(
        platform, std::move(b), mainPrefix, std::move(source),
        [this](UpdaterDelegate &d) {
          auto u = std::make_unique<ScriptedUpdater>(d);
          updater = u.get();
          return u;
        },
        releasePlatform);
    // Set after construction and before start; while it is unset, busy() returns false.
    controller->isOperationBusy = [this] { return busy; };
    // The sender is given as the interface pointer. Under multiple inheritance its address can
    // differ from the controller's own, and posts would go uncounted if the two did not match.
    notifications.observe(notifications::kUpdateStateDidChange, static_cast<QSUpdateControlling *>(controller.get()),
                          nullptr, [this](const Notification &) { ++posts; });
  }
  void started() {
    make();
    controller->start();
    ASSERT_TRUE(controller->available());
  }
  // Answers the lookup: the mirror with this index.
  void answer(const QByteArray &index) {
    // Status 200 with the given body answers the oldest pending request, which is the mirror's.
    // settle then lets the controller parse the index and act on it.
    client.respond(HttpHead{200, std::nullopt, {}, {}}, index);
    settle();
  }
  // Tests call the UpdaterDelegate methods directly, in place of the updater framework.
  UpdaterDelegate &delegate() { return controller->updaterDelegate(); }
};

}  // namespace

// The cases trace these rules. A missing feed or an empty key means no configuration. An http
// scheme, an empty host, user information or a fragment makes the address invalid. The scheme is
// matched without regard to case. The key must decode to exactly 32 bytes.
TEST(UpdateRules, ConfigurationAndIdentity) {
  struct Case {
    std::optional<QString> feed, key;
    const char *message;  // "" for none
  };
  const QString feed = QStringLiteral("https://dl.example.org/appcast.xml");
  const Case cases[] = {
      {feed, kKey, ""},
      {std::nullopt, kKey, "此版本尚未配置更新服务，请从发布页面下载新版本。"},
      {feed, QString(), "此版本尚未配置更新服务，请从发布页面下载新版本。"},
      {QStringLiteral("http://dl.example.org/appcast.xml"), kKey, "更新地址无效，暂时无法检查更新。"},
      {QStringLiteral("HTTPS://dl.example.org/appcast.xml"), kKey, ""},
      {QStringLiteral("https:///appcast.xml"), kKey, "更新地址无效，暂时无法检查更新。"},
      {QStringLiteral("https://me:pw@dl.example.org/a.xml"), kKey, "更新地址无效，暂时无法检查更新。"},
      {QStringLiteral("https://dl.example.org/a.xml#top"), kKey, "更新地址无效，暂时无法检查更新。"},
      {feed, QString::fromLatin1(QByteArray(31, 'k').toBase64()), "更新签名配置无效，暂时无法检查更新。"},
      {feed, QStringLiteral("not base64!"), "更新签名配置无效，暂时无法检查更新。"},
  };
  for (const Case &c : cases) {
    QSUpdateController::Bundle b = releasedBundle();
    b.feedURL = c.feed;
    b.publicKey = c.key;
    QString error = QSUpdateController::configurationError(b);
    // An empty message string maps to a null QString, so a passing case must return null and not
    // merely an empty string.
    EXPECT_EQ(error, *c.message ? QString::fromUtf8(c.message) : QString()) << c.feed.value_or(QString()).toStdString();
  }
  const QString testBuild = QStringLiteral("此测试版本不使用正式更新服务。请从安装文件夹（quobi-snap）打开 Quobi Snap 检查更新。");
  // A null profile and "production" both count as the released identity. A "test" profile or any
  // other identifier gets the test-build message.
  EXPECT_TRUE(QSUpdateController::installationError(std::nullopt, kReleasedBundleIdentifier).isNull());
  EXPECT_TRUE(QSUpdateController::installationError(QStringLiteral("production"), kReleasedBundleIdentifier).isNull());
  EXPECT_EQ(QSUpdateController::installationError(QStringLiteral("test"), kReleasedBundleIdentifier), testBuild);
  EXPECT_EQ(QSUpdateController::installationError(std::nullopt, QStringLiteral("dev.quobisnap.native.test")), testBuild);
}

TEST_F(Updates, StartDecidesOnceWhetherTheUpdaterRuns) {
  // A test identity never starts the updater.
  QSUpdateController::Bundle dev = releasedBundle();
  dev.profile = QStringLiteral("test");
  make(dev);
  // Before start, even a test identity shows only the not-yet-checked message; the refusal appears
  // once start runs.
  EXPECT_EQ(controller->message(), QStringLiteral("尚未检查更新。"));
  controller->start();
  EXPECT_FALSE(controller->available());
  EXPECT_EQ(updater, nullptr);
  EXPECT_EQ(controller->statusText(), QStringLiteral("此测试版本不使用正式更新服务。请从安装文件夹（quobi-snap）打开 Quobi Snap 检查更新。"));
  EXPECT_FALSE(controller->canCheckForUpdates());
  // Without an updater the setter has no effect, and the getter keeps returning false.
  controller->setAutomaticallyChecksForUpdates(true);
  EXPECT_FALSE(controller->automaticallyChecksForUpdates());

  // Another program's bundle.
  make(releasedBundle(), 0, QStringLiteral("/elsewhere"));
  controller->start();
  EXPECT_EQ(controller->message(), QStringLiteral("仅可更新当前应用。"));

  // The updater refuses to start, with and without a description.
  for (const QString &description : {QStringLiteral("签名缺失。"), QString()}) {
    ScriptedUpdater *created = nullptr;
    make();
    auto factory = [&created, description](UpdaterDelegate &d) {
      auto u = std::make_unique<ScriptedUpdater>(d);
      u->startError = QSError{kUpdaterErrorDomain, 1, description};
      created = u.get();
      return u;
    };
    // Built without make so a failing factory can be injected; the empty Addresses are never used,
    // because no lookup runs when start fails.
    controller = std::make_unique<QSUpdateController>(
        platform, releasedBundle(), QStringLiteral("/opt/quobi-snap"),
        std::make_unique<QSReleaseIndexSource>(client, QSReleaseIndexSource::Addresses{}), factory, 0);
    controller->start();
    EXPECT_FALSE(controller->available());
    EXPECT_EQ(controller->message(),
              QStringLiteral("更新服务无法启动：") + (description.isEmpty() ? QStringLiteral("请重新下载应用。") : description));
  }

  // A second start neither creates nor restarts the updater: starts stays at 1.
  started();
  EXPECT_EQ(updater->starts, 1);
  controller->start();
  EXPECT_EQ(updater->starts, 1);
  EXPECT_TRUE(controller->canCheckForUpdates());
}

TEST_F(Updates, LookupMessagesByOutcome) {
  struct Case {
    QByteArray body;
    int releasePlatform;
    const char *message;
    bool page;
  };
  // Each case gives an index body, the release platform, the expected status text and whether a
  // release page is kept. With version "1.2.0", the same as the bundle's, the status is up to date
  // and a page is still kept.
  const Case cases[] = {
      {QSReleaseIndexJSON({{"1.2.0"}}), 2, "当前已是最新版本。", true},
      {QSReleaseIndexJSON({{"1.3.0", false, true, true}}), 2, "发现 1.3.0，但 Linux 安装包尚未准备好。可打开发布页面查看。", true},
      // The Linux archive has no signed feed: announced with its page.
      {QSReleaseIndexJSON({{"1.3.0"}}), 2, "发现 1.3.0，但此版本尚未提供签名更新源。请从发布页面下载安装。", true},
      {QSReleaseIndexJSON({{"1.3.0", true, true, false}}), 0, "发现 1.3.0，但此版本尚未提供签名更新源。请从发布页面下载安装。", true},
      {"{\"not\": \"a list\"}", 2, "更新信息无效，请稍后重试。", false},
      {"[\"\xff\"]", 2, "更新信息无效，请稍后重试。", false},
  };
  for (const Case &c : cases) {
    make(releasedBundle(), c.releasePlatform);
    controller->start();
    controller->checkForUpdates();
    // While the lookup runs, the status shows checking and canCheckForUpdates is false, so a
    // second check cannot start.
    EXPECT_TRUE(controller->checkingSource());
    EXPECT_EQ(controller->statusText(), QStringLiteral("正在检查更新…"));
    EXPECT_FALSE(controller->canCheckForUpdates());
    // The mirror refuses; the interface's body is the controller's to judge.
    client.respond(HttpHead{503, std::nullopt, {}, {}});
    client.respond(HttpHead{200, std::nullopt, {}, {}}, c.body);
    settle();
    EXPECT_FALSE(controller->checkingSource());
    EXPECT_EQ(controller->statusText(), QString::fromUtf8(c.message)) << c.body.constData();
    EXPECT_EQ(!controller->releasePageURL().isNull(), c.page);
    // None of these outcomes hands a check to the updater, so nothing waits.
    EXPECT_EQ(controller->pendingResolvedCheck(), 0);
    EXPECT_TRUE(controller->canCheckForUpdates());
  }
  // Only the last case's state counts: its invalid body left no page, so openReleasePage opens
  // nothing.
  controller->openReleasePage();
  EXPECT_TRUE(desktop.openedUrls().isEmpty());  // the last lookup found no page

  make(releasedBundle(), 2);
  controller->start();
  controller->checkForUpdates();
  answer(QSReleaseIndexJSON({{"1.3.0"}}));
  controller->openReleasePage();
  // The page is the release page base, then "/releases/tag/v", then the version.
  EXPECT_EQ(desktop.openedUrls(), QStringList{QSTestReleasePage() + QStringLiteral("/releases/tag/v1.3.0")});

  // Fetch failures: the time-out has its own text, the others carry the fetcher's description.
  controller->checkForUpdates();
  // Both addresses time out, so the time-out text is shown; one failure per address is scripted.
  client.fail(urlError(kUrlErrorTimedOut));
  client.fail(urlError(kUrlErrorTimedOut));
  settle();
  EXPECT_EQ(controller->statusText(), QStringLiteral("更新检查超时，请检查网络后重试。"));
  controller->checkForUpdates();
  client.respond(HttpHead{404, std::nullopt, {}, {}});
  // The mirror's 404 moves the lookup on, and the message comes from the 429 of the last address
  // tried.
  client.respond(HttpHead{429, std::nullopt, {}, {}});
  settle();
  EXPECT_EQ(controller->statusText(), QStringLiteral("无法检查更新：GitHub 暂时限制了更新请求，请稍后重试。"));
}

// A released build without a signed feed still checks: the release index alone names the newest
// release and its page; nothing goes to the updater's feed.
TEST_F(Updates, WithoutASignedFeedAReleasedBuildAnnouncesFromTheIndexAlone) {
  QSUpdateController::Bundle plain = releasedBundle();
  plain.feedURL = std::nullopt;
  // An empty key counts as absent, just like a missing one; with no feed either, announcesOnly
  // holds and start still succeeds.
  plain.publicKey = QString();
  make(plain, 2);
  EXPECT_EQ(controller->message(), QStringLiteral("尚未检查更新。"));
  controller->start();
  ASSERT_TRUE(controller->available());
  ASSERT_TRUE(controller->canCheckForUpdates());
  controller->checkForUpdates();
  answer(QSReleaseIndexJSON({{"1.3.0"}}));
  // An announce-only build gets the download-from-the-page wording, not the missing-signed-feed
  // text that LookupMessagesByOutcome expects.
  EXPECT_EQ(controller->statusText(), QStringLiteral("发现 1.3.0，可打开发布页面下载安装。"));
  EXPECT_EQ(controller->pendingResolvedCheck(), 0);
  // The updater exists, but no check of either kind reaches it.
  EXPECT_EQ(updater->userChecks + updater->backgroundChecks, 0);
  controller->openReleasePage();
  EXPECT_EQ(desktop.openedUrls(), QStringList{QSTestReleasePage() + QStringLiteral("/releases/tag/v1.3.0")});
  controller->checkForUpdates();
  answer(QSReleaseIndexJSON({{"1.2.0"}}));
  EXPECT_EQ(controller->statusText(), QStringLiteral("当前已是最新版本。"));
  // Half a configuration is still a configuration error.
  plain.publicKey = kKey;
  make(plain, 2);
  controller->start();
  EXPECT_FALSE(controller->available());
  EXPECT_EQ(controller->message(), QStringLiteral("此版本尚未配置更新服务，请从发布页面下载新版本。"));
}

TEST_F(Updates, AResolvedCheckGoesToTheUpdaterAndFallsBackOnceToTheSecondFeed) {
  started();
  controller->checkForUpdates();
  answer(QSReleaseIndexJSON({{"1.3.0"}}));
  // The interface names this feed: the release page base plus
  // "/releases/download/v1.3.0/macos.xml". The mirror's copy, with the same ending, is tried
  // first, and this address is kept as the fallback.
  const QString feed = QSTestReleasePage() + QStringLiteral("/releases/download/v1.3.0/macos.xml");
  EXPECT_EQ(controller->statusText(), QStringLiteral("正在验证签名更新源…"));
  EXPECT_TRUE(controller->sourceApproved());
  EXPECT_EQ(updater->userChecks, 1);
  EXPECT_TRUE(controller->resolvedFeedURL().endsWith(QStringLiteral("/v1.3.0/macos.xml")));
  EXPECT_NE(controller->resolvedFeedURL(), feed);  // the mirror's copy first
  EXPECT_EQ(controller->fallbackFeedURL(), feed);

  QSError error;
  // Once the lookup has approved the source, a user-initiated check is allowed, and the feed it
  // reads is the resolved one.
  EXPECT_TRUE(delegate().mayPerformCheck(UpdateCheckKind::UserInitiated, &error));
  EXPECT_EQ(delegate().feedURL(), controller->resolvedFeedURL());
  // A failed cycle on the first feed switches resolvedFeedURL to the fallback and queues one user
  // check (pending 1). settle then delivers it, raising userChecks to 2.
  delegate().didFinishUpdateCycle(UpdateCheckKind::UserInitiated, QSError{kUpdaterErrorDomain, kUpdaterSignatureFailed, QStringLiteral("签名无效。")});
  EXPECT_EQ(controller->statusText(), QStringLiteral("Cloudflare 镜像不可用，正在尝试 GitHub…"));
  EXPECT_EQ(controller->resolvedFeedURL(), feed);
  EXPECT_EQ(controller->pendingResolvedCheck(), 1);
  settle();
  EXPECT_EQ(updater->userChecks, 2);
  EXPECT_EQ(delegate().feedURL(), feed);
  // The fallback has already been used, so a second failure ends with the failure prefix plus the
  // updater's description, and no further check is queued.
  delegate().didFinishUpdateCycle(UpdateCheckKind::UserInitiated, QSError{kUpdaterErrorDomain, kUpdaterSignatureFailed, QStringLiteral("签名无效。")});
  EXPECT_EQ(controller->statusText(), QStringLiteral("未能完成更新：签名无效。"));
  settle();
  EXPECT_EQ(updater->userChecks, 2);

  // A cycle that ends without error after the hand-over.
  controller->checkForUpdates();
  answer(QSReleaseIndexJSON({{"1.3.0"}}));
  delegate().didFindValidUpdate();
  EXPECT_EQ(controller->statusText(), QStringLiteral("发现可用更新，请在更新窗口中查看。"));
  delegate().didFinishUpdateCycle(UpdateCheckKind::UserInitiated, std::nullopt);
  EXPECT_EQ(controller->statusText(), QStringLiteral("更新检查已结束，可继续使用当前版本。"));
  EXPECT_FALSE(controller->sourceApproved());
}

TEST_F(Updates, TheUpdatersOwnCheckIsReplacedByABackgroundLookup) {
  started();
  updater->setAutomaticallyChecksForUpdates(true);
  QSError error;
  // The updater's own background check is refused with code 100 of kQSUpdateErrorDomain, and a
  // background lookup starts in its place.
  EXPECT_FALSE(delegate().mayPerformCheck(UpdateCheckKind::Background, &error));
  EXPECT_EQ(error.domain, kQSUpdateErrorDomain);
  EXPECT_EQ(error.code, 100);
  EXPECT_EQ(error.message, QStringLiteral("正在读取发布版本。"));
  EXPECT_TRUE(controller->checkingSource());
  EXPECT_TRUE(controller->backgroundLookup());
  answer(QSReleaseIndexJSON({{"1.3.0"}}));
  // Waits for the refused cycle to end.
  EXPECT_EQ(controller->pendingResolvedCheck(), 2);
  EXPECT_EQ(updater->backgroundChecks, 0);
  // Finishing the refused cycle passes the held check to the updater as a background check and
  // clears the wait.
  delegate().didFinishUpdateCycle(UpdateCheckKind::Background, error);
  EXPECT_EQ(updater->backgroundChecks, 1);
  EXPECT_EQ(controller->pendingResolvedCheck(), 0);
  EXPECT_TRUE(controller->sourceApproved());

  // Turned off meanwhile: the waiting automatic check is dropped.
  delegate().didFinishUpdateCycle(UpdateCheckKind::Background, std::nullopt);
  EXPECT_FALSE(delegate().mayPerformCheck(UpdateCheckKind::Background, &error));
  answer(QSReleaseIndexJSON({{"1.3.0"}}));
  // Automatic checks are switched off in the updater before the refused cycle ends, so the held
  // check is dropped and backgroundChecks stays at 1.
  updater->setAutomaticallyChecksForUpdates(false);
  delegate().didFinishUpdateCycle(UpdateCheckKind::Background, error);
  EXPECT_EQ(controller->pendingResolvedCheck(), 0);
  EXPECT_EQ(updater->backgroundChecks, 1);

  // Turning automatic checks off during a background lookup cancels it.
  controller->setAutomaticallyChecksForUpdates(true);
  EXPECT_FALSE(delegate().mayPerformCheck(UpdateCheckKind::Background, &error));
  EXPECT_TRUE(controller->checkingSource());
  // Switching automatic checks off through the controller during a background lookup cancels it at
  // once, and a reply that arrives later changes nothing.
  controller->setAutomaticallyChecksForUpdates(false);
  EXPECT_FALSE(controller->checkingSource());
  EXPECT_EQ(controller->statusText(), QStringLiteral("更新检查已取消。"));
  answer(QSReleaseIndexJSON({{"1.3.0"}}));  // nothing waits for it
  EXPECT_EQ(controller->statusText(), QStringLiteral("更新检查已取消。"));
}

TEST_F(Updates, BusyRefusesChecksAndPostponesTheInstallation) {
  started();
  busy = true;
  // The busy text comes from busy() at the time of asking, so statusText changes without any call
  // to the controller.
  EXPECT_FALSE(controller->canCheckForUpdates());
  EXPECT_EQ(controller->statusText(), QStringLiteral("请先完成当前截图或录屏编辑，再检查更新。"));
  QSError error;
  // A check refused for busy carries code 1 and the same text, and it starts no lookup.
  EXPECT_FALSE(delegate().mayPerformCheck(UpdateCheckKind::Background, &error));
  EXPECT_EQ(error.code, 1);
  EXPECT_EQ(error.message, QStringLiteral("请先完成当前截图或录屏编辑，再检查更新。"));
  EXPECT_FALSE(controller->checkingSource());
  controller->checkForUpdates();
  // A user check while busy sends no request at all.
  EXPECT_TRUE(client.requests().empty());
  // The installation refusal uses its own wording, about installing rather than checking.
  EXPECT_FALSE(delegate().shouldProceedWithUpdate(&error));
  EXPECT_EQ(error.message, QStringLiteral("请先完成当前截图或录屏编辑，再安装更新。"));

  // A resolved check waits until nothing is busy.
  busy = false;
  // The lookup starts while idle but finishes while busy, so the resolved check is held and
  // reaches the updater only through operationStateDidChange once busy is false.
  controller->checkForUpdates();
  busy = true;
  answer(QSReleaseIndexJSON({{"1.3.0"}}));
  EXPECT_EQ(controller->pendingResolvedCheck(), 1);
  EXPECT_EQ(updater->userChecks, 0);
  busy = false;
  controller->operationStateDidChange();
  EXPECT_EQ(updater->userChecks, 1);

  // An installation announced while busy waits for the host.
  busy = true;
  int proceeded = 0;
  delegate().willInstallUpdate();
  EXPECT_TRUE(controller->installationPending());
  // Returning true keeps proceed. A state change while still busy does not call it; the first idle
  // state change calls it exactly once and shows the installing text.
  EXPECT_TRUE(delegate().shouldPostponeRelaunch([&proceeded] { ++proceeded; }));
  EXPECT_EQ(controller->statusText(), QStringLiteral("更新已准备好，当前截图或录屏编辑结束后再安装并重启。"));
  controller->operationStateDidChange();
  EXPECT_EQ(proceeded, 0);
  busy = false;
  controller->operationStateDidChange();
  EXPECT_EQ(proceeded, 1);
  EXPECT_EQ(controller->statusText(), QStringLiteral("正在安装更新…"));
  // After the installation has proceeded, nothing is pending, so relaunch is no longer postponed.
  EXPECT_FALSE(delegate().shouldPostponeRelaunch([] {}));
  // A failed cycle clears the pending installation.
  delegate().didFinishUpdateCycle(UpdateCheckKind::UserInitiated, QSError{kUpdaterErrorDomain, kUpdaterInstallationCancelled, QString()});
  EXPECT_FALSE(controller->installationPending());
  EXPECT_EQ(controller->statusText(), QStringLiteral("更新已取消。"));
}

TEST_F(Updates, TheUsersAnswersAndCancellation) {
  started();
  struct Case {
    UpdateChoice choice;
    UpdateStage stage;
    const char *message;
  };
  // Skip at any stage gives the skipped text. Dismiss gives install-on-quit once the update is
  // ready to install, and continue-with-the-current-version before anything is downloaded.
  const Case cases[] = {
      {UpdateChoice::Skip, UpdateStage::Downloaded, "已跳过此版本，仍可手动检查更新。"},
      {UpdateChoice::Dismiss, UpdateStage::ReadyToInstall, "更新已准备好，将在退出应用后安装。"},
      {UpdateChoice::Dismiss, UpdateStage::NotDownloaded, "暂不更新，可继续使用当前版本。"},
  };
  for (const Case &c : cases) {
    delegate().userMadeChoice(c.choice, c.stage);
    EXPECT_EQ(controller->statusText(), QString::fromUtf8(c.message));
  }
  // An Install choice leaves the previous text in place.
  delegate().userMadeChoice(UpdateChoice::Install, UpdateStage::Downloaded);
  EXPECT_EQ(controller->statusText(), QStringLiteral("暂不更新，可继续使用当前版本。"));
  delegate().userDidCancelDownload();
  EXPECT_EQ(controller->statusText(), QStringLiteral("更新下载已取消，可继续使用当前版本。"));
  delegate().didNotFindUpdate();
  EXPECT_EQ(controller->statusText(), QStringLiteral("当前没有可安装的更新。"));

  int before = posts;
  // Starting a check posts at least one state change. cancelCheck marks the client's request
  // cancelled, and a late settle neither changes the text nor blocks a new check.
  controller->checkForUpdates();
  EXPECT_GT(posts, before);
  controller->cancelCheck();
  EXPECT_EQ(controller->statusText(), QStringLiteral("更新检查已取消。"));
  EXPECT_FALSE(controller->checkingSource());
  EXPECT_TRUE(client.requests().back().cancelled);
  settle();
  EXPECT_EQ(controller->statusText(), QStringLiteral("更新检查已取消。"));
  EXPECT_TRUE(controller->canCheckForUpdates());
}

TEST(UpdateUninstall, OnlyAnOwnInstallationOfTheReleasedBuildIsATarget) {
  // The layout is an own "quobi-snap" directory with bin inside, a directory with another name,
  // and a symbolic link named quobi-snap that points to the own directory.
  QTemporaryDir root;
  const QString own = root.filePath(QStringLiteral("quobi-snap"));
  const QString shared = root.filePath(QStringLiteral("local"));
  const QString link = root.filePath(QStringLiteral("link/quobi-snap"));
  QDir().mkpath(own + QStringLiteral("/bin"));
  QDir().mkpath(shared);
  QDir().mkpath(root.filePath(QStringLiteral("link")));
  QFile::link(own, link);
  QString refusal;
  EXPECT_EQ(QSUpdateController::uninstallTarget(own, std::nullopt, kReleasedBundleIdentifier, &refusal), own);
  EXPECT_TRUE(refusal.isNull());
  // A path through "bin/.." still resolves to the own directory.
  EXPECT_EQ(QSUpdateController::uninstallTarget(own + QStringLiteral("/bin/.."), std::nullopt, kReleasedBundleIdentifier), own);
  EXPECT_TRUE(QSUpdateController::uninstallTarget(own, QStringLiteral("test"), kReleasedBundleIdentifier, &refusal).isNull());
  EXPECT_EQ(refusal, QStringLiteral("请从安装文件夹（quobi-snap）打开 Quobi Snap 后卸载。"));
  EXPECT_TRUE(QSUpdateController::uninstallTarget(own, std::nullopt, QStringLiteral("x.test"), &refusal).isNull());
  // A directory not named quobi-snap is refused as a shared directory, a link as a symbolic link,
  // and "/usr" as well.
  EXPECT_TRUE(QSUpdateController::uninstallTarget(shared, std::nullopt, kReleasedBundleIdentifier, &refusal).isNull());
  EXPECT_TRUE(refusal.contains(QStringLiteral("共用目录"))) << refusal.toStdString();
  EXPECT_TRUE(QSUpdateController::uninstallTarget(link, std::nullopt, kReleasedBundleIdentifier, &refusal).isNull());
  EXPECT_TRUE(refusal.contains(QStringLiteral("符号链接"))) << refusal.toStdString();
  EXPECT_TRUE(QSUpdateController::uninstallTarget(QStringLiteral("/usr"), std::nullopt, kReleasedBundleIdentifier).isNull());

  auto identity = QSBundleFileIdentity(own);
  ASSERT_TRUE(identity.has_value());
  // The identity is read without following links, so a link, a missing path and a relative path
  // all give nothing.
  EXPECT_FALSE(QSBundleFileIdentity(link).has_value());  // a link is not a directory
  EXPECT_FALSE(QSBundleFileIdentity(own + QStringLiteral("/missing")).has_value());
  EXPECT_FALSE(QSBundleFileIdentity(QStringLiteral("relative")).has_value());
}

TEST_F(Updates, MovingToTheTrashFollowsTheTargetAndTheBusyState) {
  QTemporaryDir root;
  const QString own = root.filePath(QStringLiteral("quobi-snap"));
  QDir().mkpath(own + QStringLiteral("/bin"));
  // Moves the trash into the temporary root, so the move lands in data/Trash.
  environment.set(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
  make(releasedBundle(own));
  controller->start();
  // start records the target path and its device and inode.
  EXPECT_EQ(controller->uninstallTargetPath(), own);
  EXPECT_TRUE(controller->canUninstall());

  QSError error;
  busy = true;
  EXPECT_FALSE(controller->canUninstall());
  EXPECT_FALSE(controller->moveInstallationToTrash(own, &error));
  EXPECT_EQ(error.message, QStringLiteral("请先完成当前截图、录屏编辑或更新，再卸载。"));
  busy = false;
  // A path other than the target is refused with the location-changed text, even while idle.
  EXPECT_FALSE(controller->moveInstallationToTrash(root.filePath(QStringLiteral("other")), &error));
  EXPECT_EQ(error.message, QStringLiteral("当前运行的应用位置已变化。请从安装文件夹（quobi-snap）打开 Quobi Snap 后重试。"));

  // Replaced in place after launch: the directory there now is not the one that started.
  ASSERT_TRUE(QDir().rename(own, own + QStringLiteral(".old")));
  QDir().mkpath(own);
  EXPECT_TRUE(controller->uninstallTargetPath().isNull());
  EXPECT_FALSE(controller->canUninstall());
  EXPECT_FALSE(controller->moveInstallationToTrash(own, &error));
  EXPECT_EQ(error.message, QStringLiteral("当前运行的应用位置已变化。请从安装文件夹（quobi-snap）打开 Quobi Snap 后重试。"));

  // A fresh launch from there may go to the trash; settings and data stay.
  make(releasedBundle(own));
  ASSERT_EQ(controller->uninstallTargetPath(), own);
  ASSERT_TRUE(controller->moveInstallationToTrash(own, &error)) << error.message.toStdString();
  EXPECT_FALSE(QFileInfo::exists(own));
  // The trash follows the freedesktop layout: the directory goes under files, and a
  // quobi-snap.trashinfo record goes under info.
  EXPECT_TRUE(QFileInfo(root.filePath(QStringLiteral("data/Trash/files/quobi-snap"))).isDir());
  EXPECT_TRUE(QFileInfo::exists(root.filePath(QStringLiteral("data/Trash/info/quobi-snap.trashinfo"))));
}

#include "native/updates/QSUpdateController.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <sys/stat.h>
#include <unistd.h>

#include "native/app/QSControllerFactory.h"
#include "native/app/QSCoreText.h"
#include "platform/curl_http_client.h"
#include "platform/bundle_facts.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/notification_center.h"
#include "platform/platform.h"
#include "platform/trash.h"
#include "quobi/core.h"

using namespace qs::platform;

namespace {

const QString kBusyCheck = QStringLiteral("请先完成当前截图或录屏编辑，再检查更新。");
const QString kBusyInstall = QStringLiteral("请先完成当前截图或录屏编辑，再安装更新。");
const QString kInvalidIndex = QStringLiteral("更新信息无效，请稍后重试。");
const QString kVerifying = QStringLiteral("正在验证签名更新源…");
const QString kFoundUpdate = QStringLiteral("发现可用更新，请在更新窗口中查看。");
// The development builds' explanation for updates and for uninstalling.
const QString kTestBuild = QStringLiteral("此测试版本不使用正式更新服务。请从安装文件夹（quobi-snap）打开 Quobi Snap 检查更新。");
const QString kUninstallElsewhere = QStringLiteral("请从安装文件夹（quobi-snap）打开 Quobi Snap 后卸载。");
// The folder name an installation of its own carries.
const QString kOwnFolderName = QStringLiteral("quobi-snap");

bool isReleasedIdentity(const std::optional<QString> &profile, const QString &identifier) {
  return (!profile || *profile == QStringLiteral("production")) && identifier == kReleasedBundleIdentifier;
}

QString coreText(int32_t release, int32_t index) { return QSTakeString(update_release_text(release, index)); }

}  // namespace

std::optional<std::pair<int32_t, uint64_t>> QSBundleFileIdentity(const QString &path) {
  if (path.isEmpty() || !QDir::isAbsolutePath(path)) return std::nullopt;
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return std::make_pair(static_cast<int32_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
}

const QString QSUpdateController::kFeedURLKey = QStringLiteral("QuobiSnapUpdateFeedURL");
const QString QSUpdateController::kPublicKeyKey = QStringLiteral("QuobiSnapUpdatePublicKey");

QSUpdateController::Bundle QSUpdateController::Bundle::of(const BundleFacts &facts) {
  return Bundle{facts.prefix,
                facts.buildProfile(),
                facts.bundleIdentifier(),
                facts.infoString(kFeedURLKey),
                facts.infoString(kPublicKeyKey),
                facts.infoString(QStringLiteral("QuobiSnapReleaseVersion"))};
}

// ---- the class rules

QString QSUpdateController::configurationError(const Bundle &bundle) {
  QString feed = bundle.feedURL.value_or(QString());
  QString key = bundle.publicKey.value_or(QString());
  if (feed.isEmpty() || key.isEmpty()) return QStringLiteral("此版本尚未配置更新服务，请从发布页面下载新版本。");
  QUrl url(feed, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().toLower() != QStringLiteral("https") || url.host().isEmpty() ||
      !url.userName().isEmpty() || !url.password().isEmpty())
    return QStringLiteral("更新地址无效，暂时无法检查更新。");
  if (url.hasFragment()) return QStringLiteral("更新地址无效，暂时无法检查更新。");
  auto decoded = QByteArray::fromBase64Encoding(key.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.size() != 32) return QStringLiteral("更新签名配置无效，暂时无法检查更新。");
  return QString();
}

bool QSUpdateController::announcesOnly(const Bundle &bundle) {
  return bundle.feedURL.value_or(QString()).isEmpty() && bundle.publicKey.value_or(QString()).isEmpty();
}

QString QSUpdateController::installationError(const std::optional<QString> &profile, const QString &identifier) {
  // Nothing is installed in place on Linux, so where the program lies does not matter for a
  // check; only the released identity checks.
  if (!isReleasedIdentity(profile, identifier)) return kTestBuild;
  return QString();
}

QString QSUpdateController::uninstallTarget(const QString &prefix, const std::optional<QString> &profile,
                                           const QString &identifier, QString *refusal) {
  auto refuse = [refusal](const QString &reason) {
    if (refusal) *refusal = reason;
    return QString();
  };
  if (!isReleasedIdentity(profile, identifier) || prefix.isEmpty() || !QDir::isAbsolutePath(prefix))
    return refuse(kUninstallElsewhere);
  QString path = QDir::cleanPath(prefix);
  if (QFileInfo(path).canonicalFilePath() != path)
    return refuse(QStringLiteral("Quobi Snap 是经由符号链接打开的。请从安装目录 %1 直接打开后再卸载。").arg(path));
  // A prefix shared with other programs (/usr, ~/.local) must never go to the trash whole.
  if (QFileInfo(path).fileName() != kOwnFolderName)
    return refuse(QStringLiteral("Quobi Snap 安装在共用目录 %1 中，无法整体移到废纸篓。请用安装它的方式卸载。").arg(path));
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return refuse(QStringLiteral("安装目录 %1 不属于当前用户，请用安装它的方式卸载。").arg(path));
  if (refusal) *refusal = QString();
  return path;
}

// ---- life cycle

QSUpdateController::QSUpdateController(Platform &platform, Bundle bundle, const QString &mainPrefix,
                                       std::unique_ptr<QSReleaseIndexSource> releaseSource, UpdaterFactory updaterFactory,
                                       int releasePlatform, QObject *parent)
    : QObject(parent),
      platform_(platform),
      bundle_(std::move(bundle)),
      mainPrefix_(mainPrefix),
      source_(std::move(releaseSource)),
      updaterFactory_(std::move(updaterFactory)),
      releasePlatform_(releasePlatform) {
  QString configuration = announcesOnly(bundle_) ? QString() : configurationError(bundle_);
  message_ = configuration.isNull() ? QStringLiteral("尚未检查更新。") : configuration;
  if (bundle_.prefix == mainPrefix_) {
    originalUninstallPath_ = uninstallTarget(bundle_.prefix, bundle_.profile, bundle_.identifier, &uninstallRefusal_);
    if (!originalUninstallPath_.isNull()) originalUninstallIdentity_ = QSBundleFileIdentity(originalUninstallPath_);
  } else {
    uninstallRefusal_ = kUninstallElsewhere;
  }
}

QSUpdateController::~QSUpdateController() {
  if (source_) source_->cancel();
  if (updater_) updater_->onPropertiesChanged = nullptr;
}

void QSUpdateController::notifyState() {
  platform_.notifications.post(notifications::kUpdateStateDidChange, static_cast<QSUpdateControlling *>(this));
}

void QSUpdateController::setMessage(const QString &message) { message_ = message; }

bool QSUpdateController::mayStartForBundle() const { return bundle_.prefix == mainPrefix_ && installationError().isNull(); }

QString QSUpdateController::installationError() const { return installationError(bundle_.profile, bundle_.identifier); }

void QSUpdateController::start() {
  if (started_) return;
  started_ = true;
  QString configuration = announcesOnly(bundle_) ? QString() : configurationError(bundle_);
  if (!configuration.isNull()) {
    setMessage(configuration);
  } else if (!mayStartForBundle()) {
    QString installation = installationError();
    setMessage(installation.isNull() ? QStringLiteral("仅可更新当前应用。") : installation);
  } else {
    QSError error;
    if (startUpdater(&error)) {
      available_ = true;
    } else {
      setMessage(QStringLiteral("更新服务无法启动：") +
                 (error.message.isEmpty() ? QStringLiteral("请重新下载应用。") : error.message));
    }
  }
  notifyState();
}

bool QSUpdateController::startUpdater(QSError *error) {
  updater_ = updaterFactory_(*this);
  if (!updater_) return false;
  if (!updater_->start(error)) {
    updater_.reset();
    return false;
  }
  QPointer<QSUpdateController> self(this);
  updater_->onPropertiesChanged = [self] {
    if (self) self->updaterStateDidChange();
  };
  observing_ = true;
  return true;
}

// ---- queries

bool QSUpdateController::updaterCanCheckForUpdates() const { return available_ && updater_ && updater_->canCheckForUpdates(); }

bool QSUpdateController::updaterSessionInProgress() const { return available_ && updater_ && updater_->sessionInProgress(); }

bool QSUpdateController::canCheckForUpdates() const {
  return available_ && !busy() && !installationPending_ && !checkingSource_ && pendingResolvedCheck_ == 0 &&
         updaterCanCheckForUpdates();
}

bool QSUpdateController::automaticallyChecksForUpdates() const {
  return available_ && updater_ && updater_->automaticallyChecksForUpdates();
}

void QSUpdateController::setAutomaticallyChecksForUpdates(bool on) {
  if (!available_ || !updater_) return;
  updater_->setAutomaticallyChecksForUpdates(on);
  if (!on && backgroundLookup_) cancelCheck();
  notifyState();
}

QString QSUpdateController::statusText() const {
  if (pendingInstallation_) return QStringLiteral("更新已准备好，当前截图或录屏编辑结束后再安装并重启。");
  if (available_ && busy()) return kBusyCheck;
  return message_;
}

// ---- commands

void QSUpdateController::checkForUpdates() {
  if (!started_) start();
  if (!canCheckForUpdates()) {
    notifyState();
    return;
  }
  if (updaterSessionInProgress())
    performUpdateCheckInBackground(false);
  else
    beginReleaseLookupInBackground(false);
}

void QSUpdateController::performUpdateCheckInBackground(bool background) {
  if (!updater_) return;
  if (background)
    updater_->checkForUpdatesInBackground();
  else
    updater_->checkForUpdates();
}

void QSUpdateController::cancelCheck() {
  ++sourceGeneration_;
  checkingSource_ = false;
  pendingResolvedCheck_ = 0;
  backgroundLookup_ = false;
  sourceApproved_ = false;
  automaticCycleFinished_ = false;
  fallbackFeedURL_.clear();
  source_->cancel();
  setMessage(QStringLiteral("更新检查已取消。"));
  notifyState();
}

void QSUpdateController::openReleasePage() {
  if (!releasePageURL_.isEmpty()) platform_.desktop.openUrl(releasePageURL_);
}

void QSUpdateController::operationStateDidChange() {
  if (installationPending_ && pendingInstallation_ && !busy()) {
    std::function<void()> proceed = std::move(pendingInstallation_);
    pendingInstallation_ = nullptr;
    setMessage(QStringLiteral("正在安装更新…"));
    notifyState();
    proceed();
    return;
  }
  resumeResolvedCheckIfPossible();
  notifyState();
}

// ---- release lookup

void QSUpdateController::beginReleaseLookupInBackground(bool background) {
  if (checkingSource_ || pendingResolvedCheck_ != 0 || installationPending_) return;
  checkingSource_ = true;
  backgroundLookup_ = background;
  sourceApproved_ = false;
  resolvedFeedURL_.clear();
  fallbackFeedURL_.clear();
  releasePageURL_.clear();
  setMessage(QStringLiteral("正在检查更新…"));
  uint64_t generation = ++sourceGeneration_;
  notifyState();
  // An observer of the notification may have cancelled the lookup already.
  if (sourceGeneration_ != generation || !checkingSource_) return;
  QPointer<QSUpdateController> self(this);
  source_->fetchReleases([self, generation](std::optional<QByteArray> body, std::optional<QSError> error) {
    // Moved to a later loop turn before use, guarded by the generation.
    QTimer::singleShot(0, self, [self, generation, body = std::move(body), error = std::move(error)] {
      if (!self || self->sourceGeneration_ != generation || !self->checkingSource_) return;
      self->releaseLookupEnded(body, error);
    });
  });
}

void QSUpdateController::releaseLookupEnded(std::optional<QByteArray> body, std::optional<QSError> error) {
  checkingSource_ = false;
  if (error || !body) {
    if (error && error->domain == kUrlErrorDomain && error->code == kUrlErrorTimedOut)
      setMessage(QStringLiteral("更新检查超时，请检查网络后重试。"));
    else
      setMessage(QStringLiteral("无法检查更新：") + (error ? error->message : QString()));
    backgroundLookup_ = false;
    notifyState();
    return;
  }
  applyReleaseList(*body);
  notifyState();
}

void QSUpdateController::applyReleaseList(const QByteArray &body) {
  std::optional<QString> text = QSDecodeUTF8(body);
  int32_t release = 0;
  if (text && bundle_.releaseVersion && body.size() <= kQSReleaseIndexMaxBytes) {
    CoreString version = QSReleaseString(*bundle_.releaseVersion);
    CoreString index = QSReleaseString(*text);
    release = update_release_create(version, releasePlatform_, index);
    core_release(version);
    core_release(index);
  }
  if (release == 0) {
    setMessage(kInvalidIndex);
    backgroundLookup_ = false;
    return;
  }
  int32_t status = update_release_status(release);
  QString newest = coreText(release, 0);
  QString feed = coreText(release, 4);
  QString mirrorFeed = coreText(release, 7);
  QString page = coreText(release, 5);
  update_release_dispose(release);
  releasePageURL_ = page.isEmpty() ? QString() : page;
  if (status == 1 && announcesOnly(bundle_)) {
    setMessage(QStringLiteral("发现 %1，可打开发布页面下载安装。").arg(newest));
    backgroundLookup_ = false;
    return;
  }
  if (status == 1 && !feed.isEmpty()) {
    resolvedFeedURL_ = mirrorFeed.isEmpty() ? feed : mirrorFeed;
    fallbackFeedURL_ = mirrorFeed.isEmpty() ? QString() : feed;
    pendingResolvedCheck_ = backgroundLookup_ ? 2 : 1;
    setMessage(QStringLiteral("已找到更新，正在验证签名更新源…"));
    resumeResolvedCheckIfPossible();
    return;
  }
  if (status == 0)
    setMessage(QStringLiteral("当前已是最新版本。"));
  else if (status == 2)
    setMessage(QStringLiteral("发现 %1，但 Linux 安装包尚未准备好。可打开发布页面查看。").arg(newest));
  else if (status == -1)
    setMessage(kInvalidIndex);
  else
    setMessage(QStringLiteral("发现 %1，但此版本尚未提供签名更新源。请从发布页面下载安装。").arg(newest));
  backgroundLookup_ = false;
}

// ---- hand-over to the updater

void QSUpdateController::resumeResolvedCheckIfPossible() {
  if (pendingResolvedCheck_ == 0 || busy() || installationPending_ || updaterSessionInProgress()) return;
  if (pendingResolvedCheck_ == 2) {
    if (!automaticCycleFinished_) return;
    if (!automaticallyChecksForUpdates()) {
      pendingResolvedCheck_ = 0;
      backgroundLookup_ = false;
      return;
    }
  }
  bool background = pendingResolvedCheck_ == 2;
  pendingResolvedCheck_ = 0;
  backgroundLookup_ = false;
  sourceApproved_ = true;
  setMessage(kVerifying);
  performUpdateCheckInBackground(background);
}

void QSUpdateController::updaterStateDidChange() {
  notifyState();
  QPointer<QSUpdateController> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    self->resumeResolvedCheckIfPossible();
    self->notifyState();
  });
}

// ---- the updater's delegate

QString QSUpdateController::feedURL() {
  if (!resolvedFeedURL_.isEmpty()) return resolvedFeedURL_;
  return bundle_.feedURL.value_or(QString());
}

bool QSUpdateController::mayPerformCheck(UpdateCheckKind, QSError *error) {
  if (busy()) {
    if (error) *error = QSError{kQSUpdateErrorDomain, 1, kBusyCheck};
    notifyState();
    return false;
  }
  if (sourceApproved_) return true;
  // A check the updater started itself: refused, and replaced by a release lookup.
  automaticCycleFinished_ = false;
  if (!checkingSource_ && pendingResolvedCheck_ == 0) beginReleaseLookupInBackground(true);
  if (error) *error = QSError{kQSUpdateErrorDomain, 100, QStringLiteral("正在读取发布版本。")};
  return false;
}

bool QSUpdateController::shouldProceedWithUpdate(QSError *error) {
  if (!busy()) return true;
  if (error) *error = QSError{kQSUpdateErrorDomain, 1, kBusyInstall};
  return false;
}

void QSUpdateController::didFindValidUpdate() {
  setMessage(kFoundUpdate);
  notifyState();
}

void QSUpdateController::userDidCancelDownload() {
  setMessage(QStringLiteral("更新下载已取消，可继续使用当前版本。"));
  notifyState();
}

void QSUpdateController::userMadeChoice(UpdateChoice choice, UpdateStage stage) {
  if (choice == UpdateChoice::Install) return;
  if (choice == UpdateChoice::Skip)
    setMessage(QStringLiteral("已跳过此版本，仍可手动检查更新。"));
  else if (stage == UpdateStage::ReadyToInstall)
    setMessage(QStringLiteral("更新已准备好，将在退出应用后安装。"));
  else
    setMessage(QStringLiteral("暂不更新，可继续使用当前版本。"));
  notifyState();
}

void QSUpdateController::didNotFindUpdate() {
  setMessage(QStringLiteral("当前没有可安装的更新。"));
  notifyState();
}

void QSUpdateController::willInstallUpdate() {
  installationPending_ = true;
  notifyState();
}

bool QSUpdateController::shouldPostponeRelaunch(std::function<void()> proceed) {
  installationPending_ = true;
  if (!busy()) return false;
  pendingInstallation_ = std::move(proceed);
  notifyState();
  return true;
}

void QSUpdateController::didFinishUpdateCycle(UpdateCheckKind kind, const std::optional<QSError> &error) {
  if (error && error->domain == kQSUpdateErrorDomain && error->code == 100) {
    automaticCycleFinished_ = true;
    resumeResolvedCheckIfPossible();
    notifyState();
    return;
  }
  sourceApproved_ = false;
  bool feedFailure = error && error->domain == kUpdaterErrorDomain &&
                     (error->code == kUpdaterFeedUnreadable || error->code == kUpdaterFeedDownloadFailed ||
                      error->code == kUpdaterUpdateDownloadFailed || error->code == kUpdaterSignatureFailed ||
                      error->code == kUpdaterValidationFailed);
  if (feedFailure && !fallbackFeedURL_.isEmpty() && !installationPending_) {
    resolvedFeedURL_ = fallbackFeedURL_;
    fallbackFeedURL_.clear();
    automaticCycleFinished_ = true;
    pendingResolvedCheck_ = kind == UpdateCheckKind::Background ? 2 : 1;
    setMessage(QStringLiteral("Cloudflare 镜像不可用，正在尝试 GitHub…"));
    updaterStateDidChange();
    return;
  }
  fallbackFeedURL_.clear();
  if (error) {
    installationPending_ = false;
    pendingInstallation_ = nullptr;
    if (error->domain == kUpdaterErrorDomain && error->code == kUpdaterNoUpdate)
      setMessage(QStringLiteral("当前没有可安装的更新。"));
    else if (error->domain == kUpdaterErrorDomain && error->code == kUpdaterInstallationCancelled)
      setMessage(QStringLiteral("更新已取消。"));
    else
      setMessage(QStringLiteral("未能完成更新：") + error->message);
  } else if (!installationPending_ && (message_ == kVerifying || message_ == kFoundUpdate)) {
    setMessage(QStringLiteral("更新检查已结束，可继续使用当前版本。"));
  }
  notifyState();
}

// ---- uninstall

QString QSUpdateController::uninstallTargetPath() const {
  if (originalUninstallPath_.isNull() || !originalUninstallIdentity_) return QString();
  // Moved, replaced or linked since launch: the target is withdrawn.
  if (QSBundleFileIdentity(originalUninstallPath_) != originalUninstallIdentity_) return QString();
  if (QFileInfo(originalUninstallPath_).canonicalFilePath() != originalUninstallPath_) return QString();
  return originalUninstallPath_;
}

bool QSUpdateController::canUninstall() const {
  return !uninstallTargetPath().isNull() && !busy() && !installationPending_ && !checkingSource_ &&
         pendingResolvedCheck_ == 0 && !updaterSessionInProgress();
}

bool QSUpdateController::moveInstallationToTrash(const QString &path, QSError *error) {
  QString target = uninstallTargetPath();
  if (!target.isNull() && target == path && canUninstall()) {
    QString reason;
    if (qs::platform::moveToTrash(target, platform_.environment.dataHome(), platform_.clock.wallTime(), nullptr, &reason))
      return true;
    if (error) *error = QSError{kQSUpdateErrorDomain, 2, reason};
    return false;
  }
  if (error)
    *error = QSError{kQSUpdateErrorDomain, 1,
                     !target.isNull() && target == path
                         ? QStringLiteral("请先完成当前截图、录屏编辑或更新，再卸载。")
                         : QStringLiteral("当前运行的应用位置已变化。请从安装文件夹（quobi-snap）打开 Quobi Snap 后重试。")};
  return false;
}

std::unique_ptr<QSUpdateController> QSMakeUpdateController(QSHostContext &context) {
  Platform &platform = context.platform;
  auto source = std::make_unique<QSReleaseIndexSource>(std::make_unique<CurlHttpClient>(),
                                                       QSReleaseIndexSource::configuredAddresses(), platform.testIdentity());
  DefaultsSuite &defaults = context.defaults;
  auto updater = [&defaults, &platform](UpdaterDelegate &delegate) -> std::unique_ptr<Updater> {
    return std::make_unique<AnnouncingUpdater>(delegate, defaults, platform.clock);
  };
  return std::make_unique<QSUpdateController>(platform, QSUpdateController::Bundle::of(platform.bundle),
                                              platform.bundle.prefix, std::move(source), updater);
}

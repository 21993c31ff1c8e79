// Keeps the application informed about new releases. Before the updater may check, the
// controller fetches the release index itself, lets the core pick the newest usable release and
// only then approves one updater check against the feed that release names. It refuses or
// postpones checks and installations while the user captures, edits or records, keeps one
// status message for the settings window, and decides whether the installation may move itself
// to the trash. On Linux the updater installs nothing: a newer release is announced with its
// page.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

#include "native/app/controllers/QSUpdateControlling.h"
#include "native/updates/QSReleaseIndexSource.h"
#include "platform/updater.h"

namespace qs::platform {
struct Platform;
struct BundleFacts;
}  // namespace qs::platform

class QSUpdateController;

inline const QString kQSUpdateErrorDomain = QStringLiteral("QuobiSnapUpdate");

struct QSHostContext;

// The application's update controller: the configured release addresses over libcurl, the
// announcing updater, the running program as its bundle.
std::unique_ptr<QSUpdateController> QSMakeUpdateController(QSHostContext &context);

// [device, inode] of the directory at path, read without following a symbolic link; nothing
// when path is not a directory.
std::optional<std::pair<int32_t, uint64_t>> QSBundleFileIdentity(const QString &path);

class QSUpdateController final : public QObject, public QSUpdateControlling, private qs::platform::UpdaterDelegate {
 public:
  using UpdaterFactory = std::function<std::unique_ptr<qs::platform::Updater>(qs::platform::UpdaterDelegate &)>;

  // The installation directory and Info keys of the program being updated.
  struct Bundle {
    QString prefix;
    std::optional<QString> profile;
    QString identifier;
    std::optional<QString> feedURL;
    std::optional<QString> publicKey;
    std::optional<QString> releaseVersion;
    static Bundle of(const qs::platform::BundleFacts &facts);
  };

  // Info keys of the updater's configuration.
  static const QString kFeedURLKey;    // "QuobiSnapUpdateFeedURL"
  static const QString kPublicKeyKey;  // "QuobiSnapUpdatePublicKey" (base64 of 32 bytes)
  // The release selection's platform: 2, the Linux x64 archive.
  static constexpr int kLinuxPlatform = 2;

  // bundle: the program to update; it may start only when it is the running one (mainPrefix).
  QSUpdateController(qs::platform::Platform &platform, Bundle bundle, const QString &mainPrefix,
                     std::unique_ptr<QSReleaseIndexSource> releaseSource, UpdaterFactory updaterFactory,
                     int releasePlatform = kLinuxPlatform, QObject *parent = nullptr);
  ~QSUpdateController() override;

  // QSUpdateControlling
  bool installationPending() const override { return installationPending_; }
  void operationStateDidChange() override;
  void start() override;
  bool available() const override { return available_; }
  bool automaticallyChecksForUpdates() const override;
  void setAutomaticallyChecksForUpdates(bool on) override;
  bool canCheckForUpdates() const override;
  bool checkingSource() const override { return checkingSource_; }
  QString releasePageURL() const override { return releasePageURL_; }
  QString statusText() const override;
  QString uninstallTargetPath() const override;
  QString uninstallUnavailableReason() const override { return uninstallRefusal_; }
  bool canUninstall() const override;
  bool moveInstallationToTrash(const QString &path, QSError *error) override;
  void checkForUpdates() override;
  void cancelCheck() override;
  void openReleasePage() override;

  bool busy() const { return isOperationBusy ? isOperationBusy() : false; }
  bool started() const { return started_; }
  const QString &message() const { return message_; }
  int pendingResolvedCheck() const { return pendingResolvedCheck_; }
  bool sourceApproved() const { return sourceApproved_; }
  bool backgroundLookup() const { return backgroundLookup_; }
  const QString &resolvedFeedURL() const { return resolvedFeedURL_; }
  const QString &fallbackFeedURL() const { return fallbackFeedURL_; }
  bool updaterCanCheckForUpdates() const;
  bool updaterSessionInProgress() const;
  qs::platform::Updater *updater() const { return updater_.get(); }
  QSReleaseIndexSource &releaseSource() const { return *source_; }
  // The updater delegate, for tests that play the framework.
  qs::platform::UpdaterDelegate &updaterDelegate() { return *this; }

  void beginReleaseLookupInBackground(bool background);
  void performUpdateCheckInBackground(bool background);
  bool mayStartForBundle() const;
  QString installationError() const;

  // The configuration error of the bundle's Info keys; null when none.
  static QString configurationError(const Bundle &bundle);
  // Without a signed feed (neither address nor key) a build only announces releases: it reads
  // the release index and names the newest release, whose page the user opens. Nothing is
  // installed on Linux either way; the feed settings wait for an installer.
  static bool announcesOnly(const Bundle &bundle);
  // Updates run only in the released identity; null when this one may check.
  static QString installationError(const std::optional<QString> &profile, const QString &identifier);
  // The installation directory the program may move to the trash: in the released identity, a
  // directory of its own (named "quobi-snap"), reached without a symbolic link and owned by the
  // user. Otherwise null with the reason in refusal.
  static QString uninstallTarget(const QString &prefix, const std::optional<QString> &profile,
                                 const QString &identifier, QString *refusal = nullptr);

 private:
  // UpdaterDelegate
  QString feedURL() override;
  bool mayPerformCheck(qs::platform::UpdateCheckKind kind, QSError *error) override;
  bool shouldProceedWithUpdate(QSError *error) override;
  void didFindValidUpdate() override;
  void userDidCancelDownload() override;
  void userMadeChoice(qs::platform::UpdateChoice choice, qs::platform::UpdateStage stage) override;
  void didNotFindUpdate() override;
  void willInstallUpdate() override;
  bool shouldPostponeRelaunch(std::function<void()> proceed) override;
  void didFinishUpdateCycle(qs::platform::UpdateCheckKind kind, const std::optional<QSError> &error) override;

  bool startUpdater(QSError *error);
  void releaseLookupEnded(std::optional<QByteArray> body, std::optional<QSError> error);
  void applyReleaseList(const QByteArray &body);
  void resumeResolvedCheckIfPossible();
  void updaterStateDidChange();
  void setMessage(const QString &message);
  void notifyState();

  qs::platform::Platform &platform_;
  Bundle bundle_;
  QString mainPrefix_;
  std::unique_ptr<QSReleaseIndexSource> source_;
  UpdaterFactory updaterFactory_;
  int releasePlatform_;
  std::unique_ptr<qs::platform::Updater> updater_;

  bool available_ = false;
  bool started_ = false;
  bool observing_ = false;
  QString message_;
  bool checkingSource_ = false;
  bool backgroundLookup_ = false;
  uint64_t sourceGeneration_ = 0;
  int pendingResolvedCheck_ = 0;
  bool sourceApproved_ = false;
  bool automaticCycleFinished_ = false;
  QString resolvedFeedURL_;
  QString fallbackFeedURL_;
  QString releasePageURL_;
  bool installationPending_ = false;
  std::function<void()> pendingInstallation_;
  QString originalUninstallPath_;
  std::optional<std::pair<int32_t, uint64_t>> originalUninstallIdentity_;
  QString uninstallRefusal_;
};

// The software-update framework as the update controller drives it: an updater with a
// user-initiated and a background check, three observable properties (can check, checks
// automatically, a session in progress) and a delegate that it asks before each check and tells
// what happened. Linux has no framework that replaces a signed build in place, so the
// application's updater (AnnouncingUpdater) only runs the check cycle: it schedules automatic
// checks, asks the delegate, and never downloads, installs or runs anything. The scripted
// updater lets tests play every delegate event of a real framework.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "platform/errors.h"

namespace qs::platform {

class Clock;
class DefaultsSuite;

enum class UpdateCheckKind { UserInitiated, Background };
// Where an update stood when the user answered about it.
enum class UpdateStage { NotDownloaded, Downloaded, ReadyToInstall };
enum class UpdateChoice { Skip, Install, Dismiss };

// The framework's errors, in its domain.
inline const QString kUpdaterErrorDomain = QStringLiteral("dev.quobisnap.updater");
inline constexpr int kUpdaterFeedUnreadable = 1000;
inline constexpr int kUpdaterNoUpdate = 1001;
inline constexpr int kUpdaterFeedDownloadFailed = 1002;
inline constexpr int kUpdaterUpdateDownloadFailed = 2001;
inline constexpr int kUpdaterSignatureFailed = 3001;
inline constexpr int kUpdaterValidationFailed = 3002;
inline constexpr int kUpdaterInstallationCancelled = 4007;

class UpdaterDelegate {
 public:
  virtual ~UpdaterDelegate() = default;
  virtual QString feedURL() = 0;
  virtual bool mayPerformCheck(UpdateCheckKind kind, Error *error) = 0;
  virtual bool shouldProceedWithUpdate(Error *error) = 0;
  virtual void didFindValidUpdate() = 0;
  virtual void userDidCancelDownload() = 0;
  virtual void userMadeChoice(UpdateChoice choice, UpdateStage stage) = 0;
  virtual void didNotFindUpdate() = 0;
  virtual void willInstallUpdate() = 0;
  // True postpones the relaunch; proceed then continues the installation later.
  virtual bool shouldPostponeRelaunch(std::function<void()> proceed) = 0;
  virtual void didFinishUpdateCycle(UpdateCheckKind kind, const std::optional<Error> &error) = 0;
};

class Updater {
 public:
  virtual ~Updater() = default;
  virtual bool start(Error *error) = 0;
  virtual bool canCheckForUpdates() const = 0;
  virtual bool sessionInProgress() const = 0;
  virtual bool automaticallyChecksForUpdates() const = 0;
  virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
  // The standard controller's check (the user's), and a check as the schedule runs one.
  virtual void checkForUpdates() = 0;
  virtual void checkForUpdatesInBackground() = 0;

  // Called whenever one of the three observable properties changed.
  std::function<void()> onPropertiesChanged;
};

// The application's updater on Linux. A check cycle runs on a later loop turn: the delegate is
// asked whether it may run; an approved check reads the feed address and ends without finding
// an update to install (nothing is ever downloaded). Automatic checks, when on, run once a day;
// the setting and the time of the last check live in the settings suite.
class AnnouncingUpdater final : public QObject, public Updater {
 public:
  AnnouncingUpdater(UpdaterDelegate &delegate, DefaultsSuite &defaults, Clock &clock);
  ~AnnouncingUpdater() override;

  bool start(Error *error) override;
  bool canCheckForUpdates() const override { return started_ && !session_; }
  bool sessionInProgress() const override { return session_; }
  bool automaticallyChecksForUpdates() const override;
  void setAutomaticallyChecksForUpdates(bool on) override;
  void checkForUpdates() override { beginCycle(UpdateCheckKind::UserInitiated); }
  void checkForUpdatesInBackground() override { beginCycle(UpdateCheckKind::Background); }

  static const QString kAutomaticChecksKey;  // "updates.automaticChecks"
  static const QString kLastCheckKey;        // "updates.lastCheckTime" (seconds since the epoch)
  static constexpr double kCheckInterval = 24 * 60 * 60;
  static constexpr double kEarliestScheduledCheck = 60;

 private:
  void beginCycle(UpdateCheckKind kind);
  void runCycle(UpdateCheckKind kind);
  void schedule();
  void changed();

  UpdaterDelegate &delegate_;
  DefaultsSuite &defaults_;
  Clock &clock_;
  bool started_ = false;
  bool session_ = false;
  uint64_t timer_ = 0;
};

// An updater a test plays: start answers as told, the properties are set by the test (each
// change is reported), checks are counted, and the test calls the delegate itself.
class ScriptedUpdater final : public Updater {
 public:
  explicit ScriptedUpdater(UpdaterDelegate &delegate) : delegate_(delegate) {}
  bool start(Error *error) override;
  bool canCheckForUpdates() const override { return canCheck_; }
  bool sessionInProgress() const override { return session_; }
  bool automaticallyChecksForUpdates() const override { return automatic_; }
  void setAutomaticallyChecksForUpdates(bool on) override;
  void checkForUpdates() override { ++userChecks; }
  void checkForUpdatesInBackground() override { ++backgroundChecks; }

  UpdaterDelegate &delegate() { return delegate_; }
  void setCanCheck(bool can);
  void setSession(bool session);

  std::optional<Error> startError;  // start fails with it when set
  int starts = 0;
  int userChecks = 0;
  int backgroundChecks = 0;

 private:
  void changed();
  UpdaterDelegate &delegate_;
  bool canCheck_ = true;
  bool session_ = false;
  bool automatic_ = false;
};

}  // namespace qs::platform

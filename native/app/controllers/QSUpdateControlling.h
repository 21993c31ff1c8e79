// The update controller as the host sees it. It posts QSUpdateStateDidChangeNotification with
// itself as the object.
#pragma once

#include "native/app/controllers/QSHostTypes.h"

class QSUpdateControlling {
 public:
  virtual ~QSUpdateControlling() = default;
  virtual bool installationPending() const = 0;
  virtual void operationStateDidChange() = 0;
  virtual void start() = 0;

  // What the settings window's updates page reads and drives. A controller without an updater
  // answers as a missing one: nothing available, no status text, nothing to uninstall.
  virtual bool available() const { return false; }
  virtual bool automaticallyChecksForUpdates() const { return false; }
  virtual void setAutomaticallyChecksForUpdates(bool) {}
  virtual bool canCheckForUpdates() const { return false; }
  virtual bool checkingSource() const { return false; }
  virtual QString releasePageURL() const { return QString(); }  // null when none
  virtual QString statusText() const { return QString(); }      // null when none
  virtual QString uninstallTargetPath() const { return QString(); }
  // Why there is no uninstall target; null for the general explanation.
  virtual QString uninstallUnavailableReason() const { return QString(); }
  virtual bool canUninstall() const { return false; }
  virtual bool moveInstallationToTrash(const QString &, QSError *) { return false; }
  virtual void checkForUpdates() {}
  virtual void cancelCheck() {}
  virtual void openReleasePage() {}

  std::function<bool()> isOperationBusy;
};

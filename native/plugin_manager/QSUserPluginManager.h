// The main-thread owner of the native plug-in host: loads the installed plug-ins, imports and
// uninstalls packages, runs plug-in tools for the image editors, shows text results, carries out
// tool-layout commands while plug-ins are loaded, and drives the host with a 20 ms pump.
#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <vector>

#include "native/app/controllers/QSToolRegistryStoring.h"
#include "native/app/controllers/QSUserPluginManaging.h"

struct QSDesktopPlugins;
class QSPluginResultController;
namespace qs::platform {
class NotificationCenter;
}

inline const QString kQSUserPluginsErrorDomain = QStringLiteral("dev.quobisnap.user-plugins");

class QSUserPluginManager final : public QObject, public QSUserPluginManaging {
  Q_OBJECT
 public:
  QSUserPluginManager(QSToolRegistryStoring &registry, QString rootPath, QString workerPath,
                      qs::platform::NotificationCenter *notifications);
  ~QSUserPluginManager() override;

  // QSUserPluginManaging
  void loadInstalledPlugins(std::function<void(std::optional<QSError>)> done) override;
  bool invokeTool(const QString &tool, const QString &payload, int capture) override;
  QString statusMessage() const override { return statusMessage_; }
  void closeCapture(int capture) override;
  QImage iconForPlugin(const QString &pluginId) override;
  bool isBusy() const override;
  void shutdown(std::function<void()> done) override;

  QStringList installedPluginIDs() const override;
  QString nameForPlugin(const QString &pluginId) const override;
  void importZIP(const QString &path, std::function<void(std::optional<QSError>)> done) override;
  void uninstallPlugin(const QString &pluginId, std::function<void(std::optional<QSError>)> done) override;
  bool available(QSError *error) const;
  bool performCommand(const QSJson &command, QSError *error);
  void receiveResult(int capture, const QString &tool, const QString &title, const QString &text, bool changed);
  void pump();

  bool isLoaded() const { return host_ != nullptr; }
  // The first load attempt has ended, nothing runs and no completion is still queued.
  bool isIdle() const { return loadEnded_ && !isBusy() && !queued_; }
  const QString &rootPath() const { return rootPath_; }
  bool isLoading() const { return loading_; }
  bool isStopping() const { return stopping_; }
  bool importPending() const { return static_cast<bool>(operation_); }
  std::optional<QSError> lastError() const { return lastError_; }

  struct ResultRecord {
    int capture;
    QString tool;
    QPointer<QSPluginResultController> controller;
  };
  const std::vector<ResultRecord> &results() const { return results_; }

  // Host callbacks (the host's context is the manager).
  bool hostPreflight(int snapshot, const char *registry);
  void hostPublish(int snapshot, const char *registry);
  void hostDiscard();
  void hostMessage(const char *text, bool isError);
  void hostImportComplete(bool succeeded);

 private:
  void folderReady(std::optional<QSError> folderError, std::function<void(std::optional<QSError>)> done);
  void record(const QSError &error);
  void changed();
  void closeResults(std::optional<int> capture);

  QSToolRegistryStoring &registry_;
  QString rootPath_;
  QString workerPath_;
  qs::platform::NotificationCenter *notifications_;
  QString statusMessage_;
  QSDesktopPlugins *host_ = nullptr;
  std::unique_ptr<QTimer> timer_;
  bool loadEnded_ = false;
  int queued_ = 0;  // completions posted to the main loop and not yet run
  bool loading_ = false, stopping_ = false, lastBusy_ = false, servicing_ = false;
  std::optional<QSError> lastError_;
  std::vector<ResultRecord> results_;
  QHash<QString, QImage> icons_;
  std::optional<QSJson> pendingSnapshot_;
  std::function<void(std::optional<QSError>)> operation_;
  bool operationReady_ = false, operationSucceeded_ = false;
  std::vector<std::function<void()>> closeCompletions_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

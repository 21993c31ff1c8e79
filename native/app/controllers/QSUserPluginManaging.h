// The plug-in manager as the host sees it. It posts QSUserPluginsDidChangeNotification with
// itself as the object.
#pragma once

#include <QStringList>

#include "native/app/controllers/QSHostTypes.h"

class QWidget;

class QSUserPluginManaging {
 public:
  virtual ~QSUserPluginManaging() = default;
  virtual void loadInstalledPlugins(std::function<void(std::optional<QSError>)> done) = 0;
  virtual bool invokeTool(const QString &tool, const QString &payload, int session) = 0;
  virtual QString statusMessage() const = 0;
  virtual void closeCapture(int session) = 0;
  virtual QImage iconForPlugin(const QString &pluginId) = 0;
  virtual bool isBusy() const = 0;
  // done runs once on the main thread when the plug-in system has stopped.
  virtual void shutdown(std::function<void()> done) = 0;

  // What the settings page shows and does; a manager without plug-ins has none.
  virtual QStringList installedPluginIDs() const { return {}; }
  virtual QString nameForPlugin(const QString &pluginId) const { return pluginId; }
  virtual void importZIP(const QString &path, std::function<void(std::optional<QSError>)> done) {
    (void)path;
    if (done) done(QSError{QStringLiteral("dev.quobisnap.user-plugins"), 1, QStringLiteral("插件服务尚未就绪或操作正在进行。")});
  }
  virtual void uninstallPlugin(const QString &pluginId, std::function<void(std::optional<QSError>)> done) {
    (void)pluginId;
    if (done) done(QSError{QStringLiteral("dev.quobisnap.user-plugins"), 1, QStringLiteral("插件服务尚未就绪或操作正在进行。")});
  }

  std::function<QWidget *(int session)> windowForCapture;
  std::function<void(int session)> documentChanged;
  // A tool's result arrived for the capture as a text window (not a document change).
  std::function<void(int session)> resultArrived;
};

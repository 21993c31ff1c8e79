// The plug-in manager as the host sees it. It posts QSUserPluginsDidChangeNotification with
// itself as the object.
#pragma once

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

  std::function<QWidget *(int session)> windowForCapture;
  std::function<void(int session)> documentChanged;
};

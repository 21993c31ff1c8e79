// Stand-ins for controllers whose features have not landed: each answers the idle state of
// its real counterpart and does nothing, so the host's menu, gating and termination work as
// specified around them. A feature replaces its stand-in in QSApplicationControllers.
#pragma once

#include "native/app/QSControllerFactory.h"

class QSIdleCaptureController final : public QSCaptureControlling {
 public:
  void capture() override {}
  bool busy() const override { return false; }
  bool showEditorForPNGFile(const QString &path, QSError *error) override;
  void showEditingNotice(const QString &) override {}
  const QSPluginIcons &pluginIcons() const override { return icons_; }
  void setPluginIcons(const QSPluginIcons &icons) override { icons_ = icons; }
  void applyToolConfiguration(const QSJson &) override {}
  bool canApplyToolConfiguration(const QSJson &, QSError *) override { return true; }
  void discardToolConfigurationPublication() override {}

 private:
  QSPluginIcons icons_;
};

class QSEmptyToolRegistry final : public QSToolRegistryStoring {
 public:
  QSJson snapshot() const override;
  QSJson toolsForGroup(const QString &) const override;
  bool setToolEnabled(const QString &, bool, QSError *error) override;
  bool keepsToolLayout() const override { return false; }
};

class QSNoUserPlugins final : public QSUserPluginManaging {
 public:
  void loadInstalledPlugins(std::function<void(std::optional<QSError>)> done) override;
  bool invokeTool(const QString &, const QString &, int) override { return false; }
  QString statusMessage() const override { return QString(); }
  void closeCapture(int) override {}
  QImage iconForPlugin(const QString &) override { return QImage(); }
  bool isBusy() const override { return false; }
  void shutdown(std::function<void()> done) override { done(); }
};

// The self-tests of features that have not landed: they fail, naming their directory.
bool QSUnavailableSelfTest(const QString &name, const QString &directory, QSError *error);

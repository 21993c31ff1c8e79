// The tool-registry store as the host sees it.
#pragma once

#include <optional>

#include "native/app/controllers/QSHostTypes.h"

class QSToolRegistryStoring {
 public:
  virtual ~QSToolRegistryStoring() = default;
  // The current tool-registry document ("layout", "groups", "manifests").
  virtual QSJson snapshot() const = 0;
  // The group's tool descriptors; an empty array when the group is missing.
  virtual QSJson toolsForGroup(const QString &group) const = 0;
  // Enables or disables one tool; false with the reason to show when the change is refused.
  virtual bool setToolEnabled(const QString &tool, bool enabled, QSError *error) = 0;
  // Moves a tool before another one of the group, or to the group's end when before is empty.
  virtual bool moveTool(const QString &tool, const QString &group, const std::optional<QString> &before,
                        QSError *error) {
    (void)tool, (void)group, (void)before;
    if (error) *error = QSError{QStringLiteral("dev.quobisnap.tool-registry"), 1, QStringLiteral("无法修改工具设置。")};
    return false;
  }
  // Why the saved layout was refused at start-up; nothing once a layout was published.
  virtual std::optional<QSError> loadError() const { return std::nullopt; }
  // The manifests of the installed plug-ins (package manifests once the plug-in host published).
  virtual QSJson pluginManifests() const { return QSJson(qs::platform::JsonArray()); }
  // False for a registry that keeps no tool layout (the stand-in before the store lands): the
  // settings then keep the pin switch under "feature.pin.enabled" themselves.
  virtual bool keepsToolLayout() const { return true; }

  // The plug-in host's two-phase publication (driven by the user plug-in manager).
  virtual bool prepareManagedSnapshot(const QSJson &candidate, QSError *error) {
    (void)candidate, (void)error;
    return true;
  }
  virtual void publishManagedSnapshot(const QSJson &document) { (void)document; }

  std::function<bool(const QSJson &candidate, QSError *error)> prepareChange;
  std::function<void()> discardChange;
  std::function<void(const QSJson &snapshot)> applyChange;
  // When set, layout commands are carried out by it (the plug-in host) instead of locally.
  std::function<bool(const QSJson &command, QSError *error)> managedCommand;
};

// The tool-registry store as the host sees it.
#pragma once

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
  // False for a registry that keeps no tool layout (the stand-in before the store lands): the
  // settings then keep the pin switch under "feature.pin.enabled" themselves.
  virtual bool keepsToolLayout() const { return true; }

  std::function<bool(const QSJson &candidate, QSError *error)> prepareChange;
  std::function<void()> discardChange;
  std::function<void(const QSJson &snapshot)> applyChange;
};

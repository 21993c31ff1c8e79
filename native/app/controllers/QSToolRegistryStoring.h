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

  std::function<bool(const QSJson &candidate, QSError *error)> prepareChange;
  std::function<void()> discardChange;
  std::function<void(const QSJson &snapshot)> applyChange;
};

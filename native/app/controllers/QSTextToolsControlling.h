// The recognised-text windows as the host sees them.
#pragma once

#include "native/app/controllers/QSHostTypes.h"

class QWidget;

class QSTextToolsControlling {
 public:
  virtual ~QSTextToolsControlling() = default;
  // The owner string is what cancelForOwner takes, and isCurrent is passed as a callback, so its
  // answer can be asked again later.
  virtual void openPNGData(const QByteArray &png, const QString &owner, QWidget *parentWindow,
                           std::function<bool()> isCurrent, bool translate) = 0;
  virtual void cancelForOwner(const QString &owner) = 0;
  virtual void cancelAll() = 0;
};

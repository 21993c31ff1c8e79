// The global hot keys as the host sees them.
#pragma once

#include "native/app/controllers/QSHostTypes.h"

class QSGlobalShortcutsControlling {
 public:
  virtual ~QSGlobalShortcutsControlling() = default;
  virtual void start() = 0;
  virtual void suspend() = 0;
  virtual void resume() = 0;
  // Unregisters every hot key and removes the event handler; for good.
  virtual void invalidate() = 0;
  // The status message; empty when every binding registered.
  virtual QString registrationError() const = 0;

  std::function<void()> onCapture;
  std::function<void()> onRecord;
  std::function<void()> onStop;
  std::function<void(const QString &message)> onStatusChanged;
};

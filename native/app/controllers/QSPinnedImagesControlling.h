// Pinned images as the host sees them.
#pragma once

#include "native/app/controllers/QSHostTypes.h"

class QSPinnedImagesControlling {
 public:
  virtual ~QSPinnedImagesControlling() = default;
  virtual bool isEnabled() const = 0;
  virtual void setEnabled(bool enabled) = 0;
  // Answers false and fills error when the image is not pinned, as the host's other calls that
  // pair a bool with an error do.
  virtual bool pinPNGData(const QByteArray &png, const QRectF &screenFrame, QSError *error) = 0;
  virtual void closeAll() = 0;
  virtual void toggleVisibility() = 0;
  virtual void restoreHiddenPins() = 0;
  virtual void disableClickThrough() = 0;
  virtual void setShortcutsSuspended(bool suspended) = 0;
  virtual QString shortcutRegistrationError() const = 0;
  // A set of X11 window ids, so no id appears twice.
  virtual QSWindowNumbers visibleWindowNumbers() const = 0;
  virtual void setCaptureActive(bool active) = 0;

  // Empty until installed; calling an empty std::function throws std::bad_function_call.
  std::function<void(const QString &message)> onShortcutStatus;
};

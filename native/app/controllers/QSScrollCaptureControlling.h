// A running scrolling capture as the host sees it.
#pragma once

#include "native/app/controllers/QSHostTypes.h"

class QSScrollCaptureControlling {
 public:
  virtual ~QSScrollCaptureControlling() = default;
  virtual bool busy() const = 0;
  virtual void start() = 0;
  virtual void cancel() = 0;

  std::function<void()> onStateChange;
  std::function<void(std::optional<QByteArray> png, std::optional<QSError> error)> onCompletion;
};

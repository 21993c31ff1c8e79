// The update controller as the host sees it. It posts QSUpdateStateDidChangeNotification with
// itself as the object.
#pragma once

#include "native/app/controllers/QSHostTypes.h"

class QSUpdateControlling {
 public:
  virtual ~QSUpdateControlling() = default;
  virtual bool installationPending() const = 0;
  virtual void operationStateDidChange() = 0;
  virtual void start() = 0;

  std::function<bool()> isOperationBusy;
};

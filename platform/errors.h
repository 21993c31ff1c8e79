// Errors of the shell: a domain per component, a code and the text a user or a log sees.
#pragma once

#include <QString>

#include "platform/json.h"

namespace qs::platform {

struct Error {
  QString domain;
  int code = 1;
  QString message;

  // The user's own cancellation: reported to nobody.
  bool isUserCancelled() const;
  Json toJson() const;  // {"domain", "code", "message"}
};

// The user cancelled (a panel, a selection); silent by convention.
inline constexpr int kUserCancelledCode = 3072;
inline const QString kUserCancelledDomain = QStringLiteral("NSCocoaErrorDomain");

Error userCancelledError();

}  // namespace qs::platform

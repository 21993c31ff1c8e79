/*
 * A user cancellation is recognised only when both domain and code match. toJson writes domain,
 * code and message as one object.
 */
#include "platform/errors.h"

namespace qs::platform {

bool Error::isUserCancelled() const { return domain == kUserCancelledDomain && code == kUserCancelledCode; }

Json Error::toJson() const {
  return Json(JsonObject{{u"domain", json(domain)}, {u"code", Json(code)}, {u"message", json(message)}});
}

Error userCancelledError() { return Error{kUserCancelledDomain, kUserCancelledCode, QStringLiteral("The operation was cancelled.")}; }

}  // namespace qs::platform

// Crossing the core's boundary with Qt strings and the shell's JSON.
#pragma once

#include <QString>
#include <optional>
#include <string_view>

#include "platform/json.h"
#include "quobi/core.h"

// A new core text holding the string's UTF-16 units; the caller releases it with core_release.
CoreString QSReleaseString(const QString &text);
// The units of a core text, borrowed; a null text reads as empty.
std::u16string_view QSStringUnits(CoreString text);
// Copies a core text the caller owns and releases it; a null text reads as empty.
QString QSTakeString(CoreString text);

// Calls a JSON-in, JSON-out core operation; the reply parsed, or nothing when it is not JSON.
std::optional<qs::platform::Json> QSCallCoreJSON(CoreString (*operation)(CoreString), const qs::platform::Json &request);

// The one path of the image editor's JSON calls into the core, and the editor's error.
#pragma once

#include <optional>

#include "native/app/controllers/QSHostTypes.h"
#include "quobi/core.h"

// A new core text holding the value's JSON (null for nothing); the caller releases it.
CoreString QSEditJSON(const std::optional<QSJson> &value);
// Reads a core text the caller owns as JSON and releases it; nothing when it is not JSON.
std::optional<QSJson> QSEditRead(CoreString text);
// Calls a JSON-in, JSON-out core function: the reply when it is an object whose "ok" is true;
// otherwise nothing, with the reply's error message (or a fixed sentence) in error.
std::optional<QSJson> QSCallCore(CoreString (*function)(CoreString), const QSJson &request, QSError *error);
// Domain "dev.quobisnap.image-editor", code 1.
QSError QSEditorError(const QString &message);

// The sentence shown when the core refuses an annotation command.
extern const char *const kQSAnnotationRefused;

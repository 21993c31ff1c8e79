// The launch self-check that proves the core's exported interface answers from the shell: a
// 320 × 200 document from image_create and one text annotation added with image_apply.
#pragma once

#include <QString>

#include "platform/json.h"

// The label of the check's annotation: one line naming the core and its native state.
extern const QString kQSSelfCheckLabel;

// {"passed", "exportsCalled", "document"} or {"passed": false, "error"}.
qs::platform::Json QSRunCoreSelfCheck();

// The retained source ranges of a trimmed source with deleted ranges, laid back to back.
#pragma once

#include <string>
#include <string_view>

#include "shared/protocol/request.h"

namespace qs::features::video_editor::core::legacy_document {

// Request {"durationMs","trim":{"startMs","endMs"},"cut"?,"cuts"?}; answers
// {"ok":true,"segments":[{"sourceStartMs","sourceEndMs","outputStartMs","outputEndMs"}...],
//  "outputDurationMs"}.
shared::protocol::Result<shared::protocol::Object> timeline_plan(const shared::protocol::Value &request);

// The edit-plan operation: the timeline plan as a reply value.
shared::protocol::Result<shared::protocol::Value> edit_plan(const shared::protocol::Value &request);
// The edit-plan operation on request text, answering the reply text.
std::u16string edit_plan_text(std::u16string_view request);

}  // namespace qs::features::video_editor::core::legacy_document

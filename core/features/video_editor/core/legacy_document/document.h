// The legacy video document (schema 1): one source, one trim range, deleted ranges, an optional
// crop, a mute flag and an export preset, all in milliseconds and pixels.
#pragma once

#include "shared/protocol/request.h"

namespace qs::features::video_editor::core::legacy_document {

// The document a new edit of this source starts from; validates the source metadata
// {"durationMs","width","height","hasAudio"}.
shared::protocol::Result<shared::protocol::Value> video_default(const shared::protocol::Value &source);

// Validates a whole document and answers its plan: the timeline plan followed by "crop" (the
// normalised crop or null), "muted" and "profile" (the export profile of the edited output).
shared::protocol::Result<shared::protocol::Object> video_plan_document(const shared::protocol::Value &document);

}  // namespace qs::features::video_editor::core::legacy_document

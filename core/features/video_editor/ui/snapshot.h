// Decoding a snapshot reply into the model a session shows: a project snapshot (document
// schema 2) or a legacy one (any other document, planned through the legacy edit plan).
#pragma once

#include "features/video_editor/ui/model.h"
#include "shared/protocol/json.h"
#include "shared/protocol/result.h"

namespace qs::features::video_editor::ui {

// Every refusal without a reader's own error is "invalid_snapshot" with the rule it broke.
shared::protocol::Result<SnapshotModel> decode_snapshot(const shared::protocol::Value &snapshot);

}  // namespace qs::features::video_editor::ui

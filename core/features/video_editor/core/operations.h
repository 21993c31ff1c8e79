// Edit operations on a decoded project: mute, crop, removeGap, split, remove, move, setSpeed,
// trim, unlink and offset. Each works in place and ends with validate, so it leaves a valid
// project or fails; a failed operation may leave the project half changed, and the transaction
// that called it throws the project away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "features/video_editor/core/project.h"
#include "shared/protocol/json.h"
#include "shared/protocol/result.h"

namespace qs::features::video_editor::core {

// Applies one operation object. next_id is the transaction's identifier cell, raised by split.
Status apply_operation(Project &project, const shared::protocol::Value &operation, int64_t &next_id);

// The index of the clip with that identifier, or "unknown_clip".
shared::protocol::Result<size_t> find_clip(const Project &project, std::u16string_view id);
// The indexes (in document order) an operation on the named clip acts on: its link group, or
// the clip alone; a linked clip asked to act alone is refused.
shared::protocol::Result<std::vector<size_t>> targets(const Project &project, size_t named, bool linked);

}  // namespace qs::features::video_editor::core

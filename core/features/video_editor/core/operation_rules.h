// Pieces shared by the edit operations (internal to the package).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "features/video_editor/core/project.h"
#include "shared/protocol/json.h"

namespace qs::features::video_editor::core {

inline bool includes(const std::vector<size_t> &list, size_t index) {
  return std::find(list.begin(), list.end(), index) != list.end();
}

// Moves a clip that is not being edited when the range [a, b) changes length by delta: clips
// at or after b follow, clips that end at or before a stay, a clip across the range is refused.
Status ripple_other(Clip &clip, int64_t a, int64_t b, int64_t delta);

// "linked" (default true) and the targets it selects.
shared::protocol::Result<std::vector<size_t>> linked_targets(const Project &project, size_t named,
                                                             const shared::protocol::Value &operation);

// The operations that change a clip's length or cut it.
Status split_clip(Project &project, size_t named, const shared::protocol::Value &operation, int64_t &next_id);
Status speed_clip(Project &project, size_t named, const shared::protocol::Value &operation);
Status trim_clip(Project &project, size_t named, const shared::protocol::Value &operation);

}  // namespace qs::features::video_editor::core

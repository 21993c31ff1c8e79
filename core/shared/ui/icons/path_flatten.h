// Flattens outlines written in SVG path data (absolute M, L, A, C and Z) into line segments:
// every cubic curve becomes 12 lines, and an arc first becomes cubics of equal angle, each
// spanning a quarter turn at most.
#pragma once

#include <string_view>
#include <vector>

#include "shared/ui/icons/icons.h"

namespace qs::shared::ui::icons {

// Appends the segments of the path to out; false when the path cannot be read (what was read
// before the problem stays appended).
bool flatten_path(std::string_view path, std::vector<IconSegment> &out);

}  // namespace qs::shared::ui::icons

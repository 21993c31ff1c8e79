// The toolbar's built-in icons as vector data on a 24 by 24 grid (origin top left, y down),
// drawn by the core as ordinary line and rect commands at any size and colour.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qs::shared::ui::icons {

enum SegmentKind : int32_t { kLine = 0, kFilledRect = 1 };

// A line from (a, b) to (c, d), or a filled rectangle at (a, b) of size c by d. alpha weighs
// the icon colour against the background.
struct IconSegment {
  int32_t kind = kLine;
  double a = 0;
  double b = 0;
  double c = 0;
  double d = 0;
  double alpha = 1;
};

// The icon's segments in drawing order; any other name, in any other case, gives an empty list.
const std::vector<IconSegment> &paths(std::u16string_view name);

// "#rrggbb" in lower case from bits 23 to 0 of the value.
std::u16string color(int32_t rgb);

}  // namespace qs::shared::ui::icons

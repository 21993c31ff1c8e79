/*
 * Builds a fixed table of named icons, each a list of segments, and looks them up by name; it also
 * formats an RGB value as hex text. Icons come from path strings flattened by flatten_path, from
 * plain line lists, or from filled rectangles written directly. The table is built once, on the
 * first call to paths, and reused after that. cover_ellipse is derived from the flattened ellipse
 * outline by filled, which scans it in horizontal strips.
 */
#include "shared/ui/icons/icons.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "runtime/boundary.h"
#include "shared/ui/icons/path_flatten.h"

namespace qs::shared::ui::icons {
namespace {

using Icon = std::vector<IconSegment>;

// An ellipse centred at (12, 12) with radii 9 and 7, drawn as four quarter arcs; it spans y 5 to
// 19.
constexpr std::string_view kEllipsePath = "M21 12 A9 7 0 0 1 12 19 A9 7 0 0 1 3 12 A9 7 0 0 1 12 5 A9 7 0 0 1 21 12 Z";

Icon path(std::string_view data) {
  Icon icon;
  // A literal that fails to flatten panics on the first paths call instead of yielding an empty
  // icon.
  if (!flatten_path(data, icon)) runtime::panic();  // the built-in outlines are fixed data
  return icon;
}

struct Line {
  double x1, y1, x2, y2;
};

Icon lines(std::initializer_list<Line> list) {
  Icon icon;
  // Each entry becomes a kLine segment from (x1, y1) to (x2, y2), with its last field set to 1.
  for (const Line &l : list) icon.push_back({kLine, l.x1, l.y1, l.x2, l.y2, 1});
  return icon;
}

// The ellipse filled with thin horizontal strips, each spanning the outline where it crosses
// the strip's middle.
Icon filled(const Icon &outline, double top, double strip, int count) {
  Icon icon;
  for (int i = 0; i < count; ++i) {
    const double y = top + strip * i;
    const double middle = y + strip / 2;
    double left = std::numeric_limits<double>::infinity();
    double right = -std::numeric_limits<double>::infinity();
    for (const IconSegment &s : outline) {
      // Non-line segments are skipped, as are horizontal ones, where b == d would divide by zero
      // below.
      if (s.kind != kLine || s.b == s.d) continue;
      // The range is inclusive, so a strip middle passing exactly through a shared vertex counts
      // for both neighbouring segments, which give the same x.
      if (middle < std::min(s.b, s.d) || middle > std::max(s.b, s.d)) continue;
      // Interpolates x along the segment at the strip middle, e.g. segment (21, 12) to (20, 14)
      // with middle 13 gives 21 + 1 * (-1) / 2 = 20.5.
      const double x = s.a + (middle - s.b) * (s.c - s.a) / (s.d - s.b);
      left = std::min(left, x);
      right = std::max(right, x);
    }
    // With no crossing, left stays +infinity and right stays -infinity, so the strip is dropped.
    if (left > right) continue;
    // The rect is stored as x, y, width, height and covers the whole strip height, so adjacent
    // strips touch with no gap.
    icon.push_back({kFilledRect, left, y, right - left, strip, 1});
  }
  return icon;
}

struct NamedIcon {
  std::u16string_view name;
  Icon segments;
};

std::vector<NamedIcon> build() {
  const Icon ellipse = path(kEllipsePath);
  std::vector<NamedIcon> icons;
  icons.push_back({u"select", path("M4.037 4.688 A0.495 0.495 0 0 1 4.688 4.037 L20.688 10.537 "
                                   "A0.5 0.5 0 0 1 20.625 11.484 L14.501 13.064 A2 2 0 0 0 13.063 14.499 "
                                   "L11.484 20.625 A0.5 0.5 0 0 1 10.537 20.688 Z")});
  icons.push_back({u"rectangle", path("M4 6 L20 6 A2 2 0 0 1 22 8 L22 16 A2 2 0 0 1 20 18 L4 18 "
                                      "A2 2 0 0 1 2 16 L2 8 A2 2 0 0 1 4 6 Z")});
  icons.push_back({u"arrow", lines({{13, 5, 19, 5}, {19, 5, 19, 11}, {19, 5, 5, 19}})});
  icons.push_back({u"text", path("M12 4 L12 20 M4 7 L4 5 A1 1 0 0 1 5 4 L19 4 A1 1 0 0 1 20 5 L20 7 M9 20 L15 20")});
  icons.push_back({u"redact", {{kFilledRect, 3, 5, 18, 14, 1}}});
  icons.push_back({u"undo", path("M9 14 L4 9 L9 4 M4 9 L14.5 9 A5.5 5.5 0 0 1 14.5 20 L11 20")});
  icons.push_back({u"redo", path("M15 14 L20 9 L15 4 M20 9 L9.5 9 A5.5 5.5 0 0 0 9.5 20 L13 20")});
  icons.push_back({u"pin", path("M12 17 L12 22 M9 10.76 A2 2 0 0 1 7.89 12.55 L6.11 13.45 A2 2 0 0 0 5 15.24 "
                                "L5 16 A1 1 0 0 0 6 17 L18 17 A1 1 0 0 0 19 16 L19 15.24 "
                                "A2 2 0 0 0 17.89 13.45 L16.11 12.55 A2 2 0 0 1 15 10.76 L15 7 A1 1 0 0 1 16 6 "
                                "A2 2 0 0 0 16 2 L8 2 A2 2 0 0 0 8 6 A1 1 0 0 1 9 7 L9 10.76")});
  icons.push_back({u"close", lines({{18, 6, 6, 18}, {6, 6, 18, 18}})});
  icons.push_back({u"check", lines({{20, 6, 9, 17}, {9, 17, 4, 12}})});
  icons.push_back({u"font_size", path("M15 16 L17.536 8.672 A1.02 1.02 0 0 1 19.464 8.672 L22 16 "
                                      "M15.697 14 L21.303 14 M2 16 L6.039 6.31 A0.5 0.5 0 0 1 6.962 6.31 L11 16 "
                                      "M3.304 13 L9.696 13")});
  icons.push_back({u"ocr", path("M3 7 L3 5 A2 2 0 0 1 5 3 L7 3 M17 3 L19 3 A2 2 0 0 1 21 5 L21 7 "
                                "M21 17 L21 19 A2 2 0 0 1 19 21 L17 21 M7 21 L5 21 A2 2 0 0 1 3 19 L3 17 "
                                "M7 8 L15 8 M7 12 L17 12 M7 16 L13 16")});
  icons.push_back({u"translate", lines({{5, 8, 11, 14},
                                        {4, 14, 10, 8},
                                        {10, 8, 12, 5},
                                        {2, 5, 14, 5},
                                        {7, 2, 8, 2},
                                        {22, 22, 17, 12},
                                        {17, 12, 12, 22},
                                        {14, 18, 20, 18}})});
  icons.push_back({u"chevron_up", lines({{18, 15, 12, 9}, {12, 9, 6, 15}})});
  icons.push_back({u"chevron_down", lines({{6, 9, 12, 15}, {12, 15, 18, 9}})});
  icons.push_back({u"ellipse", ellipse});
  // 56 strips of 0.25 starting at y 5 cover exactly 5 to 19, the ellipse's full height, with strip
  // middles from 5.125 to 18.875.
  icons.push_back({u"cover_ellipse", filled(ellipse, 5, 0.25, 56)});
  // Four 8-by-8 squares on a 2-by-2 grid, differing only in their last field: 1, 0.35, 0.55 and
  // 0.8.
  icons.push_back({u"mosaic",
                   {{kFilledRect, 3, 3, 8, 8, 1},
                    {kFilledRect, 13, 3, 8, 8, 0.35},
                    {kFilledRect, 3, 13, 8, 8, 0.55},
                    {kFilledRect, 13, 13, 8, 8, 0.8}}});
  icons.push_back({u"chevron_left", lines({{15, 6, 9, 12}, {9, 12, 15, 18}})});
  icons.push_back({u"chevron_right", lines({{9, 6, 15, 12}, {15, 12, 9, 18}})});
  icons.push_back(
      {u"save",
       lines({{12, 3, 12, 15}, {7, 10, 12, 15}, {12, 15, 17, 10}, {4, 16, 4, 20}, {4, 20, 20, 20}, {20, 20, 20, 16}})});
  icons.push_back({u"scroll", lines({{5, 5, 19, 5},
                                     {19, 5, 19, 19},
                                     {19, 19, 5, 19},
                                     {5, 19, 5, 5},
                                     {12, 3, 12, 21},
                                     {9, 6, 12, 3},
                                     {12, 3, 15, 6},
                                     {9, 18, 12, 21},
                                     {12, 21, 15, 18}})});
  icons.push_back({u"plugin", path("M4 4 L9 4 C7 0 17 0 15 4 L20 4 L20 9 C24 7 24 17 20 15 L20 20 L15 20 "
                                   "C17 24 7 24 9 20 L4 20 L4 15 C0 17 0 7 4 9 L4 4")});
  return icons;
}

}  // namespace

// Linear search by name; an unknown name returns a reference to the shared empty list, never a
// null reference.
const std::vector<IconSegment> &paths(std::u16string_view name) {
  // Built on first use and shared from then on; nobody changes them.
  static const std::vector<NamedIcon> kIcons = build();
  static const Icon kNone;
  for (const NamedIcon &icon : kIcons) {
    if (icon.name == name) return icon.segments;
  }
  return kNone;
}

std::u16string color(int32_t rgb) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  // Only the low 24 bits are kept, so a negative value such as -1 becomes ffffff.
  const auto bits = static_cast<uint32_t>(rgb) & 0xFFFFFFu;
  std::u16string text(7, u'#');
  // Fills the digits from the end, so i = 0 writes the lowest nibble at index 6; e.g. 0x12ab3c
  // gives "#12ab3c", and index 0 keeps the '#'.
  for (int i = 0; i < 6; ++i) text[static_cast<size_t>(6 - i)] = kDigits[(bits >> (4 * i)) & 0xF];
  return text;
}

}  // namespace qs::shared::ui::icons

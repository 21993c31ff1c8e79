/*
 * Checks and installs the capture toolbar's items, then turns that state into a row of button
 * positions in layout units. toolbar_sync orders tools before finishing actions, and
 * toolbar_layout either fits every item in one row or shows one page of items between previous and
 * next paging buttons. toolbar_activate and toolbar_reveal_focus lay the row out again from the
 * state rather than keeping a layout. Placements point into state.items, so a layout is only good
 * until those items change. The last two functions place the floating toolbar on screen beside a
 * selection.
 */
#include "features/capture/ui/toolbar_layout.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace qs::features::capture::ui {
namespace {

inline constexpr double kNaturalWidth = 86;  // below this the toolbar is drawn smaller
inline constexpr double kMinWidth = 32;
inline constexpr double kMaxOfferedWidth = 65536;
// One 24-unit button plus a 2-unit gap; group_width drops the last gap, so 3 buttons take 76.
inline constexpr double kPitch = 26;
// The finish group shifts 7 past the normal gap, leaving 9 between the groups, and the separator
// sits 5.5 left of the first finish button.
inline constexpr double kSeparatorGap = 9;
inline constexpr double kGroupShift = 7;
inline constexpr double kSeparatorInset = 5.5;
inline constexpr double kButtonTop = 4;
inline constexpr double kButtonSize = 24;
inline constexpr size_t kMaxIdUnits = 256;
inline constexpr size_t kMaxLabelUnits = 4096;
inline constexpr size_t kMaxIconUnits = 128;
inline constexpr size_t kMaxAssetUnits = 128;
// Reserved for the paging buttons; item_valid refuses ids with this prefix, so no caller's item
// can pass for one.
inline constexpr std::u16string_view kPagingPrefix = u"__toolbar.";

ToolbarItem paging_item(std::u16string_view id, std::u16string_view label, std::u16string_view icon, bool enabled) {
  ToolbarItem item;
  item.id = id;
  item.label = label;
  item.tooltip = label;
  item.icon = icon;
  item.enabled = enabled;
  return item;
}

// The paging buttons, made once: each in its enabled and its disabled form.
const ToolbarItem &previous_item(bool enabled) {
  // Function-local statics outlive any layout, so placements may keep pointers to them.
  static const ToolbarItem on = paging_item(kPreviousPage, u"Previous tools", u"chevron_left", true);
  static const ToolbarItem off = paging_item(kPreviousPage, u"Previous tools", u"chevron_left", false);
  return enabled ? on : off;
}

const ToolbarItem &next_item(bool enabled) {
  static const ToolbarItem on = paging_item(kNextPage, u"Next tools", u"chevron_right", true);
  static const ToolbarItem off = paging_item(kNextPage, u"Next tools", u"chevron_right", false);
  return enabled ? on : off;
}

bool item_valid(const ToolbarItem &item) {
  return !item.id.empty() && item.id.size() <= kMaxIdUnits && !item.id.starts_with(kPagingPrefix) &&
         item.label.size() <= kMaxLabelUnits && item.tooltip.size() <= kMaxLabelUnits &&
         item.icon.size() <= kMaxIconUnits && toolbar_asset_valid(item.asset) && (item.group == 0 || item.group == 1);
}

bool same_item(const ToolbarItem &a, const ToolbarItem &b) {
  return a.id == b.id && a.label == b.label && a.tooltip == b.tooltip && a.icon == b.icon && a.asset == b.asset &&
         a.group == b.group && a.enabled == b.enabled && a.selected == b.selected;
}

bool same_items(const std::vector<ToolbarItem> &a, const std::vector<ToolbarItem> &b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_item);
}

const ToolbarItem *find_item(const ToolbarState &state, std::u16string_view id) {
  for (const ToolbarItem &item : state.items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

double group_width(size_t count) { return count == 0 ? 0 : kPitch * static_cast<double>(count) - 2; }

}  // namespace

bool toolbar_asset_valid(std::u16string_view asset) {
  if (asset.size() > kMaxAssetUnits) return false;
  return std::all_of(asset.begin(), asset.end(), [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
           c == u'.' || c == u'_';
  });
}

bool toolbar_sync(ToolbarState &state, std::vector<ToolbarItem> items, int32_t generation, double width) {
  // The negated range test also refuses NaN; the 384 cap is applied only after the list is
  // accepted.
  if (!(width >= kMinWidth && width <= kMaxOfferedWidth) || generation < 0 || items.size() > kMaxToolbarItems) {
    return false;
  }
  std::unordered_set<std::u16string_view> ids;
  ids.reserve(items.size());
  for (const ToolbarItem &item : items) {
    if (!item_valid(item) || !ids.insert(item.id).second) return false;
  }
  // Tools first, each group keeping its given order.
  std::stable_partition(items.begin(), items.end(), [](const ToolbarItem &item) { return item.group == 0; });
  width = std::min(width, kMaxToolbarWidth);
  // The comparison comes after ordering and clamping, so 640 and 1000 points both count as 384 and
  // an identical resync keeps press and hover.
  if (width == state.width && generation == state.generation && same_items(items, state.items)) return true;

  state.items = std::move(items);
  state.width = width;
  state.generation = generation;
  state.pressed.clear();
  state.hovered.clear();
  const ToolbarItem *focused = find_item(state, state.focus);
  // Focus survives only on an item that is still present and enabled.
  if (focused == nullptr || !focused->enabled) state.focus.clear();
  ToolbarLayout layout = toolbar_layout(state);
  // A page that no longer exists becomes the last one, e.g. page 9 with 4 pages becomes 3.
  state.page = std::min(state.page, layout.page_count - 1);
  toolbar_reveal_focus(state);
  return true;
}

ToolbarLayout toolbar_layout(const ToolbarState &state) {
  ToolbarLayout layout;
  // Below 86 points the row is drawn scaled down, so w is at least 86 layout units: 50 points give
  // scale 50/86 and w 86.
  layout.scale = std::min(state.width / kNaturalWidth, 1.0);
  const double w = state.width / layout.scale;
  const size_t n = state.items.size();
  // t counts the leading tools, relying on sync's ordering.
  size_t t = 0;
  while (t < n && state.items[t].group == 0) ++t;
  const size_t f = n - t;
  if (n == 0) return layout;

  const bool both = t > 0 && f > 0;
  const double tools_width = group_width(t);
  const double finish_width = group_width(f);
  // Padding 4 each side; 3 tools and 3 finish items need 8 + 76 + 9 + 76 = 169.
  const double natural = 8 + tools_width + (both ? kSeparatorGap : 0) + finish_width;
  if (natural <= w) {
    layout.placements.reserve(n);
    for (size_t k = 0; k < n; ++k) {
      // With 3 tools, f0 lands at 4 + 78 + 7 = 89 and the separator at 83.5.
      double x = 4 + kPitch * static_cast<double>(k) + (both && k >= t ? kGroupShift : 0);
      layout.placements.push_back({&state.items[k], x});
    }
    if (both) layout.separator = layout.placements[t].x - kSeparatorInset;
    layout.width = natural;
    layout.page_size = static_cast<int32_t>(t);
    layout.pageable = static_cast<int32_t>(t);
    return layout;
  }

  // Finish items keep their own group beside the pages only if 76 units are left after it and its
  // gap; at 300 units, 300 - 8 - 76 - 9 = 207.
  const bool separate_finish = both && w - 8 - finish_width - kSeparatorGap >= 76;
  const size_t pageable = separate_finish ? t : n;
  // Otherwise 9 units stay reserved, room for the 7-unit shift of a page's first finish item.
  const double reserved = separate_finish ? finish_width + kSeparatorGap : kSeparatorGap;
  // 58 units go to the paging buttons and margins: at 300 with 85 reserved, floor(157 / 26) = 6;
  // at 86 with 9 reserved, 0 is raised to 1.
  const size_t page_size = static_cast<size_t>(std::max(1.0, std::floor((w - 58 - reserved) / kPitch)));
  // Ceiling division; pageable is positive because n is, so page_count - 1 cannot wrap.
  const size_t page_count = (pageable + page_size - 1) / page_size;
  // A negative page reads as 0, and one past the end as the last.
  const size_t page = std::min(static_cast<size_t>(std::max(state.page, 0)), page_count - 1);
  const size_t first = page * page_size;
  const size_t end = std::min(first + page_size, pageable);

  layout.placements.reserve(end - first + 2 + (separate_finish ? f : 0));
  layout.placements.push_back({&previous_item(page > 0), 4});
  double shift = 0;
  for (size_t k = first; k < end; ++k) {
    double x = 30 + kPitch * static_cast<double>(k - first);
    // The first finish item on a page, unless it opens the page, starts a group of its own.
    if (!separate_finish && both && k == t && k != first) {
      // shift stays set for the rest of the page, so every later finish item moves too.
      shift = kGroupShift;
      layout.separator = x + shift - kSeparatorInset;
    }
    layout.placements.push_back({&state.items[k], x + shift});
  }
  // Next sits 28 from the right edge, or 37 before the finish group: 300 - 76 - 37 = 187.
  layout.placements.push_back({&next_item(page + 1 < page_count), separate_finish ? w - finish_width - 37 : w - 28});
  if (separate_finish) {
    // Right-aligned with a 2-unit margin: 300 - 2 - 78 = 220, separator at 214.5.
    const double start = w - 2 - kPitch * static_cast<double>(f);
    for (size_t j = 0; j < f; ++j) layout.placements.push_back({&state.items[t + j], start + kPitch * static_cast<double>(j)});
    layout.separator = start - kSeparatorInset;
  }
  layout.width = w;
  layout.page_size = static_cast<int32_t>(page_size);
  layout.pageable = static_cast<int32_t>(pageable);
  layout.page_count = static_cast<int32_t>(page_count);
  layout.page = static_cast<int32_t>(page);
  return layout;
}

// Half-open bounds scaled to points; the 2-unit gaps and anything outside the 4 to 28 band hit
// nothing.
const ToolbarItem *toolbar_hit(const ToolbarLayout &layout, double x, double y) {
  const double s = layout.scale;
  if (!(y >= kButtonTop * s && y < (kButtonTop + kButtonSize) * s)) return nullptr;
  for (const ToolbarPlacement &p : layout.placements) {
    if (x >= p.x * s && x < (p.x + kButtonSize) * s) return p.item;
  }
  return nullptr;
}

std::u16string toolbar_activate(ToolbarState &state, std::u16string_view id) {
  // Laying out anew limits activation to what the current page shows, so an item on another page
  // changes nothing.
  ToolbarLayout layout = toolbar_layout(state);
  for (const ToolbarPlacement &p : layout.placements) {
    if (p.item->id != id || !p.item->enabled) continue;
    if (id == kPreviousPage || id == kNextPage) {
      // Disabled paging forms are skipped above, so the step from the clamped page stays in range.
      state.page = layout.page + (id == kNextPage ? 1 : -1);
      state.pressed.clear();
      state.hovered.clear();
      state.focus.clear();
      return {};
    }
    state.focus = id;
    return std::u16string(id);
  }
  return {};
}

void toolbar_reveal_focus(ToolbarState &state) {
  ToolbarLayout layout = toolbar_layout(state);
  if (layout.page_count < 2 || state.focus.empty()) return;
  // Only pageable items are searched, so a finish item kept beside the pages never turns the page;
  // t5 with page size 2 gives page 2.
  for (size_t i = 0; i < state.items.size() && i < static_cast<size_t>(layout.pageable); ++i) {
    if (state.items[i].id == state.focus) {
      state.page = static_cast<int32_t>(i) / layout.page_size;
      return;
    }
  }
}

void toolbar_clear_pointer(ToolbarState &state) {
  state.pressed.clear();
  state.hovered.clear();
  state.focus_ring = false;
}

std::array<double, 4> measured_toolbar_frame(double screen_width, double screen_height, double selection_x,
                                             double selection_y, double selection_width, double selection_height,
                                             double toolbar_width, double toolbar_height) {
  // Margins are 8 points, or an eighth of the screen if that is smaller.
  const double mx = std::min(screen_width / 8, 8.0);
  const double w = std::min(std::max(toolbar_width, 1.0), std::max(screen_width - 2 * mx, 1.0));
  const double my = std::min(screen_height / 8, 8.0);
  const double h = std::min(std::max(toolbar_height, 1.0), screen_height - 2 * my);
  // Right edges are aligned with the selection, then clamped; the outer max lets the left margin
  // win when the toolbar is too wide.
  const double x = std::max(mx, std::min(selection_x + selection_width - w, screen_width - w - mx));
  // Tried in order: 6 below, 6 above, then inside the selection's bottom; a full 800-high
  // selection reaches 762, which the clamp makes 760.
  double y = selection_y + selection_height + 6;
  if (!(y + h <= screen_height - my)) {
    y = selection_y - h - 6;
    if (!(y >= my)) y = selection_y + selection_height - h - 6;
  }
  y = std::max(my, std::min(y, screen_height - h - my));
  return {x, y, w, h};
}

std::array<double, 4> toolbar_frame(double screen_width, double screen_height, double selection_x,
                                    double selection_y, double selection_width, double selection_height,
                                    double toolbar_width, double panel_width) {
  const double mx = std::min(screen_width / 8, 8.0);
  const double available = std::max(screen_width - 2 * mx, 1.0);
  // Up to 6 units of padding each side, so 325 becomes 337; available is at least 1, which keeps
  // clamp's bounds ordered.
  const double w = std::clamp(std::max(toolbar_width, panel_width) + std::min(available / 8, 6.0) * 2, 1.0, available);
  const double my = std::min(screen_height / 8, 8.0);
  const double h = std::min(panel_width > 0 ? 72.0 : 40.0, screen_height - 2 * my);
  // The size is fixed; the position follows the measured placement's rules.
  std::array<double, 4> frame = measured_toolbar_frame(screen_width, screen_height, selection_x, selection_y,
                                                       selection_width, selection_height, w, h);
  // Width and height are the ones fixed here, not those measured_toolbar_frame answers.
  return {frame[0], frame[1], w, h};
}

}  // namespace qs::features::capture::ui

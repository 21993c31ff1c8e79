// The capture toolbar's visual state: the items as last shown, the offered width, the page and
// the pressed, hovered and keyboard-focused buttons. One row of 24-unit buttons in two groups
// (tools, then finishing actions) that pages when it does not fit, laid out on demand and
// hit-tested in points; plus where on the screen the floating toolbar goes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qs::features::capture::ui {

// A button as the toolbar shows it.
struct ToolbarItem {
  std::u16string id;
  std::u16string label;
  std::u16string tooltip;
  std::u16string icon;
  std::u16string asset;  // "" draws the vector icon
  int32_t group = 0;     // 0 tools, 1 finish
  bool enabled = false;
  bool selected = false;
};

inline constexpr std::u16string_view kPreviousPage = u"__toolbar.previous";
inline constexpr std::u16string_view kNextPage = u"__toolbar.next";
inline constexpr size_t kMaxToolbarItems = 512;
inline constexpr double kMaxToolbarWidth = 384;
inline constexpr double kToolbarHeight = 32;  // layout units

struct ToolbarState {
  std::vector<ToolbarItem> items;  // group 0 first, then group 1
  double width = 86;               // points, at most 384
  int32_t generation = -1;
  int32_t page = 0;
  std::u16string pressed;
  std::u16string hovered;
  std::u16string focus;
  bool focus_ring = false;
};

struct ToolbarPlacement {
  const ToolbarItem *item;  // into the state's items, or one of the paging items
  double x;                 // layout units
};

struct ToolbarLayout {
  std::vector<ToolbarPlacement> placements;  // drawing order
  double separator = -1;                     // layout units; -1 for none
  double width = 8;                          // layout units
  double scale = 1;                          // points per layout unit, at most 1
  int32_t page_size = 0;
  int32_t pageable = 0;
  int32_t page_count = 1;
  int32_t page = 0;  // the state's page, clamped to the pages there are
};

// 0 to 128 units of ASCII letters, digits, "-", "." and "_".
bool toolbar_asset_valid(std::u16string_view asset);

// Installs a new item list for a generation and offered width; false (state unchanged) when
// refused. The same items, width and generation change nothing, so hover and press survive.
bool toolbar_sync(ToolbarState &state, std::vector<ToolbarItem> items, int32_t generation, double width);
ToolbarLayout toolbar_layout(const ToolbarState &state);
// The laid-out item under a point in toolbar points, or nullptr.
const ToolbarItem *toolbar_hit(const ToolbarLayout &layout, double x, double y);
// Activates a laid-out, enabled item: a paging item turns the page (answer ""); any other item
// takes the focus and its id is answered. "" and no change for anything else.
std::u16string toolbar_activate(ToolbarState &state, std::u16string_view id);
// Turns to the page that shows the focused item.
void toolbar_reveal_focus(ToolbarState &state);
// Forgets pressed and hovered buttons and hides the focus ring, as after a queued effect.
void toolbar_clear_pointer(ToolbarState &state);

// The floating toolbar's x, y, width and height on a screen area with a top-left origin.
std::array<double, 4> measured_toolbar_frame(double screen_width, double screen_height, double selection_x,
                                             double selection_y, double selection_width, double selection_height,
                                             double toolbar_width, double toolbar_height);
// The same for a toolbar with a properties panel of panel_width points under it.
std::array<double, 4> toolbar_frame(double screen_width, double screen_height, double selection_x,
                                    double selection_y, double selection_width, double selection_height,
                                    double toolbar_width, double panel_width);

}  // namespace qs::features::capture::ui

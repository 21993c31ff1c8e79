// The toolbar's UI frame: button backgrounds, focus ring, icons, separator and one
// accessibility entry per button.
#include <cmath>

#include "features/capture/toolbar/toolbar.h"
#include "features/capture/ui/properties_panel.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"
#include "shared/ui/icons/icons.h"

namespace qs::features::capture::toolbar {
namespace {

namespace icons = shared::ui::icons;
using shared::protocol::Array;
using shared::protocol::Object;

inline constexpr double kMinWidth = 32;
inline constexpr double kMaxWidth = 65536;
// Limits on the scaled icon box and its origin; a vector icon outside them is skipped, but the
// button still gets its background and its accessibility entry.
inline constexpr double kMaxIconBox = 4096;
inline constexpr double kMaxIconOrigin = 1000000;

// Colours for one appearance. The int32_t fields are 0xRRGGBB values that go through icons::color
// or blend, while ring and separator are colour strings written into commands unchanged.
struct Palette {
  int32_t surface;
  int32_t hovered;
  int32_t selected;
  int32_t pressed;
  std::u16string_view ring;
  int32_t icon;
  int32_t icon_disabled;
  std::u16string_view separator;
};

constexpr Palette kLight{0xF1F1F3, 0xE6E6EB, 0xDCE8FA, 0xD7D7DD, u"#4772ae", 0x252525, 0x73737B, u"#cccccc"};
constexpr Palette kDark{0x27272A, 0x38383E, 0x304562, 0x48484E, u"#9abcf0", 0xF5F5F5, 0x777777, u"#555555"};

// Moves each 8-bit channel of the background towards the icon colour by alpha.
int32_t blend(int32_t background, int32_t icon, double alpha) {
  // Each of the three channels becomes floor(b + alpha * (i - b) + 0.5), so it rounds to nearest:
  // b = 200, i = 100, alpha 0.25 gives 175. Alpha 0 keeps the background and alpha 1 gives the
  // icon colour; bits above the low 24 are never read.
  int32_t out = 0;
  for (int shift = 16; shift >= 0; shift -= 8) {
    const double b = (background >> shift) & 0xFF;
    const double i = (icon >> shift) & 0xFF;
    out |= static_cast<int32_t>(std::floor(b + alpha * (i - b) + 0.5)) << shift;
  }
  return out;
}

// Icon segments use a 24-unit grid mapped onto an 18 * s box, so k = 0.75 * s. At s = 1 with left
// = 7, a segment at a = 4 starts at x = 10, and lines are 2 * k = 1.5 wide.
void append_icon(Array &commands, const std::vector<icons::IconSegment> &segments, double left, double top, double s,
                 int32_t background, int32_t ink) {
  const double k = 18 * s / 24;
  for (const icons::IconSegment &segment : segments) {
    Object command;
    // The ink is blended over this button's actual background, so a partly transparent segment
    // matches a hovered, selected or pressed fill.
    const Value color(icons::color(blend(background, ink, segment.alpha)));
    // Any kind other than kLine is drawn as a filled rect.
    if (segment.kind != icons::kLine) {
      command.append(u"type", Value(u"rect"));
      command.append(u"x", Value(left + k * segment.a));
      command.append(u"y", Value(top + k * segment.b));
      command.append(u"width", Value(k * segment.c));
      command.append(u"height", Value(k * segment.d));
      command.append(u"fill", color);
    } else {
      command.append(u"type", Value(u"line"));
      command.append(u"x1", Value(left + k * segment.a));
      command.append(u"y1", Value(top + k * segment.b));
      command.append(u"x2", Value(left + k * segment.c));
      command.append(u"y2", Value(top + k * segment.d));
      command.append(u"lineWidth", Value(2 * k));
      command.append(u"color", color);
    }
    commands.push_back(Value(std::move(command)));
  }
}

}  // namespace

// Returns "" for an unknown handle, a width out of range or NaN, dark other than 0 or 1, or a
// failed sync; otherwise the JSON reply with commands, an empty overlayCommands array, semantics
// and a default cursor.
std::u16string toolbar_frame(int32_t handle, int32_t dark, double width) {
  CaptureToolbar *toolbar = toolbar_current(handle);
  if (toolbar == nullptr || !(width >= kMinWidth && width <= kMaxWidth) || (dark != 0 && dark != 1)) return {};
  // The state is synced to the current items and width before layout. frame_width is stored only
  // after every check passes, so a refused call keeps the earlier width, and toolbar_event later
  // syncs with the width of the last frame drawn.
  if (!ui::toolbar_sync(toolbar->state, toolbar_items(*toolbar), toolbar->generation, width)) return {};
  toolbar->frame_width = width;

  const ui::ToolbarState &state = toolbar->state;
  const ui::ToolbarLayout layout = ui::toolbar_layout(state);
  const Palette &palette = dark == 1 ? kDark : kLight;
  const double s = layout.scale;
  Array commands;
  Array semantics;
  for (const ui::ToolbarPlacement &placement : layout.placements) {
    const ui::ToolbarItem &item = *placement.item;
    const double x = s * placement.x;
    const double y = s * 4;
    const double size = 24 * s;
    int32_t background = palette.surface;
    // Precedence: pressed only while the pointer is still over the pressed item, then selected,
    // then hovered, but only if enabled, so a hovered disabled button keeps the surface colour.
    if (item.id == state.pressed && item.id == state.hovered) {
      background = palette.pressed;
    } else if (item.selected) {
      background = palette.selected;
    } else if (item.id == state.hovered && item.enabled) {
      background = palette.hovered;
    }
    const bool focused = item.id == state.focus && item.enabled;
    // The ring needs both keyboard focus on an enabled item and focus_ring, which keyboard
    // navigation sets and a pointer press clears.
    const bool ring = focused && state.focus_ring;
    // A rect is written only when the fill differs from the surface or a ring is needed, so idle
    // buttons add no command; a ring-only rect carries a stroke and no fill.
    if (background != palette.surface || ring) {
      Object rect = ui::property_rect(x, y, size, size);
      rect.append(u"type", Value(u"rect"));
      rect.append(u"radius", Value(5 * s));
      if (background != palette.surface) rect.append(u"fill", Value(icons::color(background)));
      if (ring) {
        rect.append(u"stroke", Value(palette.ring));
        rect.append(u"lineWidth", Value(s));
      }
      commands.push_back(Value(std::move(rect)));
    }

    // The 18 * s icon box is inset 3 units from the button's left edge and starts at y = 7, inside
    // the 24-unit button that starts at y = 4.
    const double left = s * (placement.x + 3);
    const double top = 7 * s;
    // An asset id takes precedence over the vector icon.
    if (!item.asset.empty()) {
      Object asset = ui::property_rect(left, top, 18 * s, 18 * s);
      asset.append(u"type", Value(u"asset"));
      asset.append(u"assetId", Value(item.asset));
      commands.push_back(Value(std::move(asset)));
    } else if (18 * s > 0 && 18 * s <= kMaxIconBox && std::fabs(left) <= kMaxIconOrigin &&
               std::fabs(top) <= kMaxIconOrigin) {
      const auto *segments = &icons::paths(item.icon);
      // An icon name with no segments, such as an unknown one, falls back to the plugin icon.
      if (segments->empty()) segments = &icons::paths(u"plugin");
      append_icon(commands, *segments, left, top, s, background, item.enabled ? palette.icon : palette.icon_disabled);
    }

    // One entry per placement, even when the icon was skipped; the tooltip falls back to the label
    // when it is empty.
    Object entry = ui::property_rect(x, y, size, size);
    entry.append(u"id", Value(item.id));
    entry.append(u"role", Value(u"button"));
    entry.append(u"label", Value(item.label));
    entry.append(u"tooltip", Value(item.tooltip.empty() ? item.label : item.tooltip));
    entry.append(u"enabled", Value(item.enabled));
    entry.append(u"focused", Value(focused));
    entry.append(u"value", Value(item.selected));
    semantics.push_back(Value(std::move(entry)));
  }
  // A negative separator means there is none; otherwise a vertical line is drawn from 8 to 24
  // units at the scaled position.
  if (layout.separator >= 0) {
    Object line;
    line.append(u"type", Value(u"line"));
    line.append(u"x1", Value(s * layout.separator));
    line.append(u"x2", Value(s * layout.separator));
    line.append(u"y1", Value(8 * s));
    line.append(u"y2", Value(24 * s));
    line.append(u"lineWidth", Value(s));
    line.append(u"color", Value(palette.separator));
    commands.push_back(Value(std::move(line)));
  }

  Object frame = shared::protocol::ok_object();
  frame.append(u"commands", Value(std::move(commands)));
  frame.append(u"overlayCommands", Value(Array{}));
  frame.append(u"semantics", Value(std::move(semantics)));
  frame.append(u"cursor", Value(u"default"));
  return shared::protocol::to_json(Value(std::move(frame)));
}

}  // namespace qs::features::capture::toolbar

// Keyboard, pointer and scroll input over the toolbar, and the editor-wide shortcuts.
#include <algorithm>
#include <cmath>
#include <optional>

#include "features/capture/toolbar/toolbar.h"
#include "shared/protocol/request.h"

namespace qs::features::capture::toolbar {
namespace {

inline constexpr double kMaxCoordinate = 1000000;

// changed makes toolbar_event answer 1; a non-empty activate is passed on to the handle-level
// toolbar_activate, whose result becomes the answer.
struct Outcome {
  bool changed = false;
  std::u16string activate;  // an id to activate through the effect queue
};

// Empty when the member is missing or is not a string, so a missing key never matches a key name.
std::u16string string_member(const Value &event, std::u16string_view key) {
  const Value *v = event.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::u16string();
}

bool flag_member(const Value &event, std::u16string_view key) {
  const Value *v = event.find(key);
  return v != nullptr && v->as_bool();
}

// A number member of magnitude at most 1,000,000.
std::optional<double> coordinate(const Value &event, std::u16string_view key) {
  const Value *v = event.find(key);
  if (v == nullptr || !v->is_number() || !(std::fabs(v->as_number()) <= kMaxCoordinate)) return std::nullopt;
  return v->as_number();
}

// The editor's own shortcuts; "" when the key is none of them.
std::u16string shortcut(const CaptureToolbar &toolbar, const Value &event) {
  const std::u16string key = string_member(event, u"key");
  if (flag_member(event, u"mod")) {
    if (key == u"z" || key == u"Z") return std::u16string(flag_member(event, u"shift") ? kRedo : kUndo);
    if (key == u"y" || key == u"Y") return std::u16string(kRedo);
    if (key == u"c" || key == u"C") return std::u16string(kConfirm);
  }
  if (key == u"Enter" && !toolbar.toolbar_focused) return std::u16string(kConfirm);
  if (key == u"Escape") return std::u16string(kCancel);
  return {};
}

// Every pointer event recomputes the hovered item and reports a change, even when nothing moved. A
// press clears the ring, and pressing an enabled item also moves focus to it. A release activates
// only when it lands on the item that was pressed.
Outcome pointer(ui::ToolbarState &state, std::u16string_view type, double x, double y) {
  const ui::ToolbarLayout layout = ui::toolbar_layout(state);
  const ui::ToolbarItem *hit = ui::toolbar_hit(layout, x, y);
  state.hovered = hit != nullptr ? hit->id : std::u16string();
  Outcome outcome{true, {}};
  if (type == u"pointerDown") {
    state.focus_ring = false;
    if (hit != nullptr && hit->enabled) {
      state.pressed = hit->id;
      state.focus = hit->id;
    } else {
      state.pressed.clear();
    }
  } else if (type == u"pointerUp") {
    // The press is taken out and cleared before activation, so every release ends the press
    // whether or not anything activates.
    std::u16string pressed = std::move(state.pressed);
    state.pressed.clear();
    if (!pressed.empty() && pressed == state.hovered) outcome.activate = ui::toolbar_activate(state, pressed);
  }
  return outcome;
}

Outcome key(ui::ToolbarState &state, const Value &event) {
  // Any key with mod is ignored here; the editor shortcuts were already handled before this call.
  if (flag_member(event, u"mod")) return {};
  const std::u16string name = string_member(event, u"key");
  if (name == u"Enter" || name == u"Space" || name == u" ") {
    if (state.focus.empty()) return {};
    state.focus_ring = true;
    return {true, ui::toolbar_activate(state, std::u16string(state.focus))};
  }
  // Navigation runs over the enabled items in state.items order. With select, save, cancel and
  // confirm enabled, ArrowLeft with no focus picks confirm, ArrowRight from confirm wraps to (3 +
  // 1) % 4 = 0, which is select, and Shift+Tab from save gives (1 + 4 - 1) % 4 = 0.
  const bool backward = name == u"ArrowLeft" || (name == u"Tab" && flag_member(event, u"shift"));
  if (name != u"Tab" && name != u"ArrowLeft" && name != u"ArrowRight" && name != u"Home" && name != u"End") return {};
  std::vector<const ui::ToolbarItem *> candidates;
  for (const ui::ToolbarItem &item : state.items) {
    if (item.enabled) candidates.push_back(&item);
  }
  if (candidates.empty()) return {};
  size_t next = 0;
  auto current = std::find_if(candidates.begin(), candidates.end(),
                              [&](const ui::ToolbarItem *item) { return item->id == state.focus; });
  if (name == u"Home") {
    next = 0;
  } else if (name == u"End" || (current == candidates.end() && backward)) {
    next = candidates.size() - 1;
  } else if (current == candidates.end()) {
    next = 0;
  } else {
    const size_t at = static_cast<size_t>(current - candidates.begin());
    next = backward ? (at + candidates.size() - 1) % candidates.size() : (at + 1) % candidates.size();
  }
  state.focus = candidates[next]->id;
  state.focus_ring = true;
  state.pressed.clear();
  // Called after focus changes so that the page can follow the focused item.
  ui::toolbar_reveal_focus(state);
  return {true, {}};
}

Outcome scroll(ui::ToolbarState &state, const Value &event) {
  const ui::ToolbarLayout layout = ui::toolbar_layout(state);
  const Value *x = event.find(u"x");
  const Value *y = event.find(u"y");
  if (x == nullptr || y == nullptr || !x->is_number() || !y->is_number()) return {};
  // The point must lie inside the scaled toolbar rectangle, with the right and bottom edges
  // excluded.
  if (!(x->as_number() >= 0 && x->as_number() < layout.width * layout.scale && y->as_number() >= 0 &&
        y->as_number() < ui::kToolbarHeight * layout.scale)) {
    return {};
  }
  double delta = 0;
  // A non-zero deltaX wins; otherwise deltaY is used.
  if (auto dx = coordinate(event, u"deltaX"); dx && *dx != 0) {
    delta = *dx;
  } else if (auto dy = coordinate(event, u"deltaY")) {
    delta = *dy;
  }
  // Paging needs at least two pages. The page move's result is ignored, so a scroll at the first
  // page still reports a change.
  if (layout.page_count < 2 || delta == 0) return {};
  ui::toolbar_activate(state, delta < 0 ? ui::kPreviousPage : ui::kNextPage);
  return {true, {}};
}

}  // namespace

// Returns 0 for an unknown handle, a stale generation or text that does not parse, and the status
// survives all three. Shortcuts are resolved before sync and activate directly; everything else
// first syncs with the width of the last rendered frame. Unknown event types return 0.
int32_t toolbar_event(int32_t handle, int32_t generation, std::u16string_view text) {
  CaptureToolbar *toolbar = toolbar_current(handle);
  if (toolbar == nullptr || generation != toolbar->generation) return 0;
  auto event = shared::protocol::request_object(text);
  if (!event.ok()) return 0;
  toolbar->status.clear();
  const std::u16string type = string_member(*event, u"type");
  if (type == u"key") {
    if (std::u16string id = shortcut(*toolbar, *event); !id.empty()) return toolbar_activate(handle, generation, id);
  }
  if (!ui::toolbar_sync(toolbar->state, toolbar_items(*toolbar), toolbar->generation, toolbar->frame_width)) return 0;

  ui::ToolbarState &state = toolbar->state;
  Outcome outcome;
  if (type == u"cancel") {
    ui::toolbar_clear_pointer(state);
    outcome.changed = true;
  } else if (type == u"pointerMove" || type == u"pointerDown" || type == u"pointerUp") {
    auto x = coordinate(*event, u"x");
    auto y = coordinate(*event, u"y");
    // A pointer event with a bad coordinate returns 0 after the sync, leaving hover and press
    // unchanged.
    if (!x || !y) return 0;
    outcome = pointer(state, type, *x, *y);
  } else if (type == u"activate") {
    outcome = {true, ui::toolbar_activate(state, string_member(*event, u"id"))};
  } else if (type == u"key") {
    outcome = key(state, *event);
  } else if (type == u"scroll") {
    outcome = scroll(state, *event);
  }
  if (!outcome.activate.empty()) return toolbar_activate(handle, generation, outcome.activate);
  return outcome.changed ? 1 : 0;
}

}  // namespace qs::features::capture::toolbar

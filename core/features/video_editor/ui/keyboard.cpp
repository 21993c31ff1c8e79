// The keyboard: Tab walks the focus targets, Enter and Space activate, the arrows step the
// playhead by frames, nudge a focused trim handle or the crop region and move inside the
// menus, Command with "+", "=", "-", "0" zooms, Delete removes, Command-Z undoes.
#include <algorithm>

#include "features/video_editor/ui/actions.h"
#include "features/video_editor/ui/catalogue.h"
#include "features/video_editor/ui/effects.h"
#include "features/video_editor/ui/input.h"
#include "features/video_editor/ui/session.h"
#include "features/video_editor/ui/status.h"
#include "features/video_editor/ui/timeline.h"

namespace qs::features::video_editor::ui {

namespace {

// Tab order of a legacy session; next_focus copies it whole and skips the entries that enabled()
// rejects.
constexpr std::u16string_view kLegacyFocusTargets[] = {
    u"undo", u"redo", u"export", u"start", u"backward", u"play", u"forward", u"end", u"preview-rate",
    u"trim-start", u"trim-end", u"playhead"};

bool left_right(std::u16string_view key) { return key == u"ArrowLeft" || key == u"ArrowRight"; }
bool up_down(std::u16string_view key) { return key == u"ArrowUp" || key == u"ArrowDown"; }
bool arrow(std::u16string_view key) { return left_right(key) || up_down(key); }
bool confirm(std::u16string_view key) { return key == u"Enter" || key == u"Space"; }
// Left and Up count as backward (-1) and every other key, Home and End included, as forward (+1),
// so callers check the kind of key first.
int direction(std::u16string_view key) { return key == u"ArrowLeft" || key == u"ArrowUp" ? -1 : 1; }

// The playhead to the previous or next frame (ten with Shift), from the frame nearest to it.
void frame_step(UI &ui, Array &effects, std::u16string_view key, bool shift) {
  // The cancel runs before the readiness check, so an unready session still drops a pending
  // gesture but seeks nowhere.
  cancel(ui, effects);
  if (!ui.mediaReady) return;
  pause(ui, effects);
  ui.focusId = u"playhead";
  // Rounds to the nearest frame: a playhead at frame 30.3 plus 0.5 truncates to 30, and one at
  // 30.6 to 31. The step is counted from that frame, not from the raw playhead, so every result
  // lands on the frame grid.
  const double frame = truncate_int32(ui.playheadMs * kTicksPerMs / kFrameTicks + 0.5);
  // With frames of 100/3 ms, as in the tests, 1000 ms is frame 30 and Shift-Right asks for frame
  // 40, 1333.3 ms. From 0, Left asks for -33.3 ms, and the tests show the seek ending at 0.
  const double target = (frame + direction(key) * (shift ? 10 : 1)) * kFrameTicks / kTicksPerMs;
  seek(ui, effects, false, target);
  project_follow_playhead(ui);
}

// A focused trim handle moves one frame of timeline (ten with Shift), as if dragged that far.
void trim_nudge(UI &ui, Array &effects, std::u16string_view key, bool shift) {
  const std::u16string handle = ui.focusId;
  const ProjectClip *c = project_selected(ui);
  // A handle that enabled() rejects, such as one scrolled out of view, takes the key and does
  // nothing; project_keys never falls back to a frame step for it.
  if (!enabled(ui, handle) || c == nullptr) return;
  // Replays a drag: the handle is captured, the drag starts at the x of its clip edge,
  // project_update_trim moves it by the step, and the capture is cleared before the commit.
  ui.captureId = handle;
  const double edge = c->startTicks + (handle == u"project-trim-start" ? 0 : c->durationTicks);
  ui.dragStartX = project_x(ui, edge);
  const double step = shift ? 10 * kFrameTicks : kFrameTicks;
  const double w = project_track(ui, ClipKind::Video).width;
  // Ticks to pixels: the track's width spans viewportSpanMs * kTicksPerMs ticks. In a 10000 ms
  // view, 1,800,000 ticks in the tests, a one-frame step of 6000 ticks moves w/300 pixels.
  project_update_trim(ui, ui.dragStartX + direction(key) * step * w / (ui.viewportSpanMs * kTicksPerMs));
  ui.captureId.clear();
  project_commit_trim(ui, effects, *c);
  project_sync_selection(ui);
}

// The crop region moves by a pixel inside the crop base, or with Shift grows or shrinks by
// two pixels at its right and bottom edges.
void crop_nudge(UI &ui, std::u16string_view key, bool shift) {
  Rect &r = ui.cropRect;
  // A region under 2×2 pixels takes no arrow keys; 2 is also the floor that a resize keeps.
  if (r.width < 2 || r.height < 2) return;
  ui.focusId = u"project-crop-region";
  const double dx = key == u"ArrowLeft" ? -1 : key == u"ArrowRight" ? 1 : 0;
  const double dy = key == u"ArrowUp" ? -1 : key == u"ArrowDown" ? 1 : 0;
  const Rect b = project_crop_base(ui);
  if (shift) {
    // min caps the size at the room left to the base's right or bottom edge, then max keeps at
    // least 2, so the floor wins when they clash. In a 1920-wide base, Shift-Left from 1920 gives
    // 1918, and Shift-Right at x 2 stays at 1918.
    r.width = std::max(2.0, std::min(b.x + b.width - r.x, r.width + 2 * dx));
    r.height = std::max(2.0, std::min(b.y + b.height - r.y, r.height + 2 * dy));
  } else {
    // A move keeps the whole region inside the base, so a region as wide as the base cannot move
    // sideways.
    r.x = std::max(b.x, std::min(b.x + b.width - r.width, r.x + dx));
    r.y = std::max(b.y, std::min(b.y + b.height - r.height, r.y + dy));
  }
}

void crop_keys(UI &ui, Array &effects, std::u16string_view key, bool shift) {
  // Crop mode takes every key: anything not matched below, Command-Z included, is dropped after
  // this cancel.
  project_cancel(ui, effects);
  if (key == u"Escape") {
    project_crop_activate(ui, effects, u"project-crop-cancel");
  } else if (key == u"Tab") {
    next_focus(ui, shift);
  } else if (confirm(key)) {
    activate(ui, effects, ui.focusId == u"project-crop-region" ? u"project-crop-apply" : std::u16string(ui.focusId));
  } else if (arrow(key)) {
    crop_nudge(ui, key, shift);
  }
}

// Keys of both modes once the project's own bindings have passed.
void general_keys(UI &ui, Array &effects, std::u16string_view key, bool mod, bool shift) {
  // Escape returns before the menu code, so it closes the rate menu and does nothing else.
  if (key == u"Escape") {
    cancel(ui, effects);
    close_rate_menu(ui);
    return;
  }
  cancel(ui, effects);
  if (ui.rateMenuOpen) {
    const int n = static_cast<int>(rate_ids.size());
    // A focus outside the menu counts as its first item. The +n keeps the modulo non-negative when
    // stepping back from item 0, so the arrows wrap at both ends.
    const int i = std::max(0, rate_index(ui.focusId));
    if (arrow(key)) {
      ui.focusId = rate_ids[static_cast<size_t>((i + n + direction(key)) % n)];
      return;
    }
    if (key == u"Home" || key == u"End") {
      ui.focusId = rate_ids[key == u"Home" ? 0 : static_cast<size_t>(n - 1)];
      return;
    }
    if (confirm(key)) {
      activate(ui, effects, std::u16string(ui.focusId));
      return;
    }
    // Tab closes the menu and falls through to the Tab branch below; other unmatched keys fall
    // through with the menu still open.
    if (key == u"Tab") close_rate_menu(ui);
  }
  if (ui.focusId == u"preview-rate" && up_down(key)) {
    activate(ui, effects, u"preview-rate");
  } else if (key == u"Tab") {
    next_focus(ui, shift);
  } else if (mod && (key == u"z" || key == u"Z")) {
    activate(ui, effects, shift ? u"redo" : u"undo");
  } else if (key == u"Space") {
    activate(ui, effects, ui.focusId == u"preview-rate" ? u"preview-rate" : u"play");
  } else if (key == u"Enter") {
    activate(ui, effects, std::u16string(ui.focusId));
  } else if (!ui.project_mode() && (key == u"Home" || key == u"End" || left_right(key))) {
    legacy_key(ui, effects, key, shift);
  } else if ((key == u"Home" || key == u"End") && enabled(ui, u"playhead")) {
    ui.focusId = u"playhead";
    navigate(ui, effects, key == u"Home" ? u"start" : u"end");
  }
}

void project_keys(UI &ui, Array &effects, std::u16string_view key, bool mod, bool shift) {
  // Zoom is checked before Escape and the menus, and does nothing while either menu is open; "+"
  // and "=" both zoom in.
  if (mod && (key == u"+" || key == u"=" || key == u"-" || key == u"0")) {
    if (ui.rateMenuOpen || ui.speedMenuOpen) return;
    project_zoom_action(ui, key == u"0"   ? u"project-zoom-fit"
                            : key == u"-" ? u"project-zoom-out"
                                          : u"project-zoom-in");
    return;
  }
  if (key == u"Escape") {
    cancel(ui, effects);
    close_rate_menu(ui);
    project_close_speed(ui);
    return;
  }
  if (ui.speedMenuOpen) {
    if (arrow(key)) {
      project_rate_focus(ui, key == u"ArrowLeft" || key == u"ArrowUp" ? -1 : 1, false);
      return;
    }
    if (key == u"Home" || key == u"End") {
      // Home and End use absolute placement: delta 1 finds the first enabled speed and -1 the
      // last.
      project_rate_focus(ui, key == u"Home" ? 1 : -1, true);
      return;
    }
    if (confirm(key)) {
      activate(ui, effects, std::u16string(ui.focusId));
      return;
    }
    // Inside the speed menu only Tab and Command shortcuts get out: they close the menu and are
    // then handled as usual, so Command-Z undoes. Every other key is swallowed.
    if (key != u"Tab" && !mod) return;
    project_close_speed(ui);
    general_keys(ui, effects, key, mod, shift);
    return;
  }
  if (ui.focusId == u"project-speed" && (key == u"ArrowDown" || key == u"Space")) {
    activate(ui, effects, u"project-speed");
  } else if (key == u"Delete" || key == u"Backspace") {
    cancel(ui, effects);
    if (enabled(ui, u"project-remove")) project_remove(ui, effects, shift);
  } else if ((ui.focusId == u"project-trim-start" || ui.focusId == u"project-trim-end") && left_right(key)) {
    trim_nudge(ui, effects, key, shift);
  } else if (!ui.rateMenuOpen && left_right(key)) {
    frame_step(ui, effects, key, shift);
  } else {
    general_keys(ui, effects, key, mod, shift);
  }
}

}  // namespace

void keyboard(UI &ui, Array &effects, std::u16string_view key, bool mod, bool shift) {
  // Each key goes to exactly one route: legacy sessions to general_keys, crop mode to crop_keys,
  // other project keys to project_keys, which passes what it does not use to general_keys.
  if (!ui.project_mode()) {
    general_keys(ui, effects, key, mod, shift);
  } else if (ui.cropMode) {
    crop_keys(ui, effects, key, shift);
  } else {
    project_keys(ui, effects, key, mod, shift);
  }
}

void next_focus(UI &ui, bool backward) {
  std::vector<std::u16string> targets;
  if (ui.project_mode()) {
    targets = project_focus_targets(ui);
  } else {
    targets.assign(std::begin(kLegacyFocusTargets), std::end(kLegacyFocusTargets));
  }
  const size_t n = targets.size();
  // From the focus's last place in the list, or from the first when it is not there.
  size_t p = 0;
  for (size_t i = 0; i < n; ++i) {
    if (targets[i] == ui.focusId) p = i;
  }
  for (size_t tries = 0; tries < n; ++tries) {
    // Adding n - 1 steps back without unsigned underflow. A missing focus starts from index 0, so
    // Tab lands on the second target and Shift-Tab on the last. An empty list runs no tries, and
    // when nothing is enabled the focus stays.
    p = (p + (backward ? n - 1 : 1)) % n;
    if (enabled(ui, targets[p])) {
      ui.focusId = targets[p];
      return;
    }
  }
}

void project_rate_focus(UI &ui, int delta, bool absolute) {
  const int n = static_cast<int>(clip_rate_ids.size());
  // Absolute placement starts one step before the wanted end: delta 1 from n-1 wraps to 0 and
  // searches upward, delta -1 from 0 wraps to n-1 and searches downward. Otherwise the search
  // starts at the focused speed, or at 0 when the focus is not a speed.
  int start = absolute ? (delta > 0 ? n - 1 : 0) : std::max(0, clip_rate_index(ui.focusId));
  for (int tries = 0; tries < n; ++tries) {
    // Each try moves before it checks, so the starting item is checked last; if none is enabled
    // the focus is unchanged.
    start = (start + n + delta) % n;
    if (enabled(ui, clip_rate_ids[static_cast<size_t>(start)])) {
      ui.focusId = clip_rate_ids[static_cast<size_t>(start)];
      return;
    }
  }
}

}  // namespace qs::features::video_editor::ui

// The pieces the input handlers share: activation's edit paths and menus, the gestures'
// hit tests and drag updates, focus movement, and the legacy timeline's drag and keys.
// input.h holds the entries the dispatcher and the frame call; these are their parts.
#pragma once

#include <string>
#include <string_view>

#include "features/video_editor/ui/model.h"
#include "shared/protocol/json.h"

namespace qs::features::video_editor::ui {

using shared::protocol::Array;
using shared::protocol::Value;

inline constexpr double kLatestClipEndTicks = 54432000000;

// Activation (project mode).
// The crop controls; true when the identifier was one of them.
bool project_crop_activate(UI &ui, Array &effects, std::u16string_view id);
// One project edit: pauses, closes the speed menu, appends the command effect.
void project_command(UI &ui, Array &effects, Value operation);
void project_close_speed(UI &ui);
// Removes the selected gap, or the selected clip (rippling only when asked and allowed).
void project_remove(UI &ui, Array &effects, bool ripple);
// False for an independent audio clip: removing or trimming it leaves the others in place.
bool project_ripple(const ProjectClip &clip);
void project_zoom_action(UI &ui, std::u16string_view id);
// The transport buttons and Home/End: "start", "backward", "forward", "end".
void navigate(UI &ui, Array &effects, std::u16string_view which);

// Gestures (project mode).
std::u16string project_hit(const UI &ui, double x, double y);
void project_update_trim(UI &ui, double x);
// Emits the trim of the clip when the range being trimmed differs from its own, then seeks to
// the playhead.
void project_commit_trim(UI &ui, Array &effects, const ProjectClip &clip);
bool project_update_move(UI &ui, Array &effects, double x);
bool project_move_allowed(const UI &ui, const ProjectClip &clip, double startTicks);
struct SourcePoint {
  double x;
  double y;
};
SourcePoint project_crop_point(const UI &ui, double x, double y);
void project_crop_drag(UI &ui, double x, double y);

// Focus.
void next_focus(UI &ui, bool backward);
void project_rate_focus(UI &ui, int delta, bool absolute);

// Legacy timeline.
// The control under the point in either mode.
std::u16string hit(const UI &ui, double x, double y);
void update_drag(UI &ui, Array &effects, double x);
Value trim_command(double startMs, double endMs);
// "Home", "End", "ArrowLeft" or "ArrowRight" in legacy mode: a focused trim handle moves and
// commits, otherwise the playhead steps in output time.
void legacy_key(UI &ui, Array &effects, std::u16string_view key, bool shift);

}  // namespace qs::features::video_editor::ui

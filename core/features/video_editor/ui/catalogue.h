// Where every control of the editor sits and when it is enabled, the mappings between time
// and position on the timeline, the preview rectangle, the viewport operations and the
// cursor. Geometry is in layout units (W x H = the session's width and height).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "features/video_editor/ui/model.h"
#include "shared/protocol/json.h"

namespace qs::features::video_editor::ui {

// Rows of the project timeline: the audio row for ClipKind::Audio, the video row otherwise.
Rect project_track(const UI &ui, ClipKind kind);
// x of a timeline time in ticks / in milliseconds; NaN when the mapping is not valid.
double project_x(const UI &ui, double ticks);
double timeline_x(const UI &ui, double ms);
// The timeline time in milliseconds at x; NaN when the mapping is not valid.
double project_time(const UI &ui, double x);
Rect project_interval_rect(const UI &ui, ClipKind kind, double startTicks, double endTicks);
// Where the clip is drawn: its start, or the proposed position while a clip move is shown.
double project_display_start(const UI &ui, const ProjectClip &clip);
Rect project_clip_rect(const UI &ui, const ProjectClip &clip);
Rect rate_menu_rect(const UI &ui);
bool contains(const Rect &rect, double x, double y);

// The catalogue's rectangle of an identifier in the session's mode (zero when none) and its
// enable rule.
Rect control_rect(const UI &ui, std::u16string_view id);
bool enabled(const UI &ui, std::u16string_view id);
// The same for a clip or gap already looked up.
bool clip_enabled(const UI &ui, const ProjectClip &clip, const Rect &rect);
bool gap_enabled(const UI &ui, const Rect &rect);

// The editing toolbar in its order, and the focus targets of project mode in Tab order.
std::vector<std::u16string_view> project_toolbar(const UI &ui);
std::vector<std::u16string> project_focus_targets(const UI &ui);
// "default", "pointer", "crosshair" or "resize-horizontal" for the captured or hovered control.
std::u16string_view cursor(const UI &ui);

// The source pixels the preview shows (the crop, else the whole frame) and where it shows them.
Rect project_crop_base(const UI &ui);
Rect project_video_rect(const UI &ui);
shared::protocol::Value project_crop_rect_json(const Rect &rect);

// Legacy timeline: its track and the x of a source time on it.
Rect track(const UI &ui);
double time_x(const UI &ui, double ms);

// Viewport and menu changes.
void project_zoom(UI &ui, double factor, double anchorMs);
void project_follow_playhead(UI &ui);
void close_rate_menu(UI &ui);

}  // namespace qs::features::video_editor::ui

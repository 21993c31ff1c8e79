// The stateful pieces of the editor window: header and transport buttons with their glyphs,
// the rate buttons' content, the preview-rate menu, the vector icons of the actions and the
// two rows of the project timeline.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "features/video_editor/ui/model.h"
#include "shared/protocol/json.h"

namespace qs::features::video_editor::ui {

using shared::protocol::Array;
using shared::protocol::Value;

struct Point {
  double x;
  double y;
};

// The window's background and its header buttons "undo", "redo" and "export", as both
// layouts begin.
void draw_header(Array &commands, Array &semantics, const UI &ui);
// One header or transport button with its content and entry.
void draw_button(Array &commands, Array &semantics, const UI &ui, std::u16string_view id, bool primary);
// The icon, label and chevron inside "preview-rate" or "project-speed".
void draw_rate_button_content(Array &commands, const UI &ui, const Rect &rect, std::u16string_view id,
                              std::u16string label, const Value &colour);
// The preview-rate menu panel with its five items and their entries.
void draw_rate_menu(Array &commands, Array &semantics, const UI &ui);
// The vector icon of an action identifier, centred in the rectangle; nothing for others.
void draw_action_icon(Array &commands, const UI &ui, const Rect &rect, std::u16string_view id, const Value &colour);
// A polyline of offsets from (cx, cy), 1.6 units wide.
void icon_path(Array &commands, const UI &ui, std::initializer_list<Point> points, const Value &colour, double cx,
               double cy);
// One row of the project timeline: its gaps (video row) and clips with their entries.
void project_draw_row(Array &commands, Array &semantics, const UI &ui, ClipKind kind);

}  // namespace qs::features::video_editor::ui

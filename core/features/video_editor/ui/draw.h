// The drawing vocabulary of the editor's frames: four primitives that write draw commands in
// canvas points (layout units times the session's scale), the two palettes, and the time and
// rate texts.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "features/video_editor/ui/model.h"
#include "shared/protocol/json.h"

namespace qs::features::video_editor::ui {

using shared::protocol::Array;
using shared::protocol::Value;

// The 25 colours of the appearance: the light table for "light", the dark one otherwise.
// Entries are colour texts; an empty Value means no colour (no outline).
using Palette = std::array<Value, 25>;
const Palette &palette(const UI &ui);

// {"x","y","width","height"} of the rectangle in canvas points, alone or as the first members
// of a command or entry.
Value rect_json(const Rect &rect, double scale);
void append_rect(shared::protocol::Object &object, const Rect &rect, double scale);
// A rect command; "stroke" and a one-unit "lineWidth" only when stroke is a colour.
void draw_rect(Array &commands, const UI &ui, const Rect &rect, const Value &fill, const Value &stroke, double radius);
void draw_text(Array &commands, const UI &ui, const Rect &rect, std::u16string text, const Value &colour,
               std::u16string_view weight, std::u16string_view align, double size);
void draw_line(Array &commands, const UI &ui, const Value &colour, double x1, double y1, double x2, double y2,
               double width);

// A status or persistence message as the status line shows it: cut at the longest text a
// draw command may carry (pairs kept whole), so that one oversized message cannot make every
// frame unreadable.
std::u16string status_text(std::u16string_view text);

// Time texts: "07", "mm:ss", "mm:ss.mmm", and ruler labels for a tick step.
std::u16string pad2(int32_t n);
std::u16string time_label(double ms);
std::u16string fine_time(double ms);
std::u16string tick_label(double ms, double step);
// "0.5×", "1×" ...; a clip's speed as the nearest preview rate or with two decimals; "片段 7".
std::u16string rate_label(double rate);
std::u16string clip_rate_label(const ProjectClip &clip);
std::u16string project_clip_label(const ProjectClip &clip);
// The clip's id without its first character (a surrogate pair counts as one).
std::u16string_view clip_number(const ProjectClip &clip);

}  // namespace qs::features::video_editor::ui

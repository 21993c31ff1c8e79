// The countdown panel of a recording flow: its text, its layout and its hit test, all
// recomputed from the flow's values so that the native view keeps no state of its own.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qs::features::recording::ui {

// Panel x, y, width, height; text box x, y, width, height; button x, y, width, height;
// font size; action code. All zeros when there is nothing to show.
using PanelFrame = std::array<double, 14>;

inline constexpr size_t kActionIndex = 13;

// "3" while counting down, "…" while starting or stopping, "MM:SS" or "HH:MM:SS" while
// recording, and the empty text otherwise.
std::u16string panel_text(int32_t flow);
// The layout in a view of width x height points (each 96 to 32,768).
PanelFrame panel_frame(int32_t flow, double width, double height);
// The action code when (x, y) lies in the button, else 0.
int32_t panel_hit(int32_t flow, double x, double y, double width, double height);

// Elapsed milliseconds as the panel writes them.
std::u16string elapsed_text(int32_t milliseconds);

}  // namespace qs::features::recording::ui

// Rules of pinned images and of the switchable-feature life cycle: pure functions on numbers.
// The shell keeps all state; a refused request answers a neutral value and never an error.
#pragma once

#include <array>
#include <cstdint>

namespace qs::features::capture_tools::pins {

// Feature states: 0 disabled, 1 enabled, 2 disabling. Events: 0 enable, 1 begin disabling,
// 2 finish disabling.
int32_t feature_can_invoke(int32_t state);
int32_t feature_transition(int32_t state, int32_t event);

// Host kinds 1 to 3 differ in scale factors, opacity units and visibility rules.
int32_t hidden_after(int32_t kind, int32_t event, int32_t hidden, int32_t click_through, int32_t selected);
int32_t visibility_action(int32_t kind, int32_t has_selection, int32_t selected_hidden, int32_t selected_click_through,
                          int32_t any_hidden, int32_t recovery_key_registered);
double opacity(int32_t kind, int32_t direction, double opacity);
double zoom_step(int32_t direction, double scale);
double initial_scale(double source_width, double source_height, double area_width, double area_height);
double scale(int32_t kind, double requested, double source_width, double source_height, double area_width,
             double area_height);

struct Rect {
  double x, y, width, height;
};

// {x, y, width, height, scale} after dragging an edge or corner; all zeros when refused.
std::array<double, 5> resize_frame(int32_t kind, int32_t handle, double start_x, double start_y, double source_width,
                                   double source_height, double start_scale, double dx, double dy, Rect area);
int32_t hit_handle(double width, double height, double x, double y, double margin);
double scroll_scale(double scale, double delta);

}  // namespace qs::features::capture_tools::pins

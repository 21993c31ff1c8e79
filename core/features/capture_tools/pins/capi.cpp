// C interface of the pin rules and the feature life cycle.
#include "features/capture_tools/pins/pins.h"
#include "quobi/core.h"
#include "runtime/boundary.h"

namespace pins = qs::features::capture_tools::pins;

extern "C" {

// Each entry point hands its arguments straight to the pins function of the same name and returns
// its answer as is.
int32_t feature_can_invoke(int32_t state) { return pins::feature_can_invoke(state); }

// Answers the next of the three feature states 0, 1 and 2 for an event; unknown states go to 0.
int32_t feature_transition(int32_t state, int32_t event) { return pins::feature_transition(state, event); }

// hidden, click_through and selected are read as flags, where any nonzero value means set.
int32_t pin_hidden_after(int32_t kind, int32_t event, int32_t hidden, int32_t click_through, int32_t selected) {
  return pins::hidden_after(kind, event, hidden, click_through, selected);
}

int32_t pin_visibility_action(int32_t kind, int32_t has_selection, int32_t selected_hidden,
                              int32_t selected_click_through, int32_t any_hidden, int32_t recovery_key_registered) {
  return pins::visibility_action(kind, has_selection, selected_hidden, selected_click_through, any_hidden,
                                 recovery_key_registered);
}

// Opacity is a 0 to 255 count for kind 2 and a fraction for the other kinds.
double pin_opacity(int32_t kind, int32_t direction, double opacity) { return pins::opacity(kind, direction, opacity); }

double pin_zoom_step(int32_t direction, double scale) { return pins::zoom_step(direction, scale); }

double pin_initial_scale(double source_width, double source_height, double area_width, double area_height) {
  return pins::initial_scale(source_width, source_height, area_width, area_height);
}

double pin_scale(int32_t kind, double requested, double source_width, double source_height, double area_width,
                 double area_height) {
  return pins::scale(kind, requested, source_width, source_height, area_width, area_height);
}

// The area's four numbers are packed into a Rect; the answer is x, y, width, height and scale, all
// zero when refused.
CoreDoubleArray pin_resize_frame(int32_t kind, int32_t handle, double start_x, double start_y, double source_width,
                                 double source_height, double start_scale, double dx, double dy, double area_x,
                                 double area_y, double area_width, double area_height) {
  auto frame = pins::resize_frame(kind, handle, start_x, start_y, source_width, source_height, start_scale, dx, dy,
                                  {area_x, area_y, area_width, area_height});
  return qs::runtime::make_doubles(frame);
}

// Answers a bit set for the handle under the point, 0 in the middle or outside.
int32_t pin_hit_handle(double width, double height, double x, double y, double margin) {
  return pins::hit_handle(width, height, x, y, margin);
}

// Scales by 1.1 per unit of delta, with delta held to plus or minus 32.
double pin_scroll_scale(double scale, double delta) { return pins::scroll_scale(scale, delta); }

}  // extern "C"

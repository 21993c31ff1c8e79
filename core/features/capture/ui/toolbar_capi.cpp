// C interface of the floating toolbar's placement.
#include "features/capture/ui/toolbar_layout.h"
#include "quobi/core.h"
#include "runtime/boundary.h"

namespace ui = qs::features::capture::ui;

// Passes the eight measurements straight to measured_toolbar_frame and returns its x, y, width and
// height as a CoreDoubleArray built by make_doubles.
extern "C" CoreDoubleArray capture_ui_measured_toolbar_frame(double screen_width, double screen_height,
                                                             double selection_x, double selection_y,
                                                             double selection_width, double selection_height,
                                                             double toolbar_width, double toolbar_height) {
  auto frame = ui::measured_toolbar_frame(screen_width, screen_height, selection_x, selection_y, selection_width,
                                          selection_height, toolbar_width, toolbar_height);
  return qs::runtime::make_doubles(frame);
}

// The same for toolbar_frame: the last argument is the panel's width, where 0 or less gives the
// panelless 40-unit height, and the answered size is the one toolbar_frame fixes, not the one
// passed in.
extern "C" CoreDoubleArray capture_ui_toolbar_frame(double screen_width, double screen_height, double selection_x,
                                                    double selection_y, double selection_width,
                                                    double selection_height, double toolbar_width,
                                                    double panel_width) {
  auto frame = ui::toolbar_frame(screen_width, screen_height, selection_x, selection_y, selection_width,
                                 selection_height, toolbar_width, panel_width);
  return qs::runtime::make_doubles(frame);
}

// C interface of the recording countdown panel.
#include "features/recording/ui/countdown.h"
#include "quobi/core.h"
#include "runtime/boundary.h"

namespace ui = qs::features::recording::ui;

// Exposes the countdown panel's text, layout and hit test to C callers, passing the flow handle,
// point and view size through unchanged.
extern "C" CoreString recording_ui_text(int32_t flow) {
  std::u16string text = ui::panel_text(flow);
  // An empty panel text becomes the runtime's empty text rather than a text built from zero units.
  return text.empty() ? qs::runtime::empty_text() : qs::runtime::make_text(text);
}

extern "C" CoreDoubleArray recording_ui_frame(int32_t flow, double width, double height) {
  return qs::runtime::make_doubles(ui::panel_frame(flow, width, height));
}

extern "C" int32_t recording_ui_hit(int32_t flow, double x, double y, double width, double height) {
  return ui::panel_hit(flow, x, y, width, height);
}

// C interface of capture UI sessions.
#include "features/capture/ui/capture_ui.h"
#include "quobi/core.h"

namespace ui = qs::features::capture::ui;

// Answers the new handle, or 0 when the size is refused or no handle is left.
extern "C" int32_t capture_ui_open(double width, double height) { return ui::open(width, height); }

// Answers 0 in every case, including unknown and zero handles.
extern "C" int32_t capture_ui_close(int32_t session) {
  ui::close(session);
  return 0;
}

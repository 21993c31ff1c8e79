// C interface of the video editor UI.
#include "features/video_editor/ui/video_ui.h"
#include "quobi/core.h"
#include "runtime/boundary.h"
#include "shared/protocol/request.h"

namespace ui = qs::features::video_editor::ui;

extern "C" {

// Passes the snapshot to ui::open and returns its int32 result unchanged as the handle for the
// other calls.
int32_t video_ui_open(CoreString snapshot) { return ui::open(qs::runtime::view(snapshot)); }

// The reference-capturing lambda runs inside the protocol response helper, which turns its result
// into the returned string.
CoreString video_ui_event(int32_t handle, CoreString event) {
  return qs::shared::protocol::response([&] { return ui::event(handle, qs::runtime::view(event)); });
}

CoreString video_ui_frame(int32_t handle, double width, double height) {
  return qs::shared::protocol::response([&] { return ui::frame(handle, width, height); });
}

// Returns 0 whatever ui::close does.
int32_t video_ui_close(int32_t handle) {
  ui::close(handle);
  return 0;
}

}  // extern "C"

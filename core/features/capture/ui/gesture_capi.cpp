// C interface of drawing gesture events.
#include "features/capture/ui/gesture.h"
#include "quobi/core.h"
#include "runtime/boundary.h"
#include "shared/protocol/request.h"

namespace ui = qs::features::capture::ui;

// Views the request text, handles it, and lets response turn the result or the error into reply
// text. In the tests, the caller releases both strings with core_release.
extern "C" CoreString capture_ui_event(CoreString request) {
  return qs::shared::protocol::response([&] { return ui::capture_ui_event(qs::runtime::view(request)); });
}

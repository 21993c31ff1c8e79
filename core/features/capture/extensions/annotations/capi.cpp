// C interface of the capture editor's annotation contributions.
#include "features/capture/extensions/annotations/numbered_rectangle.h"
#include "quobi/core.h"
#include "runtime/boundary.h"
#include "shared/protocol/request.h"

namespace annotations = qs::features::capture::extensions::annotations;

// C entry point. The request string is read as a view, and response turns the handler's Result
// into the reply string returned to the caller.
extern "C" CoreString image_contribution_command(CoreString request) {
  return qs::shared::protocol::response([&] { return annotations::contribution_command_json(qs::runtime::view(request)); });
}

// C interface of the image session's own drawing gestures.
#include "features/capture/session_gestures.h"
#include "quobi/core.h"
#include "runtime/boundary.h"

namespace capture = qs::features::capture;

// Forwards unchanged to the session-gesture function of the same name and returns its answer.
extern "C" int32_t image_session_shape_begin(int32_t session, int32_t kind, int32_t colour, int32_t shape, double x,
                                             double y, double stroke, double opacity, double block_size) {
  return capture::image_session_shape_begin(session, kind, colour, shape, x, y, stroke, opacity, block_size);
}

// The only conversion here: the C string handle becomes a u16string_view through runtime::view
// before it is forwarded with every other argument.
extern "C" int32_t image_session_tool_begin(int32_t session, CoreString command, int32_t colour, int32_t shape,
                                            double x, double y, double stroke, double opacity, double block_size) {
  return capture::image_session_tool_begin(session, qs::runtime::view(command), colour, shape, x, y, stroke, opacity,
                                           block_size);
}

// Forwards one step of the gesture in progress (phase and point) and returns the callee's answer.
extern "C" int32_t image_session_shape_event(int32_t session, int32_t phase, double x, double y) {
  return capture::image_session_shape_event(session, phase, x, y);
}

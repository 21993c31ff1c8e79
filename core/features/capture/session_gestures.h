// Drawing gestures that an image session runs itself: begin, move, end and cancel a drag on the
// session's capture UI session, and at the end add the drawn annotation (or, for a numbered
// rectangle drag, its frame and label) to the session's document. A drag for the capture
// toolbar's active plug-in tool instead hands the dragged rectangle to the plug-in.
#pragma once

#include <cstdint>
#include <string_view>

namespace qs::features::capture {

// Begins a gesture of the tool kind with the colour 0xRRGGBB; 1 when it began, else 0.
int32_t image_session_shape_begin(int32_t session, int32_t kind, int32_t colour, int32_t shape, double x, double y,
                                  double stroke, double opacity, double block_size);
// Begins a drag-rectangle tool's gesture (a plain rectangle; the shape is not used); 1 when it
// began, else 0.
int32_t image_session_tool_begin(int32_t session, std::u16string_view command, int32_t colour, int32_t shape,
                                 double x, double y, double stroke, double opacity, double block_size);
// Phase 0 move, 1 end, 2 cancel; 1 when the event was accepted, else 0. An end is refused when
// the document moved since the begin, and then adds nothing. The end of a plug-in drag adds
// nothing either: it queues the toolbar's plug-in run for the dragged rectangle.
int32_t image_session_shape_event(int32_t session, int32_t phase, double x, double y);

// Ends the session's plug-in drag, if it has one, and its gesture. The toolbar calls it
// whenever it queues an effect or closes.
void toolbar_plugin_cancel(int32_t session);
// True while the session has a plug-in drag.
bool toolbar_plugin_active(int32_t session);

}  // namespace qs::features::capture

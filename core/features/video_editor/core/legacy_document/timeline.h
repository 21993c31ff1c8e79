// Pure numeric helpers of the legacy timeline: trim-handle positions, ruler steps and the
// mapping between time and horizontal position. Arguments outside their domain give NaN.
#pragma once

#include <cstdint>

namespace qs::features::video_editor::core::legacy_document {

// Where a trim handle (edge 0 start, 1 end) dragged to value lands, in whole milliseconds,
// keeping at least minimum_gap between the handles.
double timeline_trim_boundary(int32_t edge, double value, double start, double end, double duration,
                              double minimum_gap);

// The smallest of 1, 2, 5, 10, 20, 50, ... that keeps ruler ticks at least minimum_spacing apart.
double timeline_tick_step(double span, double width, double minimum_spacing);

// The time under x on a timeline of the given duration drawn from left over width; clamped.
double timeline_time_for_x(double x, double duration, double left, double width);

// The x of a time (clamped to the duration) on the same timeline.
double timeline_x_for_time(double time, double duration, double left, double width);

}  // namespace qs::features::video_editor::core::legacy_document

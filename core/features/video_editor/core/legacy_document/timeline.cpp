/*
 * Implements the timeline's pure numeric helpers. Each one first checks that all arguments are
 * finite and inside their domain, and returns quiet NaN otherwise, so callers test with isnan and
 * need no error path. Trim handles snap to whole milliseconds and keep a gap rounded up to whole
 * milliseconds. The ruler step is picked from exact powers of ten, and time and x map linearly
 * with clamping at both ends.
 */
#include "features/video_editor/core/legacy_document/timeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qs::features::video_editor::core::legacy_document {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// False for NaN, since NaN never compares equal. Callers check finiteness first.
bool whole(double value) { return std::floor(value) == value; }

// Nearest integer, halves up; exact for every non-negative double.
double round_half_up(double value) {
  double floor = std::floor(value);
  return value - floor >= 0.5 ? floor + 1 : floor;
}

// left + width > left rejects a width too small to move left at its magnitude; for example, 1e17 +
// 1 equals 1e17.
bool valid_axis(double position, double duration, double left, double width) {
  return std::isfinite(position) && std::isfinite(left) && std::isfinite(duration) && duration > 0 &&
         std::isfinite(width) && width > 0 && std::isfinite(left + width) && left + width > left;
}

}  // namespace

double timeline_trim_boundary(int32_t edge, double value, double start, double end, double duration,
                              double minimum_gap) {
  bool valid = (edge == 0 || edge == 1) && std::isfinite(value) && std::isfinite(start) && std::isfinite(end) &&
               std::isfinite(duration) && std::isfinite(minimum_gap) && minimum_gap > 0 && end <= duration &&
               start < end && start >= 0 && duration >= 1 && whole(start) && whole(end) && whole(duration);
  if (!valid) return kNaN;
  // The gap is rounded up to whole ms and capped at the duration: 0.2 becomes 1, and 100 on a 5 ms
  // source becomes 5.
  double gap = std::min(std::ceil(minimum_gap), duration);
  double target = value < 0 ? 0 : round_half_up(std::min(value, duration));
  // With end 9,000 and gap 500, the start handle cannot pass 8,500. If end < gap there is no room,
  // and the result is NaN.
  if (edge == 0) return end < gap ? kNaN : std::min(target, end - gap);
  // The end handle must stay at least start + gap. Dragging to 1,200 with start 1,000 gives 1,500.
  return start > duration - gap ? kNaN : std::max(target, start + gap);
}

double timeline_tick_step(double span, double width, double minimum_spacing) {
  if (!(std::isfinite(span) && span > 0 && std::isfinite(width) && width > 0 && std::isfinite(minimum_spacing) &&
        minimum_spacing > 0)) {
    return kNaN;
  }
  // The time covered by minimum_spacing points: 10,000 / 800 × 60 = 750.
  double x = span / width * minimum_spacing;
  if (!std::isfinite(x)) return kNaN;
  // Exact powers of ten, so that a step lands on the decade it names.
  double power = 1;
  // For 750, power climbs 1, 10, 100, 1,000 until x ≤ 5 × power. Then 750 ≤ 1,000 returns 1,000.
  for (int exponent = 1; x > 5 * power; ++exponent) power = std::pow(10.0, exponent);
  if (x <= power) return power;
  if (x <= 2 * power) return 2 * power;
  return 5 * power;
}

double timeline_time_for_x(double x, double duration, double left, double width) {
  if (!valid_axis(x, duration, left, width)) return kNaN;
  if (x <= left) return 0;
  if (x >= left + width) return duration;
  // Linear inside the axis: with left 100, width 400 and duration 8,000, x 300 gives 4,000.
  return duration * (x - left) / width;
}

double timeline_x_for_time(double time, double duration, double left, double width) {
  if (!valid_axis(time, duration, left, width)) return kNaN;
  return left + width * std::clamp(time, 0.0, duration) / duration;
}

}  // namespace qs::features::video_editor::core::legacy_document

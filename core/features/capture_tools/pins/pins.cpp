/*
 * Pure rules for pinned image windows: a three-state feature life cycle, how events change a pin's
 * hidden flag, which visibility action applies, and the opacity, zoom and scale steps. Pin kinds 1
 * to 3 are valid; other kinds answer 0 or keep the hidden flag. resize_frame turns a drag on a
 * handle, as hit_handle numbers them, into a new frame bounded by scale(). Most geometry functions
 * answer 0 for non-finite or non-positive input.
 */
#include "features/capture_tools/pins/pins.h"

#include <algorithm>
#include <cmath>

namespace qs::features::capture_tools::pins {
namespace {

bool valid_kind(int32_t kind) { return kind >= 1 && kind <= 3; }
bool positive(double v) { return std::isfinite(v) && v > 0; }
int32_t flag(int32_t v) { return v != 0 ? 1 : 0; }

constexpr double kZoomIn = 1.1;
constexpr double kZoomOut = 0.9090909090909091;  // 1 / 1.1

}  // namespace

int32_t feature_can_invoke(int32_t state) { return state == 1 ? 1 : 0; }

// 0 moves to 1 on event 0, 1 to 2 on event 1, and 2 back to 0 on event 2; any other event keeps
// the state.
int32_t feature_transition(int32_t state, int32_t event) {
  switch (state) {
    case 0:
      return event == 0 ? 1 : 0;
    case 1:
      return event == 1 ? 2 : 1;
    case 2:
      return event == 2 ? 0 : 2;
    default:
      return 0;
  }
}

int32_t hidden_after(int32_t kind, int32_t event, int32_t hidden, int32_t click_through, int32_t selected) {
  int32_t keep = flag(hidden);
  if (!valid_kind(kind)) return keep;
  bool through = click_through != 0;
  switch (event) {
    // Events 1 and 2 show or hide only a selected pin that is not click-through.
    case 1:
    case 2:
      if (through || selected == 0) return keep;
      return event == 2 ? 1 : 0;
    case 3:
    case 4:
      // Events 3 and 4 also reach a click-through pin of kind 2; event 6 likewise reaches kind 3.
      if (kind != 2 && through) return keep;
      return event == 4 ? 1 : 0;
    case 6:
      if (kind != 3 && through) return keep;
      return 0;
    default:
      return keep;
  }
}

int32_t visibility_action(int32_t kind, int32_t has_selection, int32_t selected_hidden, int32_t selected_click_through,
                          int32_t any_hidden, int32_t recovery_key_registered) {
  if (!valid_kind(kind)) return 0;
  bool registered = recovery_key_registered != 0;
  // Kind 2 needs the recovery key before any other check; kind 1 needs it only after the selection
  // cases.
  if (kind == 2 && !registered) return 5;
  // Checks run in order, so a click-through selection wins over a hidden one.
  if (has_selection != 0 && selected_click_through != 0) return 0;
  if (has_selection != 0 && selected_hidden != 0) return 1;
  if (has_selection == 0 && any_hidden != 0) return 3;
  if (kind == 1 && !registered) return 5;
  return has_selection != 0 ? 2 : 4;
}

double opacity(int32_t kind, int32_t direction, double value) {
  if (!valid_kind(kind)) return 0;
  // Kind 2 counts in whole steps of 26 up to 255; the others in tenths up to 1. The step is
  // also the floor.
  double ceiling = kind == 2 ? 255 : 1.0;
  // E.g. kind 2 at 250 stepping up gives 276, held to 255; 20 stepping down gives 26; a non-finite
  // value jumps to the ceiling.
  double step = kind == 2 ? 26 : 0.1;
  if (!std::isfinite(value)) return ceiling;
  if (direction > 0) value += step;
  if (direction < 0) value -= step;
  double result = std::max(step, std::min(ceiling, value));
  // Flooring after the clamp keeps kind 2 whole: 100.7 plus 26 answers 126.
  return kind == 2 ? std::floor(result) : result;
}

double zoom_step(int32_t direction, double scale) {
  if (!std::isfinite(scale)) return 0;
  // Direction 0 keeps the scale; no limits are applied, and only overflow gives 0.
  double factor = direction > 0 ? kZoomIn : direction < 0 ? kZoomOut : 1;
  double result = scale * factor;
  return std::isfinite(result) ? result : 0;
}

double initial_scale(double source_width, double source_height, double area_width, double area_height) {
  if (!positive(source_width) || !positive(source_height) || !positive(area_width) || !positive(area_height)) return 0;
  // Fits 75% of the area and never enlarges: 2000 by 1000 in 1200 by 800 gives min(1, 0.45, 0.6) =
  // 0.45.
  return std::min({1.0, 0.75 * area_width / source_width, 0.75 * area_height / source_height});
}

double scale(int32_t kind, double requested, double source_width, double source_height, double area_width,
             double area_height) {
  if (!valid_kind(kind) || !std::isfinite(requested) || !positive(source_width) || !positive(source_height) ||
      !positive(area_width) || !positive(area_height))
    return 0;
  double f = kind == 1 ? 0.95 : 1.0;
  // Kind 1 leaves a 5% margin; the cap is 8 or whatever fits the area, e.g. 1.824 for a 1000 by
  // 500 source on 1920 by 1080.
  double upper = std::min({8.0, f * area_width / source_width, f * area_height / source_height});
  // When the fitting cap is under 0.1, the floor drops to it, so the answer is the cap.
  double lower = std::min(0.1, upper);
  return std::max(lower, std::min(upper, requested));
}

std::array<double, 5> resize_frame(int32_t kind, int32_t handle, double start_x, double start_y, double source_width,
                                   double source_height, double start_scale, double dx, double dy, Rect area) {
  constexpr std::array<double, 5> kRefused{};
  // 0 and combinations of opposite edges are refused.
  bool accepted_handle = handle == 1 || handle == 2 || handle == 4 || handle == 5 || handle == 6 || handle == 8 ||
                         handle == 9 || handle == 10;
  if (!valid_kind(kind) || !accepted_handle || !std::isfinite(start_x) || !std::isfinite(start_y) ||
      !std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(area.x) || !std::isfinite(area.y) ||
      !positive(source_width) || !positive(source_height) || !positive(area.width) || !positive(area.height) ||
      !positive(start_scale))
    return kRefused;
  // Bit 1 drags the low-x edge, 2 the high-x, 4 the low-y and 8 the high-y.
  double hx = (handle & 1) ? -1 : (handle & 2) ? 1 : 0;
  double vy = (handle & 4) ? -1 : (handle & 8) ? 1 : 0;
  // The displacement is projected on the direction of the dragged edge or corner, so a corner
  // follows the mouse along the image's diagonal.
  double m = std::max(source_width, source_height);
  double u = hx * source_width / m;
  double w = vy * source_height / m;
  // Dragging the high-x edge of a 400 by 200 image 40 units adds 40 / 400 = 0.1; the corner
  // dragged 40, 20 adds (0.1 + 0.025) / 1.25 = 0.1. An accepted handle never gives a zero divisor.
  double candidate = start_scale + ((dx / m) * u + (dy / m) * w) / (u * u + w * w);
  if (!std::isfinite(candidate)) return kRefused;
  double s = scale(kind, candidate, source_width, source_height, area.width, area.height);
  if (!(s > 0)) return kRefused;
  double new_width = source_width * s;
  double new_height = source_height * s;
  double old_width = source_width * start_scale;
  double old_height = source_height * start_scale;
  // The edge opposite the dragged one stays; an axis no dragged edge touches keeps its centre.
  auto anchor = [](double direction) { return direction < 0 ? 1.0 : direction > 0 ? 0.0 : 0.5; };
  double x = start_x + anchor(hx) * (old_width - new_width);
  double y = start_y + anchor(vy) * (old_height - new_height);
  if (!std::isfinite(x) || !std::isfinite(y)) return kRefused;
  x = std::max(area.x, std::min(area.x + area.width - new_width, x));
  y = std::max(area.y, std::min(area.y + area.height - new_height, y));
  return {x, y, new_width, new_height, s};
}

int32_t hit_handle(double width, double height, double x, double y, double margin) {
  if (!positive(width) || !positive(height) || !std::isfinite(x) || !std::isfinite(y) || x < 0 || x > width || y < 0 ||
      y > height || !positive(margin))
    return 0;
  // Bands are at most a third of each side, so opposite bands never overlap: width 30 with margin
  // 12 gives 10, x 5 answers 1 and x 25 answers 2.
  double mx = std::min(margin, width / 3);
  double my = std::min(margin, height / 3);
  int32_t horizontal = x <= mx ? 1 : x >= width - mx ? 2 : 0;
  int32_t vertical = y <= my ? 4 : y >= height - my ? 8 : 0;
  // A corner sets one bit of each axis, e.g. 1 | 4 = 5.
  return horizontal | vertical;
}

double scroll_scale(double scale, double delta) {
  if (!positive(scale) || !std::isfinite(delta)) return 0;
  double result = scale * std::pow(1.1, std::clamp(delta, -32.0, 32.0));
  return std::isfinite(result) ? result : 0;
}

}  // namespace qs::features::capture_tools::pins

/*
 * Computes the geometry of a selection rectangle: dragging one handle or the whole rectangle
 * within bounds, testing a point against the border band or the interior, placing the eight
 * handles and finding the handle under a point, and the rectangle spanned by two points.
 * hit_handle asks handle_position for each handle in index order, so where squares overlap the
 * lowest index wins. Every function is pure and keeps no state.
 */
#include "shared/geometry/selection.h"

#include <algorithm>
#include <cmath>

namespace qs::shared::geometry {
namespace {

// Half-open containment; an empty or inverted rectangle contains nothing.
bool half_open_contains(double x, double y, double w, double h, double px, double py) {
  // Written as !(w > 0) so a NaN width or height also contains nothing.
  if (!(w > 0) || !(h > 0)) return false;
  return x <= px && px < x + w && y <= py && py < y + h;
}

// When low exceeds high, as for a rectangle wider than the bounds, low is returned: value 5, low
// 0, high -10 gives max(0, min(5, -10)) = 0.
double clamp_low_wins(double value, double low, double high) { return std::max(low, std::min(value, high)); }

}  // namespace

Rect transform(int handle, bool signed_extents, Rect r, double anchor_x, double anchor_y, double pointer_x,
               double pointer_y, Rect bounds, double m) {
  double dx = pointer_x - anchor_x;
  double dy = pointer_y - anchor_y;
  double bounds_right = bounds.x + bounds.width;
  double bounds_bottom = bounds.y + bounds.height;
  // Handles above 7 leave the rectangle as it was; every negative handle moves the whole
  // rectangle.
  if (handle > 7) return r;
  if (handle < 0) {
    double low_x = bounds.x;
    double high_x = bounds_right - r.width;
    double low_y = bounds.y;
    double high_y = bounds_bottom - r.height;
    if (signed_extents) {
      // A negative width spans x + width to x, so x is kept between bounds.x - width and the right
      // bound: x 30, width -20 in bounds 0..100 keeps x within 20..100.
      if (r.width < 0) {
        low_x = bounds.x - r.width;
        high_x = bounds_right;
      }
      if (r.height < 0) {
        low_y = bounds.y - r.height;
        high_y = bounds_bottom;
      }
    }
    return {clamp_low_wins(r.x + dx, low_x, high_x), clamp_low_wins(r.y + dy, low_y, high_y), r.width, r.height};
  }
  double left = r.x;
  double right = r.x + r.width;
  double top = r.y;
  double bottom = r.y + r.height;
  // Each side moves by the pointer travel, is clamped to its bound, then held at least m from the
  // opposite side, so the minimum size wins: handle 0 on {10, 10, 20, 20} moved by 50 with m 2
  // gives left = min(30 - 2, max(0, 60)) = 28.
  if (handle == 0 || handle == 6 || handle == 7) left = std::min(right - m, std::max(bounds.x, left + dx));
  if (handle == 2 || handle == 3 || handle == 4) right = std::max(left + m, std::min(bounds_right, right + dx));
  if (handle == 0 || handle == 1 || handle == 2) top = std::min(bottom - m, std::max(bounds.y, top + dy));
  if (handle == 4 || handle == 5 || handle == 6) bottom = std::max(top + m, std::min(bounds_bottom, bottom + dy));
  return {left, top, right - left, bottom - top};
}

bool border_contains(Rect r, double px, double py, double t) {
  // With r 0, 0, 100, 100 and t 5 the grown rectangle spans -5..105 and the shrunk one 5..95, so x
  // 3 lies in the band, x 50 does not, and x 105 falls past the half-open edge. A rectangle
  // narrower than 2t has an empty shrunk rectangle, so all of the grown one counts.
  bool in_grown = half_open_contains(r.x - t, r.y - t, r.width + 2 * t, r.height + 2 * t, px, py);
  bool in_shrunk = half_open_contains(r.x + t, r.y + t, r.width - 2 * t, r.height - 2 * t, px, py);
  return in_grown && !in_shrunk;
}

bool contains(Rect r, double px, double py) {
  // Normalises negative extents so that the corner order does not matter.
  double x0 = std::min(r.x, r.x + r.width);
  double x1 = std::max(r.x, r.x + r.width);
  double y0 = std::min(r.y, r.y + r.height);
  double y1 = std::max(r.y, r.y + r.height);
  return x0 <= px && px <= x1 && y0 <= py && py <= y1;
}

std::pair<double, double> handle_position(int handle, int mode, Rect r) {
  double mid_x = r.x + r.width / 2;
  double mid_y = r.y + r.height / 2;
  if (mode == 1) {
    // Truncation goes toward zero: a middle of 2.5 becomes 2 and -2.5 becomes -2.
    mid_x = std::trunc(mid_x);
    mid_y = std::trunc(mid_y);
  }
  double right = r.x + r.width;
  double bottom = r.y + r.height;
  switch (handle) {
    case 0: return {r.x, r.y};
    case 1: return {mid_x, r.y};
    case 2: return {right, r.y};
    case 3: return {right, mid_y};
    case 4: return {right, bottom};
    case 5: return {mid_x, bottom};
    case 6: return {r.x, bottom};
    case 7: return {r.x, mid_y};
    // Unknown handles, negative ones included, give the origin.
    default: return {0, 0};
  }
}

int hit_handle(int mode, Rect r, double px, double py, double half) {
  for (int i = 0; i < 8; ++i) {
    auto [hx, hy] = handle_position(i, mode, r);
    // Each square is half-open: the left and top edges count, the right and bottom do not.
    if (hx - half <= px && px < hx + half && hy - half <= py && py < hy + half) return i;
  }
  return -1;
}

Rect region(double x1, double y1, double x2, double y2) {
  // Corners (10, 20) and (4, 2) give 4, 2, 6, 18.
  return {std::min(x1, x2), std::min(y1, y2), std::fabs(x2 - x1), std::fabs(y2 - y1)};
}

}  // namespace qs::shared::geometry

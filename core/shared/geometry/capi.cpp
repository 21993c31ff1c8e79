// C interface of the selection geometry.
#include "quobi/core.h"
#include "runtime/boundary.h"
#include "shared/geometry/selection.h"

namespace geometry = qs::shared::geometry;
using qs::runtime::make_doubles;

extern "C" {

// Returns a new four-double array (x, y, width, height) owned by the caller; any nonzero
// signed_extents counts as true.
CoreDoubleArray selection_transform(int32_t handle, int32_t signed_extents, double x, double y, double width,
                                    double height, double anchor_x, double anchor_y, double pointer_x,
                                    double pointer_y, double bounds_x, double bounds_y, double bounds_width,
                                    double bounds_height, double minimum_size) {
  geometry::Rect r = geometry::transform(handle, signed_extents != 0, {x, y, width, height}, anchor_x, anchor_y,
                                         pointer_x, pointer_y, {bounds_x, bounds_y, bounds_width, bounds_height},
                                         minimum_size);
  return make_doubles({r.x, r.y, r.width, r.height});
}

int32_t selection_border_contains(double x, double y, double width, double height, double point_x, double point_y,
                                  double tolerance) {
  // Booleans cross the boundary as 1 or 0.
  return geometry::border_contains({x, y, width, height}, point_x, point_y, tolerance) ? 1 : 0;
}

// Edges count as inside, and a rectangle with negative width or height is normalised first.
int32_t selection_contains(double x, double y, double width, double height, double point_x, double point_y) {
  return geometry::contains({x, y, width, height}, point_x, point_y) ? 1 : 0;
}

// Answers a handle index from 0 to 7, or -1 when no handle square holds the point.
int32_t selection_hit_handle(int32_t mode, double x, double y, double width, double height, double point_x,
                             double point_y, double half_size) {
  return geometry::hit_handle(mode, {x, y, width, height}, point_x, point_y, half_size);
}

// Returns a new two-double array; an unknown handle gives 0, 0.
CoreDoubleArray selection_handle_point(int32_t handle, int32_t mode, double x, double y, double width,
                                       double height) {
  auto [px, py] = geometry::handle_position(handle, mode, {x, y, width, height});
  return make_doubles({px, py});
}

// Returns the normalised rectangle between two corners as four doubles: (10, 20) and (4, 2) give
// 4, 2, 6, 18.
CoreDoubleArray selection_region(double x1, double y1, double x2, double y2) {
  geometry::Rect r = geometry::region(x1, y1, x2, y2);
  return make_doubles({r.x, r.y, r.width, r.height});
}

}  // extern "C"

// Geometry of an axis-aligned selection rectangle with eight resize handles. y grows downwards.
// Handles run clockwise from the top-left corner: 0 top-left, 1 top middle, 2 top-right,
// 3 right middle, 4 bottom-right, 5 bottom middle, 6 bottom-left, 7 left middle; a negative
// handle means the whole rectangle.
#pragma once

#include <utility>

namespace qs::shared::geometry {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The rectangle after dragging a handle (or the whole rectangle) by the pointer's travel from
// the anchor, kept inside the bounds with the minimum size winning over the bounds.
Rect transform(int handle, bool signed_extents, Rect r, double anchor_x, double anchor_y, double pointer_x,
               double pointer_y, Rect bounds, double minimum_size);

// The point lies inside r grown by the tolerance and not inside r shrunk by it (half-open).
bool border_contains(Rect r, double px, double py, double tolerance);

// The point lies in the normalised rectangle, edges included.
bool contains(Rect r, double px, double py);

// The first handle whose square of the given half size holds the point, else -1.
int hit_handle(int mode, Rect r, double px, double py, double half_size);

// A handle's position; mode 1 truncates the middle coordinate of the edge handles.
std::pair<double, double> handle_position(int handle, int mode, Rect r);

// The rectangle spanned by two points.
Rect region(double x1, double y1, double x2, double y2);

}  // namespace qs::shared::geometry

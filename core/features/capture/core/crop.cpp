/*
 * Intersects a requested rectangle with an image of sourceWidth by sourceHeight. It replies with
 * the clipped rectangle, or with empty_crop when nothing overlaps.
 */
#include "features/capture/core/crop.h"

#include <algorithm>

namespace qs::features::capture::core {

using shared::protocol::CoreError;
using shared::protocol::integer_field;
using shared::protocol::Object;
using shared::protocol::Result;
using shared::protocol::Value;

Result<Value> crop_rect(const Value &request) {
  // The first field that fails its integer range ends the request with that error.
  QS_TRY(source_width, integer_field(request, u"sourceWidth", 1, 32768));
  QS_TRY(source_height, integer_field(request, u"sourceHeight", 1, 32768));
  // x and y may be negative, so the requested rectangle may start outside the image.
  QS_TRY(x, integer_field(request, u"x", -32768, 32768));
  QS_TRY(y, integer_field(request, u"y", -32768, 32768));
  QS_TRY(width, integer_field(request, u"width", 1, 32768));
  QS_TRY(height, integer_field(request, u"height", 1, 32768));
  // Example: in a 100 by 80 image, x = -10 and width = 30 give left 0 and right 20, so the clipped
  // width is 20.
  double right = std::min(source_width, x + width);
  double left = std::max(x, 0.0);
  double bottom = std::min(source_height, y + height);
  double top = std::max(y, 0.0);
  // Touching edges give zero area and count as no overlap, as with x = 100 in a 100-wide image.
  if (right <= left || bottom <= top) {
    return CoreError{u"empty_crop", u"The selected region does not intersect the image"};
  }
  Object rect;
  rect.append(u"x", left);
  rect.append(u"y", top);
  rect.append(u"width", right - left);
  rect.append(u"height", bottom - top);
  Object reply = shared::protocol::ok_object();
  reply.append(u"rect", Value(std::move(rect)));
  return Value(std::move(reply));
}

}  // namespace qs::features::capture::core

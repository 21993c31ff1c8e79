/*
 * Checks a crop object against the frame size and rebuilds it with only x, y, width and height, in
 * that order, whatever order or extra members the input had.
 */
#include "features/video_editor/core/legacy_document/crop.h"

namespace qs::features::video_editor::core::legacy_document {

using shared::protocol::integer_field;
using shared::protocol::invalid_input;
using shared::protocol::Object;
using shared::protocol::Result;
using shared::protocol::Value;

Result<Value> normalize_crop(const Value &crop, double width, double height) {
  if (crop.is_null()) return Value();
  if (!crop.is_object()) return invalid_input(u"Invalid crop");
  // x and y stop 2 short of the edge so a 2-pixel crop still fits; width and height are bounded by
  // what is left, e.g. x 100 in a 1920-wide frame allows widths 2 to 1820.
  QS_TRY(x, integer_field(crop, u"x", 0, width - 2));
  QS_TRY(y, integer_field(crop, u"y", 0, height - 2));
  QS_TRY(w, integer_field(crop, u"width", 2, width - x));
  QS_TRY(h, integer_field(crop, u"height", 2, height - y));
  Object rect;
  rect.append(u"x", x);
  rect.append(u"y", y);
  rect.append(u"width", w);
  rect.append(u"height", h);
  return Value(std::move(rect));
}

}  // namespace qs::features::video_editor::core::legacy_document

/*
 * Answers canvas selection requests on JSON values: "hit" finds which annotation lies under a
 * point and "transform" moves or resizes one annotation by a pointer drag. image_selection reads
 * the pointer x and y first, then routes by action. Hit testing runs through image_hit_index,
 * which asks annotation_hit per annotation; annotation_hit picks a per-type geometry test and
 * widens outlines by tolerance plus half the stroke. Both actions validate annotations with
 * image_annotation and wrap their answer under "document" in an ok reply.
 */
#include "features/capture/core/selection.h"

#include <algorithm>
#include <cmath>

#include "shared/geometry/selection.h"

namespace qs::features::capture::core {

using shared::geometry::Rect;
using shared::protocol::integer_field;
using shared::protocol::invalid_input;
using shared::protocol::Object;
using shared::protocol::object_field;

namespace {

double squared(double v) { return v * v; }

// Distance from point p to segment a–b. Projects p onto the line, clamps the parameter to [0, 1]
// so the nearest point stays on the segment, and falls back to endpoint a when the segment has
// zero length.
double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  double vx = bx - ax;
  double vy = by - ay;
  double length2 = vx * vx + vy * vy;
  double t = length2 > 0 ? std::clamp(((px - ax) * vx + (py - ay) * vy) / length2, 0.0, 1.0) : 0.0;
  return std::hypot(px - (ax + t * vx), py - (ay + t * vy));
}

// Hits the shaft and the two head wings. A missing end defaults to the start point, giving a
// zero-length arrow whose wings collapse onto the tip.
bool arrow_hit(const Value &a, double px, double py, double reach, double stroke) {
  double x = image_number(a, u"x", 0);
  double y = image_number(a, u"y", 0);
  double x2 = image_number(a, u"x2", x);
  double y2 = image_number(a, u"y2", y);
  if (segment_distance(px, py, x, y, x2, y2) <= reach) return true;
  double length = std::hypot(x2 - x, y2 - y);
  double wing1x = x2, wing1y = y2, wing2x = x2, wing2y = y2;
  if (length > 0) {
    double ux = (x2 - x) / length;
    double uy = (y2 - y) / length;
    // Head length is at least 14 or 3.5 strokes, but never more than 45% of the arrow. For a
    // 100-long arrow with stroke 3: min(45, max(10.5, 14)) = 14; for a 10-long arrow: min(4.5, 14)
    // = 4.5.
    double head = std::min(0.45 * length, std::max(3.5 * stroke, 14.0));
    double c = head * std::cos(0.5);
    double s = head * std::sin(0.5);
    // Each wing runs back from the tip along the shaft, turned by 0.5 radian to either side.
    wing1x = x2 - ux * c + uy * s;
    wing1y = y2 - uy * c - ux * s;
    wing2x = x2 - ux * c - uy * s;
    wing2y = y2 - uy * c + ux * s;
  }
  return segment_distance(px, py, wing1x, wing1y, x2, y2) <= reach ||
         segment_distance(px, py, wing2x, wing2y, x2, y2) <= reach;
}

bool annotation_hit(const Value &a, std::u16string_view type, double px, double py, double tolerance) {
  Rect box{image_number(a, u"x", 0), image_number(a, u"y", 0), image_number(a, u"width", 0),
           image_number(a, u"height", 0)};
  double stroke = image_number(a, u"stroke", 3);
  // Outlines are hit within a band of half the stroke plus the tolerance on each side of the drawn
  // line. Stroke defaults to 3.
  double reach = tolerance + stroke / 2;
  if (type == u"rect") return shared::geometry::border_contains(box, px, py, reach);
  if (type == u"ellipse") {
    if (!(box.width > 0 && box.height > 0)) return false;
    double cx = box.x + box.width / 2;
    double cy = box.y + box.height / 2;
    double a_axis = box.width / 2;
    double b_axis = box.height / 2;
    // Points outside the ellipse grown by reach miss. If reach reaches either semi-axis, the inner
    // ellipse vanishes, so everything inside the outer one hits. Otherwise only points on or
    // outside the shrunk ellipse hit. Example: width 4, reach 3 gives semi-axis 2, so the whole
    // interior counts.
    if (squared((px - cx) / (a_axis + reach)) + squared((py - cy) / (b_axis + reach)) > 1) return false;
    if (reach >= a_axis || reach >= b_axis) return true;
    return squared((px - cx) / (a_axis - reach)) + squared((py - cy) / (b_axis - reach)) >= 1;
  }
  if (type == u"arrow") return arrow_hit(a, px, py, reach, stroke);
  if (type == u"redact" && image_string(a, u"shape", u"rect") == u"ellipse") {
    if (!(box.width > 0 && box.height > 0)) return false;
    double cx = box.x + box.width / 2;
    double cy = box.y + box.height / 2;
    // Elliptic redactions are filled shapes tested without tolerance, so the corners of their box
    // miss.
    return squared((px - cx) / (box.width / 2)) + squared((py - cy) / (box.height / 2)) <= 1;
  }
  // Text, mosaic and rectangular redactions are hit anywhere inside their box, with no tolerance.
  // Other types, such as pencil, are never hit.
  if (type == u"text" || type == u"mosaic" || type == u"redact") return shared::geometry::contains(box, px, py);
  return false;
}

bool is_cover(std::u16string_view type) { return type == u"redact" || type == u"mosaic"; }

Value id_reply(Value id) {
  Object document;
  document.append(u"id", std::move(id));
  Object reply = shared::protocol::ok_object();
  reply.append(u"document", Value(std::move(document)));
  return Value(std::move(reply));
}

// Every annotation must pass image_annotation, so one invalid entry refuses the whole request.
// textOnly counts only as boolean true or the number 1.
Result<Value> hit(const Value &request, double x, double y) {
  QS_TRY(tolerance, selection_number(request, u"tolerance"));
  if (tolerance < 0) return invalid_input(u"Invalid hit tolerance");
  QS_TRY(annotations, image_array(request, u"annotations"));
  for (const Value &annotation : annotations.as_array()) {
    QS_TRY(checked, image_annotation(annotation));
    (void)checked;
  }
  const Value *text_only_value = request.find(u"textOnly");
  bool text_only = text_only_value != nullptr &&
                   ((text_only_value->is_bool() && text_only_value->as_bool()) ||
                    (text_only_value->is_number() && text_only_value->as_number() == 1));
  std::u16string_view selected = image_string(request, u"selectedID", u"");

  const auto &list = annotations.as_array();
  int index = image_hit_index(annotations, text_only, x, y, tolerance);
  if (index >= 0) return id_reply(*list[static_cast<size_t>(index)].find(u"id"));
  // Fallback: the interior of the currently selected rect or ellipse still returns it, so a
  // selected outline can be grabbed from inside. The loop stops at the first rect or ellipse
  // carrying the selected id.
  if (!text_only && !selected.empty()) {
    for (const Value &annotation : list) {
      std::u16string_view type = image_string(annotation, u"type", u"");
      if (image_string(annotation, u"id", u"") != selected || (type != u"rect" && type != u"ellipse")) continue;
      Rect box{image_number(annotation, u"x", 0), image_number(annotation, u"y", 0),
               image_number(annotation, u"width", 0), image_number(annotation, u"height", 0)};
      if (shared::geometry::contains(box, x, y)) return id_reply(Value(selected));
      break;
    }
  }
  // A null id means nothing was hit.
  return id_reply(Value());
}

// Moves the annotation by the pointer offset from the anchor inside the source image bounds, then
// validates again so the reply carries the completed annotation.
Result<Value> transform(const Value &request, double x, double y) {
  QS_TRY(given, object_field(request, u"annotation"));
  QS_TRY(annotation, image_annotation(given));
  QS_TRY(source_width, integer_field(request, u"sourceWidth", 1, kMaxImageSide));
  QS_TRY(source_height, integer_field(request, u"sourceHeight", 1, kMaxImageSide));
  QS_TRY(anchor_x, selection_number(request, u"anchorX"));
  QS_TRY(anchor_y, selection_number(request, u"anchorY"));
  // Handle -1 moves the whole shape. For arrows, 0 is the start point and 4 is the end point.
  QS_TRY(handle_number, integer_field(request, u"handle", -1, 7));
  int handle = static_cast<int>(handle_number);
  Rect bounds{0, 0, source_width, source_height};
  Object &members = annotation.mutable_object();

  if (image_string(annotation, u"type", u"") == u"arrow") {
    double x1 = image_number(annotation, u"x", 0);
    double y1 = image_number(annotation, u"y", 0);
    double x2 = image_number(annotation, u"x2", 0);
    double y2 = image_number(annotation, u"y2", 0);
    if (handle == -1) {
      // Passes the arrow to the shared transform as a rectangle spanned by its endpoints, with
      // width and height possibly negative. Both ends then stay inside the bounds whichever way
      // the arrow points.
      Rect moved = shared::geometry::transform(-1, true, {x1, y1, x2 - x1, y2 - y1}, anchor_x, anchor_y, x, y,
                                               bounds, 0);
      x1 = moved.x;
      y1 = moved.y;
      x2 = moved.x + moved.width;
      y2 = moved.y + moved.height;
    } else if (handle == 0) {
      x1 = std::max(0.0, std::min(source_width, x1 + x - anchor_x));
      y1 = std::max(0.0, std::min(source_height, y1 + y - anchor_y));
    } else if (handle == 4) {
      x2 = std::max(0.0, std::min(source_width, x2 + x - anchor_x));
      y2 = std::max(0.0, std::min(source_height, y2 + y - anchor_y));
    } else {
      return invalid_input(u"Arrows use endpoint handles");
    }
    members.set(u"x", Value(x1));
    members.set(u"y", Value(y1));
    members.set(u"x2", Value(x2));
    members.set(u"y2", Value(y2));
    // Width and height mirror the endpoint span, floored at 1. A zero-length arrow therefore
    // reports 1 by 1.
    members.set(u"width", Value(std::max(1.0, std::fabs(x2 - x1))));
    members.set(u"height", Value(std::max(1.0, std::fabs(y2 - y1))));
  } else {
    Rect r{image_number(annotation, u"x", 0), image_number(annotation, u"y", 0),
           image_number(annotation, u"width", 1), image_number(annotation, u"height", 1)};
    Rect moved = shared::geometry::transform(handle, false, r, anchor_x, anchor_y, x, y, bounds, 2);
    members.set(u"x", Value(moved.x));
    members.set(u"y", Value(moved.y));
    members.set(u"width", Value(moved.width));
    members.set(u"height", Value(moved.height));
  }
  QS_TRY(result, image_annotation(annotation));
  Object reply = shared::protocol::ok_object();
  reply.append(u"document", std::move(result));
  return Value(std::move(reply));
}

}  // namespace

// The negated comparison also rejects NaN.
Result<double> selection_number(const Value &object, std::u16string_view key) {
  const Value *value = object.find(key);
  if (value == nullptr || !value->is_number() || !(std::fabs(value->as_number()) <= kMaxCoordinate)) {
    return invalid_input(u"Invalid selection coordinate");
  }
  return value->as_number();
}

int image_hit_index(const Value &annotations, bool text_only, double x, double y, double tolerance) {
  const auto &list = annotations.as_array();
  // Pass 0 tests covers (redact and mosaic) and pass 1 tests everything else. A cover is returned
  // even when an outline lies above it. textOnly skips the cover pass.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 0 && text_only) continue;
    // Walks from the last entry to the first, so the latest-listed annotation wins. Entries that
    // are not objects are skipped.
    for (size_t i = list.size(); i-- > 0;) {
      const Value &a = list[i];
      if (!a.is_object()) continue;
      std::u16string_view type = image_string(a, u"type", u"");
      if (is_cover(type) != (pass == 0)) continue;
      if (text_only && type != u"text") continue;
      if (annotation_hit(a, type, x, y, tolerance)) return static_cast<int>(i);
    }
  }
  return -1;
}

Result<Value> image_selection(const Value &request) {
  // Both coordinates are required before the action is read, so an unknown action with a missing
  // coordinate reports the coordinate error.
  QS_TRY(x, selection_number(request, u"x"));
  QS_TRY(y, selection_number(request, u"y"));
  std::u16string_view action = image_string(request, u"action", u"");
  if (action == u"hit") return hit(request, x, y);
  if (action == u"transform") return transform(request, x, y);
  return invalid_input(u"Unknown selection operation");
}

}  // namespace qs::features::capture::core

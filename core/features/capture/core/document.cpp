// Creation of a new document and finalisation of a document for rendering.
#include "features/capture/core/reducer.h"

namespace qs::features::capture::core {

using shared::protocol::Array;
using shared::protocol::integer_field;
using shared::protocol::Object;
using shared::protocol::object_field;

namespace {

// The viewport covering the whole image, with members in x, y, width, height order.
Value whole_image(double width, double height) {
  Object viewport;
  viewport.reserve(4);
  viewport.append(u"x", Value(0));
  viewport.append(u"y", Value(0));
  viewport.append(u"width", Value(width));
  viewport.append(u"height", Value(height));
  return Value(std::move(viewport));
}

// The ok reply object, with the document under "document".
Value with_document(Value document) {
  Object reply = shared::protocol::ok_object();
  reply.append(u"document", std::move(document));
  return Value(std::move(reply));
}

}  // namespace

// Width and height must be integers from 1 to 32768.
Result<Value> create_document(const Value &request) {
  QS_TRY(width, integer_field(request, u"width", 1, kMaxImageSide));
  QS_TRY(height, integer_field(request, u"height", 1, kMaxImageSide));
  Value viewport = whole_image(width, height);
  // A viewport object is validated against the image with image_rect. An explicit null leaves the
  // document with a null viewport. An absent viewport or any other type keeps the whole image.
  if (const Value *requested = request.find(u"viewport")) {
    if (requested->is_object()) {
      QS_TRY(rect, image_rect(*requested, width, height));
      viewport = std::move(rect);
    } else if (requested->is_null()) {
      viewport = Value();
    }
  }
  Object document;
  document.reserve(8);
  document.append(u"schemaVersion", Value(1));
  document.append(u"width", Value(width));
  document.append(u"height", Value(height));
  // revision starts at 0, and each finalize raises it by one.
  document.append(u"revision", Value(0));
  document.append(u"viewport", std::move(viewport));
  document.append(u"annotations", Value(Array{}));
  document.append(u"undo", Value(Array{}));
  document.append(u"redo", Value(Array{}));
  return Value(std::move(document));
}

// Shifts every annotation by minus the viewport origin, resizes the document to the viewport and
// clears undo and redo. Example: with a viewport of x 10, y 20, width 100 and height 50, an
// annotation at (15, 25) moves to (5, 5) and the document becomes 100 by 50.
Result<Value> finalize_document(const Value &document) {
  if (!document.is_object()) return shared::protocol::invalid_input(u"document must be an object");
  QS_TRY(viewport, object_field(document, u"viewport"));
  // Viewport members that are not readable numbers fall back to 0.
  double x = image_number(viewport, u"x", 0);
  double y = image_number(viewport, u"y", 0);
  double width = image_number(viewport, u"width", 0);
  double height = image_number(viewport, u"height", 0);
  QS_TRY(annotations, image_array(document, u"annotations"));
  Array moved;
  moved.reserve(annotations.as_array().size());
  for (const Value &annotation : annotations.as_array()) {
    // One annotation that fails to translate fails the whole finalize.
    QS_TRY(next, image_translate(annotation, -x, -y));
    moved.push_back(std::move(next));
  }
  // A missing revision reads as 0, so the result's revision is 1.
  double revision = image_number(document, u"revision", 0);
  // Starting from the input keeps members that are not set below, such as schemaVersion.
  Value out = document;
  Object &members = out.mutable_object();
  members.set(u"annotations", Value(std::move(moved)));
  members.set(u"width", Value(width));
  members.set(u"height", Value(height));
  members.set(u"viewport", whole_image(width, height));
  members.set(u"undo", Value(Array{}));
  members.set(u"redo", Value(Array{}));
  members.set(u"revision", Value(revision + 1));
  return out;
}

Result<Value> image_create_request(const Value &request) {
  QS_TRY(document, create_document(request));
  return with_document(std::move(document));
}

Result<Value> image_finalize_request(const Value &request) {
  QS_TRY(document, object_field(request, u"document"));
  QS_TRY(finalized, finalize_document(document));
  return with_document(std::move(finalized));
}

}  // namespace qs::features::capture::core

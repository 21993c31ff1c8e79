// C interface of the annotation document operations.
#include "features/capture/core/crop.h"
#include "features/capture/core/reducer.h"
#include "features/capture/core/selection.h"
#include "quobi/core.h"
#include "runtime/boundary.h"

using namespace qs::shared::protocol;
namespace capture = qs::features::capture::core;

namespace {

// Runs a handler on a whole-document request read with the image request limits.
CoreString image_response(CoreString request, Result<Value> (*handler)(const Value &)) {
  // QS_TRY returns image_request's error early, so the handler only ever sees a parsed object.
  return response([&]() -> Result<Value> {
    QS_TRY(object, capture::image_request(qs::runtime::view(request)));
    return handler(object);
  });
}

}  // namespace

// Unlike the image entry points, crop_rect reads its request with request_object rather than
// image_request, so the image request limits do not apply.
extern "C" CoreString crop_rect(CoreString request) {
  return response([&]() -> Result<Value> {
    QS_TRY(object, request_object(request));
    return capture::crop_rect(object);
  });
}

// image_apply, image_create, image_finalize and image_selection differ only in the handler they
// pass to image_response.
extern "C" CoreString image_apply(CoreString request) { return image_response(request, capture::image_apply_request); }

extern "C" CoreString image_create(CoreString request) {
  return image_response(request, capture::image_create_request);
}

extern "C" CoreString image_finalize(CoreString request) {
  return image_response(request, capture::image_finalize_request);
}

extern "C" CoreString image_selection(CoreString request) {
  return image_response(request, capture::image_selection);
}

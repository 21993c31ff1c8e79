// C interface of the annotation document operations.
#include "features/capture/core/crop.h"
#include "quobi/core.h"

using namespace qs::shared::protocol;

extern "C" CoreString crop_rect(CoreString request) {
  return response([&]() -> Result<Value> {
    QS_TRY(object, request_object(request));
    return qs::features::capture::core::crop_rect(object);
  });
}

// Intersection of a requested crop rectangle with the image.
#pragma once

#include "shared/protocol/request.h"

namespace qs::features::capture::core {

shared::protocol::Result<shared::protocol::Value> crop_rect(const shared::protocol::Value &request);

}  // namespace qs::features::capture::core

// The crop rectangle of a video: null, or a rectangle of at least 2 by 2 pixels inside the frame.
#pragma once

#include "shared/protocol/request.h"

namespace qs::features::video_editor::core::legacy_document {

// Null stays null; an object becomes {"x","y","width","height"} checked against a source of
// width by height pixels (other members are dropped); anything else is "Invalid crop".
shared::protocol::Result<shared::protocol::Value> normalize_crop(const shared::protocol::Value &crop, double width,
                                                                 double height);

}  // namespace qs::features::video_editor::core::legacy_document

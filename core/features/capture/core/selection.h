// Annotation hit testing and handle transforms for the image canvas.
#pragma once

#include "features/capture/core/annotation.h"

namespace qs::features::capture::core {

// A number of magnitude at most 65,536 under the key, else "Invalid selection coordinate".
Result<double> selection_number(const Value &object, std::u16string_view key);

// Index of the annotation hit at (x, y): covers first, then the others, topmost first; -1 when
// nothing is hit. With text_only only text annotations count.
int image_hit_index(const Value &annotations, bool text_only, double x, double y, double tolerance);

// The image_selection handler ("hit" or "transform") on a parsed request; answers the reply.
Result<Value> image_selection(const Value &request);

}  // namespace qs::features::capture::core

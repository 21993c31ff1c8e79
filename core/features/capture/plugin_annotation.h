// The conversion of one annotation item of a plug-in's output into a document annotation.
// Plug-ins see only the selected region, so their items are placed relative to the viewport's
// origin and must lie inside it; only a stroked rectangle and a text box are accepted.
#pragma once

#include <cstdint>
#include <optional>

#include "shared/protocol/json.h"

namespace qs::features::capture {

// The item as an annotation in document coordinates ("type", "x", "y", "width", "height",
// "color" in lower case, then "stroke", or "text" and "fontSize"), without an id; nothing when
// the item breaks any rule. The viewport is the session document's.
std::optional<shared::protocol::Value> plugin_annotation(const shared::protocol::Value &item, double viewport_x,
                                                         double viewport_y, double viewport_width,
                                                         double viewport_height);

// The core-wide number of the next plug-in annotation batch, from 1. A plug-in call names the
// items it adds "plugin-<batch>-<index>" and stores the following number once its candidate
// was prepared, so two calls never hand out the same ids.
int32_t plugin_annotation_batch();
void set_plugin_annotation_batch(int32_t next);

}  // namespace qs::features::capture

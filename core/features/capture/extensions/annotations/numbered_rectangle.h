// The numbered rectangle: a dragged rectangle becomes a frame and a label that holds the next
// free number, so successive drags number the marked places 1, 2, 3 and so on.
#pragma once

#include <string_view>

#include "shared/protocol/json.h"
#include "shared/protocol/result.h"

namespace qs::features::capture::extensions::annotations {

using shared::protocol::Result;
using shared::protocol::Value;

inline constexpr std::u16string_view kNumberedRectangle = u"capture.numberedRectangle";
inline constexpr double kMaxRectangleNumber = 10000;

// The add command {"type":"add","annotations":[frame,label]} for a dragged rectangle, numbered
// after the highest number of this contribution among the annotations.
Result<Value> contribution_drag_command(std::u16string_view command, const Value &rectangle, const Value &annotations);

// The image_contribution_command handler on request text: the add command for the request's
// rectangle, checked against its document and expected revision by the reducer.
Result<Value> contribution_command_json(std::u16string_view request);

}  // namespace qs::features::capture::extensions::annotations

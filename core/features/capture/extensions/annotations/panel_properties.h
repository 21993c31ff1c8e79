// What the properties panel shows for a drawing tool, including the numbered rectangle that
// this package contributes, and the builder of its number-field descriptors.
#pragma once

#include <cstdint>
#include <string_view>

#include "shared/protocol/json.h"

namespace qs::features::capture::extensions::annotations {

// The command text of the numbered-rectangle contribution.
inline constexpr std::u16string_view kNumberedRectangle = u"capture.numberedRectangle";

// A StyleProperty bit mask (bit 0 colour ... bit 5 blockSize) of the properties the panel
// shows for a tool kind, shape variant and contribution ("" for none). A numbered rectangle has
// colour, opacity and stroke but no shape choice; any other contribution shows nothing.
int32_t property_visible_mask(int32_t tool, int32_t shape, std::u16string_view contribution);

// A "number" descriptor {"id","kind","label","tooltip","property","min","max","step",
// "displayScale","width","labelWidth"} whose range comes from the editor style table.
shared::protocol::Value numeric_descriptor(std::u16string_view id, std::u16string_view label, int32_t property);

}  // namespace qs::features::capture::extensions::annotations

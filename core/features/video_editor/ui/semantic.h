// Accessibility entries: one per drawn control, with its rectangle, identifier, role, label,
// value, enabled and focused state, and slider limits.
#pragma once

#include <string_view>

#include "features/video_editor/ui/model.h"
#include "shared/protocol/json.h"

namespace qs::features::video_editor::ui {

// The entry of an identifier, its rectangle and state taken from the catalogue.
shared::protocol::Value semantic(const UI &ui, std::u16string_view id, std::u16string_view role,
                                 shared::protocol::Value value);
// The same with the rectangle and enabled state already known to the caller.
shared::protocol::Value semantic(const UI &ui, std::u16string_view id, std::u16string_view role,
                                 shared::protocol::Value value, const Rect &rect, bool enabled);

}  // namespace qs::features::video_editor::ui

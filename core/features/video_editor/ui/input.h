// The handlers behind the dispatcher: control activation, keys, pointer gestures and the
// wheel in both modes, the legacy layout and the accessibility labels. The dispatcher and the
// frame reach them only through these declarations.
#pragma once

#include <string>
#include <string_view>

#include "features/video_editor/ui/model.h"
#include "shared/protocol/json.h"
#include "shared/protocol/result.h"

namespace qs::features::video_editor::ui {

// Activates a control by identifier (click, key or accessibility press).
void activate(UI &ui, shared::protocol::Array &effects, std::u16string_view id);
// One "key" event.
void keyboard(UI &ui, shared::protocol::Array &effects, std::u16string_view key, bool mod, bool shift);
// One pointer event in layout units; type "pointerDown", "pointerMove", anything else a release.
void project_pointer(UI &ui, shared::protocol::Array &effects, std::u16string_view type, double x, double y);
void legacy_pointer(UI &ui, shared::protocol::Array &effects, std::u16string_view type, double x, double y);
// One "scroll" event of a project session; reads its own members.
shared::protocol::Result<bool> project_scroll(UI &ui, const shared::protocol::Value &event);

// The frame of a legacy session, laid out already (width, height, scale).
shared::protocol::Value legacy_frame(UI &ui);
// The accessibility label of a control identifier.
std::u16string semantic_label(const UI &ui, std::u16string_view id);

}  // namespace qs::features::video_editor::ui

// How the session follows its snapshot and the editor host's status: viewport and selection
// synchronisation, audio peaks, and the status events.
#pragma once

#include <string_view>

#include "features/video_editor/ui/model.h"
#include "shared/protocol/json.h"
#include "shared/protocol/result.h"

namespace qs::features::video_editor::ui {

// Keeps the viewport within the output: the scrollable total never shrinks, fit mode grows
// the span with the output. Project mode only.
void project_viewport_sync(UI &ui);
// Synchronises the viewport, then keeps the selected gap or clip when it still exists and
// otherwise selects the first video clip. Does nothing in legacy mode.
void project_sync_selection(UI &ui);

// Stores the peaks of a "waveform" event.
shared::protocol::Result<bool> receive_waveform(UI &ui, const shared::protocol::Value &event);

// True for the types the editor host reports status with.
bool is_status_event(std::u16string_view type);
// Handles one status event; every member is read before anything changes.
shared::protocol::Result<bool> status_event(UI &ui, shared::protocol::Array &effects, std::u16string_view type,
                                            const shared::protocol::Value &event);

}  // namespace qs::features::video_editor::ui

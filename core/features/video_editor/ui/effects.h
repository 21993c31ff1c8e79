// The effects a session asks the editor host for, and the end of a pointer capture.
#pragma once

#include "features/video_editor/ui/model.h"
#include "shared/protocol/json.h"

namespace qs::features::video_editor::ui {

using shared::protocol::Array;
using shared::protocol::Value;

// Stops playback when it runs: appends {"type":"play","playing":false}.
void pause(UI &ui, Array &effects);
// Appends {"type":"command","command":operation}.
void command(Array &effects, Value operation);
// Moves the playhead to ms (kept within the model) and appends the seek of the mode:
// {"type":"seekOutput","outputMs","preview":false} or {"type":"seek","sourceMs","preview"}.
void seek(UI &ui, Array &effects, bool preview, double ms);
// Legacy mode: moves the playhead to ms and appends {"type":"restorePreview","sourceMs"}.
void restore(UI &ui, Array &effects, double ms);

// Ends the pointer capture: a drag is undone (crop rectangle, trim preview, scrubbed playhead).
void cancel(UI &ui, Array &effects);
void project_cancel(UI &ui, Array &effects);

}  // namespace qs::features::video_editor::ui

// The video editor UI: one session per editor window, opened from a project snapshot reply,
// fed with input and status events, asked for frames and closed with the editor. The editor
// host drives it through these four operations; the video_ui_ exports wrap the same ones.
#pragma once

#include <cstdint>
#include <string_view>

#include "shared/protocol/json.h"
#include "shared/protocol/result.h"

namespace qs::features::video_editor::ui {

// Opens a session on a snapshot reply text; the new handle (counted from 0), or -1 when the
// text or its snapshot is refused, 64 sessions are live or the handles are used up.
int32_t open(std::u16string_view snapshot);

// Handles one input or status event text: {"ok":true,"effects":[...],"capture","cursor"}, or
// the error of the session lookup, the reader or the handler. A refused event changes nothing.
shared::protocol::Result<shared::protocol::Value> event(int32_t handle, std::u16string_view text);

// Lays the session out for a viewport of width x height points and answers the frame object.
shared::protocol::Result<shared::protocol::Value> frame(int32_t handle, double width, double height);

// Removes the session; an unknown handle is ignored.
void close(int32_t handle);

}  // namespace qs::features::video_editor::ui

// The editor UI as the editor host sees it: one UI session per editor, opened from the
// project's snapshot reply, fed with input and status events, asked for frames and closed on
// release. The host reaches the UI only through this interface, so its tests can put a
// scripted UI in place of the real one and answer anything, malformed replies included.
#pragma once

#include <cstdint>
#include <string_view>

#include "shared/protocol/json.h"
#include "shared/protocol/result.h"

namespace qs::features::video_editor {

class EditorUi {
 public:
  virtual ~EditorUi() = default;
  // A new UI session number (0 or more), or a negative number when the snapshot is refused.
  virtual int32_t open(std::u16string_view snapshot) = 0;
  // The reply to one event text; the host relies only on "ok", "effects" and "capture".
  virtual shared::protocol::Result<shared::protocol::Value> event(int32_t session, std::u16string_view event) = 0;
  // The frame of the session at width x height points.
  virtual shared::protocol::Result<shared::protocol::Value> frame(int32_t session, double width, double height) = 0;
  // Removes the session; an unknown number is ignored.
  virtual void close(int32_t session) = 0;
};

// The UI the host uses: the video editor UI core unless a test installed another one.
EditorUi &editor_ui();

// Test hook: installs a UI in place of the real one; nullptr puts the real one back. The
// installed object must outlive its use. Wiring, not state: core_init leaves it in place.
void install_editor_ui_for_testing(EditorUi *ui);

}  // namespace qs::features::video_editor

// Calls from image sessions and candidates up into the packages built on them (the capture
// toolbar and text or property edits). Those packages install their functions here, so the
// session code never includes them and the core's packages stay a tree. An empty slot means
// the package is not linked in or has nothing open: nothing to close, no open edit.
#pragma once

#include <cstdint>

namespace qs::features::capture {

struct SessionHooks {
  // Closes the capture toolbar that belongs to the image session, if any.
  void (*close_toolbar)(int32_t session) = nullptr;
  // The handle of the image session's open text or property edit; 0 when none is open.
  int32_t (*open_edit)(int32_t session) = nullptr;
  // Retires an open edit by its handle; unknown handles are ignored.
  void (*retire_edit)(int32_t edit) = nullptr;
  // True when the edit is the session's open edit, has that version, and is still fresh
  // (its base revision and style version have not moved).
  bool (*edit_ready)(int32_t session, int32_t edit, int32_t version) = nullptr;
};

// The process-wide hook table. Hooks are wiring, not state: core_init leaves them in place.
SessionHooks &session_hooks();

// Convenience wrappers that treat an empty slot as "nothing there".
int32_t session_open_edit(int32_t session);
inline bool session_has_open_edit(int32_t session) { return session_open_edit(session) != 0; }

}  // namespace qs::features::capture

/*
 * Keeps one process-wide hook table and reads its open-edit slot, taking an empty slot as no edit.
 */
#include "features/capture/session_hooks.h"

namespace qs::features::capture {

SessionHooks &session_hooks() {
  static SessionHooks hooks;
  return hooks;
}

int32_t session_open_edit(int32_t session) {
  auto open_edit = session_hooks().open_edit;
  return open_edit == nullptr ? 0 : open_edit(session);
}

}  // namespace qs::features::capture

/*
 * Keeps one hook table for the whole process in a function-local static, and wraps each slot so
 * that an unset slot does nothing or answers false.
 */
#include "features/capture/toolbar_hooks.h"

namespace qs::features::capture {

ToolbarHooks &toolbar_hooks() {
  static ToolbarHooks hooks;
  return hooks;
}

void toolbar_cancel_plugin_drag(int32_t session) {
  if (auto cancel = toolbar_hooks().cancel_plugin_drag) cancel(session);
}

bool toolbar_has_plugin_drag(int32_t session) {
  auto has = toolbar_hooks().has_plugin_drag;
  // An unset slot counts as no plug-in drag rather than as an error.
  return has != nullptr && has(session);
}

void toolbar_retire_staged_config(int32_t toolbar) {
  if (auto retire = toolbar_hooks().retire_staged_config) retire(toolbar);
}

bool toolbar_has_staged_config(int32_t toolbar) {
  auto has = toolbar_hooks().has_staged_config;
  return has != nullptr && has(toolbar);
}

}  // namespace qs::features::capture

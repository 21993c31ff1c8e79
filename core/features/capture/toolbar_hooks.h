// Calls from the capture toolbar (and from drawing gestures) up into the packages built on the
// toolbar: the plug-in drag of the session gestures and the toolbar's staged reconfiguration.
// Those packages install their functions here, so the toolbar never includes them and the
// core's packages stay a tree. An empty slot means there is nothing of that kind: no plug-in
// drag, no staged configuration.
#pragma once

#include <cstdint>

namespace qs::features::capture {

struct ToolbarHooks {
  // Ends the image session's plug-in drag gesture, if it has one.
  void (*cancel_plugin_drag)(int32_t session) = nullptr;
  // True while the image session has a plug-in drag gesture.
  bool (*has_plugin_drag)(int32_t session) = nullptr;
  // Removes the toolbar's staged configuration, if any, and closes its candidate.
  void (*retire_staged_config)(int32_t toolbar) = nullptr;
  // True while the toolbar has a staged configuration.
  bool (*has_staged_config)(int32_t toolbar) = nullptr;
};

// The process-wide hook table. Hooks are wiring, not state: core_init leaves them in place.
ToolbarHooks &toolbar_hooks();

// Wrappers that treat an empty slot as "nothing there".
void toolbar_cancel_plugin_drag(int32_t session);
bool toolbar_has_plugin_drag(int32_t session);
void toolbar_retire_staged_config(int32_t toolbar);
bool toolbar_has_staged_config(int32_t toolbar);

}  // namespace qs::features::capture

// Toolbar reconfiguration: a tool-registry change reaches every open capture toolbar in two
// phases. Each toolbar first stages a configuration from a snapshot of the new registry, with
// a candidate that finishes the open edit when the edit or the active tool would not survive
// the change; one commit then publishes the staged configurations of many toolbars together,
// all or nothing. A configuration records the state it was staged from and is refused, never
// merged, once any of it has moved.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "features/capture/toolbar/toolbar.h"
#include "shared/protocol/json.h"

namespace qs::features::capture::toolbar_config {

using shared::protocol::Value;

struct ToolbarConfiguration {
  int32_t toolbar = 0;
  int32_t generation = 0;
  double revision = 0;         // the image session's document revision
  int32_t style_version = 0;   // the toolbar's style session's version
  int32_t edit = 0;            // the session's open edit; 0 = none
  int32_t edit_version = 0;
  Value context;               // the toolbar's context object
  std::vector<toolbar::Contribution> contributions;
  int32_t candidate = 0;       // published first; 0 = none
  bool reset_tool = false;     // the active tool goes back to "host.select"
};

// Stages a configuration of the toolbar from section 0 of the snapshot, retiring the one it
// had; its id, or 0 when refused (the previous configuration then stays).
int32_t toolbar_config_prepare(int32_t toolbar, int32_t snapshot);
// True when the configuration is the toolbar's staged one and could be published now.
bool toolbar_config_ready(int32_t toolbar, int32_t configuration);
// Publishes every configuration of [{"toolbar","candidate"},...] or none of them.
bool toolbar_config_commit_many(std::u16string_view request);
// Retires a staged configuration; false for an unknown id.
bool toolbar_config_close(int32_t configuration);
// Removes the toolbar's staged configuration, if any, and closes its candidate.
void toolbar_config_retire(int32_t toolbar);

// The toolbar's staged configuration id; 0 when none.
int32_t toolbar_config_staged(int32_t toolbar);
// The staged configuration, or nullptr.
const ToolbarConfiguration *toolbar_configuration(int32_t configuration);

// Test hook: moves the id counter.
void toolbar_config_preset_counter_for_testing(int32_t next);

}  // namespace qs::features::capture::toolbar_config

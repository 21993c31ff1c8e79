// Tool registry snapshots: validated, unchangeable copies of registry documents kept under
// handles (1, 2, ... never reused; at most 64 open) with a host capability mask, read field by
// field. The capture toolbar calls the readers directly; they answer exactly as the exports.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/runtime/catalog/tools.h"

namespace qs::plugins::runtime::catalog {

inline constexpr size_t kMaxSnapshots = 64;

struct RegistrySnapshot {
  std::u16string source;  // the document as resolved
  std::u16string layout;  // its "layout" as JSON text
  std::array<Array, kGroupCount> sections;
  int32_t mask = 0;
  Generation generation = Generation::Package;
};

// Opens a document that its own layout and manifests reproduce; the handle, or 0.
int32_t snapshot_open_with_packages(const std::vector<ToolContribution> &builtins, std::u16string_view document,
                                    int32_t mask, Generation generation);
// A new snapshot of the document with one layout command applied; the handle, or 0.
int32_t snapshot_candidate(const std::vector<ToolContribution> &builtins, int32_t snapshot, const Value &command);
// flag 0 switches the tool off, 1 on; any other flag is refused.
int32_t snapshot_set_enabled(const std::vector<ToolContribution> &builtins, int32_t snapshot, std::u16string_view id,
                             int32_t flag);
// The empty destination moves the tool to the end of its group.
int32_t snapshot_move(const std::vector<ToolContribution> &builtins, int32_t snapshot, std::u16string_view id,
                      std::u16string_view before_id);
// True when an open snapshot was closed.
bool snapshot_close(int32_t snapshot);

// The layout text; empty for a handle that is not open.
std::u16string snapshot_layout(int32_t snapshot);
// The entries of a section (0 screenshot, 1 recording, 2 videoEditing); -1 when there is none.
int32_t snapshot_count(int32_t snapshot, int32_t section);
// Text fields: 0 id, 1 pluginId, 2 title, 3 icon, 4 command, 5 action, 6 payload as JSON text,
// 7 unavailable reason, 8 toolId, 9 target, 10 requires. Empty for anything that does not exist.
std::u16string snapshot_text(int32_t snapshot, int32_t section, int32_t index, int32_t field);
// Value fields: 0 enabled, 1 available, 2 finish slot, 3 kind, 4 type, 5 interaction,
// 6 defaultEnabled, 7 capability. -1 for anything that does not exist.
int32_t snapshot_value(int32_t snapshot, int32_t section, int32_t index, int32_t field);

// The entry object at (section, index) of an open snapshot, or nullptr.
const Value *snapshot_entry(int32_t snapshot, int32_t section, int32_t index);
// True when every capability bit of the descriptor is in the snapshot's mask.
bool snapshot_available(const RegistrySnapshot &snapshot, const Value &descriptor);
// A string member of the descriptor; empty when missing or not a string.
std::u16string snapshot_string(const Value &descriptor, std::u16string_view member);

// Stores a snapshot under a new handle under the registry's cap and counter rules; 0 when
// refused. Opening goes through here; tests use it for lists no document resolves to.
int32_t snapshot_store(RegistrySnapshot snapshot);
// Test hook: moves the handle counter.
void snapshot_preset_counter_for_testing(int32_t next);

}  // namespace qs::plugins::runtime::catalog

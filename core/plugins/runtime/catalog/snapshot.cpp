/*
 * Keeps tool registry snapshots in a handle registry held in the shared core state. A document
 * opens only when re-resolving its own layout and manifests yields an equal document; the snapshot
 * then keeps that text, its layout text, the three group arrays, the host mask and the generation.
 * A change never edits a snapshot: snapshot_candidate re-resolves the stored source with one
 * layout command and opens the result as a new snapshot under the same mask and generation. The
 * readers find an entry by handle, section and index and turn its members into text or integers,
 * giving empty text or -1 where nothing fits.
 */
#include "plugins/runtime/catalog/snapshot.h"

#include <cmath>

#include "plugins/contracts/readers.h"
#include "plugins/runtime/catalog/document.h"
#include "runtime/registry.h"
#include "runtime/state.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/text.h"

namespace qs::plugins::runtime::catalog {
namespace {

using shared::protocol::Object;

// The first handle is 1 and at most kMaxSnapshots are open at once.
struct SnapshotState {
  qs::runtime::Registry<RegistrySnapshot> snapshots{1, kMaxSnapshots};
};

// Held in core state, so resetting that state drops every snapshot and restarts the handles.
SnapshotState &state() { return qs::runtime::core_state().get<SnapshotState>(); }

// Null for a handle that was never opened or is closed.
const RegistrySnapshot *find(int32_t snapshot) { return state().snapshots.get(snapshot); }

// Drops the fraction; NaN gives 0 and values beyond 32 bits saturate.
int32_t integer_of(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(v);
}

// 0 when the member is missing or not a number, so a capability written as the string "8" counts
// as 0.
int32_t number_member(const Value &descriptor, std::u16string_view member) {
  const Value *value = descriptor.find(member);
  return value != nullptr && value->is_number() ? integer_of(value->as_number()) : 0;
}

bool is_true(const Value &descriptor, std::u16string_view member) {
  const Value *value = descriptor.find(member);
  return value != nullptr && value->is_bool() && value->as_bool();
}

// The position of value in names, counted from first, or -1. For example "action" with first 1
// gives 2, and an unlisted "tool" gives -1.
int32_t index_of(std::u16string_view value, std::initializer_list<std::u16string_view> names, int32_t first) {
  int32_t i = first;
  for (std::u16string_view name : names) {
    if (value == name) return i;
    ++i;
  }
  return -1;
}

// The groups of a document when all three are arrays.
bool read_sections(const Value &document, std::array<Array, kGroupCount> &sections) {
  const Value *groups = document.find(u"groups");
  if (groups == nullptr || !groups->is_object()) return false;
  for (int g = 0; g < kGroupCount; ++g) {
    const Value *list = groups->find(kGroupNames[g]);
    if (list == nullptr || !list->is_array()) return false;
    sections[g] = list->as_array();
  }
  return true;
}

}  // namespace

int32_t snapshot_store(RegistrySnapshot snapshot) {
  return state().snapshots.open(std::make_shared<RegistrySnapshot>(std::move(snapshot)));
}

int32_t snapshot_open_with_packages(const std::vector<ToolContribution> &builtins, std::u16string_view document,
                                    int32_t mask, Generation generation) {
  // The full check runs before any parsing, and a refused open takes no handle.
  if (mask < 0 || state().snapshots.full()) return 0;
  auto given = contracts::parse_object(document, kMaxRegistryRequestBytes);
  if (!given.ok()) return 0;
  const Value *ok = given->find(u"ok");
  const Value *layout = given->find(u"layout");
  const Value *manifests = given->find(u"manifests");
  // Only a successful reply with an object layout and an array of manifests can be opened.
  if (ok == nullptr || !ok->is_bool() || !ok->as_bool() || layout == nullptr || !layout->is_object() ||
      manifests == nullptr || !manifests->is_array()) {
    return 0;
  }
  // The request carries only layout and manifests. If the given document had any other member, or
  // an edited descriptor or stale groups, the equality test below fails.
  Object request;
  request.append(u"layout", *layout);
  request.append(u"manifests", *manifests);
  auto resolved = resolve_request(builtins, Value(std::move(request)), generation);
  if (!resolved.ok()) return 0;
  // The reply must also pass the reader the given document passed.
  std::u16string source = shared::protocol::to_json(*resolved);
  // The stored text is parsed again by snapshot_candidate under the same byte limit, so a reply
  // over that limit could never be changed.
  if (shared::protocol::utf8_length(source) > kMaxRegistryRequestBytes) return 0;
  // The resolved document must equal the given one; numbers compare by value, so a capability of
  // 1.0 still matches 1.
  if (!(*resolved == *given)) return 0;
  RegistrySnapshot snapshot;
  if (!read_sections(*resolved, snapshot.sections)) return 0;
  snapshot.source = std::move(source);
  // The layout member exists because the resolved document equals the given one, which was checked
  // to have it.
  snapshot.layout = shared::protocol::to_json(*resolved->find(u"layout"));
  snapshot.mask = mask;
  snapshot.generation = generation;
  return snapshot_store(std::move(snapshot));
}

// A snapshot stored without a source that parses, such as a prepared one, gives 0 here.
int32_t snapshot_candidate(const std::vector<ToolContribution> &builtins, int32_t snapshot, const Value &command) {
  const RegistrySnapshot *current = find(snapshot);
  if (current == nullptr) return 0;
  auto source = contracts::parse_object(current->source, kMaxRegistryRequestBytes);
  if (!source.ok()) return 0;
  Object request;
  // Both members exist because the source passed the check in snapshot_open_with_packages.
  request.append(u"layout", *source->find(u"layout"));
  request.append(u"manifests", *source->find(u"manifests"));
  request.append(u"command", command);
  auto resolved = resolve_request(builtins, Value(std::move(request)), current->generation);
  if (!resolved.ok()) return 0;
  // The changed document must pass the same open checks and takes a new handle; the old snapshot
  // stays open and unchanged.
  return snapshot_open_with_packages(builtins, shared::protocol::to_json(*resolved), current->mask,
                                     current->generation);
}

int32_t snapshot_set_enabled(const std::vector<ToolContribution> &builtins, int32_t snapshot, std::u16string_view id,
                             int32_t flag) {
  if (flag != 0 && flag != 1) return 0;
  Object command;
  command.append(u"type", Value(u"enabled"));
  command.append(u"id", Value(id));
  command.append(u"enabled", Value(flag == 1));
  return snapshot_candidate(builtins, snapshot, Value(std::move(command)));
}

int32_t snapshot_move(const std::vector<ToolContribution> &builtins, int32_t snapshot, std::u16string_view id,
                      std::u16string_view before_id) {
  const RegistrySnapshot *current = find(snapshot);
  if (current == nullptr) return 0;
  int group = -1;
  // The first section holding an entry with this id names the group for the command.
  for (int g = 0; g < kGroupCount && group < 0; ++g) {
    for (const Value &entry : current->sections[g]) {
      const Value *entry_id = entry.is_object() ? entry.find(u"id") : nullptr;
      if (entry_id != nullptr && entry_id->is_string() && entry_id->as_string() == id) {
        group = g;
        break;
      }
    }
  }
  // An id found in no section is refused before anything is resolved.
  if (group < 0) return 0;
  Object command;
  command.append(u"type", Value(u"move"));
  command.append(u"group", Value(kGroupNames[group]));
  command.append(u"id", Value(id));
  // An empty before_id becomes null, which the command reads as the end of the group.
  command.append(u"beforeId", before_id.empty() ? Value() : Value(before_id));
  return snapshot_candidate(builtins, snapshot, Value(std::move(command)));
}

bool snapshot_close(int32_t snapshot) { return state().snapshots.close(snapshot); }

std::u16string snapshot_layout(int32_t snapshot) {
  const RegistrySnapshot *s = find(snapshot);
  return s != nullptr ? s->layout : std::u16string();
}

// -1 for a closed handle or a section outside 0 to kGroupCount - 1.
int32_t snapshot_count(int32_t snapshot, int32_t section) {
  const RegistrySnapshot *s = find(snapshot);
  if (s == nullptr || section < 0 || section >= kGroupCount) return -1;
  return static_cast<int32_t>(s->sections[section].size());
}

const Value *snapshot_entry(int32_t snapshot, int32_t section, int32_t index) {
  const RegistrySnapshot *s = find(snapshot);
  if (s == nullptr || section < 0 || section >= kGroupCount || index < 0) return nullptr;
  const Array &entries = s->sections[section];
  // An entry that is not an object counts as missing, so every reader gives -1 or empty text for
  // it.
  if (static_cast<size_t>(index) >= entries.size() || !entries[index].is_object()) return nullptr;
  return &entries[index];
}

bool snapshot_available(const RegistrySnapshot &snapshot, const Value &descriptor) {
  // Any capability bit outside the mask makes the tool unavailable. With mask 8, capability 40
  // leaves 32 and is unavailable, while a missing capability gives 0 and is available.
  return (number_member(descriptor, u"capability") & ~snapshot.mask) == 0;
}

std::u16string snapshot_string(const Value &descriptor, std::u16string_view member) {
  const Value *value = descriptor.find(member);
  return value != nullptr && value->is_string() ? value->as_string() : std::u16string();
}

std::u16string snapshot_text(int32_t snapshot, int32_t section, int32_t index, int32_t field) {
  // The two empty names fill indexes 6 and 7, which are answered below and never looked up.
  static constexpr std::u16string_view kMembers[] = {u"id", u"pluginId", u"title",  u"icon",   u"command", u"action",
                                                     u"",   u"",         u"toolId", u"target", u"requires"};
  const Value *entry = snapshot_entry(snapshot, section, index);
  if (entry == nullptr || field < 0 || field > 10) return {};
  // The payload is returned as JSON text, or empty when the entry has none.
  if (field == 6) {
    const Value *payload = entry->find(u"payload");
    return payload != nullptr ? shared::protocol::to_json(*payload) : std::u16string();
  }
  if (field == 7) {
    // find cannot return null here, since snapshot_entry just found an entry under this handle. An
    // available tool has no reason; a missing "requires" leaves the reason ending in ": ".
    if (snapshot_available(*find(snapshot), *entry)) return {};
    return u"Required backend is unavailable: " + snapshot_string(*entry, u"requires");
  }
  return snapshot_string(*entry, kMembers[field]);
}

int32_t snapshot_value(int32_t snapshot, int32_t section, int32_t index, int32_t field) {
  const Value *entry = snapshot_entry(snapshot, section, index);
  if (entry == nullptr) return -1;
  switch (field) {
    case 0:
      return is_true(*entry, u"enabled") ? 1 : 0;
    case 1:
      return snapshot_available(*find(snapshot), *entry) ? 1 : 0;
    case 2:
      return snapshot_string(*entry, u"slot") == u"finish" ? 1 : 0;
    case 3:
      return number_member(*entry, u"kind");
    case 4:
      // Counted from 1, so annotation is 1, action 2 and command 3; any other type gives -1.
      return index_of(snapshot_string(*entry, u"type"), {u"annotation", u"action", u"command"}, 1);
    case 5:
      // Counted from 0, so invoke is 0, annotation 1 and dragRect 2; any other interaction gives
      // -1.
      return index_of(snapshot_string(*entry, u"interaction"), {u"invoke", u"annotation", u"dragRect"}, 0);
    case 6:
      return is_true(*entry, u"defaultEnabled") ? 1 : 0;
    case 7:
      return number_member(*entry, u"capability");
    default:
      return -1;
  }
}

void snapshot_preset_counter_for_testing(int32_t next) { state().snapshots.preset_counter_for_testing(next); }

}  // namespace qs::plugins::runtime::catalog

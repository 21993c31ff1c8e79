// For tests only: opens a snapshot straight from prepared entries, so that readers of snapshots
// (the capture toolbar) can be tested with tool lists that no registry document resolves to:
// unknown interactions, odd capabilities, very long lists. Such a snapshot has no source
// document, so set_enabled and move refuse it.
#pragma once

#include <utility>

#include "plugins/runtime/catalog/snapshot.h"
#include "shared/protocol/json_io.h"

namespace qs::plugins::runtime::catalog::testing {

// The handle of a snapshot whose sections hold the entries as given, or 0 when the registry
// refuses it (64 open, counter exhausted). Its layout text lists the entries' "id" and
// "enabled" members, as a resolved document's would.
inline int32_t open_prepared_snapshot(Array screenshot, int32_t mask = 31, Array recording = {},
                                      Array video_editing = {}) {
  RegistrySnapshot snapshot;
  snapshot.sections = {std::move(screenshot), std::move(recording), std::move(video_editing)};
  snapshot.mask = mask;
  shared::protocol::Object groups;
  for (int g = 0; g < kGroupCount; ++g) {
    Array entries;
    for (const Value &entry : snapshot.sections[g]) {
      const Value *id = entry.find(u"id");
      if (id == nullptr || !id->is_string()) continue;
      const Value *enabled = entry.find(u"enabled");
      entries.push_back(
          Value(shared::protocol::Object{{u"id", *id}, {u"enabled", Value(enabled != nullptr && enabled->as_bool())}}));
    }
    groups.append(std::u16string(kGroupNames[g]), Value(std::move(entries)));
  }
  snapshot.layout = shared::protocol::to_json(
      Value(shared::protocol::Object{{u"version", Value(1)}, {u"groups", Value(std::move(groups))}}));
  return snapshot_store(std::move(snapshot));
}

}  // namespace qs::plugins::runtime::catalog::testing

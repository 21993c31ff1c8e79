// C interface of the tool registry: documents and snapshots over the built-in tools.
#include "app/tools/contributions.h"
#include "plugins/runtime/catalog/document.h"
#include "plugins/runtime/catalog/snapshot.h"
#include "quobi/core.h"
#include "runtime/boundary.h"
#include "shared/protocol/request.h"

namespace catalog = qs::plugins::runtime::catalog;
using catalog::Generation;
using qs::app::tools::contributions;
using qs::runtime::make_text;
using qs::runtime::view;

namespace {

// An empty read is answered with the runtime's shared empty text instead of a newly made one. An
// empty layout is how an unknown or closed snapshot handle shows, and capture_entries relies on
// that.
CoreString text_or_empty(const std::u16string &text) {
  return text.empty() ? qs::runtime::empty_text() : make_text(text);
}

}  // namespace

// Each call builds a fresh built-in list with contributions(). Normalize and update run as a
// callable inside protocol::response, while the resolve exports below already get their reply text
// from the catalog.
extern "C" CoreString tool_registry_normalize(CoreString request) {
  return qs::shared::protocol::response([&] { return catalog::normalize(contributions(), view(request)); });
}

extern "C" CoreString tool_registry_update(CoreString request) {
  return qs::shared::protocol::response([&] { return catalog::update(contributions(), view(request)); });
}

// First-generation resolution. The package twin goes through the app function, so core callers and
// this export share one reply.
extern "C" CoreString tool_registry_resolve(CoreString request) {
  return make_text(catalog::resolve_with_packages(contributions(), view(request), Generation::First));
}

extern "C" CoreString tool_registry_resolve_packages(CoreString request) {
  return make_text(qs::app::tools::tool_registry_resolve_packages(view(request)));
}

// Returns the snapshot handle, or 0 when nothing opened. The two open exports differ only in the
// manifest generation they pass.
extern "C" int32_t tool_registry_snapshot_open_packages(CoreString document, int32_t mask) {
  return catalog::snapshot_open_with_packages(contributions(), view(document), mask, Generation::Package);
}

extern "C" int32_t tool_registry_snapshot_open(CoreString document, int32_t mask) {
  return catalog::snapshot_open_with_packages(contributions(), view(document), mask, Generation::First);
}

// The catalog's bool becomes 1 or 0 for C callers.
extern "C" int32_t tool_registry_snapshot_close(int32_t snapshot) { return catalog::snapshot_close(snapshot) ? 1 : 0; }

extern "C" CoreString tool_registry_snapshot_layout(int32_t snapshot) {
  return text_or_empty(catalog::snapshot_layout(snapshot));
}

extern "C" int32_t tool_registry_snapshot_count(int32_t snapshot, int32_t section) {
  return catalog::snapshot_count(snapshot, section);
}

extern "C" CoreString tool_registry_snapshot_text(int32_t snapshot, int32_t section, int32_t index, int32_t field) {
  return text_or_empty(catalog::snapshot_text(snapshot, section, index, field));
}

extern "C" int32_t tool_registry_snapshot_value(int32_t snapshot, int32_t section, int32_t index, int32_t field) {
  return catalog::snapshot_value(snapshot, section, index, field);
}

// Changes to an open snapshot also take the built-in list, which is built anew on each call.
extern "C" int32_t tool_registry_snapshot_set_enabled(int32_t snapshot, CoreString id, int32_t enabled) {
  return catalog::snapshot_set_enabled(contributions(), snapshot, view(id), enabled);
}

extern "C" int32_t tool_registry_snapshot_move(int32_t snapshot, CoreString id, CoreString before_id) {
  return catalog::snapshot_move(contributions(), snapshot, view(id), view(before_id));
}

/*
 * Routes each text request for a desktop plugin application record to an operation chosen by its
 * "op" name, keeps the per-core registry of open records, and supplies the field readers and reply
 * helpers the operations share. desktop_plugin_request looks up the record by handle, strictly
 * parses the request object, reads "op" and calls the first matching entry of kOperations with
 * that record. The status, close-capture and begin-close operations all end in status_reply, and
 * the first two refresh capture owners beforehand. Registry resolution gathers the stored
 * manifests with the current layout into one request, checks its size and depth, then passes it to
 * the tools resolver.
 */
#include "app/plugins/application.h"

#include <algorithm>
#include <array>
#include <utility>

#include "app/plugins/operations.h"
#include "app/tools/contributions.h"
#include "features/capture/image_session.h"
#include "plugins/contracts/readers.h"
#include "plugins/runtime/catalog/document.h"
#include "runtime/registry.h"
#include "runtime/state.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"
#include "shared/protocol/text.h"

namespace qs::app::plugins {
namespace {

using shared::protocol::Array;
using shared::protocol::invalid_input;

// Reached through core_state, so every function here that uses state() shares this one registry of
// open records.
struct ApplicationsState {
  qs::runtime::Registry<DesktopPlugins> desktop_plugins{1, kMaxOpenApplications};
};

ApplicationsState &state() { return qs::runtime::core_state().get<ApplicationsState>(); }

// Names in the order requests are matched against them.
constexpr std::array<std::pair<std::u16string_view, Operation>, 13> kOperations = {{
    {u"prepareInstall", prepare_install},
    {u"healthComplete", health_complete},
    {u"reserveInstall", reserve_install},
    {u"reserveToolChange", reserve_tool_change},
    {u"reserveUninstall", reserve_uninstall},
    {u"publishComplete", publish_complete},
    {u"cancelInstall", cancel_install},
    {u"startCall", start_call},
    {u"finishCall", finish_call},
    {u"closeCapture", close_capture},
    {u"beginClose", begin_close},
    {u"registry", registry},
    {u"status", status},
}};

// The strict reader of registry requests takes at most this many UTF-8 bytes and 16 levels.
constexpr int kRequestDepth = 16;

// The resolver reads its request text strictly. Its parts were all read strictly already (no
// unpaired surrogate, no repeated key, manifests three levels deep), so only the size of the
// whole and the depth of the layout and command inside it can still fail that reading.
std::optional<CoreError> registry_request_refused(const Value &request, const Value &layout, const Value *command) {
  // The request is serialised only to measure its UTF-8 length against the catalog's byte limit.
  const std::u16string text = shared::protocol::to_json(request);
  if (shared::protocol::utf8_length(text) > ::qs::plugins::runtime::catalog::kMaxRegistryRequestBytes) {
    return contracts::byte_limit_exceeded();
  }
  // json_depth gives 0 for a scalar and adds one for each array or object level. For example,
  // {"a":[1]} has depth 2. A layout or command of depth 16 or more is refused.
  if (json_depth(layout) >= kRequestDepth || (command != nullptr && json_depth(*command) >= kRequestDepth)) {
    return CoreError{u"invalid_json", u"Expected JSON without duplicate keys"};
  }
  return std::nullopt;
}

}  // namespace

// ---- manifests ----

Result<ReadManifest> read_manifest(std::u16string_view text) {
  // The first parse bounds the text as one object within the manifest limit, and the second reads
  // it as a plugin package. The record keeps both readings together with the raw text.
  QS_TRY(object, contracts::parse_object(text, contracts::kMaxManifestBytes));
  QS_TRY(package, contracts::parse_plugin_package(text));
  return ReadManifest{std::move(package), StoredManifest{std::u16string(text), std::move(object)}};
}

// ---- the application record ----

Result<int32_t> DesktopPlugins::issue_ticket() {
  // Tickets are handed out upward until kLastTicket. Beyond that, or once closing has begun, every
  // request fails with "busy".
  if (next_ticket > kLastTicket || runtime.closing()) {
    return CoreError{u"busy", u"Plugin application is closing or out of tickets"};
  }
  return next_ticket++;
}

void DesktopPlugins::refresh_owners() {
  if (runtime.closing()) return;
  // The snapshots are copied out first because the loop erases and replaces entries of owners
  // while it walks them.
  std::vector<lifecycle::OwnerSnapshot> snapshots;
  snapshots.reserve(owners.size());
  for (const auto &[capture, snapshot] : owners) snapshots.push_back(snapshot);
  for (const lifecycle::OwnerSnapshot &snapshot : snapshots) {
    const double revision = features::capture::image_session_revision(snapshot.capture);
    // A negative revision is treated as a capture that no longer exists, so its owner is closed
    // and dropped. When update_owner yields nothing, the old snapshot stays.
    if (revision < 0) {
      runtime.close_owner(snapshot);
      owners.erase(snapshot.capture);
    } else if (revision != snapshot.revision) {
      if (auto updated = runtime.update_owner(snapshot, revision)) owners.set(snapshot.capture, *updated);
    }
  }
}

Value DesktopPlugins::status_reply() const {
  Array cancel;
  // The cancel list holds installs awaiting health with a cancel request, plus unfinished calls
  // that are Failed or Stale.
  for (const auto &[ticket, installation] : installations) {
    const lifecycle::InstallRecord &record = installation.plugin_installation.ticket.record();
    if (record.state == lifecycle::InstallState::AwaitingHealth && record.cancel_requested) {
      cancel.push_back(Value(ticket));
    }
  }
  for (const auto &[ticket, call] : calls) {
    const lifecycle::CallRecord &record = call.ticket.record();
    if (!record.finished &&
        (record.state == lifecycle::CallState::Failed || record.state == lifecycle::CallState::Stale)) {
      cancel.push_back(Value(ticket));
    }
  }
  Object reply;
  reply.reserve(4);
  reply.append(u"cancel", Value(std::move(cancel)));
  // Quiescent is reported only when the runtime is quiescent and this record has nothing pending.
  reply.append(u"quiescent", Value(runtime.quiescent() && !pending));
  reply.append(u"revision", Value(index.revision()));
  return plugin_ok(std::move(reply));
}

// ---- registry of applications ----

DesktopPlugins *desktop_plugins(int32_t handle) { return state().desktop_plugins.get(handle); }

bool close_application(int32_t handle) {
  DesktopPlugins *application = desktop_plugins(handle);
  if (application == nullptr) return false;
  // Closing always begins, even when the record stays open. While work remains this returns false
  // and the handle stays valid, so the caller has to ask again later.
  application->runtime.begin_close();
  if (!application->runtime.quiescent() || application->pending) return false;
  state().desktop_plugins.close(handle);
  return true;
}

void preset_application_counter_for_testing(int32_t next) {
  state().desktop_plugins.preset_counter_for_testing(next);
}

qs::runtime::Registry<DesktopPlugins> &desktop_plugin_registry() { return state().desktop_plugins; }

Result<Value> desktop_plugin_request(int32_t handle, std::u16string_view text) {
  DesktopPlugins *application = desktop_plugins(handle);
  if (application == nullptr) return CoreError{u"stale_application", u"Plugin application is closed"};
  // The size limit and the object shape are checked before any field is read. A missing or
  // non-string "op" fails in host_string.
  QS_TRY(request, contracts::parse_object(text, kMaxRequestBytes));
  QS_TRY(op, host_string(request, u"op"));
  // The names are compared in table order and the first equal name wins. An unknown name gives
  // invalid_input.
  for (const auto &[name, operation] : kOperations) {
    if (op == name) return operation(*application, request);
  }
  return invalid_input(u"Unknown plugin application operation");
}

// ---- shared readers ----

Result<std::u16string> host_string(const Value &request, std::u16string_view key) {
  const Value *member = request.find(key);
  if (member == nullptr || !member->is_string()) return invalid_input(std::u16string(key) + u" must be a string");
  return member->as_string();
}

Result<int32_t> host_id(const Value &request, std::u16string_view key) {
  // The accepted range is 1 to kLastTicket, the same range issue_ticket hands out, so narrowing to
  // int32_t cannot overflow.
  QS_TRY(id, shared::protocol::integer_field(request, key, 1, kLastTicket));
  return static_cast<int32_t>(id);
}

Result<double> host_coordinate(const Value &request, std::u16string_view key) {
  const Value *member = request.find(key);
  if (member == nullptr || !member->is_number()) return invalid_input(u"Invalid selection coordinate");
  return member->as_number();
}

// For example, "user.shapes/arrow" has its slash at 11, so the first part is "user.shapes" and the
// result is "shapes". No slash, a second slash, or a first part without the "user." prefix gives
// an empty string.
std::u16string host_tool_package(std::u16string_view tool_id) {
  constexpr std::u16string_view kPrefix = u"user.";
  const size_t slash = tool_id.find(u'/');
  if (slash == std::u16string_view::npos || tool_id.find(u'/', slash + 1) != std::u16string_view::npos) return {};
  const std::u16string_view first = tool_id.substr(0, slash);
  if (first.substr(0, kPrefix.size()) != kPrefix) return {};
  return std::u16string(first.substr(kPrefix.size()));
}

// set replaces any "ok" already present in the reply.
Value plugin_ok(Object reply) {
  reply.set(u"ok", Value(true));
  return Value(std::move(reply));
}

int json_depth(const Value &value) {
  int deepest = 0;
  if (value.is_array()) {
    for (const Value &item : value.as_array()) deepest = std::max(deepest, json_depth(item));
    return deepest + 1;
  }
  if (value.is_object()) {
    for (const auto &[key, member] : value.as_object()) deepest = std::max(deepest, json_depth(member));
    return deepest + 1;
  }
  return 0;
}

std::u16string_view effect_of(const contracts::PluginContribution &tool) {
  return tool.annotation_effect ? lifecycle::kEffectAnnotations : lifecycle::kEffectText;
}

// ---- registry resolution ----

Result<Value> desktop_registry(const Manifests &manifests, const Value &layout, const Value *command) {
  // Sorting by key length first and then by value puts "b" before "aa". The manifest list comes
  // out in the same order whatever order the container iterates in.
  std::vector<const Manifests::Entry *> order;
  order.reserve(manifests.size());
  for (const auto &entry : manifests) order.push_back(&entry);
  std::sort(order.begin(), order.end(), [](const Manifests::Entry *a, const Manifests::Entry *b) {
    if (a->first.size() != b->first.size()) return a->first.size() < b->first.size();
    return a->first < b->first;
  });
  // The stored readings stand for the strict reading of each manifest text.
  Array list;
  list.reserve(order.size());
  for (const Manifests::Entry *entry : order) list.push_back(entry->second.object);
  Object request;
  request.reserve(3);
  request.append(u"layout", layout);
  request.append(u"manifests", Value(std::move(list)));
  if (command != nullptr) request.append(u"command", *command);
  const Value request_value(std::move(request));
  // A refusal here returns before the resolver sees the request.
  if (auto refused = registry_request_refused(request_value, layout, command)) return *refused;
  // The catalog's refusals reach the caller as they are; its documents stay far below the
  // 1 MiB that a reader of its reply text would allow (a 256 KiB request, a normalised layout
  // of at most 60,000 units, at most 72 tool descriptors).
  return tools::resolve_packages_request(request_value);
}

// Only the first screenshot tool with a matching id decides the answer, and "enabled" must be the
// boolean true. Any missing or mistyped level gives false.
bool registry_tool_enabled(const Value &document, std::u16string_view tool_id) {
  const Value *groups = document.find(u"groups");
  if (groups == nullptr || !groups->is_object()) return false;
  const Value *screenshot = groups->find(u"screenshot");
  if (screenshot == nullptr || !screenshot->is_array()) return false;
  for (const Value &tool : screenshot->as_array()) {
    const Value *id = tool.find(u"id");
    if (id != nullptr && id->is_string() && id->as_string() == tool_id) {
      const Value *enabled = tool.find(u"enabled");
      return enabled != nullptr && enabled->is_bool() && enabled->as_bool();
    }
  }
  return false;
}

// ---- reply fields ----

std::u16string reply_field(std::u16string_view reply, std::u16string_view key, int32_t index,
                           std::u16string_view subkey, int32_t mode) {
  // An empty string covers every failure: an unparseable reply, a missing key, an out-of-range
  // index, or a subkey asked of a non-object.
  Result<Value> object = contracts::parse_object(reply, kMaxReplyBytes);
  if (!object) return {};
  const Value *value = object->find(key);
  // A negative index skips the array step. Otherwise the element at that index is taken, or
  // nothing when the member is not an array or is too short.
  if (value != nullptr && index >= 0) {
    const Array &items = value->as_array();
    value = value->is_array() && items.size() > static_cast<size_t>(index) ? &items[static_cast<size_t>(index)] : nullptr;
  }
  if (value != nullptr && !subkey.empty()) {
    if (!value->is_object()) return {};
    value = value->find(subkey);
  }
  if (value == nullptr) return {};
  // Mode 1 returns any value as JSON text. Any other mode returns only string values, so
  // {"items":[{"id":"x"}]} with key "items", index 0, subkey "id" and mode 0 gives "x".
  if (mode == 1) return shared::protocol::to_json(*value);
  return value->is_string() ? value->as_string() : std::u16string();
}

// ---- the operations of this package ----

Result<Value> registry(DesktopPlugins &application, const Value &) {
  return desktop_registry(application.manifests, application.index.layout(), nullptr);
}

Result<Value> status(DesktopPlugins &application, const Value &) {
  application.refresh_owners();
  return application.status_reply();
}

Result<Value> begin_close(DesktopPlugins &application, const Value &) {
  application.runtime.begin_close();
  return application.status_reply();
}

Result<Value> close_capture(DesktopPlugins &application, const Value &request) {
  QS_TRY(capture, host_id(request, u"capture"));
  // A capture with no recorded owner is not an error here: owners are still refreshed and status
  // is still returned.
  if (const lifecycle::OwnerSnapshot *owner = application.owners.find(capture)) {
    application.runtime.close_owner(*owner);
    application.owners.erase(capture);
  }
  application.refresh_owners();
  return application.status_reply();
}

}  // namespace qs::app::plugins

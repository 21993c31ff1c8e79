// The plug-in application: the core's half of the plug-in system for one native plug-in host.
// It keeps the installed packages with their manifests, the index as the store holds it, the
// imports in progress, the captures that own plug-in calls, the calls and at most one index
// publication that waits for the store. The host drives it with JSON operations; the core
// reads and writes no file and proposes every change of the store as a pair of index texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/plugins/index.h"
#include "plugins/contracts/package.h"
#include "plugins/runtime/lifecycle/runtime.h"
#include "runtime/registry.h"
#include "shared/protocol/json.h"
#include "shared/protocol/result.h"

namespace qs::app::plugins {

namespace lifecycle = ::qs::plugins::runtime::lifecycle;
using contracts::PluginPackage;
using lifecycle::OrderedMap;
using shared::protocol::Object;

inline constexpr size_t kMaxOpenApplications = 8;
inline constexpr size_t kMaxRequestBytes = 1576960;
inline constexpr size_t kMaxArchivesBytes = 10485760;
inline constexpr size_t kMaxReplyBytes = 14680064;
inline constexpr int32_t kLastTicket = 2147483646;

// The manifest text of a package and its reading by the strict object reader. Texts are read
// once when they arrive; the registry resolutions use the reading.
struct StoredManifest {
  std::u16string text;
  Value object;
};
using Manifests = OrderedMap<std::u16string, StoredManifest>;

struct ReadManifest {
  PluginPackage package;
  StoredManifest stored;
};
// Reads a manifest text exactly as the package manifest reader does, keeping its JSON too.
Result<ReadManifest> read_manifest(std::u16string_view text);

struct InstalledPlugin {
  lifecycle::Runtime *runtime;
  PluginPackage package;
  lifecycle::PackageSnapshot snapshot;  // taken when the package was published or restored
};

struct PluginInstallation {
  lifecycle::Runtime *runtime;
  PluginPackage package;
  lifecycle::PackageContent content;
  lifecycle::InstallTicket ticket;
};

// One import in progress.
struct DesktopInstallation {
  PluginInstallation plugin_installation;
  std::u16string manifest;
  std::u16string plugin_id;
  std::u16string digest;
  std::vector<std::u16string> approved;  // full tool ids approved and enabled, in approval order
};

struct PluginInvocation {
  std::u16string invocation_id;  // "capture-" + ticket
  std::u16string effect;
  std::u16string request;  // the invoke request text the worker receives
};

struct CapturePluginCall {
  lifecycle::ResultTicket ticket;
  PluginInvocation invocation;
  int32_t capture = 0;
  double revision = 0;
};

enum class PublicationKind { Installation, Configuration, Removal, Layout };

// The one publication that waits for the store.
struct PendingPublication {
  int32_t ticket = 0;
  PluginIndex index;
  std::u16string text;  // index.encode()
  PublicationKind kind = PublicationKind::Layout;
  std::optional<lifecycle::InstallTicket> install;  // configuration and removal
  std::u16string plugin_id;                         // removal
};

struct DesktopPlugins {
  lifecycle::Runtime runtime;
  Manifests manifests;  // same keys as installed
  OrderedMap<std::u16string, InstalledPlugin> installed;
  std::map<int32_t, DesktopInstallation> installations;  // tickets only grow: key order is insertion order
  OrderedMap<int32_t, lifecycle::OwnerSnapshot> owners;
  std::map<int32_t, CapturePluginCall> calls;
  PluginIndex index;
  std::optional<std::u16string> durable_index;  // none while the store has no index file
  std::optional<PendingPublication> pending;
  int32_t next_ticket = 1;

  // The next ticket; "busy" when the counter is exhausted or the runtime is closing.
  Result<int32_t> issue_ticket();
  // Asks the image sessions for their revisions and follows them in the runtime.
  void refresh_owners();
  // {"cancel","quiescent","revision","ok"}.
  Value status_reply() const;

  // The two operations of a plug-in call: registering the run of a tool on a capture, and
  // taking its output into the capture or answering its text.
  Result<Value> start_call(const Value &request);
  Result<Value> finish_call(const Value &request);
};

// ---- the registry of open applications ----

// At most 8 open, handles from 1, never reused; only opening adds and only closing removes.
qs::runtime::Registry<DesktopPlugins> &desktop_plugin_registry();

// The open application, or nullptr.
DesktopPlugins *desktop_plugins(int32_t handle);
// Removes the application when its runtime has become quiescent with nothing pending.
bool close_application(int32_t handle);
// Test hook: moves the handle counter.
void preset_application_counter_for_testing(int32_t next);

// Runs one request text against an open application.
Result<Value> desktop_plugin_request(int32_t handle, std::u16string_view request);

// Opening (open.cpp).
struct VerifiedPluginArchive {
  std::u16string manifest;
  std::u16string digest;
};
Result<Value> desktop_plugin_requirements(std::u16string_view index);
Result<Value> desktop_plugin_open(std::u16string_view index, std::u16string_view archives,
                                  std::u16string_view layout);
Result<std::vector<InstalledPlugin>> restore_plugin_index(lifecycle::Runtime &runtime, const PluginIndex &index,
                                                          const std::vector<VerifiedPluginArchive> &archives);

// ---- readers and helpers the operations share ----

// A string member; "<key> must be a string".
Result<std::u16string> host_string(const Value &request, std::u16string_view key);
// A whole number from 1 to 2,147,483,646 (tickets and captures).
Result<int32_t> host_id(const Value &request, std::u16string_view key);
// Any JSON number; "Invalid selection coordinate".
Result<double> host_coordinate(const Value &request, std::u16string_view key);
// The plug-in id of "user.<pluginId>/<toolId>" (possibly empty); the empty text otherwise.
std::u16string host_tool_package(std::u16string_view tool_id);
// Appends "ok": true, so that it comes after the operation's own fields.
Value plugin_ok(Object reply);
// Levels of arrays and objects in a value, the outermost counting as 1, as a reader counts them.
int json_depth(const Value &value);
// The effect a grant of the tool carries.
std::u16string_view effect_of(const contracts::PluginContribution &tool);

// Makes the new index the pending publication and answers the publication reply: "ticket",
// "expected" (the durable index text or null), "next" (the new index text), "registry" (the
// document of the new index), "ok". Configurations and removals carry their install record,
// removals also the plug-in id.
Value record_publication(DesktopPlugins &application, int32_t ticket, PublicationKind kind, PluginIndex index,
                         Value document, std::optional<lifecycle::InstallTicket> install = std::nullopt,
                         std::u16string plugin_id = {});

// The tool registry document of the manifests (any order) and a layout, with an optional layout
// command, or the catalog's refusal.
Result<Value> desktop_registry(const Manifests &manifests, const Value &layout, const Value *command);
// Whether the document's "screenshot" group shows the tool enabled.
bool registry_tool_enabled(const Value &document, std::u16string_view tool_id);

// The value of one reply member for hosts without a JSON reader (mode 1: as JSON).
std::u16string reply_field(std::u16string_view reply, std::u16string_view key, int32_t index,
                           std::u16string_view subkey, int32_t mode);

}  // namespace qs::app::plugins

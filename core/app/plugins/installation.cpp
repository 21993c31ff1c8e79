// Imports of plug-in packages and the publication of every new index: the host checks a
// package with one health run, reserves the index that installs it, writes that index into
// the store and reports whether the store took it. Tool changes and removals end the same way.
#include <algorithm>

#include "app/plugins/operations.h"
#include "plugins/contracts/messages.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"

namespace qs::app::plugins {
namespace {

using shared::protocol::Array;
using shared::protocol::invalid_input;

// Upper bound on the length of a host-sent "granted" list. A list of 17 entries is refused by
// approved_tools before any id is looked up.
constexpr size_t kMaxGranted = 16;

// Refusal used when the runtime no longer honours a reservation or a ticket's publish step. Its
// code differs from the stale-ticket refusals, so the host can tell the two apart.
CoreError install_conflict(std::u16string_view message) { return {u"install_conflict", std::u16string(message)}; }
// Answered whenever a ticket has no entry in installations. This covers never issued, already
// published, cancelled and erased, and failed health runs.
CoreError no_installation() { return {u"stale_ticket", u"Installation is no longer active"}; }

// The installed manifests with one more (or a newer one of the same plug-in id).
Manifests with_manifest(const Manifests &installed, const std::u16string &plugin_id, StoredManifest manifest) {
  // Works on a copy, so the application's own manifests stay untouched until publish_complete
  // stores the manifest after a saved publication. set replaces an entry that has the same plug-in
  // id.
  Manifests manifests = installed;
  manifests.set(plugin_id, std::move(manifest));
  return manifests;
}

// The tools the host approved, in its order: all of them for an approved import without a
// list, otherwise the "granted" list as sent.
Result<std::vector<std::u16string>> approved_tools(const Value &request, const PluginPackage &package) {
  // The import-wide approval counts only when importApproved is literally boolean true and no
  // granted field is present. A request with "importApproved":true,"granted":[] takes the list
  // path and approves nothing.
  const Value *approved = request.find(u"importApproved");
  const Value *granted = request.find(u"granted");
  std::vector<std::u16string> tools;
  if (approved != nullptr && approved->is_bool() && approved->as_bool() && granted == nullptr) {
    for (const contracts::PluginContribution &tool : package.tools()) tools.push_back(tool.full_id());
    return tools;
  }
  // Reached also when importApproved is false or absent and granted is missing, so such a request
  // is refused rather than approving nothing.
  if (granted == nullptr || !granted->is_array() || granted->as_array().size() > kMaxGranted) {
    return invalid_input(u"granted must be a bounded array");
  }
  // Only the type of each element is checked here. prepare_install then refuses ids that are not
  // contributions of the package or that repeat.
  for (const Value &item : granted->as_array()) {
    if (!item.is_string()) return invalid_input(u"granted must contain strings");
    tools.push_back(item.as_string());
  }
  return tools;
}

}  // namespace

// Turns a prepared next index into the single pending publication. It replaces whatever
// application.pending held, so reserve_install checks pending before it gets here. The stored
// pending entry is what later reservations see as busy and what publish_complete matches by
// ticket. The reply gives the host the current stored text, the text to write and the registry
// document to show.
Value record_publication(DesktopPlugins &application, int32_t ticket, PublicationKind kind, PluginIndex index,
                         Value document, std::optional<lifecycle::InstallTicket> install, std::u16string plugin_id) {
  PendingPublication publication{ticket, std::move(index), {}, kind, std::move(install), std::move(plugin_id)};
  // Encoded once and kept, so a saved publication records as durable_index exactly the text the
  // host was asked to write.
  publication.text = publication.index.encode();
  Object reply;
  reply.reserve(5);
  reply.append(u"ticket", Value(publication.ticket));
  // Null when the application opened without a stored index and nothing has been saved since.
  // Otherwise it is the last text a saved publication recorded.
  reply.append(u"expected", application.durable_index ? Value(*application.durable_index) : Value());
  reply.append(u"next", Value(publication.text));
  reply.append(u"registry", std::move(document));
  application.pending = std::move(publication);
  return plugin_ok(std::move(reply));
}

// Starts an import. It reads the manifest and digest, works out which requested tools can be
// granted, reserves the install in the runtime under a fresh ticket, and answers the health
// request the host must run. The parsed package, content and reservation are kept under that
// ticket for health_complete, reserve_install, publish_complete and cancel_install.
Result<Value> prepare_install(DesktopPlugins &application, const Value &request) {
  QS_TRY(manifest, host_string(request, u"manifest"));
  QS_TRY(read, read_manifest(manifest));
  QS_TRY(digest, host_string(request, u"digest"));
  const PluginPackage &package = read.package;
  const std::u16string &plugin_id = package.plugin_id();
  QS_TRY(requested, approved_tools(request, package));
  // The registry document as it would look with this manifest added over the current layout. It is
  // used only to learn which approved tools the layout shows enabled.
  QS_TRY(document,
         desktop_registry(with_manifest(application.manifests, plugin_id, read.stored), application.index.layout(),
                          nullptr));

  std::vector<std::u16string> approved;
  for (size_t i = 0; i < requested.size(); ++i) {
    const std::u16string &id = requested[i];
    // Looks for the id in the part of the list before position i, so the second of two equal ids
    // is caught. The list holds at most 16 entries.
    const bool repeated = std::find(requested.begin(), requested.begin() + static_cast<ptrdiff_t>(i), id) !=
                          requested.begin() + static_cast<ptrdiff_t>(i);
    // One bad id refuses the whole request. For example, ["user.other.one/mark"] names no
    // contribution of the demo package.
    if (package.contribution(id) == nullptr || repeated) {
      return CoreError{u"unknown_tool", u"Approved tools must be distinct package contributions"};
    }
    // An approved tool that the layout shows disabled is dropped without a refusal. It is neither
    // granted nor kept in approved.
    if (registry_tool_enabled(document, id)) approved.push_back(id);
  }

  // The ticket is taken only after every request check has passed. A refused reservation below
  // still uses it up.
  QS_TRY(ticket, application.issue_ticket());
  lifecycle::Runtime &runtime = application.runtime;
  // The reservation is tied to the revision the runtime has published for this plug-in id. If the
  // runtime no longer accepts it, the empty optional becomes install_conflict.
  const int32_t expected = runtime.published_revision(plugin_id);
  lifecycle::PackageContent content{plugin_id, digest, package.version()};
  std::vector<lifecycle::ContributionGrant> grants;
  grants.reserve(approved.size());
  for (const std::u16string &id : approved) {
    const contracts::PluginContribution *tool = package.contribution(id);
    if (tool == nullptr) return install_conflict(u"An approved tool is absent from the package");
    // Each grant carries the tool's declared effect as its own string, alongside the full tool id.
    grants.push_back({id, std::u16string(effect_of(*tool))});
  }
  std::optional<lifecycle::InstallTicket> install = runtime.prepare_install(content, expected, grants);
  if (!install) return install_conflict(u"Package installation is no longer current");

  // The manifest text is kept as sent, because reserve_install and publish_complete each parse it
  // again. The approved list decides which tools stay on when the next index is built.
  application.installations.emplace(
      ticket, DesktopInstallation{PluginInstallation{&runtime, package, std::move(content), std::move(*install)},
                                  std::move(manifest), plugin_id, digest, std::move(approved)});
  Object reply;
  reply.reserve(4);
  reply.append(u"ticket", Value(ticket));
  reply.append(u"digest", Value(std::move(digest)));
  // The host runs this request against the package and returns the raw output through
  // health_complete under the same ticket.
  reply.append(u"request", Value(contracts::health_request()));
  return plugin_ok(std::move(reply));
}

// Records the outcome of the health run. The run passes only when the host sent a string that
// read_health_response accepts for this package. A reservation that does not come out ready is
// dropped from installations at once, so later calls for the ticket get no_installation.
Result<Value> health_complete(DesktopPlugins &application, const Value &request) {
  QS_TRY(ticket, host_id(request, u"ticket"));
  auto found = application.installations.find(ticket);
  if (found == application.installations.end()) return no_installation();
  lifecycle::InstallTicket &install = found->second.plugin_installation.ticket;
  // A second report for the same ticket is refused, whether the first one passed or failed.
  if (install.record().state != lifecycle::InstallState::AwaitingHealth) {
    return CoreError{u"stale_ticket", u"Health check has already completed"};
  }
  const Value *output = request.find(u"output");
  // Checked before anything changes, so a report whose output is, say, the number 5 leaves the
  // ticket awaiting health.
  if (output == nullptr || !(output->is_string() || output->is_null())) {
    return invalid_input(u"output must be UTF-8 JSON or null");
  }
  // A run without output, or with output that is not a valid response, fails the check.
  std::optional<CoreError> refused;
  if (output->is_string()) {
    refused = contracts::read_health_response(output->as_string(), found->second.plugin_installation.package);
  }
  // Null output and a refused response both count as a failed run. Even a passing run can come
  // back not ready, for example after cancel_install flagged the ticket while the run was going.
  const bool ready = install.health_complete(output->is_string() && !refused);
  // The entry is erased before the refusal is returned. A response the reader rejects therefore
  // both answers its error and ends the import.
  if (!ready) application.installations.erase(found);
  if (refused) return *refused;
  Object reply;
  reply.append(u"ready", Value(ready));
  return plugin_ok(std::move(reply));
}

// Builds the next index for a healthy import and makes it the pending publication. Tools not
// approved are switched off in the layout, the package entry is written with the approved grants,
// and the install ticket is moved into its publish step.
Result<Value> reserve_install(DesktopPlugins &application, const Value &request) {
  QS_TRY(ticket, host_id(request, u"ticket"));
  // Tested before the ticket lookup, so while any publication is pending every reservation is
  // answered as busy. This includes a repeat of the one already pending.
  if (application.pending) return CoreError{u"busy", u"Another plugin publication is pending"};
  auto found = application.installations.find(ticket);
  if (found == application.installations.end()) return no_installation();
  DesktopInstallation &installation = found->second;

  // The stored manifest text is parsed again to get a fresh StoredManifest to move into the
  // manifest set.
  QS_TRY(read, read_manifest(installation.manifest));
  const Manifests manifests = with_manifest(application.manifests, installation.plugin_id, std::move(read.stored));
  QS_TRY(document, desktop_registry(manifests, application.index.layout(), nullptr));
  // Tools the user did not approve stay off, whatever the layout remembered of them.
  for (const contracts::PluginContribution &tool : read.package.tools()) {
    const std::u16string id = tool.full_id();
    const auto &approved = installation.approved;
    // Approved tools, and tools the layout already shows off, are left as they are.
    if (std::find(approved.begin(), approved.end(), id) != approved.end() || !registry_tool_enabled(document, id)) {
      continue;
    }
    const Value command(Object{{u"type", Value(u"enabled")}, {u"id", Value(id)}, {u"enabled", Value(false)}});
    // Each switch is applied to the layout of the previous document, so the switches add up. With
    // nothing approved, the demo's mark and count are turned off in two passes.
    QS_TRY(next, desktop_registry(manifests, *document.find(u"layout"), &command));
    document = std::move(next);
  }
  QS_TRY(index, application.index.with_package(installation.plugin_id, installation.digest, true,
                                               installation.approved, document.find(u"layout")));
  // Runs only after the index was built. A refusal from with_package returns early and leaves the
  // install ticket where it was.
  if (!installation.plugin_installation.ticket.begin_publish()) {
    return install_conflict(u"The plugin publication is no longer current");
  }
  return record_publication(application, ticket, PublicationKind::Installation, std::move(index), std::move(document));
}

// Ends the pending publication with the host's report of whether the store took the text. Each
// kind settles its own reservation first. A settlement that fails returns before pending is
// cleared, so the publication stays pending. Only a saved publication replaces index and
// durable_index. The reply's revision is therefore the old one after an unsaved report.
Result<Value> publish_complete(DesktopPlugins &application, const Value &request) {
  QS_TRY(ticket, host_id(request, u"ticket"));
  if (!application.pending || application.pending->ticket != ticket) {
    return CoreError{u"stale_ticket", u"No matching index publication"};
  }
  const Value *saved_value = request.find(u"saved");
  if (saved_value == nullptr || !saved_value->is_bool()) return invalid_input(u"saved must be boolean");
  const bool saved = saved_value->as_bool();
  PendingPublication &publication = *application.pending;

  switch (publication.kind) {
    case PublicationKind::Installation: {
      auto found = application.installations.find(ticket);
      if (found == application.installations.end()) return no_installation();
      // The installation is taken out of the map before the saved flag is even looked at. After
      // this point the ticket is gone, whether the report was unsaved, saved or refused.
      DesktopInstallation installation = std::move(found->second);
      application.installations.erase(found);
      PluginInstallation &plugin = installation.plugin_installation;
      // The runtime hears the outcome in both cases. An unsaved report then stops here with
      // nothing installed.
      const bool completed = plugin.ticket.publish_complete(saved);
      if (!saved) break;
      std::optional<lifecycle::PackageSnapshot> snapshot = application.runtime.package_snapshot(installation.plugin_id);
      // The runtime must have taken the publication and now hold exactly the reserved content for
      // this id. Anything else is refused while pending stays set.
      if (!completed || !snapshot || snapshot->content != plugin.content) {
        return install_conflict(u"Published installation lost its reservation");
      }
      // Parsed again from the kept text, because the manifest was moved out during
      // reserve_install.
      Result<ReadManifest> read = read_manifest(installation.manifest);
      if (!read) return read.error();
      application.manifests.set(installation.plugin_id, std::move(read->stored));
      // Replaces any earlier entry for the id with a new snapshot. A reinstall of the same package
      // therefore gets a new generation.
      application.installed.set(installation.plugin_id,
                                InstalledPlugin{&application.runtime, std::move(plugin.package), std::move(*snapshot)});
      break;
    }
    case PublicationKind::Configuration:
      // Configuration and removal reservations travel inside the publication itself rather than in
      // installations.
      if (!publication.install || !publication.install->publish_complete(saved)) {
        return install_conflict(u"Published configuration lost its reservation");
      }
      break;
    case PublicationKind::Removal:
      if (!publication.install || !publication.install->publish_complete(saved)) {
        return install_conflict(u"Published removal lost its reservation");
      }
      // The plug-in is forgotten only when the removal was saved. An unsaved removal keeps both
      // its manifest and its installed entry.
      if (saved) {
        application.manifests.erase(publication.plugin_id);
        application.installed.erase(publication.plugin_id);
      }
      break;
    // A layout-only publication holds no reservation, so only the index swap below applies.
    case PublicationKind::Layout: break;
  }

  // Moved out before reset so the index and text survive the clearing of pending.
  PendingPublication done = std::move(*application.pending);
  application.pending.reset();
  if (saved) {
    application.index = std::move(done.index);
    application.durable_index = std::move(done.text);
  }
  Object reply;
  reply.reserve(3);
  reply.append(u"published", Value(saved));
  // After an unsaved report this is the revision the application had before the reservation.
  reply.append(u"revision", Value(application.index.revision()));
  return plugin_ok(std::move(reply));
}

// Cancels an import at any stage and answers the application status. The entry is kept in two
// cases: while the health run is still awaited, so its late report can be answered not ready, and
// while its publication is pending, so publish_complete can settle it.
Result<Value> cancel_install(DesktopPlugins &application, const Value &request) {
  QS_TRY(ticket, host_id(request, u"ticket"));
  auto found = application.installations.find(ticket);
  if (found == application.installations.end()) return no_installation();
  lifecycle::InstallTicket &install = found->second.plugin_installation.ticket;
  install.cancel();
  const bool publishing = application.pending && application.pending->ticket == ticket;
  // The state is read after cancel, so this is the state cancel left behind.
  if (install.record().state != lifecycle::InstallState::AwaitingHealth && !publishing) {
    application.installations.erase(found);
  }
  return application.status_reply();
}

}  // namespace qs::app::plugins

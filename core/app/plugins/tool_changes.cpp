// Tool changes and removals: one layout command, or the removal of an installed plug-in,
// becomes the next index and waits as the pending publication like an import does. Switching a
// plug-in's tool also changes what the plug-in is granted, so that change goes through the
// runtime as a configuration record.
#include <algorithm>
#include <cstdio>

#include "app/plugins/operations.h"
#include "runtime/boundary.h"
#include "shared/protocol/request.h"

namespace qs::app::plugins {
namespace {

CoreError publication_pending() { return {u"busy", u"Another plugin publication is pending"}; }

[[noreturn]] void installed_package_missing() {
  std::fputs("an installed plug-in is missing from the runtime\n", stderr);
  qs::runtime::panic();
}

// The runtime step that makes a configuration or removal record publishing; a record that was
// created but cannot publish is cancelled so that none is left behind.
bool publishing(std::optional<lifecycle::InstallTicket> &install) {
  if (!install) return false;
  if (install->begin_publish()) return true;
  install->cancel();
  return false;
}

bool switches_on(const Value &command) {
  const Value *enabled = command.find(u"enabled");
  return enabled != nullptr && enabled->is_bool() && enabled->as_bool();
}

Result<Value> grant_change(DesktopPlugins &application, int32_t ticket, const std::u16string &plugin_id,
                           const std::u16string &tool_id, bool enabled, Value document) {
  lifecycle::Runtime &runtime = application.runtime;
  std::optional<lifecycle::PackageSnapshot> snapshot = runtime.package_snapshot(plugin_id);
  if (!snapshot) installed_package_missing();
  const std::vector<PluginIndexEntry> &entries = application.index.entries();
  auto entry = std::find_if(entries.begin(), entries.end(),
                            [&](const PluginIndexEntry &e) { return e.plugin_id == plugin_id; });
  if (entry == entries.end()) return CoreError{u"stale_ticket", u"Plugin has no durable index entry"};

  std::vector<std::u16string> granted;
  for (const std::u16string &id : entry->granted) {
    if (id != tool_id) granted.push_back(id);
  }
  if (enabled) granted.push_back(tool_id);
  std::vector<lifecycle::ContributionGrant> grants;
  for (const contracts::PluginContribution &tool : application.installed.find(plugin_id)->package.tools()) {
    const std::u16string id = tool.full_id();
    if (std::find(granted.begin(), granted.end(), id) != granted.end()) {
      grants.push_back({id, std::u16string(effect_of(tool))});
    }
  }
  QS_TRY(index, application.index.with_package(plugin_id, entry->digest, entry->enabled, granted,
                                               document.find(u"layout")));
  std::optional<lifecycle::InstallTicket> install =
      runtime.prepare_configuration(plugin_id, snapshot->revision, entry->enabled, grants);
  if (!publishing(install)) {
    return CoreError{u"install_conflict", u"The tool configuration is no longer current"};
  }
  return record_publication(application, ticket, PublicationKind::Configuration, std::move(index), std::move(document),
                            std::move(install));
}

// The next index with the packages given and the layout of the resolved document; the current
// layout text when the document has none.
Result<PluginIndex> next_index(const PluginIndex &index, std::vector<PluginIndexEntry> packages, const Value &document) {
  if (index.revision() == kMaxIndexRevision) return index_revision_exhausted();
  std::u16string layout = index.layout_text();
  if (const Value *resolved = document.find(u"layout")) {
    QS_TRY(text, index_layout(*resolved));
    layout = std::move(text);
  }
  return PluginIndex(index.revision() + 1, std::move(packages), std::move(layout)).checked();
}

}  // namespace

Result<Value> reserve_tool_change(DesktopPlugins &application, const Value &request) {
  if (application.pending) return publication_pending();
  QS_TRY(command, shared::protocol::object_field(request, u"command"));
  QS_TRY(document, desktop_registry(application.manifests, application.index.layout(), &command));
  QS_TRY(ticket, application.issue_ticket());
  QS_TRY(id, host_string(command, u"id"));
  const Value *type = command.find(u"type");
  const std::u16string plugin_id = host_tool_package(id);
  if (type != nullptr && type->is_string() && type->as_string() == u"enabled" &&
      application.installed.contains(plugin_id)) {
    return grant_change(application, ticket, plugin_id, id, switches_on(command), std::move(document));
  }
  QS_TRY(index, next_index(application.index, application.index.packages(), document));
  return record_publication(application, ticket, PublicationKind::Layout, std::move(index), std::move(document));
}

Result<Value> reserve_uninstall(DesktopPlugins &application, const Value &request) {
  if (application.pending) return publication_pending();
  QS_TRY(plugin_id, host_string(request, u"pluginId"));
  lifecycle::Runtime &runtime = application.runtime;
  std::optional<lifecycle::PackageSnapshot> snapshot = runtime.package_snapshot(plugin_id);
  if (!snapshot) return CoreError{u"unknown_plugin", u"Plugin is not installed"};
  Manifests remaining = application.manifests;
  remaining.erase(plugin_id);
  // The layout keeps the entries of the removed tools, so a reinstall finds its order and
  // switches again.
  QS_TRY(document, desktop_registry(remaining, application.index.layout(), nullptr));
  std::vector<PluginIndexEntry> packages;
  for (const PluginIndexEntry &entry : application.index.entries()) {
    if (entry.plugin_id != plugin_id) packages.push_back(entry);
  }
  if (packages.size() == application.index.entries().size()) {
    return CoreError{u"unknown_package", u"The package is absent from the index"};
  }
  QS_TRY(index, next_index(application.index, std::move(packages), document));
  QS_TRY(ticket, application.issue_ticket());
  std::optional<lifecycle::InstallTicket> install = runtime.prepare_removal(plugin_id, snapshot->revision);
  if (!publishing(install)) return CoreError{u"install_conflict", u"The plugin removal is no longer current"};
  return record_publication(application, ticket, PublicationKind::Removal, std::move(index), std::move(document),
                            std::move(install), std::move(plugin_id));
}

}  // namespace qs::app::plugins

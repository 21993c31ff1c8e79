// Opening an application from the stored index and the package archives that the native host
// read and verified, and restoring the plug-in runtime from them.
#include <algorithm>
#include <cstdio>

#include "app/plugins/application.h"
#include "plugins/contracts/readers.h"
#include "runtime/boundary.h"
#include "shared/protocol/request.h"

namespace qs::app::plugins {
namespace {

using shared::protocol::Array;
using shared::protocol::invalid_input;

// Error code shared by every refusal of restore_plugin_index except the runtime's own restore
// conflict.
CoreError restore_error(std::u16string message) { return {u"invalid_plugin_restore", std::move(message)}; }

// Used only after runtime.restore accepted the packages. A package or snapshot that is then
// missing ends the process with a message on standard error instead of returning an error.
[[noreturn]] void restored_package_missing() {
  std::fputs("restored package is missing from the runtime\n", stderr);
  qs::runtime::panic();
}

// The index an application opens with: the stored one, or for a store without an index file
// an empty one at revision 0 over the tool-registry store's layout.
Result<PluginIndex> current_index(std::u16string_view index_text, std::u16string_view layout_text) {
  // A non-empty stored index is used as it stands. Without one, the layout comes from the
  // tool-registry text, and checked() validates the new empty index at revision 0.
  if (!index_text.empty()) return parse_plugin_index(index_text);
  QS_TRY(layout, contracts::parse_object(layout_text, kMaxIndexBytes));
  QS_TRY(text, index_layout(layout));
  return PluginIndex(0, {}, std::move(text)).checked();
}

}  // namespace

// Tells the host which archives to read and verify before desktop_plugin_open: one pluginId and
// digest pair per index entry. Empty index text yields an empty packages array.
Result<Value> desktop_plugin_requirements(std::u16string_view index_text) {
  Array packages;
  if (!index_text.empty()) {
    QS_TRY(index, parse_plugin_index(index_text));
    packages.reserve(index.entries().size());
    for (const PluginIndexEntry &entry : index.entries()) {
      Object package;
      package.append(u"pluginId", Value(entry.plugin_id));
      package.append(u"digest", Value(entry.digest));
      packages.push_back(Value(std::move(package)));
    }
  }
  Object reply;
  reply.append(u"packages", Value(std::move(packages)));
  return plugin_ok(std::move(reply));
}

// Opens an application in three steps. It parses the index and the verified archives, checks that
// every index entry agrees with the layout, and restores the runtime from them. The fresh
// application is entered in the registry only at the end, and its handle is the reply.
Result<Value> desktop_plugin_open(std::u16string_view index_text, std::u16string_view archives_text,
                                  std::u16string_view layout_text) {
  auto &registry = desktop_plugin_registry();
  if (registry.full()) return CoreError{u"busy", u"Too many plugin applications"};
  // Nothing is registered until every check passed; a failure drops the fresh runtime.
  auto application = std::make_shared<DesktopPlugins>();

  QS_TRY(index, current_index(index_text, layout_text));
  QS_TRY(archives_root, contracts::parse_object(archives_text, kMaxArchivesBytes));
  const Value *archives = archives_root.find(u"archives");
  // The archive count is bounded by the runtime's package limit before any archive is parsed.
  if (archives == nullptr || !archives->is_array() || archives->as_array().size() > lifecycle::kMaxPackages) {
    return invalid_input(u"Expected the verified archives");
  }
  Manifests remembered;
  std::vector<VerifiedPluginArchive> verified;
  verified.reserve(archives->as_array().size());
  for (const Value &archive : archives->as_array()) {
    if (!archive.is_object()) return invalid_input(u"Invalid verified archive");
    const Value *manifest = archive.find(u"manifest");
    if (manifest == nullptr || !manifest->is_string()) return invalid_input(u"manifest must be a string");
    QS_TRY(read, read_manifest(manifest->as_string()));
    // Keyed by plug-in id, so a later archive with the same id replaces the earlier one here.
    // restore_plugin_index refuses such duplicates outright.
    remembered.set(read.package.plugin_id(), std::move(read.stored));
    const Value *digest = archive.find(u"digest");
    if (digest == nullptr || !digest->is_string()) return invalid_input(u"digest must be a string");
    verified.push_back({manifest->as_string(), digest->as_string()});
  }

  // The registry document over the stored layout. It is the only source for which contributions
  // are shown enabled.
  QS_TRY(document, desktop_registry(remembered, index.layout(), nullptr));
  // A contribution is approved exactly when the layout shows it enabled.
  for (const PluginIndexEntry &entry : index.entries()) {
    if (!entry.enabled) return CoreError{u"invalid_index", u"A disabled package is not an active desktop record"};
    const StoredManifest *manifest = remembered.find(entry.plugin_id);
    QS_TRY(package, contracts::parse_plugin_package(manifest != nullptr ? manifest->text : std::u16string()));
    for (const contracts::PluginContribution &tool : package.tools()) {
      const std::u16string id = tool.full_id();
      const bool granted = std::find(entry.granted.begin(), entry.granted.end(), id) != entry.granted.end();
      // Both directions are refused: a tool granted but shown disabled, and a tool shown enabled
      // without a grant.
      if (registry_tool_enabled(document, id) != granted) {
        return CoreError{u"invalid_index", u"Plugin permissions and toolbar layout disagree"};
      }
    }
  }

  QS_TRY(installed, restore_plugin_index(application->runtime, index, verified));
  application->manifests = std::move(remembered);
  for (InstalledPlugin &plugin : installed) {
    std::u16string id = plugin.package.plugin_id();
    application->installed.set(std::move(id), std::move(plugin));
  }
  application->index = std::move(index);
  // Left empty when there was no stored index, so the first reservation reports a null expected
  // text.
  if (!index_text.empty()) application->durable_index = std::u16string(index_text);
  const int32_t handle = registry.open(std::move(application));

  Object reply;
  reply.append(u"application", Value(handle));
  return plugin_ok(std::move(reply));
}

// Rebuilds runtime packages from an index and the archives the host verified, then pairs each
// restored snapshot with its parsed package. Archives are matched to entries by plug-in id and
// must carry the entry's digest. Each entry's granted ids must be contributions of that package.
// The runtime is restored in one call, and only after every check has passed.
Result<std::vector<InstalledPlugin>> restore_plugin_index(lifecycle::Runtime &runtime, const PluginIndex &index,
                                                          const std::vector<VerifiedPluginArchive> &archives) {
  const std::vector<PluginIndexEntry> &entries = index.entries();
  // Compared before any manifest is parsed. An index with 2 entries and 3 archives fails here.
  if (archives.size() != entries.size()) return restore_error(u"Verified packages must exactly match the index");
  struct Verified {
    PluginPackage package;
    std::u16string digest;
  };
  OrderedMap<std::u16string, Verified> verified;
  for (const VerifiedPluginArchive &archive : archives) {
    QS_TRY(package, contracts::parse_plugin_package(archive.manifest));
    if (verified.contains(package.plugin_id())) return restore_error(u"Duplicate verified package ID");
    std::u16string id = package.plugin_id();
    verified.set(std::move(id), Verified{std::move(package), archive.digest});
  }

  std::vector<lifecycle::RestoredPackage> restored;
  restored.reserve(entries.size());
  for (const PluginIndexEntry &entry : entries) {
    const Verified *archive = verified.find(entry.plugin_id);
    if (archive == nullptr) return restore_error(u"A package in the index has not been verified");
    // A digest that differs from the index refuses the whole restore, even when the manifest
    // itself parsed.
    if (archive->digest != entry.digest) return restore_error(u"Verified package digest differs from the active index");
    // Grants start empty and are filled from the entry's granted ids, each paired with the effect
    // its contribution declares.
    lifecycle::RestoredPackage package{{entry.plugin_id, entry.digest, archive->package.version()}, entry.enabled, {}};
    for (const std::u16string &id : entry.granted) {
      const contracts::PluginContribution *tool = archive->package.contribution(id);
      if (tool == nullptr) return restore_error(u"An approved contribution is absent from the verified package");
      package.grants.push_back({id, std::u16string(effect_of(*tool))});
    }
    restored.push_back(std::move(package));
  }
  // The runtime refuses a restore it cannot start fresh, and that refusal is reported under its
  // own code.
  if (!runtime.restore(restored)) return CoreError{u"restore_conflict", u"Package restore requires a fresh runtime"};

  std::vector<InstalledPlugin> installed;
  installed.reserve(entries.size());
  for (const PluginIndexEntry &entry : entries) {
    const Verified *archive = verified.find(entry.plugin_id);
    std::optional<lifecycle::PackageSnapshot> snapshot = runtime.package_snapshot(entry.plugin_id);
    if (archive == nullptr || !snapshot) restored_package_missing();
    installed.push_back(InstalledPlugin{&runtime, archive->package, std::move(*snapshot)});
  }
  return installed;
}

}  // namespace qs::app::plugins

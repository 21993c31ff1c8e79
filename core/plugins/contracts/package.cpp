/*
 * Turns a manifest, given either as text or as an already parsed JSON value, into a PluginPackage.
 * Both entry points end in decode. It checks the API version first, then the exact top-level field
 * set, the identity strings, and the entry and runtime. Finally it reads each tool in manifest
 * order through read_tool, which is handed the tools already accepted so tool IDs stay unique
 * within one package. Each check returns the first rule that failed, and nothing is kept between
 * calls.
 */
#include "plugins/contracts/package.h"

#include "plugins/contracts/identifiers.h"
#include "plugins/contracts/readers.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/text.h"

namespace qs::plugins::contracts {
namespace {

constexpr std::u16string_view kCode = u"invalid_manifest";

// Most manifest refusals share the invalid_manifest code; an unknown effect is the one rule here
// that reports unsupported_capability instead.
CoreError manifest_error(std::u16string message) { return {std::u16string(kCode), std::move(message)}; }

// False when the member is missing or is not a string, so callers need no separate presence test.
bool string_equals(const Value &object, std::u16string_view name, std::u16string_view expected) {
  const Value *member = object.find(name);
  return member != nullptr && member->is_string() && member->as_string() == expected;
}

Result<PluginContribution> read_tool(const Value &item, const std::u16string &plugin_id,
                                     const std::vector<PluginContribution> &earlier) {
  QS_TRY(tool, object(item, kCode, u"Tool"));
  if (auto e = exact_fields(tool, {u"toolId", u"title", u"gesture", u"effect"}, kCode)) return *e;
  // A 48-unit tool ID keeps every full ID within 150 units: 5 for "user.", at most 96 for the
  // plug-in ID, 1 for the slash and 48 for the tool ID.
  QS_TRY(tool_id, string(tool, u"toolId", 48, kCode));
  bool repeated = false;
  // A linear scan over the earlier tools is enough, since a package holds at most 16.
  for (const PluginContribution &c : earlier) repeated = repeated || c.tool_id == tool_id;
  if (!local_key_valid(tool_id) || repeated) return manifest_error(u"Tool IDs must be unique lowercase local keys");
  bool invoke = string_equals(tool, u"gesture", u"invoke");
  bool drag = string_equals(tool, u"gesture", u"dragRect");
  if (!invoke && !drag) return manifest_error(u"Expected an invoke or dragRect tool");
  bool text = string_equals(tool, u"effect", u"result.text");
  bool annotations = string_equals(tool, u"effect", u"capture.annotations.add");
  if (!text && !annotations) return CoreError{u"unsupported_capability", u"Unknown plugin effect"};
  // Runs only once both gesture and effect are known, so an unknown gesture is reported before
  // this pairing rule. The title is read last, so its errors appear only when gesture and effect
  // are accepted.
  if (annotations && invoke) return manifest_error(u"Annotation tools require a rectangle gesture");
  QS_TRY(title, display_string(tool, u"title", kCode));
  return PluginContribution{plugin_id, std::move(tool_id), std::move(title), drag, annotations};
}

// The rules after the whole-text reader.
Result<PluginPackage> decode(const Value &manifest) {
  // The version is tested before the field set, so an apiVersion 3 manifest with extra fields
  // reports the version, not the extra field.
  if (auto e = require_plugin_version(manifest)) return *e;
  if (auto e = exact_fields(manifest, {u"apiVersion", u"pluginId", u"name", u"version", u"entry", u"runtime", u"tools"},
                            kCode)) {
    return *e;
  }
  QS_TRY(plugin_id, string(manifest, u"pluginId", 96, kCode));
  QS_TRY(name, display_string(manifest, u"name", kCode));
  // 29 units fit three nine-digit parts and two dots (9+1+9+1+9).
  QS_TRY(version, string(manifest, u"version", 29, kCode));
  if (!plugin_id_valid(plugin_id) || !version_valid(version)) {
    return manifest_error(u"Expected reverse-domain pluginId and X.Y.Z version");
  }
  if (!string_equals(manifest, u"entry", kEntryName) || !string_equals(manifest, u"runtime", kRuntimeIdentifier)) {
    return manifest_error(u"Expected plugin.wasm and " + std::u16string(kRuntimeIdentifier));
  }
  // Never null here, because exact_fields has already required a tools member.
  const Value *tools = manifest.find(u"tools");
  if (!tools->is_array() || tools->as_array().empty() || tools->as_array().size() > 16) {
    return manifest_error(u"A package must have 1\u201316 tools");
  }
  std::vector<PluginContribution> contributions;
  contributions.reserve(tools->as_array().size());
  for (const Value &item : tools->as_array()) {
    QS_TRY(contribution, read_tool(item, plugin_id, contributions));
    contributions.push_back(std::move(contribution));
  }
  return PluginPackage(std::move(plugin_id), std::move(name), std::move(version), std::move(contributions));
}

}  // namespace

// Builds each full ID and compares it exactly, so a bare tool ID or a difference in case finds
// nothing.
const PluginContribution *PluginPackage::contribution(std::u16string_view full_id) const {
  for (const PluginContribution &c : contributions_) {
    if (c.full_id() == full_id) return &c;
  }
  return nullptr;
}

Result<PluginPackage> parse_plugin_package(std::u16string_view text) {
  QS_TRY(manifest, parse_object(text, kMaxManifestBytes));
  return decode(manifest);
}

Result<PluginPackage> read_plugin_package(const Value &manifest) {
  // Only the size and shape rules of the text reader can still fail for such a value.
  if (shared::protocol::utf8_length(shared::protocol::to_json(manifest)) > kMaxManifestBytes) {
    return byte_limit_exceeded();
  }
  // Gives the same code and message that parse_object gives a non-object text, so both entry
  // points report it alike.
  QS_TRY(object_value, object(manifest, u"invalid_input", u"JSON input"));
  return decode(object_value);
}

}  // namespace qs::plugins::contracts

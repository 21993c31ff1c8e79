/*
 * Turns a catalog and a layout into the registry reply document, and resolves requests into it.
 * Each request path builds a Catalog and gets a Layout, either the default one or a saved one read
 * by decode_layout. It may then apply one command through decode_command and Layout::apply before
 * handing both to result. result writes the layout, then one descriptor per known-tool entry of
 * each group, then the installed manifests. resolve_request works over built-ins plus package
 * manifests, while normalize and update use the built-ins alone.
 */
#include "plugins/runtime/catalog/document.h"

#include <cstdio>

#include "plugins/contracts/readers.h"
#include "runtime/boundary.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"

namespace qs::plugins::runtime::catalog {
namespace {

using shared::protocol::invalid_input;
using shared::protocol::Object;

// The limit is in UTF-16 units on the serialized layout text: 60000 units pass and 60001 are
// refused.
constexpr size_t kMaxLayoutUnits = 60000;

// Fields are copied from the contribution as given. kind is written only for annotations, and
// action repeats the command only for actions.
Value builtin_descriptor(const ToolContribution &c, bool enabled) {
  Object d;
  d.reserve(15);
  d.append(u"id", Value(c.id));
  d.append(u"pluginId", Value(c.plugin_id));
  d.append(u"target", Value(c.target));
  d.append(u"title", Value(c.title));
  d.append(u"icon", Value(c.icon));
  d.append(u"slot", Value(c.slot));
  d.append(u"type", Value(c.type));
  d.append(u"command", Value(c.command));
  d.append(u"interaction", Value(c.interaction));
  d.append(u"enabled", Value(enabled));
  d.append(u"defaultEnabled", Value(c.default_enabled));
  d.append(u"capability", Value(c.capability));
  d.append(u"requires", Value(c.requirement));
  d.append(u"payload", c.payload);
  if (c.type == u"annotation") d.append(u"kind", Value(c.kind));
  if (c.type == u"action") d.append(u"action", Value(c.command));
  return Value(std::move(d));
}

// Every package tool is a screenshot action run through plugin.run in the tools slot. Only the
// effect and the interaction vary, chosen by the annotation_effect and rectangle_gesture flags.
Value package_descriptor(const PluginContribution &c, bool enabled) {
  Object payload;
  payload.append(u"effect", Value(c.annotation_effect ? u"capture.annotations.add" : u"result.text"));
  Object d;
  d.reserve(16);
  d.append(u"id", Value(c.full_id()));
  d.append(u"pluginId", Value(c.plugin_id));
  d.append(u"toolId", Value(c.tool_id));
  d.append(u"title", Value(c.title));
  d.append(u"target", Value(u"screenshot"));
  d.append(u"type", Value(u"action"));
  d.append(u"action", Value(u"invoke"));
  d.append(u"icon", Value(u"plugin"));
  d.append(u"slot", Value(u"tools"));
  d.append(u"command", Value(u"plugin.run"));
  d.append(u"interaction", Value(c.rectangle_gesture ? u"dragRect" : u"invoke"));
  d.append(u"enabled", Value(enabled));
  d.append(u"defaultEnabled", Value(true));
  d.append(u"capability", Value(kCapabilityUserPlugins));
  d.append(u"requires", Value(u"userPlugins"));
  d.append(u"payload", Value(std::move(payload)));
  return Value(std::move(d));
}

Value first_generation_descriptor(const UserTool &tool, bool enabled) {
  // Starts from the contract encoder's tool object and appends the toolbar fields after it, so the
  // encoder's members come first. A non-object result stops the process.
  Value d = contracts::encode_tool(tool, enabled);
  if (!d.is_object()) {
    std::fputs("tool descriptor\n", stderr);
    qs::runtime::panic();
  }
  Object &o = d.mutable_object();
  o.append(u"icon", Value(u"plugin"));
  o.append(u"slot", Value(u"tools"));
  o.append(u"command", Value(u"plugin.run"));
  o.append(u"interaction", Value(u"invoke"));
  o.append(u"defaultEnabled", Value(true));
  o.append(u"capability", Value(kCapabilityUserPlugins));
  o.append(u"requires", Value(u"userPlugins"));
  o.append(u"payload", Value(Object{}));
  return d;
}

Value descriptor(const AvailableTool &tool, bool enabled) {
  // Picks the writer by which alternative the tool holds: a built-in contribution, a package
  // contribution, or otherwise a first-generation user tool.
  return std::visit(
      [&](const auto &t) -> Value {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, ToolContribution>) {
          return builtin_descriptor(t, enabled);
        } else if constexpr (std::is_same_v<T, PluginContribution>) {
          return package_descriptor(t, enabled);
        } else {
          return first_generation_descriptor(t, enabled);
        }
      },
      tool.tool());
}

Result<Layout> apply_command(const Layout &layout, const Value &command, const Catalog &catalog) {
  // Decoding refuses unknown ids and invalid moves before the layout is touched. apply returns a
  // new layout and leaves the input as it was.
  QS_TRY(decoded, decode_command(command, catalog));
  return layout.apply(decoded);
}

}  // namespace

Result<Value> result(const Layout &layout, const Catalog &catalog) {
  Value layout_value = layout_json(layout);
  // The size includes saved ids unknown to the catalog, so ids heavy in escapes can exceed it even
  // when each passed its own length check.
  if (shared::protocol::to_json(layout_value).size() > kMaxLayoutUnits) {
    return invalid_input(u"Normalized tool layout is too large");
  }
  Object groups;
  for (int g = 0; g < kGroupCount; ++g) {
    shared::protocol::Array descriptors;
    descriptors.reserve(layout.groups[g].size());
    for (const Entry &entry : layout.groups[g]) {
      // Entries without a tool are saved ids unknown to this catalog. They stay in the layout but
      // get no descriptor.
      if (entry.tool) descriptors.push_back(descriptor(*entry.tool, entry.enabled));
    }
    // The groups object follows kGroupNames order, with one array per group, empty when a group
    // has no known tools.
    groups.append(std::u16string(kGroupNames[g]), Value(std::move(descriptors)));
  }
  Object document = shared::protocol::ok_object();
  document.append(u"layout", std::move(layout_value));
  document.append(u"groups", Value(std::move(groups)));
  document.append(u"manifests", Value(catalog.manifests()));
  return Value(std::move(document));
}

Result<Value> resolve_request(const std::vector<ToolContribution> &builtins, const Value &request,
                              Generation generation) {
  // Any member other than layout, manifests and command is refused first, before the catalog is
  // built.
  for (const auto &[name, member] : request.as_object()) {
    if (name != u"layout" && name != u"manifests" && name != u"command") {
      return invalid_input(u"Unsupported registry request field: " + name);
    }
  }
  // The catalog is built before the layout is read, so a missing manifests member is reported
  // ahead of a missing layout.
  QS_TRY(catalog, request_catalog(builtins, request, generation));
  const Value *saved = request.find(u"layout");
  // layout is required even when nothing is saved; null asks for the default layout.
  if (saved == nullptr || !(saved->is_null() || saved->is_object())) {
    return invalid_input(u"layout must be an object or null");
  }
  Layout layout = default_layout(catalog);
  if (saved->is_object()) {
    QS_TRY(decoded, decode_layout(*saved, catalog));
    layout = std::move(decoded);
  }
  // command is optional, but when present it must be an object.
  if (const Value *command = request.find(u"command")) {
    if (!command->is_object()) return invalid_input(u"command must be an object");
    QS_TRY(changed, apply_command(layout, *command, catalog));
    layout = std::move(changed);
  }
  return result(layout, catalog);
}

std::u16string resolve_with_packages(const std::vector<ToolContribution> &builtins, std::u16string_view request,
                                     Generation generation) {
  return shared::protocol::response_text([&]() -> Result<Value> {
    // The request is held to kMaxRegistryRequestBytes. Parse failures and resolution failures both
    // become an error reply text.
    QS_TRY(object, contracts::parse_object(request, kMaxRegistryRequestBytes));
    return resolve_request(builtins, object, generation);
  });
}

Result<Value> normalize(const std::vector<ToolContribution> &builtins, std::u16string_view request) {
  QS_TRY(catalog, builtin_catalog(builtins));
  // Only the empty text means "no saved layout". Whitespace goes to the JSON reader and is refused
  // there.
  if (request.empty()) return result(default_layout(catalog), catalog);
  QS_TRY(saved, shared::protocol::request_object(request));
  QS_TRY(layout, decode_layout(saved, catalog));
  return result(layout, catalog);
}

Result<Value> update(const std::vector<ToolContribution> &builtins, std::u16string_view request) {
  // Unlike resolve_request, unknown members are ignored here. layout is decoded before command is
  // looked up.
  QS_TRY(object, shared::protocol::request_object(request));
  QS_TRY(catalog, builtin_catalog(builtins));
  QS_TRY(saved, shared::protocol::object_field(object, u"layout"));
  QS_TRY(layout, decode_layout(saved, catalog));
  QS_TRY(command, shared::protocol::object_field(object, u"command"));
  QS_TRY(changed, apply_command(layout, command, catalog));
  // Over the built-ins alone, the tests show the manifests list comes back empty.
  return result(changed, catalog);
}

}  // namespace qs::plugins::runtime::catalog

/*
 * Builds the list of built-in toolbar tools that the core's tool-registry operations start from.
 * One helper fills the defaults shared by screenshot tools: target, the "tools" slot and an empty
 * object payload. A second helper adds a required capability. contributions() appends the capture
 * editor's annotation tools before the four action tools, adjusting slot, default state and
 * payload per entry. The two resolution functions run the catalog's package-generation resolution
 * over a freshly built list.
 */
#include "app/tools/contributions.h"

#include "features/capture/extensions/annotations/contributions.h"
#include "plugins/runtime/catalog/document.h"

namespace qs::app::tools {
namespace {

using plugins::runtime::catalog::kCapabilityCommands;
using plugins::runtime::catalog::kCapabilityOcr;
using plugins::runtime::catalog::kCapabilityScroll;
using shared::protocol::Object;
using shared::protocol::Value;

// A screenshot tool, on by default and needing no host function.
ToolContribution tool(std::u16string id, std::u16string plugin_id, std::u16string title, std::u16string icon,
                      std::u16string type, std::u16string command, std::u16string interaction) {
  ToolContribution c;
  c.id = std::move(id);
  c.plugin_id = std::move(plugin_id);
  c.target = u"screenshot";
  c.title = std::move(title);
  c.icon = std::move(icon);
  c.slot = u"tools";
  c.type = std::move(type);
  c.command = std::move(command);
  c.interaction = std::move(interaction);
  // An empty JSON object rather than a null value; the numbered rectangle replaces it.
  c.payload = Value(Object{});
  return c;
}

// Takes the tool by value and returns it changed, so it can wrap a tool() call directly.
ToolContribution needing(ToolContribution c, int32_t capability, std::u16string requirement) {
  c.capability = capability;
  c.requirement = std::move(requirement);
  return c;
}

}  // namespace

std::vector<ToolContribution> contributions() {
  std::vector<ToolContribution> list;
  // Only a capacity hint; the list's length follows the annotation list plus the four entries
  // pushed below.
  list.reserve(8);
  for (const auto &a : features::capture::extensions::annotations::contributions()) {
    // An annotation named n gets the id builtin.image.n, and its kind is copied across on the next
    // line.
    list.push_back(tool(u"builtin.image." + std::u16string(a.name), u"builtin.image-editor", std::u16string(a.title),
                        std::u16string(a.icon), u"annotation", u"capture.annotate", u"annotation"));
    list.back().kind = a.kind;
  }
  list.push_back(tool(u"builtin.image.pin", u"builtin.pin", u"贴图", u"pin", u"action", u"pin", u"invoke"));
  // Moves pin out of the shared tools slot into the finish slot, which capture_entries reports as
  // finish 1.
  list.back().slot = u"finish";
  list.push_back(
      needing(tool(u"builtin.capture.ocr", u"builtin.ocr", u"识别文字", u"ocr", u"action", u"ocr", u"invoke"),
              kCapabilityOcr, u"ocr"));
  list.push_back(needing(
      tool(u"builtin.capture.scroll", u"builtin.scroll", u"滚动截图", u"scroll", u"action", u"scroll", u"invoke"),
      kCapabilityScroll, u"scroll"));
  // Scrolling capture starts switched off, as the numbered rectangle does further down.
  list.back().default_enabled = false;
  list.push_back(needing(tool(u"builtin.image.numberedRectangle", u"builtin.image-editor", u"编号框", u"rectangle",
                              u"command", u"capture.numberedRectangle", u"dragRect"),
                         kCapabilityCommands, u"commands"));
  list.back().default_enabled = false;
  // Replaces the empty object set by tool().
  list.back().payload = Value(Object{{u"previewKind", Value(1)}});
  return list;
}

// Package-generation counterpart of the First-generation resolve export; the C export for packages
// calls this function.
std::u16string tool_registry_resolve_packages(std::u16string_view request) {
  return plugins::runtime::catalog::resolve_with_packages(contributions(), request,
                                                          plugins::runtime::catalog::Generation::Package);
}

// Same generation and built-ins, but over an already parsed request value.
shared::protocol::Result<Value> resolve_packages_request(const Value &request) {
  return plugins::runtime::catalog::resolve_request(contributions(), request,
                                                    plugins::runtime::catalog::Generation::Package);
}

}  // namespace qs::app::tools

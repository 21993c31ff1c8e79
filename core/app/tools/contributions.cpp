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

ToolContribution action(std::u16string id, std::u16string plugin_id, std::u16string title, std::u16string icon,
                        std::u16string slot, std::u16string command, bool default_enabled, int32_t capability,
                        std::u16string requirement) {
  return ToolContribution{std::move(id), std::move(plugin_id), u"screenshot", std::move(title), std::move(icon),
                          std::move(slot), u"action", std::move(command), u"invoke", 0, default_enabled, capability,
                          std::move(requirement), Value(Object{})};
}

}  // namespace

std::vector<ToolContribution> contributions() {
  std::vector<ToolContribution> list;
  list.reserve(8);
  for (const auto &tool : features::capture::extensions::annotations::contributions()) {
    list.push_back(ToolContribution{u"builtin.image." + std::u16string(tool.name), u"builtin.image-editor",
                                    u"screenshot", std::u16string(tool.title), std::u16string(tool.icon), u"tools",
                                    u"annotation", u"capture.annotate", u"annotation", tool.kind, true, 0, u"",
                                    Value(Object{})});
  }
  list.push_back(action(u"builtin.image.pin", u"builtin.pin", u"贴图", u"pin", u"finish", u"pin", true, 0, u""));
  list.push_back(
      action(u"builtin.capture.ocr", u"builtin.ocr", u"识别文字", u"ocr", u"tools", u"ocr", true, kCapabilityOcr, u"ocr"));
  list.push_back(action(u"builtin.capture.scroll", u"builtin.scroll", u"滚动截图", u"scroll", u"tools", u"scroll", false,
                        kCapabilityScroll, u"scroll"));
  list.push_back(ToolContribution{u"builtin.image.numberedRectangle", u"builtin.image-editor", u"screenshot", u"编号框",
                                  u"rectangle", u"tools", u"command", u"capture.numberedRectangle", u"dragRect", 0,
                                  false, kCapabilityCommands, u"commands",
                                  Value(Object{{u"previewKind", Value(1)}})});
  return list;
}

std::u16string tool_registry_resolve_packages(std::u16string_view request) {
  return plugins::runtime::catalog::resolve_with_packages(contributions(), request,
                                                          plugins::runtime::catalog::Generation::Package);
}

}  // namespace qs::app::tools

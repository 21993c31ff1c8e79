/*
 * Builds and queries the tool catalog. builtin_catalog validates each built-in contribution, and
 * request_catalog then appends the user tools of every manifest. Both go through Catalog::add,
 * which files each tool's key in one index shared by the built-in and user lists, so a key is
 * taken at most once across both. find and known_tool answer lookups by key through that index,
 * and all lists a group's tools. Any invalid, duplicate or over-limit input fails the whole
 * catalog with an invalid_catalog error.
 */
#include "plugins/runtime/catalog/tools.h"

#include <unordered_set>

#include "runtime/boundary.h"

namespace qs::plugins::runtime::catalog {
namespace {

// Ceiling on built-in contributions; builtin_catalog refuses a longer list before checking any
// entry.
constexpr size_t kMaxBuiltins = 128;

CoreError catalog_error(std::u16string message) { return {u"invalid_catalog", std::move(message)}; }

bool one_of(std::u16string_view value, std::initializer_list<std::u16string_view> allowed) {
  for (std::u16string_view a : allowed) {
    if (value == a) return true;
  }
  return false;
}

// Lengths count UTF-16 units, so an id of 160 units passes and one of 161 fails. An unknown target
// makes group_number return -1, which is refused here so that the AvailableTool constructor never
// panics on a built-in. Only the annotation type needs a kind of 1 or more.
bool builtin_valid(const ToolContribution &c) {
  return !c.id.empty() && c.id.size() <= 160 && group_number(c.target) >= 0 && one_of(c.slot, {u"tools", u"finish"}) &&
         one_of(c.type, {u"annotation", u"action", u"command"}) &&
         one_of(c.interaction, {u"invoke", u"annotation", u"dragRect"}) && !c.command.empty() && c.capability >= 0 &&
         (c.type != u"annotation" || c.kind >= 1);
}

}  // namespace

// Linear exact match over the group names: "recording" gives 1, while "Recording" gives -1.
int group_number(std::u16string_view name) {
  for (int g = 0; g < kGroupCount; ++g) {
    if (kGroupNames[g] == name) return g;
  }
  return -1;
}

// group_ starts at 0 and only a built-in changes it, so every user tool lands in the screenshot
// group.
AvailableTool::AvailableTool(Variant tool) : tool_(std::move(tool)), group_(0) {
  if (const ToolContribution *c = std::get_if<ToolContribution>(&tool_)) {
    key_ = c->id;
    group_ = group_number(c->target);
    if (group_ < 0) qs::runtime::panic();  // validation keeps such built-ins out
  } else if (const UserTool *t = std::get_if<UserTool>(&tool_)) {
    key_ = t->full_id();
  } else {
    key_ = std::get<PluginContribution>(tool_).full_id();
  }
}

std::u16string_view AvailableTool::slot() const {
  const ToolContribution *c = builtin();
  // User tools carry no slot of their own and report "tools".
  return c != nullptr ? std::u16string_view(c->slot) : u"tools";
}

const ToolPtr *Catalog::find(std::u16string_view id) const {
  // Built-ins and user tools never share a key, so one map answers in list order too.
  auto it = index_.find(id);
  if (it == index_.end()) return nullptr;
  // Indices at or above kUserIndex point into users_ once it is subtracted; for example,
  // kUserIndex + 2 is users_[2].
  return it->second >= kUserIndex ? &users_[it->second - kUserIndex] : &builtins_[it->second];
}

bool Catalog::add(std::vector<ToolPtr> &list, ToolPtr tool) {
  // The index is taken before push_back, so it is the position the tool is about to occupy. The
  // map key views the key_ held inside the shared AvailableTool, so it stays valid when the vector
  // grows or the catalog moves.
  uint32_t index = static_cast<uint32_t>(list.size()) + (&list == &users_ ? kUserIndex : 0);
  // A taken key leaves the list untouched and reports false, which callers turn into a duplicate
  // or collision error.
  if (!index_.emplace(tool->key(), index).second) return false;
  list.push_back(std::move(tool));
  return true;
}

std::vector<ToolPtr> Catalog::all(int group) const {
  std::vector<ToolPtr> tools;
  for (const ToolPtr &tool : builtins_) {
    if (tool->belongs_to(group)) tools.push_back(tool);
  }
  // User tools join only group 0, after every built-in, matching the group that AvailableTool
  // gives them.
  if (group == 0) tools.insert(tools.end(), users_.begin(), users_.end());
  return tools;
}

Result<Catalog> builtin_catalog(const std::vector<ToolContribution> &contributions) {
  if (contributions.size() > kMaxBuiltins) return catalog_error(u"Too many built-in contributions");
  Catalog catalog;
  catalog.builtins_.reserve(contributions.size());
  for (const ToolContribution &c : contributions) {
    // The first invalid or repeated id fails the whole catalog; no partial catalog is returned.
    if (!builtin_valid(c) || !catalog.add(catalog.builtins_, std::make_shared<const AvailableTool>(c))) {
      return catalog_error(u"Invalid or duplicate built-in contribution");
    }
  }
  return catalog;
}

Result<Catalog> request_catalog(const std::vector<ToolContribution> &contributions, const Value &request,
                                Generation generation) {
  const Value *manifests = request.find(u"manifests");
  // A missing member is reported before the built-ins are checked, while a present but malformed
  // one is reported only after them.
  if (manifests == nullptr) return catalog_error(u"manifests is required");
  QS_TRY(catalog, builtin_catalog(contributions));
  if (!manifests->is_array() || manifests->as_array().size() > kMaxManifests) {
    return catalog_error(u"manifests must be an array with at most 64 packages");
  }
  std::unordered_set<std::u16string> plugin_ids;
  auto add = [&](const std::u16string &plugin_id, auto &&tools) -> std::optional<CoreError> {
    // The pluginId is recorded before its tools, so a second package with the same id fails even
    // when it declares no tools.
    if (!plugin_ids.insert(plugin_id).second) return catalog_error(u"Duplicate pluginId in installed catalog");
    for (const auto &tool : tools) {
      // The cap is checked before each tool and counts across all packages, so the 65th user tool
      // fails the request.
      if (catalog.users_.size() >= kMaxUserTools) return catalog_error(u"Installed catalog exceeds 64 user tools");
      // A package's tool ids are unique and plug-in ids are too, so only a built-in can hold the key.
      if (!catalog.add(catalog.users_, std::make_shared<const AvailableTool>(tool))) {
        return catalog_error(u"Contribution identity collision");
      }
    }
    return std::nullopt;
  };
  catalog.manifests_.reserve(manifests->as_array().size());
  for (const Value &element : manifests->as_array()) {
    if (generation == Generation::Package) {
      QS_TRY(package, contracts::read_plugin_package(element));
      // Package manifests are kept exactly as sent, while first-generation ones are decoded and
      // re-encoded, so their stored form is the encoder's.
      catalog.manifests_.push_back(element);
      if (auto e = add(package.plugin_id(), package.tools())) return *e;
    } else {
      QS_TRY(manifest, contracts::decode_manifest(element));
      catalog.manifests_.push_back(contracts::encode_manifest(manifest));
      if (auto e = add(manifest.plugin_id, manifest.tools)) return *e;
    }
  }
  return catalog;
}

Result<ToolPtr> known_tool(std::u16string_view id, const Catalog &catalog) {
  const ToolPtr *tool = catalog.find(id);
  if (tool == nullptr) return CoreError{u"unknown_tool", u"Unknown tools cannot be changed or invoked"};
  return *tool;
}

}  // namespace qs::plugins::runtime::catalog

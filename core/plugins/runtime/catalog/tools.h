// The tool catalog: the built-in tool contributions and the user plug-in tools that the
// manifests of one request declare. A catalog is built afresh for every request.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "plugins/contracts/first_generation.h"
#include "plugins/contracts/package.h"
#include "shared/protocol/json.h"
#include "shared/protocol/result.h"

namespace qs::plugins::runtime::catalog {

using contracts::PluginContribution;
using contracts::UserTool;
using shared::protocol::Array;
using shared::protocol::CoreError;
using shared::protocol::Result;
using shared::protocol::Value;

// Tool groups, numbered as sections of a snapshot.
inline constexpr int kGroupCount = 3;
inline constexpr std::array<std::u16string_view, kGroupCount> kGroupNames = {u"screenshot", u"recording",
                                                                             u"videoEditing"};
// The group number of a name, or -1.
int group_number(std::u16string_view name);

// Host capability bits.
inline constexpr int32_t kCapabilityOcr = 1;
inline constexpr int32_t kCapabilityTranslation = 2;
inline constexpr int32_t kCapabilityScroll = 4;
inline constexpr int32_t kCapabilityCommands = 8;
inline constexpr int32_t kCapabilityUserPlugins = 16;

inline constexpr size_t kMaxUserTools = 64;
inline constexpr size_t kMaxManifests = 64;

// Which manifests a request carries: package manifests or first-generation ones.
enum class Generation : int32_t { First = 0, Package = 1 };

// One built-in tool. Its fields are also the members of its registry descriptor.
struct ToolContribution {
  std::u16string id;
  std::u16string plugin_id;
  std::u16string target;
  std::u16string title;
  std::u16string icon;
  std::u16string slot;  // "tools" or "finish"
  std::u16string type;  // "annotation", "action" or "command"
  std::u16string command;
  std::u16string interaction;  // "invoke", "annotation" or "dragRect"
  int32_t kind = 0;            // annotation tool kind; 0 for other tools
  bool default_enabled = true;
  int32_t capability = 0;
  std::u16string requirement;  // the "requires" text: the host function behind capability
  Value payload;               // an object
};

// One catalog tool: a built-in, a first-generation tool or a package tool.
class AvailableTool {
 public:
  using Variant = std::variant<ToolContribution, UserTool, PluginContribution>;
  explicit AvailableTool(Variant tool);

  const Variant &tool() const { return tool_; }
  const ToolContribution *builtin() const { return std::get_if<ToolContribution>(&tool_); }
  // The built-in's id, or "user.<pluginId>/<toolId>".
  const std::u16string &key() const { return key_; }
  // 0, 1 or 2; user tools belong to "screenshot".
  int group() const { return group_; }
  bool belongs_to(int group) const { return group == group_; }
  std::u16string_view slot() const;

 private:
  Variant tool_;
  std::u16string key_;
  int group_;
};

using ToolPtr = std::shared_ptr<const AvailableTool>;

class Catalog {
 public:
  const std::vector<ToolPtr> &builtins() const { return builtins_; }
  const std::vector<ToolPtr> &users() const { return users_; }
  // The manifests as the registry document lists them, in request order.
  const Array &manifests() const { return manifests_; }

  // The built-in with that id, else the user tool with that key; nullptr when none.
  const ToolPtr *find(std::u16string_view id) const;
  // The tools of a group: its built-ins in list order, then (group 0) the user tools.
  std::vector<ToolPtr> all(int group) const;

 private:
  friend Result<Catalog> builtin_catalog(const std::vector<ToolContribution> &contributions);
  friend Result<Catalog> request_catalog(const std::vector<ToolContribution> &contributions, const Value &request,
                                         Generation generation);
  // Appends a tool; false when its key is already taken.
  bool add(std::vector<ToolPtr> &list, ToolPtr tool);

  std::vector<ToolPtr> builtins_;
  std::vector<ToolPtr> users_;
  Array manifests_;
  // Key -> index into builtins_, or kUserIndex + index into users_. The keys live in the
  // tools, which never change once made.
  static constexpr uint32_t kUserIndex = 0x80000000u;
  std::unordered_map<std::u16string_view, uint32_t> index_;
};

// A catalog of the validated built-ins alone.
Result<Catalog> builtin_catalog(const std::vector<ToolContribution> &contributions);
// A catalog of the built-ins and the user tools of the request's "manifests".
Result<Catalog> request_catalog(const std::vector<ToolContribution> &contributions, const Value &request,
                                Generation generation);
// The tool, or "unknown_tool".
Result<ToolPtr> known_tool(std::u16string_view id, const Catalog &catalog);

}  // namespace qs::plugins::runtime::catalog

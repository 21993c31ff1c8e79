// The package manifest ("apiVersion" 2) of a plug-in ZIP, read into its identity, version and
// the tools it contributes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shared/protocol/json.h"
#include "shared/protocol/result.h"

namespace qs::plugins::contracts {

using shared::protocol::Result;
using shared::protocol::Value;

inline constexpr size_t kMaxManifestBytes = 65536;

struct PluginContribution {
  std::u16string plugin_id;
  std::u16string tool_id;
  std::u16string title;
  bool rectangle_gesture = false;  // "dragRect" rather than "invoke"
  bool annotation_effect = false;  // "capture.annotations.add" rather than "result.text"

  // "user." + plug-in ID + "/" + tool ID: the tool's identifier outside the manifest.
  std::u16string full_id() const { return u"user." + plugin_id + u"/" + tool_id; }
};

class PluginPackage {
 public:
  PluginPackage(std::u16string plugin_id, std::u16string name, std::u16string version,
                std::vector<PluginContribution> contributions)
      : plugin_id_(std::move(plugin_id)),
        name_(std::move(name)),
        version_(std::move(version)),
        contributions_(std::move(contributions)) {}

  const std::u16string &plugin_id() const { return plugin_id_; }
  const std::u16string &name() const { return name_; }
  const std::u16string &version() const { return version_; }
  // A copy of the contributions in manifest order.
  std::vector<PluginContribution> contributions() const { return contributions_; }
  // The contributions themselves, for callers that only read them.
  const std::vector<PluginContribution> &tools() const { return contributions_; }
  // The first contribution whose full ID is exactly the text, or nullptr.
  const PluginContribution *contribution(std::u16string_view full_id) const;

 private:
  std::u16string plugin_id_;
  std::u16string name_;
  std::u16string version_;
  std::vector<PluginContribution> contributions_;
};

// Reads a manifest text.
Result<PluginPackage> parse_plugin_package(std::u16string_view text);

// Reads a manifest that arrived as a JSON value inside a larger text, exactly as if the value
// were written as JSON text and read with parse_plugin_package. The value must come from
// parse_object, so it holds no unpaired surrogate and no nesting the text reader would refuse.
Result<PluginPackage> read_plugin_package(const Value &manifest);

}  // namespace qs::plugins::contracts

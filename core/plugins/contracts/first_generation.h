// The first-generation plug-in contract ("apiVersion" 1): whole-screenshot tools that answer a
// text. Its manifest reader and writer serve the tool catalog; the three checks behind the
// exported plugin_manifest_validate, plugin_request_prepare and plugin_output_validate serve a
// host that drives plug-ins of this generation.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plugins/contracts/readers.h"

namespace qs::plugins::contracts {

struct UserTool {
  std::u16string plugin_id;
  std::u16string tool_id;
  std::u16string title;

  std::u16string full_id() const { return u"user." + plugin_id + u"/" + tool_id; }
};

struct FirstGenerationManifest {
  std::u16string plugin_id;
  std::u16string name;
  std::u16string version;
  std::vector<UserTool> tools;  // manifest order
};

Result<FirstGenerationManifest> decode_manifest(const Value &value);
// Members in a fixed order, "runtime" before "entry"; decode_manifest reads it back unchanged.
Value encode_manifest(const FirstGenerationManifest &manifest);
// A tool entry: "id", "pluginId", "toolId", "target", "type", "action", "title", "enabled".
Value encode_tool(const UserTool &tool, bool enabled);

// "apiVersion" is a JSON number equal to 1.
Check api_version(const Value &object);
// A number member within [minimum, maximum] without a fraction, else "Invalid capture <name>".
Result<double> integer(const Value &object, std::u16string_view name, double minimum, double maximum);

// The replies of the three exported checks, "ok" first.
Result<Value> manifest_validate(std::u16string_view text);
Result<Value> request_prepare(std::u16string_view text);
Result<Value> output_validate(std::u16string_view text);

}  // namespace qs::plugins::contracts

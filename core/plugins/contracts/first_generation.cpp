/*
 * Checks the JSON exchanged with first-generation plugins and rewrites each accepted document into
 * a fixed form. manifest_validate checks a package manifest and returns it with per-tool catalog
 * entries. request_prepare checks a manifest together with a capture request and builds the
 * request sent to the plugin. output_validate checks the plugin's reply against the invocation it
 * answers. All three share decode_manifest, api_version and integer, and each emits only members
 * it has checked, with constants filled in for fields that admit a single value.
 */
#include "plugins/contracts/first_generation.h"

#include <cmath>

#include "plugins/contracts/identifiers.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"
#include "shared/protocol/text.h"

namespace qs::plugins::contracts {
namespace {

using shared::protocol::Array;
using shared::protocol::Object;
using shared::protocol::utf8_length;

constexpr std::u16string_view kManifestCode = u"invalid_manifest";
constexpr std::u16string_view kCapabilityMetadata = u"capture.metadata";
constexpr std::u16string_view kCapabilityText = u"result.text";
// Every integer up to this bound is exactly representable as a double, so the floor test in
// integer stays exact for revisions.
constexpr double kMaxRevision = 9007199254740990.0;  // 2^53 - 2

CoreError error(std::u16string_view code, std::u16string message) { return {std::u16string(code), std::move(message)}; }

bool is_string(const Value *value, std::u16string_view expected) {
  return value != nullptr && value->is_string() && value->as_string() == expected;
}

Result<UserTool> read_tool(const Value &item, const std::u16string &plugin_id, const std::vector<UserTool> &earlier) {
  QS_TRY(tool, object(item, kManifestCode, u"Tool"));
  if (auto e = exact_fields(tool, {u"toolId", u"title", u"target", u"action"}, kManifestCode)) return *e;
  QS_TRY(tool_id, string(tool, u"toolId", 48, kManifestCode));
  bool repeated = false;
  // Only tools read before this one are compared, so the first of two tools with the same ID is
  // accepted and the second fails.
  for (const UserTool &t : earlier) repeated = repeated || t.tool_id == tool_id;
  if (!local_key_valid(tool_id) || repeated)
    return error(kManifestCode, u"Tool IDs must be unique lowercase local keys");
  // target and action each admit one value, which is why the encoders later write them as
  // constants.
  if (!is_string(tool.find(u"target"), u"screenshot") || !is_string(tool.find(u"action"), u"run")) {
    return error(kManifestCode, u"Only screenshot/run tools are supported");
  }
  QS_TRY(title, display_string(tool, u"title", kManifestCode));
  return UserTool{plugin_id, std::move(tool_id), std::move(title)};
}

// Exactly the two capabilities, in either order.
bool capabilities_valid(const Array &items) {
  // With exactly two slots, both names must each appear once; for example
  // ["result.text","result.text"] leaves metadata false and is rejected.
  if (items.size() != 2) return false;
  bool metadata = is_string(&items[0], kCapabilityMetadata) || is_string(&items[1], kCapabilityMetadata);
  bool text = is_string(&items[0], kCapabilityText) || is_string(&items[1], kCapabilityText);
  return metadata && text;
}

}  // namespace

Check api_version(const Value &object) {
  const Value *version = object.find(u"apiVersion");
  // Only a JSON number equal to 1 passes; the string "1" or the number 2 gets
  // unsupported_api_version.
  if (version != nullptr && version->is_number() && version->as_number() == 1) return std::nullopt;
  return CoreError{u"unsupported_api_version", u"Expected plugin API version 1"};
}

Result<double> integer(const Value &object, std::u16string_view name, double minimum, double maximum) {
  const Value *member = object.find(name);
  if (member != nullptr && member->is_number()) {
    double v = member->as_number();
    // Range and floor must all hold; for example 12.5 fails the floor test, and width 0 fails
    // minimum 1. A NaN fails every comparison and is rejected as well.
    if (v >= minimum && v <= maximum && std::floor(v) == v) return v;
  }
  // The code is invalid_request whatever the caller, and the member name is built into the
  // message, e.g. "Invalid capture height".
  return error(u"invalid_request", u"Invalid capture " + std::u16string(name));
}

Result<FirstGenerationManifest> decode_manifest(const Value &value) {
  QS_TRY(manifest, object(value, kManifestCode, u"Manifest"));
  if (auto e = exact_fields(
          manifest, {u"apiVersion", u"pluginId", u"name", u"version", u"entry", u"runtime", u"capabilities", u"tools"},
          kManifestCode)) {
    return *e;
  }
  // The exact field set is checked before apiVersion, so a manifest with an extra member reports
  // invalid_manifest even when its version is wrong.
  if (auto e = api_version(manifest)) return *e;
  QS_TRY(plugin_id, string(manifest, u"pluginId", 96, kManifestCode));
  if (!plugin_id_valid(plugin_id)) {
    return error(kManifestCode, u"pluginId must be a lowercase reverse-domain ID outside the builtin namespace");
  }
  QS_TRY(name, display_string(manifest, u"name", kManifestCode));
  QS_TRY(version, string(manifest, u"version", 29, kManifestCode));
  if (!version_valid(version)) return error(kManifestCode, u"version must be X.Y.Z without leading zeros or suffixes");
  if (!is_string(manifest.find(u"entry"), kEntryName) || !is_string(manifest.find(u"runtime"), kRuntimeIdentifier)) {
    return error(kManifestCode, u"Expected entry plugin.wasm and runtime " + std::u16string(kRuntimeIdentifier));
  }
  const Value *capabilities = manifest.find(u"capabilities");
  if (!capabilities->is_array()) return error(kManifestCode, u"capabilities must be an array");
  if (!capabilities_valid(capabilities->as_array())) {
    // Capability errors carry their own code, so a caller can tell them apart from malformed
    // manifests.
    return error(u"unsupported_capability", u"Exactly capture.metadata and result.text are required");
  }
  const Value *tools = manifest.find(u"tools");
  if (!tools->is_array() || tools->as_array().empty() || tools->as_array().size() > 16) {
    return error(kManifestCode, u"A package must declare 1\u201316 tools");
  }
  // Tools are appended to result as they are read, so read_tool can check each new ID against the
  // ones already accepted.
  FirstGenerationManifest result{std::move(plugin_id), std::move(name), std::move(version), {}};
  for (const Value &item : tools->as_array()) {
    QS_TRY(tool, read_tool(item, result.plugin_id, result.tools));
    result.tools.push_back(std::move(tool));
  }
  return result;
}

// Rebuilds the manifest in a fixed member order from the decoded fields alone, so any member
// spelling or order in the input is not carried through.
Value encode_manifest(const FirstGenerationManifest &manifest) {
  Array tools;
  tools.reserve(manifest.tools.size());
  for (const UserTool &tool : manifest.tools) {
    Object t;
    t.reserve(4);
    t.append(u"toolId", Value(tool.tool_id));
    t.append(u"title", Value(tool.title));
    t.append(u"target", Value(u"screenshot"));
    t.append(u"action", Value(u"run"));
    tools.emplace_back(std::move(t));
  }
  Object m;
  m.reserve(8);
  m.append(u"apiVersion", Value(1));
  m.append(u"pluginId", Value(manifest.plugin_id));
  m.append(u"name", Value(manifest.name));
  m.append(u"version", Value(manifest.version));
  m.append(u"runtime", Value(kRuntimeIdentifier));
  m.append(u"entry", Value(kEntryName));
  m.append(u"capabilities", Value(Array{Value(kCapabilityMetadata), Value(kCapabilityText)}));
  m.append(u"tools", Value(std::move(tools)));
  return Value(std::move(m));
}

Value encode_tool(const UserTool &tool, bool enabled) {
  Object t;
  t.reserve(16);  // the catalog appends its members to this entry
  // The catalog id comes from full_id, which combines plugin and tool IDs, while toolId keeps the
  // local key.
  t.append(u"id", Value(tool.full_id()));
  t.append(u"pluginId", Value(tool.plugin_id));
  t.append(u"toolId", Value(tool.tool_id));
  t.append(u"target", Value(u"screenshot"));
  t.append(u"type", Value(u"action"));
  t.append(u"action", Value(u"run"));
  t.append(u"title", Value(tool.title));
  t.append(u"enabled", Value(enabled));
  return Value(std::move(t));
}

Result<Value> manifest_validate(std::u16string_view text) {
  QS_TRY(value, parse_object(text, 65536));
  QS_TRY(manifest, decode_manifest(value));
  Array tools;
  // Every tool of a freshly validated package is listed as enabled.
  for (const UserTool &tool : manifest.tools) tools.push_back(encode_tool(tool, true));
  Object reply = shared::protocol::ok_object();
  reply.append(u"manifest", encode_manifest(manifest));
  reply.append(u"tools", Value(std::move(tools)));
  return Value(std::move(reply));
}

Result<Value> request_prepare(std::u16string_view text) {
  constexpr std::u16string_view kCode = u"invalid_request";
  QS_TRY(request, parse_object(text, 131072));
  if (auto e = exact_fields(request, {u"manifest", u"toolId", u"invocationId", u"capture"}, kCode)) return *e;
  // The manifest is fully decoded again, so a package that would fail manifest_validate also fails
  // here.
  QS_TRY(manifest, decode_manifest(*request.find(u"manifest")));
  QS_TRY(full_id, string(request, u"toolId", 150, kCode));
  const UserTool *tool = nullptr;
  // The search compares the request's toolId with each tool's full_id and keeps the first match.
  // The pointer refers into manifest.tools, which stays alive until this function returns.
  for (const UserTool &t : manifest.tools) {
    if (tool == nullptr && t.full_id() == full_id) tool = &t;
  }
  if (tool == nullptr) return error(u"unknown_tool", u"Tool does not belong to this package");
  QS_TRY(capture, object(*request.find(u"capture"), kCode, u"capture"));
  if (auto e = exact_fields(capture, {u"width", u"height", u"format", u"revision"}, kCode)) return *e;
  if (!is_string(capture.find(u"format"), u"png")) return error(kCode, u"Only PNG capture metadata is supported");
  QS_TRY(invocation, invocation_id(request));
  // Width and height are limited to 1 through 32768; the revision may be 0.
  QS_TRY(width, integer(capture, u"width", 1, 32768));
  QS_TRY(height, integer(capture, u"height", 1, 32768));
  QS_TRY(revision, integer(capture, u"revision", 0, kMaxRevision));

  Object capture_out;
  capture_out.append(u"width", Value(width));
  capture_out.append(u"height", Value(height));
  capture_out.append(u"format", Value(u"png"));
  capture_out.append(u"revision", Value(revision));
  Object prepared;
  prepared.append(u"apiVersion", Value(1));
  prepared.append(u"invocationId", Value(std::move(invocation)));
  // The plugin receives its local tool_id, not the full ID the host sent.
  prepared.append(u"toolId", Value(tool->tool_id));
  prepared.append(u"capture", Value(std::move(capture_out)));
  Object reply = shared::protocol::ok_object();
  reply.append(u"request", Value(std::move(prepared)));
  return Value(std::move(reply));
}

Result<Value> output_validate(std::u16string_view text) {
  constexpr std::u16string_view kCode = u"invalid_output";
  QS_TRY(root, parse_object(text, 524288));
  if (auto e = exact_fields(root, {u"invocationId", u"output"}, kCode)) return *e;
  QS_TRY(expected_id, invocation_id(root));
  QS_TRY(output, object(*root.find(u"output"), kCode, u"Plugin output"));
  if (auto e = exact_fields(output, {u"apiVersion", u"invocationId", u"kind", u"title", u"text"}, kCode)) return *e;
  if (auto e = api_version(output)) return *e;
  // The invocation ID appears twice, once beside the output and once inside it; the two must be
  // equal.
  QS_TRY(id, invocation_id(output));
  if (id != expected_id) return error(u"invocation_mismatch", u"Output belongs to a different invocation");
  if (!is_string(output.find(u"kind"), u"text")) return error(kCode, u"Only text results are supported");
  QS_TRY(result_text, string(output, u"text", 32768, kCode));
  // The text is measured again in UTF-8 bytes, where characters outside ASCII take two to four
  // bytes, so text within the earlier bound can still exceed 32768 here.
  if (utf8_length(result_text) > 32768) return error(u"limit_exceeded", u"Result text exceeds 32 KiB UTF-8");
  // The whole output object is serialized and measured, so the title and the other members count
  // toward the 256 KiB limit too.
  if (utf8_length(shared::protocol::to_json(output)) > 262144) {
    return error(u"limit_exceeded", u"Result JSON exceeds 256 KiB UTF-8");
  }
  // The title is read only after both size limits have passed.
  QS_TRY(title, display_string(output, u"title", kCode));

  Object result;
  result.append(u"apiVersion", Value(1));
  result.append(u"invocationId", Value(std::move(id)));
  result.append(u"kind", Value(u"text"));
  result.append(u"title", Value(std::move(title)));
  result.append(u"text", Value(std::move(result_text)));
  Object reply = shared::protocol::ok_object();
  reply.append(u"result", Value(std::move(result)));
  return Value(std::move(reply));
}

}  // namespace qs::plugins::contracts

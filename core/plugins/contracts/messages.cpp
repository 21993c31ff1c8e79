/*
 * Writes the requests the core sends to a plug-in and reads its replies, checking them in a fixed
 * order. Both requests are built member by member so their JSON text has a fixed member order. The
 * readers first parse under a byte limit, then check the API version, then the rules specific to
 * the message. Each reader returns at the first broken rule, so the reported error depends on that
 * order.
 */
#include "plugins/contracts/messages.h"

#include <algorithm>

#include "shared/protocol/json_io.h"
#include "shared/protocol/text.h"

namespace qs::plugins::contracts {
namespace {

using shared::protocol::Array;
using shared::protocol::Object;

constexpr std::u16string_view kHealthCode = u"invalid_health";
constexpr std::u16string_view kOutputCode = u"invalid_output";

CoreError health_error(std::u16string_view message) { return {std::u16string(kHealthCode), std::u16string(message)}; }
CoreError output_error(std::u16string_view message) { return {std::u16string(kOutputCode), std::u16string(message)}; }

// Returns false for a null pointer, so an absent member counts as a mismatch instead of a separate
// error.
bool is_text(const Value *value, std::u16string_view expected) {
  return value != nullptr && value->is_string() && value->as_string() == expected;
}

// Tab and line feed are the only control characters a text result may hold; carriage return
// is refused so that results look the same on every platform.
bool refused_in_text(char16_t u) { return (u < 0x20 && u != u'\t' && u != u'\n') || u == 0x7F; }

}  // namespace

// Two members, so the object reserves exactly two slots.
std::u16string health_request() {
  Object request;
  request.reserve(2);
  request.append(u"apiVersion", Value(2));
  request.append(u"operation", Value(u"health"));
  return shared::protocol::to_json(Value(std::move(request)));
}

// The format is always "png", whatever the capture was. Numbers are written as given, so fractions
// in a selection appear as written.
std::u16string invoke_request(std::u16string_view invocation_id, std::u16string_view tool_id,
                              const CaptureMetadata &capture, const std::optional<Selection> &selection) {
  Object region;
  region.reserve(4);
  region.append(u"width", Value(capture.width));
  region.append(u"height", Value(capture.height));
  region.append(u"format", Value(u"png"));
  region.append(u"revision", Value(capture.revision));
  // Left default-constructed when there is no selection. The tests show it then serializes as
  // null, so "selection" is always present.
  Value selected;
  if (selection) {
    Object rectangle;
    rectangle.reserve(4);
    rectangle.append(u"x", Value(selection->x));
    rectangle.append(u"y", Value(selection->y));
    rectangle.append(u"width", Value(selection->width));
    rectangle.append(u"height", Value(selection->height));
    selected = Value(std::move(rectangle));
  }
  Object request;
  request.reserve(6);
  request.append(u"apiVersion", Value(2));
  request.append(u"operation", Value(u"invoke"));
  request.append(u"invocationId", Value(invocation_id));
  request.append(u"toolId", Value(tool_id));
  request.append(u"capture", Value(std::move(region)));
  request.append(u"selection", std::move(selected));
  return shared::protocol::to_json(Value(std::move(request)));
}

// Order: byte limit (4096), API version, exact member set, operation, list size, then tool
// membership.
Check read_health_response(std::u16string_view text, const PluginPackage &package) {
  Result<Value> read = parse_object(text, kMaxHealthResponseBytes);
  if (!read) return read.error();
  const Value &response = *read;
  if (auto e = require_plugin_version(response)) return e;
  if (auto e = exact_fields(response, {u"apiVersion", u"operation", u"toolIds"}, kHealthCode)) return e;
  if (!is_text(response.find(u"operation"), u"health")) return health_error(u"Expected a health response");
  const Value *ids = response.find(u"toolIds");
  // The size check comes first. With equal counts, a repeated entry such as ["mark","mark"] must
  // leave some declared tool unnamed, so the membership loop refuses it.
  if (!ids->is_array() || ids->as_array().size() != package.tools().size()) {
    return health_error(u"Expected the tools declared by the package");
  }
  const Array &listed = ids->as_array();
  for (const PluginContribution &tool : package.tools()) {
    const bool named = std::any_of(listed.begin(), listed.end(), [&](const Value &id) { return is_text(&id, tool.tool_id); });
    if (!named) return health_error(u"Health tools must match the package declaration");
  }
  return std::nullopt;
}

// The invocation id and the effect are checked before the exact member set, so a mismatched output
// is reported as such even when it carries extra members.
Result<CallOutput> read_call_output(std::u16string_view text, std::u16string_view invocation_id,
                                    bool annotation_effect) {
  QS_TRY(output, parse_object(text, kMaxCallOutputBytes));
  if (auto e = require_plugin_version(output)) return *e;
  if (!is_text(output.find(u"invocationId"), invocation_id)) {
    return CoreError{u"invocation_mismatch", u"Output belongs to a different invocation"};
  }
  // An annotation tool must answer "annotations" and any other tool "text". A missing kind fails
  // here as well.
  if (!is_text(output.find(u"kind"), annotation_effect ? u"annotations" : u"text")) {
    return CoreError{u"unsupported_effect", u"Output is outside the tool's declared effect"};
  }
  CallOutput result;
  result.annotations = annotation_effect;
  if (annotation_effect) {
    if (auto e = exact_fields(output, {u"apiVersion", u"invocationId", u"kind", u"annotations"}, kOutputCode)) return *e;
    const Value *items = output.find(u"annotations");
    // Only the array and its count of 1 to 16 are checked; the items themselves are copied unread.
    if (!items->is_array() || items->as_array().empty() || items->as_array().size() > kMaxOutputAnnotations) {
      return output_error(u"Expected 1\u201316 annotations");
    }
    result.items = *items;
    return result;
  }
  if (auto e = exact_fields(output, {u"apiVersion", u"invocationId", u"kind", u"title", u"text"}, kOutputCode)) return *e;
  QS_TRY(title, display_string(output, u"title", kOutputCode));
  // This limit counts UTF-16 units (1 to 32768). The byte limit below is separate: 20000 CJK units
  // pass here but come to 60000 UTF-8 bytes.
  QS_TRY(body, string(output, u"text", kMaxResultTextUnits, kOutputCode));
  // The reader refused unpaired surrogates, so every text here has a UTF-8 length.
  if (shared::protocol::utf8_length(body) > kMaxResultTextBytes) {
    return CoreError{u"limit_exceeded", u"Result text exceeds 32 KiB UTF-8"};
  }
  // This runs after both length checks, so an oversized text that also holds a control character
  // reports the size.
  if (std::any_of(body.begin(), body.end(), refused_in_text)) {
    return output_error(u"Result text contains a control character");
  }
  result.title = std::move(title);
  result.text = std::move(body);
  return result;
}

}  // namespace qs::plugins::contracts

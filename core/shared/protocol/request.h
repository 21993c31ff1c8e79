// The shared request reader, field readers and reply envelope of every JSON operation.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "quobi/core.h"
#include "shared/protocol/json.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/result.h"

namespace qs::shared::protocol {

inline CoreError invalid_input(std::u16string message) { return {u"invalid_input", std::move(message)}; }

// Reads a request text: at most 65,536 units, 16 levels, no repeated keys, an object.
Result<Value> request_object(std::u16string_view text);
Result<Value> request_object(CoreString text);

// Reads a text with the given limits and maps each failure to its caller's own error.
struct ReaderMessages {
  CoreError too_large;
  CoreError invalid;
  CoreError not_object;  // an empty code accepts any value
};
Result<Value> read_json(std::u16string_view text, const ParseOptions &options, const ReaderMessages &messages);

// An integral number field within [min, max], answered as a double.
Result<double> integer_field(const Value &object, std::u16string_view name, double min, double max);
// An object field; absent, null or any other type is refused.
Result<Value> object_field(const Value &object, std::u16string_view name);

// Runs a handler and writes its outcome as the reply envelope: the handler's object on
// success, {"ok":false,"error":{"code":…,"message":…}} on failure.
std::u16string response_text(const std::function<Result<Value>()> &handler);
CoreString response(const std::function<Result<Value>()> &handler);

// An object reply whose first member is "ok": true.
Object ok_object();

}  // namespace qs::shared::protocol

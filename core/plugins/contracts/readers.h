// The strict readers of the plug-in contracts: one whole-text reader and the field readers that
// every plug-in message, manifest and index is read with. They keep no state; each answers its
// value or the first rule that failed, as an error with the caller's code.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "shared/protocol/json.h"
#include "shared/protocol/result.h"

namespace qs::plugins::contracts {

using shared::protocol::CoreError;
using shared::protocol::Result;
using shared::protocol::Value;

// A rule that holds (nullopt) or the error that says why not.
using Check = std::optional<CoreError>;

// Reads a whole text as one JSON object of at most `limit` UTF-8 bytes and 16 levels, with no
// key twice in one object and no unpaired surrogate, raw or escaped. Members keep text order.
Result<Value> parse_object(std::u16string_view text, size_t limit);

// The error of a text over its UTF-8 byte limit.
CoreError byte_limit_exceeded();

// The value when it is an object, else "<name> must be an object" with the code.
Result<Value> object(const Value &value, std::u16string_view code, std::u16string_view name);

// The object's keys are exactly the names: the first key not listed (in text order) is
// reported before the first listed name that is missing (in list order).
Check exact_fields(const Value &object, std::initializer_list<std::u16string_view> names, std::u16string_view code);

// A string member of 1 to max UTF-16 units, else "<name> must contain 1–<max> characters".
Result<std::u16string> string(const Value &object, std::u16string_view name, size_t max, std::u16string_view code);

// A string member of 1 to 80 units with something left after trimming tab, line feed, carriage
// return and space, and no unit below U+0020 nor U+007F. Answers the untrimmed text.
Result<std::u16string> display_string(const Value &object, std::u16string_view name, std::u16string_view code);

// "apiVersion" is a JSON number equal to 2.
Check require_plugin_version(const Value &object);

// "invocationId": 1 to 128 units, each a printable ASCII character other than space.
Result<std::u16string> invocation_id(const Value &object);

}  // namespace qs::plugins::contracts

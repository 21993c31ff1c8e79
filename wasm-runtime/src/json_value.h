// A small JSON reader for the runtime manifest and the conformance scripts' command lists.
#ifndef QUOBI_WASM_JSON_VALUE_H
#define QUOBI_WASM_JSON_VALUE_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qs::wasm {

struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  // The literal text of a number, or the decoded UTF-8 of a string.
  std::string text;
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  // The member named `key`, or nullptr (also when this is not an object).
  const JsonValue* Find(std::string_view key) const;
};

// Parses one strict JSON text (RFC 8259): no trailing bytes, no repeated keys, nesting up to
// 64 levels. On failure answers false and describes the fault in `error`.
bool ParseJson(std::string_view text, JsonValue* out, std::string* error);

}  // namespace qs::wasm

#endif

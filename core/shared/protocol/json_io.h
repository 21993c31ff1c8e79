// Reading and writing JSON text over UTF-16.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "shared/protocol/json.h"

namespace qs::shared::protocol {

struct ParseOptions {
  size_t max_units = 65536;  // longer texts are refused before parsing
  int max_depth = 16;        // arrays and objects, the outermost one counting as level 1
  bool refuse_duplicate_keys = true;
  // Each number also keeps its text as written (Value::number_text), which the writer then
  // writes back unchanged; for readers that must examine digits, not only values.
  bool keep_number_text = false;
};

enum class ParseFailure { TooLarge, Invalid };

// Parses one JSON value (RFC 8259; white space around it allowed). Repeated keys are compared
// after unescaping; lone surrogates, escaped or raw, are kept. A number that overflows to
// infinity is invalid. On failure answers nothing and sets *failure when given.
std::optional<Value> parse_json(std::u16string_view text, const ParseOptions &options,
                                ParseFailure *failure = nullptr);

// Compact JSON text: no white space, members in insertion order, integral numbers up to 2^53
// without a fraction, others in the shortest form that reads back the same; a number that
// kept its text is written with that text.
void write_json(const Value &value, std::u16string &out);
std::u16string to_json(const Value &value);

// One number as the writer writes it.
std::u16string number_text(double number);

}  // namespace qs::shared::protocol

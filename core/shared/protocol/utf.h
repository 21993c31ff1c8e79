// Strict conversion between UTF-8 and UTF-16. Only well-formed text converts: overlong forms,
// encoded surrogates, values above U+10FFFF, stray continuation bytes, lone surrogates and
// characters cut short are refused. No byte-order mark is skipped or written.
//
// Uses nothing but the standard library (and compiles as C++17), so that the plug-in runtime
// and the command-line tools can link it as well as the core.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qs::shared::protocol {

enum class UtfError {
  kNone,
  kInvalid,    // the character at `offset` is malformed
  kTruncated,  // the text ends inside the character that starts at `offset`
};

struct UtfResult {
  UtfError error = UtfError::kNone;
  size_t offset = 0;  // in bytes (UTF-8 input) or units (UTF-16 input)

  bool ok() const { return error == UtfError::kNone; }
};

// Appends the UTF-16 form of `utf8` to `out`. On a refusal `out` has gained the conversion of
// everything before `offset`, so a reader that gets its text in pieces can keep a truncated
// tail for the next piece.
UtfResult utf8_to_utf16(std::string_view utf8, std::u16string &out);

// Appends the UTF-8 form of `utf16` to `out`; on a refusal, as above.
UtfResult utf16_to_utf8(std::u16string_view utf16, std::string &out);

}  // namespace qs::shared::protocol

// Strict UTF-8 <-> UTF-16 conversion for the plug-in application's text exports: only
// well-formed text converts (no overlong forms, no encoded surrogates, nothing above U+10FFFF,
// no character cut short, no unpaired surrogate). No byte-order mark is skipped or written.
//
// Stand-in with the contract of the protocol package's strict converter, which is being added
// on another branch; once that lands, the two exports call it instead and this file goes.
#pragma once

#include <string>
#include <string_view>

namespace qs::app::plugins {

// Appends the conversion to `out`; false when the input is not well-formed (out then holds a
// partial conversion that the caller drops).
bool strict_utf8_to_utf16(std::string_view utf8, std::u16string &out);
bool strict_utf16_to_utf8(std::u16string_view utf16, std::string &out);

}  // namespace qs::app::plugins

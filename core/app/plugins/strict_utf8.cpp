#include "app/plugins/strict_utf8.h"

#include "shared/protocol/json.h"
#include "shared/protocol/text.h"

namespace qs::app::plugins {

// The protocol package's converters replace what they cannot convert with U+FFFD, so a text
// that they carry over and back unchanged is exactly a well-formed one.

bool strict_utf8_to_utf16(std::string_view utf8, std::u16string &out) {
  std::u16string text = shared::protocol::utf16(utf8);
  if (shared::protocol::utf8(text) != utf8) return false;
  out += text;
  return true;
}

bool strict_utf16_to_utf8(std::u16string_view utf16, std::string &out) {
  if (!shared::protocol::well_formed(utf16)) return false;
  out += shared::protocol::utf8(utf16);
  return true;
}

}  // namespace qs::app::plugins

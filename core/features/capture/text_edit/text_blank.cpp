#include "features/capture/text_edit/text_blank.h"

namespace qs::features::capture::text_edit {

// Every White_Space code point lies in the Basic Multilingual Plane, so the test works on
// single units; a surrogate is never white space.
static bool white_space(char16_t u) {
  return (u >= 0x0009 && u <= 0x000D) || u == 0x0020 || u == 0x0085 || u == 0x00A0 || u == 0x1680 ||
         (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000;
}

bool text_blank(std::u16string_view text) {
  for (char16_t u : text) {
    if (!white_space(u)) return false;
  }
  return true;
}

}  // namespace qs::features::capture::text_edit

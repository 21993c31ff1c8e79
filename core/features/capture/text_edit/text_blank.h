// The blank-text test shared by new text annotations and plug-in texts.
#pragma once

#include <string_view>

namespace qs::features::capture::text_edit {

// True when nothing but Unicode White_Space code points (U+0009-U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) is left after
// trimming them from both ends; the empty text is blank.
bool text_blank(std::u16string_view text);

}  // namespace qs::features::capture::text_edit

/*
 * Validates plug-in identifiers one UTF-16 unit at a time against ASCII ranges only. Plug-in ids
 * and versions are split on "." by segments, which applies a per-segment rule and counts the
 * segments. local_key_valid serves both as the rule for a whole key and as the segment rule for
 * plug-in ids.
 */
#include "plugins/contracts/identifiers.h"

namespace qs::plugins::contracts {
namespace {

bool lower(char16_t u) { return u >= u'a' && u <= u'z'; }
bool digit(char16_t u) { return u >= u'0' && u <= u'9'; }

// Calls part(segment) for every "."-separated segment; false as soon as one fails.
template <class Part>
bool segments(std::u16string_view text, Part part, size_t &count) {
  // The count includes the segment that failed, so callers check it only when every segment
  // passed. Empty text yields one empty segment, and a leading, trailing or doubled dot yields an
  // empty segment; both segment rules refuse empty text.
  count = 0;
  size_t start = 0;
  while (true) {
    size_t dot = text.find(u'.', start);
    std::u16string_view piece =
        text.substr(start, dot == std::u16string_view::npos ? std::u16string_view::npos : dot - start);
    ++count;
    if (!part(piece)) return false;
    if (dot == std::u16string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

bool local_key_valid(std::u16string_view text) {
  if (text.empty() || !lower(text.front()) || text.back() == u'-') return false;
  for (char16_t u : text) {
    if (!lower(u) && !digit(u) && u != u'-') return false;
  }
  return true;
}

bool plugin_id_valid(std::u16string_view text) {
  // This refuses any id whose text begins with those letters, so "builtinx.a" is refused along
  // with "builtin.x".
  if (text.starts_with(u"builtin")) return false;
  size_t count = 0;
  return segments(text, local_key_valid, count) && count >= 2;
}

bool version_valid(std::u16string_view text) {
  size_t count = 0;
  auto part = [](std::u16string_view piece) {
    // With at most 9 digits a part stays below one billion. "0" passes but "01" is refused; "1.0"
    // fails later on its segment count of 2.
    if (piece.empty() || piece.size() > 9 || (piece.size() > 1 && piece.front() == u'0')) return false;
    for (char16_t u : piece) {
      if (!digit(u)) return false;
    }
    return true;
  };
  return segments(text, part, count) && count == 3;
}

}  // namespace qs::plugins::contracts

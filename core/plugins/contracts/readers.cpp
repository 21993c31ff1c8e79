/*
 * Implements the shared JSON readers. parse_object gates a whole text by unit count, raw UTF-16
 * form and UTF-8 size before parsing it. After parsing, it rescans decoded strings only when the
 * text could hold an escaped surrogate. The field readers take a parsed object and the caller's
 * error code, and each returns either the value or the first failed rule as a CoreError. The
 * helpers in the unnamed namespace serve only parse_object and display_string.
 */
#include "plugins/contracts/readers.h"

#include "shared/protocol/json_io.h"
#include "shared/protocol/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qs::plugins::contracts {
namespace {

using shared::protocol::well_formed;

// A function-local static built once and returned by reference; the raw check and the decoded
// UTF-16 check both report this same error.
const CoreError &broken_utf16() {
  static const CoreError e{u"invalid_json", u"JSON input must contain valid UTF-16"};
  return e;
}

// Escapes such as "\ud800" decode to lone surrogates that the raw-text scan never sees; later
// UTF-8 measuring and conversion must not meet them.
bool decoded_well_formed(const Value &value) {
  switch (value.kind()) {
    case Value::Kind::String:
      return well_formed(value.as_string());
    case Value::Kind::Array:
      for (const Value &item : value.as_array()) {
        if (!decoded_well_formed(item)) return false;
      }
      return true;
    case Value::Kind::Object:
      for (const auto &[key, member] : value.as_object()) {
        if (!well_formed(key) || !decoded_well_formed(member)) return false;
      }
      return true;
    default:
      return true;
  }
}

// True when the text holds "\\u" followed by a surrogate's hexadecimal digits; only then can a
// decoded string hold one the raw scan did not see. Texts that carry JSON inside a string are
// full of backslashes, so eight units are looked at in a step.
bool may_escape_surrogate(std::u16string_view text) {
  const char16_t *p = text.data();
  const size_t n = text.size();
  auto surrogate_escape_at = [p, n](size_t i) {
    // Needs three units after the backslash: u, then d or D, then one of 8, 9 or a to f in either
    // case, which covers D800 to DFFF. A backslash that is itself escaped also matches, which only
    // costs the tree walk in decoded_well_formed.
    if (i + 3 >= n || p[i + 1] != u'u' || (p[i + 2] != u'd' && p[i + 2] != u'D')) return false;
    const char16_t x = p[i + 3];
    return (x >= u'8' && x <= u'9') || (x >= u'a' && x <= u'f') || (x >= u'A' && x <= u'F');
  };
  size_t i = 0;
#if defined(__SSE2__)
  // Lanes where a backslash is followed by a "u".
  for (; n - i >= 9; i += 8) {
    // The loop stops unless at least nine units remain, which keeps this second load, starting one
    // unit later, inside the text.
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 1));
    // Each 16-bit lane sets two adjacent mask bits, so a hit at bit b is lane b/2. Clearing both
    // bits with 3u << b moves on to the next lane.
    unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi16(here, _mm_set1_epi16(u'\\')), _mm_cmpeq_epi16(next, _mm_set1_epi16(u'u')))));
    while (hits != 0) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(hits));
      if (surrogate_escape_at(i + bit / 2)) return true;
      hits &= ~(3u << bit);
    }
  }
#endif
  // Finishes the last few units, or the whole text when SSE2 is absent.
  for (; i < n; ++i) {
    if (p[i] == u'\\' && surrogate_escape_at(i)) return true;
  }
  return false;
}

bool trimmed_away(char16_t u) { return u == u'\t' || u == u'\n' || u == u'\r' || u == u' '; }

}  // namespace

CoreError byte_limit_exceeded() { return {u"limit_exceeded", u"JSON exceeds its UTF-8 byte limit"}; }

Result<Value> parse_object(std::u16string_view text, size_t limit) {
  // Every unit is at least one UTF-8 byte: a cheap test before the exact one.
  if (text.size() > limit) return byte_limit_exceeded();
  // The raw form is checked before the byte count, so the UTF-8 length is measured only over
  // well-formed text.
  if (!well_formed(text)) return broken_utf16();
  if (shared::protocol::utf8_length(text) > limit) return byte_limit_exceeded();
  // The 16 is the nesting limit: 16 levels are read and 17 are refused.
  std::optional<Value> value = shared::protocol::parse_json(text, {text.size(), 16, true});
  if (!value) return CoreError{u"invalid_json", u"Expected JSON without duplicate keys"};
  // The cheap scan decides whether the tree walk is needed at all.
  if (may_escape_surrogate(text) && !decoded_well_formed(*value)) return broken_utf16();
  return object(*value, u"invalid_input", u"JSON input");
}

Result<Value> object(const Value &value, std::u16string_view code, std::u16string_view name) {
  if (!value.is_object()) return CoreError{std::u16string(code), std::u16string(name) + u" must be an object"};
  return value;
}

Check exact_fields(const Value &object, std::initializer_list<std::u16string_view> names, std::u16string_view code) {
  for (const auto &[key, member] : object.as_object()) {
    bool listed = false;
    for (std::u16string_view name : names) listed = listed || name == key;
    if (!listed) return CoreError{std::u16string(code), u"Unsupported field: " + key};
  }
  for (std::u16string_view name : names) {
    if (object.find(name) == nullptr) return CoreError{std::u16string(code), u"Missing field: " + std::u16string(name)};
  }
  return std::nullopt;
}

Result<std::u16string> string(const Value &object, std::u16string_view name, size_t max, std::u16string_view code) {
  const Value *member = object.find(name);
  // Length is counted in UTF-16 units, so a surrogate pair counts as two. A missing member, a
  // non-string and an empty string all get the same message.
  if (member != nullptr && member->is_string() && !member->as_string().empty() && member->as_string().size() <= max) {
    return member->as_string();
  }
  return CoreError{std::u16string(code), std::u16string(name) + u" must contain 1\u2013" +
                                             shared::protocol::number_text(static_cast<double>(max)) + u" characters"};
}

Result<std::u16string> display_string(const Value &object, std::u16string_view name, std::u16string_view code) {
  QS_TRY(text, string(object, name, 80, code));
  size_t first = 0;
  while (first < text.size() && trimmed_away(text[first])) ++first;
  // Only leading units are scanned, and reaching the end means every unit is tab, line feed,
  // carriage return or space. This runs before the control test, so an all-whitespace name reports
  // blank rather than a control character.
  if (first == text.size()) return CoreError{std::u16string(code), std::u16string(name) + u" cannot be blank"};
  for (char16_t u : text) {
    // Tab, line feed and carriage return are below 0x20, so they are refused anywhere in a
    // non-blank text. Units above 0x7F, such as U+0085, pass.
    if (u < 0x20 || u == 0x7F) {
      return CoreError{std::u16string(code), std::u16string(name) + u" cannot contain control characters"};
    }
  }
  return std::move(text);
}

Check require_plugin_version(const Value &object) {
  const Value *version = object.find(u"apiVersion");
  // Any JSON number equal to 2 passes, 2.0 and 2e0 included; the string "2" does not.
  if (version != nullptr && version->is_number() && version->as_number() == 2) return std::nullopt;
  return CoreError{u"unsupported_api_version", u"Expected plugin API version 2"};
}

Result<std::u16string> invocation_id(const Value &object) {
  QS_TRY(id, string(object, u"invocationId", 128, u"invalid_request"));
  for (char16_t u : id) {
    // 0x21 to 0x7E are the printable ASCII characters other than space, so a space, DEL or any
    // non-ASCII unit is refused.
    if (u < 0x21 || u > 0x7E)
      return CoreError{u"invalid_request", u"invocationId must be printable ASCII without spaces"};
  }
  return std::move(id);
}

}  // namespace qs::plugins::contracts

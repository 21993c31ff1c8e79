#include "plugins/contracts/readers.h"

#include "shared/protocol/json_io.h"
#include "shared/protocol/text.h"

namespace qs::plugins::contracts {
namespace {

using shared::protocol::well_formed;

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
// decoded string hold one the raw scan did not see.
bool may_escape_surrogate(std::u16string_view text) {
  auto surrogate_digit = [](char16_t x) {
    return (x >= u'8' && x <= u'9') || (x >= u'a' && x <= u'f') || (x >= u'A' && x <= u'F');
  };
  for (size_t i = text.find(u'\\'); i != std::u16string_view::npos && i + 3 < text.size();
       i = text.find(u'\\', i + 1)) {
    if (text[i + 1] == u'u' && (text[i + 2] == u'd' || text[i + 2] == u'D') && surrogate_digit(text[i + 3]))
      return true;
  }
  return false;
}

bool trimmed_away(char16_t u) { return u == u'\t' || u == u'\n' || u == u'\r' || u == u' '; }

}  // namespace

CoreError byte_limit_exceeded() { return {u"limit_exceeded", u"JSON exceeds its UTF-8 byte limit"}; }

Result<Value> parse_object(std::u16string_view text, size_t limit) {
  // Every unit is at least one UTF-8 byte: a cheap test before the exact one.
  if (text.size() > limit) return byte_limit_exceeded();
  if (!well_formed(text)) return broken_utf16();
  if (shared::protocol::utf8_length(text) > limit) return byte_limit_exceeded();
  std::optional<Value> value = shared::protocol::parse_json(text, {text.size(), 16, true});
  if (!value) return CoreError{u"invalid_json", u"Expected JSON without duplicate keys"};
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
  if (first == text.size()) return CoreError{std::u16string(code), std::u16string(name) + u" cannot be blank"};
  for (char16_t u : text) {
    if (u < 0x20 || u == 0x7F) {
      return CoreError{std::u16string(code), std::u16string(name) + u" cannot contain control characters"};
    }
  }
  return std::move(text);
}

Check require_plugin_version(const Value &object) {
  const Value *version = object.find(u"apiVersion");
  if (version != nullptr && version->is_number() && version->as_number() == 2) return std::nullopt;
  return CoreError{u"unsupported_api_version", u"Expected plugin API version 2"};
}

Result<std::u16string> invocation_id(const Value &object) {
  QS_TRY(id, string(object, u"invocationId", 128, u"invalid_request"));
  for (char16_t u : id) {
    if (u < 0x21 || u > 0x7E)
      return CoreError{u"invalid_request", u"invocationId must be printable ASCII without spaces"};
  }
  return std::move(id);
}

}  // namespace qs::plugins::contracts

// Fuzzes the JSON reader: any input must parse or be refused without a crash, and whatever
// parses must write back to text that parses to an equal value.
//
// While the reader and writer are new, the written text is also compared with the plain
// writer they replaced (unit by unit, every string through as_string(), members through the
// public iteration), which must give the very same units.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shared/protocol/json_io.h"

using namespace qs::shared::protocol;

namespace {

void plain_string(const std::u16string &text, std::u16string &out) {
  static const char16_t kHex[] = u"0123456789abcdef";
  out += u'"';
  for (char16_t c : text) {
    switch (c) {
      case u'"': out += u"\\\""; break;
      case u'\\': out += u"\\\\"; break;
      case u'\b': out += u"\\b"; break;
      case u'\t': out += u"\\t"; break;
      case u'\n': out += u"\\n"; break;
      case u'\f': out += u"\\f"; break;
      case u'\r': out += u"\\r"; break;
      default:
        if (c < 0x20) {
          out += u"\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += u'"';
}

void plain_json(const Value &value, std::u16string &out) {
  switch (value.kind()) {
    case Value::Kind::Null: out += u"null"; break;
    case Value::Kind::Bool: out += value.as_bool() ? u"true" : u"false"; break;
    case Value::Kind::Number: out += number_text(value.as_number()); break;
    case Value::Kind::String: plain_string(value.as_string(), out); break;
    case Value::Kind::Array: {
      out += u'[';
      bool first = true;
      for (const Value &item : value.as_array()) {
        if (!first) out += u',';
        first = false;
        plain_json(item, out);
      }
      out += u']';
      break;
    }
    case Value::Kind::Object: {
      out += u'{';
      bool first = true;
      for (const auto &[key, member] : value.as_object()) {
        if (!first) out += u',';
        first = false;
        plain_string(key, out);
        out += u':';
        plain_json(member, out);
      }
      out += u'}';
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::u16string text(size / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
  ParseOptions options{65536, 16, true};
  auto value = parse_json(text, options);
  if (!value) {
    // Also try the bytes as 8-bit text, which reaches the grammar more easily.
    std::u16string narrow(data, data + size);
    value = parse_json(narrow, options);
    if (!value) return 0;
  }
  const Value before = *value;
  std::u16string written = to_json(*value);
  auto again = parse_json(written, ParseOptions{written.size(), 16, true});
  if (!again || !(*again == *value) || to_json(*again) != written) std::abort();
  // The plain writer reads every string through as_string(), which changes how the value
  // holds it; the fast writer must still agree, before and after.
  std::u16string plain;
  plain_json(*value, plain);
  if (plain != written || to_json(*value) != written || !(before == *value)) std::abort();
  return 0;
}

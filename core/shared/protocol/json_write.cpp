#include <charconv>
#include <cmath>

#include "shared/protocol/json_io.h"

namespace qs::shared::protocol {
namespace {

constexpr double kMaxExactInteger = 9007199254740992.0;  // 2^53

void append_number(double number, std::u16string &out) {
  if (!std::isfinite(number)) {
    // Values never hold non-finite numbers; this keeps the writer total anyway.
    out += std::isnan(number) ? u"\"NaN\"" : (number > 0 ? u"\"Infinity\"" : u"\"-Infinity\"");
    return;
  }
  char buf[32];
  char *end;
  if (std::floor(number) == number && std::fabs(number) <= kMaxExactInteger) {
    if (number == 0) {
      out.push_back(u'0');  // also for -0
      return;
    }
    end = std::to_chars(buf, buf + sizeof(buf), static_cast<int64_t>(number)).ptr;
  } else {
    end = std::to_chars(buf, buf + sizeof(buf), number).ptr;
  }
  for (char *p = buf; p < end; ++p) out.push_back(static_cast<char16_t>(*p));
}

void append_string(const std::u16string &text, std::u16string &out) {
  static const char16_t kHex[] = u"0123456789abcdef";
  out.push_back(u'"');
  const char16_t *p = text.data();
  const char16_t *end = p + text.size();
  const char16_t *run = p;
  for (; p < end; ++p) {
    char16_t c = *p;
    if (c >= 0x20 && c != u'"' && c != u'\\') continue;
    out.append(run, p);
    run = p + 1;
    switch (c) {
      case u'"': out += u"\\\""; break;
      case u'\\': out += u"\\\\"; break;
      case u'\b': out += u"\\b"; break;
      case u'\t': out += u"\\t"; break;
      case u'\n': out += u"\\n"; break;
      case u'\f': out += u"\\f"; break;
      case u'\r': out += u"\\r"; break;
      default:
        out += u"\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(run, end);
  out.push_back(u'"');
}

void append_value(const Value &value, std::u16string &out) {
  switch (value.kind()) {
    case Value::Kind::Null: out += u"null"; break;
    case Value::Kind::Bool: out += value.as_bool() ? u"true" : u"false"; break;
    case Value::Kind::Number: append_number(value.as_number(), out); break;
    case Value::Kind::String: append_string(value.as_string(), out); break;
    case Value::Kind::Array: {
      out.push_back(u'[');
      bool first = true;
      for (const Value &item : value.as_array()) {
        if (!first) out.push_back(u',');
        first = false;
        append_value(item, out);
      }
      out.push_back(u']');
      break;
    }
    case Value::Kind::Object: {
      out.push_back(u'{');
      bool first = true;
      for (const Member &m : value.as_object()) {
        if (!first) out.push_back(u',');
        first = false;
        append_string(m.first, out);
        out.push_back(u':');
        append_value(m.second, out);
      }
      out.push_back(u'}');
      break;
    }
  }
}

}  // namespace

void write_json(const Value &value, std::u16string &out) { append_value(value, out); }

std::u16string to_json(const Value &value) {
  std::u16string out;
  append_value(value, out);
  return out;
}

std::u16string number_text(double number) {
  std::u16string out;
  append_number(number, out);
  return out;
}

}  // namespace qs::shared::protocol

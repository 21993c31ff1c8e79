/*
 * Parses JSON text into a JsonValue tree by recursive descent over a string_view, tracking only a
 * position and the first error. Objects keep their members in order and refuse repeated names,
 * numbers stay as their source text, and strings come out as UTF-8 with escapes resolved. Nesting
 * is capped at kMaxDepth containers, and text after the value is refused. ParseJson resets the
 * output before parsing.
 */
#include "json_value.h"

#include <cstdint>

namespace qs::wasm {

// A linear scan that returns the first match; objects built by the parser never hold two members
// with the same name.
const JsonValue* JsonValue::Find(std::string_view key) const {
  if (kind != Kind::Object) return nullptr;
  for (const auto& [name, value] : members) {
    if (name == key) return &value;
  }
  return nullptr;
}

namespace {

// Container nesting limit: the top-level value sits at depth 0 and each array or object adds 1, so
// 64 nested arrays parse and a 65th fails.
constexpr int kMaxDepth = 64;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  bool ParseDocument(JsonValue* out, std::string* error) {
    SkipSpace();
    if (!ParseValue(out, 0)) {
      *error = error_;
      return false;
    }
    SkipSpace();
    if (pos_ != text_.size()) {
      *error = "unexpected text after the JSON value";
      return false;
    }
    return true;
  }

 private:
  // Keeps the first message only, so a later, more general failure on the way back up cannot
  // overwrite the precise one.
  bool Fail(const char* message) {
    if (error_.empty()) error_ = message;
    return false;
  }

  void SkipSpace() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool Consume(std::string_view word) {
    // pos_ never passes text_.size(), so substr is in range and simply gets shorter near the end.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool ParseValue(JsonValue* out, int depth) {
    if (pos_ >= text_.size()) return Fail("unexpected end of JSON text");
    char c = text_[pos_];
    switch (c) {
      case '{':
        return ParseObject(out, depth + 1);
      case '[':
        return ParseArray(out, depth + 1);
      case '"':
        // The kind is set before the value is checked; on failure the caller discards the whole
        // result anyway.
        out->kind = JsonValue::Kind::String;
        return ParseString(&out->text);
      case 't':
        out->kind = JsonValue::Kind::Bool;
        out->boolean = true;
        return Consume("true") || Fail("invalid JSON literal");
      case 'f':
        out->kind = JsonValue::Kind::Bool;
        out->boolean = false;
        return Consume("false") || Fail("invalid JSON literal");
      case 'n':
        out->kind = JsonValue::Kind::Null;
        return Consume("null") || Fail("invalid JSON literal");
      default:
        // Any other character lands here, and ParseNumber refuses it as an invalid value.
        return ParseNumber(out);
    }
  }

  bool ParseObject(JsonValue* out, int depth) {
    // Checked before anything is consumed, so deep nesting fails without further recursion.
    if (depth > kMaxDepth) return Fail("JSON nesting is too deep");
    out->kind = JsonValue::Kind::Object;
    ++pos_;
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      SkipSpace();
      if (pos_ >= text_.size() || text_[pos_] != '"') return Fail("expected a member name");
      std::string key;
      if (!ParseString(&key)) return false;
      // Each new name is compared with every earlier one, so an object with n members costs on the
      // order of n squared comparisons.
      if (out->Find(key) != nullptr) return Fail("repeated member name");
      SkipSpace();
      if (pos_ >= text_.size() || text_[pos_] != ':') return Fail("expected ':'");
      ++pos_;
      SkipSpace();
      JsonValue value;
      // Depth is passed unchanged; it rises only when the member value itself opens a container.
      if (!ParseValue(&value, depth)) return false;
      out->members.emplace_back(std::move(key), std::move(value));
      SkipSpace();
      if (pos_ >= text_.size()) return Fail("unexpected end of JSON text");
      if (text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (text_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return Fail("expected ',' or '}'");
    }
  }

  bool ParseArray(JsonValue* out, int depth) {
    if (depth > kMaxDepth) return Fail("JSON nesting is too deep");
    out->kind = JsonValue::Kind::Array;
    ++pos_;
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      SkipSpace();
      JsonValue value;
      if (!ParseValue(&value, depth)) return false;
      out->items.push_back(std::move(value));
      SkipSpace();
      if (pos_ >= text_.size()) return Fail("unexpected end of JSON text");
      if (text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (text_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return Fail("expected ',' or ']'");
    }
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  // Follows JSON number syntax: an optional minus, then either a single 0 or digits not starting
  // with 0, then an optional fraction and exponent. "-0.5e+3" is kept as that text. "012" stops
  // after the 0, so the caller then meets "12" and fails.
  bool ParseNumber(JsonValue* out) {
    size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    if (pos_ >= text_.size() || !IsDigit(text_[pos_])) return Fail("invalid JSON value");
    if (text_[pos_] == '0') {
      ++pos_;
    } else {
      while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (pos_ >= text_.size() || !IsDigit(text_[pos_])) return Fail("invalid JSON number");
      while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (pos_ >= text_.size() || !IsDigit(text_[pos_])) return Fail("invalid JSON number");
      while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    }
    out->kind = JsonValue::Kind::Number;
    out->text = std::string(text_.substr(start, pos_ - start));
    return true;
  }

  bool ReadHex4(uint32_t* out) {
    // pos_ never exceeds the size, so this subtraction cannot wrap.
    if (text_.size() - pos_ < 4) return Fail("invalid escape in JSON string");
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return Fail("invalid escape in JSON string");
      }
    }
    *out = value;
    return true;
  }

  // Receives at most 0x10FFFF and never a surrogate, since ParseString refuses lone surrogates and
  // combines pairs first.
  static void AppendUtf8(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Length of the valid UTF-8 sequence at `pos_`, or 0.
  size_t Utf8Length() const {
    // Called only with pos_ inside the text and a byte of 0x80 or more there. Lead bytes C0, C1,
    // F5 and above, and stray continuation bytes, all give 0.
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text_[pos_ + i]); };
    size_t left = text_.size() - pos_;
    unsigned char b0 = byte(0);
    auto cont = [&](size_t i) { return i < left && (byte(i) & 0xC0) == 0x80; };
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
      if (!cont(1) || !cont(2)) return 0;
      if (b0 == 0xE0 && byte(1) < 0xA0) return 0;  // overlong
      if (b0 == 0xED && byte(1) >= 0xA0) return 0;  // surrogate
      return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return 0;
      if (b0 == 0xF0 && byte(1) < 0x90) return 0;  // overlong
      if (b0 == 0xF4 && byte(1) >= 0x90) return 0;  // above U+10FFFF
      return 4;
    }
    return 0;
  }

  bool ParseString(std::string* out) {
    ++pos_;  // opening quote
    for (;;) {
      if (pos_ >= text_.size()) return Fail("unterminated JSON string");
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return Fail("control character in JSON string");
      if (c == '\\') {
        ++pos_;
        if (pos_ >= text_.size()) return Fail("unterminated JSON string");
        char e = text_[pos_++];
        switch (e) {
          case '"': out->push_back('"'); break;
          case '\\': out->push_back('\\'); break;
          case '/': out->push_back('/'); break;
          case 'b': out->push_back('\b'); break;
          case 'f': out->push_back('\f'); break;
          case 'n': out->push_back('\n'); break;
          case 'r': out->push_back('\r'); break;
          case 't': out->push_back('\t'); break;
          case 'u': {
            uint32_t cp = 0;
            if (!ReadHex4(&cp)) return false;
            // A low surrogate with no high surrogate before it is refused.
            if (cp >= 0xDC00 && cp <= 0xDFFF) return Fail("unpaired surrogate in JSON string");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              uint32_t low = 0;
              if (!Consume("\\u") || !ReadHex4(&low) || low < 0xDC00 || low > 0xDFFF) {
                return Fail("unpaired surrogate in JSON string");
              }
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            AppendUtf8(out, cp);
            break;
          }
          default:
            return Fail("invalid escape in JSON string");
        }
        continue;
      }
      // ASCII runs are scanned up to the next quote, backslash, control or non-ASCII byte, then
      // appended with one call instead of byte by byte.
      if (c < 0x80) {
        // A run of plain characters (a module's base64 text is one) is copied at once.
        const char* chars = text_.data();
        size_t end = pos_ + 1;
        for (const size_t size = text_.size(); end < size; ++end) {
          unsigned char d = static_cast<unsigned char>(chars[end]);
          if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
        }
        out->append(text_.data() + pos_, end - pos_);
        pos_ = end;
        continue;
      }
      // Multi-byte characters are copied only after Utf8Length confirms them, so the output is
      // always valid UTF-8.
      size_t n = Utf8Length();
      if (n == 0) return Fail("invalid UTF-8 in JSON string");
      out->append(text_.substr(pos_, n));
      pos_ += n;
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

bool ParseJson(std::string_view text, JsonValue* out, std::string* error) {
  *out = JsonValue{};
  Parser parser(text);
  return parser.ParseDocument(out, error);
}

}  // namespace qs::wasm

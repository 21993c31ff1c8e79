#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <unordered_set>

#include "shared/protocol/json_io.h"

namespace qs::shared::protocol {
namespace {

class Parser {
 public:
  Parser(std::u16string_view text, const ParseOptions &options) : p_(text.data()), end_(text.data() + text.size()), options_(options) {}

  bool parse_document(Value &out) {
    skip_space();
    if (!parse_value(out, 0)) return false;
    skip_space();
    return p_ == end_;
  }

 private:
  void skip_space() {
    while (p_ < end_ && (*p_ == u' ' || *p_ == u'\t' || *p_ == u'\n' || *p_ == u'\r')) ++p_;
  }

  bool literal(std::u16string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size()) return false;
    for (char16_t c : word) {
      if (*p_++ != c) return false;
    }
    return true;
  }

  bool parse_value(Value &out, int depth) {
    if (p_ >= end_) return false;
    switch (*p_) {
      case u'{': return parse_object(out, depth + 1);
      case u'[': return parse_array(out, depth + 1);
      case u'"': {
        std::u16string s;
        if (!parse_string(s)) return false;
        out = Value(std::move(s));
        return true;
      }
      case u't':
        if (!literal(u"true")) return false;
        out = Value(true);
        return true;
      case u'f':
        if (!literal(u"false")) return false;
        out = Value(false);
        return true;
      case u'n':
        if (!literal(u"null")) return false;
        out = Value();
        return true;
      default: return parse_number(out);
    }
  }

  bool parse_number(Value &out) {
    const char16_t *start = p_;
    if (p_ < end_ && *p_ == u'-') ++p_;
    if (p_ >= end_) return false;
    if (*p_ == u'0') {
      ++p_;
    } else if (*p_ >= u'1' && *p_ <= u'9') {
      while (p_ < end_ && *p_ >= u'0' && *p_ <= u'9') ++p_;
    } else {
      return false;
    }
    if (p_ < end_ && *p_ == u'.') {
      ++p_;
      if (p_ >= end_ || *p_ < u'0' || *p_ > u'9') return false;
      while (p_ < end_ && *p_ >= u'0' && *p_ <= u'9') ++p_;
    }
    if (p_ < end_ && (*p_ == u'e' || *p_ == u'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == u'+' || *p_ == u'-')) ++p_;
      if (p_ >= end_ || *p_ < u'0' || *p_ > u'9') return false;
      while (p_ < end_ && *p_ >= u'0' && *p_ <= u'9') ++p_;
    }
    size_t n = static_cast<size_t>(p_ - start);
    char small[64];
    std::string large;
    char *buf = small;
    if (n > sizeof(small)) {
      large.resize(n);
      buf = large.data();
    }
    for (size_t i = 0; i < n; ++i) buf[i] = static_cast<char>(start[i]);
    // Fast path for short integers, which dominate documents.
    if (n <= 15) {
      bool integral = true;
      for (size_t i = (buf[0] == '-') ? 1 : 0; i < n; ++i) {
        if (buf[i] < '0' || buf[i] > '9') {
          integral = false;
          break;
        }
      }
      if (integral) {
        int64_t v = 0;
        size_t i = buf[0] == '-' ? 1 : 0;
        for (; i < n; ++i) v = v * 10 + (buf[i] - '0');
        double d = static_cast<double>(v);
        out = Value(buf[0] == '-' ? -d : d);
        return true;
      }
    }
    double d = 0;
    auto result = std::from_chars(buf, buf + n, d);
    if (result.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow is refused.
      if (decimal_exponent(buf, n) > 0) return false;
      out = Value(buf[0] == '-' ? -0.0 : 0.0);
      return true;
    }
    if (result.ec != std::errc() || result.ptr != buf + n || !std::isfinite(d)) return false;
    out = Value(d);
    return true;
  }

  // The power of ten of the literal's leading significant digit (enough to tell overflow
  // from underflow for literals that from_chars could not represent).
  static long decimal_exponent(const char *buf, size_t n) {
    size_t i = buf[0] == '-' ? 1 : 0;
    long integer_digits = 0;
    long leading_fraction_zeros = 0;
    bool significant = false;
    for (; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) {
      if (buf[i] != '0') significant = true;
      if (significant) ++integer_digits;
    }
    if (i < n && buf[i] == '.') {
      for (++i; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) {
        if (!significant && buf[i] == '0') ++leading_fraction_zeros;
        else significant = true;
      }
    }
    long exponent = 0;
    if (i < n && (buf[i] == 'e' || buf[i] == 'E')) {
      ++i;
      bool negative = false;
      if (buf[i] == '+' || buf[i] == '-') negative = buf[i++] == '-';
      for (; i < n; ++i) exponent = std::min(exponent * 10 + (buf[i] - '0'), 100000000L);
      if (negative) exponent = -exponent;
    }
    return integer_digits > 0 ? integer_digits - 1 + exponent : exponent - leading_fraction_zeros - 1;
  }

  static int hex(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  }

  bool parse_string(std::u16string &out) {
    ++p_;  // opening quote
    const char16_t *run = p_;
    // Copy runs of plain units at once.
    while (true) {
      while (p_ < end_ && *p_ != u'"' && *p_ != u'\\' && *p_ >= 0x20) ++p_;
      out.append(run, p_);
      if (p_ >= end_) return false;
      char16_t c = *p_;
      if (c == u'"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      // escape
      ++p_;
      if (p_ >= end_) return false;
      char16_t e = *p_++;
      switch (e) {
        case u'"': out.push_back(u'"'); break;
        case u'\\': out.push_back(u'\\'); break;
        case u'/': out.push_back(u'/'); break;
        case u'b': out.push_back(u'\b'); break;
        case u'f': out.push_back(u'\f'); break;
        case u'n': out.push_back(u'\n'); break;
        case u'r': out.push_back(u'\r'); break;
        case u't': out.push_back(u'\t'); break;
        case u'u': {
          if (end_ - p_ < 4) return false;
          int v = 0;
          for (int i = 0; i < 4; ++i) {
            int h = hex(p_[i]);
            if (h < 0) return false;
            v = v * 16 + h;
          }
          p_ += 4;
          out.push_back(static_cast<char16_t>(v));
          break;
        }
        default: return false;
      }
      run = p_;
    }
  }

  bool parse_array(Value &out, int depth) {
    if (depth > options_.max_depth) return false;
    ++p_;
    Array items;
    skip_space();
    if (p_ < end_ && *p_ == u']') {
      ++p_;
      out = Value(std::move(items));
      return true;
    }
    while (true) {
      skip_space();
      items.emplace_back();
      if (!parse_value(items.back(), depth)) return false;
      skip_space();
      if (p_ >= end_) return false;
      if (*p_ == u',') {
        ++p_;
        continue;
      }
      if (*p_ == u']') {
        ++p_;
        out = Value(std::move(items));
        return true;
      }
      return false;
    }
  }

  bool parse_object(Value &out, int depth) {
    if (depth > options_.max_depth) return false;
    ++p_;
    Object members;
    skip_space();
    if (p_ < end_ && *p_ == u'}') {
      ++p_;
      out = Value(std::move(members));
      return true;
    }
    // Small objects check repeated keys by a scan; large ones switch to a hash set.
    std::unordered_set<std::u16string> seen;
    constexpr size_t kScanLimit = 16;
    while (true) {
      skip_space();
      if (p_ >= end_ || *p_ != u'"') return false;
      std::u16string key;
      if (!parse_string(key)) return false;
      skip_space();
      if (p_ >= end_ || *p_ != u':') return false;
      ++p_;
      skip_space();
      Value value;
      if (!parse_value(value, depth)) return false;
      if (options_.refuse_duplicate_keys) {
        if (members.size() < kScanLimit) {
          if (members.find(key) != nullptr) return false;
        } else {
          if (seen.empty()) {
            for (const Member &m : members) seen.insert(m.first);
          }
          if (!seen.insert(key).second) return false;
        }
        members.append(std::move(key), std::move(value));
      } else {
        members.set(key, std::move(value));
      }
      skip_space();
      if (p_ >= end_) return false;
      if (*p_ == u',') {
        ++p_;
        continue;
      }
      if (*p_ == u'}') {
        ++p_;
        out = Value(std::move(members));
        return true;
      }
      return false;
    }
  }

  const char16_t *p_;
  const char16_t *end_;
  const ParseOptions &options_;
};

}  // namespace

std::optional<Value> parse_json(std::u16string_view text, const ParseOptions &options, ParseFailure *failure) {
  if (text.size() > options.max_units) {
    if (failure != nullptr) *failure = ParseFailure::TooLarge;
    return std::nullopt;
  }
  Value out;
  Parser parser(text, options);
  if (!parser.parse_document(out)) {
    if (failure != nullptr) *failure = ParseFailure::Invalid;
    return std::nullopt;
  }
  return out;
}

}  // namespace qs::shared::protocol

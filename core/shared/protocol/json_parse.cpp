#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "shared/protocol/json_io.h"

namespace qs::shared::protocol {
namespace detail {
struct ObjectAccess {
  static Object::Members &members(Object &object) { return object.members_; }
};
}  // namespace detail
namespace {

// Powers of ten that doubles hold exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr uint64_t kMaxExactMantissa = uint64_t{1} << 53;

inline bool is_digit(char16_t c) { return static_cast<char16_t>(c - u'0') <= 9; }

// Units that need a closer look inside a string: the quote, the backslash and controls.
inline bool plain_unit(char16_t c) { return c >= 0x20 && c != u'"' && c != u'\\'; }

// A key waiting for its object to be finished, and its value.
struct PendingKey {
  union {
    const char16_t *text;  // in the text being read
    size_t offset;         // in key_units_
  };
  size_t length;
  bool unescaped;
};
struct PendingMember {
  PendingKey key;
  Value value;
};

class Parser {
 public:
  Parser(std::u16string_view text, const ParseOptions &options)
      : p_(text.data()), end_(text.data() + text.size()), options_(options) {}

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
    if (!std::equal(word.begin(), word.end(), p_)) return false;
    p_ += word.size();
    return true;
  }

  bool parse_value(Value &out, int depth) {
    if (p_ >= end_) return false;
    switch (*p_) {
      case u'{': return parse_object(out, depth + 1);
      case u'[': return parse_array(out, depth + 1);
      case u'"': {
        const char16_t *begin = p_ + 1;
        const char16_t *q = begin;
        while (q < end_ && plain_unit(*q)) ++q;
        if (q < end_ && *q == u'"') {
          p_ = q + 1;
          out = Value(std::u16string(begin, q));
          return true;
        }
        scratch_.clear();
        if (!parse_string(scratch_)) return false;
        out = Value(std::u16string(scratch_));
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
      default: {
        const char16_t *start = p_;
        if (!parse_number(out)) return false;
        if (options_.keep_number_text) out = Value::number_with_text(out.as_number(), std::u16string(start, p_));
        return true;
      }
    }
  }

  bool parse_number(Value &out) {
    const char16_t *start = p_;
    bool negative = false;
    if (p_ < end_ && *p_ == u'-') {
      negative = true;
      ++p_;
    }
    if (p_ >= end_) return false;
    // Up to 19 digits fit in the mantissa without overflow; more go the slow way.
    uint64_t mantissa = 0;
    int digits = 0;
    int fraction_digits = 0;
    if (*p_ == u'0') {
      ++p_;
    } else if (is_digit(*p_)) {
      while (p_ < end_ && is_digit(*p_)) {
        mantissa = mantissa * 10 + (*p_ - u'0');
        ++digits;
        ++p_;
      }
    } else {
      return false;
    }
    if (p_ < end_ && *p_ == u'.') {
      ++p_;
      if (p_ >= end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) {
        mantissa = mantissa * 10 + (*p_ - u'0');
        ++digits;
        ++fraction_digits;
        ++p_;
      }
    }
    bool has_exponent = false;
    if (p_ < end_ && (*p_ == u'e' || *p_ == u'E')) {
      has_exponent = true;
      ++p_;
      if (p_ < end_ && (*p_ == u'+' || *p_ == u'-')) ++p_;
      if (p_ >= end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    // An exact mantissa and an exact power of ten: one correctly rounded operation gives the
    // correctly rounded result.
    if (!has_exponent && digits <= 19 && mantissa <= kMaxExactMantissa && fraction_digits <= 22) {
      double d = static_cast<double>(mantissa);
      if (fraction_digits > 0) d /= kExactPowers[fraction_digits];
      out = Value(negative ? -d : d);
      return true;
    }
    return parse_number_slow(start, static_cast<size_t>(p_ - start), out);
  }

  static bool parse_number_slow(const char16_t *start, size_t n, Value &out) {
    char small[64] = {};
    std::string large;
    char *buf = small;
    if (n > sizeof(small)) {
      large.resize(n);
      buf = large.data();
    }
    for (size_t i = 0; i < n; ++i) buf[i] = static_cast<char>(start[i]);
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

  // Reads a string at the opening quote, appending its unescaped units to out.
  bool parse_string(std::u16string &out) {
    ++p_;  // opening quote
    const char16_t *run = p_;
    // Copy runs of plain units at once.
    while (true) {
      while (p_ < end_ && plain_unit(*p_)) ++p_;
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

  // Reads a key at the opening quote. A key without escapes stays where it is in the text;
  // an unescaped one goes to the end of key_units_.
  bool parse_key(PendingKey &key) {
    const char16_t *begin = p_ + 1;
    const char16_t *q = begin;
    while (q < end_ && plain_unit(*q)) ++q;
    if (q < end_ && *q == u'"') {
      key.text = begin;
      key.length = static_cast<size_t>(q - begin);
      key.unescaped = false;
      p_ = q + 1;
      return true;
    }
    const size_t offset = key_units_.size();
    if (!parse_string(key_units_)) return false;
    key.offset = offset;
    key.length = key_units_.size() - offset;
    key.unescaped = true;
    return true;
  }

  std::u16string_view key_view(const PendingKey &key) const {
    return key.unescaped ? std::u16string_view(key_units_.data() + key.offset, key.length)
                         : std::u16string_view(key.text, key.length);
  }

  // Items and members of the containers being read wait on shared stacks, so each finished
  // container is built once at its exact size.
  bool parse_array(Value &out, int depth) {
    if (depth > options_.max_depth) return false;
    ++p_;
    skip_space();
    if (p_ < end_ && *p_ == u']') {
      ++p_;
      out = Value(Array{});
      return true;
    }
    const size_t mark = items_.size();
    while (true) {
      skip_space();
      Value item;
      if (!parse_value(item, depth)) return false;
      items_.push_back(std::move(item));
      skip_space();
      if (p_ >= end_) return false;
      if (*p_ == u',') {
        ++p_;
        continue;
      }
      if (*p_ == u']') {
        ++p_;
        auto first = items_.begin() + static_cast<std::ptrdiff_t>(mark);
        Array items(std::make_move_iterator(first), std::make_move_iterator(items_.end()));
        items_.erase(first, items_.end());
        out = Value(std::move(items));
        return true;
      }
      return false;
    }
  }

  bool parse_object(Value &out, int depth) {
    if (depth > options_.max_depth) return false;
    ++p_;
    skip_space();
    if (p_ < end_ && *p_ == u'}') {
      ++p_;
      out = Value(Object{});
      return true;
    }
    const size_t mark = members_.size();
    const size_t key_mark = key_units_.size();
    // Small objects look for a repeated key by a scan; large ones switch to a hash map.
    constexpr size_t kScanLimit = 16;
    std::optional<std::unordered_map<std::u16string_view, size_t>> index;
    while (true) {
      skip_space();
      if (p_ >= end_ || *p_ != u'"') return false;
      const size_t slot = members_.size();
      members_.emplace_back();
      if (!parse_key(members_.back().key)) return false;
      // Where a member with the same key already waits, if any.
      size_t existing = slot;
      const std::u16string_view key = key_view(members_.back().key);
      if (slot - mark < kScanLimit) {
        for (size_t i = mark; i < slot; ++i) {
          if (key_view(members_[i].key) == key) {
            existing = i;
            break;
          }
        }
      } else {
        // The map holds views, which an escaped key added later may move: it is rebuilt then.
        if (!index || index_units_ != key_units_.data()) {
          index.emplace();
          index_units_ = key_units_.data();
          for (size_t i = mark; i < slot; ++i) index->emplace(key_view(members_[i].key), i);
        }
        auto [it, added] = index->emplace(key, slot);
        if (!added) existing = it->second;
      }
      if (existing != slot && options_.refuse_duplicate_keys) return false;
      skip_space();
      if (p_ >= end_ || *p_ != u':') return false;
      ++p_;
      skip_space();
      Value value;
      if (!parse_value(value, depth)) return false;
      if (existing != slot) {
        // The last value wins, in the place of the first.
        members_[existing].value = std::move(value);
        members_.pop_back();
      } else {
        members_[slot].value = std::move(value);
      }
      skip_space();
      if (p_ >= end_) return false;
      if (*p_ == u',') {
        ++p_;
        continue;
      }
      if (*p_ == u'}') {
        ++p_;
        Object object;
        Object::Members &members = detail::ObjectAccess::members(object);
        members.reserve(members_.size() - mark);
        for (size_t i = mark; i < members_.size(); ++i) {
          const std::u16string_view k = key_view(members_[i].key);
          members.emplace_back(std::piecewise_construct, std::forward_as_tuple(k.data(), k.size()),
                               std::forward_as_tuple(std::move(members_[i].value)));
        }
        members_.resize(mark);
        key_units_.resize(key_mark);
        out = Value(std::move(object));
        return true;
      }
      return false;
    }
  }

  const char16_t *p_;
  const char16_t *end_;
  const ParseOptions &options_;
  std::u16string scratch_;
  std::vector<Value> items_;
  std::vector<PendingMember> members_;
  std::u16string key_units_;
  const char16_t *index_units_ = nullptr;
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

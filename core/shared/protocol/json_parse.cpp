#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "shared/protocol/json_io.h"
#include "shared/protocol/json_scan.h"
#include "shared/protocol/json_value.h"

namespace qs::shared::protocol {
namespace {

using detail::StringNode;
using detail::ValueAccess;

// Powers of ten that doubles hold exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr uint64_t kMaxExactMantissa = uint64_t{1} << 53;

inline bool is_digit(char16_t c) { return static_cast<char16_t>(c - u'0') <= 9; }

// Values waiting for their container to close: array items, or an object's keys and values in
// pairs. They are moved in and out bit for bit; a slot that was moved out is forgotten, not
// destroyed.
class ValueStack {
 public:
  ValueStack() = default;
  ValueStack(const ValueStack &) = delete;
  ValueStack &operator=(const ValueStack &) = delete;
  ~ValueStack() {
    for (size_t i = 0; i < size_; ++i) data_[i].~Value();
    ::operator delete(data_);
  }
  size_t size() const { return size_; }
  Value &operator[](size_t i) { return data_[i]; }
  // Adds a null slot and answers its index.
  size_t push() {
    if (size_ == capacity_) grow();
    new (&data_[size_]) Value();
    return size_++;
  }
  void pop() { data_[--size_].~Value(); }
  // Forgets the cells from mark on, whose contents the caller has moved out bit for bit.
  void forget_from(size_t mark) { size_ = mark; }

 private:
  void grow() {
    const size_t capacity = std::max<size_t>(64, capacity_ * 2);
    auto *data = static_cast<Value *>(::operator new(capacity * sizeof(Value)));
    if (size_ != 0) std::memcpy(static_cast<void *>(data), static_cast<const void *>(data_), size_ * sizeof(Value));
    ::operator delete(data_);
    data_ = data;
    capacity_ = capacity;
  }

  Value *data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

class Parser {
 public:
  Parser(std::u16string_view text, const ParseOptions &options)
      : p_(text.data()), end_(text.data() + text.size()), options_(options) {}
  ~Parser() {
    for (StringNode *node : key_cache_) {
      if (node == nullptr) continue;
      Value held;  // takes the cache's reference and gives it back
      ValueAccess::set_boxed(held, node);
    }
  }

  bool parse_document(Value &out) {
    skip_space();
    const size_t slot = stack_.push();
    if (!parse_value(slot, 0)) return false;
    skip_space();
    if (p_ != end_) return false;
    out = std::move(stack_[slot]);
    return true;
  }

 private:
  void skip_space() {
    const char16_t *p = p_;
    if (p < end_ && *p > u' ') return;  // compact text: nothing to skip
    while (p < end_ && (*p == u' ' || *p == u'\t' || *p == u'\n' || *p == u'\r')) ++p;
    p_ = p;
  }

  bool literal(std::u16string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size()) return false;
    if (!std::equal(word.begin(), word.end(), p_)) return false;
    p_ += word.size();
    return true;
  }

  // Every reader puts its value into a null slot of stack_, named by its index because the
  // stack moves as it grows. The value is built where it stays until its container closes.
  bool parse_value(size_t slot, int depth) {
    if (p_ >= end_) return false;
    switch (*p_) {
      case u'{': return parse_object(slot, depth + 1);
      case u'[': return parse_array(slot, depth + 1);
      case u'"': return parse_string(stack_[slot]);
      case u't':
        if (!literal(u"true")) return false;
        ValueAccess::set_bool(stack_[slot], true);
        return true;
      case u'f':
        if (!literal(u"false")) return false;
        ValueAccess::set_bool(stack_[slot], false);
        return true;
      case u'n': return literal(u"null");
      default: {
        const char16_t *start = p_;
        if (!parse_number(stack_[slot])) return false;
        if (options_.keep_number_text) {
          stack_[slot] = Value::number_with_text(stack_[slot].as_number(), std::u16string(start, p_));
        }
        return true;
      }
    }
  }

  // Reads the digits at p (at least one) into mantissa and answers their count. Most numbers of
  // documents are short, and up to four digits are read in one step without a branch per
  // digit; longer runs, and digits too near the end of the text, are read one by one.
  static int read_digits(const char16_t *&p, const char16_t *end, uint64_t &mantissa) {
#if defined(__SSE2__)
    if (end - p >= 8) {
      const __m128i digits = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), _mm_set1_epi16(u'0'));
      const __m128i is_digit = _mm_cmpeq_epi16(_mm_subs_epu16(digits, _mm_set1_epi16(9)), _mm_setzero_si128());
      const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(is_digit)) | 0x10000u;
      const int n = __builtin_ctz(others) / 2;
      if (n <= 4) {
        // Lanes 0 to n - 1 weigh 10^(n-1) down to 1, the others nothing.
        static const auto kWeights = [] {
          struct Table {
            alignas(16) int16_t lanes[5][8];
          } t{};
          for (int k = 1; k <= 4; ++k) {
            int16_t w = 1;
            for (int i = k - 1; i >= 0; --i, w = static_cast<int16_t>(w * 10)) t.lanes[k][i] = w;
          }
          return t;
        }();
        static constexpr uint64_t kScale[] = {1, 10, 100, 1000, 10000};
        const __m128i sums = _mm_madd_epi16(digits, _mm_load_si128(reinterpret_cast<const __m128i *>(kWeights.lanes[n])));
        const int value = _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 4));
        mantissa = mantissa * kScale[n] + static_cast<uint64_t>(value);
        p += n;
        return n;
      }
    }
#endif
    int n = 0;
    do {
      mantissa = mantissa * 10 + static_cast<uint64_t>(*p - u'0');
      ++n;
      ++p;
    } while (p < end && is_digit(*p));
    return n;
  }

  // The cursor lives in a local while the digits are read, so that it stays in a register.
  bool parse_number(Value &out) {
    const char16_t *const start = p_;
    const char16_t *const end = end_;
    const char16_t *p = start;
    const bool negative = *p == u'-';  // the caller saw that p_ < end_
    if (negative && ++p >= end) return false;
    // Up to 19 digits fit in the mantissa without overflow; more go the slow way.
    uint64_t mantissa = 0;
    int digits = 0;
    int fraction_digits = 0;
    if (*p == u'0') {
      ++p;
    } else if (is_digit(*p)) {
      digits = read_digits(p, end, mantissa);
    } else {
      return false;
    }
    if (p < end && *p == u'.') {
      ++p;
      if (p >= end || !is_digit(*p)) return false;
      fraction_digits = read_digits(p, end, mantissa);
      digits += fraction_digits;
    }
    bool has_exponent = false;
    if (p < end && (*p == u'e' || *p == u'E')) {
      has_exponent = true;
      ++p;
      if (p < end && (*p == u'+' || *p == u'-')) ++p;
      if (p >= end || !is_digit(*p)) return false;
      while (p < end && is_digit(*p)) ++p;
      // Only a number with an exponent may be written longer than it was read.
      const size_t read = static_cast<size_t>(p - start);
      if (read < kMaxNumberUnits) longer_numbers_ += kMaxNumberUnits - read;
    }
    p_ = p;
    // An exact mantissa and an exact power of ten: one correctly rounded operation gives the
    // correctly rounded result.
    if (!has_exponent && digits <= 19 && mantissa <= kMaxExactMantissa && fraction_digits <= 22) {
      double d = static_cast<double>(mantissa);
      if (fraction_digits > 0) d /= kExactPowers[fraction_digits];
      ValueAccess::set_number(out, negative ? -d : d);
      return true;
    }
    return parse_number_slow(start, static_cast<size_t>(p - start), out);
  }

  [[gnu::noinline, gnu::cold]] static bool parse_number_slow(const char16_t *start, size_t n, Value &out) {
    char small[64];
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
      ValueAccess::set_number(out, buf[0] == '-' ? -0.0 : 0.0);
      return true;
    }
    if (result.ec != std::errc() || result.ptr != buf + n || !std::isfinite(d)) return false;
    ValueAccess::set_number(out, d);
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

  // Reads a string of at most seven plain units from one load of the eight units after the
  // opening quote at p_, and puts it into out whole; false (nothing read) for other strings.
  bool short_string(Value &out) {
#if defined(__SSE2__)
    const char16_t *begin = p_ + 1;
    if (end_ - begin < 8) return false;
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(begin));
    const unsigned special = detail::special_lanes(units);
    if (special == 0) return false;
    const size_t n = static_cast<size_t>(__builtin_ctz(special)) / 2;
    if (n > ValueAccess::kInlineUnits || begin[n] != u'"') return false;
    // Lane 0 takes the head; lanes past the string are cleared.
    static const auto kKeep = [] {
      struct Masks {
        alignas(16) uint16_t lanes[8][8];
      } m{};
      for (int k = 0; k < 8; ++k) {
        for (int i = 1; i <= k; ++i) m.lanes[k][i] = 0xFFFF;
      }
      return m;
    }();
    __m128i value = _mm_slli_si128(units, 2);
    value = _mm_and_si128(value, _mm_load_si128(reinterpret_cast<const __m128i *>(kKeep.lanes[n])));
    value = _mm_insert_epi16(value, ValueAccess::inline_head(n), 0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(static_cast<void *>(&out)), value);
    p_ = begin + n + 1;
    return true;
#else
    (void)out;
    return false;
#endif
  }

  // Reads a string at the opening quote into out (null). A string without escapes is copied
  // straight from the text; one with escapes is unescaped into scratch_ first.
  bool parse_string(Value &out) {
    if (short_string(out)) return true;
    const char16_t *begin = p_ + 1;
    const char16_t *q = detail::find_special(begin, end_);
    if (q < end_ && *q == u'"') {
      p_ = q + 1;
      ValueAccess::init_string(out, begin, static_cast<size_t>(q - begin));
      return true;
    }
    const size_t n = unescape(begin, q);
    if (n == kMalformed) return false;
    ValueAccess::init_string(out, scratch_.data(), n);
    return true;
  }

  // Keys: like strings, and a key of more than seven units shares the node of the same key met
  // before in this text, when the small cache still holds it.
  bool parse_key(Value &out) {
    if (short_string(out)) return true;
    const char16_t *begin = p_ + 1;
    const char16_t *q = detail::find_special(begin, end_);
    const char16_t *units = begin;
    size_t n = 0;
    if (q < end_ && *q == u'"') {
      p_ = q + 1;
      n = static_cast<size_t>(q - begin);
    } else {
      n = unescape(begin, q);
      if (n == kMalformed) return false;
      units = scratch_.data();
    }
    if (n <= ValueAccess::kInlineUnits) {
      ValueAccess::set_inline(out, units, n);
      return true;
    }
    uint32_t hash = static_cast<uint32_t>(n);
    for (size_t i = 0; i < n; ++i) hash = hash * 31 + units[i];
    StringNode *&cached = key_cache_[hash % kKeyCacheSize];
    if (cached != nullptr && cached->length == n && std::memcmp(cached->units(), units, n * sizeof(char16_t)) == 0) {
      ++cached->refs;
      ValueAccess::set_boxed(out, cached);
      return true;
    }
    ValueAccess::init_string(out, units, n);
    if (cached == nullptr) {
      cached = ValueAccess::string_node(out);
      ++cached->refs;  // the cache's own reference
    }
    return true;
  }

  // Unescapes the string that starts at begin and whose first special unit is q (not its
  // closing quote) into scratch_, and leaves p_ after the closing quote. Answers the number of
  // units, or kMalformed.
  size_t unescape(const char16_t *begin, const char16_t *q) {
    // Room for a run and one more unit, with slack for copies in sixteen-byte pieces.
    auto room = [this](char16_t *w, size_t units) -> char16_t * {
      const size_t used = static_cast<size_t>(w - scratch_.data());
      if (scratch_.size() - used < units + 8) scratch_.resize(std::max(scratch_.size() * 2, used + units + 64));
      return scratch_.data() + used;
    };
    char16_t *w = room(scratch_.data(), static_cast<size_t>(q - begin));
    detail::copy_units(w, begin, static_cast<size_t>(q - begin));
    w += q - begin;
    while (true) {
      if (q >= end_) return kMalformed;
      const char16_t c = *q;
      if (c == u'"') {
        p_ = q + 1;
        return static_cast<size_t>(w - scratch_.data());
      }
      if (c < 0x20 || end_ - q < 2) return kMalformed;
      switch (q[1]) {
        case u'"': *w++ = u'"'; break;
        case u'\\': *w++ = u'\\'; break;
        case u'/': *w++ = u'/'; break;
        case u'b': *w++ = u'\b'; break;
        case u'f': *w++ = u'\f'; break;
        case u'n': *w++ = u'\n'; break;
        case u'r': *w++ = u'\r'; break;
        case u't': *w++ = u'\t'; break;
        case u'u': {
          if (end_ - q < 6) return kMalformed;
          int v = 0;
          for (int i = 2; i < 6; ++i) {
            const int h = hex(q[i]);
            if (h < 0) return kMalformed;
            v = v * 16 + h;
          }
          *w++ = static_cast<char16_t>(v);
          q += 4;
          break;
        }
        default: return kMalformed;
      }
      q += 2;
      const char16_t *run = q;
      q = detail::find_special(q, end_);
      w = room(w, static_cast<size_t>(q - run));
      detail::copy_units(w, run, static_cast<size_t>(q - run));
      w += q - run;
    }
  }

  // At least the length of the container's text from start to p_ as the writer will write it:
  // no longer than read, but for numbers with an exponent.
  size_t text_bound(const char16_t *start, size_t longer_mark) const {
    return static_cast<size_t>(p_ - start) + (longer_numbers_ - longer_mark);
  }

  bool parse_array(size_t slot, int depth) {
    if (depth > options_.max_depth) return false;
    const char16_t *start = p_;
    const size_t longer_mark = longer_numbers_;
    ++p_;
    skip_space();
    if (p_ < end_ && *p_ == u']') {
      ++p_;
      stack_[slot] = Value(Array{});
      return true;
    }
    const size_t mark = stack_.size();
    while (true) {
      skip_space();
      if (!parse_value(stack_.push(), depth)) return false;
      skip_space();
      if (p_ >= end_) return false;
      if (*p_ == u',') {
        ++p_;
        continue;
      }
      if (*p_ == u']') {
        ++p_;
        const size_t n = stack_.size() - mark;
        Array items = ValueAccess::array_from_slots(&stack_[mark], n);
        stack_.forget_from(mark);
        ValueAccess::init_array(stack_[slot], std::move(items));
        ValueAccess::set_text_bound(stack_[slot], text_bound(start, longer_mark));
        return true;
      }
      return false;
    }
  }

  // Where the key at slot (an index into stack_) already appeared among the members from mark
  // on, or slot itself.
  // Small objects first ask seen, a set of key fingerprints (one bit of 64 each): a key whose
  // bit is not set yet is surely new.
  size_t earlier_key(size_t mark, size_t slot, uint64_t &seen) {
    const Value &key = stack_[slot];
    const size_t members = (slot - mark) / 2;
    if (members < kScanLimit) {
      if (ValueAccess::is_inline_string(key)) {
        uint64_t probe[2];
        ValueAccess::bytes(key, probe);
        const uint64_t bit = uint64_t{1} << (((probe[0] ^ probe[1]) * 0x9E3779B97F4A7C15ull) >> 58);
        if ((seen & bit) == 0) {
          seen |= bit;
          return slot;
        }
        for (size_t i = mark; i < slot; i += 2) {
          uint64_t bytes[2];
          ValueAccess::bytes(stack_[i], bytes);
          if (bytes[0] == probe[0] && bytes[1] == probe[1]) return i;
        }
        return slot;
      }
      const std::u16string_view text = key.text();
      for (size_t i = mark; i < slot; i += 2) {
        if (stack_[i].text() == text) return i;
      }
      return slot;
    }
    // Large objects keep the cells of their keys in a hash set, filled when they pass the
    // limit. Slots are looked up through the stack, which may move as it grows.
    if (index_mark_ != mark) {
      index_.clear();
      index_mark_ = mark;
      for (size_t i = mark; i < slot; i += 2) index_.insert(i);
    }
    auto [it, added] = index_.insert(slot);
    return added ? slot : *it;
  }

  bool parse_object(size_t slot_out, int depth) {
    if (depth > options_.max_depth) return false;
    const char16_t *start = p_;
    const size_t longer_mark = longer_numbers_;
    ++p_;
    skip_space();
    if (p_ < end_ && *p_ == u'}') {
      ++p_;
      stack_[slot_out] = Value(Object{});
      return true;
    }
    const size_t mark = stack_.size();
    uint64_t seen = 0;
    while (true) {
      skip_space();
      if (p_ >= end_ || *p_ != u'"') return false;
      const size_t slot = stack_.push();
      if (!parse_key(stack_[slot])) return false;
      const size_t existing = earlier_key(mark, slot, seen);
      if (existing != slot && options_.refuse_duplicate_keys) return false;
      skip_space();
      if (p_ >= end_ || *p_ != u':') return false;
      ++p_;
      skip_space();
      if (!parse_value(stack_.push(), depth)) return false;
      if (existing != slot) {
        // The last value wins, in the place of the first.
        stack_[existing + 1] = std::move(stack_[slot + 1]);
        stack_.pop();
        stack_.pop();
      }
      skip_space();
      if (p_ >= end_) return false;
      if (*p_ == u',') {
        ++p_;
        continue;
      }
      if (*p_ == u'}') {
        ++p_;
        const size_t n = (stack_.size() - mark) / 2;
        ValueAccess::init_object(stack_[slot_out], &stack_[mark], n);
        ValueAccess::set_text_bound(stack_[slot_out], text_bound(start, longer_mark));
        stack_.forget_from(mark);
        if (index_mark_ == mark) {
          // An enclosing large object rebuilds its set when it next needs it.
          index_mark_ = kNoIndex;
          index_.clear();
        }
        return true;
      }
      return false;
    }
  }

  struct SlotHash {
    Parser *parser;
    size_t operator()(size_t slot) const { return std::hash<std::u16string_view>()(parser->stack_[slot].text()); }
  };
  struct SlotEqual {
    Parser *parser;
    bool operator()(size_t a, size_t b) const { return parser->stack_[a].text() == parser->stack_[b].text(); }
  };

  static constexpr size_t kScanLimit = 16;
  static constexpr size_t kMalformed = static_cast<size_t>(-1);
  static constexpr size_t kMaxNumberUnits = 24;  // the writer's longest number
  static constexpr size_t kNoIndex = static_cast<size_t>(-1);
  static constexpr size_t kKeyCacheSize = 64;

  const char16_t *p_;
  const char16_t *end_;
  const ParseOptions &options_;
  ValueStack stack_;
  std::u16string scratch_;
  std::unordered_set<size_t, SlotHash, SlotEqual> index_{16, SlotHash{this}, SlotEqual{this}};
  size_t index_mark_ = kNoIndex;  // the mark of the object whose keys index_ holds
  size_t longer_numbers_ = 0;     // units that numbers read so far may grow by when written
  StringNode *key_cache_[kKeyCacheSize] = {};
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

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "shared/protocol/json_io.h"

namespace qs::shared::protocol {
namespace {

constexpr double kMaxExactInteger = 9007199254740992.0;  // 2^53
// Below this a scaled number is surely within half a unit of the integer it rounds to.
constexpr double kMaxScaled = 1125899906842624.0;  // 2^50
// Adding and removing 2^52 rounds a smaller non-negative double to an integer.
constexpr double kRoundingBias = 4503599627370496.0;
constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr uint64_t kIntegerPowers[] = {1ull,
                                       10ull,
                                       100ull,
                                       1000ull,
                                       10000ull,
                                       100000ull,
                                       1000000ull,
                                       10000000ull,
                                       100000000ull,
                                       1000000000ull,
                                       10000000000ull,
                                       100000000000ull,
                                       1000000000000ull,
                                       10000000000000ull,
                                       100000000000000ull,
                                       1000000000000000ull,
                                       10000000000000000ull,
                                       100000000000000000ull,
                                       1000000000000000000ull,
                                       10000000000000000000ull};

inline size_t digit_count(uint64_t v) {
  // An estimate from the bit length, off by at most one.
  const size_t bits = 64 - static_cast<size_t>(__builtin_clzll(v | 1));
  const size_t n = (bits * 1233) >> 12;
  return n + ((v | 1) >= kIntegerPowers[n] ? 1 : 0);  // and 0 has one digit
}

// Writes the decimal digits of v (at most 20) ending just before end.
inline void write_digits_backwards(uint64_t v, char16_t *end) {
  while (v >= 100) {
    const char *pair = kDigitPairs + (v % 100) * 2;
    v /= 100;
    *--end = static_cast<char16_t>(pair[1]);
    *--end = static_cast<char16_t>(pair[0]);
  }
  if (v >= 10) {
    const char *pair = kDigitPairs + v * 2;
    *--end = static_cast<char16_t>(pair[1]);
    *--end = static_cast<char16_t>(pair[0]);
  } else {
    *--end = static_cast<char16_t>(u'0' + v);
  }
}

inline char16_t *write_integer(uint64_t v, char16_t *p) {
  const size_t n = digit_count(v);
  write_digits_backwards(v, p + n);
  return p + n;
}

// Writes one number at p (room for 32 units) and answers the end.
char16_t *put_number(double number, char16_t *p) {
  if (!std::isfinite(number)) {
    // Values never hold non-finite numbers; this keeps the writer total anyway.
    const char16_t *text = std::isnan(number) ? u"\"NaN\"" : (number > 0 ? u"\"Infinity\"" : u"\"-Infinity\"");
    while (*text) *p++ = *text++;
    return p;
  }
  const double magnitude = std::fabs(number);
  // Integers, halves, quarters, eighths and sixteenths below 2^32 (coordinates, also those
  // scaled for dense screens) have exactly as many decimals as fraction bits, and no shorter
  // decimal reads back as the same number. They are written without a search or a branch
  // on their kind: the four decimals are always formatted and as many as needed kept.
  if (magnitude < 4294967296.0) {
    const double sixteenths = magnitude * 16;  // exact: a power of two
    const uint64_t n16 = static_cast<uint64_t>(sixteenths);
    if (static_cast<double>(n16) == sixteenths) {
      const int bits = 4 - __builtin_ctzll(n16 | 16);  // 0 for integers
      if (number < 0) *p++ = u'-';  // also writes -0 as 0
      p = write_integer(n16 >> 4, p);
      const uint64_t fraction = (n16 & 15) * 625;  // the four decimals
      const char *high = kDigitPairs + (fraction / 100) * 2;
      const char *low = kDigitPairs + (fraction % 100) * 2;
      p[0] = u'.';
      p[1] = static_cast<char16_t>(high[0]);
      p[2] = static_cast<char16_t>(high[1]);
      p[3] = static_cast<char16_t>(low[0]);
      p[4] = static_cast<char16_t>(low[1]);
      return p + (bits == 0 ? 0 : bits + 1);
    }
  }
  if (magnitude <= kMaxExactInteger) {
    const uint64_t whole = static_cast<uint64_t>(magnitude);
    if (static_cast<double>(whole) == magnitude) {
      if (number < 0) *p++ = u'-';
      return write_integer(whole, p);
    }
  }
  // A number with few decimals: the fewest decimals whose integer reads back as this exact
  // number give the shortest form. From 0.001 up, that form is also shorter than the
  // exponent form, which the general writer would choose otherwise.
  if (magnitude >= 0.001 && magnitude < kMaxScaled) {
    for (int decimals = 1; decimals < 16; ++decimals) {
      const double scaled = magnitude * kPowers[decimals];
      if (scaled >= kMaxScaled) break;
      const double rounded = (scaled + kRoundingBias) - kRoundingBias;  // to the nearest integer
      // An integer that reads back as this number lies within a few units in the last place
      // of the scaled number; farther ones are passed over without the division.
      if (std::fabs(scaled - rounded) > scaled * 1e-15) continue;
      if (rounded / kPowers[decimals] != magnitude) continue;
      if (number < 0) *p++ = u'-';
      const uint64_t v = static_cast<uint64_t>(rounded);
      const uint64_t unit = kIntegerPowers[decimals];
      p = write_integer(v / unit, p);
      *p++ = u'.';
      uint64_t fraction = v % unit;
      for (char16_t *q = p + decimals; q > p;) {
        *--q = static_cast<char16_t>(u'0' + fraction % 10);
        fraction /= 10;
      }
      return p + decimals;
    }
  }
  char buf[32];
  char *end = std::to_chars(buf, buf + sizeof(buf), number).ptr;
  for (char *c = buf; c < end; ++c) *p++ = static_cast<char16_t>(*c);
  return p;
}

// Appends to a string through a raw cursor, growing it in large steps; the string is cut to
// the written length at the end.
class Writer {
 public:
  explicit Writer(std::u16string &out) : out_(out) {
    const size_t used = out_.size();
    p_ = out_.data() + used;
    limit_ = p_;
  }
  ~Writer() { out_.resize(static_cast<size_t>(p_ - out_.data())); }

  void value(const Value &value) {
    switch (value.kind()) {
      case Value::Kind::Null: literal(u"null", 4); break;
      case Value::Kind::Bool:
        if (value.as_bool()) literal(u"true", 4);
        else literal(u"false", 5);
        break;
      case Value::Kind::Number: {
        if (const std::u16string *text = value.number_text()) {
          literal(text->data(), text->size());
          break;
        }
        // Formatted aside so that exactly the needed room is asked for: a caller who
        // reserved the exact length never sees the string reallocate.
        if (limit_ - p_ >= 32) {
          p_ = put_number(value.as_number(), p_);
          break;
        }
        char16_t buf[32];
        const size_t n = static_cast<size_t>(put_number(value.as_number(), buf) - buf);
        room(n);
        std::memcpy(p_, buf, n * sizeof(char16_t));
        p_ += n;
        break;
      }
      case Value::Kind::String: string(value.as_string()); break;
      case Value::Kind::Array: {
        const Array &items = value.as_array();
        room(2);
        *p_++ = u'[';
        for (size_t i = 0; i < items.size(); ++i) {
          if (i != 0) {
            room(1);
            *p_++ = u',';
          }
          this->value(items[i]);
        }
        room(1);
        *p_++ = u']';
        break;
      }
      case Value::Kind::Object: {
        const Object &members = value.as_object();
        room(2);
        *p_++ = u'{';
        bool first = true;
        for (const Member &m : members) {
          if (!first) {
            room(1);
            *p_++ = u',';
          }
          first = false;
          string(m.first);
          room(1);
          *p_++ = u':';
          this->value(m.second);
        }
        room(1);
        *p_++ = u'}';
        break;
      }
    }
  }

 private:
  void room(size_t units) {
    if (static_cast<size_t>(limit_ - p_) < units) grow(units);
  }

  // Extends the string by a modest step so that the filler it writes is still in the cache
  // when overwritten; the string's own capacity growth keeps reallocation rare.
  void grow(size_t units) {
    constexpr size_t kStep = 16384;
    const size_t used = static_cast<size_t>(p_ - out_.data());
    size_t size = used + std::max(units, kStep);
    // Use up the capacity the caller reserved before asking for more.
    if (used + units <= out_.capacity()) size = std::min(size, out_.capacity());
    out_.resize(size);
    p_ = out_.data() + used;
    limit_ = out_.data() + out_.size();
  }

  void literal(const char16_t *text, size_t n) {
    room(n);
    std::memcpy(p_, text, n * sizeof(char16_t));
    p_ += n;
  }

  void string(const std::u16string &text) {
    static const char16_t kHex[] = u"0123456789abcdef";
    const char16_t *s = text.data();
    const char16_t *end = s + text.size();
    // Room for the plain case; an escape asks for more as it comes.
    room(text.size() + 2);
    *p_++ = u'"';
    // Short texts (keys, mostly) are copied unit by unit while they are checked.
    if (text.size() <= 16) {
      while (s < end && *s >= 0x20 && *s != u'"' && *s != u'\\') *p_++ = *s++;
      if (s == end) {
        *p_++ = u'"';
        return;
      }
    }
    while (true) {
      const char16_t *run = s;
      while (s < end && *s >= 0x20 && *s != u'"' && *s != u'\\') ++s;
      std::memcpy(p_, run, static_cast<size_t>(s - run) * sizeof(char16_t));
      p_ += s - run;
      if (s == end) break;
      const char16_t c = *s++;
      // The escape replaces one unit with 2 or 6.
      room((c < 0x20 && c != u'\b' && c != u'\t' && c != u'\n' && c != u'\f' && c != u'\r' ? 6 : 2) +
           static_cast<size_t>(end - s) + 1);
      *p_++ = u'\\';
      switch (c) {
        case u'"': *p_++ = u'"'; break;
        case u'\\': *p_++ = u'\\'; break;
        case u'\b': *p_++ = u'b'; break;
        case u'\t': *p_++ = u't'; break;
        case u'\n': *p_++ = u'n'; break;
        case u'\f': *p_++ = u'f'; break;
        case u'\r': *p_++ = u'r'; break;
        default:
          *p_++ = u'u';
          *p_++ = u'0';
          *p_++ = u'0';
          *p_++ = kHex[c >> 4];
          *p_++ = kHex[c & 0xF];
      }
    }
    *p_++ = u'"';
  }

  std::u16string &out_;
  char16_t *p_;
  char16_t *limit_;
};

}  // namespace

void write_json(const Value &value, std::u16string &out) {
  Writer writer(out);
  writer.value(value);
}

std::u16string to_json(const Value &value) {
  std::u16string out;
  write_json(value, out);
  return out;
}

std::u16string number_text(double number) {
  char16_t buf[32];
  return std::u16string(buf, put_number(number, buf));
}

}  // namespace qs::shared::protocol

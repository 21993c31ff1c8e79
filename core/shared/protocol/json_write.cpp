#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "shared/protocol/json_io.h"
#include "shared/protocol/json_scan.h"
#include "shared/protocol/json_value.h"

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

// The most units a number can take: the shortest forms of doubles reach 24 ("-2.2250738585072014e-308").
constexpr size_t kMaxNumberUnits = 24;

// The units the writer needs for a number, exact for the common ones and an upper bound for
// the rest.
size_t number_bound(double number) {
  const double magnitude = std::fabs(number);
  if (magnitude <= kMaxExactInteger) {
    const uint64_t whole = static_cast<uint64_t>(magnitude);
    if (static_cast<double>(whole) == magnitude) return digit_count(whole) + (number < 0 ? 1 : 0);
  }
  return kMaxNumberUnits;
}

size_t string_bound(std::u16string_view text) {
  return text.size() + 2 + detail::escape_growth(text.data(), text.data() + text.size());
}

// At least as many units as the value's text has, for the one reservation of a write.
// Containers keep what was found, so that text read or written once is not counted again.
size_t text_bound(const Value &value) {
  switch (value.kind()) {
    case Value::Kind::Null: return 4;
    case Value::Kind::Bool: return 5;
    case Value::Kind::Number: {
      const std::u16string *text = value.number_text();
      return text != nullptr ? text->size() : number_bound(value.as_number());
    }
    case Value::Kind::String: return string_bound(value.text());
    case Value::Kind::Array:
    case Value::Kind::Object: break;
  }
  if (const uint32_t known = detail::ValueAccess::text_bound(value)) return known;
  size_t n = 2;
  if (value.is_array()) {
    const Array &items = value.as_array();
    n += items.size();
    for (const Value &item : items) n += text_bound(item);
  } else {
    const Object &members = value.as_object();
    n += members.size() * 2;
    for (size_t i = 0; i < members.size(); ++i) n += string_bound(members.key_at(i)) + text_bound(members.value_at(i));
  }
  detail::ValueAccess::set_text_bound(value, n);
  return n;
}

// Appends to a string through a raw cursor. Before writing, the value's text is bounded, and
// the string grows once to that bound when its capacity falls short (a caller who reserved
// enough never sees it move). Within the capacity the string is lengthened in steps small
// enough that the zeros it fills in are still in the cache when they are overwritten; it is cut
// to the written length at the end.
class Writer {
 public:
  Writer(std::u16string &out, size_t bound) : out_(out), goal_(out.size() + bound) {
    p_ = out_.data() + out_.size();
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
        // Formatted aside when room is short, so that exactly the needed room is asked for.
        if (static_cast<size_t>(limit_ - p_) >= kMaxNumberUnits) {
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
      case Value::Kind::String: string(value); break;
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
        for (size_t i = 0; i < members.size(); ++i) {
          if (i != 0) {
            room(1);
            *p_++ = u',';
          }
          string(detail::ValueAccess::key_value(members, i));
          room(1);
          *p_++ = u':';
          this->value(members.value_at(i));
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

  void grow(size_t units) {
    constexpr size_t kStep = 8192;
    const size_t used = static_cast<size_t>(p_ - out_.data());
    const size_t needed = used + units;
    if (needed > out_.capacity()) {
      // Once to the bound; should the bound ever fall short, geometrically from there.
      out_.reserve(std::max({needed, goal_, out_.capacity() * 2}));
      goal_ = 0;
    }
    out_.resize(std::min(out_.capacity(), std::max(needed, used + kStep)));
    p_ = out_.data() + used;
    limit_ = out_.data() + out_.size();
  }

  void literal(const char16_t *text, size_t n) {
    room(n);
    std::memcpy(p_, text, n * sizeof(char16_t));
    p_ += n;
  }

  // A string value or key; a short one is taken in one piece from the value's own bytes.
  void string(const Value &value) {
#if defined(__SSE2__)
    if (detail::ValueAccess::is_inline_string(value)) {
      room(9);
      __m128i units = _mm_loadu_si128(static_cast<const __m128i *>(detail::ValueAccess::bytes_of(value)));
      const size_t n = value.text().size();
      // Lanes 1 to n hold the units; lane 0 the head, which becomes the opening quote.
      const unsigned in_text = ((1u << (2 * n + 2)) - 1) & ~3u;
      if ((detail::special_lanes(units) & in_text) == 0) {
        units = _mm_insert_epi16(units, u'"', 0);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p_), units);
        p_ += n + 1;
        *p_++ = u'"';
        return;
      }
    }
#endif
    string(value.text());
  }

  void string(std::u16string_view text) {
    static const char16_t kHex[] = u"0123456789abcdef";
    constexpr size_t kSlack = 8;  // eight units may be stored past the end of a run
    const char16_t *s = text.data();
    const char16_t *end = s + text.size();
    // Room for the plain case; an escape asks for more as it comes.
    room(text.size() + 2 + kSlack);
    *p_++ = u'"';
    while (true) {
#if defined(__SSE2__)
      // Eight units are copied and then looked at: the plain ones among them stay.
      while (end - s >= 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p_), units);
        const unsigned special = detail::special_lanes(units);
        if (special != 0) {
          const size_t plain = __builtin_ctz(special) / 2;
          s += plain;
          p_ += plain;
          break;
        }
        s += 8;
        p_ += 8;
      }
#endif
      while (s < end && !detail::special_unit(*s)) *p_++ = *s++;
      if (s == end) break;
      const char16_t c = *s++;
      // The escape replaces one unit with 2 or 6.
      room(6 + static_cast<size_t>(end - s) + 1 + kSlack);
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
  size_t goal_;  // the length to grow to the first time the capacity falls short
  char16_t *p_;
  char16_t *limit_;
};

}  // namespace

void write_json(const Value &value, std::u16string &out) {
  Writer writer(out, text_bound(value));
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

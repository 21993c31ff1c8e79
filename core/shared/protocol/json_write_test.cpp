#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "shared/protocol/json.h"
#include "shared/protocol/json_io.h"

namespace qs::shared::protocol {
namespace {

// The number form written by the plain rule: integers up to 2^53 as integers, everything else
// as the general shortest form.
std::u16string reference_number(double d) {
  char buf[64];
  char *end;
  if (d == 0) return u"0";
  if (std::floor(d) == d && std::fabs(d) <= 9007199254740992.0) {
    end = std::to_chars(buf, buf + sizeof(buf), static_cast<int64_t>(d)).ptr;
  } else {
    end = std::to_chars(buf, buf + sizeof(buf), d).ptr;
  }
  return std::u16string(buf, end);
}

TEST(JsonWrite, NumbersMatchTheShortestFormAcrossShapes) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<double> samples = {0.001, 0.0011, 0.00099, 0.0001, 0.1, 0.2, 0.3, 1.0 / 3, 2.5, 1e15 + 0.5,
                                 1125899906842623.5, 1125899906842624.5, 4503599627370495.5, 9.999999999999999e-4,
                                 123456.789, 0.000999999, 99.99, 1e-7, 1e21, 1.7976931348623157e308};
  for (int i = 0; i < 20000; ++i) {
    samples.push_back(static_cast<double>(rng() % 16000) / 4.0);              // quarter points
    samples.push_back(static_cast<double>(rng() % 100000000) / 1e4);           // few decimals
    samples.push_back(static_cast<double>(rng() % 1000) / std::pow(10.0, static_cast<int>(rng() % 20)));
    samples.push_back(unit(rng) * std::pow(10.0, static_cast<int>(rng() % 40) - 20));
    uint64_t bits = rng();
    double any;
    std::memcpy(&any, &bits, sizeof(any));
    if (std::isfinite(any)) samples.push_back(any);
  }
  for (double d : samples) {
    for (double v : {d, -d}) {
      ASSERT_EQ(number_text(v), reference_number(v)) << v;
    }
  }
}

TEST(JsonWrite, AppendsWithinTheReservedRoomAndEscapesAcrossGrowth) {
  // A long string with escapes near its end makes the writer grow mid-string.
  std::u16string text(40000, u'a');
  text += u"\"\\\n\x01\xd800";
  Value doc(Object{{u"s", Value(text)}, {u"n", Value(Array{Value(0.25), Value(-7), Value(true), Value()})}});
  const std::u16string expected =
      u"{\"s\":\"" + std::u16string(40000, u'a') + u"\\\"\\\\\\n\\u0001\xd800\",\"n\":[0.25,-7,true,null]}";

  std::u16string out = u"prefix:";
  write_json(doc, out);
  EXPECT_EQ(out, u"prefix:" + expected);

  // The exact length reserved: the writer never moves the text.
  std::u16string exact;
  exact.reserve(expected.size());
  const char16_t *before = exact.data();
  write_json(doc, exact);
  EXPECT_EQ(exact, expected);
  EXPECT_EQ(exact.data(), before);
  EXPECT_EQ(to_json(doc), expected);
}

}  // namespace
}  // namespace qs::shared::protocol

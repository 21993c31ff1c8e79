/*
 * Tests the request reader's size, syntax, shape and depth limits, the messages of the field
 * readers, and the reply envelope, comparing each failure as one "code: message" string.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shared/protocol/request.h"

namespace qs::shared::protocol {
namespace {

// An empty string stands for success, so expecting a message also checks that the call failed.
std::u16string error_of(const Result<Value> &r) { return r.ok() ? u"" : r.error().code + u": " + r.error().message; }

TEST(RequestObject, SizeSyntaxAndShape) {
  // The six units of {"a":" and the two of "} around 65,528 x's make exactly 65,536 units.
  std::u16string exact = u"{\"a\":\"" + std::u16string(65536 - 8, u'x') + u"\"}";
  ASSERT_EQ(exact.size(), 65536u);
  EXPECT_TRUE(request_object(exact).ok());
  // A trailing space is valid syntax, so this message shows that the length limit alone refuses
  // 65,537 units.
  EXPECT_EQ(error_of(request_object(exact + u" ")), u"invalid_input: Request is too large");

  // Empty, blank, unclosed, trailing text and a repeated key all report invalid_json.
  for (const char16_t *bad : {u"", u"  ", u"{", u"{}x", u"{\"a\":1,\"a\":1}"}) {
    EXPECT_EQ(error_of(request_object(bad)), u"invalid_json: Expected a valid JSON object") << utf8(bad);
  }
  // Valid JSON of another shape parses, then is refused with the separate invalid_input message.
  for (const char16_t *other : {u"[]", u"null", u"3", u"\"x\""}) {
    EXPECT_EQ(error_of(request_object(other)), u"invalid_input: Expected a JSON object") << utf8(other);
  }
  EXPECT_TRUE(request_object(u" {} ").ok());
}

TEST(RequestObject, SixteenLevelsIncludingTheRequest) {
  auto nested = [](int levels) {
    std::u16string s;
    for (int i = 0; i < levels; ++i) s += u"{\"a\":";
    s += u"[]";
    for (int i = 0; i < levels; ++i) s += u"}";
    return s;
  };
  EXPECT_TRUE(request_object(nested(15)).ok());  // 15 objects and one array
  // Sixteen objects plus the array make 17 levels; going too deep reports invalid_json, not the
  // too-large message.
  EXPECT_EQ(error_of(request_object(nested(16))), u"invalid_json: Expected a valid JSON object");
}

TEST(FieldReaders, IntegerAndObjectMessages) {
  Value o = *request_object(
      u"{\"w\":3.0,\"f\":3.5,\"s\":\"3\",\"n\":null,\"lo\":1,\"hi\":32768,\"big\":32769,\"o\":{},\"r\":1e2}");
  // 3.0 and 1e2 hold integral values, so both pass; 1 and 32768 show that both bounds are
  // inclusive.
  EXPECT_EQ(*integer_field(o, u"w", 1, 32768), 3);
  EXPECT_EQ(*integer_field(o, u"r", 1, 32768), 100);
  EXPECT_EQ(*integer_field(o, u"lo", 1, 32768), 1);
  EXPECT_EQ(*integer_field(o, u"hi", 1, 32768), 32768);
  struct Case {
    const char16_t *name;
    const char16_t *message;
  } cases[] = {
      {u"f", u"f must be an integer between 1 and 32768"},
      {u"big", u"big must be an integer between 1 and 32768"},
      {u"s", u"s must be a number"},
      {u"n", u"n must be a number"},
      {u"absent", u"absent must be a number"},
  };
  for (const Case &c : cases) {
    auto r = integer_field(o, c.name, 1, 32768);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, u"invalid_input");
    EXPECT_EQ(r.error().message, c.message);
  }
  // The upper bound is written without decimals or an exponent, as number_text writes integers up
  // to 2^53.
  EXPECT_EQ(integer_field(o, u"f", 0, 9007199254740990.0).error().message,
            u"f must be an integer between 0 and 9007199254740990");
  EXPECT_EQ(integer_field(o, u"f", -32768, 32768).error().message, u"f must be an integer between -32768 and 32768");
  EXPECT_TRUE(object_field(o, u"o").ok());
  EXPECT_EQ(object_field(o, u"n").error().message, u"n must be an object");
  EXPECT_EQ(object_field(o, u"w").error().message, u"w must be an object");
  EXPECT_EQ(object_field(o, u"absent").error().message, u"absent must be an object");
}

TEST(Response, WritesTheEnvelope) {
  // The non-ASCII message comes out unescaped.
  EXPECT_EQ(response_text([] { return Result<Value>(CoreError{u"revision_conflict", u"文档已变化"}); }),
            u"{\"ok\":false,\"error\":{\"code\":\"revision_conflict\",\"message\":\"文档已变化\"}}");
  // NaN cannot be a JSON number, so the writer emits the string "NaN", after the ok member that
  // ok_object put first.
  EXPECT_EQ(response_text([] {
              Object o = ok_object();
              o.append(u"v", std::numeric_limits<double>::quiet_NaN());
              return Result<Value>(Value(std::move(o)));
            }),
            u"{\"ok\":true,\"v\":\"NaN\"}");
}

}  // namespace
}  // namespace qs::shared::protocol

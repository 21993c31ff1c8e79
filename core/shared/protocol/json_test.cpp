#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "shared/protocol/json.h"
#include "shared/protocol/json_io.h"

namespace qs::shared::protocol {
namespace {

std::optional<Value> parse(std::u16string_view text, size_t max_units = 1 << 20, int depth = 32) {
  return parse_json(text, ParseOptions{max_units, depth, true});
}

std::u16string round_trip(std::u16string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v.has_value()) << utf8(text);
  return v ? to_json(*v) : u"";
}

TEST(JsonParse, AcceptsAndRewritesCompactly) {
  struct Case {
    const char16_t *in;
    const char16_t *out;
  } cases[] = {
      {u" { \"a\" : [1, 2.5, -3e2, true, false, null, \"x\"] } ", u"{\"a\":[1,2.5,-300,true,false,null,\"x\"]}"},
      {u"{}", u"{}"},
      {u"[]", u"[]"},
      {u"\t\r\n0\n", u"0"},
      {u"-0", u"0"},
      {u"3.0", u"3"},
      {u"1e2", u"100"},
      {u"9007199254740992", u"9007199254740992"},
      {u"9007199254740993", u"9007199254740992"},
      {u"18014398509481984", u"18014398509481984"},
      {u"0.1", u"0.1"},
      {u"1e-400", u"0"},
      {u"0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       u"00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       u"00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       u"0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
       u"0"},
      {u"\"\\u00e9\\/\\b\\f\\n\\r\\t\\\"\\\\\"", u"\"é/\\b\\f\\n\\r\\t\\\"\\\\\""},
      {u"\"\\u001F\\u007f\"", u"\"\\u001f\x7f\""},
      {u"\"\\ud800\"", u"\"\xd800\""},     // escaped lone surrogate kept
      {u"\"a\xdc00z\"", u"\"a\xdc00z\""},  // raw lone surrogate kept
      {u"\"中文\\u2028\"", u"\"中文\u2028\""},
  };
  for (const Case &c : cases) EXPECT_EQ(round_trip(c.in), c.out) << utf8(c.in);
}

TEST(JsonParse, RefusesMalformedText) {
  const char16_t *cases[] = {
      u"",       u"   ",        u"{",          u"{\"a\":1,}", u"[1,]",      u"[1 2]",      u"01",
      u"1.",     u".5",         u"+1",         u"1e",         u"1e+",       u"-",          u"NaN",
      u"Infinity", u"tru",      u"nul",        u"\"abc",      u"\"\\x\"",   u"\"\\u12g4\"", u"\"a\nb\"",
      u"{} x",   u"{\"a\" 1}",  u"{a:1}",      u"[",          u"1e400",     u"-1e400",
      u"1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      u"0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      u"0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      u"00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
  };
  for (const char16_t *c : cases) EXPECT_FALSE(parse(c).has_value()) << utf8(c);
}

TEST(JsonParse, RefusesRepeatedKeysAfterUnescaping) {
  EXPECT_FALSE(parse(u"{\"a\":1,\"a\":1}"));
  EXPECT_FALSE(parse(u"{\"a\":1,\"\\u0061\":2}"));
  EXPECT_FALSE(parse(u"{\"x\":{\"b\":[],\"b\":[]}}"));
  EXPECT_TRUE(parse(u"{\"a\":1,\"A\":1}"));
  // Large objects switch to a hash set; a repeat far apart is still found.
  std::u16string big = u"{";
  for (int i = 0; i < 200; ++i) big += u"\"k" + utf16(std::to_string(i)) + u"\":" + utf16(std::to_string(i)) + u",";
  std::u16string ok = big + u"\"last\":0}";
  std::u16string repeated = big + u"\"k3\":0}";
  EXPECT_TRUE(parse(ok));
  EXPECT_FALSE(parse(repeated));
  // Without the refusal the last value wins.
  auto lenient = parse_json(u"{\"a\":1,\"a\":2}", ParseOptions{100, 4, false});
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->find(u"a")->as_number(), 2);
}

TEST(JsonParse, LimitsUnitsAndDepthExactly) {
  auto nested = [](int levels) {
    std::u16string s;
    for (int i = 0; i < levels; ++i) s += u"{\"a\":";
    s += u"1";
    for (int i = 0; i < levels; ++i) s += u"}";
    return s;
  };
  ParseFailure failure{};
  EXPECT_TRUE(parse_json(nested(16), ParseOptions{65536, 16, true}));
  EXPECT_FALSE(parse_json(nested(17), ParseOptions{65536, 16, true}, &failure));
  EXPECT_EQ(failure, ParseFailure::Invalid);
  EXPECT_TRUE(parse_json(u"[[[[]]]]", ParseOptions{8, 4, true}));
  EXPECT_FALSE(parse_json(u"[[[[[]]]]]", ParseOptions{100, 4, true}));
  EXPECT_TRUE(parse_json(u"[[[[]]]] ", ParseOptions{9, 4, true}));
  EXPECT_FALSE(parse_json(u"[[[[]]]]  ", ParseOptions{9, 4, true}, &failure));
  EXPECT_EQ(failure, ParseFailure::TooLarge);
  // Deep nesting far beyond the limit is refused without exhausting the stack.
  std::u16string deep(200000, u'[');
  EXPECT_FALSE(parse_json(deep, ParseOptions{1 << 20, 1024, true}));
}

TEST(JsonWrite, NumbersUseTheShortestExactForm) {
  struct Case {
    double in;
    const char16_t *out;
  } cases[] = {
      {0, u"0"},
      {-0.0, u"0"},
      {320, u"320"},
      {-5, u"-5"},
      {0.5, u"0.5"},
      {12.75, u"12.75"},
      {100 * 0.57, u"56.99999999999999"},
      {64.0 / 3.0, u"21.333333333333332"},
      {9007199254740992.0, u"9007199254740992"},
      {-9007199254740992.0, u"-9007199254740992"},
      {18014398509481984.0, u"18014398509481984"},  // beyond 2^53: shortest form
      {1e300, u"1e+300"},
      {5e-324, u"5e-324"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(number_text(c.in), c.out);
    auto back = parse(number_text(c.in));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->as_number(), c.in);
  }
  EXPECT_EQ(to_json(Value(std::numeric_limits<double>::quiet_NaN())), u"\"NaN\"");
  EXPECT_EQ(to_json(Value(std::numeric_limits<double>::infinity())), u"\"Infinity\"");
  EXPECT_EQ(to_json(Value(-std::numeric_limits<double>::infinity())), u"\"-Infinity\"");
}

TEST(JsonValue, ObjectsKeepInsertionOrderAndReplaceInPlace) {
  Object o{{u"b", 1}, {u"a", 2}, {u"c", 3}};
  o.set(u"a", Value(u"x"));
  o.set(u"d", true);
  EXPECT_TRUE(o.remove(u"b"));
  EXPECT_FALSE(o.remove(u"zz"));
  EXPECT_EQ(to_json(Value(o)), u"{\"a\":\"x\",\"c\":3,\"d\":true}");
}

TEST(JsonValue, CopiesShareNodesUntilWritten) {
  Value doc = *parse(u"{\"annotations\":[{\"id\":\"a\"},{\"id\":\"b\"}],\"viewport\":{\"x\":0}}");
  Value history = doc;
  EXPECT_TRUE(history.same_node(doc));
  doc.set(u"revision", 1);
  EXPECT_FALSE(history.same_node(doc));
  EXPECT_TRUE(history.find(u"annotations")->same_node(*doc.find(u"annotations")));
  EXPECT_EQ(history.find(u"revision"), nullptr);

  Value annotations = *doc.find(u"annotations");
  annotations.mutable_array().pop_back();
  EXPECT_EQ(doc.find(u"annotations")->as_array().size(), 2u);
  EXPECT_EQ(annotations.as_array().size(), 1u);
  EXPECT_TRUE(annotations.as_array()[0].same_node(doc.find(u"annotations")->as_array()[0]));
}

TEST(JsonValue, ValuesMoveBetweenThreads) {
  // Values made on one thread are dropped on another, and the other way round, while both
  // threads keep making new ones; every value must still read back whole.
  std::u16string text = u"[";
  for (int i = 0; i < 3000; ++i) text += utf16((i ? "," : "") + std::string("{\"x\":") + std::to_string(i) + ",\"long name\":[1,2]}");
  text += u"]";
  for (int round = 0; round < 3; ++round) {
    std::vector<Value> made(2);
    std::thread a([&] { made[0] = *parse(text); });
    std::thread b([&] { made[1] = *parse(text); });
    a.join();
    b.join();
    std::thread drop([&made, &text] {
      Value other = *parse(text);
      made[0] = Value();
      EXPECT_EQ(to_json(other), text);
    });
    EXPECT_EQ(to_json(made[1]), text);
    made[1] = Value();
    drop.join();
  }
}

TEST(JsonValue, DeepEqualityIgnoresMemberOrder) {
  EXPECT_EQ(*parse(u"{\"a\":1,\"b\":[1,{\"c\":null}]}"), *parse(u"{\"b\":[1,{\"c\":null}],\"a\":1}"));
  EXPECT_NE(*parse(u"{\"a\":1}"), *parse(u"{\"a\":1,\"b\":2}"));
  EXPECT_NE(*parse(u"[1,2]"), *parse(u"[2,1]"));
  EXPECT_NE(*parse(u"1"), *parse(u"\"1\""));
  EXPECT_EQ(*parse(u"0"), *parse(u"-0"));
}

TEST(JsonValue, Utf8ConversionsHandleSurrogatesAndBadBytes) {
  EXPECT_EQ(utf16("a中😀"), u"a中😀");
  EXPECT_EQ(utf8(u"a中😀"), "a中😀");
  EXPECT_EQ(utf16("\xff\xc3"), u"\xfffd\xfffd");
  EXPECT_EQ(utf8(std::u16string(1, 0xd800)), "\xef\xbf\xbd");
}

}  // namespace
}  // namespace qs::shared::protocol

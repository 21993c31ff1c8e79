#include <gtest/gtest.h>

#include <charconv>
#include <random>
#include <string>

#include "shared/protocol/json.h"
#include "shared/protocol/json_io.h"

namespace qs::shared::protocol {
namespace {

TEST(JsonParse, NumbersReadAsTheCorrectlyRoundedDouble) {
  std::mt19937_64 rng(7);
  std::vector<std::string> texts = {"0.1", "-0.0", "9007199254740993.5", "0.30000000000000004",
                                    "123456789012345678901234567890", "4503599627370497.5", "1.7976931348623157e308",
                                    "2.2250738585072011e-308", "0.00000000000000000000001", "9999999999999999999"};
  for (int i = 0; i < 20000; ++i) {
    std::string t;
    if (rng() % 3 == 0) t += '-';
    t += std::to_string(rng() % 100000000000000000ull >> (rng() % 60));
    if (rng() % 4 != 0) {
      t += '.';
      int decimals = 1 + static_cast<int>(rng() % 24);
      for (int k = 0; k < decimals; ++k) t += static_cast<char>('0' + rng() % 10);
    }
    if (rng() % 5 == 0) {
      t += 'e';
      t += std::to_string(static_cast<int>(rng() % 40) - 20);
    }
    texts.push_back(t);
  }
  for (const std::string &t : texts) {
    double expected = 0;
    std::from_chars(t.data(), t.data() + t.size(), expected);
    auto value = parse_json(utf16(t), ParseOptions{});
    ASSERT_TRUE(value) << t;
    ASSERT_EQ(value->as_number(), expected) << t;
    EXPECT_EQ(std::signbit(value->as_number()), std::signbit(expected)) << t;
  }
}

TEST(JsonParse, LenientRepeatedKeysKeepTheFirstPlaceAndTheLastValue) {
  for (int members : {3, 40}) {
    std::u16string text = u"{";
    for (int i = 0; i < members; ++i) text += utf16("\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",");
    text += u"\"k1\":\"last\",\"\\u006b0\":null,\"end\":[]}";
    auto value = parse_json(text, ParseOptions{1 << 16, 4, false});
    ASSERT_TRUE(value) << members;
    const Object &o = value->as_object();
    ASSERT_EQ(o.size(), static_cast<size_t>(members) + 1);
    EXPECT_EQ(o.at(0).first, u"k0");
    EXPECT_TRUE(o.at(0).second.is_null());
    EXPECT_EQ(o.at(1).second.as_string(), u"last");
    EXPECT_EQ(o.at(o.size() - 1).first, u"end");
    EXPECT_FALSE(parse_json(text, ParseOptions{1 << 16, 4, true}));
  }
}

TEST(JsonParse, RepeatedEscapedKeysAreFoundInLargeObjects) {
  // Escaped keys are unescaped aside while their object is read; many of them, nested objects'
  // too, keep moving that storage.
  std::u16string text = u"{";
  for (int i = 0; i < 60; ++i) {
    const std::string n = std::to_string(i);
    text += utf16("\"\\u006bey" + n + "\":{\"\\u0069nner" + n + "\":" + n + "},");
  }
  text += u"\"key7\":true}";
  EXPECT_FALSE(parse_json(text, ParseOptions{1 << 16, 4, true}));
  auto value = parse_json(text, ParseOptions{1 << 16, 4, false});
  ASSERT_TRUE(value);
  const Object &o = value->as_object();
  ASSERT_EQ(o.size(), 60u);
  EXPECT_EQ(o.at(7).first, u"key7");
  EXPECT_TRUE(o.at(7).second.as_bool());
  EXPECT_EQ(o.at(59).first, u"key59");
  ASSERT_NE(o.at(59).second.find(u"inner59"), nullptr);
  EXPECT_EQ(o.at(59).second.find(u"inner59")->as_number(), 59);
}

TEST(JsonParse, KeptNumberTextsReadAsNumbersAndWriteBackAsWritten) {
  const std::u16string text = u"{\"a\":[2.0,-0,1e2,1.50,0.1],\"b\":{\"c\":7}}";
  ParseOptions keep;
  keep.keep_number_text = true;
  auto kept = parse_json(text, keep);
  auto plain = parse_json(text, ParseOptions{});
  ASSERT_TRUE(kept && plain);
  EXPECT_EQ(to_json(*kept), text);
  EXPECT_EQ(to_json(*plain), u"{\"a\":[2,0,100,1.5,0.1],\"b\":{\"c\":7}}");
  // Equal to the plain reading: numbers compare by value, and they read as numbers.
  EXPECT_TRUE(*kept == *plain);
  const Value &first = kept->find(u"a")->as_array()[0];
  EXPECT_TRUE(first.is_number());
  EXPECT_EQ(first.kind(), Value::Kind::Number);
  EXPECT_EQ(first.as_number(), 2);
  ASSERT_NE(first.number_text(), nullptr);
  EXPECT_EQ(*first.number_text(), u"2.0");
  EXPECT_EQ(plain->find(u"a")->as_array()[0].number_text(), nullptr);
  // Copies share the text; a kept number placed in a new document keeps it.
  Value copy = first;
  EXPECT_TRUE(copy.same_node(first));
  EXPECT_EQ(to_json(Value(Array{copy, Value(2.0)})), u"[2.0,2]");
  EXPECT_FALSE(Value(u"2.0") == first);
}

TEST(JsonValue, AssigningAPartOfItselfKeepsThePart) {
  Value doc = *parse_json(u"[{\"a\":[1,2]},3]", ParseOptions{});
  doc = std::move(doc.mutable_array()[0]);
  EXPECT_EQ(to_json(doc), u"{\"a\":[1,2]}");
  doc = *doc.find(u"a");
  EXPECT_EQ(to_json(doc), u"[1,2]");
  Value moved = std::move(doc);
  EXPECT_TRUE(doc.is_null());
  EXPECT_EQ(to_json(moved), u"[1,2]");
}

}  // namespace
}  // namespace qs::shared::protocol

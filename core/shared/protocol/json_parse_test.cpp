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
    // Alone (at the very end of the text) and followed by more text, where short digit runs
    // are read several at a time.
    auto value = parse_json(utf16(t), ParseOptions{});
    auto inside = parse_json(utf16("[" + t + ",0,0,0,0]"), ParseOptions{});
    ASSERT_TRUE(value && inside) << t;
    ASSERT_EQ(value->as_number(), expected) << t;
    ASSERT_EQ(inside->as_array()[0].as_number(), expected) << t;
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

TEST(JsonParse, StringsAndKeysOfEveryLengthAnywhereInTheText) {
  // Short strings are read eight units at a time when the text goes on far enough; the same
  // strings right at the end of the text take the unit-by-unit road.
  // The strings as they stand in JSON text, escapes and all.
  const std::u16string cases[] = {u"",          u"a",           uR"(abcdefg)",      uR"(abcdefgh)",
                                  u"中文汉字和😀", uR"(a\"b)",      uR"(\\)",           uR"(x\n)",
                                  uR"(\u0001\u001f)", uR"(abcdef\\)", uR"(\ud83d\ude00)", std::u16string(300, u'z') + uR"(\t)"};
  for (const std::u16string &escaped : cases) {
    const std::u16string quoted = u"\"" + escaped + u"\"";
    auto alone = parse_json(quoted, ParseOptions{});
    ASSERT_TRUE(alone) << utf8(escaped);
    const std::u16string units(alone->text());
    EXPECT_EQ(alone->as_string(), units);
    auto in_array = parse_json(u"[" + quoted + u",1,2,3,4,5,6,7,8]", ParseOptions{});
    auto as_key = parse_json(u"{\"k\":1," + quoted + u":[" + quoted + u"]}", ParseOptions{});
    auto at_end = parse_json(u"{" + quoted + u":" + quoted + u"}", ParseOptions{});
    ASSERT_TRUE(in_array && as_key && at_end) << utf8(escaped);
    EXPECT_EQ(in_array->as_array()[0].text(), units);
    EXPECT_EQ(as_key->as_object().key_at(1), units);
    EXPECT_EQ(as_key->find(units)->as_array()[0].text(), units);
    EXPECT_EQ(at_end->as_object().key_at(0), units);
    EXPECT_EQ(at_end->as_object().value_at(0).text(), units);
    for (const Value *v : {&*in_array, &*as_key, &*at_end}) {
      auto again = parse_json(to_json(*v), ParseOptions{});
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, *v) << utf8(escaped);
    }
  }
  // An unfinished string or escape is refused wherever the text ends.
  for (const char16_t *bad : {uR"("abc)", uR"(["abcdefgh)", uR"("ab\)", uR"("ab\u12)", uR"({"abcdefghij)", uR"(["a\q",1,2,3,4,5,6,7])"}) {
    EXPECT_FALSE(parse_json(bad, ParseOptions{})) << utf8(bad);
  }
}

TEST(JsonParse, RepeatedKeysAcrossObjectSizes) {
  // Object sizes on both sides of the switch from scanning to a hash set, short keys and long
  // ones (which a text shares), each repeat written plainly or escaped.
  for (int size : {2, 9, 15, 16, 17, 40}) {
    for (bool long_keys : {false, true}) {
      auto key = [&](int i) { return (long_keys ? "member-name-" : "k") + std::to_string(i); };
      std::string members;
      for (int i = 0; i < size; ++i) members += "\"" + key(i) + "\":" + std::to_string(i) + ",";
      const std::string distinct = "{" + members + "\"" + key(size) + "\":[]}";
      auto value = parse_json(utf16(distinct), ParseOptions{});
      ASSERT_TRUE(value) << distinct;
      EXPECT_EQ(value->as_object().size(), static_cast<size_t>(size) + 1);
      for (int repeat : {0, size / 2, size - 1}) {
        std::string again = key(repeat);
        again.replace(0, 1, "\\u00" + std::string(again[0] == 'k' ? "6b" : "6d"));
        const std::string text = "{" + members + "\"" + again + "\":true}";
        EXPECT_FALSE(parse_json(utf16(text), ParseOptions{})) << text;
        auto lenient = parse_json(utf16(text), ParseOptions{1 << 16, 16, false});
        ASSERT_TRUE(lenient) << text;
        EXPECT_EQ(lenient->as_object().size(), static_cast<size_t>(size));
        EXPECT_EQ(lenient->as_object().key_at(static_cast<size_t>(repeat)), utf16(key(repeat)));
        EXPECT_TRUE(lenient->as_object().value_at(static_cast<size_t>(repeat)).as_bool());
      }
    }
  }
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

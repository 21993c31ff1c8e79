#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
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

TEST(JsonValue, StringsReadTheSameEveryWay) {
  // Up to seven units live in the value, more in a shared node; as_string() hands out a
  // std::u16string that the value keeps from then on.
  for (const std::u16string &text : {std::u16string(), std::u16string(u"abc"), std::u16string(u"1234567"),
                                     std::u16string(u"12345678"), std::u16string(u"\"\\\n\x01\xd800"),
                                     std::u16string(500, u'字')}) {
    const Value original(text);
    Value copy = original;
    EXPECT_EQ(original.text(), text);
    const std::u16string &held = copy.as_string();
    EXPECT_EQ(held, text);
    EXPECT_EQ(&copy.as_string(), &held);  // asked again: the same string
    Value later = copy;                     // copies share it
    copy = Value(1);
    EXPECT_EQ(held, text);
    EXPECT_EQ(&later.as_string(), &held);
    EXPECT_EQ(later, original);
    EXPECT_TRUE(later.same_node(original) == (text.size() <= 7));  // short strings compare as scalars
    EXPECT_EQ(to_json(later), to_json(original));
    // Inside a shared container, the member that was asked changes its form for every holder.
    Value doc(Object{{u"s", original}, {u"a", Value(Array{original})}});
    const Value shared = doc;
    EXPECT_EQ(doc.find(u"s")->as_string(), text);
    EXPECT_EQ(doc.find(u"a")->as_array()[0].as_string(), text);
    EXPECT_TRUE(shared.same_node(doc));
    EXPECT_EQ(*shared.find(u"s"), original);
    EXPECT_EQ(to_json(shared), u"{\"s\":" + to_json(original) + u",\"a\":[" + to_json(original) + u"]}");
  }
  EXPECT_EQ(Value(1).as_string(), u"");
  EXPECT_EQ(Value(1).text(), u"");
}

TEST(JsonValue, ObjectCopiesShareMembersUntilOneChanges) {
  Object first{{u"a", 1}, {u"long key name", Value(u"long string value")}, {u"c", Value(Array{Value(1)})}};
  Object second = first;
  second.set(u"a", 2);
  *second.find(u"c") = Value(true);
  EXPECT_EQ(first.find(u"a")->as_number(), 1);
  EXPECT_TRUE(first.find(u"c")->is_array());
  EXPECT_EQ(second.find(u"a")->as_number(), 2);
  EXPECT_TRUE(second.remove(u"long key name"));
  EXPECT_EQ(first.size(), 3u);
  EXPECT_EQ(second.size(), 2u);
  // Iteration hands out members in order; at() and the views agree.
  std::u16string keys;
  for (const auto &[key, value] : first) keys += key + u";";
  EXPECT_EQ(keys, u"a;long key name;c;");
  EXPECT_EQ(first.at(1).first, u"long key name");
  EXPECT_EQ(first.at(1).second.text(), u"long string value");
  EXPECT_EQ(first.key_at(2), u"c");
  // Growing one member at a time, after a reservation and without one.
  Object grown;
  grown.reserve(2);
  for (int i = 0; i < 100; ++i) grown.append(utf16("k" + std::to_string(i)), i);
  Value held(grown);
  grown.set(u"k5", u"changed");
  EXPECT_EQ(held.find(u"k5")->as_number(), 5);
  EXPECT_EQ(held.find(u"k99")->as_number(), 99);
  EXPECT_EQ(grown.find(u"k5")->text(), u"changed");
  Value object_value(first);
  object_value.mutable_object().set(u"a", 3);
  EXPECT_EQ(first.find(u"a")->as_number(), 1);
}

TEST(JsonValue, ArrayCopiesNeverSeeEachOthersChanges) {
  // Arrays that copy and slice each other share buffers and append into their spare room; any
  // sequence of changes must leave each one exactly like a plain vector that got the same.
  std::mt19937 rng(11);
  constexpr int kArrays = 5;
  std::vector<Array> arrays(kArrays);
  std::vector<std::vector<double>> models(kArrays);
  auto item = [](double d) { return d < 0 ? Value(utf16("a long string item " + std::to_string(d))) : Value(d); };
  for (int step = 0; step < 20000; ++step) {
    const size_t i = rng() % kArrays;
    const size_t j = rng() % kArrays;
    Array &a = arrays[i];
    std::vector<double> &m = models[i];
    const double d = static_cast<double>(static_cast<int>(rng() % 2000) - 1000);
    const size_t at = m.empty() ? 0 : rng() % (m.size() + 1);
    switch (rng() % 12) {
      case 0:
      case 1:
      case 2: a.push_back(item(d)), m.push_back(d); break;
      case 3: arrays[j] = arrays[i], models[j] = models[i]; break;
      case 4:
        if (!m.empty()) a.pop_back(), m.pop_back();
        break;
      case 5: a.insert(a.begin() + at, item(d)), m.insert(m.begin() + at, d); break;
      case 6:
        if (at < m.size()) a.erase(a.begin() + at), m.erase(m.begin() + at);
        break;
      case 7:
        if (at < m.size()) a[at] = item(d), m[at] = d;
        break;
      case 8: {
        const size_t from = m.empty() ? 0 : rng() % m.size();
        arrays[j] = a.slice(from, m.size());
        models[j].assign(m.begin() + from, m.end());
        break;
      }
      case 9: a.resize(at / 2), m.resize(at / 2); break;
      case 10: a.emplace_back(item(d)), m.push_back(d); break;
      default: a.reserve(m.size() + rng() % 8); break;
    }
    for (int k = 0; k < kArrays; ++k) {
      ASSERT_EQ(arrays[k].size(), models[k].size()) << step;
      for (size_t n = 0; n < models[k].size(); ++n) ASSERT_EQ(arrays[k][n], item(models[k][n])) << step;
    }
  }
  // Appending to a copy shares the items; once the longer copy is gone, the next append to a
  // copy of the shorter one goes to the same room (an add undone, then another add).
  Array base{Value(1), Value(2), Value(3)};
  base.reserve(8);
  {
    Array longer = base;
    longer.push_back(Value(4));
    EXPECT_TRUE(longer.shares_items(base, 3));
    EXPECT_EQ(base.size(), 3u);
  }
  Array again = base;
  again.push_back(Value(5));
  EXPECT_TRUE(again.shares_items(base, 3));
  EXPECT_EQ(std::as_const(again).back().as_number(), 5);
  Array other = base;
  other.push_back(Value(6));  // the room past base is taken by again: this one copies
  EXPECT_FALSE(other.shares_items(base, 3));
  // Writing access makes the items the array's own first.
  again.back() = Value(7);
  EXPECT_FALSE(again.shares_items(base, 3));
  EXPECT_EQ(base.size(), 3u);
  EXPECT_EQ(std::as_const(other).back().as_number(), 6);
  // The vector interface for the rest: ranges, counts, reverse order, equality.
  const Array from_range(arrays[0].begin(), arrays[0].end());
  EXPECT_EQ(from_range, arrays[0]);
  const Array filled(3, Value(u"x"));
  EXPECT_EQ(to_json(Value(filled)), u"[\"x\",\"x\",\"x\"]");
  Array reversed(filled.rbegin(), filled.rend());
  reversed.insert(reversed.begin() + 1, filled.begin(), filled.end());
  EXPECT_EQ(reversed.size(), 6u);
  EXPECT_THROW(reversed.at(6), std::out_of_range);
}

TEST(JsonWrite, ChangesMadeAfterAWriteAreWritten) {
  // The writer keeps what it counted in the containers; changes made later through a
  // reference kept from before must still be written whole.
  Value doc = *parse(u"{\"list\":[1,2,3],\"o\":{\"a\":\"x\"}}");
  Array &list = doc.mutable_object().find(u"list")->mutable_array();
  Object &inner = doc.mutable_object().find(u"o")->mutable_object();
  EXPECT_EQ(to_json(doc), u"{\"list\":[1,2,3],\"o\":{\"a\":\"x\"}}");
  for (int i = 0; i < 2000; ++i) list.push_back(Value(u"item with a longer text"));
  inner.set(u"b", Value(std::u16string(5000, u'\n')));
  const std::u16string written = to_json(doc);
  auto back = parse(written, written.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->find(u"list")->as_array().size(), 2003u);
  EXPECT_EQ(back->find(u"o")->find(u"b")->text().size(), 5000u);
  EXPECT_EQ(to_json(*back), written);
}

TEST(JsonValue, ValuesOutliveTheThreadsThatMadeThem) {
  // Threads end while values they made live on, other threads drop those values and make
  // their own from the memory left behind; every value reads back whole all along.
  std::u16string text = u"[";
  for (int i = 0; i < 2000; ++i) {
    text += utf16((i ? "," : "") + std::string("{\"name\":\"annotation number ") + std::to_string(i) +
                  "\",\"x\":" + std::to_string(i) + ",\"tags\":[\"a\",\"b\"]}");
  }
  text += u"]";
  std::vector<Value> kept;
  for (int round = 0; round < 4; ++round) {
    std::vector<std::thread> makers;
    std::vector<Value> made(4);
    for (int t = 0; t < 4; ++t) makers.emplace_back([&, t] { made[t] = *parse(text); });
    for (std::thread &m : makers) m.join();
    for (Value &v : made) EXPECT_EQ(to_json(v), text);
    std::thread dropper([&kept] { kept.clear(); });
    dropper.join();
    kept = std::move(made);
  }
  kept.clear();
  EXPECT_EQ(to_json(*parse(text)), text);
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

/*
 * Tests parse_object, the field readers and the identifier rules. For parse_object it checks byte
 * limits at their edges, the order in which its rules refuse, and the order of members. For each
 * field reader it checks accepted and refused inputs. Errors are compared as one code-and-message
 * string, which is empty on success.
 */
#include "plugins/contracts/readers.h"

#include <gtest/gtest.h>

#include "plugins/contracts/identifiers.h"
#include "shared/protocol/json_io.h"

namespace qs::plugins::contracts {
namespace {

using shared::protocol::utf8;

template <class T>
std::u16string error_of(const Result<T> &r) {
  return r.ok() ? u"" : r.error().code + u": " + r.error().message;
}
// A Check holds a value only when a rule failed, so an empty string means the rule held.
std::u16string error_of(const Check &c) { return c ? c->code + u": " + c->message : u""; }

// Dereferences without testing the result, so it is meant only for texts known to parse within
// 65536 bytes.
Value object_of(std::u16string_view text) { return *parse_object(text, 65536); }

// {"a":"xxx…"} of exactly n UTF-8 bytes, built from ASCII or three-byte characters.
std::u16string sized(size_t n, char16_t fill = u'x') {
  // The frame {"a":""} is 8 ASCII bytes, so (n - 8) / width fill characters give n bytes when the
  // width divides n - 8. For example, sized(100) is 8 + 92 bytes.
  size_t width = fill < 0x80 ? 1 : 3;
  return u"{\"a\":\"" + std::u16string((n - 8) / width, fill) + u"\"}";
}

TEST(ParseObject, ByteLimitCountsUtf8) {
  EXPECT_TRUE(parse_object(sized(100), 100).ok());
  EXPECT_EQ(error_of(parse_object(sized(101), 100)), u"limit_exceeded: JSON exceeds its UTF-8 byte limit");
  // Fewer units than the limit, more bytes.
  std::u16string cjk = sized(8 + 3 * 40000, u'中');
  // The text is 40008 units but 120008 UTF-8 bytes, so the unit test passes and the byte count
  // refuses.
  ASSERT_LT(cjk.size(), 65536u);
  EXPECT_EQ(error_of(parse_object(cjk, 65536)), u"limit_exceeded: JSON exceeds its UTF-8 byte limit");
  // The text is 10 units and 12 bytes: 6 for the opening, 4 for the pair and 2 for the close. A
  // limit of 11 passes the unit test and fails the byte count.
  EXPECT_TRUE(parse_object(u"{\"a\":\"\U0001F600\"}", 12).ok());  // a pair is four bytes
  EXPECT_FALSE(parse_object(u"{\"a\":\"\U0001F600\"}", 11).ok());
}

TEST(ParseObject, RefusalsInRuleOrder) {
  auto nested = [](int levels) {
    std::u16string s;
    for (int i = 0; i < levels; ++i) s += u"{\"a\":";
    s += u"1";
    for (int i = 0; i < levels; ++i) s += u"}";
    return s;
  };
  const std::u16string utf16 = u"invalid_json: JSON input must contain valid UTF-16";
  const std::u16string syntax = u"invalid_json: Expected JSON without duplicate keys";
  struct Case {
    std::u16string text;
    std::u16string error;
  } cases[] = {
      {u"{\"a\":\"\xD800\"}", utf16},
      {u"{\"a\":\"\xDC00\xD800\"}", utf16},
      // Escapes that decode to unpaired surrogates, in a value, a key and an array.
      {u"{\"a\":\"\\ud800\"}", utf16},
      {u"{\"\\udfff\":1}", utf16},
      {u"{\"a\":[\"x\",{\"b\":\"\\udc00\\ud800\"}]}", utf16},
      {u"{\"a\":\"\\ud83d\\ude00\"}", u""},
      {u"", syntax},
      {u"{", syntax},
      {u"{} x", syntax},
      {u"{\"a\":1,\"b\":{\"c\":1,\"c\":2}}", syntax},
      {nested(16), u""},
      {nested(17), syntax},
      {u" {} ", u""},
      {u"[]", u"invalid_input: JSON input must be an object"},
      {u"\"x\"", u"invalid_input: JSON input must be an object"},
  };
  // The cases cover raw lone and reversed surrogates, and escaped ones in a value, a key and a
  // nested array. They also cover a valid escaped pair, syntax errors, duplicate keys, the
  // 16-level nesting edge, surrounding whitespace and non-object roots.
  for (const Case &c : cases) EXPECT_EQ(error_of(parse_object(c.text, 65536)), c.error) << utf8(c.text);
  // The escape found behind other backslashes at every place around the steps of the scan; an
  // escaped backslash before "ud800" is plain text.
  for (size_t quotes = 0; quotes < 10; ++quotes) {
    std::u16string padding;
    for (size_t i = 0; i < quotes; ++i) padding += u"\\\"";
    // Each escaped quote is two units, so the ten paddings move the escape through the lanes of
    // the eight-unit steps and into the tail loop. The second text holds an escaped backslash
    // followed by plain ud800: the scan matches it, but the decoded check passes.
    EXPECT_EQ(error_of(parse_object(u"{\"p\":\"" + padding + u"\",\"a\":\"\\ud800\"}", 65536)), utf16) << quotes;
    EXPECT_EQ(error_of(parse_object(u"{\"p\":\"" + padding + u"\\\\ud800\"}", 65536)), u"") << quotes;
  }
  // The raw scan runs before the byte count, and the unit count before both.
  EXPECT_EQ(error_of(parse_object(u"{\"a\":\"\xD800\"}", 9)), utf16);
  EXPECT_EQ(error_of(parse_object(u"{\"a\":\"\xD800\"}", 8)), u"limit_exceeded: JSON exceeds its UTF-8 byte limit");
}

TEST(ParseObject, KeepsMembersInTextOrder) {
  Value v = object_of(u"{\"z\":1,\"a\":2,\"m\":3}");
  std::u16string keys;
  for (const auto &[key, value] : v.as_object()) keys += key;
  EXPECT_EQ(keys, u"zam");
}

TEST(FieldReaders, ExactFieldsReportsUnlistedKeysFirst) {
  const std::initializer_list<std::u16string_view> names = {u"a", u"b", u"c"};
  // Listed keys in any order pass. z is the first unlisted key in text order, and with only c
  // present, a is the first missing name in list order.
  EXPECT_EQ(error_of(exact_fields(object_of(u"{\"c\":1,\"a\":1,\"b\":1}"), names, u"x")), u"");
  EXPECT_EQ(error_of(exact_fields(object_of(u"{\"a\":1,\"z\":1,\"y\":1}"), names, u"x")), u"x: Unsupported field: z");
  EXPECT_EQ(error_of(exact_fields(object_of(u"{\"c\":1}"), names, u"x")), u"x: Missing field: a");
}

TEST(FieldReaders, StringAndDisplayString) {
  Value o = object_of(
      u"{\"ok\":\"  word  \",\"blank\":\"   "
      u"\",\"lf\":\"a\\nb\",\"del\":\"a\\u007f\",\"c1\":\"a\\u0085\",\"empty\":\"\","
      u"\"num\":5,\"long\":\"" +
      std::u16string(81, u'x') + u"\",\"max\":\"" + std::u16string(80, u'x') + u"\",\"tabs\":\"\\t\\r\\n \"}");
  // "  word  " is exactly 8 units, so max 8 passes and max 7 fails.
  EXPECT_EQ(*string(o, u"ok", 8, u"c"), u"  word  ");
  for (const char16_t *name : {u"empty", u"num", u"missing"}) {
    EXPECT_EQ(error_of(string(o, name, 96, u"c")),
              u"c: " + std::u16string(name) + u" must contain 1\u201396 characters");
  }
  EXPECT_EQ(error_of(string(o, u"ok", 7, u"c")), u"c: ok must contain 1\u20137 characters");

  EXPECT_EQ(*display_string(o, u"ok", u"c"), u"  word  ");
  // U+0085 is a C1 control but lies outside the refused units, so it passes.
  EXPECT_EQ(*display_string(o, u"c1", u"c"), u"a\u0085");
  // 80 units is the display maximum; 81 fails with the length message before the blank or control
  // tests run.
  EXPECT_EQ(display_string(o, u"max", u"c").ok(), true);
  struct Case {
    const char16_t *name;
    const char16_t *error;
  } cases[] = {
      {u"blank", u"c: blank cannot be blank"},
      {u"tabs", u"c: tabs cannot be blank"},
      {u"lf", u"c: lf cannot contain control characters"},
      {u"del", u"c: del cannot contain control characters"},
      {u"long", u"c: long must contain 1\u201380 characters"},
  };
  for (const Case &c : cases) EXPECT_EQ(error_of(display_string(o, c.name, u"c")), c.error) << utf8(c.name);
}

TEST(FieldReaders, PluginVersionAndInvocationId) {
  for (const char16_t *v : {u"2", u"2.0", u"2e0"}) {
    // Each spelling parses to the number 2.
    EXPECT_EQ(error_of(require_plugin_version(object_of(u"{\"apiVersion\":" + std::u16string(v) + u"}"))), u"");
  }
  for (const char16_t *text : {u"{\"apiVersion\":\"2\"}", u"{\"apiVersion\":3}", u"{}"}) {
    EXPECT_EQ(error_of(require_plugin_version(object_of(text))),
              u"unsupported_api_version: Expected plugin API version 2");
  }

  auto id = [](std::u16string_view value) {
    return invocation_id(object_of(u"{\"invocationId\":\"" + std::u16string(value) + u"\"}"));
  };
  // '~' is 0x7E, the top of the allowed range, and 128 is the length maximum.
  EXPECT_EQ(*id(std::u16string(128, u'~')), std::u16string(128, u'~'));
  EXPECT_EQ(*id(u"capture-7"), u"capture-7");
  EXPECT_EQ(error_of(id(std::u16string(129, u'a'))),
            u"invalid_request: invocationId must contain 1\u2013128 characters");
  EXPECT_EQ(error_of(id(u"")), u"invalid_request: invocationId must contain 1\u2013128 characters");
  // A space, an escaped DEL and é each fall outside 0x21 to 0x7E.
  for (const char16_t *bad : {u"a b", u"a\\u007f", u"é"}) {
    EXPECT_EQ(error_of(id(bad)), u"invalid_request: invocationId must be printable ASCII without spaces") << utf8(bad);
  }
}

TEST(Identifiers, Rules) {
  // The accepted local keys start with a lowercase letter and hold lowercase letters, digits and
  // hyphens. A key may not end with a hyphen, but doubled hyphens pass.
  for (const char16_t *ok : {u"a", u"a--b", u"tool-2", u"z9"}) EXPECT_TRUE(local_key_valid(ok)) << utf8(ok);
  for (const char16_t *bad : {u"", u"1a", u"-a", u"a-", u"aB", u"a_b", u"a.b"}) {
    EXPECT_FALSE(local_key_valid(bad)) << utf8(bad);
  }
  for (const char16_t *ok : {u"org.sample.tool", u"a.b", u"builti.x"}) EXPECT_TRUE(plugin_id_valid(ok)) << utf8(ok);
  // Plug-in IDs need at least two non-empty dot-separated labels, each starting with a lowercase
  // letter. A first label beginning with builtin is refused, while builti passes.
  for (const char16_t *bad : {u"sample", u"org..sample", u"org.sample.", u"Org.sample", u"org.1tool", u"builtin.tools",
                              u"builtins.tools", u"builtinx.tools", u".org.a"}) {
    EXPECT_FALSE(plugin_id_valid(bad)) << utf8(bad);
  }
  // Versions are exactly three dot-separated decimal parts without leading zeros, each at most
  // nine digits.
  for (const char16_t *ok : {u"1.0.0", u"0.10.200", u"999999999.999999999.999999999"}) {
    EXPECT_TRUE(version_valid(ok)) << utf8(ok);
  }
  for (const char16_t *bad :
       {u"1.0", u"01.0.0", u"1.00.0", u"1.0.0-beta", u"1.0.0.0", u"1000000000.0.0", u"1..0", u"1.0.", u"a.b.c"}) {
    EXPECT_FALSE(version_valid(bad)) << utf8(bad);
  }
}

}  // namespace
}  // namespace qs::plugins::contracts

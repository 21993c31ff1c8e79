/*
 * Tests the plug-in message contract by exact text. For requests the whole JSON string is
 * compared; for readers the first error is compared as "code message", or "passed". The package
 * helper declares one annotation tool (mark) and one text tool (count); health responses are read
 * against it. The call-output table is ordered like the reader's rules, so each case shows which
 * rule wins when several are broken.
 */
#include "plugins/contracts/messages.h"

#include <gtest/gtest.h>

#include <string>

namespace qs::plugins::contracts {
namespace {

// Casts each UTF-16 unit to char, so only ASCII text prints as written in failure messages.
std::string narrow(std::u16string_view s) { return std::string(s.begin(), s.end()); }

// Second-generation package with two tools: "mark" adds annotations on a dragged rectangle and
// "count" returns text.
PluginPackage package() {
  auto read = parse_plugin_package(
      u"{\"apiVersion\":2,\"pluginId\":\"org.example.demo\",\"name\":\"Demo\",\"version\":\"1.0.0\","
      u"\"entry\":\"plugin.wasm\",\"runtime\":\"quobi-wasm-v1\",\"tools\":["
      u"{\"toolId\":\"mark\",\"title\":\"Mark\",\"gesture\":\"dragRect\",\"effect\":\"capture.annotations.add\"},"
      u"{\"toolId\":\"count\",\"title\":\"Count\",\"gesture\":\"invoke\",\"effect\":\"result.text\"}]}");
  EXPECT_TRUE(read) << narrow(read.error().message);
  return *read;
}

// "passed", or the error code and message joined by one space.
std::u16string error_of(const Check &check) { return check ? check->code + u" " + check->message : u"passed"; }
template <typename T>
std::u16string error_of(const Result<T> &result) {
  return result ? u"passed" : result.error().code + u" " + result.error().message;
}

TEST(PluginMessages, RequestsHaveTheirExactText) {
  EXPECT_EQ(health_request(), u"{\"apiVersion\":2,\"operation\":\"health\"}");
  // The capture initializer is {width, height, revision}.
  EXPECT_EQ(invoke_request(u"capture-1", u"count", {320, 200, 0}, std::nullopt),
            u"{\"apiVersion\":2,\"operation\":\"invoke\",\"invocationId\":\"capture-1\",\"toolId\":\"count\","
            u"\"capture\":{\"width\":320,\"height\":200,\"format\":\"png\",\"revision\":0},\"selection\":null}");
  // Fractions stay as they are; whole numbers up to 2^53 have no fraction or exponent.
  EXPECT_EQ(invoke_request(u"capture-7", u"mark", {32768, 1, 9007199254740990.0}, Selection{10.5, 0, 1, 0.25}),
            u"{\"apiVersion\":2,\"operation\":\"invoke\",\"invocationId\":\"capture-7\",\"toolId\":\"mark\","
            u"\"capture\":{\"width\":32768,\"height\":1,\"format\":\"png\",\"revision\":9007199254740990},"
            u"\"selection\":{\"x\":10.5,\"y\":0,\"width\":1,\"height\":0.25}}");
}

TEST(PluginMessages, HealthResponses) {
  const PluginPackage p = package();
  // The rest of the response is 71 characters, so with these 4036 spaces the text is 4107 bytes,
  // over the 4096 limit.
  const std::u16string big(4096 - 60, u' ');
  struct Case {
    std::u16string text;
    std::u16string_view expected;
  } cases[] = {
      {u"{\"toolIds\":[\"count\",\"mark\"],\"operation\":\"health\",\"apiVersion\":2.0}", u"passed"},
      {u"{\"apiVersion\":\"2\",\"operation\":\"health\",\"toolIds\":[\"mark\",\"count\"]}",
       u"unsupported_api_version Expected plugin API version 2"},
      {u"{\"apiVersion\":2,\"debug\":1,\"operation\":\"health\",\"toolIds\":[]}", u"invalid_health Unsupported field: debug"},
      {u"{\"apiVersion\":2,\"toolIds\":[]}", u"invalid_health Missing field: operation"},
      {u"{\"apiVersion\":2,\"operation\":\"invoke\",\"toolIds\":[\"mark\",\"count\"]}",
       u"invalid_health Expected a health response"},
      {u"{\"apiVersion\":2,\"operation\":\"health\",\"toolIds\":[\"mark\"]}",
       u"invalid_health Expected the tools declared by the package"},
      {u"{\"apiVersion\":2,\"operation\":\"health\",\"toolIds\":{\"mark\":1,\"count\":2}}",
       u"invalid_health Expected the tools declared by the package"},
      {u"{\"apiVersion\":2,\"operation\":\"health\",\"toolIds\":[\"mark\",\"mark\"]}",
       u"invalid_health Health tools must match the package declaration"},
      {u"{\"apiVersion\":2,\"operation\":\"health\",\"toolIds\":[\"mark\",2]}",
       u"invalid_health Health tools must match the package declaration"},
      {u"", u"invalid_json Expected JSON without duplicate keys"},
      {u"{\"apiVersion\":2,\"operation\":\"health\",\"toolIds\":[\"mark\",\"\\ud800\"]}",
       u"invalid_json JSON input must contain valid UTF-16"},
      {u"{\"apiVersion\":2,\"operation\":\"health\",\"toolIds\":[\"mark\",\"count\"],\"x\":\"" + big + u"\"}",
       u"limit_exceeded JSON exceeds its UTF-8 byte limit"},
  };
  // The first case passes with members and tool ids in any order and with apiVersion written as
  // 2.0. The "debug" case fails on the member set even though its empty toolIds would fail too,
  // which shows exact_fields runs before the list checks.
  for (const Case &c : cases) EXPECT_EQ(error_of(read_health_response(c.text, p)), c.expected) << narrow(c.text);
}

// The members text is appended after "kind", so it must start with a comma.
std::u16string text_output(std::u16string_view members) {
  return u"{\"apiVersion\":2,\"invocationId\":\"capture-3\",\"kind\":\"text\"" + std::u16string(members) + u"}";
}

TEST(PluginMessages, CallOutputsInTheOrderOfTheirRules) {
  struct Case {
    std::u16string text;
    bool annotations;
    std::u16string_view expected;
  } cases[] = {
      {text_output(u",\"title\":\"T\",\"text\":\"a\\tb\\nc\""), false, u"passed"},
      {u"{\"kind\":\"text\",\"text\":\"x\",\"title\":\"T\",\"invocationId\":\"capture-3\",\"apiVersion\":2}", false,
       u"passed"},
      {u"{\"apiVersion\":2,\"invocationId\":\"capture-3\",\"title\":\"T\",\"text\":\"x\"}", false,
       u"unsupported_effect Output is outside the tool's declared effect"},
      {text_output(u",\"title\":\"T\",\"text\":\"x\""), true,
       u"unsupported_effect Output is outside the tool's declared effect"},
      {u"{\"apiVersion\":2,\"invocationId\":\"capture-4\",\"kind\":\"text\",\"title\":\"T\",\"text\":\"x\"}", false,
       u"invocation_mismatch Output belongs to a different invocation"},
      {u"{\"invocationId\":\"capture-3\",\"kind\":\"text\",\"title\":\"T\",\"text\":\"x\"}", false,
       u"unsupported_api_version Expected plugin API version 2"},
      {text_output(u",\"title\":\"T\",\"text\":\"x\",\"debug\":true"), false, u"invalid_output Unsupported field: debug"},
      {text_output(u",\"text\":\"x\""), false, u"invalid_output Missing field: title"},
      {text_output(u",\"title\":\" \\t\",\"text\":\"x\""), false, u"invalid_output title cannot be blank"},
      {text_output(u",\"title\":\"a\\u007f\",\"text\":\"x\""), false,
       u"invalid_output title cannot contain control characters"},
      {text_output(u",\"title\":\"T\",\"text\":\"\""), false, u"invalid_output text must contain 1\u201332768 characters"},
      {text_output(u",\"title\":\"T\",\"text\":\"a\\r\\nb\""), false,
       u"invalid_output Result text contains a control character"},
      {text_output(u",\"title\":\"T\",\"text\":\"" + std::u16string(20000, u'\u4E2D') + u"\""), false,
       u"limit_exceeded Result text exceeds 32 KiB UTF-8"},
      // An escaped lone surrogate has no UTF-8 length: the reader refuses it first.
      {text_output(u",\"title\":\"T\",\"text\":\"\\udc00\""), false, u"invalid_json JSON input must contain valid UTF-16"},
      {u"{\"apiVersion\":2,\"invocationId\":\"capture-3\",\"kind\":\"annotations\",\"annotations\":[{\"type\":\"x\"}]}",
       true, u"passed"},
      {u"{\"apiVersion\":2,\"invocationId\":\"capture-3\",\"kind\":\"annotations\",\"annotations\":[]}", true,
       u"invalid_output Expected 1\u201316 annotations"},
      {u"{\"apiVersion\":2,\"invocationId\":\"capture-3\",\"kind\":\"annotations\",\"annotations\":{}}", true,
       u"invalid_output Expected 1\u201316 annotations"},
  };
  // A missing kind reports unsupported_effect. A missing apiVersion reports the version error even
  // though the invocation id also matches; the version is checked first. The lone-surrogate case
  // shows the reader refusing the text before any UTF-8 length is taken.
  for (const Case &c : cases) {
    EXPECT_EQ(error_of(read_call_output(c.text, u"capture-3", c.annotations)), c.expected) << narrow(c.text);
  }
  // The JSON escape \t is decoded, so the stored text holds a real tab character.
  auto read = read_call_output(text_output(u",\"title\":\"T\",\"text\":\"a\\tb\""), u"capture-3", false);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->title, u"T");
  EXPECT_EQ(read->text, u"a\tb");
}

TEST(PluginMessages, OutputByteLimitAndAnnotationCount) {
  const std::u16string head = u"{\"apiVersion\":2,\"invocationId\":\"capture-3\",\"kind\":\"text\",\"title\":\"T\",\"text\":\"x\",\"pad\":\"";
  // All ASCII, so characters equal bytes: head, padding and the closing quote and brace total
  // exactly kMaxCallOutputBytes.
  std::u16string exact = head + std::u16string(kMaxCallOutputBytes - head.size() - 2, u'p') + u"\"}";
  // Read (the limit holds), then refused for its extra member.
  EXPECT_EQ(error_of(read_call_output(exact, u"capture-3", false)), u"invalid_output Unsupported field: pad");
  // One more 'p' makes 262145 bytes, one past the limit, so the parse refuses it before the extra
  // member is noticed.
  exact.insert(exact.size() - 2, u"p");
  EXPECT_EQ(error_of(read_call_output(exact, u"capture-3", false)), u"limit_exceeded JSON exceeds its UTF-8 byte limit");

  std::u16string items;
  // Seventeen empty objects: one over the limit. Empty items are enough because their contents are
  // not checked.
  for (int i = 0; i < 17; ++i) items += (i ? u"," : u"") + std::u16string(u"{}");
  const std::u16string head2 = u"{\"apiVersion\":2,\"invocationId\":\"capture-3\",\"kind\":\"annotations\",\"annotations\":[";
  EXPECT_EQ(error_of(read_call_output(head2 + items + u"]}", u"capture-3", true)),
            u"invalid_output Expected 1\u201316 annotations");
  // Dropping the leading "{}," leaves sixteen items, the largest count allowed.
  auto sixteen = read_call_output(head2 + items.substr(3) + u"]}", u"capture-3", true);
  ASSERT_TRUE(sixteen);
  EXPECT_EQ(sixteen->items.as_array().size(), 16u);
}

}  // namespace
}  // namespace qs::plugins::contracts

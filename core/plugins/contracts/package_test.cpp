/*
 * Tests the manifest reader through parse_plugin_package and read_plugin_package. It covers a
 * valid manifest and its lookups, one refusal per rule with its exact code and message, and the
 * UTF-8 byte limit at its boundary. Manifests are built from a valid base with one member swapped
 * or removed, so each case breaks a single rule.
 */
#include "plugins/contracts/package.h"

#include <gtest/gtest.h>

#include "plugins/contracts/contracts_test_support.h"
#include "plugins/contracts/readers.h"
#include "shared/protocol/json_io.h"

namespace qs::plugins::contracts {
namespace {

using shared::protocol::utf8;

std::u16string error_of(const Result<PluginPackage> &r) {
  // Joins code and message so a test compares one string; an accepted result gives the empty
  // string.
  return r.ok() ? u"" : r.error().code + u": " + r.error().message;
}

std::u16string tool(std::u16string_view id, std::u16string_view gesture = u"invoke",
                    std::u16string_view effect = u"result.text") {
  // The title is always "Tool", which passes display_string, so only the ID, gesture and effect
  // vary between tools.
  return u"{\"toolId\":\"" + std::u16string(id) + u"\",\"title\":\"Tool\",\"gesture\":\"" + std::u16string(gesture) +
         u"\",\"effect\":\"" + std::u16string(effect) + u"\"}";
}

// A valid manifest with the named member replaced by raw JSON text (or removed when empty).
std::u16string manifest(std::u16string_view member = u"", std::u16string_view json = u"") {
  return testing::object_text(
      {
          {u"apiVersion", u"2"},
          {u"pluginId", u"\"org.sample.tool\""},
          {u"name", u"\"Sample\""},
          {u"version", u"\"1.0.0\""},
          {u"entry", u"\"plugin.wasm\""},
          {u"runtime", u"\"quobi-wasm-v1\""},
          {u"tools", u"[" + tool(u"one") + u"]"},
      },
      member, json);
}

std::u16string tools(size_t n) {
  std::u16string list = u"[";
  // IDs t0, t1 and so on start with a letter and hold only lowercase letters and digits. Any count
  // up to 16 is therefore valid, and 17 trips only the tool count rule.
  for (size_t i = 0; i < n; ++i) list += (i > 0 ? u"," : u"") + tool(u"t" + shared::protocol::number_text(i));
  return list + u"]";
}

TEST(PackageManifest, ReadsIdentityAndContributions) {
  auto package = parse_plugin_package(
      manifest(u"tools", u"[" + tool(u"scan") + u"," + tool(u"mark", u"dragRect", u"capture.annotations.add") + u"]"));
  ASSERT_TRUE(package.ok()) << utf8(error_of(package));
  EXPECT_EQ(package->plugin_id(), u"org.sample.tool");
  EXPECT_EQ(package->name(), u"Sample");
  EXPECT_EQ(package->version(), u"1.0.0");
  std::vector<PluginContribution> list = package->contributions();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].full_id(), u"user.org.sample.tool/scan");
  EXPECT_FALSE(list[0].rectangle_gesture || list[0].annotation_effect);
  EXPECT_TRUE(list[1].rectangle_gesture && list[1].annotation_effect);

  list.clear();  // a copy: the package keeps its own
  const PluginContribution *mark = package->contribution(u"user.org.sample.tool/mark");
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->tool_id, u"mark");
  // Lookups need the whole full ID with its exact case: a bare tool ID or one changed letter
  // misses.
  for (const char16_t *miss : {u"mark", u"user.org.sample.tool/Mark", u"User.org.sample.tool/mark"}) {
    EXPECT_EQ(package->contribution(miss), nullptr) << utf8(miss);
  }
  // display_string answers the untrimmed text, so leading and trailing spaces survive.
  EXPECT_EQ(parse_plugin_package(manifest(u"name", u"\"  two  \""))->name(), u"  two  ");
  // apiVersion is compared as a number, so 2.0 counts as 2.
  EXPECT_TRUE(parse_plugin_package(manifest(u"apiVersion", u"2.0")).ok());
  EXPECT_TRUE(parse_plugin_package(manifest(u"pluginId", u"\"a.b\"")).ok());
  EXPECT_TRUE(parse_plugin_package(manifest(u"version", u"\"999999999.999999999.999999999\"")).ok());
  // 16 is the top of the 1 to 16 tool range.
  EXPECT_TRUE(parse_plugin_package(manifest(u"tools", tools(16))).ok());
}

// Each text is paired with the first rule it breaks. The empty text fails JSON parsing, and a
// number as version fails the length rule because string() refuses non-strings with that message.
// An object for tools fails the array test, and a tool holding only toolId reports title as the
// first listed name that is missing. A duplicate title key is refused by the parser before any
// manifest rule runs.
TEST(PackageManifest, RefusalsWithCodesAndMessages) {
  const std::u16string m = u"invalid_manifest: ";
  struct Case {
    std::u16string text;
    std::u16string error;
  } cases[] = {
      {u"", u"invalid_json: Expected JSON without duplicate keys"},
      {u"[1]", u"invalid_input: JSON input must be an object"},
      // The API version is tested before the fields.
      {u"{\"apiVersion\":3,\"extra\":1}", u"unsupported_api_version: Expected plugin API version 2"},
      {manifest(u"apiVersion", u"\"2\""), u"unsupported_api_version: Expected plugin API version 2"},
      {manifest(u"tools", u"") + u"", m + u"Missing field: tools"},
      {u"{\"apiVersion\":2,\"x\":1}", m + u"Unsupported field: x"},
      {manifest(u"pluginId", u"\"" + std::u16string(97, u'a') + u"\""),
       m + u"pluginId must contain 1\u201396 characters"},
      {manifest(u"name", u"\"   \""), m + u"name cannot be blank"},
      {manifest(u"name", u"\"a\\nb\""), m + u"name cannot contain control characters"},
      {manifest(u"name", u"\"" + std::u16string(81, u'n') + u"\""), m + u"name must contain 1\u201380 characters"},
      {manifest(u"version", u"7"), m + u"version must contain 1\u201329 characters"},
      {manifest(u"version", u"\"1.00.0\""), m + u"Expected reverse-domain pluginId and X.Y.Z version"},
      {manifest(u"pluginId", u"\"builtin.tools\""), m + u"Expected reverse-domain pluginId and X.Y.Z version"},
      {manifest(u"entry", u"\"main.wasm\""), m + u"Expected plugin.wasm and quobi-wasm-v1"},
      {manifest(u"runtime", u"\"other\""), m + u"Expected plugin.wasm and quobi-wasm-v1"},
      {manifest(u"tools", u"[]"), m + u"A package must have 1\u201316 tools"},
      {manifest(u"tools", u"{}"), m + u"A package must have 1\u201316 tools"},
      {manifest(u"tools", tools(17)), m + u"A package must have 1\u201316 tools"},
      {manifest(u"tools", u"[7]"), m + u"Tool must be an object"},
      {manifest(u"tools", u"[{\"toolId\":\"a\"}]"), m + u"Missing field: title"},
      {manifest(u"tools", u"[" + tool(u"a") + u"," + tool(u"a") + u"]"),
       m + u"Tool IDs must be unique lowercase local keys"},
      {manifest(u"tools", u"[" + tool(u"aB") + u"]"), m + u"Tool IDs must be unique lowercase local keys"},
      {manifest(u"tools", u"[" + tool(u"a-") + u"]"), m + u"Tool IDs must be unique lowercase local keys"},
      {manifest(u"tools", u"[" + tool(u"a", u"click") + u"]"), m + u"Expected an invoke or dragRect tool"},
      {manifest(u"tools", u"[" + tool(u"a", u"invoke", u"other") + u"]"),
       u"unsupported_capability: Unknown plugin effect"},
      {manifest(u"tools", u"[" + tool(u"a", u"invoke", u"capture.annotations.add") + u"]"),
       m + u"Annotation tools require a rectangle gesture"},
      {manifest(u"tools",
                u"[{\"toolId\":\"a\",\"title\":\"a\",\"title\":\"b\",\"gesture\":\"invoke\",\"effect\":"
                u"\"result.text\"}]"),
       u"invalid_json: Expected JSON without duplicate keys"},
  };
  for (const Case &c : cases) EXPECT_EQ(error_of(parse_plugin_package(c.text)), c.error) << utf8(c.text);
}

TEST(PackageManifest, SizeLimitAndValueReader) {
  // Pad the name's neighbour: an extra space keeps the manifest valid and shifts its size.
  std::u16string base = manifest();
  // All ASCII, so 65536 units are 65536 UTF-8 bytes: exactly the limit, and accepted. One more
  // space is refused by the cheap unit count.
  std::u16string exact = base.substr(0, base.size() - 1) + std::u16string(65536 - base.size(), u' ') + u"}";
  ASSERT_EQ(exact.size(), 65536u);
  EXPECT_TRUE(parse_plugin_package(exact).ok());
  EXPECT_EQ(error_of(parse_plugin_package(exact + u" ")), u"limit_exceeded: JSON exceeds its UTF-8 byte limit");

  // A value inside a larger text is judged as its compact text would be.
  std::u16string long_title = u"\"" + std::u16string(22000, u'中') + u"\"";
  // Each '中' is three UTF-8 bytes, so 22000 of them make 66000 bytes, over the limit on their own.
  // big is parsed with a larger limit so it can hold them.
  Value fits = *parse_object(manifest(u"name", u"\"x\""), 65536);
  EXPECT_TRUE(read_plugin_package(fits).ok());
  Value big = *parse_object(u"{\"m\":" + manifest(u"x") + u",\"t\":" + long_title + u"}", 262144);
  Value oversized = *big.find(u"m");
  // The name would also break the 80-unit rule, but the size test runs first, so limit_exceeded is
  // what comes back.
  oversized.set(u"name", *big.find(u"t"));
  EXPECT_EQ(error_of(read_plugin_package(oversized)), u"limit_exceeded: JSON exceeds its UTF-8 byte limit");
  // A non-object value is refused with the same code and message as a non-object text.
  EXPECT_EQ(error_of(read_plugin_package(Value(3))), u"invalid_input: JSON input must be an object");
}

}  // namespace
}  // namespace qs::plugins::contracts

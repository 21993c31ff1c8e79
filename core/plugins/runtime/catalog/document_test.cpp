/*
 * Checks the registry reply texts from end to end. It covers the order in which bad requests are
 * refused, the request byte limit, how saved ids unknown to the catalog are kept, descriptors for
 * first-generation tools, the built-in-only update and normalize operations, and the size limit on
 * the written layout. Replies are compared as whole JSON texts, or by prefix and substring.
 */
#include "plugins/runtime/catalog/document.h"

#include <gtest/gtest.h>

#include "app/tools/contributions.h"
#include "plugins/contracts/readers.h"
#include "plugins/runtime/catalog/catalog_test_support.h"

namespace qs::plugins::runtime::catalog {
namespace {

using namespace testing;
using shared::protocol::to_json;
using shared::protocol::utf8;

// Builds the exact error reply text. code and message are inserted without escaping, so they must
// need none.
std::u16string error_reply(std::u16string_view code, std::u16string_view message) {
  return u"{\"ok\":false,\"error\":{\"code\":\"" + std::u16string(code) + u"\",\"message\":\"" +
         std::u16string(message) + u"\"}}";
}

// Resolves against the application's built-ins, in the package generation unless another is given.
std::u16string resolve(std::u16string_view request, Generation generation = Generation::Package) {
  return resolve_with_packages(app::tools::contributions(), request, generation);
}

struct Refusal {
  std::u16string request;
  std::u16string code, message;
};

// Renders a Result the way a reply text looks, so direct calls compare like resolve_with_packages
// replies.
std::u16string outcome(const Result<Value> &r) {
  return r.ok() ? to_json(*r) : error_reply(r.error().code, r.error().message);
}

TEST(RegistryDocument, RequestRefusalsInOrder) {
  // Each case fails at a different step, in the order resolve_request reads the request. The last
  // two fail in the JSON reader, before resolution starts.
  const Refusal cases[] = {
      // An unsupported member is reported before anything else is read.
      {u"{\"extra\":null,\"manifests\":5}", u"invalid_input", u"Unsupported registry request field: extra"},
      {u"{}", u"invalid_catalog", u"manifests is required"},
      {u"{\"manifests\":[]}", u"invalid_input", u"layout must be an object or null"},
      {u"{\"manifests\":[],\"layout\":[]}", u"invalid_input", u"layout must be an object or null"},
      {u"{\"manifests\":[],\"layout\":null,\"command\":null}", u"invalid_input", u"command must be an object"},
      {u"{\"manifests\":[],\"layout\":{\"version\":3}}", u"unsupported_version", u"Expected tool layout version 1"},
      {u"{\"manifests\":[],\"layout\":null,\"command\":{\"id\":\"user.gone/x\"}}", u"unknown_tool",
       u"Unknown tools cannot be changed or invoked"},
      {u"[]", u"invalid_input", u"JSON input must be an object"},
      {u"{\"manifests\":[],\"layout\":null,\"layout\":null}", u"invalid_json", u"Expected JSON without duplicate keys"},
  };
  for (const Refusal &c : cases) EXPECT_EQ(resolve(c.request), error_reply(c.code, c.message)) << utf8(c.request);
  // Spaces after the opening brace pad the request to exactly 262144 units, which is accepted. One
  // more space is refused by the reader's limit.
  std::u16string padded = u"{\"manifests\":[],\"layout\":null}";
  padded.insert(1, std::u16string(262144 - padded.size(), u' '));
  EXPECT_EQ(resolve(padded).rfind(u"{\"ok\":true,", 0), 0u);
  padded.insert(1, u" ");
  EXPECT_EQ(resolve(padded), error_reply(u"limit_exceeded", u"JSON exceeds its UTF-8 byte limit"));
}

TEST(RegistryDocument, UnknownEntriesAreWrittenBackWithoutDescriptors) {
  // The saved group lists an unknown id and the package's t0, both disabled.
  std::u16string reply = resolve(registry_request(
      {package_manifest(u"org.a.x", 1)},
      u"{\"version\":1,\"groups\":{\"screenshot\":[{\"id\":\"user.gone/x\",\"enabled\":false},{\"id\":\"user.org.a.x/"
      u"t0\",\"enabled\":false}]}}"));
  // The reply layout keeps the saved entries in saved order. It then appends missing catalog
  // tools, such as the rectangle, in their default enabled state.
  EXPECT_EQ(reply.rfind(u"{\"ok\":true,\"layout\":{\"version\":1,\"groups\":{\"screenshot\":[{\"id\":\"user.gone/x\","
                        u"\"enabled\":false},{\"id\":\"user.org.a.x/t0\",\"enabled\":false},{\"id\":\"builtin.image."
                        u"rectangle\",\"enabled\":true},",
                        0),
            0u)
      << utf8(reply);
  // The unknown id occurs only once, in the layout, because it gets no descriptor.
  EXPECT_EQ(reply.find(u"user.gone/x", reply.find(u"user.gone/x") + 1), std::u16string::npos);
  // The t0 descriptor carries the saved disabled state along with the package tool's fixed fields.
  EXPECT_NE(reply.find(u"\"groups\":{\"screenshot\":[{\"id\":\"user.org.a.x/t0\",\"pluginId\":\"org.a.x\",\"toolId\":"
                       u"\"t0\",\"title\":\"Tool 0\",\"target\":\"screenshot\",\"type\":\"action\",\"action\":"
                       u"\"invoke\",\"icon\":\"plugin\",\"slot\":\"tools\",\"command\":\"plugin.run\",\"interaction\":"
                       u"\"invoke\",\"enabled\":false,\"defaultEnabled\":true,\"capability\":16,\"requires\":"
                       u"\"userPlugins\",\"payload\":{\"effect\":\"result.text\"}},"),
            std::u16string::npos)
      << utf8(reply);

  // Built-in-only operations see the same id as unknown.
  EXPECT_EQ(
      outcome(normalize(app::tools::contributions(),
                        u"{\"version\":1,\"groups\":{\"screenshot\":[{\"id\":\"user.org.a.x/t0\",\"enabled\":"
                        u"true}]}}"))
          .rfind(u"{\"ok\":true,\"layout\":{\"version\":1,\"groups\":{\"screenshot\":[{\"id\":\"user.org.a.x/t0\"", 0),
      0u);
}

TEST(RegistryDocument, FirstGenerationDescriptor) {
  // Reads a first-generation manifest with Generation::First.
  std::u16string reply = resolve(registry_request({first_generation_manifest(u"org.a.x")}), Generation::First);
  // The encoder's members come first, then the appended toolbar fields, ending with an empty
  // payload.
  EXPECT_NE(reply.find(u"{\"id\":\"user.org.a.x/scan\",\"pluginId\":\"org.a.x\",\"toolId\":\"scan\",\"target\":"
                       u"\"screenshot\",\"type\":\"action\",\"action\":\"run\",\"title\":\"Scan\",\"enabled\":true,"
                       u"\"icon\":\"plugin\",\"slot\":\"tools\",\"command\":\"plugin.run\",\"interaction\":\"invoke\","
                       u"\"defaultEnabled\":true,\"capability\":16,\"requires\":\"userPlugins\",\"payload\":{}}],"),
            std::u16string::npos)
      << utf8(reply);
  // The manifest comes back unchanged at the end of the reply.
  EXPECT_TRUE(reply.ends_with(u"\"manifests\":[" + first_generation_manifest(u"org.a.x") + u"]}"));
  // Each operation reads its own generation.
  EXPECT_EQ(resolve(registry_request({first_generation_manifest(u"org.a.x")})),
            error_reply(u"unsupported_api_version", u"Expected plugin API version 2"));
}

TEST(RegistryDocument, UpdateAndNormalize) {
  const auto builtins = app::tools::contributions();
  // update needs both an object layout and an object command. A user id is unknown here because no
  // packages are loaded.
  const Refusal update_cases[] = {
      {u"{\"layout\":{\"version\":1,\"groups\":{}}}", u"invalid_input", u"command must be an object"},
      {u"{\"command\":{}}", u"invalid_input", u"layout must be an object"},
      {u"{\"layout\":{\"version\":1,\"groups\":{}},\"command\":{\"type\":\"enabled\",\"id\":\"user.a.b/c\"}}",
       u"unknown_tool", u"Unknown tools cannot be changed or invoked"},
      {u"[", u"invalid_json", u"Expected a valid JSON object"},
  };
  for (const Refusal &c : update_cases) {
    EXPECT_EQ(outcome(update(builtins, c.request)), error_reply(c.code, c.message)) << utf8(c.request);
  }
  // The extra member is ignored, and the pin comes out disabled in the written layout.
  std::u16string updated = outcome(
      update(builtins,
             u"{\"ignored\":1,\"layout\":{\"version\":1,\"groups\":{}},\"command\":{\"type\":\"enabled\",\"id\":"
             u"\"builtin.image.pin\",\"enabled\":false}}"));
  EXPECT_NE(updated.find(u"{\"id\":\"builtin.image.pin\",\"enabled\":false}"), std::u16string::npos);
  EXPECT_TRUE(updated.ends_with(u"\"manifests\":[]}"));

  // A single space is not the empty text, so it is parsed and refused rather than giving the
  // default layout.
  EXPECT_EQ(outcome(normalize(builtins, u" ")), error_reply(u"invalid_json", u"Expected a valid JSON object"));
  EXPECT_EQ(outcome(normalize(builtins, u"[]")), error_reply(u"invalid_input", u"Expected a JSON object"));
}

TEST(RegistryDocument, LayoutTextLimit) {
  // Uses built-ins only, so the layout holds the built-in tools plus whatever unknown entry is
  // added.
  Catalog catalog = *builtin_catalog(app::tools::contributions());
  auto with_unknown = [&](size_t units) {
    // Replaces group 1 with one unknown entry whose id is units copies of 'a'.
    return default_layout(catalog).with_entries(1, {Entry{nullptr, std::u16string(units, u'a'), false}});
  };
  // An id of n units adds n − 1 units to the text of a one-unit id. If that text is S units long,
  // an id of 60000 − S + 1 units brings it to exactly 60000.
  size_t units = 60000 - to_json(layout_json(with_unknown(1))).size() + 1;
  ASSERT_EQ(to_json(layout_json(with_unknown(units))).size(), 60000u);
  // Exactly the limit passes; one unit more is refused.
  EXPECT_TRUE(result(with_unknown(units), catalog).ok());
  EXPECT_EQ(outcome(result(with_unknown(units + 1), catalog)),
            error_reply(u"invalid_input", u"Normalized tool layout is too large"));

  // Saved ids within their limits reach it through escapes: six units each when written.
  std::u16string escapes;
  for (int i = 0; i < 150; ++i) escapes += u"\\u0002";
  std::u16string saved;
  // 70 entries fit well within the entry limit, but writing them back costs six units per escape:
  // 70 × 150 × 6 = 63000 units, over 60000.
  for (int i = 0; i < 70; ++i) {
    saved += (i > 0 ? u"," : u"") + (u"{\"id\":\"" + number(i) + escapes + u"\",\"enabled\":true}");
  }
  EXPECT_EQ(resolve(u"{\"manifests\":[],\"layout\":{\"version\":1,\"groups\":{\"recording\":[" + saved + u"]}}}"),
            error_reply(u"invalid_input", u"Normalized tool layout is too large"));
}

}  // namespace
}  // namespace qs::plugins::runtime::catalog

/*
 * Checks how catalogs are built from built-in contributions and package manifests. It covers the
 * order and grouping of tools, lookups by key, the refusals for malformed built-ins, the package
 * and user-tool limits, and how manifests are echoed back. Requests are written as JSON text with
 * the support helpers, parsed, and handed to request_catalog or builtin_catalog. Each failure is
 * compared as the single text "code: message".
 */
#include <gtest/gtest.h>

#include "app/tools/contributions.h"
#include "plugins/contracts/readers.h"
#include "plugins/runtime/catalog/catalog_test_support.h"
#include "plugins/runtime/catalog/tools.h"

namespace qs::plugins::runtime::catalog {
namespace {

using namespace testing;
using shared::protocol::utf8;

// Gives the empty text on success, so a passing case compares equal to u"" and a failing one shows
// its code and message in the assertion output.
std::u16string error_of(const Result<Catalog> &r) { return r.ok() ? u"" : r.error().code + u": " + r.error().message; }

// Parses with a 1 << 20 byte limit and dereferences the parse result directly, so callers pass
// text that is a JSON object. The defaults are the package generation and the application's own
// built-ins.
Result<Catalog> catalog_of(const std::u16string &request, Generation generation = Generation::Package,
                           const std::vector<ToolContribution> &builtins = app::tools::contributions()) {
  return request_catalog(builtins, *contracts::parse_object(request, 1 << 20), generation);
}

// Collects tool keys in catalog order, so a whole ordering can be compared in one assertion.
std::vector<std::u16string> keys(const std::vector<ToolPtr> &tools) {
  std::vector<std::u16string> out;
  for (const ToolPtr &t : tools) out.push_back(t->key());
  return out;
}

TEST(Catalog, BuiltinsAndLookups) {
  auto catalog = catalog_of(registry_request({package_manifest(u"org.sample.a", 2)}));
  ASSERT_TRUE(catalog.ok()) << utf8(error_of(catalog));
  // Group 0 lists the built-ins in contribution order, then the package's tools t0 and t1, each
  // keyed as user.<pluginId>/<toolId>.
  EXPECT_EQ(keys(catalog->all(0)),
            (std::vector<std::u16string>{u"builtin.image.rectangle", u"builtin.image.arrow", u"builtin.image.text",
                                         u"builtin.image.cover", u"builtin.image.pin", u"builtin.capture.ocr",
                                         u"builtin.capture.scroll", u"builtin.image.numberedRectangle",
                                         u"user.org.sample.a/t0", u"user.org.sample.a/t1"}));
  // No built-in or package tool here falls in group 1 or 2, so both stay empty.
  EXPECT_TRUE(catalog->all(1).empty());
  EXPECT_TRUE(catalog->all(2).empty());
  const ToolPtr *user = catalog->find(u"user.org.sample.a/t1");
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(std::get<PluginContribution>((*user)->tool()).title, u"Tool 1");
  EXPECT_TRUE((*user)->belongs_to(0));
  EXPECT_FALSE((*user)->belongs_to(1) || (*user)->belongs_to(2));
  EXPECT_EQ((*user)->slot(), u"tools");
  EXPECT_EQ((*catalog->find(u"builtin.image.pin"))->slot(), u"finish");
  // Lookup is exact: a key that differs only in case is not found.
  EXPECT_EQ(catalog->find(u"user.org.sample.a/T1"), nullptr);
  EXPECT_EQ(known_tool(u"nope", *catalog).error().message, u"Unknown tools cannot be changed or invoked");
}

TEST(Catalog, BuiltinValidation) {
  using Edit = void (*)(ToolContribution &);
  // Each edit breaks one rule of a built-in contribution. The third copies the first built-in's
  // id, which makes a duplicate.
  const Edit edits[] = {
      [](ToolContribution &c) { c.id.clear(); },
      [](ToolContribution &c) { c.id = std::u16string(161, u'x'); },
      [](ToolContribution &c) { c.id = u"builtin.image.rectangle"; },
      [](ToolContribution &c) { c.target = u"other"; },
      [](ToolContribution &c) { c.slot = u"middle"; },
      [](ToolContribution &c) { c.type = u"other"; },
      [](ToolContribution &c) { c.interaction = u"hover"; },
      [](ToolContribution &c) { c.command.clear(); },
      [](ToolContribution &c) { c.capability = -1; },
      [](ToolContribution &c) { c.type = u"annotation", c.kind = 0; },
  };
  for (const Edit &edit : edits) {
    std::vector<ToolContribution> list = app::tools::contributions();
    // Each edit gets a fresh list, so each failure comes from that edit alone. Index 1 is edited
    // because index 0 supplies the duplicated id.
    edit(list[1]);
    EXPECT_EQ(error_of(builtin_catalog(list)), u"invalid_catalog: Invalid or duplicate built-in contribution");
  }
  // 129 copies of one contribution are refused for their count, not reported as duplicates.
  std::vector<ToolContribution> many(129, app::tools::contributions()[0]);
  EXPECT_EQ(error_of(builtin_catalog(many)), u"invalid_catalog: Too many built-in contributions");
  // The manifests are looked for before the built-ins are judged.
  EXPECT_EQ(error_of(catalog_of(u"{}", Generation::Package, many)), u"invalid_catalog: manifests is required");
}

TEST(Catalog, UserToolLimitsAndIdentities) {
  std::vector<std::u16string> manifests;
  // 65 single-tool packages with distinct ids are refused. Dropping the last leaves 64, which is
  // accepted.
  for (int i = 0; i < 65; ++i) manifests.push_back(package_manifest(u"org.p" + number(i) + u".x", 1));
  EXPECT_EQ(error_of(catalog_of(registry_request(manifests))),
            u"invalid_catalog: manifests must be an array with at most 64 packages");
  manifests.pop_back();
  EXPECT_EQ(catalog_of(registry_request(manifests))->users().size(), 64u);

  // Five packages pass the package limit, but 4 × 16 + 1 = 65 tools, so the user-tool limit
  // refuses them.
  std::vector<std::u16string> sixty_five = {package_manifest(u"org.a.x", 16), package_manifest(u"org.b.x", 16),
                                            package_manifest(u"org.c.x", 16), package_manifest(u"org.d.x", 16),
                                            package_manifest(u"org.e.x", 1)};
  EXPECT_EQ(error_of(catalog_of(registry_request(sixty_five))),
            u"invalid_catalog: Installed catalog exceeds 64 user tools");

  struct Case {
    std::u16string request;
    std::u16string error;
  } cases[] = {
      {u"{\"manifests\":{}}", u"invalid_catalog: manifests must be an array with at most 64 packages"},
      {registry_request({package_manifest(u"org.a.x", 1), package_manifest(u"org.a.x", 2)}),
       u"invalid_catalog: Duplicate pluginId in installed catalog"},
      // A reader's refusal passes through with its own code.
      {registry_request({package_manifest(u"org.a.x", 1, u"invoke", u"capture.annotations.add")}),
       u"invalid_manifest: Annotation tools require a rectangle gesture"},
      {registry_request({first_generation_manifest(u"org.a.x")}),
       u"unsupported_api_version: Expected plugin API version 2"},
  };
  // Printing the request on failure names the failing case.
  for (const Case &c : cases) EXPECT_EQ(error_of(catalog_of(c.request)), c.error) << utf8(c.request);

  // A built-in whose id equals the key a package tool will get, user.org.a.x/t0, is refused as a
  // collision.
  std::vector<ToolContribution> colliding = app::tools::contributions();
  colliding[0].id = u"user.org.a.x/t0";
  EXPECT_EQ(error_of(catalog_of(registry_request({package_manifest(u"org.a.x", 1)}), Generation::Package, colliding)),
            u"invalid_catalog: Contribution identity collision");
}

TEST(Catalog, ManifestsAsTheDocumentListsThem) {
  // A package manifest comes back exactly as it was sent.
  const std::u16string package = package_manifest(u"org.a.x", 1);
  EXPECT_EQ(shared::protocol::to_json(catalog_of(registry_request({package}))->manifests()), u"[" + package + u"]");

  // First-generation manifests are rewritten by the manifest writer ("runtime" before "entry").
  const std::u16string written = u"\"runtime\":\"quobi-wasm-v1\",\"entry\":\"plugin.wasm\"";
  std::u16string reordered = first_generation_manifest(u"org.a.x");
  // Swapping the two members gives the same content in a different order. Read with
  // Generation::First, it is rewritten, so the echo matches the helper's own order again.
  reordered.replace(reordered.find(written), written.size(),
                    u"\"entry\":\"plugin.wasm\",\"runtime\":\"quobi-wasm-v1\"");
  auto catalog = catalog_of(registry_request({reordered}), Generation::First);
  ASSERT_TRUE(catalog.ok()) << utf8(error_of(catalog));
  EXPECT_EQ(shared::protocol::to_json(catalog->manifests()), u"[" + first_generation_manifest(u"org.a.x") + u"]");
  // The first-generation tool's key is built from its toolId, scan.
  EXPECT_EQ(keys(catalog->users()), std::vector<std::u16string>{u"user.org.a.x/scan"});
}

}  // namespace
}  // namespace qs::plugins::runtime::catalog

/*
 * Tests release selection and the handle registry. Each case starts from a valid entry built by
 * release() and alters it by plain text replacement with replaced(), then checks the status, the
 * size and which text slots are filled. Selection tests cover download rules, which entry
 * qualifies and whole-index refusals. Fixture tests reset the core state and then check handle
 * numbering, the live-handle limit and the counter's stop.
 */
#include <gtest/gtest.h>

#include "app/updates/release.h"
#include "app/updates/release_test_support.h"
#include "runtime/state.h"
#include "shared/protocol/json.h"

namespace qs::app::updates {
namespace {

using namespace testing;
using shared::protocol::utf16;
using shared::protocol::utf8;

// Converts the UTF-8 test strings to UTF-16 for select_release.
std::optional<UpdateRelease> select(const std::string &running, int32_t platform, const std::string &body) {
  return select_release(utf16(running), platform, utf16(body));
}

// Wraps comma-separated entries; list("") gives "[]", the empty index.
std::string list(const std::string &entries) { return "[" + entries + "]"; }

// Status, size and the filled text slots (bit i for text i).
struct Outcome {
  int32_t status;
  int32_t size;
  int texts;
};

// Dereferences r without a check, so callers first assert that an answer exists.
Outcome outcome(const std::optional<UpdateRelease> &r) {
  int texts = 0;
  // Sets bit i for each non-empty slot. Version and release page alone give bits 0 and 5, which is
  // 0x21.
  for (int i = 0; i < 8; ++i) texts |= r->texts[i].empty() ? 0 : 1 << i;
  return {r->status, r->size, texts};
}

constexpr int kAll = 0xFF;
// 0x6F leaves bits 4 and 7 clear, the feed address and the feed mirror address.
constexpr int kNoFeed = 0x6F;    // every text but the feed's two addresses
constexpr int kNoAsset = 0x21;  // version and release page only

TEST(ReleaseSelection, NewerReleaseWithEveryAddress) {
  // Running 1.2.0 on platform 0 is older than 1.3.0, so status is 1 and size is the macOS asset's
  // 1048576 bytes.
  auto r = select("1.2.0", 0, list(release("1.3.0")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 1);
  EXPECT_EQ(r->size, 1048576);
  // Listed in the order of the ReleaseText slots, kVersionText through kFeedMirrorAddress.
  const std::string expected[8] = {
      "1.3.0",
      kPage + "/releases/download/v1.3.0/quobisnap-1.3.0-macos-arm64.zip",
      "quobisnap-1.3.0-macos-arm64.zip",
      kDigest,
      kPage + "/releases/download/v1.3.0/macos.xml",
      kPage + "/releases/tag/v1.3.0",
      kMirror + "/v1.3.0/quobisnap-1.3.0-macos-arm64.zip",
      kMirror + "/v1.3.0/macos.xml",
  };
  for (int i = 0; i < 8; ++i) EXPECT_EQ(utf8(r->texts[i]), expected[i]) << i;

  // Other platforms take their own file and never the feed.
  auto linux_release = select("1.2.0", 2, list(release("1.3.0")));
  EXPECT_EQ(utf8(linux_release->texts[kAssetName]), "quobisnap-1.3.0-linux-x64.tar.gz");
  EXPECT_EQ(utf8(linux_release->texts[kMirrorAddress]), kMirror + "/v1.3.0/quobisnap-1.3.0-linux-x64.tar.gz");
  // The Windows asset in release() is 2097152 bytes, and without the feed both feed addresses stay
  // empty.
  auto windows = outcome(select("1.2.0", 1, list(release("1.3.0"))));
  EXPECT_EQ(windows.size, 2097152);
  EXPECT_EQ(windows.texts, kNoFeed);
}

TEST(ReleaseSelection, DownloadRules) {
  const std::string file = "quobisnap-1.3.0-macos-arm64.zip";
  const std::string good = release("1.3.0");
  // An object with only the name, appended later so that find_asset meets a second match.
  const std::string second = R"({"name":")" + file + R"("})";
  // One hundred numbers replace the list opening, so with the entry's own assets the list goes
  // past 100.
  std::string many_assets = "[";
  for (int i = 0; i < 100; ++i) many_assets += "7,";
  struct {
    const char *name;
    std::string entry;
    std::string running;
    Outcome expected;
  } cases[] = {
      {"same version running", good, "1.3.0", {0, 1048576, kAll}},
      {"newer running", good, "1.4.0", {0, 1048576, kAll}},
      {"not uploaded", replaced(good, "uploaded", "new"), "1.2.0", {2, 0, kNoAsset}},
      {"second asset of the name", replaced(good, "]}", "," + second + "]}"), "1.2.0", {2, 0, kNoAsset}},
      {"upper-case digest", replaced(good, "abcdef0123", "ABCDEF0123"), "1.2.0", {2, 0, kNoAsset}},
      {"digest without its prefix", replaced(good, "sha256:", "sha512:"), "1.2.0", {2, 0, kNoAsset}},
      {"short digest", replaced(good, "89abcdef\"", "89abcde\""), "1.2.0", {2, 0, kNoAsset}},
      {"mislinked", replaced(good, "download/v1.3.0/quobisnap", "download/v1.3.1/quobisnap"), "1.2.0",
       {2, 0, kNoAsset}},
      {"size zero", replaced(good, "1048576", "0"), "1.2.0", {2, 0, kNoAsset}},
      {"fractional size", replaced(good, "1048576", "1.5"), "1.2.0", {2, 0, kNoAsset}},
      {"size above 1 GiB", replaced(good, "1048576", "1073741825"), "1.2.0", {2, 0, kNoAsset}},
      {"size as text", replaced(good, "1048576", "\"1048576\""), "1.2.0", {2, 0, kNoAsset}},
      {"size of exactly 1 GiB", replaced(good, "1048576", "1073741824"), "1.2.0", {1, 1073741824, kAll}},
      {"name not a text is skipped", replaced(good, "\"assets\":[", "\"assets\":[{\"name\":1},3,"), "1.2.0",
       {1, 1048576, kAll}},
      {"101 assets are not examined", replaced(good, "\"assets\":[", "\"assets\":" + many_assets), "1.2.0",
       {2, 0, kNoAsset}},
      {"feed too large", replaced(good, "\"size\":2048", "\"size\":4194305"), "1.2.0", {1, 1048576, kNoFeed}},
      {"feed needs no digest", replaced(good, R"(2048,"digest")", R"(2048,"x")"), "1.2.0", {1, 1048576, kAll}},
      {"feed mislinked", replaced(good, "v1.3.0/macos.xml", "v1.3.0/feed.xml"), "1.2.0", {1, 1048576, kNoFeed}},
  };
  // Every download case runs on platform 0, so a complete answer includes the feed.
  for (const auto &c : cases) {
    auto r = select(c.running, 0, list(c.entry));
    ASSERT_TRUE(r) << c.name;
    Outcome got = outcome(r);
    EXPECT_EQ(got.status, c.expected.status) << c.name;
    EXPECT_EQ(got.size, c.expected.size) << c.name;
    EXPECT_EQ(got.texts, c.expected.texts) << c.name;
  }
}

TEST(ReleaseSelection, WhichEntryQualifies) {
  // A pre-release both by version text and by its flag.
  const std::string beta = replaced(release("2.0.0-beta.1"), "\"prerelease\":false", "\"prerelease\":true");
  // Still qualifies, but its asset is not uploaded, so it has no download.
  const std::string broken_130 = replaced(release("1.3.0"), "uploaded", "new");
  struct {
    const char *name;
    std::string running;
    std::string entries;
    std::string version;  // empty: nothing chosen
    int32_t status;
  } cases[] = {
      {"pre-release ignored by a release", "1.2.0", beta, "", 0},
      {"pre-release chosen by a pre-release", "1.2.0-rc.1", beta, "2.0.0-beta.1", 1},
      {"flagged pre-release ignored by a release", "1.2.0",
       replaced(release("1.3.0"), "\"prerelease\":false", "\"prerelease\":true"), "", 0},
      {"pre-release version ignored by a release", "1.2.0", release("1.3.0-rc.2"), "", 0},
      {"newest wins in any order", "1.0.0", release("1.3.0") + "," + release("1.4.0") + "," + release("1.3.5"), "1.4.0",
       1},
      {"first of two equal versions", "1.2.0", broken_130 + "," + release("1.3.0"), "1.3.0", 2},
      {"tag without v", "1.2.0", replaced(release("1.3.0"), "\"tag_name\":\"v1.3.0\"", "\"tag_name\":\"1.3.0\""), "", 0},
      {"tag 01.3.0", "1.2.0", replaced(release("1.3.0"), "\"v1.3.0\"", "\"v01.3.0\""), "", 0},
      {"tag 1.3", "1.2.0", replaced(release("1.3.0"), "\"v1.3.0\"", "\"v1.3\""), "", 0},
      {"tag 1.3.0-beta", "1.2.0-rc.1", replaced(release("1.3.0"), "\"v1.3.0\"", "\"v1.3.0-beta\""), "", 0},
      {"tag 1.3.0-gamma.1", "1.2.0-rc.1", replaced(release("1.3.0"), "\"v1.3.0\"", "\"v1.3.0-gamma.1\""), "", 0},
      {"draft", "1.2.0", replaced(release("1.3.0"), "\"draft\":false", "\"draft\":true"), "", 0},
      {"foreign release page", "1.2.0", replaced(release("1.3.0"), "/releases/tag/v1.3.0", "/releases/tag/1.3.0"), "",
       0},
      {"unpublished", "1.2.0", replaced(release("1.3.0"), "\"2026-03-01T10:00:00Z\"", "null"), "", 0},
      {"empty publication date", "1.2.0", replaced(release("1.3.0"), "2026-03-01T10:00:00Z", ""), "", 0},
      {"older release still described", "1.5.0", release("1.3.0"), "1.3.0", 0},
      {"empty list", "1.2.0", "", "", 0},
  };
  for (const auto &c : cases) {
    auto r = select(c.running, 0, list(c.entries));
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(utf8(r->texts[kVersionText]), c.version) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    // When nothing is chosen, no slot may be filled.
    if (c.version.empty()) {
      EXPECT_EQ(outcome(r).texts, 0) << c.name;
    }
  }
}

TEST(ReleaseSelection, RefusedIndexes) {
  std::string hundred;
  // Versions 1.0.0 to 1.0.99, exactly the 100-entry limit.
  for (int i = 0; i < 100; ++i) hundred += (i ? "," : "") + release("1.0." + std::to_string(i));
  EXPECT_TRUE(select("1.2.0", 0, list(hundred)));
  // The list and its entry take two of the 32 levels.
  auto nested = [](int levels) {
    // Replaces the entry's "ignored" value with that many nested empty lists, so nested(30)
    // reaches 32 levels.
    return list(replaced(release("1.3.0"), "\"ignored\"", std::string(levels, '[') + std::string(levels, ']')));
  };
  EXPECT_TRUE(select("1.2.0", 0, nested(30)));

  struct {
    const char *name;
    std::string running;
    int32_t platform;
    std::string body;
  } cases[] = {
      {"101 entries", "1.2.0", 0, list(hundred + "," + release("1.3.0"))},
      {"no publication date", "1.2.0", 0, list(replaced(release("1.3.0"), R"("published_at":"2026-03-01T10:00:00Z",)", ""))},
      {"draft as text", "1.2.0", 0, list(replaced(release("1.3.0"), "\"draft\":false", "\"draft\":\"false\""))},
      {"assets not a list", "1.2.0", 0, list(replaced(release("1.3.0"), "\"assets\":[", "\"assets\":{\"a\":[") + "}")},
      {"tag not a text", "1.2.0", 0, list(replaced(release("1.3.0"), "\"v1.3.0\"", "130"))},
      {"html_url missing", "1.2.0", 0, list(replaced(release("1.3.0"), "\"html_url\"", "\"page\""))},
      {"entry not an object", "1.2.0", 0, list(release("1.3.0") + ",null")},
      {"later malformed entry", "1.2.0", 0, list(release("1.3.0") + "," + replaced(release("1.4.0"), "\"prerelease\":false", "\"prerelease\":0"))},
      {"object instead of a list", "1.2.0", 0, release("1.3.0")},
      {"repeated key", "1.2.0", 0, list(replaced(release("1.3.0"), "\"draft\":false", "\"draft\":false,\"draft\":false"))},
      {"33 levels", "1.2.0", 0, nested(31)},
      {"not JSON", "1.2.0", 0, "[{]"},
      {"running version not a version", "1.2", 0, list(release("1.3.0"))},
      {"platform 3", "1.2.0", 3, list(release("1.3.0"))},
      {"platform -1", "1.2.0", -1, list(release("1.3.0"))},
      {"body over 4 Mi units", "1.2.0", 0, "[]" + std::string(4194303, ' ')},
  };
  for (const auto &c : cases) EXPECT_FALSE(select(c.running, c.platform, c.body)) << c.name;
  EXPECT_TRUE(select("1.2.0", 0, "[]" + std::string(4194302, ' ')));
}

class ReleaseRegistry : public ::testing::Test {
 protected:
  // Clearing the core state makes each test's handles start at 1.
  void SetUp() override { runtime::reset_core_state(); }
  // The default "[]" is a valid empty index, so it stores an empty answer and uses a handle.
  int32_t create(const std::string &body = "[]") { return release_create(u"1.2.0", 0, utf16(body)); }
};

TEST_F(ReleaseRegistry, SixteenLiveHandlesNeverReused) {
  // Sixteen live handles fill the registry, and the seventeenth create is refused with 0.
  for (int32_t i = 1; i <= 16; ++i) EXPECT_EQ(create(), i);
  EXPECT_EQ(create(), 0);
  // Disposing the same handle twice is harmless, and the handle then reads as nullptr.
  release_dispose(3);
  release_dispose(3);
  EXPECT_EQ(release(3), nullptr);
  // A refused index does not advance the counter, so the next handle is 17. Handle 3 is never
  // reused, and the registry is full again afterwards.
  EXPECT_EQ(create("{}"), 0);  // a refused index uses no number
  EXPECT_EQ(create(), 17);
  EXPECT_EQ(create(), 0);
  EXPECT_NE(release(17), nullptr);
}

TEST_F(ReleaseRegistry, CounterStopsBelowTheLimit) {
  // Presets the counter to 2147483646. Once that handle is created and disposed, create returns 0
  // even with no live handle, because numbering stops below 2147483647.
  release_preset_counter_for_testing(2147483646);
  EXPECT_EQ(create(), 2147483646);
  release_dispose(2147483646);
  EXPECT_EQ(create(), 0);
}

}  // namespace
}  // namespace qs::app::updates

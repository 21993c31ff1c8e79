/*
 * Checks parse_version against a table of accepted and refused texts, and checks compare against a
 * strictly ascending list. Each accepted case must set prerelease exactly when the level is not 3.
 * It must also keep the text without one leading "v".
 */
#include <gtest/gtest.h>

#include "app/updates/version.h"
#include "shared/protocol/json.h"

namespace qs::app::updates {
namespace {

using shared::protocol::utf16;

TEST(UpdateVersion, Grammar) {
  struct {
    const char *text;
    bool ok;
    std::array<int32_t, 5> parts;
  } cases[] = {
      {"1.2.3", true, {1, 2, 3, 3, 0}},
      {"v1.2.3", true, {1, 2, 3, 3, 0}},
      {"0.0.0-alpha.1", true, {0, 0, 0, 0, 1}},
      {"10.20.30-beta.7", true, {10, 20, 30, 1, 7}},
      {"99999999.0.1-rc.12345678", true, {99999999, 0, 1, 2, 12345678}},
      {"", false, {}},
      {"v", false, {}},
      {"V1.2.3", false, {}},
      {"vv1.2.3", false, {}},
      {"1.2", false, {}},
      {"1.2.3.4", false, {}},
      {"01.2.3", false, {}},
      {"1.2.3-beta", false, {}},
      {"1.2.3-gamma.1", false, {}},
      {"1.2.3-rc.0", false, {}},
      {"1.2.3-rc.01", false, {}},
      {"1.2.3-rc.1.2", false, {}},
      {"1.2.3-rc.1-x", false, {}},
      {"1.2.3-", false, {}},
      {"1..3", false, {}},
      {"1.2.+3", false, {}},
      {"123456789.0.0", false, {}},
      {"1.2.3 ", false, {}},
  };
  // ASSERT stops at the first case whose acceptance is wrong, so the parts checks never read an
  // absent value.
  for (const auto &c : cases) {
    auto v = parse_version(utf16(c.text));
    ASSERT_EQ(v.has_value(), c.ok) << c.text;
    if (!v) continue;
    EXPECT_EQ(v->parts, c.parts) << c.text;
    EXPECT_EQ(v->prerelease, c.parts[3] != 3) << c.text;
    std::u16string text = utf16(c.text);
    if (text[0] == u'v') text.erase(0, 1);
    EXPECT_EQ(v->text, text) << c.text;
  }
  // Eighty units at most, the "v" included.
  std::u16string long_text = u"1.2.3-alpha." + std::u16string(8, u'9');
  EXPECT_TRUE(parse_version(long_text));
  // 81 units are refused at the length check before any splitting.
  EXPECT_FALSE(parse_version(std::u16string(81, u'1')));
}

TEST(UpdateVersion, OrderOfLabelsAndNumbers) {
  // Each neighbour pair must compare -1 one way and 1 the other. "alpha.2" precedes "alpha.10"
  // because label numbers compare as integers. The bare release follows its rc, and "1.10.0"
  // follows "1.2.4-alpha.1" because minor 10 is above 2.
  const char *ascending[] = {"1.2.3-alpha.2", "1.2.3-alpha.10", "1.2.3-beta.1", "1.2.3-rc.1", "1.2.3", "1.2.4-alpha.1",
                             "1.10.0", "2.0.0"};
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parse_version(utf16(ascending[i]));
    auto b = parse_version(utf16(ascending[i + 1]));
    EXPECT_EQ(compare(*a, *b), -1) << ascending[i];
    EXPECT_EQ(compare(*b, *a), 1) << ascending[i];
  }
  // The leading "v" is dropped before parsing, so both texts give equal parts.
  EXPECT_EQ(compare(*parse_version(u"v1.2.3"), *parse_version(u"1.2.3")), 0);
}

}  // namespace
}  // namespace qs::app::updates

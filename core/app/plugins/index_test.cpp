/*
 * Tests the plug-in index reader and writer. Small helpers build index texts from pieces, and json
 * parses values to hand to with_package. The tests cover the round trip through encode and
 * parse_plugin_index, and a table of refused texts with their exact codes and messages. They also
 * cover how with_package adds, replaces and runs out of revisions, the 1 MiB limit on produced
 * indexes, and a stored layout that no longer parses.
 */
#include "app/plugins/index.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/protocol/json_io.h"

namespace qs::app::plugins {
namespace {

// A valid digest of 64 lowercase hex characters.
const std::u16string kDigest(64, u'a');

// The decimal text of a count, widened unit by unit; the digits are ASCII, so the widening is
// exact.
std::u16string num(size_t i) {
  std::string s = std::to_string(i);
  return std::u16string(s.begin(), s.end());
}

// One package record with enabled set to true. granted is the inner text of the array, with each
// id already quoted.
std::u16string entry(std::u16string_view id, std::u16string_view granted = u"",
                     std::u16string_view digest = kDigest) {
  return u"{\"pluginId\":\"" + std::u16string(id) + u"\",\"digest\":\"" + std::u16string(digest) +
         u"\",\"enabled\":true,\"granted\":[" + std::u16string(granted) + u"]}";
}

// The revision is raw JSON text, so cases can write values such as 2.0, -1 or null. The defaults
// are revision 3 and an empty layout.
std::u16string index_text(std::u16string_view packages, std::u16string_view revision = u"3",
                          std::u16string_view layout = u"{}") {
  return u"{\"schemaVersion\":2,\"revision\":" + std::u16string(revision) + u",\"packages\":[" +
         std::u16string(packages) + u"],\"layout\":" + std::u16string(layout) + u"}";
}

// Parses without strict checks and dereferences the result, so it is only used on texts the test
// knows to be valid JSON.
Value json(std::u16string_view text) {
  return *shared::protocol::parse_json(text, shared::protocol::ParseOptions{text.size(), 64, true});
}

TEST(PluginIndex, EmptyIndexEncodesCompactlyAndReadsBack) {
  // The written text is the exact compact form, and reading it back gives an equal index.
  const PluginIndex empty(0, {}, u"{}");
  const std::u16string text = empty.encode();
  EXPECT_EQ(text, u"{\"schemaVersion\":2,\"revision\":0,\"packages\":[],\"layout\":{}}");
  auto read = parse_plugin_index(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, empty);
}

TEST(PluginIndex, FilesOfThisSystemReadAndWriteBackUnchanged) {
  // The highest revision and a nested layout survive a read followed by a write, character for
  // character.
  const std::u16string text = index_text(
      entry(u"org.example.one", u"\"user.org.example.one/a\",\"user.org.example.one/b-2\"") + u"," +
          entry(u"org.example.two", u"", std::u16string(32, u'0') + std::u16string(32, u'f')),
      u"2147483647", u"{\"version\":1,\"groups\":{\"screenshot\":[{\"id\":\"builtin.image.pin\",\"enabled\":false}]}}");
  auto read = parse_plugin_index(text);
  ASSERT_TRUE(read) << std::string(read.error().message.begin(), read.error().message.end());
  EXPECT_EQ(read->revision(), 2147483647);
  ASSERT_EQ(read->entries().size(), 2u);
  EXPECT_EQ(read->entries()[0].granted.size(), 2u);
  EXPECT_EQ(read->encode(), text);
  EXPECT_EQ(*parse_plugin_index(read->encode()), *read);

  // Members in another order and white space are accepted; the writer restores file order.
  auto shuffled = parse_plugin_index(
      u" {\"layout\": {}, \"packages\": [{\"granted\":[],\"enabled\":true,\"digest\":\"" + kDigest +
      u"\",\"pluginId\":\"a.b\"}], \"revision\": 0, \"schemaVersion\": 2} ");
  // Input with shuffled members and spaces is read, and encode writes the members back in file
  // order.
  ASSERT_TRUE(shuffled);
  EXPECT_EQ(shuffled->encode(), index_text(entry(u"a.b"), u"0"));
}

TEST(PluginIndex, ReaderRefusals) {
  // Builds 64 and 65 package records, starting at org.p0, to test the package limit on both sides
  // of its edge.
  std::u16string sixty_five, sixty_four;
  for (size_t i = 0; i < 65; ++i) {
    (i > 0 ? sixty_five += u"," : sixty_five) += entry(u"org.p" + num(i));
    if (i < 64) (i > 0 ? sixty_four += u"," : sixty_four) += entry(u"org.p" + num(i));
  }
  std::u16string seventeen, sixteen;
  // Likewise builds 16 and 17 granted ids for package a.b.
  for (size_t i = 0; i < 17; ++i) {
    (i > 0 ? seventeen += u"," : seventeen) += u"\"user.a.b/t" + num(i) + u"\"";
    if (i < 16) (i > 0 ? sixteen += u"," : sixteen) += u"\"user.a.b/t" + num(i) + u"\"";
  }
  const std::u16string integer = u" must be an integer from 0 through 2147483647";
  // Each case gives a text with the code and message it should produce; an empty code means the
  // text must be accepted.
  struct Case {
    std::u16string text;
    std::u16string code;  // empty: accepted
    std::u16string message;
  } cases[] = {
      {index_text(u"", u"0") + u" x", u"invalid_json", u"Expected JSON without duplicate keys"},
      {u"[]", u"invalid_input", u"JSON input must be an object"},
      {u"{\"a\":\"\\ud800\"}", u"invalid_json", u"JSON input must contain valid UTF-16"},
      {u"{\"schemaVersion\":2,\"revision\":0,\"packages\":[],\"layout\":{},\"Packages\":[]}", u"invalid_plugin_index",
       u"Unknown index field: Packages"},
      {u"{\"schemaVersion\":2,\"revision\":0,\"packages\":[]}", u"invalid_plugin_index",
       u"Missing index field: layout"},
      {u"{\"schemaVersion\":1,\"revision\":0,\"packages\":[],\"layout\":{}}", u"unsupported_index_version",
       u"Expected plugin index schema 2"},
      {u"{\"schemaVersion\":2.0,\"revision\":0,\"packages\":[],\"layout\":{}}", u"invalid_plugin_index",
       u"schemaVersion" + integer},
      {u"{\"schemaVersion\":\"2\",\"revision\":0,\"packages\":[],\"layout\":{}}", u"invalid_plugin_index",
       u"schemaVersion must be a nonnegative decimal integer"},
      {index_text(u"", u"2147483647"), u"", u""},
      {index_text(u"", u"2147483648"), u"invalid_plugin_index", u"revision" + integer},
      {index_text(u"", u"4294967296"), u"invalid_plugin_index", u"revision" + integer},
      {index_text(u"", u"-1"), u"invalid_plugin_index", u"revision" + integer},
      {index_text(u"", u"1e3"), u"invalid_plugin_index", u"revision" + integer},
      {index_text(u"", u"12345678901"), u"invalid_plugin_index", u"revision exceeds the index integer range"},
      {index_text(u"", u"null"), u"invalid_plugin_index", u"revision must be a nonnegative decimal integer"},
      {u"{\"schemaVersion\":2,\"revision\":0,\"packages\":{},\"layout\":{}}", u"invalid_plugin_index",
       u"Expected at most 64 installed packages"},
      {index_text(sixty_five), u"invalid_plugin_index", u"Expected at most 64 installed packages"},
      {index_text(sixty_four), u"", u""},
      {index_text(u"7"), u"invalid_plugin_index", u"Each package record must be an object"},
      {index_text(u"{\"pluginId\":\"a.b\",\"digest\":\"" + kDigest + u"\",\"enabled\":true}"), u"invalid_plugin_index",
       u"Missing index field: granted"},
      {index_text(u"{\"pluginId\":\"a.b\",\"digest\":\"" + kDigest + u"\",\"enabled\":1,\"granted\":[]}"),
       u"invalid_plugin_index", u"enabled must be a boolean"},
      {index_text(u"{\"pluginId\":\"a.b\",\"digest\":\"" + kDigest + u"\",\"enabled\":false,\"granted\":{}}"),
       u"invalid_plugin_index", u"granted must be an array"},
      {index_text(entry(u"a.b", u"\"user.a.b/x\",1")), u"invalid_plugin_index",
       u"granted must contain contribution IDs"},
      {index_text(u"{\"pluginId\":7,\"digest\":\"" + kDigest + u"\",\"enabled\":true,\"granted\":[]}"),
       u"invalid_plugin_index", u"pluginId must be a string"},
      {index_text(u"{\"pluginId\":\"a.b\",\"digest\":null,\"enabled\":true,\"granted\":[]}"), u"invalid_plugin_index",
       u"digest must be a string"},
      {index_text(entry(u"builtin.tools")), u"invalid_plugin_index", u"Expected a reverse-domain plugin ID"},
      {index_text(entry(u"single")), u"invalid_plugin_index", u"Expected a reverse-domain plugin ID"},
      {index_text(entry(u"a.b", u"", u"A" + std::u16string(63, u'a'))), u"invalid_plugin_index",
       u"Expected a lowercase SHA-256 package digest"},
      {index_text(entry(u"a.b", u"", std::u16string(63, u'a'))), u"invalid_plugin_index",
       u"Expected a lowercase SHA-256 package digest"},
      {index_text(entry(u"a.b", sixteen)), u"", u""},
      {index_text(entry(u"a.b", seventeen)), u"invalid_plugin_index", u"A package has at most 16 approved contributions"},
      {index_text(entry(u"a.b", u"\"user.a.c/x\"")), u"invalid_plugin_index",
       u"Expected unique contribution IDs belonging to the package"},
      {index_text(entry(u"a.b", u"\"user.a.b/x\",\"user.a.b/x\"")), u"invalid_plugin_index",
       u"Expected unique contribution IDs belonging to the package"},
      {index_text(entry(u"a.b", u"\"user.a.b/\"")), u"invalid_plugin_index", u"Expected a valid contribution tool ID"},
      {index_text(entry(u"a.b", u"\"user.a.b/Upper\"")), u"invalid_plugin_index",
       u"Expected a valid contribution tool ID"},
      {index_text(entry(u"a.b", u"\"user.a.b/" + std::u16string(49, u'x') + u"\"")), u"invalid_plugin_index",
       u"Expected a valid contribution tool ID"},
      {index_text(entry(u"a.b") + u"," + entry(u"a.b")), u"invalid_plugin_index", u"Duplicate installed package ID"},
      {index_text(u"", u"0", u"null"), u"invalid_plugin_index", u"Layout must be a decoded object"},
      {index_text(u"", u"0", u"[]"), u"invalid_plugin_index", u"Layout must be a decoded object"},
      {index_text(u"", u"0", u"\"{}\""), u"invalid_plugin_index", u"Layout must be a decoded object"},
      {std::u16string(1048577, u' '), u"limit_exceeded", u"JSON exceeds its UTF-8 byte limit"},
  };
  // An accepted case that fails prints at most the first 200 units of its text, so long inputs do
  // not flood the log.
  for (const Case &c : cases) {
    auto read = parse_plugin_index(c.text);
    const std::string label(c.message.begin(), c.message.end());
    if (c.code.empty()) {
      EXPECT_TRUE(read) << std::string(c.text.begin(), c.text.begin() + std::min<size_t>(c.text.size(), 200));
      continue;
    }
    // ASSERT stops the loop at a case that was wrongly accepted, because error() cannot be read
    // from a success.
    ASSERT_FALSE(read) << label;
    EXPECT_EQ(read.error().code, c.code) << label;
    EXPECT_EQ(read.error().message, c.message) << label;
  }
}

TEST(PluginIndex, WithPackageAddsOrReplacesInPlace) {
  std::vector<PluginIndexEntry> list;
  // 64 packages fill the index to its limit.
  for (size_t i = 0; i < 64; ++i) list.push_back({u"org.p" + num(i), kDigest, true, {}});
  const PluginIndex full(5, list, u"{}");
  // Replacing org.p3 in the full index succeeds. The entry stays fourth, the revision goes from 5
  // to 6, and the original index keeps its old digest.
  auto replaced = full.with_package(u"org.p3", std::u16string(64, u'b'), true, {u"user.org.p3/x"}, nullptr);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->revision(), 6);
  EXPECT_EQ(replaced->entries()[3].digest, std::u16string(64, u'b'));
  EXPECT_EQ(replaced->entries()[3].granted, std::vector<std::u16string>{u"user.org.p3/x"});
  EXPECT_EQ(replaced->entries().size(), 64u);
  EXPECT_EQ(full.entries()[3].digest, kDigest) << "the index is a value";

  // Adding a 65th package is refused.
  auto added = full.with_package(u"org.new", kDigest, true, {}, nullptr);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message, u"The installed package limit is 64");

  const PluginIndex small(1, {}, u"{}");
  const Value layout = json(u"{\"version\":1}");
  // A given layout replaces the old one and is stored as its compact text.
  auto next = small.with_package(u"a.b", kDigest, true, {}, &layout);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->layout_text(), u"{\"version\":1}");
  EXPECT_EQ(next->entries().back().plugin_id, u"a.b");
  // A granted id belonging to another package is refused by index_entry.
  auto bad_entry = small.with_package(u"a.b", kDigest, true, {u"user.x.y/z"}, nullptr);
  EXPECT_EQ(bad_entry.error().message, u"Expected unique contribution IDs belonging to the package");
  const Value not_object = json(u"[]");
  EXPECT_EQ(small.with_package(u"a.b", kDigest, true, {}, &not_object).error().message,
            u"Layout must be a decoded object");

  // No index can follow revision 2147483647.
  auto exhausted = PluginIndex(2147483647, {}, u"{}").with_package(u"a.b", kDigest, true, {}, nullptr);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().code, u"index_revision_exhausted");
  EXPECT_EQ(exhausted.error().message, u"The plugin index revision cannot be incremented");
}

TEST(PluginIndex, NoIndexBeyondOneMebibyteIsProduced) {
  // The layout alone fits; the index around it does not.
  const Value layout = json(u"{\"x\":\"" + std::u16string(1048540, u'a') + u"\"}");
  ASSERT_TRUE(index_layout(layout));
  const PluginIndex current(0, {}, u"{}");
  auto next = current.with_package(u"a.b", kDigest, true, {}, &layout);
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().code, u"limit_exceeded");
  // checked() on an index built directly, without with_package, gives the same limit_exceeded
  // error.
  EXPECT_EQ(PluginIndex(0, {}, shared::protocol::to_json(layout)).checked().error().code, u"limit_exceeded");
  EXPECT_EQ(index_layout(json(u"{\"x\":\"" + std::u16string(1048571, u'a') + u"\"}")).error().code,
            u"limit_exceeded");
}

TEST(PluginIndexDeathTest, AStoredLayoutThatNoLongerParsesStopsTheCore) {
  // The constructor does not check the layout text, so an unparsable one can be built directly;
  // encode and layout are the calls that parse it.
  const PluginIndex broken(0, {}, u"{");
  EXPECT_DEATH(broken.encode(), "validated layout became invalid");
  EXPECT_DEATH(broken.layout(), "validated layout became invalid");
}

}  // namespace
}  // namespace qs::app::plugins

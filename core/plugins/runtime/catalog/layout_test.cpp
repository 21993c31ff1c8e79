/*
 * Tests the tool layout against a catalog of the built-in contributions plus one package tool:
 * reading a saved layout and completing it, the refusal messages and the order of the checks
 * behind them, the entry limit, and the two commands. Each group is compared as the compact text
 * made by describe, so a whole order and every flag are checked in one string. Commands are
 * checked both on the default layout and on a read layout, including that the layout a command
 * starts from is left as it was.
 */
#include "plugins/runtime/catalog/layout.h"

#include <gtest/gtest.h>

#include "app/tools/contributions.h"
#include "plugins/contracts/readers.h"
#include "plugins/runtime/catalog/catalog_test_support.h"

namespace qs::plugins::runtime::catalog {
namespace {

using namespace testing;
using shared::protocol::utf8;

// The empty string on success lets one EXPECT_EQ against a message also check that the result
// failed; a failure reads "code: message", as in "invalid_group: Unknown tool group".
template <class T>
std::u16string error_of(const Result<T> &r) {
  return r.ok() ? u"" : r.error().code + u": " + r.error().message;
}

// Assumes the text parses; the limit of 1 << 20 only has to exceed every test document.
Value json(std::u16string_view text) { return *contracts::parse_object(text, 1 << 20); }

// "name+" or "name-" per entry, built-in prefixes dropped.
std::u16string describe(const std::vector<Entry> &entries) {
  std::u16string out;
  for (const Entry &e : entries) {
    std::u16string key = e.key();
    // Both prefixes are tried on each key, so "builtin.image.pin" becomes "pin" and
    // "builtin.capture.ocr" becomes "ocr"; package and unknown keys stay whole.
    for (std::u16string_view prefix : {u"builtin.image.", u"builtin.capture."}) {
      if (key.starts_with(prefix)) key = key.substr(prefix.size());
    }
    // "+" marks an enabled entry and "-" a disabled one; "?" follows when the entry has no catalog
    // tool, so an unknown enabled entry reads "user.gone/x+?".
    out += (out.empty() ? u"" : u" ") + key + (e.enabled ? u"+" : u"-") + (e.tool ? u"" : u"?");
  }
  return out;
}

// The eight built-ins of group 0 in default order; scroll and numberedRectangle start off. The
// package tool is appended by the tests that need it.
const std::u16string kDefault = u"rectangle+ arrow+ text+ cover+ pin+ ocr+ scroll- numberedRectangle-";

class LayoutTest : public ::testing::Test {
 protected:
  // One package manifest, org.sample.a at 1, adds the tool user.org.sample.a/t0 to group 0 after
  // the built-ins.
  Catalog catalog = *request_catalog(
      app::tools::contributions(), json(registry_request({package_manifest(u"org.sample.a", 1)})), Generation::Package);

  // The screenshot text becomes the group's array, and rest is pasted after it inside "groups", so
  // a test can add another group with text such as ",\"recording\":[...]".
  Result<Layout> read(std::u16string_view screenshot, std::u16string_view rest = u"") {
    return decode_layout(
        json(u"{\"version\":1,\"groups\":{\"screenshot\":" + std::u16string(screenshot) + std::u16string(rest) + u"}}"),
        catalog);
  }
  // Every command here starts from the default layout; a command that fails to decode is reported
  // through EXPECT_TRUE with its error text.
  Layout apply(std::u16string_view command) {
    auto decoded = decode_command(json(command), catalog);
    EXPECT_TRUE(decoded.ok()) << utf8(error_of(decoded));
    return default_layout(catalog).apply(*decoded);
  }
};

TEST_F(LayoutTest, CompletionKeepsSavedOrderAndUnknownEntries) {
  // Completion of an empty layout puts the package tool after all built-ins, each with its default
  // flag.
  EXPECT_EQ(describe(default_layout(catalog).groups[0]), kDefault + u" user.org.sample.a/t0+");
  // An empty groups object completes to the same default layout.
  EXPECT_EQ(describe(decode_layout(json(u"{\"version\":1,\"groups\":{}}"), catalog)->groups[0]),
            describe(default_layout(catalog).groups[0]));
  // Saved entries come first with their saved flags, so pin leads and is off; the tools the layout
  // does not mention follow in default order.
  EXPECT_EQ(describe(read(u"[{\"id\":\"builtin.image.pin\",\"enabled\":false}]")->groups[0]),
            u"pin- rectangle+ arrow+ text+ cover+ ocr+ scroll- numberedRectangle- user.org.sample.a/t0+");
  // An unknown entry keeps its place and flag; a repeated id is dropped after the first.
  EXPECT_EQ(describe(read(u"[{\"id\":\"builtin.capture.scroll\",\"enabled\":true},{\"id\":\"user.gone/x\",\"enabled\":"
                          u"false},{\"id\":\"builtin.capture.scroll\",\"enabled\":false},{\"id\":\"user.gone/x\","
                          u"\"enabled\":true}]")
                         ->groups[0]),
            u"scroll+ user.gone/x-? rectangle+ arrow+ text+ cover+ pin+ ocr+ numberedRectangle- user.org.sample.a/t0+");
  // Unknown entries survive in other groups too: groups[1] is recording, and its only entry is the
  // unknown one.
  EXPECT_EQ(describe(read(u"[]", u",\"recording\":[{\"id\":\"user.gone/y\",\"enabled\":true}]")->groups[1]),
            u"user.gone/y+?");
  // The version is compared as a number, so 1.0 passes, and a top-level member other than version
  // and groups is ignored.
  EXPECT_TRUE(decode_layout(json(u"{\"version\":1.0,\"groups\":{},\"extra\":[]}"), catalog).ok());
}

// Each case shows the first refusal a layout meets; the last two cases show which check wins when
// two apply.
TEST_F(LayoutTest, ReaderRefusals) {
  struct Case {
    std::u16string layout;
    std::u16string error;
  } cases[] = {
      {u"{\"groups\":{}}", u"unsupported_version: Expected tool layout version 1"},
      {u"{\"version\":\"1\",\"groups\":{}}", u"unsupported_version: Expected tool layout version 1"},
      {u"{\"version\":2,\"groups\":{}}", u"unsupported_version: Expected tool layout version 1"},
      {u"{\"version\":1}", u"invalid_input: groups must be an object"},
      {u"{\"version\":1,\"groups\":{\"recording\":null}}", u"invalid_input: Each tool group must be an array"},
      {u"{\"version\":1,\"groups\":{\"screenshot\":[3]}}", u"invalid_input: Each saved tool must be an object"},
      // The identifier is read before the flag.
      {u"{\"version\":1,\"groups\":{\"screenshot\":[{\"id\":\"\"}]}}",
       u"invalid_input: id must be a string with 1\u2013160 characters"},
      {u"{\"version\":1,\"groups\":{\"screenshot\":[{\"id\":\"x\",\"enabled\":1}]}}",
       u"invalid_input: enabled must be a boolean"},
      {u"{\"version\":1,\"groups\":{\"recording\":[{\"id\":\"builtin.image.pin\",\"enabled\":true}]}}",
       u"invalid_group: Tool is saved in the wrong group"},
      {u"{\"version\":1,\"groups\":{\"videoEditing\":[{\"id\":\"user.org.sample.a/t0\",\"enabled\":true}]}}",
       u"invalid_group: Tool is saved in the wrong group"},
      // The group test comes before the repetition test.
      {u"{\"version\":1,\"groups\":{\"screenshot\":[{\"id\":\"builtin.image.pin\",\"enabled\":true}],\"recording\":[{"
       u"\"id\":\"builtin.image.pin\",\"enabled\":true}]}}",
       u"invalid_group: Tool is saved in the wrong group"},
  };
  // The layout text goes with a failure so the failing case can be told apart.
  for (const Case &c : cases) EXPECT_EQ(error_of(decode_layout(json(c.layout), catalog)), c.error) << utf8(c.layout);
}

// Here L = 8 + 256 = 264. With the catalog, saved(255, true) lists 8 + 1 + 255 = 264 entries and
// passes, while saved(256, true) lists 265 and fails as saved entries. saved(256, false) lists
// only 256, but completion adds the 9 catalog tools for 265, so it fails after completion.
TEST_F(LayoutTest, EntryLimit) {
  // L is the number of built-ins plus 256; saved entries and the completed layout both count.
  auto saved = [](size_t unknown, bool with_catalog) {
    std::u16string list = u"[";
    auto add = [&](std::u16string_view id) {
      // The list starts as "[" of size 1, so every entry but the first gets a leading comma.
      list += (list.size() > 1 ? u"," : u"") + (u"{\"id\":\"" + std::u16string(id) + u"\",\"enabled\":true}");
    };
    if (with_catalog) {
      for (const ToolContribution &c : app::tools::contributions()) add(c.id);
      add(u"user.org.sample.a/t0");
    }
    for (size_t i = 0; i < unknown; ++i) add(u"user.gone/t" + number(i));
    return list + u"]";
  };
  EXPECT_TRUE(read(saved(255, true)).ok());
  EXPECT_EQ(error_of(read(saved(256, true))), u"invalid_input: Tool layout exceeds 264 saved entries");
  EXPECT_EQ(error_of(read(saved(256, false))),
            u"invalid_input: Tool layout exceeds 264 entries after adding available tools");
}

TEST_F(LayoutTest, Commands) {
  // Enabling scroll changes only its flag; its place stays.
  EXPECT_EQ(describe(apply(u"{\"type\":\"enabled\",\"id\":\"builtin.capture.scroll\",\"enabled\":true}").groups[0]),
            u"rectangle+ arrow+ text+ cover+ pin+ ocr+ scroll+ numberedRectangle- user.org.sample.a/t0+");
  // Moving ocr before rectangle takes it out of its old place and puts it first.
  EXPECT_EQ(describe(apply(u"{\"type\":\"move\",\"id\":\"builtin.capture.ocr\",\"group\":\"screenshot\",\"beforeId\":"
                           u"\"builtin.image.rectangle\"}")
                         .groups[0]),
            u"ocr+ rectangle+ arrow+ text+ cover+ pin+ scroll- numberedRectangle- user.org.sample.a/t0+");
  // A package tool may be moved among the built-ins of its group.
  EXPECT_EQ(describe(apply(u"{\"type\":\"move\",\"id\":\"user.org.sample.a/t0\",\"group\":\"screenshot\",\"beforeId\":"
                           u"\"builtin.image.arrow\"}")
                         .groups[0]),
            u"rectangle+ user.org.sample.a/t0+ arrow+ text+ cover+ pin+ ocr+ scroll- numberedRectangle-");
  // Moving a tool before itself leaves the order unchanged.
  EXPECT_EQ(describe(apply(u"{\"type\":\"move\",\"id\":\"builtin.image.rectangle\",\"group\":\"screenshot\","
                           u"\"beforeId\":\"builtin.image.rectangle\"}")
                         .groups[0]),
            describe(default_layout(catalog).groups[0]));

  // The end of the group lies after unknown entries too; the old layout is not touched.
  Layout saved = *read(u"[{\"id\":\"builtin.image.pin\",\"enabled\":true},{\"id\":\"user.gone/x\",\"enabled\":true}]");
  // A null beforeId means the end of the group, so text goes after the unknown entry and after the
  // package tool as well.
  Layout moved = saved.apply(*decode_command(
      json(u"{\"type\":\"move\",\"id\":\"builtin.image.text\",\"group\":\"screenshot\",\"beforeId\":null}"), catalog));
  EXPECT_EQ(describe(moved.groups[0]),
            u"pin+ user.gone/x+? rectangle+ arrow+ cover+ ocr+ scroll- numberedRectangle- user.org.sample.a/t0+ text+");
  // The layout the command was applied to still shows text in its completed place.
  EXPECT_EQ(describe(saved.groups[0]),
            u"pin+ user.gone/x+? rectangle+ arrow+ text+ cover+ ocr+ scroll- numberedRectangle- user.org.sample.a/t0+");
}

// An id that decodes but is not in the catalog is refused for both commands, and beforeId must be
// present: null means the end of the group, but an empty string is read as an unknown tool. ocr
// and pin sit in different toolbar slots, so ocr cannot move before pin.
TEST_F(LayoutTest, CommandRefusals) {
  struct Case {
    std::u16string command;
    std::u16string error;
  } cases[] = {
      {u"{\"type\":\"enabled\",\"enabled\":true}", u"invalid_input: id must be a string with 1\u2013160 characters"},
      {u"{\"type\":\"enabled\",\"id\":\"user.gone/x\",\"enabled\":true}",
       u"unknown_tool: Unknown tools cannot be changed or invoked"},
      {u"{\"id\":\"builtin.image.pin\"}", u"invalid_input: type must be a string with 1\u2013160 characters"},
      {u"{\"type\":\"enabled\",\"id\":\"builtin.image.pin\",\"enabled\":null}",
       u"invalid_input: enabled must be a boolean"},
      {u"{\"type\":\"remove\",\"id\":\"builtin.image.pin\"}", u"invalid_command: Expected enabled or move command"},
      {u"{\"type\":\"move\",\"id\":\"builtin.image.pin\",\"beforeId\":null}",
       u"invalid_input: group must be a string with 1\u2013160 characters"},
      {u"{\"type\":\"move\",\"id\":\"builtin.image.pin\",\"group\":\"toolbar\",\"beforeId\":null}",
       u"invalid_group: Unknown tool group"},
      {u"{\"type\":\"move\",\"id\":\"builtin.image.pin\",\"group\":\"recording\",\"beforeId\":null}",
       u"invalid_group: Tools cannot move between groups"},
      {u"{\"type\":\"move\",\"id\":\"builtin.image.pin\",\"group\":\"screenshot\"}",
       u"invalid_input: beforeId must be a tool ID or null"},
      {u"{\"type\":\"move\",\"id\":\"builtin.image.pin\",\"group\":\"screenshot\",\"beforeId\":3}",
       u"invalid_input: beforeId must be a tool ID or null"},
      {u"{\"type\":\"move\",\"id\":\"builtin.image.pin\",\"group\":\"screenshot\",\"beforeId\":\"\"}",
       u"unknown_tool: Unknown tools cannot be changed or invoked"},
      {u"{\"type\":\"move\",\"id\":\"builtin.capture.ocr\",\"group\":\"screenshot\",\"beforeId\":\"builtin.image."
       u"pin\"}",
       u"invalid_slot: Move destination must be in the same toolbar slot"},
  };
  // The command text goes with a failure so the failing case can be told apart.
  for (const Case &c : cases) EXPECT_EQ(error_of(decode_command(json(c.command), catalog)), c.error) << utf8(c.command);
}

// A copy of one contribution, renamed and targeted at recording, gives a catalog with one built-in
// outside group 0.
TEST(LayoutGroups, DestinationsStayInTheirGroup) {
  std::vector<ToolContribution> builtins = app::tools::contributions();
  builtins.push_back(builtins[4]);
  builtins.back().id = u"builtin.recording.marker";
  builtins.back().target = u"recording";
  Catalog catalog = *builtin_catalog(builtins);
  // Group 1 is recording; its default layout holds only the new built-in.
  EXPECT_EQ(describe(default_layout(catalog).groups[1]), u"builtin.recording.marker+");
  // A destination in another group gets the "same group" refusal. "Tools cannot move between
  // groups" is the refusal for a group field that is not the tool's own.
  EXPECT_EQ(error_of(decode_command(json(u"{\"type\":\"move\",\"id\":\"builtin.image.pin\",\"group\":\"screenshot\","
                                         u"\"beforeId\":\"builtin.recording.marker\"}"),
                                    catalog)),
            u"invalid_group: Move destination must be in the same group");
  // Nine built-ins: the limit grows with the list.
  std::u16string list;
  // With nine built-ins L = 265: 257 unknown entries pass the saved count, but completion adds the
  // nine tools for 266.
  for (int i = 0; i < 257; ++i)
    list += (i > 0 ? u"," : u"") + (u"{\"id\":\"user.gone/t" + number(i) + u"\",\"enabled\":true}");
  EXPECT_EQ(error_of(decode_layout(json(u"{\"version\":1,\"groups\":{\"screenshot\":[" + list + u"]}}"), catalog)),
            u"invalid_input: Tool layout exceeds 265 entries after adding available tools");
}

}  // namespace
}  // namespace qs::plugins::runtime::catalog

/*
 * Tests registry snapshots opened from documents resolved from the built-in contributions, with
 * the core state reset before each test so handles start at 1. The cases cover the field readers,
 * availability under different host masks, refused documents and generations, changes that open
 * new snapshots, the registry's cap and counter, and integer conversion on entries no document
 * resolves to. Handle numbers are checked exactly, so each test's count of successful opens
 * matters.
 */
#include "plugins/runtime/catalog/snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/tools/contributions.h"
#include "plugins/runtime/catalog/catalog_test_support.h"
#include "plugins/runtime/catalog/document.h"
#include "plugins/runtime/catalog/snapshot_test_support.h"
#include "runtime/state.h"

namespace qs::plugins::runtime::catalog {
namespace {

using namespace testing;
using shared::protocol::Object;
using shared::protocol::utf8;

// The positions of the built-ins in section 0 of the default document, in the same order as the
// layout default.
enum Builtin { kRectangle, kArrow, kText, kCover, kPin, kOcr, kScroll, kNumbered };

class SnapshotTest : public ::testing::Test {
 protected:
  // The exact handle numbers the tests expect depend on this reset.
  void SetUp() override { qs::runtime::reset_core_state(); }

  const std::vector<ToolContribution> builtins = app::tools::contributions();

  std::u16string document(std::u16string_view request, Generation generation = Generation::Package) {
    return resolve_with_packages(builtins, request, generation);
  }
  std::u16string default_document() { return document(registry_request({})); }
  // A mask of 31 sets the five low bits, which is enough for every built-in to be available.
  int32_t open(std::u16string_view text, int32_t mask = 31, Generation generation = Generation::Package) {
    return snapshot_open_with_packages(builtins, text, mask, generation);
  }
  // The ids of section 0 in order.
  std::vector<std::u16string> ids(int32_t h) {
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < snapshot_count(h, 0); ++i) out.push_back(snapshot_text(h, 0, i, 0));
    return out;
  }
};

TEST_F(SnapshotTest, OpensAndReadsTheDefaultDocument) {
  int32_t h = open(default_document());
  EXPECT_EQ(h, 1);
  EXPECT_EQ(snapshot_count(h, 0), 8);
  EXPECT_EQ(snapshot_count(h, 1), 0);
  EXPECT_EQ(snapshot_count(h, 2), 0);
  for (int32_t section : {3, -1}) EXPECT_EQ(snapshot_count(h, section), -1);
  EXPECT_EQ(snapshot_count(99, 0), -1);
  // rfind with position 0 works as a starts-with test.
  EXPECT_EQ(
      snapshot_layout(h).rfind(u"{\"version\":1,\"groups\":{\"screenshot\":[{\"id\":\"builtin.image.rectangle\"", 0),
      0u);

  // Each case is {index, field, value}. For example numberedRectangle's field 4 is 3 (type
  // command) and its field 7 is capability 8; the fields 8 and -1 are out of range and give -1.
  struct ValueCase {
    int index, field, value;
  } values[] = {
      {kNumbered, 4, 3}, {kNumbered, 5, 2}, {kNumbered, 3, 0}, {kNumbered, 7, 8}, {kNumbered, 0, 0}, {kNumbered, 6, 0},
      {kText, 4, 1},     {kText, 5, 1},     {kText, 3, 3},     {kPin, 2, 1},      {kPin, 4, 2},      {kPin, 5, 0},
      {kOcr, 2, 0},      {kOcr, 0, 1},      {kOcr, 6, 1},      {kOcr, 8, -1},     {kOcr, -1, -1},
  };
  for (const ValueCase &c : values) {
    EXPECT_EQ(snapshot_value(h, 0, c.index, c.field), c.value) << c.index << " field " << c.field;
  }
  // Field 11 is past the last text field, so it reads empty; rectangle has no action or toolId.
  struct TextCase {
    int index, field;
    std::u16string text;
  } texts[] = {
      {kOcr, 5, u"ocr"},
      {kRectangle, 5, u""},
      {kNumbered, 6, u"{\"previewKind\":1}"},
      {kPin, 6, u"{}"},
      {kArrow, 1, u"builtin.image-editor"},
      {kArrow, 2, u"箭头"},
      {kCover, 3, u"redact"},
      {kText, 4, u"capture.annotate"},
      {kRectangle, 8, u""},
      {kScroll, 9, u"screenshot"},
      {kScroll, 10, u"scroll"},
      {kScroll, 11, u""},
  };
  for (const TextCase &c : texts) {
    EXPECT_EQ(snapshot_text(h, 0, c.index, c.field), c.text) << c.index << " field " << c.field;
  }
  // Past the end, a negative index, an empty section and a section past the last all read as
  // missing.
  for (auto [section, index] : {std::pair{0, 8}, {0, -1}, {1, 0}, {3, 0}}) {
    EXPECT_EQ(snapshot_value(h, section, index, 0), -1);
    EXPECT_EQ(snapshot_text(h, section, index, 0), u"");
  }
}

// Mask 27 lacks bit 4 and takes scroll away, while 26 also lacks bit 1 and takes ocr; mask 0 also
// removes numberedRectangle and the package tool at index 8.
TEST_F(SnapshotTest, AvailabilityFollowsTheMask) {
  const std::u16string doc = document(registry_request({package_manifest(u"org.a.x", 1)}));
  struct Case {
    int32_t mask;
    std::vector<int> unavailable;
  } cases[] = {{31, {}}, {27, {kScroll}}, {26, {kOcr, kScroll}}, {0, {kOcr, kScroll, kNumbered, 8}}};
  for (const Case &c : cases) {
    int32_t h = open(doc, c.mask);
    ASSERT_NE(h, 0);
    for (int i = 0; i < 9; ++i) {
      bool off = std::find(c.unavailable.begin(), c.unavailable.end(), i) != c.unavailable.end();
      EXPECT_EQ(snapshot_value(h, 0, i, 1), off ? 0 : 1) << "mask " << c.mask << " tool " << i;
      EXPECT_EQ(snapshot_text(h, 0, i, 7).empty(), !off);
    }
  }
  // Each case opened one snapshot in order, so handle 3 is the mask-26 one and handle 4 the mask-0
  // one.
  EXPECT_EQ(snapshot_text(3, 0, kScroll, 7), u"Required backend is unavailable: scroll");
  EXPECT_EQ(snapshot_text(4, 0, 8, 7), u"Required backend is unavailable: userPlugins");
}

TEST_F(SnapshotTest, RefusedDocuments) {
  const std::u16string doc = default_document();
  // Only the first occurrence is replaced.
  auto replaced = [&](std::u16string_view from, std::u16string_view to) {
    std::u16string d = doc;
    d.replace(d.find(from), from.size(), to);
    return d;
  };
  const std::u16string refused[] = {
      u"",
      u"[]",
      replaced(u"\"ok\":true", u"\"ok\":1"),
      replaced(u"\"ok\":true,", u""),
      replaced(u"\"manifests\":[]", u"\"manifests\":{}"),
      replaced(u"箭头", u"Arrow"),                                               // an edited descriptor
      replaced(u"{\"id\":\"builtin.image.rectangle\",\"enabled\":true},", u""),  // stale groups
      replaced(u"\"version\":1", u"\"version\":2"),
      replaced(u"\"manifests\":[]}", u"\"manifests\":[],\"extra\":1}"),
  };
  for (const std::u16string &d : refused) EXPECT_EQ(open(d), 0) << utf8(d).substr(0, 80);
  // A negative mask is refused on its own, with no fault in the document.
  EXPECT_EQ(open(doc, -1), 0);
  // Numbers compare by value and members by name.
  EXPECT_EQ(open(replaced(u"\"capability\":1,", u"\"capability\":1.0,")), 1);

  // A document opens only under its own generation.
  const std::u16string packages = document(registry_request({package_manifest(u"org.a.x", 1)}));
  const std::u16string first = document(registry_request({first_generation_manifest(u"org.b.x")}), Generation::First);
  EXPECT_EQ(open(packages, 31, Generation::First), 0);
  EXPECT_EQ(open(first, 31, Generation::Package), 0);
  int32_t h = open(first, 31, Generation::First);
  // Only two opens in this test have succeeded, so this one gets handle 2.
  EXPECT_EQ(h, 2);
  EXPECT_EQ(snapshot_text(h, 0, 8, 0), u"user.org.b.x/scan");
  EXPECT_EQ(snapshot_text(h, 0, 8, 5), u"run");
}

TEST_F(SnapshotTest, ChangesMakeNewSnapshots) {
  int32_t h = open(default_document());
  // A flag of 2 is refused before any command is built.
  EXPECT_EQ(snapshot_set_enabled(builtins, h, u"builtin.image.pin", 2), 0);
  int32_t off = snapshot_set_enabled(builtins, h, u"builtin.image.pin", 0);
  EXPECT_EQ(off, 2);
  EXPECT_EQ(snapshot_value(off, 0, kPin, 0), 0);
  // The original snapshot still shows pin enabled.
  EXPECT_EQ(snapshot_value(h, 0, kPin, 0), 1);
  EXPECT_NE(snapshot_layout(off).find(u"{\"id\":\"builtin.image.pin\",\"enabled\":false}"), std::u16string::npos);

  int32_t first = snapshot_move(builtins, h, u"builtin.capture.ocr", u"builtin.image.rectangle");
  EXPECT_EQ(ids(first).front(), u"builtin.capture.ocr");
  int32_t last = snapshot_move(builtins, h, u"builtin.image.rectangle", u"");
  EXPECT_EQ(ids(last).back(), u"builtin.image.rectangle");
  EXPECT_EQ(snapshot_move(builtins, h, u"builtin.capture.ocr", u"builtin.image.pin"), 0);  // other slot
  // An id in no section is refused before resolving.
  EXPECT_EQ(snapshot_move(builtins, h, u"builtin.none", u""), 0);
  // An unknown destination is refused by the resolver.
  EXPECT_EQ(snapshot_move(builtins, h, u"builtin.capture.ocr", u"builtin.none"), 0);
  EXPECT_EQ(snapshot_set_enabled(builtins, h, u"builtin.none", 1), 0);
  EXPECT_EQ(snapshot_set_enabled(builtins, 99, u"builtin.image.pin", 1), 0);

  // A first-generation snapshot changes under its own generation.
  int32_t v1 = open(document(registry_request({first_generation_manifest(u"org.b.x")}), Generation::First), 31,
                    Generation::First);
  int32_t moved = snapshot_move(builtins, v1, u"user.org.b.x/scan", u"builtin.image.rectangle");
  ASSERT_NE(moved, 0);
  EXPECT_EQ(ids(moved).front(), u"user.org.b.x/scan");

  EXPECT_TRUE(snapshot_close(h));
  EXPECT_FALSE(snapshot_close(h));
  EXPECT_EQ(snapshot_layout(h), u"");
  // A closed handle can no longer be changed.
  EXPECT_EQ(snapshot_set_enabled(builtins, h, u"builtin.image.pin", 1), 0);
}

TEST_F(SnapshotTest, RegistryLimits) {
  const std::u16string doc = default_document();
  for (int i = 1; i <= 64; ++i) ASSERT_EQ(open(doc), i);
  // The 65th open is refused while 64 are open.
  EXPECT_EQ(open(doc), 0);
  // A change opens a new snapshot, so it is refused at the cap as well.
  EXPECT_EQ(snapshot_set_enabled(builtins, 1, u"builtin.image.pin", 0), 0);
  EXPECT_TRUE(snapshot_close(10));
  // Closing handle 10 frees a place, but the new handle is 65, not 10.
  EXPECT_EQ(open(doc), 65);  // the refusals used no number, and none is reused

  qs::runtime::reset_core_state();
  snapshot_preset_counter_for_testing(2147483646);
  EXPECT_EQ(open(doc), 2147483646);
  // After handle 2147483646 the next open is refused, though only one snapshot is open.
  EXPECT_EQ(open(doc), 0);
  EXPECT_EQ(snapshot_count(2147483646, 0), 8);
}

TEST_F(SnapshotTest, PreparedEntriesAndNumberConversion) {
  auto entry = [](std::u16string_view id, Value kind, Value capability) {
    Object o{{u"id", Value(id)}, {u"enabled", Value(true)}, {u"kind", kind}, {u"type", Value(u"tool")}};
    if (!capability.is_null()) o.append(u"capability", capability);
    return Value(std::move(o));
  };
  // Mask 8. The fifth entry, Value(7), is not an object, so every reader treats it as missing.
  int32_t h =
      open_prepared_snapshot({entry(u"a", Value(1e12), Value(-1.5)), entry(u"b", Value(-1e12), Value()),
                              entry(u"c", Value(2.9), Value(u"8")), entry(u"d", Value(-2.9), Value(40.0)), Value(7)},
                             8);
  // The layout text lists only each entry's id and enabled member.
  ASSERT_EQ(h, 1);
  EXPECT_EQ(
      snapshot_layout(h),
      u"{\"version\":1,\"groups\":{\"screenshot\":[{\"id\":\"a\",\"enabled\":true},{\"id\":\"b\",\"enabled\":true},"
      u"{\"id\":\"c\",\"enabled\":true},{\"id\":\"d\",\"enabled\":true}],\"recording\":[],\"videoEditing\":[]}}");
  // Kinds 1e12 and -1e12 saturate, and 2.9 and -2.9 drop their fractions. Type "tool" and a
  // missing interaction give -1. Capability -1.5 becomes -1 and is unavailable; a missing one or
  // the string "8" gives 0 and is available; 40 is unavailable under mask 8.
  struct Case {
    int index, field, value;
  } cases[] = {
      {0, 3, 2147483647}, {1, 3, -2147483647 - 1},
      {2, 3, 2},          {3, 3, -2},
      {0, 4, -1},         {0, 5, -1},
      {0, 7, -1},         {0, 1, 0},
      {1, 7, 0},          {1, 1, 1},
      {2, 7, 0},          {2, 1, 1},
      {3, 7, 40},         {3, 1, 0},
      {4, 0, -1},
  };
  for (const Case &c : cases) EXPECT_EQ(snapshot_value(h, 0, c.index, c.field), c.value) << c.index << "/" << c.field;
  // Without a "requires" member the reason ends right after the colon.
  EXPECT_EQ(snapshot_text(h, 0, 0, 7), u"Required backend is unavailable: ");
  // An entry with no payload gives empty text.
  EXPECT_EQ(snapshot_text(h, 0, 0, 6), u"");
  // Field 0 of the non-object entry reads empty.
  EXPECT_EQ(snapshot_text(h, 0, 4, 0), u"");
  // Without a source document a prepared snapshot cannot be changed.
  EXPECT_EQ(snapshot_set_enabled(builtins, h, u"a", 0), 0);
}

}  // namespace
}  // namespace qs::plugins::runtime::catalog

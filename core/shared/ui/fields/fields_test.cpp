/*
 * Tests for the field engine, driven only through its public functions: open, close, snapshot,
 * apply and the three text checks. SetUp resets core state before each test, so the field table
 * starts empty and tokens start at 1. The fixture's helpers open fields under one fixed key and
 * always send the version read from a fresh snapshot. A refusal seen through them therefore comes
 * from the edit itself, not from staleness; tests call apply directly when they want to check key
 * and version matching.
 */
#include "shared/ui/fields/fields.h"

#include <gtest/gtest.h>

#include "runtime/state.h"

namespace qs::shared::ui::fields {
namespace {

using S = FieldSelection;

// A pair of units that together make one code point (U+1F600).
const std::u16string kPair = u"\U0001F600";

class FieldsTest : public ::testing::Test {
 protected:
  // Emptying the core state clears every field and restarts the token counter, which the exact
  // token numbers expected below (1, 2, 3, 65) depend on.
  void SetUp() override { runtime::reset_core_state(); }

  // EXPECT_NE is used rather than ASSERT_NE because gtest's ASSERT macros only compile in
  // functions that return void.
  int32_t open_field(std::u16string text = u"", int32_t max_length = 100, S selection = S::caret(0)) {
    int32_t token = open(u"annotation.text", text, max_length, selection);
    EXPECT_NE(token, 0);
    return token;
  }

  // The version is read just before applying, so the edit is never stale. The snapshot's optional
  // is dereferenced unchecked, so the token must be open.
  bool edit(int32_t token, const FieldEdit &e) { return apply(token, u"annotation.text", snapshot(token)->version, e); }

  std::u16string text(int32_t token) { return snapshot(token)->text; }
  int32_t version(int32_t token) { return snapshot(token)->version; }

  // Types one unit at the end as one replace.
  void type(int32_t token, char16_t c) {
    // n is the length before the edit, so replacing [n, n) and putting the caret at n + 1 appends
    // one unit. Each call is one accepted edit and one version step: three calls on empty text
    // take the version from 0 to 3.
    auto n = static_cast<int32_t>(text(token).size());
    ASSERT_TRUE(edit(token, FieldEdit::replace(n, n, std::u16string(1, c), S::caret(n + 1))));
  }
};

// The text is 4 units: 'a' at 0, the pair at 1 and 2, 'b' at 3. Its boundaries are 0, 1, 3 and 4;
// 2 splits the pair and 5 is past the end.
TEST(FieldText, BoundaryAndValidText) {
  std::u16string t = u"a" + kPair + u"b";  // a, high, low, b
  EXPECT_TRUE(boundary(t, 0));
  EXPECT_TRUE(boundary(t, 1));
  EXPECT_FALSE(boundary(t, 2));  // between the halves of the pair
  EXPECT_TRUE(boundary(t, 3));
  EXPECT_TRUE(boundary(t, 4));
  EXPECT_FALSE(boundary(t, 5));
  EXPECT_FALSE(boundary(t, -1));

  // The limit counts UTF-16 units, not code points: the text has three code points but four units,
  // so a limit of 3 refuses it.
  EXPECT_TRUE(valid_text(t, 4));
  EXPECT_FALSE(valid_text(t, 3));
  EXPECT_FALSE(valid_text(u"x", -1));
  EXPECT_TRUE(valid_text(u"", 0));
  EXPECT_FALSE(valid_text(std::u16string(1, u'\xD800'), 10));          // lone high
  EXPECT_FALSE(valid_text(std::u16string(1, u'\xDC00'), 10));          // lone low
  EXPECT_FALSE(valid_text(std::u16string{u'\xDC00', u'\xD800'}, 10));  // reversed pair
  EXPECT_TRUE(valid_text(u"line\nbreak\r", 100));                      // line breaks are content

  // A directed selection may run backwards (anchor 4, focus 1), an undirected one may not, and an
  // unknown selection has no offsets to check.
  EXPECT_TRUE(valid_selection(t, S::directed(4, 1)));
  EXPECT_FALSE(valid_selection(t, S::undirected(4, 1)));
  EXPECT_TRUE(valid_selection(t, S::undirected(1, 4)));
  EXPECT_FALSE(valid_selection(t, S::directed(2, 4)));
  EXPECT_TRUE(valid_selection(t, S::unknown()));
}

// Each row breaks exactly one rule of open. For example, 257 units is one more than kMaxKeyUnits.
TEST_F(FieldsTest, OpenRefusals) {
  struct Case {
    const char *name;
    std::u16string key;
    std::u16string text;
    int32_t max_length;
    S selection;
  };
  const Case refused[] = {
      {"empty key", u"", u"", 10, S::caret(0)},
      {"257-unit key", std::u16string(257, u'k'), u"", 10, S::caret(0)},
      {"key with a lone surrogate", u"k\xD800", u"", 10, S::caret(0)},
      {"text over the maximum", u"k", u"a", 0, S::caret(0)},
      {"negative maximum", u"k", u"", -1, S::caret(0)},
      {"ill-formed text", u"k", u"\xDC00", 10, S::caret(0)},
      {"selection past the end", u"k", u"ab", 10, S::caret(3)},
      {"selection inside a pair", u"k", kPair, 10, S::caret(1)},
      {"undirected backwards", u"k", u"ab", 10, S::undirected(2, 1)},
  };
  for (const Case &c : refused) {
    EXPECT_EQ(open(c.key, c.text, c.max_length, c.selection), 0) << c.name;
  }
  EXPECT_EQ(open_count(), 0u);
  // Nothing above used a token.
  EXPECT_EQ(open(std::u16string(256, u'k'), u"", 0, S::caret(0)), 1);
  // Offset 2 equals the length of "ab", so it is a boundary, and 2 units exactly meet the maximum.
  EXPECT_EQ(open(u"k", u"ab", 2, S::directed(2, 0)), 2);
  EXPECT_EQ(open(u"k", kPair, 2, S::unknown()), 3);
}

// 64 is kMaxFields, so the 65th open is refused while all 64 fields are live.
TEST_F(FieldsTest, CapAndCounter) {
  for (int i = 1; i <= 64; ++i) ASSERT_EQ(open(u"k", u"", 10, S::caret(0)), i);
  EXPECT_EQ(open(u"k", u"", 10, S::caret(0)), 0);
  close(10);
  close(10);  // harmless
  close(999);
  EXPECT_FALSE(snapshot(10).has_value());
  // Closing token 10 frees room for a new field, but the new field gets token 65: tokens are not
  // reused after a close.
  EXPECT_EQ(open(u"k", u"", 10, S::caret(0)), 65);

  runtime::reset_core_state();
  // The counter is set one below INT32_MAX. That token is issued, and the next open returns 0
  // instead of issuing 2147483647.
  preset_next_token_for_testing(2147483646);
  EXPECT_EQ(open(u"k", u"", 10, S::caret(0)), 2147483646);
  EXPECT_EQ(open(u"k", u"", 10, S::caret(0)), 0);
}

TEST_F(FieldsTest, SnapshotOfFreshField) {
  // With an unknown selection the snapshot reports no selection, not directed, and anchor and
  // focus as 0.
  int32_t t = open(u"style.opacity", u"100", 3, S::unknown());
  auto s = snapshot(t);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->key, u"style.opacity");
  EXPECT_EQ(s->token, t);
  EXPECT_EQ(s->version, 0);
  EXPECT_EQ(s->text, u"100");
  EXPECT_FALSE(s->has_selection);
  EXPECT_FALSE(s->directed);
  EXPECT_EQ(s->anchor, 0);
  EXPECT_EQ(s->focus, 0);
  EXPECT_FALSE(s->marked.has_value());
  EXPECT_FALSE(s->can_undo);
  EXPECT_FALSE(s->can_redo);
}

TEST_F(FieldsTest, IdentityAndVersionChecks) {
  int32_t t = open_field();
  int32_t other = open(u"style.stroke", u"4", 10, S::caret(0));
  auto e = FieldEdit::replace(0, 0, u"x", S::caret(1));
  EXPECT_FALSE(apply(t, u"style.stroke", 0, e));  // another field's key
  EXPECT_FALSE(apply(other, u"annotation.text", 0, e));
  // Version matching is exact: one above the current version is refused here, and one below is
  // refused after the accepted edit.
  EXPECT_FALSE(apply(t, u"annotation.text", 1, e));  // a version the field does not have
  EXPECT_FALSE(apply(999, u"annotation.text", 0, e));
  EXPECT_EQ(version(t), 0);
  EXPECT_TRUE(apply(t, u"annotation.text", 0, e));
  EXPECT_EQ(version(t), 1);
  EXPECT_FALSE(apply(t, u"annotation.text", 0, e));  // one below the current version
  EXPECT_EQ(text(t), u"x");
}

TEST_F(FieldsTest, ReplaceAndSelect) {
  // A maximum of 6 on "hello" leaves room for exactly one more unit.
  int32_t t = open_field(u"hello", 6);
  // A no-op replace with a new caret is accepted, raises the version, remembers nothing.
  EXPECT_TRUE(edit(t, FieldEdit::replace(2, 2, u"", S::caret(3))));
  EXPECT_EQ(version(t), 1);
  EXPECT_FALSE(snapshot(t)->can_undo);
  EXPECT_EQ(snapshot(t)->anchor, 3);

  // 5 units + 2 inserted = 7, which is over the maximum of 6.
  EXPECT_FALSE(edit(t, FieldEdit::replace(5, 5, u"!!", S::caret(7))));  // one unit too long
  EXPECT_FALSE(edit(t, FieldEdit::replace(3, 2, u"", S::caret(2))));    // start after end
  EXPECT_FALSE(edit(t, FieldEdit::replace(0, 6, u"", S::caret(0))));    // past the end
  EXPECT_FALSE(edit(t, FieldEdit::replace(0, 0, u"\xD800", S::caret(1))));
  // The selection is checked against the text after the edit. Replacing everything with "ab" gives
  // length 2, so caret 3 is past the end.
  EXPECT_FALSE(edit(t, FieldEdit::replace(0, 5, u"ab", S::caret(3))));  // caret past new end
  EXPECT_EQ(version(t), 1);
  EXPECT_EQ(text(t), u"hello");

  // The result "hello!" is 6 units long, so the undirected selection 0..6 spans the whole new
  // text.
  EXPECT_TRUE(edit(t, FieldEdit::replace(5, 5, u"!", S::undirected(0, 6))));
  EXPECT_EQ(text(t), u"hello!");
  EXPECT_TRUE(snapshot(t)->can_undo);

  EXPECT_TRUE(edit(t, FieldEdit::select(S::directed(6, 1))));
  auto s = snapshot(t);
  EXPECT_TRUE(s->directed);
  EXPECT_EQ(s->anchor, 6);
  EXPECT_EQ(s->focus, 1);
  // Undirected means anchor <= focus, so 6 before 1 is refused even though the directed form was
  // accepted.
  EXPECT_FALSE(edit(t, FieldEdit::select(S::undirected(6, 1))));
  EXPECT_TRUE(edit(t, FieldEdit::select(S::unknown())));
  EXPECT_FALSE(snapshot(t)->has_selection);
  // Selecting the same thing again still counts as an edit.
  int32_t v = version(t);
  EXPECT_TRUE(edit(t, FieldEdit::select(S::unknown())));
  EXPECT_EQ(version(t), v + 1);
}

TEST_F(FieldsTest, OffsetsInsideASurrogatePairAreRefusedEverywhere) {
  // The text is 3 units with the pair at 1..2, so offset 2 splits the pair.
  int32_t t = open_field(u"a" + kPair, 10, S::caret(0));
  EXPECT_FALSE(edit(t, FieldEdit::select(S::caret(2))));
  EXPECT_FALSE(edit(t, FieldEdit::replace(2, 2, u"x", S::caret(3))));
  EXPECT_FALSE(edit(t, FieldEdit::replace(0, 2, u"", S::caret(0))));
  // After inserting x at 0 the pair occupies units 2 and 3. A caret at 3 now falls inside the
  // pair, even though 3 was a boundary before the edit.
  EXPECT_FALSE(edit(t, FieldEdit::replace(0, 0, u"x", S::caret(3))));  // the pair moved to 2..4
  // Both the composition range and the composition's caret must be boundaries. 1..2 ends inside
  // the pair; 1..3 is whole, but caret 2 is not a boundary.
  EXPECT_FALSE(edit(t, FieldEdit::composition_start(1, 2, S::caret(1))));
  EXPECT_FALSE(edit(t, FieldEdit::composition_start(1, 3, S::caret(2))));
  EXPECT_EQ(version(t), 0);

  EXPECT_TRUE(edit(t, FieldEdit::select(S::caret(3))));  // the end is a boundary
  // This marks the whole pair, 1..3, as the composition.
  EXPECT_TRUE(edit(t, FieldEdit::composition_start(1, 3, S::caret(3))));
  // Replacing the 2 marked units with 4 gives the marked range 1..5. Caret 2 splits the first new
  // pair; caret 5 is the end of the range.
  EXPECT_FALSE(edit(t, FieldEdit::composition_update(kPair + kPair, S::caret(2))));
  EXPECT_TRUE(edit(t, FieldEdit::composition_update(kPair + kPair, S::caret(5))));
  EXPECT_EQ(text(t), u"a" + kPair + kPair);
}

TEST_F(FieldsTest, UndoRedo) {
  int32_t t = open_field();
  // Refused undo and redo on empty stacks leave the version at 0.
  EXPECT_FALSE(edit(t, FieldEdit::undo()));
  EXPECT_FALSE(edit(t, FieldEdit::redo()));
  type(t, u'a');
  type(t, u'b');
  type(t, u'c');
  // Three appends pushed the states "", "a" and "ab", so three undos walk back to empty and a
  // fourth is refused.
  for (const char16_t *expected : {u"ab", u"a", u""}) {
    ASSERT_TRUE(edit(t, FieldEdit::undo()));
    EXPECT_EQ(text(t), expected);
  }
  EXPECT_FALSE(edit(t, FieldEdit::undo()));
  EXPECT_TRUE(snapshot(t)->can_redo);
  for (const char16_t *expected : {u"a", u"ab", u"abc"}) {
    ASSERT_TRUE(edit(t, FieldEdit::redo()));
    EXPECT_EQ(text(t), expected);
  }
  EXPECT_EQ(snapshot(t)->anchor, 3);  // redo restores the selection that came with the text
  // Nine accepted edits: three types, three undos and three redos. The refused undo did not count.
  EXPECT_EQ(version(t), 9);

  // Moving the caret keeps the redo stack; changing the text empties it.
  ASSERT_TRUE(edit(t, FieldEdit::undo()));
  // Text stays "ab", so this replace only moves the caret and keeps the redo stack.
  EXPECT_TRUE(edit(t, FieldEdit::replace(0, 0, u"", S::caret(0))));
  EXPECT_TRUE(snapshot(t)->can_redo);
  // Inserting z changes the text and empties the redo stack. Undo then returns to "ab", the state
  // just before z.
  EXPECT_TRUE(edit(t, FieldEdit::replace(0, 0, u"z", S::caret(1))));
  EXPECT_FALSE(snapshot(t)->can_redo);
  EXPECT_EQ(text(t), u"zab");
  ASSERT_TRUE(edit(t, FieldEdit::undo()));
  EXPECT_EQ(text(t), u"ab");
}

TEST_F(FieldsTest, UndoStackKeepsTheNewest32States) {
  int32_t t = open_field(u"", 100);
  // 40 appends push states of 0 to 39 units. Only the newest 32 (8 to 39 units) survive, so undo
  // stops at 8 units.
  for (int i = 0; i < 40; ++i) type(t, u'x');
  int undos = 0;
  while (edit(t, FieldEdit::undo())) ++undos;
  EXPECT_EQ(undos, 32);
  EXPECT_EQ(text(t), std::u16string(8, u'x'));  // the states with 0 to 7 units were dropped
  int redos = 0;
  while (edit(t, FieldEdit::redo())) ++redos;
  // Redos equal undos because each undo moved exactly one state onto the redo stack.
  EXPECT_EQ(redos, 32);
  EXPECT_EQ(text(t), std::u16string(40, u'x'));
}

TEST_F(FieldsTest, UndoStackDropsOldestBeyondTheUnitLimit) {
  const int32_t big = 50000;
  // The maximum of 200,000 units lets the text grow past the 131,072-unit history limit.
  int32_t t = open_field(u"", 4 * big);
  for (int i = 0; i < 3; ++i) {
    auto n = static_cast<int32_t>(text(t).size());
    ASSERT_TRUE(edit(t, FieldEdit::replace(n, n, std::u16string(big, u'y'), S::caret(n + big))));
  }
  // Stack: 0, 50,000, 100,000 units = 150,000 > 131,072, so the empty state was dropped first
  // and then the 50,000 one: only the 100,000-unit state is left.
  ASSERT_TRUE(edit(t, FieldEdit::undo()));
  EXPECT_EQ(text(t).size(), 100000u);
  EXPECT_FALSE(edit(t, FieldEdit::undo()));

  // A state that alone exceeds the limit is not kept at all.
  int32_t huge = open_field(std::u16string(140000, u'h'), 200000);
  ASSERT_TRUE(edit(huge, FieldEdit::replace(0, 140000, u"", S::caret(0))));
  EXPECT_FALSE(snapshot(huge)->can_undo);
}

TEST_F(FieldsTest, CompositionLeavesOneUndoEntry) {
  // Composition start and updates push no history, so can_undo stays false until the commit.
  int32_t t = open_field(u"ab", 10, S::caret(2));
  ASSERT_TRUE(edit(t, FieldEdit::composition_start(2, 2, S::caret(2))));
  ASSERT_TRUE(edit(t, FieldEdit::composition_update(u"n", S::caret(3))));
  ASSERT_TRUE(edit(t, FieldEdit::composition_update(u"ni", S::caret(4))));
  ASSERT_TRUE(edit(t, FieldEdit::composition_update(u"nih", S::undirected(2, 5))));
  auto s = snapshot(t);
  EXPECT_EQ(s->text, u"abnih");
  ASSERT_TRUE(s->marked.has_value());
  // The marked range follows the update: it starts at 2 and "nih" is 3 units, giving 2..5.
  EXPECT_EQ(*s->marked, (MarkedRange{2, 5}));
  EXPECT_FALSE(s->can_undo);
  ASSERT_TRUE(edit(t, FieldEdit::composition_commit(u"你好", S::caret(4))));
  s = snapshot(t);
  EXPECT_EQ(s->text, u"ab你好");
  EXPECT_FALSE(s->marked.has_value());
  // The version counts start, three updates and commit: 5 accepted edits.
  EXPECT_EQ(s->version, 5);
  // One undo returns to the text and caret from before the composition started, so the whole
  // composition is a single entry.
  ASSERT_TRUE(edit(t, FieldEdit::undo()));
  s = snapshot(t);
  EXPECT_EQ(s->text, u"ab");
  EXPECT_EQ(s->anchor, 2);
  EXPECT_FALSE(s->can_undo);

  // Committing the text the composition started from leaves no entry.
  int32_t same = open_field(u"ab", 10, S::caret(2));
  // The base is "ab" (range 0..2). Committing "ab" restores it exactly, so no entry is pushed
  // despite the intermediate "x".
  ASSERT_TRUE(edit(same, FieldEdit::composition_start(0, 2, S::caret(2))));
  ASSERT_TRUE(edit(same, FieldEdit::composition_update(u"x", S::caret(1))));
  ASSERT_TRUE(edit(same, FieldEdit::composition_commit(u"ab", S::caret(2))));
  EXPECT_FALSE(snapshot(same)->can_undo);
}

TEST_F(FieldsTest, CompositionCancelRestoresTheBase) {
  int32_t t = open_field(u"abc", 10, S::undirected(1, 2));
  type(t, u'd');
  type(t, u'e');
  ASSERT_TRUE(edit(t, FieldEdit::undo()));  // one state on each stack
  ASSERT_TRUE(edit(t, FieldEdit::select(S::undirected(1, 2))));
  ASSERT_TRUE(edit(t, FieldEdit::composition_start(1, 2, S::undirected(1, 2))));
  ASSERT_TRUE(edit(t, FieldEdit::composition_update(u"xyz", S::caret(4))));
  // Cancel restores the text and selection from before composition_start ("abcd", undirected
  // 1..2). It keeps both stacks, including the redo stack that a text change would empty.
  ASSERT_TRUE(edit(t, FieldEdit::composition_cancel()));
  auto s = snapshot(t);
  EXPECT_EQ(s->text, u"abcd");
  EXPECT_FALSE(s->directed);
  EXPECT_EQ(s->anchor, 1);
  EXPECT_EQ(s->focus, 2);
  EXPECT_FALSE(s->marked.has_value());
  EXPECT_TRUE(s->can_undo);  // the stacks are as before the composition
  EXPECT_TRUE(s->can_redo);
}

TEST_F(FieldsTest, WhileComposing) {
  // The composition marks 2..4 of "abcdef".
  int32_t t = open_field(u"abcdef", 10, S::caret(2));
  ASSERT_TRUE(edit(t, FieldEdit::composition_start(2, 4, S::caret(4))));
  // While composing, a selection must lie within the marked range; an unknown selection has no
  // offsets to check.
  EXPECT_FALSE(edit(t, FieldEdit::select(S::caret(5))));          // outside the marked range
  EXPECT_FALSE(edit(t, FieldEdit::select(S::undirected(1, 3))));  // partly outside
  EXPECT_TRUE(edit(t, FieldEdit::select(S::directed(4, 2))));
  EXPECT_TRUE(edit(t, FieldEdit::select(S::unknown())));
  // Replace, undo, redo and a second composition start are all refused while a composition is
  // open.
  EXPECT_FALSE(edit(t, FieldEdit::replace(0, 0, u"x", S::caret(1))));
  EXPECT_FALSE(edit(t, FieldEdit::undo()));
  EXPECT_FALSE(edit(t, FieldEdit::redo()));
  EXPECT_FALSE(edit(t, FieldEdit::composition_start(2, 4, S::caret(2))));
  // An update's selection must lie in the new marked range.
  EXPECT_FALSE(edit(t, FieldEdit::composition_update(u"x", S::caret(4))));
  // The maximum length holds for updates too: 6 - 2 + 6 = 10 fits, 7 does not.
  EXPECT_FALSE(edit(t, FieldEdit::composition_update(u"1234567", S::caret(2))));
  // Six units make the marked range 2..8, and caret 8 is its end.
  EXPECT_TRUE(edit(t, FieldEdit::composition_update(u"123456", S::caret(8))));
  EXPECT_EQ(*snapshot(t)->marked, (MarkedRange{2, 8}));
  EXPECT_FALSE(snapshot(t)->can_undo);

  int32_t idle = open_field(u"ab");
  // Update, commit and cancel require an open composition, and refusals leave the version at 0.
  EXPECT_FALSE(edit(idle, FieldEdit::composition_update(u"x", S::caret(0))));
  EXPECT_FALSE(edit(idle, FieldEdit::composition_commit(u"x", S::caret(0))));
  EXPECT_FALSE(edit(idle, FieldEdit::composition_cancel()));
  // A start range with start after end is refused, and so is a caret outside the range 0..1.
  EXPECT_FALSE(edit(idle, FieldEdit::composition_start(1, 0, S::caret(0))));
  EXPECT_FALSE(edit(idle, FieldEdit::composition_start(0, 1, S::caret(2))));  // caret outside
  EXPECT_EQ(version(idle), 0);
}

TEST_F(FieldsTest, ExhaustedVersionRefusesEdits) {
  int32_t t = open_field();
  // Once the version reaches INT32_MAX it cannot rise again, so the next edit is refused and the
  // version stays.
  preset_version_for_testing(t, 2147483646);
  EXPECT_TRUE(apply(t, u"annotation.text", 2147483646, FieldEdit::select(S::caret(0))));
  EXPECT_EQ(version(t), 2147483647);
  EXPECT_FALSE(apply(t, u"annotation.text", 2147483647, FieldEdit::select(S::caret(0))));
  EXPECT_EQ(version(t), 2147483647);
}

}  // namespace
}  // namespace qs::shared::ui::fields

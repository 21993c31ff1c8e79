/*
 * Tests the text and property edit sessions that sit on top of an image session. They cover which
 * requests may open an edit, how handles and fields are used up, and the values an edit reads from
 * a stored annotation. They also check how field text is validated into errors, the height and
 * getter answers, the snapshot JSON, and how session hooks guard and retire an open edit. Each
 * test runs on the EditTest fixture: a 320 by 200 image session plus a style session.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "features/capture/candidate.h"
#include "features/capture/image_session.h"
#include "features/capture/session_hooks.h"
#include "features/capture/text_edit/edit_test_support.h"
#include "shared/ui/fields/fields.h"

namespace qs::features::capture::text_edit {
namespace {

namespace fields = shared::ui::fields;
using shared::protocol::number_text;
using testing::EditTest;
using testing::take;
using testing::Text;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The rectangle must have positive, finite sides and lie fully inside the 320 by 200 document.
// {10,0,311,1} fails because 10 + 311 = 321 > 320, and {0,10,1,191} fails because 10 + 191 = 201 >
// 200; a zero width or a NaN coordinate is refused too.
TEST_F(EditTest, NewTextRectangleMustLieInTheDocument) {
  struct Case {
    double x, y, width, height;
    bool opens;
  };
  const Case cases[] = {
      {319, 199, 1, 1, true}, {0, 0, 320, 200, true},  {320, 0, 1, 1, false}, {0, 200, 1, 1, false},
      {10, 0, 311, 1, false}, {0, 10, 1, 191, false},  {-1, 0, 1, 1, false},  {0, 0, 0, 1, false},
      {kNaN, 0, 1, 1, false}, {0, 0, 1, kNaN, false},
  };
  for (const Case &c : cases) {
    int32_t e = begin_text(kNewText, u"", c.x, c.y, c.width, c.height);
    EXPECT_EQ(e != 0, c.opens) << c.x << " " << c.y << " " << c.width << " " << c.height;
    // Only one edit may be open per session, so each opened edit is retired before the next case.
    if (e != 0) text_retire(e);
  }
}

// Tool 3 opens through begin_text; every other tool opens through begin_properties. A new-text
// edit refuses an id, tool defaults ignore the id, and an existing annotation opens only with the
// tool that made it. The numbered-rectangle contribution opens only as tool 1 defaults; an unknown
// contribution, mode 3 and tool 0 are refused.
TEST_F(EditTest, OpeningRulesByModeToolAndContribution) {
  ASSERT_TRUE(add(uR"({"id":"t","type":"text","x":1,"y":2,"width":30,"height":20,"text":"a"})"));
  ASSERT_TRUE(add(uR"({"id":"r","type":"rect","x":3,"y":4,"width":50,"height":60})"));
  struct Case {
    int32_t tool;
    int32_t mode;
    std::u16string_view id;
    std::u16string_view contribution;
    bool opens;
  };
  const Case cases[] = {
      {3, kToolDefaults, u"ignored", u"", true},
      {3, kNewText, u"t", u"", false},
      {3, kExistingAnnotation, u"t", u"", true},
      {3, kExistingAnnotation, u"r", u"", false},  // another tool's annotation
      {3, 3, u"", u"", false},
      {1, kExistingAnnotation, u"r", u"", true},
      {1, kExistingAnnotation, u"t", u"", false},
      {2, kExistingAnnotation, u"r", u"", false},
      {1, kToolDefaults, u"", u"capture.numberedRectangle", true},
      {1, kExistingAnnotation, u"r", u"capture.numberedRectangle", false},
      {2, kToolDefaults, u"", u"capture.numberedRectangle", false},
      {1, kToolDefaults, u"", u"capture.other", false},
      {0, kToolDefaults, u"", u"", false},
  };
  for (const Case &c : cases) {
    int32_t e = c.tool == 3 ? begin_text(c.mode, c.id) : begin_properties(c.tool, c.id, c.contribution);
    EXPECT_EQ(e != 0, c.opens) << c.tool << " " << c.mode << " " << shared::protocol::utf8(c.id);
    if (e != 0) text_retire(e);
  }
  EXPECT_EQ(begin_properties(3), 0);  // text edits open through the text road only
  int32_t numbered = begin_properties(1, u"", u"capture.numberedRectangle");
  // The numbered-rectangle defaults edit opens a stroke field but no shape field.
  EXPECT_EQ(edit(numbered).mode, kToolDefaults);
  EXPECT_EQ(edit(numbered).tokens[kShapeSlot], 0);
  EXPECT_NE(edit(numbered).tokens[kStrokeSlot], 0);
}

// Handles start at 1 and count up per session, and a cancel must name the edit's exact version (0
// before any event); after cancelling handle 1 the next edit gets 2, not 1 again.
TEST_F(EditTest, OneEditPerSessionAndHandlesNeverReused) {
  int32_t first = begin_text();
  ASSERT_EQ(first, 1);
  EXPECT_EQ(begin_properties(1), 0);
  EXPECT_EQ(begin_text(), 0);
  EXPECT_EQ(text_cancel(session, first, 1), 0);  // version one too high
  EXPECT_EQ(text_cancel(session, first, 0), 1);
  EXPECT_EQ(begin_properties(2), 2);
}

// The first new text would be named "text-1-1", which a rect already holds, so the opening is
// refused; the fields it opened are closed again, but handle 1 is spent. The retry gets handle 2
// and the name "text-1-2".
TEST_F(EditTest, NewTextIdCollisionUsesUpItsHandle) {
  ASSERT_TRUE(add(uR"({"id":"text-1-1","type":"rect","x":1,"y":2,"width":3,"height":4})"));
  size_t open_fields = fields::open_count();
  EXPECT_EQ(begin_text(), 0);
  EXPECT_EQ(fields::open_count(), open_fields);
  int32_t e = begin_text();
  EXPECT_EQ(e, 2);
  EXPECT_EQ(edit(e).annotation_id, u"text-1-2");
}

// Opens placeholder fields until only two free slots remain.
TEST_F(EditTest, RefusedWhenFieldsOrHandlesRunOut) {
  std::vector<int32_t> held;
  while (fields::open_count() < fields::kMaxFields - 2) {
    held.push_back(fields::open(u"k", u"", 1, fields::FieldSelection::unknown()));
  }
  EXPECT_EQ(begin_text(), 0);  // text, opacity and font size need three fields
  EXPECT_EQ(fields::open_count(), fields::kMaxFields - 2);
  fields::close(held.back());
  EXPECT_EQ(begin_text(), 1);  // the refusal used no handle
  text_retire(1);
  // With the handle counter preset to the int32 maximum, no further handle can be issued and
  // opening fails.
  text_edit_preset_counter_for_testing(2147483647);
  EXPECT_EQ(begin_text(), 0);
}

// CR LF and lone CR both become LF in the text field. Opacity is shown as a percentage through
// number_text, while text_value 3 gives back the stored 0.57. Indices 5 to 8 give x, y, width and
// height.
TEST_F(EditTest, ExistingTextOpensWithNormalisedLineBreaksAndStoredValues) {
  ASSERT_TRUE(add(uR"({"id":"t","type":"text","x":1,"y":2,"width":30,"height":20,"text":"a\r\nb\rc","color":"#102030","fontSize":40,"opacity":0.57})"));
  int32_t e = begin_text(kExistingAnnotation, u"t");
  ASSERT_NE(e, 0);
  EXPECT_EQ(field(e, kTextSlot), u"a\nb\nc");
  EXPECT_EQ(field(e, kOpacitySlot), number_text(100 * 0.57));
  EXPECT_EQ(field(e, kFontSizeSlot), u"40");
  EXPECT_EQ(edit(e).current.color, 0x102030);
  EXPECT_EQ(text_value(session, e, 3), 0.57);
  const double rect[] = {1, 2, 30, 20};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(text_value(session, e, 5 + i), rect[i]);
  // Untouched, the edit gives back the stored text and values: the document stays as it is.
  int32_t c = text_prepare(session, e, 0, 1, 99);
  // The candidate's document must equal the session's current document text.
  ASSERT_NE(c, 0);
  EXPECT_EQ(take(::capture_candidate_document(c)), capture::testing::document_text(session));
}

// A mosaic properties edit shows only some properties. Bad text in its hidden opacity field raises
// no error, while a shown block size of 3 gets the block-size range message.
TEST_F(EditTest, CoverValidityFollowsTheShownProperties) {
  ASSERT_TRUE(add(uR"({"id":"m","type":"mosaic","x":1,"y":2,"width":30,"height":20})"));
  int32_t e = begin_properties(4, u"m");
  ASSERT_NE(e, 0);
  EXPECT_EQ(text_value(session, e, 17), 2);
  EXPECT_EQ(text_value(session, e, 19), 0x30);
  // A hidden field refuses edit events; the engine itself still takes the text.
  EXPECT_FALSE(set_field(e, kOpacitySlot, u"abc"));
  auto opacity = fields::snapshot(edit(e).tokens[kOpacitySlot]);
  ASSERT_TRUE(fields::apply(opacity->token, opacity->key, opacity->version,
                            fields::FieldEdit::replace(0, 3, u"abc", fields::FieldSelection::unknown())));
  EXPECT_EQ(text_error(edit(e)), u"");
  ASSERT_TRUE(set_field(e, kBlockSizeSlot, u"3"));
  EXPECT_EQ(text_error(edit(e)), u"颗粒请输入 4–48 之间的整数");
  // A composing field blocks before any range message.
  opacity = fields::snapshot(edit(e).tokens[kOpacitySlot]);
  // Even though opacity is hidden, starting a composition in it replaces the block-size message.
  ASSERT_TRUE(fields::apply(opacity->token, opacity->key, opacity->version,
                            fields::FieldEdit::composition_start(0, 0, fields::FieldSelection::unknown())));
  EXPECT_EQ(text_error(edit(e)), u"Finish the current input-method composition first");
}

// A text edit reports the requested height within the document. A second argument other than 0 is
// refused, and a height of 0 or 70000 is refused too.
TEST_F(EditTest, MeasuredHeight) {
  int32_t e = begin_text(kNewText, u"", 10, 80, 100, 20);
  EXPECT_EQ(text_measured_height(session, e, 0, 40), 40);
  EXPECT_EQ(text_measured_height(session, e, 1, 40), -1);
  EXPECT_EQ(text_measured_height(session, e, 0, 0), -1);
  EXPECT_EQ(text_measured_height(session, e, 0, 70000), -1);
  text_retire(e);
  ::image_session_dispose(session);
  // In a 320 by 100 document, a box at y = 80 has only 100 - 80 = 20 rows left, so a requested 40
  // is cut to 20; at y = 99 only 1 row is left.
  session = ::image_session_create(320, 100);
  e = begin_text(kNewText, u"", 10, 80, 100, 20);
  EXPECT_EQ(text_measured_height(session, e, 0, 40), 20);
  text_retire(e);
  e = begin_text(kNewText, u"", 10, 99, 100, 1);
  EXPECT_EQ(text_measured_height(session, e, 0, 40), 1);
  text_retire(e);
  ASSERT_TRUE(add(uR"({"id":"r","type":"rect","x":3,"y":4,"width":50,"height":60})"));
  // A properties edit of an existing rect answers the rect's height of 60 whatever height is asked
  // for, and a defaults edit answers 0.
  e = begin_properties(1, u"r");
  EXPECT_EQ(text_measured_height(session, e, 0, 5), 60);
  text_retire(e);
  e = begin_properties(2);
  EXPECT_EQ(text_measured_height(session, e, 0, 5), 0);
  ASSERT_TRUE(add(uR"({"id":"x","type":"rect","x":3,"y":4,"width":5,"height":6})"));
  // Adding an annotation changes the document revision, so the open edit no longer measures.
  EXPECT_EQ(text_measured_height(session, e, 0, 5), -1);  // stale
}

// A new text edit reads the default colour 0xF26769 and font size 32. Index 10 turns to 1 only
// once text is typed into the active field, and clearing active_field turns it back to 0.
TEST_F(EditTest, GetterFieldsAndNeutralAnswers) {
  int32_t e = begin_text();
  EXPECT_EQ(text_value(session, e, 1), kNewText);
  EXPECT_EQ(text_value(session, e, 2), 0xF26769);
  EXPECT_EQ(text_value(session, e, 4), 32);
  EXPECT_EQ(text_value(session, e, 9), 0);
  EXPECT_EQ(text_value(session, e, 10), 0);  // nothing typed yet
  EXPECT_EQ(text_value(session, e, 15), 3);
  EXPECT_EQ(text_value(session, e, 19), 0x0B);
  ASSERT_TRUE(set_field(e, kTextSlot, u"ab"));
  EXPECT_EQ(text_value(session, e, 10), 1);
  EXPECT_EQ(text_value(session, e, 11), 0);
  edit(e).active_field = u"";
  EXPECT_EQ(text_value(session, e, 10), 0);
  // An out-of-range index, a wrong session or a wrong handle gets the neutral answer: -1 for
  // numbers and an empty string for text.
  for (int32_t bad : {-1, 20}) EXPECT_EQ(text_value(session, e, bad), -1);
  for (int32_t bad : {-1, 4}) EXPECT_EQ(text_text(session, e, bad), u"");
  EXPECT_EQ(text_value(session + 1, e, 0), -1);
  EXPECT_EQ(text_text(session, e + 1, 0), u"");
  EXPECT_EQ(text_text(session, e, 3),
            u"{\"id\":\"text-1-1\",\"type\":\"text\",\"x\":10,\"y\":10,\"width\":100,\"height\":40,\"text\":\"ab\","
            u"\"fontSize\":32,\"color\":\"#f26769\",\"opacity\":1}");
  // The comma operator retires the text edit before the defaults edit opens, since a session holds
  // one edit at a time.
  int32_t defaults = (text_retire(e), begin_properties(2));
  // A defaults edit has no preview annotation, which prints as null.
  EXPECT_EQ(text_text(session, defaults, 3), u"null");
  EXPECT_EQ(text_text(session, defaults, 0), u"");
}

// The field tokens are 1, 2 and 3 in slot order: text, opacity, font size. Only the typed text
// field is at version 1 and can undo. Opacity 1 shows as "100", and rgb 15886185 is 0xF26769
// (242·65536 + 103·256 + 105).
TEST_F(EditTest, SnapshotKeysAndFieldStates) {
  int32_t e = begin_text(kNewText, u"", 10, 10, 100, 40);
  ASSERT_TRUE(set_field(e, kTextSlot, u"é"));
  EXPECT_EQ(text_snapshot(session, e),
            u"{\"ok\":true,\"edit\":1,\"version\":1,\"baseRevision\":0,\"annotationID\":\"text-1-1\",\"mode\":1,\"tool\":3,"
            u"\"previewAnnotation\":{\"id\":\"text-1-1\",\"type\":\"text\",\"x\":10,\"y\":10,\"width\":100,\"height\":40,"
            u"\"text\":\"é\",\"fontSize\":32,\"color\":\"#f26769\",\"opacity\":1},"
            u"\"fields\":[{\"id\":\"annotation.text\",\"token\":1,\"version\":1,\"raw\":\"é\",\"anchor\":0,\"focus\":0,"
            u"\"selectionKnown\":false,\"directionKnown\":false,\"canUndo\":true,\"canRedo\":false,\"marked\":null},"
            u"{\"id\":\"style.opacity\",\"token\":2,\"version\":0,\"raw\":\"100\",\"anchor\":0,\"focus\":0,"
            u"\"selectionKnown\":false,\"directionKnown\":false,\"canUndo\":false,\"canRedo\":false,\"marked\":null},"
            u"{\"id\":\"style.fontSize\",\"token\":3,\"version\":0,\"raw\":\"32\",\"anchor\":0,\"focus\":0,"
            u"\"selectionKnown\":false,\"directionKnown\":false,\"canUndo\":false,\"canRedo\":false,\"marked\":null}],"
            u"\"error\":\"\",\"activeField\":\"annotation.text\",\"preview\":{\"rgb\":15886185,\"opacity\":1,\"fontSize\":32,"
            u"\"stroke\":4,\"shape\":0,\"blockSize\":12,\"x\":10,\"y\":10,\"width\":100,\"height\":40}}");
}

// While an edit is open, the session refuses geometry changes and prepared commands.
TEST_F(EditTest, HooksRetireTheEditAndGuardTheSession) {
  ASSERT_TRUE(add(uR"({"id":"r","type":"rect","x":3,"y":4,"width":50,"height":60})"));
  size_t before = fields::open_count();
  int32_t e = begin_properties(1, u"r");
  ASSERT_NE(e, 0);
  EXPECT_EQ(session_open_edit(session), e);
  EXPECT_EQ(::image_session_geometry(session, Text(u"r"), revision(), 1, 1, 10, 10, -1), 0);
  EXPECT_EQ(::image_session_prepare_command(session, style, Text(u"null"), Text(u"null"), revision()), 0);
  // Opening an edit drops the session's candidate; a preview candidate is ready while the edit
  // is current, fresh and at its version, but never committed.
  int32_t c = text_prepare(session, e, 0, 0, 0);
  ASSERT_NE(c, 0);
  EXPECT_TRUE(candidate_ready(session, c));
  EXPECT_FALSE(candidate_commit(session, c));
  ASSERT_TRUE(send(e, u"{\"type\":\"color\",\"rgb\":255}"));
  EXPECT_FALSE(candidate_ready(session, c));
  ASSERT_EQ(editor_style_set(style, 1, 2, 9), 1);
  EXPECT_EQ(text_error(edit(e)), u"The screenshot or defaults changed; reopen this edit");
  ::image_session_dispose(session);
  // Disposing the session retires its edit and closes every field that edit opened.
  EXPECT_EQ(session_open_edit(session), 0);
  EXPECT_EQ(text_current(session, e), nullptr);
  EXPECT_EQ(fields::open_count(), before);
}

}  // namespace
}  // namespace qs::features::capture::text_edit

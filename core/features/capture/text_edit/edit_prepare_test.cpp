/*
 * Checks text_prepare end to end. It covers the version and purpose checks, the add, update and
 * remove commands of text edits, height clamping, style commands from property edits, and style
 * patches from tool-default edits, including the refusal when the style version can no longer
 * rise. The fixture reads a candidate's staged annotations and style patch, and commits some
 * candidates to check what reaches the editor style.
 */
#include <gtest/gtest.h>

#include "features/capture/candidate.h"
#include "features/capture/image_session.h"
#include "features/capture/text_edit/edit_test_support.h"

namespace qs::features::capture::text_edit {
namespace {

using capture::testing::document_text;
using capture::testing::parse;
using testing::EditTest;
using testing::take;

class PrepareTest : public EditTest {
 protected:
  // The annotations of a candidate's document, as JSON text.
  std::u16string staged(int32_t candidate_handle) {
    // An unknown candidate gives an empty string, so a failed preparation shows up as a mismatch
    // and not a crash.
    const TextCandidate *c = candidate(candidate_handle);
    return c == nullptr ? u"" : to_json(*c->document.find(u"annotations"));
  }
  std::u16string annotations() { return to_json(native_image_annotations(session)); }
  std::optional<StylePatch> patch_of(int32_t candidate_handle) { return candidate(candidate_handle)->style_patch; }
};

using Values = std::vector<std::pair<int, double>>;

// Two field edits raise the version from 0 to 2, so only version 2 is accepted.
TEST_F(PrepareTest, NewTextAddsAnAnnotationAndSavesTheToolStyle) {
  int32_t e = begin_text(kNewText, u"", 10, 170, 100, 30);
  ASSERT_NE(e, 0);
  ASSERT_TRUE(set_field(e, kTextSlot, u"Hi"));
  ASSERT_TRUE(set_field(e, kFontSizeSlot, u"20"));
  EXPECT_EQ(text_prepare(session, e, 0, 1, 40), 0);  // stale version
  EXPECT_EQ(text_prepare(session, e, 2, 1, 0), 0);   // measured height refused
  // Purposes other than 0 and 1 are refused.
  EXPECT_EQ(text_prepare(session, e, 2, 2, 40), 0);
  EXPECT_EQ(text_prepare(session, e, 2, -1, 40), 0);
  int32_t c = text_prepare(session, e, 2, 1, 40);
  ASSERT_NE(c, 0);
  // The new id is "text-" plus the session and the edit handle, both 1 here. The colour comes from
  // the text tool's default style.
  EXPECT_EQ(staged(c),
            u"[{\"id\":\"text-1-1\",\"type\":\"text\",\"x\":10,\"y\":170,\"width\":100,\"height\":30,\"text\":\"Hi\","
            u"\"fontSize\":20,\"color\":\"#f26769\",\"opacity\":1,\"stroke\":3}]");
  ASSERT_TRUE(patch_of(c));
  EXPECT_EQ(patch_of(c)->tool, 3);
  EXPECT_EQ(patch_of(c)->values, (Values{{0, 0xF26769}, {1, 1}, {3, 20}}));
  // Committing publishes the style patch and retires the edit, so the font size 20 reaches the
  // style and the session has no current edit.
  EXPECT_TRUE(candidate_commit(session, c));
  EXPECT_EQ(editor_style_get(style, 3, 3), 20);
  EXPECT_EQ(text_current(session, e), nullptr);
}

TEST_F(PrepareTest, BlankNewTextAddsNothing) {
  int32_t e = begin_text();
  // Spaces, a line break and an ideographic space all count as blank, so nothing is added.
  ASSERT_TRUE(set_field(e, kTextSlot, u" \n\u3000"));
  int32_t c = text_prepare(session, e, 1, 1, 40);
  ASSERT_NE(c, 0);
  EXPECT_EQ(take(::capture_candidate_document(c)), document_text(session));
  // The patch repeats the text tool's current style, so settle_patch drops it.
  EXPECT_FALSE(patch_of(c));  // nothing changed in the text tool's style either
}

// Exercises the three outcomes for an existing text annotation: unchanged gives the same
// annotations and no patch, a colour change gives an update, and emptied text gives a removal.
TEST_F(PrepareTest, ExistingTextUpdatesRemovesOrStaysAsItIs) {
  ASSERT_TRUE(add(uR"({"id":"t","type":"text","x":1,"y":2,"width":30,"height":20,"text":"a","fontSize":24,"opacity":1,"color":"#102030"})"));
  const std::u16string before = annotations();

  int32_t e = begin_text(kExistingAnnotation, u"t");
  // The measured height of 5 is ignored while the text and font size are unchanged, so the
  // annotation keeps its height of 20.
  int32_t c = text_prepare(session, e, 0, 1, 5);
  EXPECT_EQ(staged(c), before);
  EXPECT_FALSE(patch_of(c));

  ASSERT_TRUE(send(e, u"{\"type\":\"color\",\"rgb\":255}"));
  c = text_prepare(session, e, 1, 1, 5);
  auto doc = parse(staged(c));
  EXPECT_EQ(to_json(doc.as_array()[0]),
            u"{\"id\":\"t\",\"type\":\"text\",\"x\":1,\"y\":2,\"width\":30,\"height\":20,\"text\":\"a\",\"fontSize\":24,"
            u"\"opacity\":1,\"color\":\"#0000ff\",\"stroke\":3}");

  ASSERT_TRUE(set_field(e, kTextSlot, u""));
  c = text_prepare(session, e, 2, 1, 5);
  EXPECT_EQ(staged(c), u"[]");  // emptied: removed
}

TEST_F(PrepareTest, ChangedTextTakesTheMeasuredHeightClampedToTheImage) {
  ASSERT_TRUE(add(uR"({"id":"t","type":"text","x":1,"y":150,"width":30,"height":20,"text":"a"})"));
  int32_t e = begin_text(kExistingAnnotation, u"t");
  ASSERT_TRUE(set_field(e, kTextSlot, u"ab"));
  int32_t c = text_prepare(session, e, 1, 1, 80);
  ASSERT_NE(c, 0);
  // The text changed, so the measurement counts. It is clamped to the document bottom: min(80, 200
  // - 150) = 50.
  EXPECT_EQ(parse(staged(c)).as_array()[0].find(u"height")->as_number(), 50);
}

TEST_F(PrepareTest, PropertyEditsGiveStyleCommands) {
  ASSERT_TRUE(add(uR"({"id":"r","type":"rect","x":3,"y":4,"width":50,"height":60})"));
  int32_t e = begin_properties(1, u"r");
  int32_t c = text_prepare(session, e, 0, 1, 0);
  EXPECT_EQ(staged(c), annotations());  // untouched: no command
  ASSERT_TRUE(send(e, u"{\"type\":\"shape\",\"value\":1}"));
  // A shape change alone leaves the patch empty. The shape travels in the command's own field, and
  // the staged rect becomes an ellipse.
  EXPECT_EQ(to_json(property_patch(edit(e))), u"{}");
  c = text_prepare(session, e, 1, 1, 0);
  EXPECT_EQ(to_json(parse(staged(c)).as_array()[0]),
            u"{\"id\":\"r\",\"type\":\"ellipse\",\"x\":3,\"y\":4,\"width\":50,\"height\":60,\"opacity\":1,\"stroke\":3,"
            u"\"color\":\"#ef4444\"}");
  ASSERT_TRUE(set_field(e, kStrokeSlot, u"7"));
  ASSERT_TRUE(send(e, u"{\"type\":\"color\",\"rgb\":1}"));
  EXPECT_EQ(to_json(property_patch(edit(e))), u"{\"color\":\"#000001\",\"stroke\":7}");
  // Edits on an existing annotation never carry a style patch, only a document command.
  EXPECT_FALSE(patch_of(text_prepare(session, e, 3, 1, 0)));
}

TEST_F(PrepareTest, ToolDefaultsGiveAStylePatchOnly) {
  int32_t e = begin_properties(2);
  // An untouched tool-defaults edit stages the current document with no patch.
  int32_t c = text_prepare(session, e, 0, 1, 0);
  EXPECT_EQ(take(::capture_candidate_document(c)), document_text(session));
  EXPECT_FALSE(patch_of(c));
  ASSERT_TRUE(set_field(e, kStrokeSlot, u"6"));
  c = text_prepare(session, e, 1, 1, 0);
  ASSERT_TRUE(patch_of(c));
  EXPECT_EQ(patch_of(c)->tool, 2);
  EXPECT_EQ(patch_of(c)->values, (Values{{0, 0xF26769}, {1, 1}, {2, 6}}));
  ASSERT_TRUE(candidate_commit(session, c));
  EXPECT_EQ(editor_style_get(style, 2, 2), 6);

  // A patch that would change something needs a style version that can still rise.
  e = begin_properties(2);
  ASSERT_TRUE(set_field(e, kStrokeSlot, u"8"));
  // Sets both versions to the largest int32, so the edit stays fresh but the style version cannot
  // rise, and the changed patch is refused.
  editor_style_session(style)->version = 2147483647;
  edit(e).style_version = 2147483647;
  EXPECT_EQ(text_prepare(session, e, 1, 1, 0), 0);
}

// A numbered rectangle's defaults are written to tool 1.
TEST_F(PrepareTest, NumberedRectangleDefaultsWriteTheShapeTool) {
  int32_t e = begin_properties(1, u"", u"capture.numberedRectangle");
  ASSERT_TRUE(set_field(e, kStrokeSlot, u"9"));
  int32_t c = text_prepare(session, e, 1, 1, 0);
  ASSERT_TRUE(patch_of(c));
  EXPECT_EQ(patch_of(c)->tool, 1);
  EXPECT_EQ(patch_of(c)->values, (Values{{0, 0xF26769}, {1, 1}, {2, 9}}));
}

}  // namespace
}  // namespace qs::features::capture::text_edit

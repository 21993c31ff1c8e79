/*
 * Tests the JSON event path of text edits. Each case sends an event through the fixture and checks
 * the boolean result, and that the edit version rises by exactly one only when the event is
 * accepted. Field events are built from the live field snapshot, so token and expectedVersion
 * match unless a case shifts them on purpose. Other tests cover the colour, shape and step rules
 * of each tool, shape choice beside an invalid field, the wheel reset on parsed events, clamped
 * steps, the numeric field grammar, and the white-space set of text_blank.
 */
#include <gtest/gtest.h>

#include <string>

#include "features/capture/text_edit/edit_test_support.h"
#include "features/capture/text_edit/text_blank.h"
#include "shared/ui/fields/fields.h"

namespace qs::features::capture::text_edit {
namespace {

namespace fields = shared::ui::fields;
using shared::protocol::number_text;
using testing::EditTest;

// A nonzero token_offset sends a token that no longer matches the field. A missing snapshot sends
// version 0.
std::u16string field_event(const TextEdit &edit, int slot, std::u16string_view field_edit, int32_t token_offset = 0) {
  auto field = fields::snapshot(edit.tokens[slot]);
  return u"{\"type\":\"field\",\"id\":\"" + std::u16string(kFieldKeys[slot]) + u"\",\"token\":" +
         number_text(edit.tokens[slot] + token_offset) + u",\"expectedVersion\":" + number_text(field ? field->version : 0) +
         u",\"edit\":" + std::u16string(field_edit) + u"}";
}

// The text is pasted into the JSON unescaped. The C++ text a\\rb therefore becomes the JSON escape
// \r, which is a carriage return after parsing.
std::u16string replace_with(std::u16string_view text, std::u16string_view selection = u"{\"kind\":\"unknown\"}") {
  return u"{\"type\":\"replace\",\"start\":0,\"end\":0,\"text\":\"" + std::u16string(text) + u"\",\"selection\":" +
         std::u16string(selection) + u"}";
}

TEST_F(EditTest, FieldEditsAreReadStrictly) {
  int32_t e = begin_text();
  struct Case {
    std::u16string edit;
    bool accepted;
  };
  const std::u16string max_text(10000, u'a');
  // All cases run in order on one edit. The later undo, redo and undo depend on the history left
  // by the earlier accepted replace.
  const Case cases[] = {
      {replace_with(u"a\\rb"), false},
      {replace_with(u"a", u"{\"kind\":\"unknown\",\"anchor\":0}"), false},
      {replace_with(u"a", u"{\"kind\":\"backward\",\"anchor\":0,\"focus\":0}"), false},
      {replace_with(u"a", u"{\"kind\":\"directed\",\"anchor\":1,\"focus\":32769}"), false},
      {u"{\"type\":\"replace\",\"start\":0,\"end\":0,\"text\":\"a\"}", false},
      {u"{\"type\":\"replace\",\"start\":0,\"end\":0.5,\"text\":\"a\",\"selection\":{\"kind\":\"unknown\"}}", false},
      {u"{\"type\":\"replace\",\"start\":32769,\"end\":0,\"text\":\"a\",\"selection\":{\"kind\":\"unknown\"}}", false},
      {u"{\"type\":\"replace\",\"start\":0,\"end\":0,\"text\":1,\"selection\":{\"kind\":\"unknown\"}}", false},
      {u"{\"type\":\"Replace\",\"start\":0,\"end\":0,\"text\":\"a\",\"selection\":{\"kind\":\"unknown\"}}", false},
      {replace_with(max_text + u"a"), false},
      {replace_with(max_text), true},
      {u"{\"type\":\"select\",\"selection\":{\"kind\":\"directed\",\"anchor\":5,\"focus\":2}}", true},
      {u"{\"type\":\"undo\"}", true},
      {u"{\"type\":\"redo\"}", true},
      {u"{\"type\":\"undo\"}", true},
      {u"{\"type\":\"compositionStart\",\"start\":0,\"end\":0,\"selection\":{\"kind\":\"undirected\",\"anchor\":0,\"focus\":0}}", true},
      {u"{\"type\":\"compositionUpdate\",\"text\":\"\\u3042\",\"selection\":{\"kind\":\"unknown\"}}", true},
      {u"{\"type\":\"compositionCommit\",\"text\":\"\\u3042\",\"selection\":{\"kind\":\"unknown\"}}", true},
  };
  for (const Case &c : cases) {
    // The version is captured per case, so each case proves an increment of exactly zero or one.
    int32_t version = edit(e).version;
    EXPECT_EQ(send(e, field_event(edit(e), kTextSlot, c.edit)), c.accepted) << shared::protocol::utf8(c.edit).substr(0, 120);
    EXPECT_EQ(edit(e).version, version + (c.accepted ? 1 : 0));
  }
  // Another field's token, a stale version and a shape field edit are refused.
  EXPECT_FALSE(send(e, field_event(edit(e), kTextSlot, replace_with(u"a"), 1)));
  // A version one behind the current one is refused by the version check in text_event_json.
  EXPECT_FALSE(text_event_json(session, e, edit(e).version - 1, field_event(edit(e), kTextSlot, replace_with(u"a"))));
  text_retire(e);
  ASSERT_TRUE(add(uR"({"id":"r","type":"rect","x":3,"y":4,"width":50,"height":60})"));
  e = begin_properties(1, u"r");
  // The shape field refuses text edits even with a correct token and version.
  EXPECT_FALSE(send(e, field_event(edit(e), kShapeSlot, u"{\"type\":\"replace\",\"start\":0,\"end\":1,\"text\":\"1\",\"selection\":{\"kind\":\"unknown\"}}")));
  EXPECT_TRUE(send(e, field_event(edit(e), kStrokeSlot, replace_with(u"1"))));
  // Inserting "1" at offset 0, in front of the existing stroke text, makes the value 13.
  EXPECT_EQ(edit(e).current.stroke, 13);
  EXPECT_EQ(edit(e).active_field, u"style.stroke");
}

TEST_F(EditTest, ColourShapeStepUndoRedoByTool) {
  ASSERT_TRUE(add(uR"({"id":"r","type":"rect","x":3,"y":4,"width":50,"height":60})"));
  ASSERT_TRUE(add(uR"({"id":"a","type":"arrow","x":3,"y":4,"x2":50,"y2":60})"));
  ASSERT_TRUE(add(uR"({"id":"m","type":"mosaic","x":3,"y":4,"width":50,"height":60})"));
  ASSERT_TRUE(add(uR"({"id":"c","type":"redact","x":3,"y":4,"width":50,"height":60})"));
  struct Case {
    int32_t tool;
    std::u16string_view id;
    std::u16string_view event;
    bool accepted;
  };
  // Tool 3 starts a new text edit. Other tools edit the annotation with the given id. Each case
  // uses a fresh edit, so the version ends at 0 or 1.
  const Case cases[] = {
      {3, u"", u"{\"type\":\"color\",\"rgb\":16777215}", true},
      {3, u"", u"{\"type\":\"color\",\"rgb\":16777216}", false},
      {4, u"m", u"{\"type\":\"color\",\"rgb\":1}", false},
      {1, u"r", u"{\"type\":\"shape\",\"value\":2}", false},
      {1, u"r", u"{\"type\":\"shape\",\"value\":0}", true},
      {4, u"c", u"{\"type\":\"shape\",\"value\":2}", true},
      {2, u"a", u"{\"type\":\"shape\",\"value\":0}", false},
      {3, u"", u"{\"type\":\"step\",\"id\":\"style.opacity\",\"delta\":0}", false},
      {3, u"", u"{\"type\":\"step\",\"id\":\"style.opacity\",\"delta\":2}", false},
      {3, u"", u"{\"type\":\"step\",\"id\":\"style.color\",\"delta\":1}", false},
      {3, u"", u"{\"type\":\"step\",\"id\":\"style.fontSize\",\"delta\":1}", true},
      {3, u"", u"{\"type\":\"undo\"}", false},  // nothing typed yet
      {3, u"", u"{\"type\":\"Undo\"}", false},
      {3, u"", u"[]", false},
  };
  for (const Case &c : cases) {
    int32_t e = c.tool == 3 ? begin_text() : begin_properties(c.tool, c.id);
    ASSERT_NE(e, 0);
    EXPECT_EQ(send(e, c.event), c.accepted) << c.tool << " " << shared::protocol::utf8(c.event);
    // A refused event must leave the version at 0, including the refused step with delta 0 or 2.
    EXPECT_EQ(edit(e).version, c.accepted ? 1 : 0);
    text_retire(e);
  }
}

TEST_F(EditTest, ShapeWaitsForValidFieldsThatAreShown) {
  ASSERT_TRUE(add(uR"({"id":"m","type":"mosaic","x":3,"y":4,"width":50,"height":60})"));
  ASSERT_TRUE(add(uR"({"id":"c","type":"redact","x":3,"y":4,"width":50,"height":60})"));
  int32_t mosaic = begin_properties(4, u"m");
  // The invalid block size makes the mosaic edit report an error, which blocks its shape choice.
  ASSERT_TRUE(set_field(mosaic, kBlockSizeSlot, u"x"));
  EXPECT_FALSE(send(mosaic, u"{\"type\":\"shape\",\"value\":0}"));
  text_retire(mosaic);
  int32_t cover = begin_properties(4, u"c");
  auto block = fields::snapshot(edit(cover).tokens[kBlockSizeSlot]);
  // The redact edit gets the same invalid block size, yet its shape choice is still accepted.
  ASSERT_TRUE(fields::apply(block->token, block->key, block->version,
                            fields::FieldEdit::replace(0, 2, u"x", fields::FieldSelection::unknown())));
  EXPECT_TRUE(send(cover, u"{\"type\":\"shape\",\"value\":1}"));
  EXPECT_EQ(edit(cover).current.shape, 1);
  EXPECT_EQ(edit(cover).active_field, u"style.shape");
  // Undo and redo act on style.shape because the shape event made it the active field.
  EXPECT_TRUE(send(cover, u"{\"type\":\"undo\"}"));
  EXPECT_EQ(edit(cover).current.shape, 0);
  EXPECT_TRUE(send(cover, u"{\"type\":\"redo\"}"));
  EXPECT_EQ(edit(cover).current.shape, 1);
}

TEST_F(EditTest, TheWheelEndsWithEveryParsedEvent) {
  int32_t e = begin_text();
  edit(e).wheel_target = u"style.opacity";
  edit(e).wheel_delta = 0.5;
  // Neither bad JSON nor input too long for the request reader touches the wheel state.
  EXPECT_FALSE(send(e, u"not json"));
  EXPECT_FALSE(send(e, std::u16string(65537, u' ')));
  EXPECT_EQ(edit(e).wheel_delta, 0.5);
  // A parsed object of unknown type is refused but still clears the wheel.
  EXPECT_FALSE(send(e, u"{\"type\":\"nothing\"}"));
  EXPECT_EQ(edit(e).wheel_target, u"");
  EXPECT_EQ(edit(e).wheel_delta, 0);
}

TEST_F(EditTest, StepsStayInRangeAndKeepTheBaseValue) {
  ASSERT_TRUE(add(uR"({"id":"t","type":"text","x":1,"y":2,"width":30,"height":20,"text":"a","opacity":0.57})"));
  int32_t e = begin_text(kExistingAnnotation, u"t");
  EXPECT_EQ(edit(e).current.opacity, 0.57);
  EXPECT_TRUE(send(e, u"{\"type\":\"color\",\"rgb\":1}"));
  // A colour change keeps the loaded opacity 0.57, even though its displayed text is
  // 56.99999999999999.
  EXPECT_EQ(edit(e).current.opacity, 0.57);  // the untouched text maps back to the loaded value
  text_retire(e);
  e = begin_text();
  EXPECT_TRUE(send(e, u"{\"type\":\"step\",\"id\":\"style.opacity\",\"delta\":1}"));
  // The step returned true, but the version stays 0 because opacity was already at its top.
  EXPECT_EQ(edit(e).version, 0);  // already at 100 %
  EXPECT_TRUE(send(e, u"{\"type\":\"step\",\"id\":\"style.opacity\",\"delta\":-1}"));
  EXPECT_EQ(field(e, kOpacitySlot), u"99");
  EXPECT_EQ(edit(e).version, 1);
  EXPECT_EQ(edit(e).active_field, u"style.opacity");
  ASSERT_TRUE(set_field(e, kFontSizeSlot, u"abc"));
  // Font size text that is not a number refuses a step.
  EXPECT_FALSE(send(e, u"{\"type\":\"step\",\"id\":\"style.fontSize\",\"delta\":1}"));
  ASSERT_TRUE(set_field(e, kFontSizeSlot, u"128"));
  int32_t version = edit(e).version;
  // 128 is already the top, so stepping up returns true with no version change.
  EXPECT_TRUE(text_step_property(edit(e), u"style.fontSize", 64, true));
  EXPECT_EQ(edit(e).version, version);
  // -200 steps clamp to the minimum, shown as 8.
  EXPECT_TRUE(text_step_property(edit(e), u"style.fontSize", -200, true));
  EXPECT_EQ(field(e, kFontSizeSlot), u"8");
  EXPECT_EQ(edit(e).active_field, u"style.fontSize");  // kept from the field edit
}

TEST(TextNumeric, FieldGrammarAndRanges) {
  struct Case {
    std::u16string_view text;
    int property;
    std::optional<double> value;
  };
  // Property 3 accepts surrounding white space, exponents and leading zeros, but refuses a
  // trailing dot, hex, units and values below 8. Property 1 reads percent and divides by 100.
  // Property 5 takes integers only.
  const Case cases[] = {
      {u" 24 ", 3, 24},    {u"\t24\n", 3, 24},  {u"24.", 3, {}},     {u"2e1", 3, 20},      {u"0x18", 3, {}},
      {u"24px", 3, {}},    {u"", 3, {}},        {u"8", 3, 8},        {u"7.9", 3, {}},      {u"+5e1", 3, 50},
      {u"1e", 3, {}},      {u"1.2.3", 3, {}},   {u"--1", 3, {}},     {u"0010", 3, 10},     {u"1e400", 3, {}},
      {u"50", 1, 0.5},     {u"100", 1, 1},      {u"101", 1, {}},     {u"-1", 1, {}},       {u".5", 1, 0.005},
      {u"1e-400", 1, 0},   {u"-0", 1, 0},       {u"12.5", 5, {}},    {u"12", 5, 12},       {u"2.5", 2, 2.5},
      {u"5.e-1", 2, {}},   {u"2", 4, 2},        {u"3", 4, {}},       {u"Infinity", 2, {}}, {u"1 2", 2, {}},
  };
  for (const Case &c : cases) {
    fields::FieldSnapshot field;
    field.text = c.text;
    EXPECT_EQ(text_numeric(field, c.property), c.value) << shared::protocol::utf8(c.text) << " " << c.property;
  }
  fields::FieldSnapshot composing;
  composing.text = u"24";
  composing.marked = fields::MarkedRange{0, 0};
  // While a composition is marked, the field has no numeric value.
  EXPECT_EQ(text_numeric(composing, 3), std::nullopt);
  // The decimal text keeps full double precision, which is why the loaded opacity must not be
  // re-read from its text.
  EXPECT_EQ(text_decimal(100 * 0.57), u"56.99999999999999");
  EXPECT_EQ(text_decimal(24), u"24");
}

TEST(TextBlank, WhiteSpaceCodePoints) {
  // The empty text counts as blank.
  EXPECT_TRUE(text_blank(u""));
  EXPECT_TRUE(text_blank(u" \t\n\r\v\f"));
  EXPECT_TRUE(text_blank(u"\u3000\u00a0\u0085\u1680\u2000\u200a\u2028\u2029\u202f\u205f"));
  // The zero-width space is not white space, and neither is an emoji made of a surrogate pair.
  EXPECT_FALSE(text_blank(u"\u200b"));
  EXPECT_FALSE(text_blank(u" a "));
  EXPECT_FALSE(text_blank(u"\U0001F600"));
}

}  // namespace
}  // namespace qs::features::capture::text_edit

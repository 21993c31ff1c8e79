/*
 * Checks the frames a text edit writes for its text field (text mode 1) and its properties panel
 * (text mode 0). It covers several things: every frame decodes across openers, edit states and
 * surface sizes; what the text field entry holds and when it loses focus or goes stale; which
 * surfaces are refused; how a field entry reports an error; and which property descriptors each
 * tool and shape shows. The fixture seeds one annotation of each kind that the edits open on. Its
 * helpers wrap text_frame with a default 100 by 40 surface at scale 1 with dark 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "features/capture/text_edit/edit_test_support.h"
#include "shared/ui/fields/fields.h"
#include "shared/ui/frame/frame.h"

namespace qs::features::capture::text_edit {
namespace {

namespace fields = shared::ui::fields;
namespace frame = shared::ui::frame;
using capture::testing::parse;
using testing::EditTest;

// Each test starts from a core holding a text, rect, arrow, mosaic and redact annotation with ids
// t, r, a, m and c, so edits can open on an existing annotation by id.
class FrameTest : public EditTest {
 protected:
  void SetUp() override {
    EditTest::SetUp();
    // The text holds a line break, so the raw text "a\nb" is three units long and the caret of an
    // existing text edit sits at 3.
    ASSERT_TRUE(add(uR"({"id":"t","type":"text","x":1,"y":2,"width":30,"height":20,"text":"a\nb"})"));
    ASSERT_TRUE(add(uR"({"id":"r","type":"rect","x":3,"y":4,"width":50,"height":60})"));
    ASSERT_TRUE(add(uR"({"id":"a","type":"arrow","x":3,"y":4,"x2":50,"y2":60})"));
    ASSERT_TRUE(add(uR"({"id":"m","type":"mosaic","x":3,"y":4,"width":50,"height":60})"));
    ASSERT_TRUE(add(uR"({"id":"c","type":"redact","x":3,"y":4,"width":50,"height":60})"));
  }
  // Forwards to text_frame for the fixture's session, so a test only names the arguments it
  // varies.
  std::u16string frame_text(int32_t e, int32_t text_mode, int32_t dark = 0, double width = 100, double height = 40,
                            double scale = 1) {
    return text_frame(session, e, text_mode, dark, width, height, scale);
  }
  // The editable-field entry of the text mode frame.
  Value text_entry(int32_t e, double scale = 1) {
    // The scale passes through to the frame, so the entry's fontSize follows it: the stored 24
    // becomes 48 at scale 2.
    Value f = parse(frame_text(e, 1, 0, 100, 40, scale));
    return f.find(u"editableFields")->as_array()[0];
  }
};

// Crosses nine openers, five edit states, six surfaces, both dark values and both text modes, and
// requires every frame to decode. Text mode 1 is tried only for text tool edits.
TEST_F(FrameTest, EveryFrameWrittenDecodes) {
  using Opener = std::function<int32_t()>;
  const Opener opens[] = {
      [&] { return begin_text(); },
      [&] { return begin_text(kExistingAnnotation, u"t"); },
      [&] { return begin_text(kToolDefaults); },
      [&] { return begin_properties(1, u"r"); },
      [&] { return begin_properties(1); },
      [&] { return begin_properties(1, u"", u"capture.numberedRectangle"); },
      [&] { return begin_properties(2, u"a"); },
      [&] { return begin_properties(4, u"m"); },
      [&] { return begin_properties(4, u"c"); },
  };
  // States an edit can be in: fresh, pointer over and on controls, an invalid field, a
  // composition, and stale.
  const std::function<void(int32_t)> states[] = {
      [](int32_t) {},
      [&](int32_t e) {
        // Pointer and focus state set straight on the edit, naming controls by their ids, so the
        // panel is drawn with a pressed control, a hovered control and an active field.
        edit(e).pressed_id = u"style.opacity.increase";
        edit(e).hover_id = u"style.shape.1";
        edit(e).active_field = u"style.opacity";
      },
      [&](int32_t e) { set_field(e, kOpacitySlot, u"abc"); },
      [&](int32_t e) {
        // Starts an input-method composition on the opacity field, using the token, key and
        // version of its snapshot, so the frame is drawn with a marked range.
        auto field = fields::snapshot(edit(e).tokens[kOpacitySlot]);
        fields::apply(field->token, field->key, field->version,
                      fields::FieldEdit::composition_start(0, 1, fields::FieldSelection::directed(1, 0)));
      },
      [&](int32_t e) { (void)e; add(uR"({"id":"x","type":"rect","x":3,"y":4,"width":5,"height":6})"); },
  };
  struct Surface {
    double width, height, scale;
  };
  // The last two surfaces are the accepted extremes that SurfaceChecks probes: a width of 1000000
  // at scale 16 passes, while 1000001 or scale 17 is refused.
  const Surface surfaces[] = {{309, 30, 1}, {309, 16, 1}, {309, 15, 1}, {50, 30, 1}, {1000000, 1000000, 16}, {1, 1, 1.0 / 65536}};
  int frames = 0;
  for (const Opener &open : opens) {
    for (const auto &state : states) {
      SetUp();  // a fresh core for every edit and state
      int32_t e = open();
      ASSERT_NE(e, 0);
      state(e);
      for (const Surface &s : surfaces) {
        for (int32_t dark : {0, 1}) {
          for (int32_t text_mode : {0, 1}) {
            // Only a text tool edit has a text field, so the other edits are drawn in panel mode
            // only.
            if (text_mode == 1 && edit(e).tool != kTextTool) continue;
            std::u16string text = frame_text(e, text_mode, dark, s.width, s.height, s.scale);
            auto decoded = frame::decode(text);
            // On failure, prints the frame as UTF-8 and the decoder's message.
            EXPECT_TRUE(decoded.ok()) << shared::protocol::utf8(text) << "\n"
                                      << (decoded.ok() ? "" : shared::protocol::utf8(decoded.error().message));
            ++frames;
          }
        }
      }
    }
  }
  // A lower bound on the frame count, so loops that skip most of their cases fail the test.
  EXPECT_GT(frames, 500);
}

// Covers the text field entry of an existing text edit: its full JSON, font size under scale,
// focus after panel input, the stale entry once the document changes, and the empty frame of a
// tool-defaults edit.
TEST_F(FrameTest, TextModeEntry) {
  int32_t e = begin_text(kExistingAnnotation, u"t");
  EXPECT_EQ(to_json(text_entry(e)),
            u"{\"id\":\"annotation.text\",\"token\":1,\"version\":0,\"raw\":\"a\\nb\",\"selection\":{\"kind\":\"directed\","
            u"\"anchor\":3,\"focus\":3},\"marked\":null,\"canUndo\":false,\"canRedo\":false,\"error\":\"\",\"x\":0,\"y\":0,"
            u"\"width\":100,\"height\":40,\"fontSize\":24,\"weight\":\"semibold\",\"color\":\"#ef4444\",\"opacity\":1,"
            u"\"multiline\":true,\"enabled\":true,\"readOnly\":false,\"focused\":true,\"label\":\"画布文字编辑\","
            u"\"tooltip\":\"编辑标注文字\"}");
  EXPECT_EQ(text_entry(e, 2).find(u"fontSize")->as_number(), 48);
  // Picking a colour keeps the text field focused, but stepping the font size control takes the
  // focus off it.
  ASSERT_TRUE(send(e, u"{\"type\":\"color\",\"rgb\":1}"));
  EXPECT_TRUE(text_entry(e).find(u"focused")->as_bool());
  ASSERT_TRUE(send(e, u"{\"type\":\"step\",\"id\":\"style.fontSize\",\"delta\":1}"));
  EXPECT_FALSE(text_entry(e).find(u"focused")->as_bool());
  // Adding an annotation raises the image revision, so the open edit is no longer fresh and its
  // entry becomes disabled and read-only with the stale message.
  ASSERT_TRUE(add(uR"({"id":"x","type":"rect","x":3,"y":4,"width":5,"height":6})"));
  Value stale = text_entry(e);
  EXPECT_FALSE(stale.find(u"enabled")->as_bool());
  EXPECT_TRUE(stale.find(u"readOnly")->as_bool());
  EXPECT_EQ(stale.find(u"error")->as_string(), u"The screenshot or defaults changed; reopen this edit");
  text_retire(e);
  // A tool-defaults text edit opens no text slot, so its text-mode frame has no commands and no
  // editable fields.
  e = begin_text(kToolDefaults);
  EXPECT_EQ(frame_text(e, 1),
            u"{\"ok\":true,\"commands\":[],\"overlayCommands\":[],\"semantics\":[],\"editableFields\":[],\"cursor\":\"default\"}");
}

TEST_F(FrameTest, SurfaceChecks) {
  int32_t e = begin_text();
  const std::u16string bad = u"{\"ok\":false,\"error\":{\"code\":\"invalid_input\",\"message\":\"Invalid text surface\"}}";
  const double nan = std::nan("");
  // Refused surfaces: zero or over-limit width, zero height, NaN, scale 17 or 0, dark 2 and text
  // mode 2 all give the same invalid_input reply.
  EXPECT_EQ(frame_text(e, 1, 0, 0), bad);
  EXPECT_EQ(frame_text(e, 1, 0, 1000001), bad);
  EXPECT_EQ(frame_text(e, 1, 0, 100, 0), bad);
  EXPECT_EQ(frame_text(e, 1, 0, nan), bad);
  EXPECT_EQ(frame_text(e, 1, 0, 100, 40, 17), bad);
  EXPECT_EQ(frame_text(e, 1, 0, 100, 40, 0), bad);
  EXPECT_EQ(frame_text(e, 1, 2), bad);
  EXPECT_EQ(frame_text(e, 2), bad);
  EXPECT_NE(frame_text(e, 1, 0, 1000000, 40, 16), bad);
  EXPECT_NE(frame_text(e, 0, 1, 1000000, 40, 1.0 / 65536), bad);
  // A handle other than the session's open edit finds no current edit, so the reply is closed_edit
  // rather than a surface error.
  EXPECT_EQ(text_frame(session, e + 1, 1, 0, 100, 40, 1),
            u"{\"ok\":false,\"error\":{\"code\":\"closed_edit\",\"message\":\"The text edit is no longer active\"}}");
}

// A mosaic's opacity field is replaced from 0 to 3 with "abc".
TEST_F(FrameTest, FieldEntryErrors) {
  int32_t e = begin_properties(4, u"m");
  auto opacity = fields::snapshot(edit(e).tokens[kOpacitySlot]);
  ASSERT_TRUE(fields::apply(opacity->token, opacity->key, opacity->version,
                            fields::FieldEdit::replace(0, 3, u"abc", fields::FieldSelection::unknown())));
  // Hidden for a mosaic, yet its entry names the problem; composing it hides the message.
  EXPECT_EQ(text_frame_field(edit(e), opacity->token).find(u"error")->as_string(),
            u"Opacity must be a number between 0 and 100");
  // The replace raised the field's version by one, so the composition must name version + 1 to be
  // applied.
  ASSERT_TRUE(fields::apply(opacity->token, opacity->key, opacity->version + 1,
                            fields::FieldEdit::composition_start(0, 0, fields::FieldSelection::unknown())));
  EXPECT_EQ(text_frame_field(edit(e), opacity->token).find(u"error")->as_string(), u"");
  // Token 0 never names an open field, so the entry is null.
  EXPECT_TRUE(text_frame_field(edit(e), 0).is_null());
}

// Lists the descriptor ids per tool and shape, and checks a few descriptor values: shape control
// width, shape value, an emptied stroke and the numbered rectangle's set.
TEST_F(FrameTest, DescriptorsPerEdit) {
  auto ids = [&](int32_t e) {
    std::u16string list;
    Value descriptors = property_descriptors(edit(e));
    for (const Value &d : descriptors.as_array()) list += d.find(u"id")->as_string() + u" ";
    return list;
  };
  int32_t e = begin_text();
  EXPECT_EQ(ids(e), u"style.color style.opacity style.fontSize ");
  Value text_list = property_descriptors(edit(e));
  EXPECT_EQ(text_list.as_array()[0].find(u"tooltip")->as_string(), u"文字颜色");
  // The opacity of 1 is shown through a displayScale of 100, hence displayText "100" and a 0 to
  // 100 range.
  EXPECT_EQ(to_json(text_list.as_array()[1]),
            u"{\"id\":\"style.opacity\",\"kind\":\"number\",\"label\":\"透明度\",\"tooltip\":\"文字透明度（百分比）\",\"property\":1,"
            u"\"min\":0,\"max\":100,\"step\":1,\"displayScale\":100,\"width\":54,\"labelWidth\":35,\"displayText\":\"100\"}");
  text_retire(e);

  e = begin_properties(4, u"m");
  EXPECT_EQ(ids(e), u"style.shape style.blockSize ");
  Value shape = property_descriptors(edit(e)).as_array()[0];
  EXPECT_EQ(shape.find(u"width")->as_number(), 78);
  EXPECT_EQ(shape.find(u"value")->as_number(), 2);
  // Switching the mosaic to shape 0 replaces the block size control with colour and opacity.
  ASSERT_TRUE(send(e, u"{\"type\":\"shape\",\"value\":0}"));
  EXPECT_EQ(ids(e), u"style.shape style.color style.opacity ");
  text_retire(e);

  e = begin_properties(1, u"r");
  EXPECT_EQ(ids(e), u"style.shape style.color style.opacity style.stroke ");
  EXPECT_EQ(property_descriptors(edit(e)).as_array()[0].find(u"width")->as_number(), 52);
  // An emptied stroke field is shown as empty display text instead of falling back to the stored
  // stroke.
  ASSERT_TRUE(set_field(e, kStrokeSlot, u""));
  EXPECT_EQ(property_descriptors(edit(e)).as_array()[3].find(u"displayText")->as_string(), u"");
  text_retire(e);

  // A contributed numbered rectangle gets no shape control, since a contribution keeps the shape
  // slot closed.
  EXPECT_EQ(ids(begin_properties(1, u"", u"capture.numberedRectangle")), u"style.color style.opacity style.stroke ");
}

}  // namespace
}  // namespace qs::features::capture::text_edit

/*
 * Tests the properties panel through its public functions: layout numbers from fixed descriptors,
 * and frames serialized, decoded by the shared frame decoder and read back through its slots. The
 * fixtures are JSON texts for a colour swatch, a two-option shape and a stroke number descriptor,
 * plus the stroke's field entry; all and panel combine them into inputs.
 */
#include "features/capture/ui/properties_panel.h"

#include <gtest/gtest.h>

#include "shared/protocol/json_io.h"
#include "shared/ui/frame/frame.h"

namespace qs::features::capture::ui {
namespace {

using shared::protocol::Array;
using shared::protocol::to_json;
namespace frame = shared::ui::frame;

// value() is called without a check, so every fixture text must parse.
Value json(std::u16string_view text) {
  return shared::protocol::parse_json(text, shared::protocol::ParseOptions{1 << 20, 64, true}).value();
}

const char16_t kColor[] = uR"({"id":"style.color","kind":"color","label":"颜色","tooltip":"标注颜色","width":22,"labelWidth":24})";
const char16_t kShape[] =
    uR"({"id":"style.shape","kind":"choice","label":"形状","tooltip":"标注形状","labelWidth":24,"width":52,"value":1,"options":[)"
    uR"({"id":"style.shape.0","value":0,"label":"方框","icon":"rectangle"},{"id":"style.shape.1","value":1,"label":"圆框","icon":"ellipse"}]})";
const char16_t kStroke[] =
    uR"({"id":"style.stroke","kind":"number","label":"线宽","tooltip":"线宽","property":2,"min":1,"max":96,"step":1,"displayScale":1,"width":54,"labelWidth":24,"displayText":"4"})";
const char16_t kStrokeField[] =
    uR"({"id":"style.stroke","token":3,"version":0,"raw":"4","selection":{"kind":"unknown"},"marked":null,"canUndo":false,"canRedo":false,"error":""})";

// The stroke field sits second among six entries, with nulls in the other slots; find_field
// matches by id, so the position does not affect lookup. The default 400 by 30 surface fits all
// three controls, whose natural width is 221.
PropertiesFrameInput panel(std::u16string_view descriptors, double width = 400, double height = 30) {
  PropertiesFrameInput in;
  in.descriptors = json(descriptors);
  in.fields = json(u"[null," + std::u16string(kStrokeField) + u",null,null,null,null]");
  in.color = u"#f26769";
  in.width = width;
  in.height = height;
  return in;
}

// The frame decodes; answers it for slot checks.
frame::Frame decoded(const PropertiesFrameInput &in) {
  // Serializing and decoding makes each test also prove the decoder accepts the frame. On failure
  // the message is recorded and an empty Frame returned, so later checks fail instead of crashing.
  auto result = frame::decode(to_json(text_properties_frame(in)));
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : shared::protocol::utf8(result.error().message));
  return result.ok() ? result.value() : frame::Frame{};
}

// Joins up to three descriptor texts into a JSON array, skipping empty arguments.
std::u16string all(std::u16string_view a, std::u16string_view b = u"", std::u16string_view c = u"") {
  std::u16string list = u"[" + std::u16string(a);
  for (std::u16string_view d : {b, c}) {
    if (!d.empty()) list += u"," + std::u16string(d);
  }
  return list + u"]";
}

TEST(PropertyLayout, WidthsAndNaturalSize) {
  auto layout = property_layout(json(all(kShape, kColor, kStroke)));
  ASSERT_EQ(layout.size(), 3u);
  // Trace: the shape control is at 4 + 24 + 3 = 31 with label width 26, and the colour control at
  // 31 + 52 + 8 + 27 = 118. The stroke control is at 118 + 22 + 8 + 27 = 175, with width min(54,
  // 42). The panel is 175 + 42 + 4 = 221 wide.
  EXPECT_EQ(layout[0].label_x, 4);
  EXPECT_EQ(layout[0].control_x, 31);
  EXPECT_EQ(layout[0].label_width, 26);
  EXPECT_EQ(layout[1].control_x, 118);
  EXPECT_EQ(layout[2].control_x, 175);
  EXPECT_EQ(layout[2].control_width, 42);  // the stroke text is short
  EXPECT_EQ(property_panel_width(layout), 221);

  // The bare 7 is skipped, and the out-of-range 5000 falls back to 54. The number width is 8 × 5 +
  // 18 = 58, so the next label starts at 4 + 58 + 8 = 70.
  auto five = property_layout(json(u"[{\"kind\":\"number\",\"width\":100,\"displayText\":\"12345\"},7,{\"width\":5000}]"));
  ASSERT_EQ(five.size(), 2u);
  EXPECT_EQ(five[0].control_width, 58);
  EXPECT_EQ(five[0].control_x, 4);  // no label
  EXPECT_EQ(five[0].label_width, 0);
  EXPECT_EQ(five[1].control_width, 54);
  EXPECT_EQ(five[1].label_x, 70);

  EXPECT_TRUE(property_layout(json(u"{}")).empty());
  // The 16-element limit is inclusive: 17 copies give nothing and 16 give a full layout.
  EXPECT_TRUE(property_layout(Value(Array(17, json(kColor)))).empty());
  EXPECT_EQ(property_layout(Value(Array(16, json(kColor)))).size(), 16u);
  EXPECT_EQ(property_panel_width({}), 8);
}

TEST(PropertiesFrame, RowsAndSteppers) {
  // At height 30 the row is 22 high with top 4, and the 42-wide box with steppers leaves 42 - 18
  // for text.
  frame::Frame full = decoded(panel(all(kStroke), 100, 30));
  ASSERT_EQ(full.fields.size(), 1u);
  EXPECT_EQ(full.fields[0].number(frame::field_slot::kY), 6);  // T 4 + 2
  EXPECT_EQ(full.fields[0].number(frame::field_slot::kWidth), 42 - 18);
  EXPECT_EQ(full.semantics.size(), 2u);  // two steppers
  // Height 16 still meets the 16-point stepper threshold, so both stepper entries remain and the
  // field is 16 - 4 high. At 15 they disappear and the field widens to 42 - 6.
  frame::Frame low = decoded(panel(all(kStroke), 100, 16));
  EXPECT_EQ(low.semantics.size(), 2u);
  EXPECT_EQ(low.fields[0].number(frame::field_slot::kHeight), 12);
  frame::Frame lower = decoded(panel(all(kStroke), 100, 15));
  EXPECT_EQ(lower.semantics.size(), 0u);
  EXPECT_EQ(lower.fields[0].number(frame::field_slot::kWidth), 42 - 6);
  // Cut by the surface: the field is 31 - 31 = 0 wide at width 31.
  frame::Frame cut = decoded(panel(all(kStroke), 31, 30));
  EXPECT_EQ(cut.fields[0].number(frame::field_slot::kWidth), 0);
  // Without its field entry a number shows only its label.
  PropertiesFrameInput missing = panel(all(kStroke));
  // Six nulls leave the stroke descriptor without a field entry.
  missing.fields = Value(Array(6));
  frame::Frame label_only = decoded(missing);
  EXPECT_EQ(label_only.layers[0].size(), 1u);
  EXPECT_TRUE(label_only.fields.empty());
}

TEST(PropertiesFrame, SwatchCommandsAndEntry) {
  PropertiesFrameInput in = panel(all(kColor));
  in.pressed_id = u"style.color";
  in.dark = true;
  Value f = text_properties_frame(in);
  // A pressed swatch in dark mode: strong stroke of width 2, with an 18-point circle at x 31 + (22
  // - 18) / 2 = 33 and y (30 - 18) / 2 = 6, while its entry covers the whole 22-point square.
  EXPECT_EQ(to_json(*f.find(u"commands")),
            u"[{\"x\":4,\"y\":4,\"width\":26,\"height\":22,\"type\":\"text\",\"text\":\"颜色\",\"size\":11,\"color\":\"#c4c4cc\","
            u"\"valign\":\"center\",\"singleLine\":true},{\"x\":33,\"y\":6,\"width\":18,\"height\":18,\"type\":\"rect\","
            u"\"radius\":9,\"fill\":\"#f26769\",\"stroke\":\"#eeeeee\",\"lineWidth\":2}]");
  EXPECT_EQ(to_json(*f.find(u"semantics")),
            u"[{\"x\":31,\"y\":4,\"width\":22,\"height\":22,\"id\":\"style.color\",\"role\":\"button\",\"label\":\"颜色\","
            u"\"tooltip\":\"标注颜色\",\"enabled\":true,\"focused\":false}]");
}

TEST(PropertiesFrame, ShapeOptions) {
  PropertiesFrameInput in = panel(all(kShape));
  frame::Frame f = decoded(in);
  // Value 1 selects the second option, whose label carries the selection suffix.
  ASSERT_EQ(f.semantics.size(), 2u);
  EXPECT_EQ(f.semantics[1].texts[frame::semantic_slot::kLabel], u"圆框（已选）");
  EXPECT_EQ(f.semantics[1].number(frame::semantic_slot::kValue), 1);
  EXPECT_EQ(f.semantics[0].number(frame::semantic_slot::kValue), 0);
  EXPECT_EQ(f.layers[0].size(), 1u + 1 + 2 + 1);  // label, track, two icons, one selection

  // control_x 31 leaves 25 points, under one 26-point option, so only the caption is drawn.
  in.width = 31 + 25;  // narrower than one option
  EXPECT_EQ(decoded(in).semantics.size(), 0u);
  EXPECT_EQ(decoded(in).layers[0].size(), 1u);
}

TEST(PropertiesFrame, StaleAndInvalidStates) {
  PropertiesFrameInput in = panel(all(kShape, kColor, kStroke));
  // A pressed stepper and a hovered shape option give two highlights, which the stale frame must
  // drop.
  in.pressed_id = u"style.stroke.increase";
  in.hover_id = u"style.shape.0";
  in.active_field = u"style.stroke";

  frame::Frame live = decoded(in);
  EXPECT_EQ(live.cursor, frame::kPointingHand);
  EXPECT_EQ(live.fields[0].value(frame::field_slot::kFocused), 1);
  size_t live_commands = live.layers[0].size();

  in.fresh = false;
  frame::Frame stale = decoded(in);
  EXPECT_EQ(stale.cursor, frame::kDefault);
  // Once fresh is false every entry, the swatch included, is disabled.
  for (const auto &s : stale.semantics) EXPECT_EQ(s.value(frame::semantic_slot::kEnabled), 0);
  EXPECT_EQ(stale.fields[0].value(frame::field_slot::kEnabled), 0);
  EXPECT_EQ(stale.fields[0].value(frame::field_slot::kReadOnly), 1);
  EXPECT_EQ(stale.fields[0].value(frame::field_slot::kFocused), 0);
  EXPECT_EQ(stale.layers[0].size(), live_commands - 2);  // no hover or stepper highlight

  in.fresh = true;
  in.valid = false;
  // With valid false but fresh true, interactive_ is false: options and steppers are disabled and
  // options get the fixed tooltip, while the swatch and the field stay enabled.
  frame::Frame invalid = decoded(in);
  for (const auto &s : invalid.semantics) {
    bool swatch = s.texts[frame::semantic_slot::kId] == u"style.color";
    EXPECT_EQ(s.value(frame::semantic_slot::kEnabled), swatch ? 1 : 0) << shared::protocol::utf8(s.texts[0]);
    if (s.texts[0].starts_with(u"style.shape.")) {
      EXPECT_EQ(s.texts[frame::semantic_slot::kTooltip], u"请先完成输入并修正属性值");
    }
  }
  EXPECT_EQ(invalid.fields[0].value(frame::field_slot::kEnabled), 1);
}

}  // namespace
}  // namespace qs::features::capture::ui

// Which properties the panel offers for an edit, with labels, ranges and widths.
#include <span>

#include "features/capture/core/annotation.h"
#include "features/capture/extensions/annotations/panel_properties.h"
#include "features/capture/text_edit/edit_panel.h"
#include "features/capture/text_edit/edit_values.h"
#include "features/capture/ui/properties_panel.h"
#include "shared/protocol/json_io.h"

namespace qs::features::capture::text_edit {
namespace {

using extensions::annotations::numeric_descriptor;
using shared::protocol::Array;
using shared::protocol::Object;

// A fixed 22-wide swatch with a 24-wide label; its kind is "color", so it gets no displayText
// below.
Value color_descriptor(std::u16string_view tooltip) {
  Object d;
  d.append(u"id", Value(kColorKey));
  d.append(u"kind", Value(u"color"));
  d.append(u"label", Value(u"颜色"));
  d.append(u"tooltip", Value(tooltip));
  d.append(u"width", Value(22));
  d.append(u"labelWidth", Value(24));
  return Value(std::move(d));
}

// Opacity is stored from 0 to 1 but shown in percent.
Value opacity_descriptor(std::u16string_view tooltip) {
  // min and max are in shown units; with displayScale 100 a stored 0.5 corresponds to a shown 50.
  Value d = numeric_descriptor(kFieldKeys[kOpacitySlot], u"透明度", 1);
  d.set(u"tooltip", Value(tooltip));
  d.set(u"min", Value(0));
  d.set(u"max", Value(100));
  d.set(u"displayScale", Value(100));
  d.set(u"labelWidth", Value(35));
  return d;
}

Value font_size_descriptor() {
  Value d = numeric_descriptor(kFieldKeys[kFontSizeSlot], u"字号", 3);
  d.set(u"tooltip", Value(u"文字字号"));
  return d;
}

// Tool 1 offers two options and tool 4 three; any other tool gets an empty list and width 0. Each
// option's value is its index, inside the 0 to 2 range that hit-testing accepts.
Value shape_descriptor(int32_t tool, int32_t shape) {
  struct Option {
    std::u16string_view label;
    std::u16string_view icon;
  };
  static constexpr Option kShapeTool[] = {{u"方框", u"rectangle"}, {u"圆框", u"ellipse"}};
  static constexpr Option kCoverTool[] = {{u"实心方框", u"filledRectangle"}, {u"实心圆框", u"filledEllipse"}, {u"马赛克", u"mosaic"}};
  std::span<const Option> options;
  if (tool == 1) options = kShapeTool;
  if (tool == 4) options = kCoverTool;
  Array list;
  for (size_t i = 0; i < options.size(); ++i) {
    Object option;
    // The option id "style.shape.N" is the id an activate event names.
    option.append(u"id", Value(u"style.shape." + shared::protocol::number_text(static_cast<double>(i))));
    option.append(u"value", Value(static_cast<int>(i)));
    option.append(u"label", Value(options[i].label));
    option.append(u"icon", Value(options[i].icon));
    list.emplace_back(std::move(option));
  }
  Object d;
  d.append(u"id", Value(kFieldKeys[kShapeSlot]));
  d.append(u"kind", Value(u"choice"));
  d.append(u"label", Value(u"形状"));
  d.append(u"tooltip", Value(u"标注形状"));
  d.append(u"labelWidth", Value(24));
  d.append(u"width", Value(ui::kOptionWidth * static_cast<double>(options.size())));
  d.append(u"value", Value(shape));
  d.append(u"options", Value(std::move(list)));
  return Value(std::move(d));
}

}  // namespace

// The text tool without a contribution offers colour, opacity and font size. Other edits follow
// the visibility mask: shape, colour, opacity and stroke each by one bit, block size whenever the
// mask is at least 0x20. The list order is the left-to-right order of the controls.
Value property_descriptors(const TextEdit &edit) {
  const int32_t shape = to_int32(edit.current.shape);
  Array list;
  if (edit.tool == kTextTool && edit.contribution.empty()) {
    list.push_back(color_descriptor(u"文字颜色"));
    list.push_back(opacity_descriptor(u"文字透明度（百分比）"));
    list.push_back(font_size_descriptor());
  } else {
    const int32_t mask = extensions::annotations::property_visible_mask(edit.tool, shape, edit.contribution);
    if ((mask & 0x10) != 0) list.push_back(shape_descriptor(edit.tool, shape));
    if ((mask & 0x01) != 0) list.push_back(color_descriptor(u"标注颜色"));
    if ((mask & 0x02) != 0) list.push_back(opacity_descriptor(u"透明度（百分比）"));
    if ((mask & 0x04) != 0) list.push_back(numeric_descriptor(kFieldKeys[kStrokeSlot], u"线宽", 2));
    if (mask >= 0x20) list.push_back(numeric_descriptor(kFieldKeys[kBlockSizeSlot], u"颗粒", 5));
  }
  // Each number control shows its field's raw text rather than the stored value, so text that is
  // mid-edit or invalid appears exactly as typed.
  for (Value &d : list) {
    const Value *kind = d.find(u"kind");
    if (kind == nullptr || kind->as_string() != u"number") continue;
    const Value *id = d.find(u"id");
    d.set(u"displayText", Value(text_raw(text_field(edit, id->as_string()))));
  }
  return Value(std::move(list));
}

// Measured from the same layout that hit-testing builds, so the panel's width and its controls
// agree.
double property_panel_width(const TextEdit &edit) {
  return ui::property_panel_width(ui::property_layout(property_descriptors(edit)));
}

}  // namespace qs::features::capture::text_edit

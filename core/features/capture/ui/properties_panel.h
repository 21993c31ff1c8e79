// The properties panel of the capture editor: a one-row strip with a label and a control
// (colour swatch, shape buttons, or a number field with steppers) per property descriptor.
// The layout here is the one source for drawing, hit testing and the panel's natural size.
#pragma once

#include <string>
#include <vector>

#include "shared/protocol/json.h"

namespace qs::features::capture::ui {

using shared::protocol::Object;
using shared::protocol::Value;

// A new {"x","y","width","height"} object; every command and accessibility entry of core-drawn
// capture panels starts as one and gets its other keys appended.
Object property_rect(double x, double y, double width, double height);

// The place of one descriptor in the strip, in points from the panel's left edge.
struct PropertyLayoutEntry {
  Value descriptor;  // shared with the descriptor array
  double label_x = 0;
  double label_width = 0;
  double control_x = 0;
  double control_width = 0;
};

// Layout of a descriptor array; empty for anything but an array of at most 16 elements.
std::vector<PropertyLayoutEntry> property_layout(const Value &descriptors);

// The size the panel asks for: the last control's right edge plus 4 (8 when empty), 30 high.
double property_panel_width(const std::vector<PropertyLayoutEntry> &layout);
inline constexpr double kPropertyPanelHeight = 30;

// Each shape option is a square button this wide.
inline constexpr double kOptionWidth = 26;
// A shape option's variant: its "value" when that is a number from 0 to 4,096, else -1.
double option_value(const Value &option);

// The one row of controls inside a surface of the given height.
struct PanelRow {
  double height;  // K
  double top;     // T
};
PanelRow panel_row(double surface_height);

// Everything the panel frame is drawn from.
struct PropertiesFrameInput {
  Value descriptors;              // the edit's property descriptors
  Value fields;                   // six field entries (or null) in field order
  std::u16string color;           // "#rrggbb"
  std::u16string active_field;    // the control with keyboard focus
  bool fresh = true;              // the edit still matches its document and style
  bool dark = false;
  std::u16string pressed_id;
  std::u16string hover_id;
  double width = 0;
  double height = 0;
  bool valid = true;              // the edit has no error message
};

// The panel's UI frame object.
Value text_properties_frame(const PropertiesFrameInput &input);

}  // namespace qs::features::capture::ui

/*
 * Supplies the annotation property panel. property_visible_mask chooses which style properties to
 * show for a tool, using editor_style_visible_mask for ordinary drawing. numeric_descriptor builds
 * the JSON for one number field, taking its min and max from the style table, with a step of 1 and
 * fixed widths.
 */
#include "features/capture/extensions/annotations/panel_properties.h"

#include "features/capture/core/annotation.h"
#include "features/capture/editor_style.h"

namespace qs::features::capture::extensions::annotations {

using shared::protocol::Object;
using shared::protocol::Value;

int32_t property_visible_mask(int32_t tool, int32_t shape, std::u16string_view contribution) {
  if (tool < 1 || tool > 4) return 0;
  // Any annotation from a contribution shows nothing, except the numbered rectangle on tool 1. It
  // gets 0x07, which is colour, opacity and stroke, the same style members its drag command reads.
  if (!contribution.empty()) return tool == 1 && contribution == kNumberedRectangle ? 0x07 : 0;
  return editor_style_visible_mask(tool, shape);
}

Value numeric_descriptor(std::u16string_view id, std::u16string_view label, int32_t property) {
  Object d;
  d.append(u"id", Value(id));
  d.append(u"kind", Value(u"number"));
  d.append(u"label", Value(label));
  d.append(u"tooltip", Value(label));
  d.append(u"property", Value(property));
  d.append(u"min", Value(core::editor_style_min(property)));
  d.append(u"max", Value(core::editor_style_max(property)));
  d.append(u"step", Value(1));
  d.append(u"displayScale", Value(1));
  d.append(u"width", Value(54));
  d.append(u"labelWidth", Value(24));
  return Value(std::move(d));
}

}  // namespace qs::features::capture::extensions::annotations

/*
 * Builds the accessibility entry of one control as an object with its scaled rectangle, id, role,
 * label, value, enabled and focused flags and, for sliders, limits. The four-argument overload
 * looks up the rectangle and enabled state and forwards to the full one.
 */
#include "features/video_editor/ui/semantic.h"

#include "features/video_editor/ui/catalogue.h"
#include "features/video_editor/ui/draw.h"
#include "features/video_editor/ui/input.h"

namespace qs::features::video_editor::ui {

using shared::protocol::Object;
using shared::protocol::Value;

Value semantic(const UI &ui, std::u16string_view id, std::u16string_view role, Value value) {
  return semantic(ui, id, role, std::move(value), control_rect(ui, id), enabled(ui, id));
}

Value semantic(const UI &ui, std::u16string_view id, std::u16string_view role, Value value, const Rect &rect,
               bool enabled) {
  Object o;
  o.reserve(12);
  append_rect(o, rect, ui.scale);
  o.append(u"id", Value(id));
  o.append(u"role", Value(role));
  o.append(u"label", Value(semantic_label(ui, id)));
  o.append(u"value", std::move(value));
  o.append(u"enabled", enabled);
  o.append(u"focused", ui.focusId == id);
  if (role == u"slider") {
    // Trim handles stay one millisecond apart: trim-end starts at trimStartMs + 1 and trim-start
    // stops at trimEndMs - 1. The playhead stops at durationMs - 1, and every other slider spans 0
    // to durationMs.
    o.append(u"min", id == u"trim-end" ? ui.trimStartMs + 1 : 0.0);
    double max = ui.model.durationMs;
    if (id == u"trim-start") max = ui.trimEndMs - 1;
    if (id == u"playhead") max = ui.model.durationMs - 1;
    o.append(u"max", max);
  }
  return Value(std::move(o));
}

}  // namespace qs::features::video_editor::ui

// The gesture, keyboard, activation and legacy-layout handlers are not written yet. Until they
// are, input of those kinds is read and checked by the dispatcher and then changes nothing,
// a legacy session draws an empty frame, and controls carry no label.
#include "features/video_editor/ui/catalogue.h"
#include "features/video_editor/ui/input.h"

namespace qs::features::video_editor::ui {

using shared::protocol::Array;
using shared::protocol::Object;
using shared::protocol::Result;
using shared::protocol::Value;

void activate(UI &, Array &, std::u16string_view) {}

void keyboard(UI &, Array &, std::u16string_view, bool, bool) {}

void project_pointer(UI &, Array &, std::u16string_view, double, double) {}

void legacy_pointer(UI &, Array &, std::u16string_view, double, double) {}

Result<bool> project_scroll(UI &, const Value &) { return true; }

Value legacy_frame(UI &ui) {
  Object frame;
  frame.append(u"ok", true);
  frame.append(u"commands", Value(Array{}));
  frame.append(u"semantics", Value(Array{}));
  frame.append(u"cursor", Value(std::u16string(cursor(ui))));
  return Value(std::move(frame));
}

std::u16string semantic_label(const UI &, std::u16string_view) { return {}; }

}  // namespace qs::features::video_editor::ui

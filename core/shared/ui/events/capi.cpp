// C interface of the input event encoders.
#include "quobi/core.h"
#include "runtime/boundary.h"
#include "shared/ui/events/input_events.h"

using qs::runtime::empty_text;
using qs::runtime::make_text;
using qs::runtime::view;

extern "C" {

// Hands the shell's raw arguments to input_event, which does all of the checking, and returns the
// encoded JSON text when it accepts them or empty_text() when it refuses them.
CoreString ui_input_event(int32_t kind, uint32_t flags, CoreString text, double x, double y, double delta_x,
                          double delta_y) {
  auto event = qs::shared::ui::events::input_event(kind, flags, view(text), x, y, delta_x, delta_y);
  return event ? make_text(*event) : empty_text();
}

CoreString ui_text_event(int32_t kind, CoreString id, int32_t token, int32_t expected_version, int32_t start,
                         int32_t end, CoreString text, int32_t selection_kind, int32_t anchor, int32_t focus) {
  // Same pattern for field edits: every check lives in text_event, and a refused edit comes back
  // as empty_text() instead of an event.
  auto event = qs::shared::ui::events::text_event(kind, view(id), token, expected_version, start, end, view(text),
                                                  selection_kind, anchor, focus);
  return event ? make_text(*event) : empty_text();
}

}  // extern "C"

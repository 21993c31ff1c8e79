// C interface of the capture toolbar.
#include "features/capture/toolbar/toolbar.h"
#include "quobi/core.h"
#include "runtime/boundary.h"

namespace toolbar = qs::features::capture::toolbar;
using qs::runtime::view;

namespace {

// Turns an empty result into the runtime's empty text instead of making a text from it, so a frame
// the toolbar refused or a text field with nothing in it reaches the C side as the runtime's one
// empty value.
CoreString text_or_empty(const std::u16string &text) {
  return text.empty() ? qs::runtime::empty_text() : qs::runtime::make_text(text);
}

}  // namespace

extern "C" int32_t capture_toolbar_open(int32_t image_session, int32_t style_session, int32_t snapshot) {
  return toolbar::toolbar_open(image_session, style_session, snapshot);
}

// The C side gets 1 when a registered toolbar was closed and 0 for an unknown handle, because the
// model answers with a bool.
extern "C" int32_t capture_toolbar_close(int32_t toolbar) { return toolbar::toolbar_close(toolbar) ? 1 : 0; }

extern "C" int32_t capture_toolbar_context(int32_t toolbar, CoreString context) {
  return toolbar::toolbar_context(toolbar, view(context)) ? 1 : 0;
}

// Only a dark value of exactly 1 picks the dark colour, so 0, 2 or any other number gets the light
// one.
extern "C" int32_t capture_toolbar_surface_color(int32_t dark) { return toolbar::toolbar_surface_color(dark); }

extern "C" int32_t capture_toolbar_activate(int32_t toolbar, int32_t generation, CoreString id) {
  return toolbar::toolbar_activate(toolbar, generation, view(id));
}

extern "C" int32_t capture_toolbar_ack(int32_t toolbar, int32_t ticket, int32_t result, CoreString message) {
  return toolbar::toolbar_ack(toolbar, ticket, result, view(message));
}

extern "C" int32_t capture_toolbar_tool_enabled(int32_t toolbar, int32_t kind) {
  return toolbar::toolbar_tool_enabled(toolbar, kind);
}

// Passes through the model's -1 for an unknown toolbar or field, so callers must tell -1 apart
// from real values such as a generation or a ticket.
extern "C" double capture_toolbar_value(int32_t toolbar, int32_t field) { return toolbar::toolbar_value(toolbar, field); }

extern "C" CoreString capture_toolbar_text(int32_t toolbar, int32_t field) {
  return text_or_empty(toolbar::toolbar_text(toolbar, field));
}

extern "C" int32_t capture_toolbar_event(int32_t toolbar, int32_t generation, CoreString event) {
  return toolbar::toolbar_event(toolbar, generation, view(event));
}

// A refused frame comes back from the model as "" and reaches the caller as empty text.
extern "C" CoreString capture_toolbar_frame(int32_t toolbar, int32_t dark, double width) {
  return text_or_empty(toolbar::toolbar_frame(toolbar, dark, width));
}

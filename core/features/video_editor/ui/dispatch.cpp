// The event handler: one input or status event read, dispatched by its "type" and answered
// with the effects it produced, the capture flag and the cursor.
#include "features/video_editor/ui/catalogue.h"
#include "features/video_editor/ui/effects.h"
#include "features/video_editor/ui/input.h"
#include "features/video_editor/ui/session.h"
#include "features/video_editor/ui/status.h"
#include "features/video_editor/ui/video_ui.h"
#include "shared/protocol/request.h"

namespace qs::features::video_editor::ui {

namespace {

// Errors from field reading return before any state changes, while valid events update ui in place
// and may append to effects. The boolean is always true on success; status events return whatever
// status_event gives.
Result<bool> dispatch(UI &ui, Array &effects, std::u16string_view type, const Value &event) {
  if (type == u"appearance") {
    QS_TRY(mode, string(event, u"mode"));
    if (mode != u"dark" && mode != u"light") {
      return CoreError{u"invalid_appearance", u"Appearance must be dark or light"};
    }
    ui.appearance = std::move(mode);
  } else if (is_status_event(type)) {
    return status_event(ui, effects, type, event);
  } else if (type == u"cancel") {
    cancel(ui, effects);
    ui.cropMode = false;
    close_rate_menu(ui);
    ui.speedMenuOpen = false;
    ui.hoverId.clear();
  } else if (type == u"activate") {
    QS_TRY(id, string(event, u"id"));
    // Any ongoing interaction is cancelled before activation, so activating an identifier never
    // runs on top of a half-finished drag.
    cancel(ui, effects);
    activate(ui, effects, id);
  } else if (type == u"key") {
    QS_TRY(key, string(event, u"key"));
    QS_TRY(mod, boolean(event, u"mod"));
    QS_TRY(shift, boolean(event, u"shift"));
    keyboard(ui, effects, key, mod, shift);
  } else if (type == u"scroll") {
    // Outside project mode a scroll event is accepted and ignored.
    if (ui.project_mode()) return project_scroll(ui, event);
  } else if (type == u"pointerDown" || type == u"pointerMove" || type == u"pointerUp") {
    QS_TRY(x, number(event, u"x"));
    QS_TRY(y, number(event, u"y"));
    // The viewport check comes after x and y are read, so an event lacking coordinates reports the
    // missing field rather than the missing frame.
    if (!ui.frameReady) return CoreError{u"missing_viewport", u"Call frame before pointer input"};
    if (ui.project_mode()) {
      // Pointer coordinates arrive in scaled pixels and are divided by ui.scale into the layout
      // units that hit testing uses.
      project_pointer(ui, effects, type, x / ui.scale, y / ui.scale);
    } else {
      legacy_pointer(ui, effects, type, x / ui.scale, y / ui.scale);
    }
  } else {
    return CoreError{u"invalid_event", u"Unknown shared UI event"};
  }
  return true;
}

}  // namespace

Result<Value> event(int32_t handle, std::u16string_view text) {
  QS_TRY(ui, session(handle));
  QS_TRY(object, ui_input_object(text));
  QS_TRY(type, string(object, u"type"));
  Array effects;
  // A failed dispatch returns its error here, so no reply object is built and the effects gathered
  // so far are dropped.
  QS_TRY(handled, dispatch(*ui, effects, type, object));
  (void)handled;
  Object reply = shared::protocol::ok_object();
  reply.append(u"effects", Value(std::move(effects)));
  // capture is true whenever some control still holds the pointer after this event.
  reply.append(u"capture", !ui->captureId.empty());
  reply.append(u"cursor", Value(std::u16string(cursor(*ui))));
  return Value(std::move(reply));
}

}  // namespace qs::features::video_editor::ui

// C interface of text and property edits.
#include "features/capture/text_edit/edit_panel.h"
#include "features/capture/text_edit/text_edit.h"
#include "quobi/core.h"
#include "runtime/boundary.h"

namespace edit = qs::features::capture::text_edit;
using qs::runtime::make_text;
using qs::runtime::view;

// The id text is only viewed for the call. The caller still owns it and releases it afterwards, as
// the Text helper of the tests does.
extern "C" int32_t capture_text_begin(int32_t session, int32_t style, int32_t mode, CoreString id,
                                      double expected_revision, double x, double y, double width, double height) {
  // Arguments go through unchanged, and the int32 result of edit::text_begin is returned as is.
  return edit::text_begin(session, style, mode, view(id), expected_revision, x, y, width, height);
}

extern "C" int32_t capture_properties_begin(int32_t session, int32_t style, int32_t tool, CoreString id,
                                            CoreString contribution, double expected_revision) {
  return edit::properties_begin(session, style, tool, view(id), view(contribution), expected_revision);
}

extern "C" int32_t capture_text_cancel(int32_t session, int32_t edit, int32_t version) {
  return edit::text_cancel(session, edit, version);
}

extern "C" double capture_text_measured_height(int32_t session, int32_t edit, int32_t version, double measured) {
  return edit::text_measured_height(session, edit, version, measured);
}

extern "C" int32_t capture_text_prepare(int32_t session, int32_t edit, int32_t version, int32_t purpose,
                                        double measured) {
  return edit::text_prepare(session, edit, version, purpose, measured);
}

// The bool from text_event_json becomes 1 or 0, since the C interface has no bool.
extern "C" int32_t capture_text_event_json(int32_t session, int32_t edit, int32_t version, CoreString event) {
  return edit::text_event_json(session, edit, version, view(event)) ? 1 : 0;
}

extern "C" int32_t capture_text_ui_event(int32_t session, int32_t edit, int32_t version, CoreString event,
                                         double width, double height) {
  return edit::text_ui_event(session, edit, version, view(event), width, height);
}

// make_text wraps the frame JSON in a new CoreString that the caller must release, as take in the
// tests does.
extern "C" CoreString capture_text_frame(int32_t session, int32_t edit, int32_t text_mode, int32_t dark, double width,
                                         double height, double scale) {
  return make_text(edit::text_frame(session, edit, text_mode, dark, width, height, scale));
}

// Like the frame, the field text comes back as a new CoreString for the caller to release.
extern "C" CoreString capture_text_text(int32_t session, int32_t edit, int32_t field) {
  return make_text(edit::text_text(session, edit, field));
}

extern "C" double capture_text_value(int32_t session, int32_t edit, int32_t field) {
  return edit::text_value(session, edit, field);
}

// Returns the snapshot text as a new CoreString. The caller releases it.
extern "C" CoreString capture_text_snapshot(int32_t session, int32_t edit) {
  return make_text(edit::text_snapshot(session, edit));
}

// C interface of the legacy video document: export profile, edit plan, timeline helpers and
// legacy edit sessions.
#include "features/video_editor/core/legacy_document/export_profile.h"
#include "features/video_editor/core/legacy_document/session.h"
#include "features/video_editor/core/legacy_document/timeline.h"
#include "features/video_editor/core/legacy_document/timeline_plan.h"
#include "quobi/core.h"
#include "runtime/boundary.h"

namespace legacy = qs::features::video_editor::core::legacy_document;
using qs::runtime::make_text;
using qs::runtime::view;
using qs::shared::protocol::response;
using qs::shared::protocol::Result;
using qs::shared::protocol::Value;

// Runs the export profile on request text and hands the reply text back as a CoreString; a refused
// request comes back inside that text, not as a failed call.
extern "C" CoreString export_profile(CoreString request) { return make_text(legacy::export_profile_text(view(request))); }

// Same text-in, text-out shape as export_profile, for the legacy edit plan.
extern "C" CoreString edit_plan(CoreString request) { return make_text(legacy::edit_plan_text(view(request))); }

// The timeline helpers pass their arguments through unchanged and answer a bare double, with no
// ok/error envelope around it.
extern "C" double video_timeline_trim_boundary(int32_t edge, double value, double start, double end, double duration,
                                               double minimum_gap) {
  return legacy::timeline_trim_boundary(edge, value, start, end, duration, minimum_gap);
}

extern "C" double video_timeline_tick_step(double span, double width, double minimum_spacing) {
  return legacy::timeline_tick_step(span, width, minimum_spacing);
}

extern "C" double video_timeline_time_for_x(double x, double duration, double left, double width) {
  return legacy::timeline_time_for_x(x, duration, left, width);
}

extern "C" double video_timeline_x_for_time(double time, double duration, double left, double width) {
  return legacy::timeline_x_for_time(time, duration, left, width);
}

// Each session call runs inside response, which turns the lambda's Result into a CoreString, so a
// refused open, command, seek or snapshot is still answered as text.
extern "C" CoreString video_open(CoreString source, CoreString draft) {
  return response([&]() -> Result<Value> { return legacy::video_open(view(source), view(draft)); });
}

// The session is named by the int32 passed in; the command arrives as text and is read by the
// legacy session code.
extern "C" CoreString video_command(int32_t session, CoreString command) {
  return response([&]() -> Result<Value> { return legacy::video_command(session, view(command)); });
}

extern "C" CoreString video_seek(int32_t session, double source_ms) {
  return response([&]() -> Result<Value> { return legacy::video_seek(session, source_ms); });
}

extern "C" CoreString video_snapshot(int32_t session) {
  return response([&]() -> Result<Value> { return legacy::video_snapshot(session); });
}

// Unlike the other session calls, the source time comes back as a bare double, without the
// response wrapper.
extern "C" double video_source_time(int32_t session, double output_ms) {
  return legacy::video_source_time(session, output_ms);
}

// Answers nothing, so the caller gets no reply either way.
extern "C" void video_dispose(int32_t session) { legacy::video_dispose(session); }

// C interface of video project sessions and media plans.
#include "features/video_editor/core/media_plan.h"
#include "features/video_editor/core/session.h"
#include "quobi/core.h"
#include "runtime/boundary.h"

namespace project = qs::features::video_editor::core;
using qs::runtime::make_text;
using qs::runtime::view;

// Opening, snapshot and command each return their outcome as text built by make_text, with inputs
// converted from CoreString by view.
extern "C" CoreString video_project_open(CoreString source, CoreString draft) {
  return make_text(project::project_open_text(view(source), view(draft)));
}

extern "C" CoreString video_project_snapshot(int32_t session) {
  return make_text(project::project_snapshot_text(session));
}

extern "C" CoreString video_project_command(int32_t session, CoreString request) {
  return make_text(project::project_command_text(session, view(request)));
}

// Both close calls return nothing, so the caller gets no sign of whether the session or plan
// existed.
extern "C" void video_project_close(int32_t session) { project::close_session(session); }

// A plan handle is opened from a session number. The value, number and clip-number readers below
// forward the plan, track, index and field codes unchanged.
extern "C" int32_t video_media_plan_open(int32_t session) { return project::media_plan_open(session); }

extern "C" void video_media_plan_close(int32_t plan) { project::media_plan_close(plan); }

extern "C" int32_t video_media_plan_value(int32_t plan, int32_t field) { return project::media_plan_value(plan, field); }

extern "C" double video_media_plan_number(int32_t plan, int32_t index) { return project::media_plan_number(plan, index); }

extern "C" double video_media_plan_clip_number(int32_t plan, int32_t track, int32_t index, int32_t field) {
  return project::media_plan_clip_number(plan, track, index, field);
}

/*
 * Snapshots a session's current project into a numeric MediaPlan and serves its fields by integer
 * handle. media_plan_open copies the project through frozen into a plan owned by the registry, so
 * later edits to the session don't reach it, and media_plan_close drops it. The getters look the
 * handle up on every call and read -1 for an unknown handle or an out-of-range field, index or
 * track. The registry lives in the runtime core state rather than in the session, so a plan
 * outlives the session it came from.
 */
#include "features/video_editor/core/media_plan.h"

#include <algorithm>
#include <memory>

#include "features/video_editor/core/session.h"
#include "runtime/registry.h"
#include "runtime/state.h"

namespace qs::features::video_editor::core {

namespace {

struct MediaPlanState {
  // As the tests show, handles start at 1, at most kMaxMediaPlans plans are open at once, and a
  // closed handle's number is not given out again.
  runtime::Registry<MediaPlan> plans{1, kMaxMediaPlans};
};

// Every function here reaches the same registry through the shared core state, so resetting that
// state starts numbering over.
runtime::Registry<MediaPlan> &plans() { return runtime::core_state().get<MediaPlanState>().plans; }

MediaPlan frozen(const Project &project) {
  MediaPlan plan;
  plan.width = project.source.width;
  plan.height = project.source.height;
  plan.quality = project.preset == Preset::Quality;
  plan.muted = project.muted;
  int64_t output = 0;
  // The output length is the latest end of any clip. It is taken before the muted skip, so muted
  // audio still counts: with video ending at 90000 and audio at 150000, the plan reports 150000.
  for (const Clip &clip : project.clips) {
    output = std::max(output, clip.end());
    // When the project is muted, audio clips are left out, so track 1 stays empty and field 3
    // reads 0.
    if (!clip.is_video() && project.muted) continue;
    // The inner order is start, source start, source end and duration, which is the field order
    // media_plan_clip_number reads.
    plan.tracks[clip.is_video() ? 0 : 1].push_back({static_cast<double>(clip.start),
                                                     static_cast<double>(clip.source_start),
                                                     static_cast<double>(clip.source_end),
                                                     static_cast<double>(clip.duration)});
  }
  // With no crop set, the plan reports the whole source frame.
  const Crop crop = project.crop.value_or(Crop{0, 0, project.source.width, project.source.height});
  plan.numbers = {static_cast<double>(output),
                  static_cast<double>(project.source.duration_ms),
                  static_cast<double>(crop.x),
                  static_cast<double>(crop.y),
                  static_cast<double>(crop.width),
                  static_cast<double>(crop.height)};
  return plan;
}

}  // namespace

int32_t media_plan_open(int32_t session_number) {
  auto &registry = plans();
  // Fullness is checked before the session lookup, so a full registry refuses even for a valid
  // session.
  if (registry.full()) return 0;
  auto live = session(session_number);
  if (!live) return 0;
  // A session's project keeps its clips in time order, which is the order of the tracks.
  return registry.open(std::make_shared<MediaPlan>(frozen(*(*live)->state->project)));
}

void media_plan_close(int32_t plan) { plans().close(plan); }

int32_t media_plan_value(int32_t handle, int32_t field) {
  const MediaPlan *plan = plans().get(handle);
  if (plan == nullptr) return -1;
  switch (field) {
    case 0: return plan->width;
    case 1: return plan->height;
    case 2: return static_cast<int32_t>(plan->tracks[0].size());
    case 3: return static_cast<int32_t>(plan->tracks[1].size());
    case 4: return plan->quality ? 1 : 0;
    case 5: return plan->muted ? 1 : 0;
    default: return -1;
  }
}

double media_plan_number(int32_t handle, int32_t index) {
  const MediaPlan *plan = plans().get(handle);
  if (plan == nullptr || index < 0 || index >= static_cast<int32_t>(plan->numbers.size())) return -1;
  return plan->numbers[static_cast<size_t>(index)];
}

double media_plan_clip_number(int32_t handle, int32_t track, int32_t index, int32_t field) {
  const MediaPlan *plan = plans().get(handle);
  // The track and field are checked before indexing the fixed arrays. The clip index is checked
  // against the track's length just below.
  if (plan == nullptr || track < 0 || track > 1 || index < 0 || field < 0 || field > 3) return -1;
  const auto &clips = plan->tracks[static_cast<size_t>(track)];
  if (static_cast<size_t>(index) >= clips.size()) return -1;
  return clips[static_cast<size_t>(index)][static_cast<size_t>(field)];
}

void preset_media_plan_counter_for_testing(int32_t next) { plans().preset_counter_for_testing(next); }

}  // namespace qs::features::video_editor::core

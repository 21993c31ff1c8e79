// Media plans: frozen numeric copies of one revision of a project session, which the media
// layer builds its preview and export from while later edits go on. Read by typed getters;
// anything unknown reads -1.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qs::features::video_editor::core {

inline constexpr size_t kMaxMediaPlans = 64;

struct MediaPlan {
  int32_t width = 0;
  int32_t height = 0;
  bool quality = false;
  bool muted = false;
  // Output duration in ticks, source duration in ms, crop x, y, width, height.
  std::array<double, 6> numbers{};
  // Per track (0 video, 1 audio, empty when muted), per clip in time order: startTicks,
  // sourceStartTicks, sourceEndTicks, durationTicks.
  std::array<std::vector<std::array<double, 4>>, 2> tracks;
};

// A new plan of the session's current revision: its handle, or 0 (64 plans open, handles
// exhausted, or no such session).
int32_t media_plan_open(int32_t session);
// An unknown handle is ignored.
void media_plan_close(int32_t plan);

// 0 width, 1 height, 2 video clips, 3 audio clips, 4 quality, 5 muted.
int32_t media_plan_value(int32_t plan, int32_t field);
// The numbers above by index.
double media_plan_number(int32_t plan, int32_t index);
// Track 0 video or 1 audio, clip index, field 0 to 3.
double media_plan_clip_number(int32_t plan, int32_t track, int32_t index, int32_t field);

// Test hook: moves the handle counter.
void preset_media_plan_counter_for_testing(int32_t next);

}  // namespace qs::features::video_editor::core

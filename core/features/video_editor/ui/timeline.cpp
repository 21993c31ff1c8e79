/*
 * Lookups and small rules over the project timeline: clips by id or control identifier and gaps by
 * identifier, through maps held by the project model; clips of one track in time order through
 * TrackClips; and the selection, where a selected gap hides the clip selection. Integer truncation
 * gives gap identifiers and frame snapping. Source-to-output mapping walks the model's retained
 * segments in order.
 */
#include "features/video_editor/ui/timeline.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "features/video_editor/ui/session.h"

namespace qs::features::video_editor::ui {

namespace {

// 9223372036854775808.0 is 2^63, which a double holds exactly, so the tests saturate before the
// cast can overflow. Values in range are truncated toward zero.
int64_t truncate_int64(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

void append_decimal(std::u16string &out, int64_t value) {
  char digits[24];
  // The longest 64-bit decimal is 20 characters, so 24 bytes leave room for the terminator.
  int n = std::snprintf(digits, sizeof(digits), "%lld", static_cast<long long>(value));
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char16_t>(digits[i]));
}

// Linear search through the table; -1 when the id is absent.
template <size_t N>
int index_in(const std::array<std::u16string_view, N> &table, std::u16string_view id) {
  for (size_t i = 0; i < N; ++i) {
    if (table[i] == id) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

TrackClips project_clips(const UI &ui, ClipKind kind) { return TrackClips(project(ui), kind); }

const std::vector<ProjectGap> &project_gaps(const UI &ui) { return project(ui).gaps; }

// A gap from 30000.7 to 120000 ticks gets the identifier "gap:30000:120000".
std::u16string project_gap_id(double startTicks, double endTicks) {
  std::u16string id = u"gap:";
  append_decimal(id, truncate_int64(startTicks));
  id.push_back(u':');
  append_decimal(id, truncate_int64(endTicks));
  return id;
}

const ProjectGap *project_gap_target(const UI &ui, std::u16string_view id) {
  const ProjectModel &p = project(ui);
  // An empty id, as after a selection is cleared, never matches a gap.
  if (id.empty()) return nullptr;
  auto it = p.gap_by_id.find(std::u16string(id));
  return it == p.gap_by_id.end() ? nullptr : &p.gaps[it->second];
}

const ProjectClip *project_clip(const UI &ui, std::u16string_view id) {
  const ProjectModel &p = project(ui);
  auto it = p.clip_by_id.find(std::u16string(id));
  return it == p.clip_by_id.end() ? nullptr : &p.clips[it->second];
}

const ProjectClip *project_clip_target(const UI &ui, std::u16string_view target) {
  const ProjectModel &p = project(ui);
  auto it = p.clip_by_target.find(std::u16string(target));
  return it == p.clip_by_target.end() ? nullptr : &p.clips[it->second];
}

const ProjectClip *project_selected(const UI &ui) {
  // A gap selection takes precedence over the stored clip id.
  if (!ui.selectedGapId.empty()) return nullptr;
  return project_clip(ui, ui.selectedClipId);
}

const ProjectClip *project_select(UI &ui, std::u16string_view id) {
  const ProjectClip *clip = project_clip(ui, id);
  // An unknown id leaves the selection and the trim as they were.
  if (clip == nullptr) return nullptr;
  ui.selectedGapId.clear();
  ui.selectedClipId = clip->id;
  ui.trimSourceStartTicks = clip->sourceStartTicks;
  ui.trimSourceEndTicks = clip->sourceEndTicks;
  return clip;
}

int project_video_index(const UI &ui, std::u16string_view id) {
  TrackClips video = project_clips(ui, ClipKind::Video);
  for (size_t i = 0; i < video.size(); ++i) {
    if (video[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

bool project_can_slow(const UI &ui) {
  const ProjectClip *clip = project_selected(ui);
  if (clip == nullptr || !clip->is_video()) return false;
  // A video clip with no link group may always be slowed.
  if (clip->linkGroup.empty()) return true;
  for (const ProjectClip &audio : project_clips(ui, ClipKind::Audio)) {
    // Any audio clip in the same group forbids slowing; a group with no audio clip does not.
    if (audio.linkGroup == clip->linkGroup) return false;
  }
  return true;
}

bool project_handle_visible(const UI &ui, std::u16string_view handle) {
  const ProjectClip *clip = project_selected(ui);
  // Handles of an audio clip are hidden while the audio track is hidden.
  if (clip == nullptr || (!clip->is_video() && !ui.audioTrackVisible)) return false;
  double edge = clip->startTicks + (handle == u"project-trim-start" ? 0 : clip->durationTicks);
  double ms = edge / kTicksPerMs;
  // Both ends of the visible span count as visible.
  return ui.viewportStartMs <= ms && ms <= ui.viewportStartMs + ui.viewportSpanMs;
}

int rate_index(std::u16string_view id) { return index_in(rate_ids, id); }

int clip_rate_index(std::u16string_view id) { return index_in(clip_rate_ids, id); }

int32_t truncate_int32(double value) {
  if (std::isnan(value)) return 0;
  // The 32-bit limits are also exact in a double, so values past them saturate.
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// Adds half a frame and truncates: a value 0.6 frames past a boundary goes to the next boundary.
double snap_to_frame(double ticks) { return static_cast<double>(truncate_int32(ticks / kFrameTicks + 0.5)) * kFrameTicks; }

double source_to_output(const SnapshotModel &model, double ms) {
  for (const Segment &s : model.segments) {
    // Expects the segments in ascending source order. A time inside a removed range maps to the
    // next kept segment's output start; with segments [0,1000)→0 and [3000,5000)→1000, source
    // 2,000 gives 1,000 and source 3,500 gives 1,500.
    if (ms < s.sourceStartMs) return s.outputStartMs;
    if (ms < s.sourceEndMs) return ms + s.outputStartMs - s.sourceStartMs;
  }
  // Times past the last segment map to the last output millisecond.
  return model.outputDurationMs - 1;
}

double output_to_source(const SnapshotModel &model, double ms) {
  // Clamps into [0, outputDurationMs - 1] first; with the segments above, output 1,500 maps back
  // to source 3,500.
  double m = std::max(0.0, std::min(model.outputDurationMs - 1, ms));
  for (const Segment &s : model.segments) {
    if (m < s.outputEndMs) return m + s.sourceStartMs - s.outputStartMs;
  }
  return model.lastSourceEndMs - 1;
}

}  // namespace qs::features::video_editor::ui

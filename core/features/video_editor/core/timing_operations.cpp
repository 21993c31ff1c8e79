// split, setSpeed and trim: the operations that cut a clip or change its length. Their rounding
// multiplies source lengths by frame counts, which reaches about 10^18: it runs in 64-bit
// integers, since doubles are exact only up to 2^53.
#include <algorithm>

#include "features/video_editor/core/operation_rules.h"
#include "features/video_editor/core/readers.h"
#include "shared/protocol/request.h"

namespace qs::features::video_editor::core {

using shared::protocol::CoreError;
using shared::protocol::integer_field;
using shared::protocol::invalid_input;
using shared::protocol::object_field;
using shared::protocol::Value;

namespace {

// Gives every target the source range and duration; with ripple the other clips follow the
// change of length of the first target.
Status resize(Project &project, const std::vector<size_t> &chosen, bool ripple, int64_t source_start,
              int64_t source_end, int64_t duration) {
  // The length check runs before any target is changed, so a too-short duration leaves every clip
  // as it was.
  if (duration < kFrameTicks) return CoreError{u"too_short", u"Result must contain at least one output frame"};
  // A copy of the first target is taken before the loop overwrites it, so the ripple below gets
  // its old start, old end and old duration. For example, shrinking a clip from 90000 to 45000
  // ticks passes its old span and a change of -45000.
  const Clip first = project.clips[chosen.front()];
  for (size_t i : chosen) {
    Clip &clip = project.clips[i];
    clip.source_start = source_start;
    clip.source_end = source_end;
    clip.duration = duration;
  }
  if (!ripple) return std::nullopt;
  // Every clip that is not a target goes through ripple_other, and the first refusal is returned
  // at once.
  for (size_t i = 0; i < project.clips.size(); ++i) {
    if (includes(chosen, i)) continue;
    if (auto refused = ripple_other(project.clips[i], first.start, first.end(), duration - first.duration)) {
      return refused;
    }
  }
  return std::nullopt;
}

}  // namespace

Status split_clip(Project &project, size_t named, const Value &operation, int64_t &next_id) {
  QS_TRY(chosen, linked_targets(project, named, operation));
  // The cut position is read and quantized within 0..kMaxTicks before anything is checked against
  // the clip.
  QS_TRY(at, quantized(operation, u"atTicks", 0, static_cast<double>(kMaxTicks)));
  const Clip cut_clip = project.clips[named];
  // The offset is measured from the named clip's start. Every target is cut at this same offset,
  // so linked clips split at one output position.
  const int64_t offset = at - cut_clip.start;
  if (offset < kFrameTicks || cut_clip.duration - offset < kFrameTicks) {
    return CoreError{u"too_short", u"Split must leave at least one output frame on both sides"};
  }
  // next_id is checked before it is incremented. The single number n becomes the id of every right
  // piece and, when there are two targets, their shared link group.
  if (next_id > kMaxOrdinal - 1) return CoreError{u"id_limit", u"Project identifier space exhausted"};
  const auto n = static_cast<int32_t>(next_id++);

  // Each target's source is cut at the same share of its length as the output position.
  std::vector<int64_t> cuts;
  for (size_t i : chosen) {
    const Clip &clip = project.clips[i];
    // The source cut keeps the clip's speed: cut = source_start + round(length × frames before the
    // cut / total frames). For example, source 0–90000 over 30 frames cut after 10 frames gives 0
    // + round(900000/30) = 30000.
    int64_t frames = offset / kFrameTicks;
    int64_t length = clip.source_end - clip.source_start;
    int64_t cut = clip.source_start + divide_rounded(length * frames, clip.duration / kFrameTicks);
    // Every cut is checked before the clip list is rebuilt, so a refusal here leaves the project
    // untouched.
    if (cut - clip.source_start < kFrameTicks || clip.source_end - cut < kFrameTicks) {
      return CoreError{u"too_short", u"Split must leave at least one source frame on both sides"};
    }
    cuts.push_back(cut);
  }

  std::vector<Clip> pieces;
  pieces.reserve(project.clips.size() + chosen.size());
  // Clips are copied in their existing order, with each target replaced by its left and right
  // pieces side by side. t reads cuts in clip order, which matches the order of chosen only when
  // chosen lists indices ascending.
  for (size_t i = 0, t = 0; i < project.clips.size(); ++i) {
    const Clip &clip = project.clips[i];
    if (!includes(chosen, i)) {
      pieces.push_back(clip);
      continue;
    }
    Clip left = clip;
    left.source_end = cuts[t];
    left.duration = offset;
    Clip right = clip;
    right.id = n;
    right.source_start = cuts[t];
    right.start = at;
    // Every right piece takes the remainder of the named clip's duration, whatever the target's
    // own duration.
    right.duration = cut_clip.duration - offset;
    // A link of 0 means no group. A lone target's right piece is left unlinked.
    right.link = chosen.size() == 2 ? n : 0;
    pieces.push_back(left);
    pieces.push_back(right);
    ++t;
  }
  project.clips = std::move(pieces);
  return std::nullopt;
}

Status speed_clip(Project &project, size_t named, const Value &operation) {
  const bool has_rate = operation.find(u"rate") != nullptr;
  // Exactly one of the two keys must be present. Both or neither are refused.
  if (has_rate == (operation.find(u"targetDurationTicks") != nullptr)) {
    return invalid_input(u"Provide rate or targetDurationTicks, exclusively");
  }
  const Clip clip = project.clips[named];
  int64_t duration = 0;
  if (!has_rate) {
    QS_TRY(target, quantized(operation, u"targetDurationTicks", kFrameTicks, static_cast<double>(kMaxTicks)));
    duration = target;
  } else {
    QS_TRY(rate, object_field(operation, u"rate"));
    QS_TRY(num_value, integer_field(rate, u"num", 1, 1000000));
    QS_TRY(den_value, integer_field(rate, u"den", 1, 1000000));
    const auto num = static_cast<int64_t>(num_value);
    const auto den = static_cast<int64_t>(den_value);
    // This bounds the rate to 0.25–4 without division; 1/5 is refused because 4·1 < 5.
    if (4 * num < den || num > 4 * den) return CoreError{u"unsupported_speed", u"片段速度须在 0.25–4 倍之间。"};
    // The new output length in frames is round(source length × den / (num × frame)). For example,
    // 90000 source ticks at rate 2/1 give half as many frames as the source spans.
    int64_t p = (clip.source_end - clip.source_start) * den;
    int64_t m = num * kFrameTicks;
    if (p < m) return CoreError{u"too_short", u"此速度会使片段不足一帧，请降低速度。"};
    duration = divide_rounded(p, m) * kFrameTicks;
  }
  // Targets are resolved only after the duration is computed from the named clip. resize then
  // gives every linked target that clip's source range.
  QS_TRY(chosen, linked_targets(project, named, operation));
  // Ripple is on unless the request turns it off.
  QS_TRY(ripple, boolean(operation, u"ripple", true));
  return resize(project, chosen, ripple, clip.source_start, clip.source_end, duration);
}

Status trim_clip(Project &project, size_t named, const Value &operation) {
  const Clip clip = project.clips[named];
  const double limit = static_cast<double>(project.source.duration_ms * kTicksPerMs);
  // A bound sent back unchanged is kept exactly, even off the grid; any other is rounded.
  auto bound = [&](std::u16string_view name, int64_t current) -> shared::protocol::Result<int64_t> {
    const Value *member = operation.find(name);
    if (member != nullptr && member->is_number() && member->as_number() == static_cast<double>(current)) {
      return current;
    }
    return quantized(operation, name, 0, limit);
  };
  QS_TRY(source_start, bound(u"sourceStartTicks", clip.source_start));
  QS_TRY(source_end, bound(u"sourceEndTicks", clip.source_end));
  if (source_end - source_start < kFrameTicks) {
    return CoreError{u"too_short", u"Trim must retain at least one source frame"};
  }
  // The new output length keeps the clip's speed: frames = round(new source length × old frames /
  // old source length). For example, trimming 90000 source ticks over 30 frames to 45000 gives
  // round(1350000/90000) = 15 frames.
  int64_t l = (source_end - source_start) * (clip.duration / kFrameTicks);
  int64_t m = clip.source_end - clip.source_start;
  // l < m means the result is below one output frame even before rounding.
  if (l < m) return CoreError{u"too_short", u"Trim must retain at least one output frame"};
  int64_t duration = divide_rounded(l, m) * kFrameTicks;
  QS_TRY(chosen, linked_targets(project, named, operation));
  QS_TRY(ripple, boolean(operation, u"ripple", true));
  return resize(project, chosen, ripple, source_start, source_end, duration);
}

}  // namespace qs::features::video_editor::core

/*
 * Applies one JSON edit operation to a Project in place. apply_operation handles mute, crop and
 * removeGap itself and passes every other type to clip_operation, which first finds the named clip
 * and then dispatches on the type. Operations that may act on a link group get their indexes from
 * linked_targets and targets. Those that close or open time shift the untouched clips, and
 * ripple_other refuses a clip that straddles the edited range. Every path that reaches the end of
 * apply_operation runs validate, which is where overlaps, an empty output and out-of-range bounds
 * surface as errors, as the tests show.
 */
#include "features/video_editor/core/operations.h"

#include <algorithm>

#include "features/video_editor/core/document.h"
#include "features/video_editor/core/operation_rules.h"
#include "features/video_editor/core/readers.h"
#include "shared/protocol/request.h"

namespace qs::features::video_editor::core {

using shared::protocol::CoreError;
using shared::protocol::integer_field;
using shared::protocol::invalid_input;
using shared::protocol::Result;
using shared::protocol::Value;

Result<size_t> find_clip(const Project &project, std::u16string_view id) {
  // Identifiers in a project are canonical, so a text that is not names no clip.
  if (!id.empty()) {
    // The first character picks the kind: 'a' means audio and anything else is tried as video. The
    // rest must parse under that kind's prefix, and the match needs both the kind and the number
    // to agree, so "v9" in a project without it reports unknown_clip.
    ClipKind kind = id[0] == u'a' ? ClipKind::Audio : ClipKind::Video;
    if (auto n = ordinal(id, id_prefix(kind))) {
      for (size_t i = 0; i < project.clips.size(); ++i) {
        if (project.clips[i].kind == kind && project.clips[i].id == *n) return i;
      }
    }
  }
  return CoreError{u"unknown_clip", u"Clip " + std::u16string(id) + u" no longer exists"};
}

Result<std::vector<size_t>> targets(const Project &project, size_t named, bool linked) {
  const Clip &clip = project.clips[named];
  // A link value of 0 means unlinked, and such a clip is acted on alone whatever "linked" says.
  if (clip.link == 0) return std::vector<size_t>{named};
  // Acting on one member of a group alone is refused rather than quietly breaking the group.
  if (!linked) return CoreError{u"linked_clip", u"请先解除音画联动，再单独编辑这个片段。"};
  std::vector<size_t> list;
  // The scan covers every clip, so the list holds the whole group in document order, including the
  // named clip.
  for (size_t i = 0; i < project.clips.size(); ++i) {
    if (project.clips[i].link == clip.link) list.push_back(i);
  }
  return list;
}

Result<std::vector<size_t>> linked_targets(const Project &project, size_t named, const Value &operation) {
  QS_TRY(linked, boolean(operation, u"linked", true));
  return targets(project, named, linked);
}

Status ripple_other(Clip &clip, int64_t a, int64_t b, int64_t delta) {
  // With no change in length nothing moves, and even a straddling clip is accepted.
  if (delta == 0) return std::nullopt;
  // For example, removing [0, 90000) gives a delta of -90000, so a clip starting at 90000 moves to
  // 0.
  if (clip.start >= b) {
    clip.start += delta;
    return std::nullopt;
  }
  // At this point the clip starts before b. If it also ends after a, it overlaps the range and
  // cannot be shifted unambiguously; otherwise it ends at or before a and stays.
  if (clip.end() > a) {
    return CoreError{u"ambiguous_ripple", u"独立音频跨过编辑范围，请关闭合拢或先调整音频位置。"};
  }
  return std::nullopt;
}

namespace {

Status remove_gap(Project &project, const Value &operation) {
  const double max = static_cast<double>(kMaxTicks);
  QS_TRY(start_value, integer_field(operation, u"startTicks", 0, max));
  QS_TRY(end_value, integer_field(operation, u"endTicks", 0, max));
  // Both ends must lie on the grid with a positive length. The test range 30000–31500 is refused
  // here.
  if (start_value >= end_value || !grid(start_value) || !grid(end_value)) {
    return CoreError{u"invalid_gap", u"请选择时间轴上完整的空隙。"};
  }
  const auto start = static_cast<int64_t>(start_value);
  const auto end = static_cast<int64_t>(end_value);

  // The gap must still be there: between two video clips, before the first one, or after the
  // last one up to the end of what audio still covers.
  std::vector<Clip> video;
  // The furthest end counts audio as well, so a trailing gap can reach past the last video clip up
  // to the end of the audio.
  int64_t furthest = 0;
  for (const Clip &clip : project.clips) {
    furthest = std::max(furthest, clip.end());
    if (clip.is_video()) video.push_back(clip);
  }
  // Only the copies are sorted. Consecutive video clips in time order give the gaps, and
  // project.clips keeps its own order.
  std::stable_sort(video.begin(), video.end(), time_less);
  bool found = false;
  int64_t previous_end = 0;
  for (const Clip &clip : video) {
    // The gap must match exactly: a clip starts at end and the video before it ends at start.
    // previous_end starts at 0, so for the first clip a gap from 0 up to its start matches.
    if (clip.start == end && previous_end == start) found = true;
    previous_end = clip.end();
  }
  // This is the trailing case: after the last video clip and ending where the furthest clip ends.
  if (!found && !video.empty() && video.back().end() == start && furthest == end) found = true;
  if (!found) return CoreError{u"invalid_gap", u"空隙已改变，请重新选择。"};

  for (Clip &clip : project.clips) {
    if (!clip.is_video() && clip.start < end && clip.end() > start) {
      return CoreError{u"ambiguous_ripple", u"空隙内仍有独立音频，请先调整音频位置。"};
    }
    // For gap 30000–60000, a clip at 60000 moves back by 30000 to 30000. Clips before the gap stay
    // put.
    if (clip.start >= end) clip.start -= end - start;
  }
  return std::nullopt;
}

Status remove_clip(Project &project, size_t named, const Value &operation) {
  QS_TRY(chosen, linked_targets(project, named, operation));
  QS_TRY(ripple, boolean(operation, u"ripple", true));
  // The range to close comes from the named clip alone and is copied before the list is rebuilt.
  // Its linked partners are dropped with it.
  const Clip removed = project.clips[named];
  std::vector<Clip> kept;
  kept.reserve(project.clips.size());
  for (size_t i = 0; i < project.clips.size(); ++i) {
    if (includes(chosen, i)) continue;
    Clip clip = project.clips[i];
    if (ripple) {
      // With ripple on, every other clip goes through ripple_other with minus the removed
      // duration. With ripple false, every clip keeps its position and a hole stays.
      if (auto refused = ripple_other(clip, removed.start, removed.end(), -removed.duration)) return refused;
    }
    kept.push_back(clip);
  }
  project.clips = std::move(kept);
  return std::nullopt;
}

// Reorder mode of move: the targets leave their place (the hole closes) and go in front of
// another video clip, or after the last one.
Status reorder_clip(Project &project, size_t named, const std::vector<size_t> &chosen, const Value &operation) {
  // At least one target must be video, so a free audio clip cannot be reordered and must use
  // offset.
  if (std::none_of(chosen.begin(), chosen.end(), [&](size_t i) { return project.clips[i].is_video(); })) {
    return CoreError{u"independent_audio_move", u"独立音频请使用时间偏移，不参与视频重排。"};
  }
  const Value *before = operation.find(u"beforeClipId");
  // beforeClipId must be present. A null value means after the last video clip.
  if (before == nullptr || !(before->is_null() || before->is_string())) {
    return invalid_input(u"beforeClipId must be a clip identifier or null");
  }
  std::optional<size_t> anchor;
  if (before->is_string()) {
    QS_TRY(index, find_clip(project, before->as_string()));
    // Anchoring before a clip of the moving group itself leaves the project as it was.
    if (includes(chosen, index)) return std::nullopt;
    if (!project.clips[index].is_video()) return CoreError{u"invalid_move", u"Move target must be on the same track"};
    anchor = index;
  }

  const Clip moved = project.clips[named];
  std::vector<Clip> remaining;
  std::vector<Clip> taken;
  remaining.reserve(project.clips.size());
  std::optional<size_t> anchor_at;  // the anchor's index among the remaining clips
  for (size_t i = 0; i < project.clips.size(); ++i) {
    Clip clip = project.clips[i];
    if (includes(chosen, i)) {
      taken.push_back(clip);
      continue;
    }
    // The hole left by the moved range closes first. Clips at or after its end move back by its
    // duration.
    if (auto refused = ripple_other(clip, moved.start, moved.end(), -moved.duration)) return refused;
    if (anchor && *anchor == i) anchor_at = remaining.size();
    remaining.push_back(clip);
  }

  int64_t insertion = 0;
  if (anchor_at) {
    // The anchor's start is read after the hole has closed, so the insertion point is in the
    // shortened timeline.
    insertion = remaining[*anchor_at].start;
  } else {
    for (const Clip &clip : remaining) {
      if (clip.is_video()) insertion = std::max(insertion, clip.end());
    }
  }
  for (Clip &clip : remaining) {
    // The timeline opens by the moved duration at the insertion point. In kThree, moving v3 before
    // v1 gives insertion 0, so v1 goes to 30000, v2 to 60000, and v3 lands at 0.
    if (clip.start >= insertion) {
      clip.start += moved.duration;
    } else if (insertion < clip.end()) {
      return CoreError{u"ambiguous_ripple", u"独立音频跨过插入位置，请先调整音频位置。"};
    }
  }
  for (Clip &clip : taken) {
    // Each taken clip keeps its offset from the named clip, so a linked partner with the same
    // start lands at the insertion point too.
    clip.start = insertion + (clip.start - moved.start);
    remaining.push_back(clip);
  }
  project.clips = std::move(remaining);
  return std::nullopt;
}

Status move_clip(Project &project, size_t named, const Value &operation) {
  QS_TRY(chosen, linked_targets(project, named, operation));
  // Without startTicks the move is a reorder.
  if (operation.find(u"startTicks") == nullptr) return reorder_clip(project, named, chosen, operation);
  if (operation.find(u"beforeClipId") != nullptr) {
    return invalid_input(u"Provide startTicks or beforeClipId, exclusively");
  }
  const Clip moved = project.clips[named];
  // The start is quantized, and its upper bound keeps the named clip's end within kMaxTicks. The
  // test's 44000 becomes 45000.
  QS_TRY(start, quantized(operation, u"startTicks", 0, static_cast<double>(kMaxTicks - moved.duration)));
  // The whole group shifts by one delta, so linked clips stay in step. Other clips do not ripple,
  // so an overlap is left to validate.
  for (size_t i : chosen) project.clips[i].start += start - moved.start;
  return std::nullopt;
}

Status unlink_clip(Project &project, size_t named) {
  int32_t group = project.clips[named].link;
  if (group == 0) return std::nullopt;
  for (Clip &clip : project.clips) {
    // Every member of the group loses its link, not just the named clip.
    if (clip.link == group) clip.link = 0;
  }
  return std::nullopt;
}

Status offset_clip(Project &project, size_t named, const Value &operation) {
  Clip &clip = project.clips[named];
  // Only unlinked audio may be offset. Linked audio would fall out of step with its video.
  if (clip.is_video() || clip.link != 0) {
    return CoreError{u"linked_audio", u"Offset requires an unlinked audio clip"};
  }
  const double max = static_cast<double>(kMaxTicks);
  // The delta may be negative. For a clip at 30000, -31000 quantizes to -30000, moving it to 0,
  // while -33000 would put it before 0 and validate refuses it.
  QS_TRY(delta, quantized(operation, u"deltaTicks", -max, max));
  clip.start += delta;
  return std::nullopt;
}

Status clip_operation(Project &project, std::u16string_view type, const Value &operation, int64_t &next_id) {
  // The clip is found before the type is matched, so an unknown type on a missing clip
  // reports the clip.
  QS_TRY(clip_id, text(operation, u"clipId"));
  QS_TRY(named, find_clip(project, clip_id));
  // Only split receives next_id, since it is the only operation here that makes new identifiers.
  if (type == u"split") return split_clip(project, named, operation, next_id);
  if (type == u"remove") return remove_clip(project, named, operation);
  if (type == u"move") return move_clip(project, named, operation);
  if (type == u"setSpeed") return speed_clip(project, named, operation);
  if (type == u"trim") return trim_clip(project, named, operation);
  if (type == u"unlink") return unlink_clip(project, named);
  if (type == u"offset") return offset_clip(project, named, operation);
  return CoreError{u"invalid_command", u"Unknown project edit operation"};
}

}  // namespace

Status apply_operation(Project &project, const Value &operation, int64_t &next_id) {
  QS_TRY(type, text(operation, u"type"));
  if (type == u"mute") {
    // muted has no default, so a missing or non-boolean value is refused.
    QS_TRY(muted, boolean(operation, u"muted"));
    project.muted = muted;
  } else if (type == u"crop") {
    // The crop is read against the project's source.
    QS_TRY(crop, crop_value(operation, project.source));
    project.crop = crop;
  } else if (type == u"removeGap") {
    if (auto refused = remove_gap(project, operation)) return refused;
  } else if (auto refused = clip_operation(project, type, operation, next_id)) {
    return refused;
  }
  // validate runs after every kind of operation, even mute, so an operation succeeds only if the
  // whole project is still valid.
  return validate(project);
}

}  // namespace qs::features::video_editor::core

// Pointer and wheel input of the project editor: what lies under the pointer, the gestures
// from press to release (control press, scrubbing, trimming, clip moves with snapping, crop
// drags), and panning and zooming the timeline.
#include <algorithm>
#include <cmath>

#include "features/video_editor/ui/actions.h"
#include "features/video_editor/ui/catalogue.h"
#include "features/video_editor/ui/effects.h"
#include "features/video_editor/ui/input.h"
#include "features/video_editor/ui/session.h"
#include "features/video_editor/ui/status.h"
#include "features/video_editor/ui/timeline.h"

namespace qs::features::video_editor::ui {

namespace {

// Compared with horizontal travel only, in project_update_move; a clip released before travelling
// this far counts as a click.
constexpr double kMoveThreshold = 3;  // layout units of travel before a press becomes a move
constexpr double kSnapTolerance = 6;  // layout units

// Tested before the toolbar, the trim handles and the clips in project_hit, so these controls win
// wherever they overlap the timeline.
constexpr std::u16string_view kHeader[] = {u"undo", u"redo",    u"export", u"start",       u"backward",
                                           u"play", u"forward", u"end",    u"preview-rate"};
// In crop mode these are the only hit candidates, tried in this order.
constexpr std::u16string_view kCropTargets[] = {u"project-crop-region", u"project-crop-apply", u"project-crop-cancel",
                                                u"project-crop-reset"};

bool is_trim_handle(std::u16string_view id) { return id == u"project-trim-start" || id == u"project-trim-end"; }

// A disabled control cannot be hit, so the point falls through to the next candidate in
// project_hit's order.
bool over(const UI &ui, std::u16string_view id, double x, double y) {
  return enabled(ui, id) && contains(control_rect(ui, id), x, y);
}

// The open menu's items, else its button; nothing else can be hit while a menu is open.
template <size_t N>
std::u16string menu_hit(const UI &ui, const std::array<std::u16string_view, N> &items, std::u16string_view button,
                        double x, double y) {
  for (std::u16string_view item : items) {
    if (over(ui, item, x, y)) return std::u16string(item);
  }
  // The button is matched by its rectangle alone, without the enabled check, so it can close its
  // own menu.
  if (contains(control_rect(ui, button), x, y)) return std::u16string(button);
  return {};
}

// Two clips linked to each other move together.
bool moves_with(const ProjectClip &clip, const ProjectClip &other) {
  // An empty linkGroup links a clip to nothing but itself, so two unlinked clips never match
  // through their equal empty groups.
  return &clip == &other || (!clip.linkGroup.empty() && other.linkGroup == clip.linkGroup);
}

double truncated_frame(double ticks) { return static_cast<double>(truncate_int32(ticks / kFrameTicks)) * kFrameTicks; }

void crop_pointer(UI &ui, Array &effects, std::u16string_view type, double x, double y) {
  if (type == u"pointerDown") project_cancel(ui, effects);
  ui.hoverId = project_hit(ui, x, y);
  if (type == u"pointerDown") {
    ui.captureId = ui.hoverId;
    if (!ui.captureId.empty()) ui.focusId = ui.captureId;
    if (ui.captureId == u"project-crop-region") {
      ui.cropRectBeforeDrag = ui.cropRect;
      const SourcePoint anchor = project_crop_point(ui, x, y);
      ui.cropAnchorX = anchor.x;
      ui.cropAnchorY = anchor.y;
      ui.cropRect = {anchor.x, anchor.y, 0, 0};
    }
  } else if (type == u"pointerMove") {
    if (ui.captureId == u"project-crop-region") project_crop_drag(ui, x, y);
  } else {
    // The capture is moved out and then cleared, because a moved-from string is not guaranteed
    // empty; other targets activate only when released over the id that was pressed.
    const std::u16string r = std::move(ui.captureId);
    ui.captureId.clear();
    if (r == u"project-crop-region") {
      project_crop_drag(ui, x, y);
    } else if (!r.empty() && r == ui.hoverId) {
      activate(ui, effects, r);
    }
  }
}

void press(UI &ui, Array &effects, double x, double y) {
  // A reference to ui.hoverId, which project_pointer has just set from project_hit; press never
  // changes hoverId, so the reference stays valid.
  const std::u16string &hit = ui.hoverId;
  if (hit.empty()) {
    // A press on nothing closes the menus, unless it lands on a menu's panel.
    if (ui.rateMenuOpen && !contains(rate_menu_rect(ui), x, y)) close_rate_menu(ui);
    if (ui.speedMenuOpen && !contains(control_rect(ui, u"project-speed-menu"), x, y)) project_close_speed(ui);
    ui.captureId.clear();
    return;
  }
  ui.captureId = hit;
  ui.focusId = hit;
  ui.pressPlayheadMs = ui.playheadMs;
  if (const ProjectClip *clip = project_clip_target(ui, hit)) {
    project_select(ui, clip->id);
    ui.dragStartX = x;
    // Ticks per layout unit of the track, which is ui.width - 120 wide; at 1,500 ticks a unit, 116
    // units of travel is 174,000 ticks.
    ui.dragTicksPerUnit = ui.viewportSpanMs * kTicksPerMs / (ui.width - 120);
    ui.moveTargetTicks = clip->startTicks;
    ui.moveAllowed = true;
    ui.moveActive = false;
  } else if (is_trim_handle(hit)) {
    pause(ui, effects);
    ui.dragStartX = x;
    project_sync_selection(ui);
  } else if (hit == u"playhead") {
    // The press already seeks, so a click on the ruler scrubs even with no move.
    pause(ui, effects);
    seek(ui, effects, false, project_time(ui, x));
  }
}

void release(UI &ui, Array &effects, double x) {
  // A copy, not a reference, because captureId is cleared below.
  const std::u16string r = ui.captureId;
  if (const ProjectClip *clip = project_clip_target(ui, r)) {
    // Applies the release position as the last move, so it counts even when no move event came
    // before it.
    project_update_move(ui, effects, x);
    const bool moved = ui.moveActive;
    ui.captureId.clear();
    ui.moveActive = false;
    if (!moved) {
      if (r == ui.hoverId) activate(ui, effects, r);  // a click
    } else if (!ui.moveAllowed) {
      ui.statusMessage = u"视频片段不能重叠，请调整位置。";
      ui.statusIsError = true;
    } else if (ui.moveTargetTicks != clip->startTicks) {
      Object op;
      op.append(u"type", u"move");
      op.append(u"clipId", Value(clip->id));
      op.append(u"startTicks", ui.moveTargetTicks);
      op.append(u"linked", true);
      project_command(ui, effects, Value(std::move(op)));
    }
    return;
  }
  if (is_trim_handle(r)) {
    project_update_trim(ui, x);
    ui.captureId.clear();
    // A selected gap has no source range, so only a selected clip commits a trim.
    if (ui.selectedGapId.empty()) {
      if (const ProjectClip *c = project_clip(ui, ui.selectedClipId)) project_commit_trim(ui, effects, *c);
    }
    project_sync_selection(ui);
    return;
  }
  ui.captureId.clear();
  if (r == u"playhead") {
    seek(ui, effects, false, project_time(ui, x));
  } else if (!r.empty() && r == ui.hoverId) {
    activate(ui, effects, r);
  }
}

}  // namespace

// Candidates are tried in order and the first match wins: crop targets, an open menu, header,
// toolbar, trim handles, clips, gaps, then the scrub area; an empty string means nothing was hit.
std::u16string project_hit(const UI &ui, double x, double y) {
  if (ui.cropMode) {
    for (std::u16string_view id : kCropTargets) {
      if (over(ui, id, x, y)) return std::u16string(id);
    }
    return {};
  }
  if (ui.rateMenuOpen) return menu_hit(ui, rate_ids, u"preview-rate", x, y);
  if (ui.speedMenuOpen) return menu_hit(ui, clip_rate_ids, u"project-speed", x, y);
  for (std::u16string_view id : kHeader) {
    if (over(ui, id, x, y)) return std::u16string(id);
  }
  for (std::u16string_view id : project_toolbar(ui)) {
    if (over(ui, id, x, y)) return std::u16string(id);
  }
  // Where both handles of a short clip overlap, the start handle takes the left half.
  const bool start = over(ui, u"project-trim-start", x, y);
  const bool end = over(ui, u"project-trim-end", x, y);
  if (start && end) {
    // With handles at 134..146 and 138..150, middle is (134 + 138) / 2 + 6 = 142: x 142 picks the
    // start handle and 142.5 the end handle.
    const double middle = (control_rect(ui, u"project-trim-start").x + control_rect(ui, u"project-trim-end").x) / 2 + 6;
    return x <= middle ? u"project-trim-start" : u"project-trim-end";
  }
  if (start) return u"project-trim-start";
  if (end) return u"project-trim-end";
  // Clips later in the document are drawn on top.
  const std::vector<ProjectClip> &clips = project(ui).clips;
  // Walks backwards with k-- > 0, which also ends at once on an empty list without unsigned
  // underflow.
  for (size_t k = clips.size(); k-- > 0;) {
    const ProjectClip &clip = clips[k];
    if (!clip.is_video() && !ui.audioTrackVisible) continue;
    const Rect r = project_clip_rect(ui, clip);
    // A clip with zero width on screen cannot be hit.
    if (r.width > 0 && contains(r, x, y)) return clip.target;
  }
  for (const ProjectGap &gap : project_gaps(ui)) {
    const Rect r = project_interval_rect(ui, ClipKind::Video, gap.startTicks, gap.endTicks);
    if (r.width > 0 && contains(r, x, y)) return gap.id;
  }
  // The ruler, the video row and the visible audio row all scrub, but only once media is ready.
  if (ui.mediaReady &&
      (contains(control_rect(ui, u"playhead"), x, y) || contains(project_track(ui, ClipKind::Video), x, y) ||
       (ui.audioTrackVisible && contains(project_track(ui, ClipKind::Audio), x, y)))) {
    return u"playhead";
  }
  return {};
}

void project_pointer(UI &ui, Array &effects, std::u16string_view type, double x, double y) {
  if (ui.cropMode) {
    crop_pointer(ui, effects, type, x, y);
    return;
  }
  // A new press first cancels any gesture still in progress, before the hit is recomputed.
  if (type == u"pointerDown") cancel(ui, effects);
  ui.hoverId = project_hit(ui, x, y);
  if (type == u"pointerDown") {
    press(ui, effects, x, y);
  } else if (type == u"pointerMove") {
    if (is_trim_handle(ui.captureId)) {
      project_update_trim(ui, x);
    } else if (ui.captureId == u"playhead") {
      seek(ui, effects, false, project_time(ui, x));
    } else if (project_clip_target(ui, ui.captureId) != nullptr) {
      project_update_move(ui, effects, x);
    }
  } else {
    // Any type other than pointerDown and pointerMove is handled as a release.
    release(ui, effects, x);
  }
}

void project_update_trim(UI &ui, double x) {
  if (!ui.selectedGapId.empty()) return;
  const ProjectClip *c = project_clip(ui, ui.selectedClipId);
  if (c == nullptr) return;
  // Returning to the press position restores the clip's own range, so a drag back to its start
  // undoes the trim.
  if (x == ui.dragStartX) {
    ui.trimSourceStartTicks = c->sourceStartTicks;
    ui.trimSourceEndTicks = c->sourceEndTicks;
    return;
  }
  const double v = c->speed();
  // The shortest clip is one output frame: at speed 2 that is two frames of source, and never less
  // than one source frame.
  const double m = std::max(kFrameTicks, kFrameTicks * v);  // one output frame of source
  // Layout travel becomes output ticks across the viewport, then source ticks through the speed;
  // at 1,500 ticks a unit and speed 2, one unit is 3,000 source ticks.
  const double delta = v * (x - ui.dragStartX) / (ui.width - 120) * ui.viewportSpanMs * kTicksPerMs;
  if (ui.captureId == u"project-trim-start") {
    // The latest start is one minimum length before the end, in whole frames: with an end of
    // 180,000 and m of 3,000, hi is 177,000.
    const double hi = std::max(0.0, truncated_frame(c->sourceEndTicks - m));
    // Clamped before and after snap_to_frame, so snapping cannot carry the start outside 0..hi.
    ui.trimSourceStartTicks =
        std::max(0.0, std::min(hi, snap_to_frame(std::max(0.0, std::min(hi, c->sourceStartTicks + delta)))));
  } else if (ui.captureId == u"project-trim-end") {
    // Adding kFrameTicks - 1 before truncating rounds the earliest end up to a whole frame rather
    // than down.
    const double lo = truncated_frame(c->sourceStartTicks + m + (kFrameTicks - 1));
    const double S = project(ui).sourceDurationTicks;
    ui.trimSourceEndTicks = std::max(lo, std::min(S, snap_to_frame(std::max(lo, std::min(S, c->sourceEndTicks + delta)))));
  }
}

void project_commit_trim(UI &ui, Array &effects, const ProjectClip &c) {
  if (ui.trimSourceStartTicks == c.sourceStartTicks && ui.trimSourceEndTicks == c.sourceEndTicks) return;
  Object op;
  op.append(u"type", u"trim");
  op.append(u"clipId", Value(c.id));
  op.append(u"sourceStartTicks", ui.trimSourceStartTicks);
  op.append(u"sourceEndTicks", ui.trimSourceEndTicks);
  op.append(u"ripple", project_ripple(c));
  project_command(ui, effects, Value(std::move(op)));
  // The preview shows the edited frame.
  seek(ui, effects, false, ui.playheadMs);
}

bool project_update_move(UI &ui, Array &effects, double x) {
  const ProjectClip *found = project_clip_target(ui, ui.captureId);
  // Leaves the move state unchanged while the capture is not a clip, media is not ready or an
  // export runs.
  if (found == nullptr || !ui.mediaReady || ui.exporting) return ui.moveAllowed;
  const ProjectClip &c = *found;
  if (!ui.moveActive) {
    if (std::fabs(x - ui.dragStartX) < kMoveThreshold) return ui.moveAllowed;
    pause(ui, effects);
    ui.moveActive = true;
    ui.statusMessage.clear();
    ui.statusIsError = false;
  }
  // The raw proposal, kept where the whole clip fits between 0 and kLatestClipEndTicks.
  const double g = std::max(0.0, std::min(kLatestClipEndTicks - c.durationTicks,
                                          c.startTicks + (x - ui.dragStartX) * ui.dragTicksPerUnit));
  // Without a snap, the start is rounded to the nearest frame, halves upward.
  double t = std::floor(g / kFrameTicks + 0.5) * kFrameTicks;
  // Snap onto the start of the timeline or an edge of another clip of the track: the nearest
  // allowed candidate within the tolerance wins, the later one at equal distance.
  double tolerance = kSnapTolerance * ui.dragTicksPerUnit;
  auto consider = [&](double e) {
    if (std::fabs(e - g) <= tolerance && project_move_allowed(ui, c, e)) {
      t = e;
      tolerance = std::fabs(e - g);
    }
  };
  consider(0);
  // Four candidates per other clip of the same kind: the moving clip's start on either edge, or
  // its end on either edge; clips that move with it are skipped.
  for (const ProjectClip &b : project_clips(ui, c.kind)) {
    if (moves_with(c, b)) continue;
    consider(b.startTicks);
    consider(b.startTicks + b.durationTicks);
    consider(b.startTicks - c.durationTicks);
    consider(b.startTicks + b.durationTicks - c.durationTicks);
  }
  ui.moveTargetTicks = t;
  // Checked on the final position, which may be an unsnapped one that overlaps; release then
  // refuses it.
  ui.moveAllowed = project_move_allowed(ui, c, t);
  return ui.moveAllowed;
}

// s is the proposed start of c; every moving video clip shifts by the same offset, so an audio
// clip carries its linked video, and an unlinked audio clip is checked only against the bounds.
bool project_move_allowed(const UI &ui, const ProjectClip &c, double s) {
  if (s < 0 || s + c.durationTicks > kLatestClipEndTicks) return false;
  // Only video clips may not overlap: the moving ones are c's video and its linked video.
  const TrackClips video = project_clips(ui, ClipKind::Video);
  for (const ProjectClip &k : video) {
    if (!moves_with(c, k)) continue;
    const double start = s + k.startTicks - c.startTicks;
    for (const ProjectClip &b : video) {
      if (moves_with(c, b)) continue;
      // Half-open intervals: a clip ending exactly where another starts does not overlap it.
      if (start < b.startTicks + b.durationTicks && start + k.durationTicks > b.startTicks) return false;
    }
  }
  return true;
}

SourcePoint project_crop_point(const UI &ui, double x, double y) {
  const Rect v = project_video_rect(ui);
  const Rect b = project_crop_base(ui);
  // The pointer's fraction across the preview is clamped to 0..1, then scaled into the crop base
  // and rounded; past the preview's edge it lands on the base's edge.
  auto axis = [](double p, double origin, double size, double base, double extent) {
    const double u = std::max(0.0, std::min(1.0, (p - origin) / size));
    return base + truncate_int32(extent * u + 0.5);
  };
  return {axis(x, v.x, v.width, b.x, b.width), axis(y, v.y, v.height, b.y, b.height)};
}

void project_crop_drag(UI &ui, double x, double y) {
  const SourcePoint p = project_crop_point(ui, x, y);
  // The rectangle spans anchor and pointer in any direction: the smaller corner plus absolute
  // extents.
  ui.cropRect = {std::min(p.x, ui.cropAnchorX), std::min(p.y, ui.cropAnchorY), std::fabs(p.x - ui.cropAnchorX),
                 std::fabs(p.y - ui.cropAnchorY)};
}

Result<bool> project_scroll(UI &ui, const Value &event) {
  // Every field is validated before the early returns below, so a malformed event is an error even
  // when it would be ignored.
  QS_TRY(x, number(event, u"x"));
  QS_TRY(y, number(event, u"y"));
  QS_TRY(dx, number(event, u"deltaX"));
  QS_TRY(dy, number(event, u"deltaY"));
  QS_TRY(mod, boolean(event, u"mod"));
  QS_TRY(shift, boolean(event, u"shift"));
  (void)shift;  // read for its check only
  double factor = 1;  // precise deltas are in points; line deltas count 24 points a line
  if (const Value *precise = event.find(u"precise")) {
    if (!precise->is_bool()) return CoreError{u"invalid_field", u"precise must be a boolean"};
    if (!precise->as_bool()) factor = 24;
  }
  // Ignored states still answer success, with nothing changed.
  if (!ui.frameReady || ui.cropMode || !ui.captureId.empty() || ui.rateMenuOpen || ui.speedMenuOpen) return true;
  // Event coordinates are in points; dividing by scale gives layout units, so at scale 0.5, x 190
  // is 380.
  const double px = x / ui.scale;
  const double py = y / ui.scale;
  // The timeline rows start at x 80, 150 units above the bottom, and are 54 units tall, or 106
  // with the audio row shown.
  const Rect area{80, ui.height - 150, ui.width - 120, ui.audioTrackVisible ? 106.0 : 54.0};
  if (!contains(area, px, py)) return true;
  const double a = dx != 0 ? dx : dy;
  if (mod) {
    // A positive delta narrows the view by 0.8 and a negative one widens it by 1.25, around the
    // time under the pointer; a zero delta leaves it.
    if (a != 0) project_zoom(ui, a > 0 ? 0.8 : 1.25, project_time(ui, px));
    return true;
  }
  ui.viewportFit = false;
  // Converts the delta to a share of the track width times the span: 60 units over a 600-unit
  // track with a 2,000 ms span moves the start back 200 ms.
  const double start = ui.viewportStartMs - a * factor / ui.scale / (ui.width - 120) * ui.viewportSpanMs;
  // Keeps the view inside the project; when the span exceeds the total, std::max makes the start
  // 0.
  ui.viewportStartMs = std::max(0.0, std::min(ui.viewportTotalMs - ui.viewportSpanMs, start));
  // The content has moved under the pointer, so the old hover no longer applies.
  ui.hoverId.clear();
  return true;
}

}  // namespace qs::features::video_editor::ui

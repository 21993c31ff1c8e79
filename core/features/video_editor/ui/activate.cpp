// Control activation: a click, a key or an accessibility press turns into a change of the
// editor's own state (focus, menus, selection, crop mode, zoom) and the effects and project
// edits it asks for. A disabled control does nothing and reports nothing.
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

constexpr double kMaxStepTicks = 450000;  // 5 s

// The clip speed menu's items as fractions, in the order of the preview rates.
constexpr struct {
  // clip_rate_index indexes this table, so its order must match clip_rate_ids; the second item,
  // 1/1, is the one speed_menu focuses by default.
  int num;
  int den;
} kClipRates[] = {{1, 2}, {1, 1}, {3, 2}, {2, 1}, {3, 1}};

// Starts an object with its "type" key. Callers append the other keys, and they appear in the JSON
// in the order appended.
Object operation(std::u16string_view type) {
  Object op;
  op.append(u"type", Value(type));
  return op;
}

Object clip_operation(std::u16string_view type, const ProjectClip &clip) {
  Object op = operation(type);
  op.append(u"clipId", Value(clip.id));
  return op;
}

// The speed menu: opens with the focus on the item of the clip's speed (1x when none fits).
void speed_menu(UI &ui) {
  // Closing the rate menu first keeps at most one menu open.
  close_rate_menu(ui);
  if (ui.speedMenuOpen) {
    project_close_speed(ui);
    return;
  }
  ui.speedMenuOpen = true;
  // Focus starts on clip_rate_ids[1], the 1x item. It stays there when no enabled item is within
  // 0.01 of the clip's speed, so a clip at 1.2 opens on 1x.
  ui.focusId = clip_rate_ids[1];
  const ProjectClip *c = project_selected(ui);
  if (c == nullptr) return;
  for (size_t i = 0; i < clip_rate_ids.size(); ++i) {
    if (std::fabs(c->speed() - preview_rates[i]) < 0.01 && enabled(ui, clip_rate_ids[i])) ui.focusId = clip_rate_ids[i];
  }
}

// The preview-rate menu: opens with the focus on the current rate's item.
void rate_menu(UI &ui) {
  if (ui.rateMenuOpen) {
    close_rate_menu(ui);
    return;
  }
  ui.rateMenuOpen = true;
  for (size_t i = 0; i < rate_ids.size(); ++i) {
    // An exact comparison; when no rate matches, focus stays where it was.
    if (preview_rates[i] == ui.previewRate) ui.focusId = rate_ids[i];
  }
}

void toggle_play(UI &ui, Array &effects) {
  bool playing = false;
  // A playhead within 1 ms of lastSourceEndMs counts as the end; the seek is pushed before the
  // play effect.
  if (!ui.playing) {
    playing = true;
    // From the end, playback starts over.
    if (ui.playheadMs >= ui.model.lastSourceEndMs - 1) seek(ui, effects, false, ui.model.trimStartMs);
  }
  ui.playing = playing;
  Object effect;
  effect.append(u"type", u"play");
  effect.append(u"playing", playing);
  effects.push_back(Value(std::move(effect)));
}

void move(UI &ui, Array &effects, const ProjectClip &c, bool later) {
  // i is c's place among the video clips, which is how the move is expressed.
  const TrackClips video = project_clips(ui, ClipKind::Video);
  const int i = project_video_index(ui, c.id);
  Value before;
  // Earlier names the clip just before c. Later names the one two places after, since naming the
  // next clip would leave c where it is. With v1, v2, v3, moving v1 later names v3; moving v2
  // later finds nothing two after, so beforeClipId stays null.
  if (!later) {
    if (i < 1) return;  // the enable rule keeps this from happening
    before = Value(video[static_cast<size_t>(i - 1)].id);
  } else if (static_cast<size_t>(i) + 2 < video.size()) {
    before = Value(video[static_cast<size_t>(i) + 2].id);
  }
  Object op = clip_operation(u"move", c);
  op.append(u"beforeClipId", std::move(before));
  project_command(ui, effects, Value(std::move(op)));
}

// One percent of the output, at most 5 s, in whole frames and at least one.
void offset(UI &ui, Array &effects, const ProjectClip &c, bool later) {
  // One percent of the output, in ticks: a 10,000 ms output gives 100 ms, or 9,000 ticks.
  const double share = ui.model.outputDurationMs * 0.01 * kTicksPerMs;
  // NaN is checked first because std::min with a NaN first argument returns it. The snapped step
  // is then raised to one frame, so a 1,000 ms output's 900 ticks become one frame instead of
  // zero.
  const double step = std::max(kFrameTicks, snap_to_frame(std::isnan(share) ? kMaxStepTicks : std::min(share, kMaxStepTicks)));
  Object op = clip_operation(u"offset", c);
  // Moving earlier is capped at the clip's start tick, so a clip at tick 6,000 moves back at most
  // 6,000 and never starts before 0.
  op.append(u"deltaTicks", later ? step : -std::min(c.startTicks, step));
  project_command(ui, effects, Value(std::move(op)));
}

// The edits of a selected clip; false when the identifier is none of them.
bool clip_action(UI &ui, Array &effects, std::u16string_view id, const ProjectClip &c) {
  // A speed item sends its exact fraction from kClipRates, keeps linked clips in step and ripples
  // only where project_ripple allows.
  if (int i = clip_rate_index(id); i >= 0) {
    Object rate;
    rate.append(u"num", kClipRates[i].num);
    rate.append(u"den", kClipRates[i].den);
    Object op = clip_operation(u"setSpeed", c);
    op.append(u"rate", Value(std::move(rate)));
    op.append(u"linked", true);
    op.append(u"ripple", project_ripple(c));
    project_command(ui, effects, Value(std::move(op)));
  } else if (id == u"project-split") {
    Object op = clip_operation(u"split", c);
    // The split point is the playhead, converted to ticks and snapped to a frame.
    op.append(u"atTicks", snap_to_frame(ui.playheadMs * kTicksPerMs));
    project_command(ui, effects, Value(std::move(op)));
  } else if (id == u"project-unlink") {
    project_command(ui, effects, Value(clip_operation(u"unlink", c)));
  } else if (id == u"project-move-earlier" || id == u"project-move-later") {
    move(ui, effects, c, id == u"project-move-later");
  } else if (id == u"project-offset-earlier" || id == u"project-offset-later") {
    offset(ui, effects, c, id == u"project-offset-later");
  } else if (id == u"project-trim-start" || id == u"project-trim-end") {
    ui.focusId = id;  // the arrow keys nudge it from here
  } else {
    return false;
  }
  return true;
}

// What both modes do with the remaining controls.
void general(UI &ui, Array &effects, std::u16string_view id) {
  // Rate items return before the focus is set, so focus is whatever close_rate_menu leaves.
  if (int i = rate_index(id); i >= 0) {
    ui.previewRate = preview_rates[static_cast<size_t>(i)];
    close_rate_menu(ui);
    Object effect;
    effect.append(u"type", u"previewRate");
    effect.append(u"rate", ui.previewRate);
    effects.push_back(Value(std::move(effect)));
    return;
  }
  // Any other control closes the rate menu; the preview-rate button toggles it through rate_menu
  // instead.
  if (id != u"preview-rate") close_rate_menu(ui);
  ui.focusId = id;
  if (id == u"preview-rate") {
    rate_menu(ui);
  } else if (id == u"start" || id == u"backward" || id == u"forward" || id == u"end") {
    navigate(ui, effects, id);
  } else if (id == u"play") {
    toggle_play(ui, effects);
  } else if (id == u"undo" || id == u"redo") {
    // Undo and redo call command directly, not project_command, so they neither pause nor close
    // the speed menu.
    command(effects, Value(operation(id)));
  } else if (id == u"export") {
    // Sets the busy state and status text before the export effect is sent.
    ui.exporting = true;
    ui.statusMessage = u"正在保存视频…";
    ui.statusIsError = false;
    effects.push_back(Value(operation(u"export")));
  }
}

}  // namespace

bool project_ripple(const ProjectClip &clip) { return clip.is_video() || !clip.linkGroup.empty(); }

void project_close_speed(UI &ui) {
  // Focus goes back to the speed button only if the menu was open, so other callers keep their own
  // focus.
  if (!ui.speedMenuOpen) return;
  ui.speedMenuOpen = false;
  ui.focusId = u"project-speed";
}

void project_command(UI &ui, Array &effects, Value op) {
  // The pause comes first, so any play:false effect comes before the command in the list.
  pause(ui, effects);
  project_close_speed(ui);
  command(effects, std::move(op));
}

bool project_crop_activate(UI &ui, Array &effects, std::u16string_view id) {
  if (id == u"project-crop") {
    pause(ui, effects);
    close_rate_menu(ui);
    project_close_speed(ui);
    // The live rectangle and its pre-drag copy both start from project_crop_base.
    ui.cropRect = ui.cropRectBeforeDrag = project_crop_base(ui);
    ui.cropMode = true;
    ui.focusId = u"project-crop-region";
    ui.hoverId.clear();
  } else if (id == u"project-crop-region") {
    ui.focusId = id;
  } else if (id == u"project-crop-cancel") {
    ui.cropMode = false;
    ui.captureId.clear();
    ui.focusId = u"project-crop";
  } else if (id == u"project-crop-apply" || id == u"project-crop-reset") {
    const Rect &c = ui.cropRect;
    // The whole source frame is no crop at all.
    const bool whole = c.x == 0 && c.y == 0 && c.width == ui.model.width && c.height == ui.model.height;
    // Reset, or a rectangle covering the whole frame, sends crop as null; anything else sends the
    // rectangle's JSON.
    Value crop = id == u"project-crop-reset" || whole ? Value() : project_crop_rect_json(c);
    ui.cropMode = false;
    ui.captureId.clear();
    ui.focusId = u"project-crop";
    Object op = operation(u"crop");
    op.append(u"crop", std::move(crop));
    project_command(ui, effects, Value(std::move(op)));
  } else {
    return false;
  }
  return true;
}

void project_remove(UI &ui, Array &effects, bool ripple) {
  // A gap that is selected and still present takes priority over the selected clip.
  if (const ProjectGap *gap = project_gap_target(ui, ui.selectedGapId)) {
    Object op = operation(u"removeGap");
    op.append(u"startTicks", gap->startTicks);
    op.append(u"endTicks", gap->endTicks);
    project_command(ui, effects, Value(std::move(op)));
    return;
  }
  if (!ui.selectedGapId.empty()) return;  // the selected gap has gone
  const ProjectClip *c = project_clip(ui, ui.selectedClipId);
  if (c == nullptr) return;
  Object op = clip_operation(u"remove", *c);
  // Ripple is sent only when it is both asked for and allowed by project_ripple.
  op.append(u"ripple", ripple && project_ripple(*c));
  project_command(ui, effects, Value(std::move(op)));
}

void project_zoom_action(UI &ui, std::u16string_view id) {
  // No zoom while a pointer capture is active.
  if (!ui.captureId.empty()) return;
  if (id == u"project-zoom-fit") {
    ui.viewportFit = true;
    ui.viewportStartMs = 0;
    ui.viewportSpanMs = ui.model.durationMs;
    project_viewport_sync(ui);
    return;
  }
  const double start = ui.viewportStartMs;
  const double span = ui.viewportSpanMs;
  const bool shown = start <= ui.playheadMs && ui.playheadMs <= start + span;
  // Zooming in halves the span and zooming out doubles it. The anchor is the playhead when it is
  // in view, otherwise the view's middle.
  project_zoom(ui, id == u"project-zoom-in" ? 0.5 : 2, shown ? ui.playheadMs : start + span / 2);
}

void navigate(UI &ui, Array &effects, std::u16string_view which) {
  // Without ready media the transport does nothing, not even pause.
  if (!ui.mediaReady) return;
  pause(ui, effects);
  const SnapshotModel &m = ui.model;
  // Steps are taken in output time and converted back to source time for the seek.
  double out = source_to_output(m, ui.playheadMs);
  // For a 60,000 ms output the step is 600 ms; above 500,000 ms it is capped at 5,000.
  const double step = std::min(m.outputDurationMs * 0.01, 5000.0);
  if (which == u"start") {
    out = 0;
  } else if (which == u"end") {
    // The last millisecond of the output, not its end.
    out = m.outputDurationMs - 1;
  } else if (which == u"backward") {
    out -= step;
  } else {
    out += step;
  }
  seek(ui, effects, false, output_to_source(m, out));
  if (ui.project_mode()) project_follow_playhead(ui);
}

void activate(UI &ui, Array &effects, std::u16string_view id) {
  // A disabled control returns before any state changes, so it emits nothing.
  if (!enabled(ui, id)) return;
  if (!ui.project_mode()) {
    general(ui, effects, id);
    return;
  }
  // Crop controls are tried first, then the project controls in a fixed order; whatever is left
  // falls through to general.
  if (project_crop_activate(ui, effects, id)) return;
  if (id == u"project-mute") {
    Object op = operation(u"mute");
    op.append(u"muted", !project(ui).muted);
    project_command(ui, effects, Value(std::move(op)));
    return;
  }
  // The speed menu closes for any control but its own button and items.
  if (id != u"project-speed" && clip_rate_index(id) < 0) project_close_speed(ui);
  if (id == u"project-zoom-in" || id == u"project-zoom-out" || id == u"project-zoom-fit") {
    close_rate_menu(ui);
    project_zoom_action(ui, id);
    ui.focusId = id;
    return;
  }
  if (project_gap_target(ui, id) != nullptr) {
    close_rate_menu(ui);
    ui.selectedGapId = id;
    ui.focusId = id;
    return;
  }
  if (id == u"project-remove") {
    project_remove(ui, effects, false);
    return;
  }
  if (const ProjectClip *clip = project_clip_target(ui, id)) {
    close_rate_menu(ui);
    project_select(ui, clip->id);
    ui.focusId = id;
    return;
  }
  if (id == u"project-audio-toggle") {
    ui.audioTrackVisible = !ui.audioTrackVisible;
    const ProjectClip *selected = project_selected(ui);
    // An audio clip cannot stay selected on a hidden row.
    if (!ui.audioTrackVisible && selected != nullptr && !selected->is_video()) {
      // The first video clip replaces the hidden audio clip as the selection.
      project_select(ui, project_clips(ui, ClipKind::Video)[0].id);
    }
    ui.focusId = id;
    return;
  }
  if (id == u"project-speed") {
    speed_menu(ui);
    return;
  }
  // Clip edits apply only while a clip is selected.
  if (const ProjectClip *c = project_selected(ui)) {
    if (clip_action(ui, effects, id, *c)) return;
  }
  general(ui, effects, id);
}

}  // namespace qs::features::video_editor::ui

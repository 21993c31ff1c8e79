/*
 * Answers, for a control identifier and the current UI state, where the control sits and whether
 * it is enabled, and holds the mappings between timeline time and x. An identifier becomes a
 * Control plus an optional menu index through a table built once. Clip and gap identifiers are
 * absent from that table and come back as None, so the project branch resolves them through the
 * project lookups instead. control_rect and enabled dispatch on ui.project_mode() to a project or
 * a legacy branch, and each branch asks for the shared header and transport rectangles first. The
 * read-only functions take a const UI, while project_zoom, project_follow_playhead and
 * close_rate_menu change the viewport, hover or focus fields of that same UI.
 */
#include "features/video_editor/ui/catalogue.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

#include "features/video_editor/ui/session.h"
#include "features/video_editor/ui/timeline.h"

namespace qs::features::video_editor::ui {

namespace {

// Returned by the mappings when the viewport or width cannot be mapped; it flows into rectangle
// widths, where contains and the width > 0 tests reject it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The fixed identifiers of the catalogue; clip targets and gaps are looked up in the project.
enum class Control {
  // What control_of returns for any identifier absent from the table, including clip and gap
  // targets and differently cased names.
  None,
  Export,
  Undo,
  Redo,
  Start,
  Backward,
  Play,
  Forward,
  End,
  PreviewRate,
  PreviewRateMenu,
  Rate,
  Split,
  Remove,
  MoveEarlier,
  MoveLater,
  OffsetEarlier,
  OffsetLater,
  Speed,
  SpeedMenu,
  ClipRate,
  Unlink,
  Mute,
  Crop,
  AudioToggle,
  ZoomOut,
  ZoomIn,
  ZoomFit,
  ProjectTrimStart,
  ProjectTrimEnd,
  Playhead,
  CropApply,
  CropCancel,
  CropReset,
  CropRegion,
  TrimStart,
  TrimEnd,
};

// A catalogue entry: the control and, for Rate and ClipRate, which menu item it is.
struct Named {
  Control control = Control::None;
  int index = 0;  // item of a rate menu
};

// The table is a function-local static, built on the first call; its keys are views, so each key
// string must outlive it. Lookup is exact and case-sensitive, and an unknown identifier gives the
// default Named, Control::None with index 0.
Named control_of(std::u16string_view id) {
  static const std::unordered_map<std::u16string_view, Named> kTable = [] {
    std::unordered_map<std::u16string_view, Named> t{
        {u"export", {Control::Export}},
        {u"undo", {Control::Undo}},
        {u"redo", {Control::Redo}},
        {u"start", {Control::Start}},
        {u"backward", {Control::Backward}},
        {u"play", {Control::Play}},
        {u"forward", {Control::Forward}},
        {u"end", {Control::End}},
        {u"preview-rate", {Control::PreviewRate}},
        {u"preview-rate-menu", {Control::PreviewRateMenu}},
        {u"project-split", {Control::Split}},
        {u"project-remove", {Control::Remove}},
        {u"project-move-earlier", {Control::MoveEarlier}},
        {u"project-move-later", {Control::MoveLater}},
        {u"project-offset-earlier", {Control::OffsetEarlier}},
        {u"project-offset-later", {Control::OffsetLater}},
        {u"project-speed", {Control::Speed}},
        {u"project-speed-menu", {Control::SpeedMenu}},
        {u"project-unlink", {Control::Unlink}},
        {u"project-mute", {Control::Mute}},
        {u"project-crop", {Control::Crop}},
        {u"project-audio-toggle", {Control::AudioToggle}},
        {u"project-zoom-out", {Control::ZoomOut}},
        {u"project-zoom-in", {Control::ZoomIn}},
        {u"project-zoom-fit", {Control::ZoomFit}},
        {u"project-trim-start", {Control::ProjectTrimStart}},
        {u"project-trim-end", {Control::ProjectTrimEnd}},
        {u"playhead", {Control::Playhead}},
        {u"project-crop-apply", {Control::CropApply}},
        {u"project-crop-cancel", {Control::CropCancel}},
        {u"project-crop-reset", {Control::CropReset}},
        {u"project-crop-region", {Control::CropRegion}},
        {u"trim-start", {Control::TrimStart}},
        {u"trim-end", {Control::TrimEnd}},
    };
    // The preview-rate item and the clip-rate item at the same position share index i, so
    // clip_rate_ids is read at every index of rate_ids; emplace keeps an existing key rather than
    // replacing it.
    for (int i = 0; i < static_cast<int>(rate_ids.size()); ++i) {
      t.emplace(rate_ids[static_cast<size_t>(i)], Named{Control::Rate, i});
      t.emplace(clip_rate_ids[static_cast<size_t>(i)], Named{Control::ClipRate, i});
    }
    return t;
  }();
  auto it = kTable.find(id);
  return it == kTable.end() ? Named{} : it->second;
}

// ready only needs the media; idle also rules out a running export, so editing actions use idle
// while transport uses ready.
bool ready(const UI &ui) { return ui.mediaReady; }
bool idle(const UI &ui) { return ui.mediaReady && !ui.exporting; }

// The controls that stay usable during an export: both enable functions grant them on ready alone.
bool transport(Control c) {
  return c == Control::Play || c == Control::Playhead || c == Control::Start || c == Control::Backward ||
         c == Control::Forward || c == Control::End || c == Control::PreviewRate;
}

// Items are 144 by 26, stacked from a 6-unit inset; for a menu at (540, 278), item 1 is at (546,
// 278 + 6 + 26) = (546, 310).
Rect rate_item_rect(const Rect &menu, int index) { return {menu.x + 6, menu.y + 6 + 26.0 * index, 144, 26}; }

Rect button(double x, double y) { return {x, y, 36, 36}; }
// Toolbar slots are 32-unit squares on the row H - 182, e.g. y = 298 at H = 480.
Rect tool(double x, double H) { return {x, H - 182, 32, 32}; }

// The trim handle of the selected clip's start or end; zero while hidden.
Rect trim_handle_rect(const UI &ui, std::u16string_view handle) {
  const ProjectClip *clip = project_selected(ui);
  // A zero rectangle has no width, so contains and the enable rules treat the hidden handle as
  // absent.
  if (clip == nullptr || !project_handle_visible(ui, handle)) return {};
  Rect row = project_track(ui, clip->kind);
  // The start identifier tracks the clip's left edge and any other identifier tracks start plus
  // duration, in ticks.
  double edge = clip->startTicks + (handle == u"project-trim-start" ? 0 : clip->durationTicks);
  // Centred on the edge (x - 6) but clamped to the row so the whole 12-unit handle stays visible:
  // in a row from 80 to 680, an edge at 680 gives 668.
  double x = std::max(row.x, std::min(row.x + row.width - 12, project_x(ui, edge) - 6));
  return {x, row.y, 12, row.height};
}

// The controls both modes have: the header buttons, the transport row (H - 244 in project
// mode, H - 216 in legacy mode) and the preview-rate menu with its items.
std::optional<Rect> common_control_rect(const UI &ui, Named named) {
  const double W = ui.width;
  const double half = W / 2;
  // At H = 480 the transport row is at y 236 in project mode and 264 in legacy mode; every control
  // not handled here returns nullopt so the mode's own switch takes it.
  const double y = ui.height - (ui.project_mode() ? 244 : 216);
  switch (named.control) {
    case Control::Export:
      return button(W - 60, 24);
    case Control::Undo:
      return button(W - 148, 24);
    case Control::Redo:
      return button(W - 104, 24);
    case Control::Start:
      // Transport buttons are 36 wide at 44-unit spacing, placed so Play spans half - 18 to half +
      // 18, centred on W / 2.
      return button(half - 106, y);
    case Control::Backward:
      return button(half - 62, y);
    case Control::Play:
      return button(half - 18, y);
    case Control::Forward:
      return button(half + 26, y);
    case Control::End:
      return button(half + 70, y);
    case Control::PreviewRate:
      return Rect{W - 112, y, 88, 36};
    case Control::PreviewRateMenu:
      return rate_menu_rect(ui);
    case Control::Rate:
      return rate_item_rect(rate_menu_rect(ui), named.index);
    default:
      return std::nullopt;
  }
}

Rect project_control_rect(const UI &ui, Named named, std::u16string_view id) {
  // Slots are shared only where the toolbar never shows both controls at once: crop tools replace
  // the editing tools in crop mode, and move and offset take the same slots depending on the
  // selected clip's kind.
  if (auto common = common_control_rect(ui, named)) return *common;
  const double W = ui.width;
  const double H = ui.height;
  switch (named.control) {
    case Control::Split:
    case Control::CropApply:
      return tool(40, H);
    case Control::Remove:
    case Control::CropCancel:
      return tool(80, H);
    case Control::MoveEarlier:
    case Control::OffsetEarlier:
    case Control::CropReset:
      return tool(120, H);
    case Control::MoveLater:
    case Control::OffsetLater:
      return tool(160, H);
    case Control::Speed:
      return {200, H - 182, 88, 32};
    case Control::SpeedMenu:
      // The speed menu opens 20 units above its button; ClipRate items are laid out in this same
      // rectangle.
      return {200, H - 202, 156, 142};
    case Control::ClipRate:
      return rate_item_rect({200, H - 202, 156, 142}, named.index);
    case Control::Unlink:
      return tool(296, H);
    case Control::Mute:
      return tool(336, H);
    case Control::Crop:
      return tool(376, H);
    case Control::AudioToggle:
      return tool(W - 72, H);
    case Control::ZoomOut:
      return {W - 152, H - 52, 32, 32};
    case Control::ZoomIn:
      return {W - 112, H - 52, 32, 32};
    case Control::ZoomFit:
      return {W - 72, H - 52, 32, 32};
    case Control::ProjectTrimStart:
    case Control::ProjectTrimEnd:
      return trim_handle_rect(ui, id);
    case Control::Playhead:
      return {80, H - 148, W - 120, 20};
    case Control::CropRegion:
      return project_video_rect(ui);
    case Control::None:
      // Clip targets are tried before gap targets; an identifier matching neither gets a zero
      // rectangle.
      if (const ProjectClip *clip = project_clip_target(ui, id)) return project_clip_rect(ui, *clip);
      if (const ProjectGap *gap = project_gap_target(ui, id)) {
        return project_interval_rect(ui, ClipKind::Video, gap->startTicks, gap->endTicks);
      }
      return {};
    default:  // the legacy trim handles
      return {};
  }
}

Rect legacy_control_rect(const UI &ui, Named named) {
  if (auto common = common_control_rect(ui, named)) return *common;
  const double W = ui.width;
  const double H = ui.height;
  switch (named.control) {
    case Control::TrimStart:
      // Handles are 20 wide and centred on the trim time; a NaN from time_x gives a NaN x, which
      // contains rejects.
      return {time_x(ui, ui.trimStartMs) - 10, H - 96, 20, 40};
    case Control::TrimEnd:
      return {time_x(ui, ui.trimEndMs) - 10, H - 96, 20, 40};
    case Control::Playhead:
      return {48, H - 114, W - 96, 62};
    default:
      return {};
  }
}

// A selected clip may be split at the playhead's frame when both parts keep one frame of
// timeline and one frame of source.
bool split_fits(const UI &ui, const ProjectClip &c) {
  double s = c.startTicks;
  double d = c.durationTicks;
  double v = c.speed();
  // The playhead is converted to ticks and snapped to a frame before comparing, so the test uses
  // the frame the cut would actually fall on.
  double p = snap_to_frame(ui.playheadMs * kTicksPerMs);
  // The first pair checks timeline room on both sides of the cut; the second scales each part by
  // the speed to check source room, so a speed below 1 raises the timeline distance needed.
  return p >= s + kFrameTicks && p <= s + d - kFrameTicks && (p - s) * v >= kFrameTicks &&
         (s + d - p) * v >= kFrameTicks;
}

bool removable(const UI &ui, const ProjectClip &c) {
  // A video clip, or an audio clip linked to one, may go only while at least two video clips
  // exist; unlinked audio, and audio whose link group has no video clip, may always go.
  const bool several_videos = project(ui).video.size() >= 2;
  if (c.is_video()) return several_videos;
  if (c.linkGroup.empty()) return true;
  for (const ProjectClip &video : project_clips(ui, ClipKind::Video)) {
    if (video.linkGroup == c.linkGroup) return several_videos;
  }
  return true;
}

bool action_enabled(const UI &ui, Control control, std::u16string_view id) {
  if (!idle(ui)) return false;
  // A selected gap overrides any selected clip: only Remove is possible, and only while the stored
  // gap identifier still names an existing gap.
  if (!ui.selectedGapId.empty()) {
    return control == Control::Remove && project_gap_target(ui, ui.selectedGapId) != nullptr;
  }
  const ProjectClip *c = project_selected(ui);
  if (c == nullptr) return false;
  switch (control) {
    case Control::Split:
      return split_fits(ui, *c);
    case Control::Remove:
      return removable(ui, *c);
    case Control::MoveEarlier:
      // Moving reorders video clips by index, so the first cannot go earlier and the last cannot
      // go later.
      return c->is_video() && project_video_index(ui, c->id) >= 1;
    case Control::MoveLater:
      return c->is_video() && project_video_index(ui, c->id) < static_cast<int>(project(ui).video.size()) - 1;
    case Control::OffsetEarlier:
      // Offsets apply only to unlinked audio; going earlier stops at tick 0, while going later has
      // no bound here.
      return !c->is_video() && c->linkGroup.empty() && c->startTicks > 0;
    case Control::OffsetLater:
      return !c->is_video() && c->linkGroup.empty();
    case Control::Unlink:
      return !c->linkGroup.empty();
    case Control::Speed:
      return true;
    case Control::ProjectTrimStart:
    case Control::ProjectTrimEnd:
      return project_handle_visible(ui, id);
    default:
      return false;
  }
}

bool project_enabled(const UI &ui, Named named, std::u16string_view id) {
  const Control c = named.control;
  const ProjectModel &p = project(ui);
  // Crop mode admits only the four crop controls; region and cancel stay enabled even without
  // media or during an export, so Cancel is never disabled in crop mode.
  if (ui.cropMode) {
    switch (c) {
      case Control::CropRegion:
      case Control::CropCancel:
        return true;
      case Control::CropApply:
        // The pending crop must be at least 2 by 2; a width of 1.9 keeps Apply disabled.
        return idle(ui) && ui.cropRect.width >= 2 && ui.cropRect.height >= 2;
      case Control::CropReset:
        // Reset is offered only when the project already stores a crop.
        return idle(ui) && p.crop.has_value();
      default:
        return false;
    }
  }
  const double d = ui.model.durationMs;
  switch (c) {
    case Control::Mute:
      return idle(ui) && p.hasAudio;
    case Control::Crop:
      return idle(ui);
    case Control::Undo:
      // Undo and redo ignore mediaReady and follow the model's flags, blocked only by a running
      // export.
      return !ui.exporting && ui.model.canUndo;
    case Control::Redo:
      return !ui.exporting && ui.model.canRedo;
    case Control::Export:
      return idle(ui);
    case Control::AudioToggle:
      return !p.audio.empty();
    case Control::ZoomIn:
      // The smallest span is 100 ms, or the whole output when that is shorter, so an output under
      // 100 ms already shown in full cannot zoom in.
      return ui.viewportSpanMs > std::min(d, 100.0);
    case Control::ZoomOut:
      return ui.viewportSpanMs < ui.viewportTotalMs;
    case Control::ZoomFit:
      // Exact comparisons: Fit is off only when the viewport starts at 0 and spans exactly the
      // output duration.
      return ui.viewportStartMs != 0 || ui.viewportSpanMs != d;
    case Control::Rate:
      return ready(ui) && ui.rateMenuOpen;
    case Control::ClipRate:
      // Item 0 additionally needs project_can_slow; the other items only need the open menu, idle
      // media and a selected clip.
      return idle(ui) && ui.speedMenuOpen && project_selected(ui) != nullptr &&
             (named.index != 0 || project_can_slow(ui));
    case Control::None:
      // Clip and gap targets use their own rules, applied to the rectangle they would be drawn in.
      if (const ProjectClip *clip = project_clip_target(ui, id)) return clip_enabled(ui, *clip, project_clip_rect(ui, *clip));
      if (const ProjectGap *gap = project_gap_target(ui, id)) {
        return gap_enabled(ui, project_interval_rect(ui, ClipKind::Video, gap->startTicks, gap->endTicks));
      }
      return false;
    default:
      // Transport needs only the media; everything left falls to the selection-based rules.
      if (transport(c)) return ready(ui);
      return action_enabled(ui, c, id);
  }
}

// Project-only identifiers reach the default branch and are disabled, since they are not transport
// controls.
bool legacy_enabled(const UI &ui, Control c) {
  switch (c) {
    case Control::Undo:
      return !ui.exporting && ui.model.canUndo;
    case Control::Redo:
      return !ui.exporting && ui.model.canRedo;
    case Control::Export:
    case Control::TrimStart:
    case Control::TrimEnd:
      return idle(ui);
    case Control::Rate:
      return ready(ui) && ui.rateMenuOpen;
    default:
      return transport(c) && ready(ui);
  }
}

}  // namespace

// The audio row sits below the video row, and both span x 80 to W - 40; at 720 by 480 they are
// (80, 394, 600, 42) and (80, 354, 600, 30).
Rect project_track(const UI &ui, ClipKind kind) {
  if (kind == ClipKind::Audio) return {80, ui.height - 86, ui.width - 120, 42};
  return {80, ui.height - 126, ui.width - 120, 30};
}

// Maps the viewport linearly onto 80 .. 80 + (W - 120), clamping times outside it to the ends;
// with start 1000, span 4000 and W 720, 3000 ms gives 80 + 600 * 2000 / 4000 = 380.
double timeline_x(const UI &ui, double ms) {
  const double tw = ui.width - 120;
  const double span = ui.viewportSpanMs;
  const double t = ms - ui.viewportStartMs;
  // Written as a negated conjunction so that NaN inputs, which fail every comparison, also return
  // NaN.
  if (!(std::isfinite(t) && std::isfinite(span) && span > 0 && std::isfinite(tw) && tw > 0)) return kNaN;
  return 80 + tw * std::clamp(t, 0.0, span) / span;
}

double project_x(const UI &ui, double ticks) { return timeline_x(ui, ticks / kTicksPerMs); }

// Inverse of timeline_x with clamping: with start 1000, span 4000 and width 600, x 230 gives 1000
// + 4000 * 150 / 600 = 2000, and any x left of 80 gives the viewport start.
double project_time(const UI &ui, double x) {
  const double tw = ui.width - 120;
  const double s = ui.viewportStartMs;
  const double p = ui.viewportSpanMs;
  if (!(std::isfinite(x) && std::isfinite(p) && p > 0 && std::isfinite(tw) && tw > 0)) return kNaN;
  if (x <= 80) return s + 0;
  if (x >= 80 + tw) return s + p;
  return s + p * (x - 80) / tw;
}

Rect project_interval_rect(const UI &ui, ClipKind kind, double startTicks, double endTicks) {
  Rect row = project_track(ui, kind);
  double x0 = project_x(ui, startTicks);
  double x1 = project_x(ui, endTicks);
  // Because both ends are clamped, an interval wholly outside the viewport collapses to width 0 at
  // one edge; the max also turns a reversed interval into width 0.
  double width = std::isnan(x0) || std::isnan(x1) ? kNaN : std::max(0.0, x1 - x0);
  return {x0, row.y, width, row.height};
}

double project_display_start(const UI &ui, const ProjectClip &clip) {
  // While a move is shown, the selected clip and every clip sharing its link group are shifted by
  // the same delta, moveTargetTicks minus the selected clip's start.
  if (!ui.moveActive) return clip.startTicks;
  const ProjectClip *selected = project_selected(ui);
  if (selected == nullptr) return clip.startTicks;
  // The emptiness check keeps unlinked clips, whose groups are all empty, from moving along with
  // an unlinked selection.
  if (clip.id == selected->id ||
      (!selected->linkGroup.empty() && clip.linkGroup == selected->linkGroup)) {
    return clip.startTicks + ui.moveTargetTicks - selected->startTicks;
  }
  return clip.startTicks;
}

Rect project_clip_rect(const UI &ui, const ProjectClip &clip) {
  double d = project_display_start(ui, clip);
  return project_interval_rect(ui, clip.kind, d, d + clip.durationTicks);
}

Rect rate_menu_rect(const UI &ui) {
  // The menu sits above the preview-rate button: y 278 in project mode and 306 in legacy mode at H
  // = 480.
  return {ui.width - 180, ui.height - (ui.project_mode() ? 202 : 174), 156, 142};
}

bool contains(const Rect &rect, double x, double y) {
  // Zero, negative and NaN sizes never hit; edges are inclusive, and a NaN point fails the
  // comparisons.
  if (!(rect.width > 0 && rect.height > 0)) return false;
  return rect.x <= x && x <= rect.x + rect.width && rect.y <= y && y <= rect.y + rect.height;
}

Rect control_rect(const UI &ui, std::u16string_view id) {
  // Empty identifiers skip the table and give a zero rectangle.
  if (id.empty()) return {};
  Named named = control_of(id);
  return ui.project_mode() ? project_control_rect(ui, named, id) : legacy_control_rect(ui, named);
}

bool enabled(const UI &ui, std::u16string_view id) {
  if (id.empty()) return false;
  Named named = control_of(id);
  return ui.project_mode() ? project_enabled(ui, named, id) : legacy_enabled(ui, named.control);
}

bool clip_enabled(const UI &ui, const ProjectClip &clip, const Rect &rect) {
  // Audio clips also need the audio row shown; a zero or NaN width, as off-viewport clips get,
  // disables the clip, and mediaReady plays no part.
  return !ui.cropMode && (clip.is_video() || ui.audioTrackVisible) && rect.width > 0;
}

bool gap_enabled(const UI &ui, const Rect &rect) { return !ui.cropMode && rect.width > 0; }

std::vector<std::u16string_view> project_toolbar(const UI &ui) {
  if (ui.cropMode) return {u"project-crop-apply", u"project-crop-cancel", u"project-crop-reset"};
  // With a gap selected, no clip counts as selected, so the slots show the video move controls.
  const ProjectClip *selected = ui.selectedGapId.empty() ? project_selected(ui) : nullptr;
  const bool audio = selected != nullptr && !selected->is_video();
  return {u"project-split",
          u"project-remove",
          audio ? u"project-offset-earlier" : u"project-move-earlier",
          audio ? u"project-offset-later" : u"project-move-later",
          u"project-speed",
          u"project-unlink",
          u"project-mute",
          u"project-crop",
          u"project-audio-toggle"};
}

// Order: header buttons, transport, toolbar, gaps, video clips, audio clips only while their row
// is shown, the two trim handles, then the playhead. The list is not filtered by enabled.
std::vector<std::u16string> project_focus_targets(const UI &ui) {
  if (ui.cropMode) return {u"project-crop-region", u"project-crop-apply", u"project-crop-cancel", u"project-crop-reset"};
  std::vector<std::u16string> targets{u"undo", u"redo",     u"export", u"start",       u"backward",
                                      u"play", u"forward", u"end",    u"preview-rate"};
  for (std::u16string_view id : project_toolbar(ui)) targets.emplace_back(id);
  for (const ProjectGap &gap : project_gaps(ui)) targets.push_back(gap.id);
  for (const ProjectClip &clip : project_clips(ui, ClipKind::Video)) targets.push_back(clip.target);
  if (ui.audioTrackVisible) {
    for (const ProjectClip &clip : project_clips(ui, ClipKind::Audio)) targets.push_back(clip.target);
  }
  targets.emplace_back(u"project-trim-start");
  targets.emplace_back(u"project-trim-end");
  targets.emplace_back(u"playhead");
  return targets;
}

std::u16string_view cursor(const UI &ui) {
  // A capture wins over the hover.
  std::u16string_view id = ui.captureId.empty() ? std::u16string_view(ui.hoverId) : std::u16string_view(ui.captureId);
  // Disabled or empty identifiers get the default cursor.
  if (!enabled(ui, id)) return u"default";
  switch (control_of(id).control) {
    case Control::CropRegion:
    case Control::Playhead:
      return u"crosshair";
    case Control::ProjectTrimStart:
    case Control::ProjectTrimEnd:
    case Control::TrimStart:
    case Control::TrimEnd:
      return u"resize-horizontal";
    case Control::Play:
    case Control::Undo:
    case Control::Redo:
    case Control::Export:
    case Control::Start:
    case Control::Backward:
    case Control::Forward:
    case Control::End:
    case Control::PreviewRate:
    case Control::Rate:
      return u"pointer";
    default:
      // Other enabled identifiers, such as clip and gap targets and toolbar tools, get a pointer
      // only in project mode.
      return ui.project_mode() ? u"pointer" : u"default";
  }
}

Rect project_crop_base(const UI &ui) {
  const ProjectModel &p = project(ui);
  // The crop when the project has one, else the full source frame.
  if (p.crop) return *p.crop;
  return {0, 0, ui.model.width, ui.model.height};
}

Rect project_video_rect(const UI &ui) {
  const Rect base = project_crop_base(ui);
  const double W = ui.width;
  const double H = ui.height;
  const double a = base.width / base.height;
  // The frame is fitted into a W - 50 by H - 346 box by whichever side limits it. At 720 by 480
  // with a 16:9 source, 134 * 16/9 = 238.2 is below 670, so w = 238.2 and h = 134, placed at x
  // (720 - 48 - 238.2) / 2 + 24 = 240.9 and y (480 - 344 - 134) / 2 + 80 = 81.
  const double w = W - 50 < (H - 346) * a ? W - 50 : (H - 346) * a;
  const double h = w / a;
  return {(W - 48 - w) / 2 + 24, (H - 344 - h) / 2 + 80, w, h};
}

shared::protocol::Value project_crop_rect_json(const Rect &rect) {
  shared::protocol::Object o;
  // Fields are appended in the order x, y, width, height.
  o.append(u"x", rect.x);
  o.append(u"y", rect.y);
  o.append(u"width", rect.width);
  o.append(u"height", rect.height);
  return shared::protocol::Value(std::move(o));
}

// The legacy track spans x 48 to W - 48.
Rect track(const UI &ui) { return {48, ui.height - 96, ui.width - 96, 40}; }

// Maps source time over the whole duration, with no viewport: at W 720 and a duration of 10000,
// 2500 ms gives 48 + 624 * 0.25 = 204. Times outside are clamped, and invalid input gives NaN.
double time_x(const UI &ui, double ms) {
  const double tw = ui.width - 96;
  const double D = ui.model.durationMs;
  if (!(std::isfinite(ms) && std::isfinite(D) && D > 0 && std::isfinite(tw) && tw > 0)) return kNaN;
  return 48 + tw * std::clamp(ms, 0.0, D) / D;
}

void project_zoom(UI &ui, double factor, double anchorMs) {
  // Ignored while any control is captured, so a drag is not disturbed.
  if (!ui.captureId.empty()) return;
  const double minSpan = std::min(ui.model.durationMs, 100.0);
  // The span is kept between 100 ms (or the whole output when shorter) and the viewport total.
  const double newSpan = std::max(minSpan, std::min(ui.viewportTotalMs, factor * ui.viewportSpanMs));
  // r is the anchor's fraction across the current viewport, clamped to 0..1; keeping it gives the
  // anchor the same x after the zoom. With start 2000, span 5000, factor 0.8 and anchor 2000, r is
  // 0, so the start stays 2000 and the span becomes 4000.
  double r = (anchorMs - ui.viewportStartMs) / ui.viewportSpanMs;
  r = std::max(0.0, std::min(1.0, r));
  double newStart = anchorMs - newSpan * r;
  // The start is then clamped so the viewport stays within 0 .. total, which can shift the anchor.
  newStart = std::max(0.0, std::min(ui.viewportTotalMs - newSpan, newStart));
  ui.viewportSpanMs = newSpan;
  ui.viewportStartMs = newStart;
  // Fit is recorded only when the viewport starts at 0 and covers the whole output; while it is
  // set, project_follow_playhead does nothing.
  ui.viewportFit = newStart == 0 && newSpan >= ui.model.durationMs;
  // The hovered control may have moved under the pointer, so the hover is cleared.
  ui.hoverId.clear();
}

void project_follow_playhead(UI &ui) {
  // No scrolling during a drag or while fitted, and none while the playhead is already visible.
  if (!ui.captureId.empty() || ui.viewportFit) return;
  if (ui.viewportStartMs <= ui.playheadMs && ui.playheadMs <= ui.viewportStartMs + ui.viewportSpanMs) return;
  // Puts the playhead 15% into the span, clamped to the total: span 4000 and playhead 14000 give
  // 14000 - 600 = 13400.
  ui.viewportStartMs =
      std::max(0.0, std::min(ui.viewportTotalMs - ui.viewportSpanMs, ui.playheadMs - 0.15 * ui.viewportSpanMs));
}

void close_rate_menu(UI &ui) {
  // Without the early return, closing an already closed menu would still move focus; otherwise
  // focus goes back to the preview-rate button.
  if (!ui.rateMenuOpen) return;
  ui.rateMenuOpen = false;
  ui.focusId = u"preview-rate";
}

}  // namespace qs::features::video_editor::ui

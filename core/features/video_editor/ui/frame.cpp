// The editor window as one UI frame: viewport checks and scale, then the project layout in
// drawing order, each control's accessibility entry appended as it is drawn.
#include <algorithm>
#include <cmath>

#include "features/video_editor/core/legacy_document/timeline.h"
#include "features/video_editor/ui/catalogue.h"
#include "features/video_editor/ui/controls.h"
#include "features/video_editor/ui/draw.h"
#include "features/video_editor/ui/effects.h"
#include "features/video_editor/ui/input.h"
#include "features/video_editor/ui/semantic.h"
#include "features/video_editor/ui/session.h"
#include "features/video_editor/ui/timeline.h"
#include "features/video_editor/ui/video_ui.h"
#include "shared/protocol/request.h"
#include "shared/protocol/text.h"

namespace qs::features::video_editor::ui {

namespace {

// This is the largest device width or height accepted; frame checks it before computing the scale.
constexpr double kMaxViewport = 32768;
// This caps the ruler loop, so a tiny step cannot emit an unbounded number of commands.
constexpr int kMaxRulerTicks = 500;
// The value is cut to an int32 before formatting, so a crop width of 640.9 reads 640.
std::u16string decimal(double value) { return shared::protocol::number_text(truncate_int32(value)); }

// "<w>×<h>" of the crop being edited, in whole pixels.
std::u16string crop_size(const Rect &crop) { return decimal(crop.width) + u"×" + decimal(crop.height); }

// Builds one project-mode frame from a read-only UI. The draw methods append to three arrays:
// commands_, overlay_ (drawn over the video, used for crop shading) and semantics_ (accessibility
// entries in drawing order). build moves these arrays into its result, so each instance serves for
// one frame.
class ProjectFrame {
 public:
  // W and H are layout units. R is the top of the video row, so a 480-unit-high window gives 354.
  explicit ProjectFrame(const UI &ui) : ui_(ui), c_(palette(ui)), W(ui.width), H(ui.height), R(ui.height - 126) {}

  Value build() {
    draw_header(commands_, semantics_, ui_);
    // The preview panel starts at y 80 and leaves 344 units below it for the time text, the
    // transport row and the timeline panel.
    draw_rect(commands_, ui_, {24, 80, W - 48, H - 344}, c_[3], c_[2], 10);
    if (ui_.cropMode) {
      const Rect &crop = ui_.cropRect;
      // This entry is appended right after the header's entries and before the transport buttons,
      // so the semantics order matches the drawing order.
      semantics_.push_back(semantic(ui_, u"project-crop-region", u"button",
                                    Value(decimal(crop.x) + u", " + decimal(crop.y) + u" · " + crop_size(crop))));
    }
    draw_text(commands_, ui_, {24, H - 244, 200, 36},
              fine_time(ui_.playheadMs) + u" / " + fine_time(ui_.model.outputDurationMs), c_[5], u"medium", u"left",
              12);
    for (std::u16string_view id : {u"start", u"backward", u"play", u"forward", u"end", u"preview-rate"}) {
      draw_button(commands_, semantics_, ui_, id, false);
    }
    draw_rect(commands_, ui_, {24, H - 188, W - 48, 172}, c_[1], c_[2], 10);
    toolbar();
    ruler();
    project_draw_row(commands_, semantics_, ui_, ClipKind::Video);
    if (ui_.audioTrackVisible) project_draw_row(commands_, semantics_, ui_, ClipKind::Audio);
    trim_handles();
    playhead();
    status_line();
    draw_text(commands_, ui_, {W - 260, H - 52, 100, 32}, fine_time(ui_.viewportSpanMs), c_[5], u"regular", u"right",
              10);
    // Menus are drawn after the rows so they paint over them. The crop outline goes to overlay_
    // rather than commands_.
    if (ui_.rateMenuOpen) draw_rate_menu(commands_, semantics_, ui_);
    if (ui_.speedMenuOpen) speed_menu();
    if (ui_.cropMode) crop_overlay();

    Object viewport;
    viewport.append(u"startMs", ui_.viewportStartMs);
    viewport.append(u"spanMs", ui_.viewportSpanMs);
    viewport.append(u"totalMs", ui_.model.durationMs);
    Object frame = shared::protocol::ok_object();
    // videoRect uses the same scale as the commands, so the host can place the video in canvas
    // points.
    frame.append(u"videoRect", rect_json(project_video_rect(ui_), ui_.scale));
    frame.append(u"commands", Value(std::move(commands_)));
    frame.append(u"overlayCommands", Value(std::move(overlay_)));
    frame.append(u"semantics", Value(std::move(semantics_)));
    frame.append(u"cursor", Value(std::u16string(cursor(ui_))));
    frame.append(u"revision", project(ui_).revision);
    frame.append(u"viewport", Value(std::move(viewport)));
    return Value(std::move(frame));
  }

 private:
  void toolbar() {
    const ProjectClip *selected = project_selected(ui_);
    for (std::u16string_view id : project_toolbar(ui_)) {
      const Rect r = control_rect(ui_, id);
      const bool on = enabled(ui_, id);
      const bool toggle = id == u"project-audio-toggle" || id == u"project-mute";
      const bool toggled = id == u"project-audio-toggle" ? ui_.audioTrackVisible
                           : id == u"project-mute"        ? project(ui_).muted
                                                          : false;
      // Fill index 10 means pressed, 9 means toggled or hovered, and 8 is plain. A disabled
      // control still shows 9 when toggled, but ignores hover and capture. The focus stroke is
      // drawn only for enabled controls.
      size_t fill = toggled ? 9 : 8;
      if (on) fill = ui_.captureId == id ? 10 : toggled || ui_.hoverId == id ? 9 : 8;
      draw_rect(commands_, ui_, r, c_[fill], on && ui_.focusId == id ? c_[15] : Value(), 5);
      const Value &glyph = c_[on ? 4 : 7];
      if (id == u"project-speed") {
        // Without a selected clip (for example when a gap is selected) the speed button shows a
        // dash.
        draw_rate_button_content(commands_, ui_, r, id, selected == nullptr ? u"—" : clip_rate_label(*selected), glyph);
      } else {
        draw_action_icon(commands_, ui_, r, id, glyph);
      }
      // Toggle buttons report their state as a bool value; all other buttons carry a null value.
      semantics_.push_back(semantic(ui_, id, u"button", toggle ? Value(toggled) : Value(), r, on));
    }
  }

  // Tick marks and labels over the video row, one per step of 1, 2 or 5 times a power of ten
  // that keeps labels at least 72 units apart.
  void ruler() {
    const double span = ui_.viewportSpanMs;
    const double start = ui_.viewportStartMs;
    const double tw = W - 120;
    // The step keeps 72 units between labels over the tw-unit track. A 10000 ms span on 600 units
    // yields 2000 ms steps. A NaN step draws no ruler at all.
    const double step = core::legacy_document::timeline_tick_step(span * 72, tw, 1);
    if (std::isnan(step)) return;
    // This finds the first multiple of step at or after start: with start 1300 and step 2000,
    // trunc gives 0, which lies before start, so the first tick is at 2000.
    double first = std::trunc(start / step) * step;
    if (first < start) first += step;
    for (int k = 0; k < kMaxRulerTicks; ++k) {
      const double t = first + step * k;
      // The comparison is negated so that a NaN time also ends the loop.
      if (!(t <= start + span)) break;
      const double x = timeline_x(ui_, t);
      draw_line(commands_, ui_, c_[16], x, R - 7, x, R - 2, 1);
      // Each label is 52 units wide, centred on its tick and clamped to stay within [80, 80 + tw −
      // 52].
      draw_text(commands_, ui_, {std::max(80.0, std::min(80 + tw - 52, x - 26)), R - 24, 52, 16}, tick_label(t, step),
                c_[6], u"regular", u"center", 10);
    }
  }

  void trim_handles() {
    const ProjectClip *clip = project_selected(ui_);
    // There are no handles without a selected clip, or for an audio clip while the audio row is
    // hidden.
    if (clip == nullptr || (!clip->is_video() && !ui_.audioTrackVisible)) return;
    for (std::u16string_view id : {u"project-trim-start", u"project-trim-end"}) {
      // A handle is skipped while a move is shown or when project_handle_visible rejects it.
      if (ui_.moveActive || !project_handle_visible(ui_, id)) continue;
      const Rect r = control_rect(ui_, id);
      const bool on = enabled(ui_, id);
      draw_rect(commands_, ui_, {r.x + 3, r.y + 3, 6, r.height - 6}, c_[on ? 21 : 22],
                ui_.focusId == id ? c_[15] : Value(), 2);
      // The slider value is the source edge in ms; its range runs from 0 to the project's source
      // duration.
      const double edge = id == u"project-trim-start" ? clip->sourceStartTicks : clip->sourceEndTicks;
      Value entry = semantic(ui_, id, u"slider", edge / kTicksPerMs, r, on);
      // set needs an object, so a non-object entry is treated as a broken invariant.
      if (!entry.is_object()) broken_invariant("semantic object");
      entry.set(u"min", 0);
      entry.set(u"max", project(ui_).sourceDurationTicks / kTicksPerMs);
      semantics_.push_back(std::move(entry));
    }
    // The target line is drawn only while a trim handle is being dragged.
    if (ui_.captureId != u"project-trim-start" && ui_.captureId != u"project-trim-end") return;
    // Where the dragged edge will land on the timeline.
    const double f = clip->speed();
    // A source-tick change is divided by the clip speed to get timeline ticks: at speed 2, pulling
    // the end in by 30,000 source ticks moves it 15,000 timeline ticks earlier.
    const double t = ui_.captureId == u"project-trim-start"
                         ? clip->startTicks + (ui_.trimSourceStartTicks - clip->sourceStartTicks) / f
                         : clip->startTicks + clip->durationTicks + (ui_.trimSourceEndTicks - clip->sourceEndTicks) / f;
    const double d = project_display_start(ui_, *clip);
    // Only the vertical extent of b is used: the line reaches 3 units above and below the clip's
    // rectangle.
    const Rect b = project_interval_rect(ui_, clip->kind, d, d + clip->durationTicks);
    const double ms = t / kTicksPerMs;
    // An edge outside the visible span draws nothing.
    if (ui_.viewportStartMs <= ms && ms <= ui_.viewportStartMs + ui_.viewportSpanMs) {
      const double x = timeline_x(ui_, ms);
      draw_line(commands_, ui_, c_[15], x, b.y - 3, x, b.y + b.height + 3, 2);
    }
  }

  void playhead() {
    const double ms = ui_.playheadMs;
    if (ui_.viewportStartMs <= ms && ms <= ui_.viewportStartMs + ui_.viewportSpanMs) {
      const double x = timeline_x(ui_, ms);
      // The line runs down to H − 43 when the audio row is shown and to H − 93 when it is not. The
      // 8-unit head is clamped to stay within the track.
      draw_line(commands_, ui_, c_[24], x, R - 10, x, ui_.audioTrackVisible ? H - 43 : H - 93, 1.5);
      draw_rect(commands_, ui_, {std::max(80.0, std::min(80 + (W - 120) - 8, x - 4)), R - 14, 8, 7}, c_[24], Value(),
                2);
    }
    // The playhead's slider entry is added even when the playhead is outside the viewport.
    semantics_.push_back(semantic(ui_, u"playhead", u"slider", ms));
  }

  void status_line() {
    std::u16string text;
    // Precedence runs persistence message, crop size, move target, status message, then trim
    // source range. With none of these, no status text is drawn.
    if (!ui_.persistenceMessage.empty()) {
      text = ui_.persistenceMessage;
    } else if (ui_.cropMode) {
      text = crop_size(ui_.cropRect) + u" · Enter 应用 · Esc 取消";
    } else if (ui_.moveActive) {
      text = ui_.moveAllowed ? fine_time(ui_.moveTargetTicks / kTicksPerMs) : u"视频片段不能重叠";
    } else if (!ui_.statusMessage.empty()) {
      text = ui_.statusMessage;
    } else if (ui_.captureId == u"project-trim-start" || ui_.captureId == u"project-trim-end") {
      text = u"修剪源范围 " + fine_time(ui_.trimSourceStartTicks / kTicksPerMs) + u" – " +
             fine_time(ui_.trimSourceEndTicks / kTicksPerMs);
    } else {
      return;
    }
    // Persistence messages and errors use palette entry 4; all other texts use entry 6.
    const bool strong = !ui_.persistenceMessage.empty() || ui_.statusIsError;
    draw_text(commands_, ui_, {40, H - 44, W - 330, 18}, status_text(text), c_[strong ? 4 : 6], u"regular", u"left",
              11);
  }

  void speed_menu() {
    draw_rect(commands_, ui_, {200, H - 202, 156, 142}, c_[1], c_[2], 9);
    semantics_.push_back(semantic(ui_, u"project-speed-menu", u"group", Value()));
    const ProjectClip *selected = project_selected(ui_);
    // With no clip selected the speed counts as 1, so 1× is the checked item.
    const double current = selected == nullptr ? 1 : selected->speed();
    // clip_rate_ids and preview_rates are read with the same index, so their i-th entries pair up.
    for (size_t i = 0; i < clip_rate_ids.size(); ++i) {
      const std::u16string_view id = clip_rate_ids[i];
      const double rate = preview_rates[i];
      const Rect r = control_rect(ui_, id);
      const bool on = enabled(ui_, id);
      const bool focused = ui_.focusId == id;
      if (on && (focused || ui_.hoverId == id)) draw_rect(commands_, ui_, r, c_[9], focused ? c_[15] : Value(), 5);
      // The 0.01 tolerance marks a speed of 1.004 as 1×.
      const bool chosen = std::fabs(current - rate) < 0.01;
      if (chosen) {
        draw_line(commands_, ui_, c_[4], r.x + 8, r.y + 13, r.x + 11, r.y + 16, 1.5);
        draw_line(commands_, ui_, c_[4], r.x + 11, r.y + 16, r.x + 17, r.y + 9, 1.5);
      }
      draw_text(commands_, ui_, {r.x + 26, r.y, r.width - 32, r.height}, rate_label(rate), c_[on ? 4 : 7],
                chosen ? u"medium" : u"regular", u"left", 12);
      semantics_.push_back(semantic(ui_, id, u"button", chosen, r, on));
    }
  }

  // Shading around the crop inside the preview, and the crop's outline.
  void crop_overlay() {
    const Rect v = project_video_rect(ui_);
    const Rect base = project_crop_base(ui_);
    const Rect &c = ui_.cropRect;
    // The crop is kept in source pixels relative to project_crop_base and is mapped into the
    // preview rectangle. A crop at x 480 in a 1920-wide base starts a quarter of the way across v.
    const double L = v.x + (c.x - base.x) / base.width * v.width;
    const double T = v.y + (c.y - base.y) / base.height * v.height;
    const double cw = c.width / base.width * v.width;
    const double ch = c.height / base.height * v.height;
    // The colour is created once per process and never destroyed, so every frame shares it.
    static const auto *kBlack = new Value(u"#000000");
    // The shades are bands above and below the crop across the full width, plus left and right
    // bands at the crop's height only.
    const Rect shades[] = {{v.x, v.y, v.width, T - v.y},
                           {v.x, T + ch, v.width, v.y + v.height - T - ch},
                           {v.x, T, L - v.x, ch},
                           {L + cw, T, v.x + v.width - L - cw, ch}};
    for (const Rect &shade : shades) {
      // Bands with no area are skipped, so a crop covering the whole base adds no shading.
      if (shade.width > 0 && shade.height > 0) draw_rect(overlay_, ui_, shade, *kBlack, Value(), 0);
    }
    // A crop with no area gets shading but no outline.
    if (!(cw > 0 && ch > 0)) return;
    draw_line(overlay_, ui_, c_[15], L, T, L + cw, T, 2);
    draw_line(overlay_, ui_, c_[15], L, T + ch, L + cw, T + ch, 2);
    draw_line(overlay_, ui_, c_[15], L, T, L, T + ch, 2);
    draw_line(overlay_, ui_, c_[15], L + cw, T, L + cw, T + ch, 2);
  }

  const UI &ui_;
  const Palette &c_;
  const double W;
  const double H;
  const double R;  // top of the video row
  Array commands_;
  Array overlay_;
  Array semantics_;
};

Value project_frame(const UI &ui) {
  // This is reached only for project sessions; legacy sessions go to legacy_frame.
  if (!ui.project_mode()) broken_invariant("expected project UI");
  return ProjectFrame(ui).build();
}

}  // namespace

// Checks the device size, drops a clip drag on resize, sets scale and layout size, then builds the
// frame for the session's mode.
Result<Value> frame(int32_t handle, double width, double height) {
  QS_TRY(ui, session(handle));
  // The negated ranges also reject NaN. On this error the session is left unchanged.
  if (!(width >= 1 && width <= kMaxViewport) || !(height >= 1 && height <= kMaxViewport)) {
    return CoreError{u"invalid_viewport", u"Viewport must be finite and positive"};
  }
  // A clip being dragged is dropped when the window changes size under it.
  if (ui->project_mode() && ui->frameReady && project_clip_target(*ui, ui->captureId) != nullptr &&
      (std::fabs(ui->width * ui->scale - width) > 0.001 || std::fabs(ui->height * ui->scale - height) > 0.001)) {
    Array discarded;
    project_cancel(*ui, discarded);
  }
  // The scale never exceeds 1 and fits a 720×480 layout: 360×240 gives 0.5, while 1440×600 gives
  // min(2, 1.25, 1) = 1.
  ui->scale = std::min({width / 720, height / 480, 1.0});
  // Layout size is the device size over the scale, so small windows keep at least 720×480 units
  // and larger ones gain units.
  ui->width = width / ui->scale;
  ui->height = height / ui->scale;
  ui->frameReady = true;
  return ui->project_mode() ? project_frame(*ui) : legacy_frame(*ui);
}

}  // namespace qs::features::video_editor::ui

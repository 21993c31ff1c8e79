// The trim-only editor of a legacy document: one source timeline on which the two trim
// handles and the playhead are dragged, its frame, its hit order and its arrow-key steps.
// Times are source milliseconds; the committed trim is the model's, the one shown the UI's.
#include <algorithm>
#include <cmath>

#include "features/video_editor/core/legacy_document/timeline.h"
#include "features/video_editor/ui/actions.h"
#include "features/video_editor/ui/catalogue.h"
#include "features/video_editor/ui/controls.h"
#include "features/video_editor/ui/draw.h"
#include "features/video_editor/ui/effects.h"
#include "features/video_editor/ui/input.h"
#include "features/video_editor/ui/semantic.h"
#include "features/video_editor/ui/session.h"
#include "features/video_editor/ui/timeline.h"
#include "shared/protocol/request.h"

namespace qs::features::video_editor::ui {

namespace legacy_document = core::legacy_document;

namespace {

// The distance the two trim handles must keep, passed to timeline_trim_boundary. With the end
// committed at 7,000, the start can reach at most 6,999.
constexpr double kMinimumGapMs = 1;
// Caps the ruler loop, so a very small tick step cannot emit an unbounded number of ticks.
constexpr int kMaxRulerTicks = 500;

// Hit order for the buttons. They are tested before the handles and the playhead, so a button wins
// anywhere it overlaps the track controls.
constexpr std::u16string_view kButtons[] = {u"export", u"undo",    u"redo", u"start",       u"backward",
                                            u"play",   u"forward", u"end",  u"preview-rate"};

bool is_trim_handle(std::u16string_view id) { return id == u"trim-start" || id == u"trim-end"; }

// Clamps value into [lo, hi]. When lo exceeds hi, the result is lo.
double within(double value, double lo, double hi) { return std::max(lo, std::min(hi, value)); }

// A disabled control is never hit, whatever its rectangle covers.
bool over(const UI &ui, std::u16string_view id, double x, double y) {
  return enabled(ui, id) && contains(control_rect(ui, id), x, y);
}

// The source time under x on the track; NaN when the track has no extent.
double pointer_time(const UI &ui, double x) {
  // The track starts at x 48 and spans width − 96. At width 720 and 8,000 ms, x 126 gives (126 −
  // 48) / 624 × 8,000 = 1,000 ms.
  return legacy_document::timeline_time_for_x(x, ui.model.durationMs, 48, ui.width - 96);
}

// Where a handle dragged or stepped to target lands, keeping 1 ms between the handles.
double boundary(const UI &ui, std::u16string_view handle, double target) {
  // The limits come from the model's committed trims, not the dragged ones in the UI. A start
  // dragged to about 8,102 ms with the end committed at 7,000 therefore lands on 6,999.
  const SnapshotModel &m = ui.model;
  return legacy_document::timeline_trim_boundary(handle == u"trim-end" ? 1 : 0, target, m.trimStartMs, m.trimEndMs,
                                                 m.durationMs, kMinimumGapMs);
}

// The frame a handle shows: its own position for the start, the last kept millisecond for
// the end.
double handle_frame(std::u16string_view handle, double ms) { return handle == u"trim-end" ? ms - 1 : ms; }

// Collects drawing commands and semantic nodes, then moves both arrays into the frame object in
// build. One instance therefore builds one frame, which is why legacy_frame makes a fresh one each
// call.
class LegacyFrame {
 public:
  // T sits 96 units above the bottom; at height 480 the track top is 384. D is the source duration
  // in milliseconds.
  explicit LegacyFrame(const UI &ui)
      : ui_(ui), c_(palette(ui)), W(ui.width), H(ui.height), T(ui.height - 96), D(ui.model.durationMs) {}

  Value build() {
    draw_header(commands_, semantics_, ui_);
    draw_rect(commands_, ui_, {24, 88, W - 48, H - 324}, c_[3], c_[2], 12);
    draw_text(commands_, ui_, {24, H - 218, 200, 20}, u"原片位置  " + fine_time(ui_.playheadMs), c_[5], u"medium",
              u"left", 11);
    draw_text(commands_, ui_, {24, H - 198, 200, 18}, u"成片时长  " + fine_time(ui_.model.outputDurationMs), c_[6],
              u"regular", u"left", 11);
    for (std::u16string_view id : {u"start", u"backward", u"play", u"forward", u"end", u"preview-rate"}) {
      draw_button(commands_, semantics_, ui_, id, false);
    }
    draw_rect(commands_, ui_, {24, H - 156, W - 48, 132}, c_[1], c_[2], 12);
    draw_text(commands_, ui_, {40, H - 146, 240, 20}, u"原片时间线", c_[4], u"medium", u"left", 12);
    // While a trim handle is captured, the right-hand text shows the length of the range being
    // dragged (the UI's trims) instead of the output duration.
    const bool trimming = is_trim_handle(ui_.captureId);
    draw_text(commands_, ui_, {W - 300, H - 146, 260, 20},
              trimming ? u"裁剪范围 " + fine_time(ui_.trimEndMs - ui_.trimStartMs)
                       : u"成片 " + fine_time(ui_.model.outputDurationMs),
              c_[5], u"regular", u"right", 12);
    ruler();
    draw_rect(commands_, ui_, track(ui_), c_[17], Value(), 7);
    const double x1 = time_x(ui_, ui_.trimStartMs);
    const double x2 = time_x(ui_, ui_.trimEndMs);
    // The kept range uses the UI's trims, so it follows a handle while it is dragged, before
    // anything is committed.
    draw_rect(commands_, ui_, {x1, T, x2 - x1, 40}, c_[18], c_[19], 5);
    for (const CutRange &cut : ui_.model.cuts) {
      // Removed ranges are clamped to the shown trim. One lying wholly outside collapses to zero
      // width and is skipped by the xa < xb test. For example, 3,000 .. 4,000 maps to x 282 ..
      // 360.
      const double xa = time_x(ui_, within(cut.startMs, ui_.trimStartMs, ui_.trimEndMs));
      const double xb = time_x(ui_, within(cut.endMs, ui_.trimStartMs, ui_.trimEndMs));
      if (xa < xb) draw_rect(commands_, ui_, {xa, T + 1, xb - xa, 38}, c_[20], Value(), 0);
    }
    // The clip label is drawn only when the kept range is wide enough to hold it with 14 units of
    // padding on each side.
    if (x2 - x1 > 130) {
      draw_text(commands_, ui_, {x1 + 14, T, x2 - x1 - 28, 40}, u"视频片段", c_[4], u"medium", u"left", 12);
    }
    // Handles and then the playhead are drawn after the range and the cuts, so they paint on top.
    // The playhead paints over the handles.
    handle(u"trim-start", x1, ui_.trimStartMs);
    handle(u"trim-end", x2, ui_.trimEndMs);
    playhead();
    status_line();
    // The rate menu is drawn last so it overlays the whole frame.
    if (ui_.rateMenuOpen) draw_rate_menu(commands_, semantics_, ui_);

    // A legacy frame carries only videoRect, commands, semantics and cursor.
    Object frame = shared::protocol::ok_object();
    frame.append(u"videoRect", rect_json(video_rect(), ui_.scale));
    frame.append(u"commands", Value(std::move(commands_)));
    frame.append(u"semantics", Value(std::move(semantics_)));
    frame.append(u"cursor", Value(std::u16string(cursor(ui_))));
    return Value(std::move(frame));
  }

 private:
  // A NaN step, or a duration that is negative or NaN, draws no ruler. The !(…) forms also treat
  // NaN as failing. Labels are clamped so they stay inside the track ends.
  void ruler() {
    const double tw = W - 96;
    const double step = legacy_document::timeline_tick_step(D * 72, tw, 1);
    if (std::isnan(step) || !(D >= 0)) return;
    for (int k = 0; k < kMaxRulerTicks; ++k) {
      const double t = step * k;
      // Ticks stop at the duration or after kMaxRulerTicks, whichever comes first.
      if (!(t <= D)) break;
      const double x = time_x(ui_, t);
      draw_line(commands_, ui_, c_[16], x, T - 8, x, T - 3, 1);
      draw_text(commands_, ui_, {std::max(48.0, std::min(48 + tw - 52, x - 26)), T - 27, 52, 16}, tick_label(t, step),
                c_[6], u"regular", u"center", 10);
    }
  }

  // The focus ring is drawn only for an enabled, focused handle, and the fill colour marks whether
  // the handle is enabled. Each handle reports its time as a slider value.
  void handle(std::u16string_view id, double x, double ms) {
    const bool on = enabled(ui_, id);
    if (on && ui_.focusId == id) draw_rect(commands_, ui_, {x - 9, T - 4, 18, 48}, c_[1], c_[15], 7);
    draw_rect(commands_, ui_, {x - 6, T - 1, 12, 42}, c_[on ? 21 : 22], Value(), 4);
    draw_line(commands_, ui_, c_[23], x - 1, T + 13, x - 1, T + 27, 1);
    draw_line(commands_, ui_, c_[23], x + 2, T + 13, x + 2, T + 27, 1);
    semantics_.push_back(semantic(ui_, id, u"slider", ms));
  }

  void playhead() {
    const double x = time_x(ui_, ui_.playheadMs);
    // The playhead line thickens when it has focus.
    draw_line(commands_, ui_, c_[24], x, T - 12, x, T + 44, ui_.focusId == u"playhead" ? 2.5 : 1.5);
    draw_rect(commands_, ui_, {x - 4, T - 15, 8, 8}, c_[24], Value(), 2);
    semantics_.push_back(semantic(ui_, u"playhead", u"slider", ui_.playheadMs));
  }

  // A persistence message takes precedence over the status message and is always drawn emphasised.
  // A status message is emphasised only when it is an error.
  void status_line() {
    const bool persistence = !ui_.persistenceMessage.empty();
    const std::u16string &text = persistence ? ui_.persistenceMessage : ui_.statusMessage;
    if (text.empty()) return;
    const bool strong = persistence || ui_.statusIsError;
    draw_text(commands_, ui_, {40, H - 47, W - 80, 18}, status_text(text), c_[strong ? 4 : 6],
              strong ? u"medium" : u"regular", u"left", 11);
  }

  // The source frame fitted into the preview area, one unit inside it.
  Rect video_rect() const {
    // Fits the source aspect ratio within the panel, limited by both width and height, then
    // centres it. At 720×480 with a = 16/9: w = min(670, 154 × 1.778) ≈ 273.8, h = 154, x ≈ 223.1,
    // y = 89.
    const double a = ui_.model.width / ui_.model.height;
    const double w = std::min(W - 50, (H - 326) * a);
    const double h = w / a;
    return {(W - 48 - w) / 2 + 24, (H - 324 - h) / 2 + 88, w, h};
  }

  // A reference to the caller's state: the frame must not outlive it.
  const UI &ui_;
  const Palette &c_;
  const double W;
  const double H;
  const double T;  // top of the track
  const double D;
  Array commands_;
  Array semantics_;
};

}  // namespace

std::u16string hit(const UI &ui, double x, double y) {
  // Project mode is hit-tested entirely elsewhere.
  if (ui.project_mode()) return project_hit(ui, x, y);
  // While the rate menu is open, only its enabled items and its own button can be hit. The button
  // is checked without enabled, and everything else reads as nothing.
  if (ui.rateMenuOpen) {
    for (std::u16string_view item : rate_ids) {
      if (over(ui, item, x, y)) return std::u16string(item);
    }
    if (contains(control_rect(ui, u"preview-rate"), x, y)) return u"preview-rate";
    return {};
  }
  for (std::u16string_view id : kButtons) {
    if (over(ui, id, x, y)) return std::u16string(id);
  }
  // Where the handles overlap, the start handle takes the left half.
  const bool start = over(ui, u"trim-start", x, y);
  const bool end = over(ui, u"trim-end", x, y);
  // At exactly the midpoint the start handle wins, because of the <= comparison.
  if (start && end) return x <= (time_x(ui, ui.trimStartMs) + time_x(ui, ui.trimEndMs)) / 2 ? u"trim-start" : u"trim-end";
  if (start) return u"trim-start";
  if (end) return u"trim-end";
  // The playhead is tested last, so a handle takes any point it shares with the playhead.
  if (over(ui, u"playhead", x, y)) return u"playhead";
  return {};
}

// Builds {"type":"trim","trim":{"startMs":…,"endMs":…}}, the command both a released drag and a
// key step send.
Value trim_command(double startMs, double endMs) {
  Object trim;
  trim.append(u"startMs", startMs);
  trim.append(u"endMs", endMs);
  Object op;
  op.append(u"type", u"trim");
  op.append(u"trim", Value(std::move(trim)));
  return Value(std::move(op));
}

// Scrubbing the playhead seeks without preview. A trim handle moves the UI's trim and previews the
// handle's frame. A NaN boundary leaves everything unchanged, and any other capture does nothing
// here.
void update_drag(UI &ui, Array &effects, double x) {
  const double t = pointer_time(ui, x);
  if (ui.captureId == u"playhead") {
    seek(ui, effects, false, t);
  } else if (is_trim_handle(ui.captureId)) {
    const double b = boundary(ui, ui.captureId, t);
    if (std::isnan(b)) return;
    (ui.captureId == u"trim-start" ? ui.trimStartMs : ui.trimEndMs) = b;
    seek(ui, effects, true, handle_frame(ui.captureId, b));
  }
}

void legacy_pointer(UI &ui, Array &effects, std::u16string_view type, double x, double y) {
  // A press first calls cancel before anything new is captured.
  if (type == u"pointerDown") cancel(ui, effects);
  // Hover is recomputed on every event, and release compares against it to decide activation.
  ui.hoverId = hit(ui, x, y);
  if (type == u"pointerDown") {
    // A press that hits nothing and falls outside the menu closes the rate menu. It is then
    // captured as nothing and returns.
    if (ui.rateMenuOpen && ui.hoverId.empty() && !contains(rate_menu_rect(ui), x, y)) close_rate_menu(ui);
    ui.captureId = ui.hoverId;
    if (ui.captureId.empty()) return;
    ui.focusId = ui.captureId;
    // Recorded at each press, so the playhead position before the press stays available once
    // dragging has moved it.
    ui.pressPlayheadMs = ui.playheadMs;
    // Handles and the playhead pause playback and jump to the pressed point at once, before any
    // move arrives.
    if (is_trim_handle(ui.captureId) || ui.captureId == u"playhead") {
      pause(ui, effects);
      update_drag(ui, effects, x);
    }
  } else if (type == u"pointerMove") {
    update_drag(ui, effects, x);
  } else {
    const std::u16string c = ui.captureId;
    update_drag(ui, effects, x);
    ui.captureId.clear();
    if (is_trim_handle(c)) {
      // A command is sent only when the dragged range differs from the committed one, so releasing
      // a handle where it started sends none.
      if (ui.trimStartMs != ui.model.trimStartMs || ui.trimEndMs != ui.model.trimEndMs) {
        command(effects, trim_command(ui.trimStartMs, ui.trimEndMs));
      }
      restore(ui, effects, ui.playheadMs);
      // The committed range shows until the host answers with a new snapshot.
      ui.trimStartMs = ui.model.trimStartMs;
      ui.trimEndMs = ui.model.trimEndMs;
    } else if (!c.empty() && c == ui.hoverId) {
      activate(ui, effects, c);
    }
  }
}

// The step is 33 ms, or 1,000 with shift. It is negative only for ArrowLeft.
void legacy_key(UI &ui, Array &effects, std::u16string_view key, bool shift) {
  const double step = shift ? 1000 : 33;
  const double d = key == u"ArrowLeft" ? -step : step;
  const SnapshotModel &m = ui.model;
  if (is_trim_handle(ui.focusId)) {
    const std::u16string handle = ui.focusId;
    if (!enabled(ui, handle)) return;
    const bool start = handle == u"trim-start";
    // Key steps start from the committed value, not the UI's, and are committed at once rather
    // than on release.
    const double committed = start ? m.trimStartMs : m.trimEndMs;
    // Home and End aim at 0 and the duration; boundary then keeps the 1 ms gap. Home on the end
    // handle with the start at 1,000 gives 1,001.
    const double target = key == u"Home" ? 0 : key == u"End" ? m.durationMs : committed + d;
    const double b = boundary(ui, handle, target);
    // An impossible or unchanged position does nothing, not even a pause.
    if (std::isnan(b) || b == committed) return;
    pause(ui, effects);
    command(effects, start ? trim_command(b, m.trimEndMs) : trim_command(m.trimStartMs, b));
    // The preview shows the handle's frame. For an end at 8,000 this is 7,999.
    restore(ui, effects, handle_frame(handle, b));
    return;
  }
  if (!enabled(ui, u"playhead")) return;
  // Any key that reaches here moves focus to the playhead.
  ui.focusId = u"playhead";
  if (key == u"Home" || key == u"End") {
    navigate(ui, effects, key == u"Home" ? u"start" : u"end");
    return;
  }
  // The step is in output time, so removed ranges are skipped.
  pause(ui, effects);
  // Example: source 2,990 with trim from 1,000 is output 1,990. Adding 33 gives 2,023, which, past
  // the removed 3,000 .. 4,000, maps back to source 4,023.
  seek(ui, effects, false, output_to_source(m, source_to_output(m, ui.playheadMs) + d));
}

// A new LegacyFrame per call, since build moves its arrays out.
Value legacy_frame(UI &ui) { return LegacyFrame(ui).build(); }

}  // namespace qs::features::video_editor::ui

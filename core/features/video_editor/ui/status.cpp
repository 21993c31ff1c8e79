/*
 * Applies the editor host's status events to a session: a new snapshot replaces the model, and the
 * other events update status text, the preview rate, the playhead, media readiness, the export
 * state and the stored audio peaks. Audio peaks are kept as a max tree so that
 * WaveformPeaks::loudest answers the loudest bin of any range in logarithmic time. In project
 * mode, selection sync runs the viewport sync first, and both run after a snapshot and when media
 * stops being ready. In status_event, each branch reads its fields before it changes anything.
 */
#include "features/video_editor/ui/status.h"

#include <algorithm>
#include <cmath>

#include "features/video_editor/ui/catalogue.h"
#include "features/video_editor/ui/effects.h"
#include "features/video_editor/ui/session.h"
#include "features/video_editor/ui/snapshot.h"
#include "features/video_editor/ui/timeline.h"
#include "shared/protocol/request.h"

namespace qs::features::video_editor::ui {

namespace {

constexpr double kMaxDurationMs = 604800000;
// The most bins one waveform event may carry; the tree built from them has at most twice this many
// entries.
constexpr size_t kMaxPeaks = 16384;

CoreError invalid_waveform(std::u16string message) { return {u"invalid_waveform", std::move(message)}; }

// Builds a max tree: the peaks sit at leaves leafBase onward, the leaves past count stay 0, and
// each inner node holds the larger of its two children. Index 0 is never written.
WaveformPeaks build_peaks(double durationMs, const Array &peaks) {
  WaveformPeaks w;
  w.durationMs = durationMs;
  w.count = static_cast<int32_t>(peaks.size());
  while (w.leafBase < w.count) w.leafBase *= 2;
  w.tree.assign(static_cast<size_t>(w.leafBase) * 2, 0.0);
  // receive_waveform has already checked every peak is a number in [0,1], so the zero padding
  // never raises a maximum.
  for (size_t i = 0; i < peaks.size(); ++i) w.tree[static_cast<size_t>(w.leafBase) + i] = peaks[i].as_number();
  // With leafBase 1 the loop starts at 0 and does not run, so zero or one peak needs no inner
  // nodes.
  for (size_t j = static_cast<size_t>(w.leafBase) - 1; j >= 1; --j) w.tree[j] = std::max(w.tree[2 * j], w.tree[2 * j + 1]);
  return w;
}

// Brings the model's trim, the selection and the focus in line with a new snapshot.
void apply_snapshot(UI &ui, Array &effects, SnapshotModel model) {
  // Cancels any interaction in progress before the model under it is replaced.
  cancel(ui, effects);
  ui.model = std::move(model);
  ui.cropMode = false;
  // Runs before the trim copy; in project mode it calls project_select, which resets the clip trim
  // range to the clip's source range.
  project_sync_selection(ui);
  ui.speedMenuOpen = false;
  ui.trimStartMs = ui.model.trimStartMs;
  ui.trimEndMs = ui.model.trimEndMs;
  // Clamps into [0, durationMs - 1]: with a 2,000 ms output a playhead at 2,500 becomes 1,999.
  ui.playheadMs = std::max(0.0, std::min(ui.model.durationMs - 1, ui.playheadMs));
  // A control disabled under the new model hands the focus to play.
  if (!enabled(ui, ui.focusId)) ui.focusId = u"play";
}

}  // namespace

// Bottom-up query over the half-open bin range [first, last), and 0 when it is empty. With
// leafBase 8, first 1 and last 4, it reads nodes 9 and then 5, which cover bins 1 to 3.
double WaveformPeaks::loudest(int64_t first, int64_t last) const {
  double best = 0;
  int64_t lo = leafBase + first;
  int64_t hi = leafBase + last;
  while (lo < hi) {
    if (lo & 1) best = std::max(best, tree[static_cast<size_t>(lo++)]);
    if (hi & 1) best = std::max(best, tree[static_cast<size_t>(--hi)]);
    lo >>= 1;
    hi >>= 1;
  }
  return best;
}

void project_viewport_sync(UI &ui) {
  const ProjectModel &p = project(ui);
  const double d = ui.model.durationMs;
  const double s = p.sourceDurationTicks / kTicksPerMs;
  // Adds a margin of 20% of the output, at least 1,000 ms, to the longer of output and source.
  // With an output of 2,000 ms and a source of 10,000 ms the total is 11,000 ms.
  const double total = std::min(std::max(d * 0.2, 1000.0) + std::max(d, s), kMaxDurationMs);
  ui.viewportTotalMs = std::max(ui.viewportTotalMs, total);
  // A span of zero or less opens the view on the whole output from the start.
  if (ui.viewportSpanMs <= 0) {
    ui.viewportStartMs = 0;
    ui.viewportSpanMs = d;
  } else if (ui.viewportFit) {
    ui.viewportSpanMs = std::max(ui.viewportSpanMs, d);
  }
  // The span stays between min(d, 100) and the total. With a 2,000 ms output, a span of 50 becomes
  // 100.
  ui.viewportSpanMs = std::max(std::min(d, 100.0), std::min(ui.viewportTotalMs, ui.viewportSpanMs));
  // Moves the start back so the span ends within the total.
  ui.viewportStartMs = std::max(0.0, std::min(ui.viewportTotalMs - ui.viewportSpanMs, ui.viewportStartMs));
}

void project_sync_selection(UI &ui) {
  if (!ui.project_mode()) return;
  project_viewport_sync(ui);
  // A gap selection that still exists is kept as it is, with the trim untouched.
  if (project_gap_target(ui, ui.selectedGapId) != nullptr) return;
  ui.selectedGapId.clear();
  const ProjectClip *clip = project_clip(ui, ui.selectedClipId);
  if (clip == nullptr) clip = &project_clips(ui, ClipKind::Video)[0];
  // Reselects the clip even when it was already selected, so the trim range resets to its source
  // range.
  project_select(ui, clip->id);
}

Result<bool> receive_waveform(UI &ui, const Value &event) {
  // The duration must be an integer from 1 to kMaxDurationMs.
  QS_TRY(duration, shared::protocol::integer_field(event, u"durationMs", 1, kMaxDurationMs));
  const double expected = ui.project_mode() ? project(ui).sourceDurationTicks / kTicksPerMs : ui.model.durationMs;
  // Exact comparison: the peaks must span the whole source, not the edited output.
  if (duration != expected) return invalid_waveform(u"Waveform must describe the original source");
  const Value *peaks = event.find(u"peaks");
  if (peaks == nullptr || !peaks->is_array() || peaks->as_array().size() > kMaxPeaks) {
    return invalid_waveform(u"Waveform has too many bins");
  }
  for (const Value &peak : peaks->as_array()) {
    // The negated range test also refuses NaN.
    if (!peak.is_number() || !(peak.as_number() >= 0 && peak.as_number() <= 1)) {
      return invalid_waveform(u"Peak must be in [0,1]");
    }
  }
  // Replaced only after every check has passed, so a refused event keeps the old peaks.
  ui.waveform = build_peaks(duration, peaks->as_array());
  return true;
}

bool is_status_event(std::u16string_view type) {
  return type == u"snapshot" || type == u"persistenceStatus" || type == u"previewRateStatus" || type == u"playback" ||
         type == u"error" || type == u"mediaStatus" || type == u"exportStatus" || type == u"waveform";
}

Result<bool> status_event(UI &ui, Array &effects, std::u16string_view type, const Value &event) {
  if (type == u"snapshot") {
    QS_TRY(snapshot, shared::protocol::object_field(event, u"snapshot"));
    QS_TRY(model, decode_snapshot(snapshot));
    apply_snapshot(ui, effects, std::move(model));
  } else if (type == u"persistenceStatus") {
    QS_TRY(message, string(event, u"message"));
    ui.persistenceMessage = std::move(message);
  } else if (type == u"previewRateStatus") {
    QS_TRY(rate, number(event, u"rate"));
    QS_TRY(message, string(event, u"message"));
    QS_TRY(error, boolean(event, u"error"));
    if (!valid_rate(rate)) return CoreError{u"invalid_rate", u"Unsupported preview rate"};
    ui.previewRate = rate;
    ui.statusMessage = std::move(message);
    ui.statusIsError = error;
  } else if (type == u"playback") {
    // Project mode reports output time and legacy mode reports source time.
    QS_TRY(position, number(event, ui.project_mode() ? u"outputMs" : u"sourceMs"));
    QS_TRY(playing, boolean(event, u"playing"));
    // The fields are still checked, but they are ignored while a pointer capture is active or the
    // media is not ready.
    if (ui.captureId.empty() && ui.mediaReady) {
      ui.playheadMs = std::max(0.0, std::min(ui.model.durationMs - 1, position));
      ui.playing = playing;
      // While playing, the view follows the playhead.
      if (ui.project_mode() && ui.playing) project_follow_playhead(ui);
    }
  } else if (type == u"error") {
    QS_TRY(message, string(event, u"message"));
    cancel(ui, effects);
    ui.cropMode = false;
    ui.statusMessage = std::move(message);
    ui.statusIsError = true;
  } else if (type == u"mediaStatus") {
    QS_TRY(ready, boolean(event, u"ready"));
    QS_TRY(message, string(event, u"message"));
    ui.mediaReady = ready;
    ui.statusMessage = std::move(message);
    ui.statusIsError = !ready;
    // Losing the media ends playback, menus, hover, capture and moves, and restores both trims
    // from the model.
    if (!ready) {
      ui.cropMode = false;
      ui.playing = false;
      close_rate_menu(ui);
      ui.speedMenuOpen = false;
      project_sync_selection(ui);
      ui.captureId.clear();
      ui.hoverId.clear();
      ui.moveActive = false;
      ui.trimStartMs = ui.model.trimStartMs;
      ui.trimEndMs = ui.model.trimEndMs;
    }
  } else if (type == u"exportStatus") {
    QS_TRY(busy, boolean(event, u"busy"));
    QS_TRY(message, string(event, u"message"));
    QS_TRY(error, boolean(event, u"error"));
    // Only a busy export interrupts editing; when it finishes, only the flags and text change.
    if (busy) {
      cancel(ui, effects);
      ui.cropMode = false;
    }
    ui.exporting = busy;
    ui.statusMessage = std::move(message);
    ui.statusIsError = error;
  } else if (type == u"waveform") {
    return receive_waveform(ui, event);
  }
  // Unknown types get this far with no changes.
  return true;
}

}  // namespace qs::features::video_editor::ui

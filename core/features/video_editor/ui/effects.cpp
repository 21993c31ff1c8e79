/*
 * Turns session decisions into effect objects for the editor host: stopping playback, wrapping a
 * command, seeking and restoring the preview, and undoing an unfinished pointer capture. seek and
 * restore write the clamped time into ui.playheadMs first, so the effect always carries the stored
 * value. cancel hands project sessions to project_cancel. Both cancels take captureId and clear it
 * before they act, so the capture ends even when no effect is appended.
 */
#include "features/video_editor/ui/effects.h"

#include <algorithm>

#include "features/video_editor/ui/status.h"

namespace qs::features::video_editor::ui {

using shared::protocol::Object;

namespace {

// Clamps to [0, durationMs − 1]; for a 5000 ms model, 7000 becomes 4999. A NaN input comes out as
// durationMs − 1, because std::min returns its first argument when the comparison is false.
double clamp_to_model(const UI &ui, double ms) { return std::max(0.0, std::min(ui.model.durationMs - 1, ms)); }

}  // namespace

void pause(UI &ui, Array &effects) {
  // When playback is already stopped nothing is appended, so repeated pauses add no effects.
  if (!ui.playing) return;
  ui.playing = false;
  Object effect;
  effect.append(u"type", u"play");
  effect.append(u"playing", false);
  effects.push_back(Value(std::move(effect)));
}

void command(Array &effects, Value operation) {
  Object effect;
  effect.append(u"type", u"command");
  effect.append(u"command", std::move(operation));
  effects.push_back(Value(std::move(effect)));
}

void seek(UI &ui, Array &effects, bool preview, double ms) {
  ui.playheadMs = clamp_to_model(ui, ms);
  Object effect;
  if (ui.project_mode()) {
    effect.append(u"type", u"seekOutput");
    effect.append(u"outputMs", ui.playheadMs);
    // In project mode the preview argument is ignored and the flag is always false.
    effect.append(u"preview", false);
  } else {
    effect.append(u"type", u"seek");
    effect.append(u"sourceMs", ui.playheadMs);
    effect.append(u"preview", preview);
  }
  effects.push_back(Value(std::move(effect)));
}

void restore(UI &ui, Array &effects, double ms) {
  ui.playheadMs = clamp_to_model(ui, ms);
  Object effect;
  effect.append(u"type", u"restorePreview");
  effect.append(u"sourceMs", ui.playheadMs);
  effects.push_back(Value(std::move(effect)));
}

void cancel(UI &ui, Array &effects) {
  if (ui.project_mode()) {
    project_cancel(ui, effects);
    return;
  }
  // The string is cleared explicitly after the move because the state of a moved-from string is
  // not specified.
  std::u16string capture = std::move(ui.captureId);
  ui.captureId.clear();
  // The trim edges go back to the model before the preview is restored.
  ui.trimStartMs = ui.model.trimStartMs;
  ui.trimEndMs = ui.model.trimEndMs;
  if (capture == u"trim-start" || capture == u"trim-end") {
    restore(ui, effects, ui.pressPlayheadMs);
  } else if (capture == u"playhead") {
    seek(ui, effects, false, ui.pressPlayheadMs);
  }
}

void project_cancel(UI &ui, Array &effects) {
  std::u16string capture = std::move(ui.captureId);
  ui.captureId.clear();
  ui.moveActive = false;
  if (capture == u"project-crop-region") ui.cropRect = ui.cropRectBeforeDrag;
  // The selection is synced again after any capture, even when nothing was dragged.
  project_sync_selection(ui);
  if (capture == u"playhead") seek(ui, effects, false, ui.pressPlayheadMs);
}

}  // namespace qs::features::video_editor::ui

/*
 * Stores capture UI sessions in a registry held in the runtime core state and reached through
 * core_state() on every call. open checks the image size before adding a session with no gesture,
 * and find, active and close all look sessions up by handle in that same registry.
 */
#include "features/capture/ui/capture_ui.h"

#include "runtime/registry.h"
#include "runtime/state.h"

namespace qs::features::capture::ui {
namespace {

inline constexpr size_t kMaxSessions = 64;
inline constexpr double kMaxSide = 32768;

struct CaptureUIState {
  // Handles start at 1, and at most 64 sessions are live at once. The tests show that a handle
  // freed by close is not given out again.
  runtime::Registry<CaptureUI> sessions{1, kMaxSessions};
};

runtime::Registry<CaptureUI> &sessions() { return runtime::core_state().get<CaptureUIState>().sessions; }

}  // namespace

int32_t open(double width, double height) {
  // Written so that a NaN fails both comparisons.
  if (!(width >= 1 && width <= kMaxSide) || !(height >= 1 && height <= kMaxSide)) return 0;
  // Each new session starts idle, and its first gesture comes only from a begin event.
  return sessions().emplace(CaptureUI{width, height, std::nullopt});
}

void close(int32_t session) { sessions().close(session); }

CaptureUI *find(int32_t session) { return sessions().get(session); }

bool active(int32_t session) {
  const CaptureUI *ui = find(session);
  // A session that is unknown or closed counts as inactive rather than as an error.
  return ui != nullptr && ui->gesture.has_value();
}

void preset_counter_for_testing(int32_t next) { sessions().preset_counter_for_testing(next); }

}  // namespace qs::features::capture::ui

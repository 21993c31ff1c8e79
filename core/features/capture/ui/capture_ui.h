// Capture UI sessions: the size of one image and the drawing gesture in progress on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qs::features::capture::ui {

// The one drawing gesture of a capture UI session, as its begin event recorded it.
struct Gesture {
  std::u16string id;
  int32_t kind = 0;
  double start_x = 0;  // clamped into the image
  double start_y = 0;
  std::u16string color;  // exactly as given
  double opacity = 1;
  double stroke = 0;
  int32_t shape = 0;
  double block_size = 12;
};

struct CaptureUI {
  double width = 0;
  double height = 0;
  std::optional<Gesture> gesture;
};

// A new session for an image of width x height (each 1 to 32,768, fractions allowed); 0 when
// the size is refused, 64 sessions are live or the counter is exhausted.
int32_t open(double width, double height);
// Removes the session with any gesture in progress; unknown handles are ignored.
void close(int32_t session);
// The live session, or nullptr.
CaptureUI *find(int32_t session);
// True when the session exists and has a gesture in progress.
bool active(int32_t session);

// Test hook: moves the handle counter.
void preset_counter_for_testing(int32_t next);

}  // namespace qs::features::capture::ui

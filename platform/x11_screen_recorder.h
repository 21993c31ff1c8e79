// Screen recording on the X server: a worker thread per stream reads the root (a display region)
// or one window at the planned rate over its own connection, draws the pointer in, and hands
// the frames to the media layer's fragmented MPEG-4 writer; system audio is the PulseAudio
// monitor of the default output, or a 440 Hz tone in test runs.
#pragma once

#include <QString>

#include "platform/screen_recorder.h"

namespace qs::platform {

class X11ScreenRecorder final : public ScreenRecorder {
 public:
  // audio: "pulse" (the sound server's monitor source), "tone" or "none".
  explicit X11ScreenRecorder(QString audio = QStringLiteral("pulse"));
  std::shared_ptr<RecordingStream> makeStream(const RecordingFilter &filter, const RecordingSettings &settings) override;
  QString audioSource() const override;

 private:
  QString audio_;
};

// Counters of the last stream that ended in this process (the benchmark reads them).
struct RecordingStreamStats {
  int64_t frames = 0;   // frames written
  int64_t dropped = 0;  // frames that repeated the previous one because a read came late
};
RecordingStreamStats lastRecordingStreamStats();

}  // namespace qs::platform

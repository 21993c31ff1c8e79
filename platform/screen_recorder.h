// Screen recording streams: one stream records a display region or a single window at a planned
// size and rate, with or without system audio, into one MPEG-4 file. The recording controller
// sees only this interface; the X server with FFmpeg's encoders stands behind it in the program
// (X11ScreenRecorder), a scripted stream in the tests.
//
// Protocol of a stream (every callback and completion runs on the main thread, later than the
// call that caused it):
//   start(done)          done once the inputs are open and the first frame was read (or with the
//                        error that kept them from opening);
//   onOutputStarted      the file exists and holds its first frame (never earlier);
//   stop(done)           done once the inputs are closed;
//   onOutputFinished     the file is complete and synced (also when no frame was ever written);
//   onOutputFailed       the encoder, the muxer or a write failed; nothing more is written;
//   onStopped(error)     the stream stopped by itself: a source failed, or (code
//                        kStreamStoppedBySourceCode) the captured window went away.
#pragma once

#include <QRectF>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/errors.h"

namespace qs::platform {

// Errors of the stream itself keep the codes the recording controller tells apart.
inline const QString kScreenStreamErrorDomain = QStringLiteral("QuobiSnap.ScreenStream");
inline constexpr int kStreamUserDeclinedCode = -3801;     // reading the screen was refused
inline constexpr int kStreamStoppedBySourceCode = -3817;  // the recorded source ended the stream

// What is recorded: a display (optionally a part of it) or one window.
struct RecordingFilter {
  uint32_t displayId = 0;
  QRectF displayRoot;                // the display, X root coordinates in points
  double scale = 1;                  // device pixels per point
  std::optional<uint64_t> windowId;  // one window, independent of the desktop
  QRectF windowRoot;                 // that window's frame, root points
  // The content rectangle in points (the display's or the window's size).
  QSizeF contentSize() const { return windowId ? windowRoot.size() : displayRoot.size(); }
};

struct RecordingSettings {
  int width = 0, height = 0;    // output pixels
  double framesPerSecond = 30;  // constant frame rate
  bool showsCursor = true;
  QRectF sourceRect;            // points from the display's top-left; empty: everything
  bool capturesAudio = false;   // system audio (never a microphone)
  QString streamName;
};

class RecordingStream {
 public:
  using Completion = std::function<void(std::optional<Error>)>;
  virtual ~RecordingStream() = default;
  // Names the file the output writes; refused when it cannot be written there.
  virtual bool addOutput(const QString &path, Error *error) = 0;
  virtual void start(Completion done) = 0;
  // A stop of a stream that never started, or has stopped, completes without an error.
  virtual void stop(Completion done) = 0;

  std::function<void()> onOutputStarted;
  std::function<void()> onOutputFinished;
  std::function<void(Error)> onOutputFailed;
  std::function<void(Error)> onStopped;
};

class ScreenRecorder {
 public:
  virtual ~ScreenRecorder() = default;
  virtual std::shared_ptr<RecordingStream> makeStream(const RecordingFilter &filter,
                                                      const RecordingSettings &settings) = 0;
  // Where system audio would come from: "pulse", "tone" or "none" (no source: video only).
  virtual QString audioSource() const = 0;
};

}  // namespace qs::platform

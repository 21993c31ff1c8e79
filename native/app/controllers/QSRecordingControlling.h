// The recording controller as the host sees it: recording flows and the video editor.
#pragma once

#include "native/app/controllers/QSHostTypes.h"

class QSRecordingControlling {
 public:
  virtual ~QSRecordingControlling() = default;
  virtual bool busy() const = 0;
  virtual bool captureInProgress() const = 0;
  virtual bool canStop() const = 0;
  virtual QString stopActionTitle() const = 0;
  virtual QString statusItemTitle() const = 0;
  virtual QString statusText() const = 0;
  virtual QSWindowNumbers visibleEditorWindowNumbers() const = 0;
  virtual void startRecording() = 0;
  virtual void stopRecording() = 0;
  virtual void resumeLastDraft() = 0;
  // Calls done exactly once on the main thread, possibly later: no error when the recording
  // side may quit.
  virtual void requestTermination(std::function<void(std::optional<QSError>)> done) = 0;
  // The session ends (a logout): a recording in progress is stopped and its draft kept, without
  // opening the editor or showing alerts. done runs once, on the main thread, when nothing
  // records any more.
  virtual void finishForSessionEnd(std::function<void()> done) { done(); }

  std::function<void()> onStateChange;
};

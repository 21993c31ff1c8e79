// One background read of a recording's audio peaks for the editor's timeline. The read runs on a
// thread of its own; its result comes back to the main thread as a queued call (so it arrives
// during modal dialogs too) unless the task was cancelled first.
#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "native/app/controllers/QSHostTypes.h"

class QSAudioWaveform : public std::enable_shared_from_this<QSAudioWaveform> {
 public:
  using Completion = std::function<void(std::optional<std::vector<float>> peaks, std::optional<QSError> error)>;

  // Starts the read and answers the task at once. The task lives until its result has been
  // handled on the main thread, whoever else lets go of it.
  static std::shared_ptr<QSAudioWaveform> read(const QString &path, double durationMs, Completion completion);

  void cancel() { cancelled_ = true; }
  // Cancels; done runs at once when the task has finished, else when it ends.
  void cancelWithCompletion(std::function<void()> done);
  bool finished() const { return finished_; }
  bool cancelled() const { return cancelled_.load(); }

 private:
  QSAudioWaveform() = default;
  void deliver(std::optional<std::vector<float>> peaks, std::optional<QSError> error);

  std::atomic<bool> cancelled_{false};
  bool finished_ = false;
  Completion completion_;
  std::vector<std::function<void()>> drainCompletions_;
};

// "QuobiSnap.AudioWaveform", code 1: "无法生成音频波形，仍可正常剪辑。"
QSError QSWaveformError();

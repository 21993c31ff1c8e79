/*
 * Reads one recording's waveform on a detached thread and hands the result back to the main thread
 * through a queued call on the application object. The thread's lambda holds a shared_ptr to the
 * task, so the task outlives every other owner until deliver has run. deliver marks the task
 * finished and calls the completion unless the task was cancelled. It then runs every drain
 * callback that cancelWithCompletion queued while the read was still going.
 */
#include "native/video_editor/QSAudioWaveform.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <thread>

#include "platform/media/waveform.h"

QSError QSWaveformError() {
  return QSError{QStringLiteral("QuobiSnap.AudioWaveform"), 1, QStringLiteral("无法生成音频波形，仍可正常剪辑。")};
}

std::shared_ptr<QSAudioWaveform> QSAudioWaveform::read(const QString &path, double durationMs, Completion completion) {
  std::shared_ptr<QSAudioWaveform> task(new QSAudioWaveform);
  task->completion_ = std::move(completion);
  std::string file = QFile::encodeName(path).toStdString();
  bool local = QFileInfo(path).isAbsolute();
  std::thread([task, file, local, durationMs] {
    std::optional<std::vector<float>> peaks;
    std::optional<QSError> error;
    // The read is refused before it starts for a relative path or a duration outside 1 ms to seven
    // days (604800000 ms).
    if (!local || !std::isfinite(durationMs) || durationMs < 1 || durationMs > 604800000) {
      error = QSWaveformError();
    } else {
      std::vector<float> levels;
      std::string reason;
      switch (qs::platform::media::readWaveform(file, durationMs, task->cancelled_, &levels, &reason)) {
        case qs::platform::media::WaveformResult::Peaks:
          peaks = std::move(levels);
          break;
        case qs::platform::media::WaveformResult::Failed:
          error = QSWaveformError();
          break;
        // A cancelled read gives neither peaks nor an error, but deliver still runs, so queued
        // drain callbacks fire.
        case qs::platform::media::WaveformResult::Cancelled:
          break;
      }
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [task, peaks = std::move(peaks), error = std::move(error)]() mutable { task->deliver(std::move(peaks), std::move(error)); },
        Qt::QueuedConnection);
  }).detach();
  return task;
}

void QSAudioWaveform::deliver(std::optional<std::vector<float>> peaks, std::optional<QSError> error) {
  finished_ = true;
  Completion completion = std::exchange(completion_, nullptr);
  if (!cancelled_ && completion) completion(std::move(peaks), std::move(error));
  std::vector<std::function<void()>> drains;
  // Swapping the drain list out first means a callback that queues a new drain does not change the
  // list being walked.
  drains.swap(drainCompletions_);
  for (auto &done : drains) done();
}

void QSAudioWaveform::cancelWithCompletion(std::function<void()> done) {
  cancelled_ = true;
  if (finished_)
    done();
  else
    drainCompletions_.push_back(std::move(done));
}

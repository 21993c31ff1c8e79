// The media engine of the video editor: one recorded source, its metadata, the applied plan's
// composition shown by the preview player, playback at the preview rates, seeks with stale-result
// protection, a preview of the unedited source, the verified MP4 export, and an orderly close
// that waits for every callback in flight. Main thread; the player's worker and the exporter's
// thread hand their results back as queued calls, which run inside modal loops too.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "native/app/controllers/QSHostTypes.h"
#include "native/video_editor/QSMediaPlan.h"
#include "native/video_editor/QSPreviewPlayer.h"
#include "platform/media/exporter.h"

class QSVideoMedia final : public QObject {
  Q_OBJECT
 public:
  using PlayCompletion = std::function<void(std::optional<QSError>)>;
  using SeekCompletion = std::function<void(bool finished)>;
  using ExportCompletion = std::function<void(std::optional<QString> written, std::optional<QSError> error)>;

  // Opens the source at path; nothing and the reason when it is not a readable video.
  static std::unique_ptr<QSVideoMedia> open(const QString &path, QSError *error);
  ~QSVideoMedia() override;

  const QString &sourcePath() const { return source_.path; }
  // {"durationMs", "width", "height", "hasAudio"}
  const QSJson &metadata() const { return source_.metadata; }
  QSPreviewPlayer *player() const { return player_.get(); }
  double outputDurationMilliseconds() const { return outputDurationMs_; }
  int planSchemaVersion() const { return planSchemaVersion_; }
  bool closed() const { return closed_; }

  // Plans.
  bool applyPlan(const QSJson &plan, QSError *error);

  // Playback.
  bool setPreviewRate(double rate, QSError *error);
  double previewRate() const { return previewRate_; }
  void playWithCompletion(PlayCompletion done);
  void play();
  void pause();
  bool playbackRequested() const;
  double currentOutputMilliseconds() const;
  // The last failure to start playback; compared by identity.
  std::shared_ptr<const QSError> previewPlaybackError() const { return previewPlaybackError_; }
  // Whether the player's current item has failed.
  bool previewFailed() const;

  // Seeks in output time: a terminal seek always calls back (NO when stale), a non-terminal one
  // only when current.
  void seekOutputMilliseconds(double ms, SeekCompletion terminal);
  void seekOutputMillisecondsQuietly(double ms, SeekCompletion done);
  void previewSourceMilliseconds(double ms, SeekCompletion done);
  bool previewingSource() const { return previewingSource_; }
  int pendingSeeks() const { return pendingSeeks_; }

  // Export.
  void exportTo(const QString &destination, ExportCompletion done);
  void cancelExport();
  bool exporting() const { return export_ != nullptr; }
  double exportProgress() const;
  // The check of an exported file against the applied plan: nothing when it holds, else the
  // error that names its cause.
  std::optional<QSError> validateExport(const QString &path) const;

  // Closing.
  void closeWithCompletion(std::function<void()> done);
  void close();

 private:
  struct ExportJob;
  QSVideoMedia(QSPlanSource source);

  std::optional<QSError> rateError(double rate, const QSPreviewItem *item) const;
  void startAtPreviewRate();
  void finishPlay(std::optional<QSError> error);
  void seek(double ms, double limit, bool terminal, SeekCompletion done);
  void restorePlanPreview();
  void replacePreviewItem(std::shared_ptr<QSPreviewItem> item);
  void observe(const std::shared_ptr<QSPreviewItem> &item);
  void statusChanged(QSPreviewItem *item);
  void finishExport(ExportJob *job, qs::platform::media::ExportOutcome outcome, const QString &reason);
  void finishCloseIfDrained();
  bool drained() const;

  QSPlanSource source_;
  std::unique_ptr<QSPreviewPlayer> player_;
  bool previewingSource_ = false;
  bool closed_ = false;
  bool exportCancelled_ = false;
  bool pendingPlayback_ = false;
  bool exportCallbackActive_ = false;
  bool drainScheduled_ = false;
  double outputDurationMs_ = 0;
  double previewRate_ = 1.0;
  std::shared_ptr<const QSError> previewPlaybackError_;
  std::optional<qs::platform::media::Composition> composition_;
  int planSchemaVersion_ = 0;
  std::unique_ptr<ExportJob> export_;
  uint64_t generation_ = 0;
  double savedOutputPosition_ = 0;
  std::shared_ptr<QSPreviewItem> observedItem_;
  PlayCompletion playCompletion_;
  std::vector<std::function<void()>> closeCompletions_;
  int pendingSeeks_ = 0;
  mutable std::mutex statusMutex_;  // the engine's only lock
  int statusDeliveries_ = 0;
};

// The destination is an MP4 file path that is not the source: the extension "mp4" in any case,
// a different path with links resolved, the source examinable, and the destination missing or a
// regular file on another device or inode.
bool QSMediaDistinctDestination(const QString &source, const QString &destination);

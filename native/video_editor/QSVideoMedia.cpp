/*
 * Opens one recorded video, checks that it has a usable picture, and keeps a preview player that
 * shows either the applied plan's composition or the whole unedited source. Every seek, plan
 * change, source-preview switch and close bumps generation_, so results that arrive late from the
 * player are recognised as stale. An export writes to a hidden temporary file on its own thread,
 * checks the result against the plan, and only then renames it over the destination. Results from
 * the player's worker and the export thread come back as queued calls. Close counts every callback
 * still in flight and runs its completions only once all of them have been answered.
 */
#include "native/video_editor/QSVideoMedia.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/media/probe.h"

using namespace qs::platform;
using media::ExportControl;
using media::ExportOutcome;

namespace {

// The only preview rates accepted; rateError compares with exact equality, so 1.25 or 0.75 are
// refused even though they lie between allowed values.
const double kAllowedRates[] = {0.5, 1, 1.5, 2, 3};

QSError cancelledExportError() {
  // Uses the user-cancelled domain and code, so callers can treat a cancelled export like any
  // other cancellation; the test expects the same code as a cancelled play.
  return QSError{kUserCancelledDomain, kUserCancelledCode, QStringLiteral("导出已取消，原片和目标文件未改动。")};
}

// Turns an errno value into text using the system's local 8-bit encoding.
QString errnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

}  // namespace

// State of one export. The worker thread updates control (progress, cancel) while the main thread
// reads it; the temporary file is removed by finishExport or by the destructor.
struct QSVideoMedia::ExportJob {
  QString temporary;
  QString destination;
  ExportCompletion done;
  ExportControl control;
  std::thread thread;
};

// ---- opening ----

QSVideoMedia::QSVideoMedia(QSPlanSource source) : source_(std::move(source)), player_(std::make_unique<QSPreviewPlayer>()) {}

// Refuses a relative or empty path first. Then it reads the source facts and rejects a file
// without video or with out-of-range duration or size. On success it builds the metadata and
// starts a whole-source preview; no plan is applied yet.
std::unique_ptr<QSVideoMedia> QSVideoMedia::open(const QString &path, QSError *error) {
  if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
    if (error) *error = QSMediaError(QStringLiteral("请选择本地视频文件。"));
    return nullptr;
  }
  QSPlanSource source;
  source.path = path;
  std::string reason;
  // When reading fails the facts may be partial, so the check below tests readable before trusting
  // any field.
  bool readable = media::readSourceFacts(QFile::encodeName(path).toStdString(), &source.facts, &reason);
  const media::SourceFacts &f = source.facts;
  // Video end ticks run at 90 per millisecond: 360000 ticks give 4000 ms. Without readable video
  // the duration is 0, which the range check rejects.
  const double durationMs = readable && f.hasVideo ? static_cast<double>(f.videoEndTicks) / 90.0 : 0.0;
  const int width = f.displayWidth(), height = f.displayHeight();
  // Duration must lie between 1 ms and 604800000 ms (seven days), and each display side between 2
  // and 32768; a non-finite duration is also refused.
  if (!readable || !f.hasVideo || !std::isfinite(durationMs) || durationMs < 1 || durationMs > 604800000 || width < 2 ||
      width > 32768 || height < 2 || height > 32768) {
    if (error) *error = QSMediaError(QStringLiteral("视频没有可读取的画面或尺寸无效，原始文件未改动。"));
    return nullptr;
  }
  // Duration is floored to whole milliseconds; plans carry this object as their "source", so it
  // has to match exactly what the plan builder compares.
  source.metadata = Json(JsonObject{{u"durationMs", Json(std::floor(durationMs))},
                                    {u"width", Json(width)},
                                    {u"height", Json(height)},
                                    {u"hasAudio", Json(!f.audio.empty())}});
  // The constructor is private, so plain new is used rather than make_unique.
  std::unique_ptr<QSVideoMedia> engine(new QSVideoMedia(std::move(source)));
  engine->outputDurationMs_ = std::floor(durationMs);
  media::Composition whole;
  // The initial preview is the whole source; composition_ stays empty, so exportTo refuses until a
  // plan is applied.
  media::wholeSourceComposition(path.toStdString(), engine->source_.facts, &whole);
  engine->replacePreviewItem(std::make_shared<QSPreviewItem>(std::move(whole)));
  return engine;
}

// Detaches the status observer and settles any pending play before teardown. A running export is
// cancelled and joined before its temporary file is unlinked, so the thread is no longer writing
// to it.
QSVideoMedia::~QSVideoMedia() {
  if (observedItem_) observedItem_->setStatusObserver(nullptr);
  player_->pause();
  player_->cancelPendingSeeks();
  if (export_) {
    // Nobody will see this export's end: stop it and leave nothing behind.
    export_->control.cancel = true;
    export_->thread.join();
    ::unlink(QFile::encodeName(export_->temporary).constData());
  }
}

// ---- plans ----

bool QSVideoMedia::applyPlan(const QSJson &plan, QSError *error) {
  // A plan cannot change during an export, because finishExport validates the result against
  // composition_ and outputDurationMs_.
  if (closed_ || exporting()) {
    if (error) *error = QSMediaError(QStringLiteral("媒体已关闭或正在导出。"));
    return false;
  }
  if (!plan.is_object()) {
    if (error) *error = QSMediaError(QStringLiteral("剪辑计划无效。"));
    return false;
  }
  // On failure the builder fills error and nothing here changes, so the previously applied plan
  // stays in effect.
  std::optional<QSBuiltPlan> built = QSBuildMediaPlan(plan, source_, error);
  if (!built) return false;
  // Invalidates every seek still in flight.
  ++generation_;
  pause();
  player_->cancelPendingSeeks();
  // The preview item is built from a copy before the composition is moved into composition_.
  auto item = std::make_shared<QSPreviewItem>(built->composition);
  composition_ = std::move(built->composition);
  planSchemaVersion_ = built->schemaVersion;
  // Applying a plan ends any source preview; the saved output position is not restored.
  previewingSource_ = false;
  outputDurationMs_ = built->outputDurationMs;
  replacePreviewItem(std::move(item));
  return true;
}

// Pausing first answers any pending play completion before the item changes. Then the old item's
// observer is cleared, so its late status changes no longer reach this object.
void QSVideoMedia::replacePreviewItem(std::shared_ptr<QSPreviewItem> item) {
  pause();
  if (observedItem_) observedItem_->setStatusObserver(nullptr);
  observedItem_.reset();
  // Observes before handing the item to the player, so the first status change cannot be missed.
  observe(item);
  observedItem_ = item;
  player_->replaceCurrentItem(std::move(item));
}

// Status changes arrive on the player's worker; each is counted until the main thread has
// handled it, so a close waits for them.
void QSVideoMedia::observe(const std::shared_ptr<QSPreviewItem> &item) {
  // A weak reference, so the observer does not keep a replaced item alive.
  std::weak_ptr<QSPreviewItem> weak = item;
  item->setStatusObserver([this, weak](QSPreviewItem *) {
    {
      // Incremented on the player's worker and decremented on the main thread, hence the lock;
      // drained() reads the count under the same lock.
      std::lock_guard lock(statusMutex_);
      ++statusDeliveries_;
    }
    QMetaObject::invokeMethod(
        this,
        [this, weak] {
          // A notification from a replaced item, or one that comes after close, is ignored. Only a
          // deferred play request is resumed here, once the item has left Unknown.
          std::shared_ptr<QSPreviewItem> notifying = weak.lock();
          if (!closed_ && notifying && notifying == observedItem_ && pendingPlayback_ &&
              notifying->status() != QSPlayerItemStatus::Unknown)
            play();
          {
            std::lock_guard lock(statusMutex_);
            --statusDeliveries_;
          }
          // The count drops before the drain check, so the last delivery can release a waiting
          // close.
          finishCloseIfDrained();
        },
        Qt::QueuedConnection);
  });
}

// ---- playback ----

std::optional<QSError> QSVideoMedia::rateError(double rate, const QSPreviewItem *item) const {
  // The order of checks decides the message: closed, unsupported rate, item not ready, item
  // failed, then player capability.
  if (closed_) return QSMediaError(QStringLiteral("媒体已关闭，无法调整预览倍率。"));
  if (!std::isfinite(rate) || std::find(std::begin(kAllowedRates), std::end(kAllowedRates), rate) == std::end(kAllowedRates))
    return QSMediaError(QStringLiteral("预览倍率请选择 0.5、1、1.5、2 或 3 倍。"));
  if (!item || item->status() == QSPlayerItemStatus::Unknown)
    return QSMediaError(QStringLiteral("视频仍在准备，请就绪后再调整预览倍率。"));
  if (item->status() == QSPlayerItemStatus::Failed)
    return item->error().value_or(QSMediaError(QStringLiteral("视频预览无法播放。")));
  // Rates below 1 need slow-forward support and rates above 2 need fast-forward support; 1, 1.5
  // and 2 need neither.
  if ((rate < 1 && !player_->canPlaySlowForward()) || (rate > 2 && !player_->canPlayFastForward()))
    return QSMediaError(QStringLiteral("当前视频不支持 %1 倍预览，请选择其他倍率。").arg(QString::number(rate, 'g')));
  return std::nullopt;
}

// The default rate is set before play, so playback starts at the preview rate rather than at 1.
void QSVideoMedia::startAtPreviewRate() {
  player_->setDefaultRate(previewRate_);
  player_->play();
}

bool QSVideoMedia::setPreviewRate(double rate, QSError *error) {
  if (std::optional<QSError> e = rateError(rate, player_->currentItem().get())) {
    if (error) *error = *e;
    return false;
  }
  // Captured before any state changes: a deferred request or a nonzero rate counts as running. A
  // paused preview keeps rate 0 but stores the new rate for the next play.
  const bool running = pendingPlayback_ || player_->rate() != 0;
  previewRate_ = rate;
  previewPlaybackError_.reset();
  player_->setDefaultRate(rate);
  if (running) {
    // rateError already rejected an item in Unknown, so playback can start immediately instead of
    // staying deferred.
    pendingPlayback_ = false;
    startAtPreviewRate();
  }
  return true;
}

void QSVideoMedia::finishPlay(std::optional<QSError> error) {
  // The stored completion is cleared before it is called, so each completion runs at most once and
  // may itself start a new play.
  PlayCompletion done = std::exchange(playCompletion_, nullptr);
  if (done) done(std::move(error));
}

// If the item is not ready yet, the request is deferred until the observer calls play again.
// Otherwise the rate is checked and playback starts, or the error is recorded and reported.
void QSVideoMedia::play() {
  if (closed_) {
    finishPlay(QSMediaError(QStringLiteral("媒体已关闭。")));
    return;
  }
  std::shared_ptr<QSPreviewItem> item = player_->currentItem();
  // A null item skips this branch; rateError then reports that the video is not ready.
  if (item && item->status() == QSPlayerItemStatus::Unknown) {
    previewPlaybackError_.reset();
    pendingPlayback_ = true;
    return;
  }
  if (std::optional<QSError> e = rateError(previewRate_, item.get())) {
    pendingPlayback_ = false;
    player_->pause();
    previewPlaybackError_ = std::make_shared<const QSError>(*e);
    finishPlay(*e);
    return;
  }
  previewPlaybackError_.reset();
  pendingPlayback_ = false;
  startAtPreviewRate();
  finishPlay(std::nullopt);
}

// An earlier unanswered completion is answered with the cancelled error before being replaced.
void QSVideoMedia::playWithCompletion(PlayCompletion done) {
  finishPlay(userCancelledError());
  playCompletion_ = std::move(done);
  play();
}

// Every pause answers a pending play completion with the cancelled error.
void QSVideoMedia::pause() {
  pendingPlayback_ = false;
  player_->pause();
  finishPlay(userCancelledError());
}

bool QSVideoMedia::playbackRequested() const { return pendingPlayback_ || player_->rate() != 0; }

bool QSVideoMedia::previewFailed() const {
  std::shared_ptr<QSPreviewItem> item = player_->currentItem();
  return item && item->status() == QSPlayerItemStatus::Failed;
}

// During source preview the player's clock is in source time, so the saved output position is
// returned instead. A NaN time gives 0, and other values are clamped to [0, output duration].
double QSVideoMedia::currentOutputMilliseconds() const {
  if (closed_) return 0;
  if (previewingSource_) return savedOutputPosition_;
  double t = player_->currentTimeMs();
  if (!std::isfinite(t)) return 0;
  return std::clamp(t, 0.0, outputDurationMs_);
}

// ---- seeking ----

void QSVideoMedia::seek(double ms, double limit, bool terminal, SeekCompletion done) {
  if (closed_) {
    if (terminal && done) done(false);
    return;
  }
  if (!std::isfinite(ms) || ms < 0 || ms > limit) {
    if (done) done(false);
    return;
  }
  const uint64_t g = ++generation_;
  std::shared_ptr<QSPreviewItem> item = player_->currentItem();
  // Cancels the previous seek first; its callback still arrives and is then stale.
  player_->cancelPendingSeeks();
  // Counted until the callback runs, so a close waits for it.
  ++pendingSeeks_;
  player_->seekTo(ms, [this, g, item, terminal, done = std::move(done)](bool finished) {
    bool current = !closed_ && generation_ == g && player_->currentItem() == item;
    if (done) {
      if (current)
        done(finished);
      else if (terminal)
        done(false);
    }
    // Decremented after the caller's callback has run, so close completions always follow the
    // seek's own answer.
    --pendingSeeks_;
    finishCloseIfDrained();
  });
}

// A seek in output time first ends any source preview.
void QSVideoMedia::seekOutputMilliseconds(double ms, SeekCompletion terminal) {
  restorePlanPreview();
  seek(ms, outputDurationMs_, true, std::move(terminal));
}

void QSVideoMedia::seekOutputMillisecondsQuietly(double ms, SeekCompletion done) {
  restorePlanPreview();
  seek(ms, outputDurationMs_, false, std::move(done));
}

void QSVideoMedia::previewSourceMilliseconds(double ms, SeekCompletion done) {
  if (closed_) return;
  // open() always sets durationMs, so the lookup always finds the key.
  const double durationMs = source_.metadata.find(u"durationMs")->as_number();
  if (!std::isfinite(ms) || ms < 0 || ms > durationMs) {
    if (done) done(false);
    return;
  }
  // Only the first call saves the output position and swaps in a whole-source item; later calls
  // only seek within the source.
  if (!previewingSource_) {
    savedOutputPosition_ = currentOutputMilliseconds();
    ++generation_;
    pause();
    player_->cancelPendingSeeks();
    media::Composition whole;
    media::wholeSourceComposition(source_.path.toStdString(), source_.facts, &whole);
    replacePreviewItem(std::make_shared<QSPreviewItem>(std::move(whole)));
    previewingSource_ = true;
  }
  seek(ms, durationMs, false, std::move(done));
}

// Rebuilds the plan's preview, or the whole source if no plan has been applied, then quietly seeks
// back to the saved output position with no callback.
void QSVideoMedia::restorePlanPreview() {
  if (closed_ || !previewingSource_) return;
  ++generation_;
  pause();
  player_->cancelPendingSeeks();
  media::Composition shown;
  if (composition_)
    shown = *composition_;
  else
    media::wholeSourceComposition(source_.path.toStdString(), source_.facts, &shown);
  replacePreviewItem(std::make_shared<QSPreviewItem>(std::move(shown)));
  previewingSource_ = false;
  seek(savedOutputPosition_, outputDurationMs_, false, nullptr);
}

// ---- export ----

bool QSMediaDistinctDestination(const QString &source, const QString &destination) {
  QFileInfo dest(destination);
  // The extension is compared in lower case, so OUT.MP4 is accepted and out.mov is refused.
  if (!QDir::isAbsolutePath(destination) || dest.suffix().toLower() != QStringLiteral("mp4")) return false;
  // Links resolved: an existing file by its own path, a new one by its folder's.
  QString resolvedSource = QFileInfo(source).canonicalFilePath();
  // A destination that does not exist yet is resolved through its folder; a missing folder makes
  // the destination invalid.
  QString resolvedDest = dest.exists() ? dest.canonicalFilePath() : QString();
  if (resolvedDest.isEmpty()) {
    QString folder = QFileInfo(dest.absolutePath()).canonicalFilePath();
    if (folder.isEmpty()) return false;
    resolvedDest = folder + QLatin1Char('/') + dest.fileName();
  }
  // Comparing canonical paths catches symbolic links; the stat comparison below catches hard
  // links.
  if (resolvedSource.isEmpty() || resolvedSource == resolvedDest) return false;
  struct stat src{}, dst{};
  if (::stat(QFile::encodeName(source).constData(), &src) != 0) return false;
  QByteArray path = QFile::encodeName(destination);
  // A missing destination (ENOENT) is accepted as a new file; any other lstat error refuses. A
  // dangling link passes lstat but then fails stat below.
  if (::lstat(path.constData(), &dst) != 0) return errno == ENOENT;
  if (::stat(path.constData(), &dst) != 0 || !S_ISREG(dst.st_mode)) return false;
  // Distinct when the device or the inode differs; a hard link to the source shares both.
  return src.st_dev != dst.st_dev || src.st_ino != dst.st_ino;
}

// progress is written by the export thread; with no export the value is 0.
double QSVideoMedia::exportProgress() const { return export_ ? export_->control.progress.load() : 0.0; }

void QSVideoMedia::exportTo(const QString &destination, ExportCompletion done) {
  // Without an applied plan there is nothing to export.
  if (closed_ || exporting() || !composition_) {
    done(std::nullopt, QSMediaError(QStringLiteral("请先应用剪辑计划，并等待当前媒体任务完成。")));
    return;
  }
  if (!QSMediaDistinctDestination(source_.path, destination)) {
    done(std::nullopt, QSMediaError(QStringLiteral("请选择新的 MP4 保存位置，不能覆盖原片。")));
    return;
  }
  // A hidden file of our own beside the destination, so the final rename stays on one device.
  QString temporary = QFileInfo(destination).absolutePath() + QStringLiteral("/.QuobiSnap-media-") +
                      QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".mp4");
  // O_EXCL creates the file now and fails if the name already exists; the descriptor is closed at
  // once, and the exporter writes to the path.
  int fd = ::open(QFile::encodeName(temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    done(std::nullopt, QSMediaError(QStringLiteral("无法创建视频导出任务。")));
    return;
  }
  ::close(fd);
  // export_ is set before the thread starts, so exporting() is already true and a second exportTo
  // is refused.
  export_ = std::make_unique<ExportJob>();
  ExportJob *job = export_.get();
  job->temporary = temporary;
  job->destination = destination;
  job->done = std::move(done);
  exportCancelled_ = false;
  pause();
  // The composition is copied into the thread, so the thread never reads composition_. job stays
  // valid until finishExport joins the thread.
  job->thread = std::thread([this, job, composition = *composition_, path = QFile::encodeName(temporary).toStdString()] {
    std::string reason;
    ExportOutcome outcome = media::exportComposition(composition, path, job->control, &reason);
    // The outcome is posted back to this object's thread; finishExport runs there.
    QMetaObject::invokeMethod(
        this, [this, job, outcome, reason = QString::fromStdString(reason)] { finishExport(job, outcome, reason); },
        Qt::QueuedConnection);
  });
}

// The flag is also checked in finishExport, so a cancel wins even when the exporter has already
// finished with Done.
void QSVideoMedia::cancelExport() {
  exportCancelled_ = true;
  if (export_) export_->control.cancel = true;
}

// Checks, in order: the file is readable and has video; its duration is within 120 ms of the
// plan's; the size matches the render size; audio is present exactly when the plan has audio; for
// schema 2 the video ends within 1 ms; the head and tail decode. The first check that fails picks
// the message.
std::optional<QSError> QSVideoMedia::validateExport(const QString &path) const {
  const QSError mismatch = QSMediaError(QStringLiteral("导出结果与剪辑计划不一致，未替换目标文件。"));
  std::string file = QFile::encodeName(path).toStdString(), reason;
  media::FileFacts facts;
  if (!media::readFileFacts(file, &facts, &reason)) return QSMediaError(QStringLiteral("无法读取导出结果。"));
  const double T = outputDurationMs_;
  const media::SourceFacts &f = facts.source;
  if (!f.hasVideo || !std::isfinite(facts.durationMs) || std::fabs(facts.durationMs - T) > 120) return mismatch;
  if (f.naturalWidth != composition_->renderWidth || f.naturalHeight != composition_->renderHeight) return mismatch;
  if (composition_->hasAudio() != !f.audio.empty()) return mismatch;
  // For a plan of 4000 ms, 360000 end ticks give 4000 ms and pass; a gap of more than 1 ms fails.
  if (planSchemaVersion_ == 2 && std::fabs(static_cast<double>(f.videoEndTicks) / 90.0 - T) > 1)
    return QSMediaError(QStringLiteral("导出视频末尾与剪辑计划不一致，未替换目标文件。"));
  // The head (false) is checked first, then the tail (true).
  for (bool tail : {false, true}) {
    switch (media::checkBoundary(file, tail, &reason)) {
      case media::Boundary::Decoded:
        continue;
      case media::Boundary::NoReader:
        return QSMediaError(QStringLiteral("无法读取导出画面。"));
      case media::Boundary::NotStarted:
        return QSMediaError(QStringLiteral("无法解码导出画面。"));
      case media::Boundary::Undecodable:
        return QSMediaError(tail ? QStringLiteral("导出视频尾部无法解码，未替换目标文件。")
                                 : QStringLiteral("导出画面无法解码，未替换目标文件。"));
    }
  }
  return std::nullopt;
}

void QSVideoMedia::finishExport(ExportJob *job, ExportOutcome outcome, const QString &reason) {
  // A call for a job that is no longer current is ignored.
  if (job != export_.get()) return;
  // The thread posts this call as its last step, so the join waits only for it to return.
  job->thread.join();
  std::optional<QSError> error;
  // Close or cancel takes precedence over any outcome the exporter reports.
  if (closed_ || exportCancelled_ || outcome == ExportOutcome::Cancelled) {
    error = cancelledExportError();
  } else if (outcome == ExportOutcome::Done) {
    error = validateExport(job->temporary);
  } else {
    error = QSMediaError(reason.isEmpty() ? QStringLiteral("视频导出失败。") : reason);
  }
  QByteArray temporary = QFile::encodeName(job->temporary);
  if (!error) {
    // The destination is checked again, because the file system may have changed while the export
    // ran.
    if (!QSMediaDistinctDestination(source_.path, job->destination)) {
      error = QSMediaError(QStringLiteral("保存目标关联到原片或无法确认文件身份，未替换。"));
    } else if (::rename(temporary.constData(), QFile::encodeName(job->destination).constData()) != 0) {
      // rename(2) replaces an existing destination in one step, or moves the file into place.
      int e = errno;
      error = QSMediaError(e ? errnoText(e) : QStringLiteral("无法保存视频，原片未改动。"));
    }
  }
  ::unlink(temporary.constData());
  // Moved out first, so exporting() is false inside the callback and the callback may start a new
  // export.
  std::unique_ptr<ExportJob> finished = std::move(export_);
  exportCancelled_ = false;
  // Keeps drained() false while the callback runs, so a close from inside the callback waits for
  // it to return.
  exportCallbackActive_ = true;
  if (error)
    finished->done(std::nullopt, error);
  else
    finished->done(finished->destination, std::nullopt);
  exportCallbackActive_ = false;
  finishCloseIfDrained();
}

// ---- closing ----

void QSVideoMedia::close() {
  // Repeated calls do nothing. The player drops its item and any export is cancelled; that export
  // still ends through finishExport, which then checks the drain.
  if (closed_) return;
  closed_ = true;
  ++generation_;
  planSchemaVersion_ = 0;
  pause();
  player_->cancelPendingSeeks();
  if (observedItem_) observedItem_->setStatusObserver(nullptr);
  observedItem_.reset();
  player_->replaceCurrentItem(nullptr);
  cancelExport();
  finishCloseIfDrained();
}

void QSVideoMedia::closeWithCompletion(std::function<void()> done) {
  // Completions are queued, so two closes each get their callback once, in order.
  closeCompletions_.push_back(std::move(done));
  close();
  // When already closed, close() returns early, so this call is what schedules the drain for later
  // close requests.
  finishCloseIfDrained();
}

bool QSVideoMedia::drained() const {
  // Drained means closed with no seek, export, play completion, export callback or status delivery
  // still pending.
  if (!closed_ || pendingSeeks_ != 0 || export_ || playCompletion_ || exportCallbackActive_) return false;
  std::lock_guard lock(statusMutex_);
  return statusDeliveries_ == 0;
}

void QSVideoMedia::finishCloseIfDrained() {
  // Scheduled at most once and queued, so completions never run inside the call to close.
  if (!drained() || drainScheduled_ || closeCompletions_.empty()) return;
  drainScheduled_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        drainScheduled_ = false;
        // Checked again because new work may have started before the queued call ran; swapping
        // first makes completions added during the loop wait for the next drain.
        if (!drained()) return;
        std::vector<std::function<void()>> completions;
        completions.swap(closeCompletions_);
        for (auto &done : completions) done();
      },
      Qt::QueuedConnection);
}

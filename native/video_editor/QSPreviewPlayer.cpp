/*
 * Previews a Composition with two threads. The main-thread player keeps a clock and a sound feed,
 * while a worker thread renders pictures on request. The main thread posts requests under mutex_
 * (frame requests from tick, seek requests from seekTo, a new item from replaceCurrentItem) and
 * wakes the worker. The worker renders with its own VideoRenderer and posts each Picture back to
 * deliver as a queued call. Item and seek serials tie each picture to what it was asked for, so
 * stale pictures are dropped and seeks are answered in order.
 */
#include "native/video_editor/QSPreviewPlayer.h"

#include <algorithm>
#include <cmath>

#include "native/video_editor/QSMediaPlan.h"
#include "platform/media/video_renderer.h"

using qs::platform::media::Composition;
using qs::platform::media::kTicksPerFrame;
using qs::platform::media::VideoRenderer;

// ---- QSPreviewItem ----

QSPreviewItem::QSPreviewItem(Composition composition) : composition_(std::move(composition)) {}

std::optional<QSError> QSPreviewItem::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void QSPreviewItem::setStatusObserver(StatusObserver observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

// The observer runs with mutex_ held, on the worker thread when work resolves the item.
void QSPreviewItem::resolve(QSPlayerItemStatus status, std::optional<QSError> error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
  status_ = status;
  if (observer_) observer_(this);
}

// ---- QSPreviewPlayer ----

QSPreviewPlayer::QSPreviewPlayer(QObject *parent) : QSCanvasVideoPlayer(parent) {
  // While playing, the timer fires every 10 ms to request the frame for the current clock time.
  timer_.setInterval(10);
  connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
  anchorClock_.start();
  worker_ = std::thread([this] { work(); });
}

QSPreviewPlayer::~QSPreviewPlayer() {
  {
    std::lock_guard lock(mutex_);
    // stopping_ is set under the lock so the worker cannot miss it between checking its wait
    // predicate and waiting.
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

int64_t QSPreviewPlayer::ticksOf(double ms) const {
  if (!item_ || !std::isfinite(ms)) return 0;
  const int64_t last = std::max<int64_t>(item_->composition().frameCount() - 1, 0);
  // Converts milliseconds to the frame at or before that time, clamped to the composition's
  // frames: with 3000-tick frames, 250 ms → 22500 ticks → frame 7 → 21000 ticks.
  int64_t frame = std::llround(ms * 90.0) / kTicksPerFrame;
  return std::clamp<int64_t>(frame, 0, last) * kTicksPerFrame;
}

void QSPreviewPlayer::replaceCurrentItem(std::shared_ptr<QSPreviewItem> item) {
  cancelPendingSeeks();
  item_ = std::move(item);
  ++itemSerial_;
  // The sound feed is given its own copy of the composition.
  sound_.setComposition(item_ ? std::optional<Composition>(item_->composition()) : std::nullopt);
  setClock(0);
  // -1 matches no frame time, so the next tick requests a frame.
  requestedTicks_ = -1;
  if (!item_) {
    // The last picture stays until a new item shows its own, except when nothing is left to show.
    rate_ = 0;
    timer_.stop();
    frame_ = QImage();
    frameTicks_ = -1;
    emit frameChanged();
  }
  {
    std::lock_guard lock(mutex_);
    // Pending requests belong to the old item, so both are dropped, and the new serial tells the
    // worker to build a new renderer.
    workItem_ = item_;
    workSerial_ = itemSerial_;
    request_.reset();
    seekRequest_.reset();
  }
  wake_.notify_all();
}

void QSPreviewPlayer::setClock(double ms) {
  anchorMs_ = ms;
  anchorClock_.restart();
}

double QSPreviewPlayer::currentTimeMs() const {
  if (!item_) return 0;
  double t = anchorMs_;
  // The clock is the anchor time plus the elapsed time scaled by the rate; setClock re-anchors
  // whenever the rate or position changes.
  if (rate_ != 0) t += static_cast<double>(anchorClock_.nsecsElapsed()) / 1e6 * rate_;
  return std::clamp(t, 0.0, item_->durationMs());
}

bool QSPreviewPlayer::canPlayAt(double rate) const {
  return !item_ || qs::platform::media::PcmFeed::canPlay(item_->composition(), rate);
}

void QSPreviewPlayer::play() {
  // Re-anchors at the current time before the rate changes so the position does not jump.
  setClock(currentTimeMs());
  rate_ = defaultRate_;
  timer_.start();
  tick();
  // A new rate or a new start point: the sound starts over where the clock is.
  if (rate_ != 0) sound_.start(currentTimeMs(), rate_);
}

void QSPreviewPlayer::pause() {
  setClock(currentTimeMs());
  rate_ = 0;
  timer_.stop();
  sound_.stop();
}

void QSPreviewPlayer::tick() {
  if (!item_) return;
  double t = currentTimeMs();
  // The player's action at the end of its item: pause there.
  if (rate_ != 0 && t >= item_->durationMs()) pause();
  int64_t ticks = ticksOf(t);
  if (ticks != requestedTicks_) requestFrame(ticks);
}

void QSPreviewPlayer::requestFrame(int64_t ticks) {
  requestedTicks_ = ticks;
  {
    std::lock_guard lock(mutex_);
    // Only the latest frame request is kept; a newer one replaces one not yet served.
    request_ = Request{itemSerial_, ticks, seekSerial_};
  }
  wake_.notify_all();
}

void QSPreviewPlayer::seekTo(double ms, SeekDone done) {
  cancelPendingSeeks();
  if (!item_) {
    // Queued, so done never runs inside seekTo itself.
    QMetaObject::invokeMethod(this, [done = std::move(done)] { done(false); }, Qt::QueuedConnection);
    return;
  }
  setClock(std::clamp(ms, 0.0, item_->durationMs()));
  if (rate_ != 0) sound_.start(currentTimeMs(), rate_);
  int64_t ticks = ticksOf(ms);
  // Each seek gets a new serial, and the request carries it, so only a picture asked for after
  // this seek can answer it.
  seeks_.push_back(Seek{ticks, std::move(done), ++seekSerial_});
  {
    std::lock_guard lock(mutex_);
    seekRequest_ = Request{itemSerial_, ticks, seekSerial_};
  }
  wake_.notify_all();
}

void QSPreviewPlayer::cancelPendingSeeks() {
  std::deque<Seek> cancelled;
  // Swapping first leaves seeks_ empty before any callback runs.
  cancelled.swap(seeks_);
  for (Seek &seek : cancelled)
    QMetaObject::invokeMethod(this, [done = std::move(seek.done)] { done(false); }, Qt::QueuedConnection);
}

void QSPreviewPlayer::deliver(const Picture &picture) {
  // Pictures from a replaced item are dropped and answer no seek.
  if (picture.item != itemSerial_) return;
  if (picture.ok) {
    frame_ = picture.image;
    frameTicks_ = picture.ticks;
    emit frameChanged();
  }
  // A seek is answered by the first picture at or after its time that was asked for after it.
  while (!seeks_.empty() && picture.seek >= seeks_.front().serial && picture.ticks >= seeks_.front().ticks) {
    Seek seek = std::move(seeks_.front());
    seeks_.pop_front();
    // A failed render still answers the seek, with false.
    seek.done(picture.ok);
  }
}

void QSPreviewPlayer::work() {
  std::unique_ptr<VideoRenderer> renderer;
  uint64_t serial = 0;
  int64_t lastTicks = -1;
  QImage last;
  auto post = [this](Picture picture) {
    QMetaObject::invokeMethod(this, [this, picture = std::move(picture)] { deliver(picture); }, Qt::QueuedConnection);
  };
  auto draw = [&](int64_t ticks, QString *reason) -> std::optional<QImage> {
    // Asking again for the last drawn time reuses the cached image.
    if (ticks == lastTicks && !last.isNull()) return last;
    QImage image(renderer->width(), renderer->height(), QImage::Format_RGB32);
    std::string error;
    if (image.isNull() || !renderer->render(ticks, image.bits(), static_cast<int>(image.bytesPerLine()), &error)) {
      if (reason) *reason = QString::fromStdString(error);
      return std::nullopt;
    }
    lastTicks = ticks;
    last = image;
    return image;
  };
  for (;;) {
    std::unique_lock lock(mutex_);
    // Wakes on stop, on a new item, or on a pending request.
    wake_.wait(lock, [&] { return stopping_ || workSerial_ != serial || seekRequest_ || request_; });
    if (stopping_) return;
    if (workSerial_ != serial) {
      std::shared_ptr<QSPreviewItem> item = workItem_;
      serial = workSerial_;
      lock.unlock();
      renderer.reset();
      lastTicks = -1;
      last = QImage();
      if (!item) continue;
      // The item is ready once a picture of its source decodes.
      renderer = std::make_unique<VideoRenderer>(item->composition());
      const Composition &c = item->composition();
      // The start of the first video clip is probed because output time 0 may fall in a gap.
      int64_t probe = c.video.empty() ? 0 : c.video.front().outStart;
      QString reason;
      std::optional<QImage> first = draw(probe, &reason);
      // When the probe was not at 0, a picture at 0 is drawn as well so the preview opens at the
      // start.
      std::optional<QImage> start = first && probe != 0 ? draw(0, nullptr) : first;
      if (first)
        item->resolve(QSPlayerItemStatus::ReadyToPlay, std::nullopt);
      else
        item->resolve(QSPlayerItemStatus::Failed, QSMediaError(reason.isEmpty() ? QStringLiteral("视频预览无法播放。") : reason));
      // Seek serial 0 is below every seek serial (they start at 1), so this picture answers no
      // seek.
      if (start) post(Picture{serial, 0, *start, true, 0});
      continue;
    }
    // A pending seek is served before a plain frame request.
    std::optional<Request> &slot = seekRequest_ ? seekRequest_ : request_;
    Request request = *slot;
    slot.reset();
    lock.unlock();
    // A request made for an item the worker has since left is dropped.
    if (request.item != serial) continue;
    std::optional<QImage> image = renderer ? draw(request.ticks, nullptr) : std::nullopt;
    // With no renderer, the picture is posted marked as failed.
    post(Picture{serial, request.ticks, image.value_or(QImage()), image.has_value(), request.seek});
  }
}

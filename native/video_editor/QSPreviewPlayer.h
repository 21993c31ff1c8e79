// The preview player of the video editor: one item at a time (a composition), a clock that runs
// at the chosen rate on the monotonic clock and pauses at the end, seeks exact to the frame, and
// a worker thread that decodes the frames the clock or a seek asks for into pictures the
// canvas's video surface shows. The clock never waits for pictures or sound; the sound follows
// the clock (QSPreviewSound).
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "native/app/controllers/QSHostTypes.h"
#include "native/canvas/QSSharedCanvas.h"
#include "native/video_editor/QSPreviewSound.h"
#include "platform/media/composition.h"

enum class QSPlayerItemStatus { Unknown, ReadyToPlay, Failed };

// One thing the player can show. Its status leaves Unknown once the worker has tried its first
// frame: ReadyToPlay when it decoded, Failed otherwise. Status observers are called on the
// worker thread.
class QSPreviewItem {
 public:
  using StatusObserver = std::function<void(QSPreviewItem *item)>;
  explicit QSPreviewItem(qs::platform::media::Composition composition);

  QSPlayerItemStatus status() const { return status_.load(); }
  std::optional<QSError> error() const;
  const qs::platform::media::Composition &composition() const { return composition_; }
  double durationMs() const { return static_cast<double>(composition_.durationTicks) / 90.0; }
  void setStatusObserver(StatusObserver observer);

 private:
  friend class QSPreviewPlayer;
  void resolve(QSPlayerItemStatus status, std::optional<QSError> error);

  const qs::platform::media::Composition composition_;
  std::atomic<QSPlayerItemStatus> status_{QSPlayerItemStatus::Unknown};
  mutable std::mutex mutex_;
  std::optional<QSError> error_;
  StatusObserver observer_;
};

class QSPreviewPlayer final : public QSCanvasVideoPlayer {
  Q_OBJECT
 public:
  using SeekDone = std::function<void(bool finished)>;

  explicit QSPreviewPlayer(QObject *parent = nullptr);
  ~QSPreviewPlayer() override;

  // Main thread. A new item starts paused at 0; the old item's seeks end unfinished.
  void replaceCurrentItem(std::shared_ptr<QSPreviewItem> item);
  std::shared_ptr<QSPreviewItem> currentItem() const { return item_; }

  double rate() const { return rate_; }
  double defaultRate() const { return defaultRate_; }
  void setDefaultRate(double rate) { defaultRate_ = rate; }
  void play();
  void pause();
  double currentTimeMs() const;
  // Whether the current item plays at the slow (0.5) and fast (3) preview rates: the media layer
  // is asked whether the item's sound can follow them.
  bool canPlaySlowForward() const { return canPlayAt(0.5); }
  bool canPlayFastForward() const { return canPlayAt(3); }
  bool canPlayAt(double rate) const;

  // Moves the clock to the time at once; done(true) once the first frame at or after that time
  // is decoded (the seek's own, or a later one the running clock asked for), done(false) when a
  // newer seek, cancelPendingSeeks or a new item comes first, or when the frame does not decode.
  // done runs on the main thread, never inside this call.
  void seekTo(double ms, SeekDone done);
  void cancelPendingSeeks();

  QImage currentFrame() const override { return frame_; }
  // The output tick of the picture shown; -1 before the first.
  int64_t frameTicks() const { return frameTicks_; }
  // True while an audio device plays the item's sound.
  bool soundPlaying() const { return sound_.playing(); }

 private:
  struct Request {
    uint64_t item = 0;
    int64_t ticks = 0;
    uint64_t seek = 0;  // the newest seek when this was asked for
  };
  struct Picture {
    uint64_t item;
    int64_t ticks;
    QImage image;
    bool ok;
    uint64_t seek;
  };
  void requestFrame(int64_t ticks);
  void tick();
  void setClock(double ms);
  int64_t ticksOf(double ms) const;
  void deliver(const Picture &picture);
  void work();

  std::shared_ptr<QSPreviewItem> item_;
  uint64_t itemSerial_ = 0;
  double rate_ = 0, defaultRate_ = 1;
  double anchorMs_ = 0;
  QElapsedTimer anchorClock_;
  QTimer timer_;
  QImage frame_;
  int64_t frameTicks_ = -1;
  int64_t requestedTicks_ = -1;
  struct Seek {
    int64_t ticks;
    SeekDone done;
    uint64_t serial;
  };
  uint64_t seekSerial_ = 0;
  std::deque<Seek> seeks_;
  QSPreviewSound sound_;

  // Worker side, under mutex_.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::shared_ptr<QSPreviewItem> workItem_;
  uint64_t workSerial_ = 0;
  // A seek has a slot of its own, so the play clock's requests never overwrite it, and goes first.
  std::optional<Request> request_, seekRequest_;
  bool stopping_ = false;
  std::thread worker_;
};

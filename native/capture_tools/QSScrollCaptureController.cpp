/*
 * Runs a scroll capture. A repeating timer asks a frame provider for PNG frames one at a time, and
 * a serial queue appends each frame to a stitcher off the main thread. Each result comes back to
 * the main thread to update the status text and the control bar. Every async step carries the
 * run's generation, and each frame reply also carries its request number, so replies from a run
 * that was cancelled, finished or timed out are dropped. finish() takes one last frame, or
 * completes at once when paused, then has the queue encode the stitched PNG for onCompletion. For
 * a screen source, the bar is placed outside the region and the app's own windows over the region
 * are hidden for the run.
 */
#include "native/capture_tools/QSScrollCaptureController.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <cmath>

#include "native/capture_tools/QSSerialQueue.h"
#include "platform/images.h"
#include "platform/main_thread.h"
#include "platform/screen_capture.h"
#include "platform/screen_geometry.h"
#include "platform/window_levels.h"
#include "quobi/scroll_stitcher.h"

using namespace qs::platform;

namespace {

const char *const kMainThreadRule = "Scroll capture is owned by the main thread";

// The stitcher sits behind a shared_ptr<void>, so queued jobs holding a copy keep it alive after
// end() drops the controller's reference.
QSScrollStitcherRef stitcherOf(const std::shared_ptr<void> &p) { return static_cast<QSScrollStitcherRef>(p.get()); }

// Wraps the stitcher's code and its NUL-terminated message buffer as an error in the scroll
// domain.
QSError stitchError(int32_t code, const char *message) {
  return QSError{QStringLiteral("dev.quobisnap.scroll"), code, QString::fromUtf8(message)};
}

// The control bar: a tool window that stays on top and never takes the focus.
QWidget *makeBar() {
  auto *bar = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                       Qt::WindowDoesNotAcceptFocus);
  bar->setAttribute(Qt::WA_ShowWithoutActivating);
  bar->setWindowTitle(QStringLiteral("Quobi Snap · 滚动截图"));
  bar->setObjectName(QStringLiteral("QSScrollControlBar"));
  bar->setAutoFillBackground(true);
  return bar;
}

}  // namespace

QSError QSScrollCaptureError(const QString &message) { return QSError{kQSScrollCaptureDomain, 1, message}; }

// Looks for a bw x bh spot for the bar. In each visible frame inset by 6, it tries below, above,
// right of and left of r, then the inset top-left corner, clamping each into the inset frame. The
// first spot that stays inside and misses r grown by 3 is used. Example: r (100,100,200,100), bar
// 300 x 60, frame (0,0,1280,800) gives (100,206) below, clear of the grown bottom at 203. An empty
// rect means no spot was found.
QRectF QSScrollControlFrame(const std::vector<QRectF> &visibleFrames, const QRectF &r, double bw, double bh) {
  QRectF grown = r.adjusted(-3, -3, 3, 3);
  for (const QRectF &frame : visibleFrames) {
    QRectF v = frame.adjusted(6, 6, -6, -6);
    const QPointF candidates[] = {{r.x(), r.y() + r.height() + 6},
                                  {r.x(), r.y() - bh - 6},
                                  {r.x() + r.width() + 6, r.y() + r.height() - bh},
                                  {r.x() - bw - 6, r.y() + r.height() - bh},
                                  {v.x(), v.y()}};
    for (const QPointF &c : candidates) {
      double x = std::max(v.x(), std::min(c.x(), v.x() + v.width() - bw));
      double y = std::max(v.y(), std::min(c.y(), v.y() + v.height() - bh));
      QRectF bar(x, y, bw, bh);
      // Clamping cannot keep a bar that is larger than v inside it, so this check rejects frames
      // too small for the bar.
      bool inside = bar.left() >= v.left() && bar.top() >= v.top() && bar.right() <= v.right() && bar.bottom() <= v.bottom();
      if (inside && !bar.intersects(grown)) return bar;
    }
  }
  return QRectF();
}

QSScrollCaptureController::QSScrollCaptureController(FrameProvider provider, QObject *parent)
    : QObject(parent),
      status_(QStringLiteral("准备滚动截图")),
      provider_(std::move(provider)),
      processingQueue_(std::make_unique<QSSerialQueue>("dev.quobisnap.scroll.stitch")) {}

// The delegated constructor installs a provider that only reports an error; it is replaced below.
QSScrollCaptureController::QSScrollCaptureController(ScreenCapture &screens, const QRectF &screenRect,
                                                     std::function<QSWindowNumbers()> included, QObject *parent)
    : QSScrollCaptureController(
          [](FrameDone done) { done(std::nullopt, QSScrollCaptureError(QStringLiteral("截图区域不可用。"))); }, parent) {
  screenSource_ = true;
  screens_ = &screens;
  screenRect_ = screenRect;
  includedWindowNumbers_ = std::move(included);
  // Only a display whose frame wholly contains screenRect is taken; otherwise the display fields
  // are left as they were, and start() refuses the run if displayID_ is 0.
  for (const CaptureDisplay &d : screens.screens())
    if (d.frame.contains(screenRect)) {
      displayFrame_ = d.frame;
      displayID_ = d.id;
      displayScale_ = d.scale;
      break;
    }
  QPointer<QSScrollCaptureController> self(this);
  // The provider holds a QPointer, so once the controller is gone a request is dropped without
  // calling done.
  provider_ = [self](FrameDone done) {
    if (self) self->captureScreen(std::move(done));
  };
  // Any change to the displays cancels a running capture.
  connect(&screens, &ScreenCapture::displaysChanged, this, [this] { screenChanged(); });
}

QSScrollCaptureController::~QSScrollCaptureController() {
  if (timer_) timer_->stop();
  // Windows hidden for the run are shown again even if the controller is destroyed mid-run.
  restoreOwnWindows();
  if (panel_) delete panel_.data();
  processingQueue_.reset();  // waits for a stitch under way
}

// Does nothing while a run is busy. Each start bumps the generation and clears every run flag, so
// replies left over from an earlier run cannot match.
void QSScrollCaptureController::start() {
  requireMainThread(kMainThreadRule);
  if (busy_) return;
  ++generation_;
  busy_ = true;
  paused_ = inFlight_ = finishing_ = needsFinalFrame_ = false;
  capturedHeight_ = 0;
  stitcher_ = std::shared_ptr<void>(qs_scroll_stitcher_create(),
                                    [](void *p) { qs_scroll_stitcher_free(static_cast<QSScrollStitcherRef>(p)); });
  status_ = QStringLiteral("正在捕获第一帧…");
  if (screenSource_) {
    // A screen run needs a display that contains the region, and a region of at least 32 x 48.
    if (displayID_ == 0 || screenRect_.width() < 32 || screenRect_.height() < 48) {
      fail(QSScrollCaptureError(QStringLiteral("请在一个显示器内选择足够大的滚动区域。")));
      return;
    }
    // If the run already ended during showPanel(), busy_ is false and no second error is reported.
    // Otherwise no spot for the bar was found.
    if (!showPanel()) {
      if (busy_) fail(QSScrollCaptureError(QStringLiteral("请缩小选区，在选区外留出滚动截图控制条的位置。")));
      return;
    }
    // Windows are hidden only after the bar exists, and hideOwnWindows() leaves the bar itself
    // visible.
    hideOwnWindows();
  }
  // changed() calls onStateChange, which may end the run; that is why busy_ is checked before the
  // timer starts.
  changed();
  if (!busy_) return;
  beginTimer();
  captureFrame();
}

void QSScrollCaptureController::beginTimer() {
  // Does nothing once the run is over or finishing, so periodic capture does not start again
  // during finish.
  if (!busy_ || finishing_) return;
  if (timer_) timer_->deleteLater();
  timer_ = new QTimer(this);
  timer_->setInterval(frameInterval);
  QPointer<QSScrollCaptureController> self(this);
  connect(timer_, &QTimer::timeout, this, [self] {
    if (self) self->captureFrame();
  });
  timer_->start();
}

void QSScrollCaptureController::captureFrame() {
  // Only one frame request is in flight at a time; timer ticks that arrive meanwhile are dropped,
  // not queued.
  if (!busy_ || paused_ || inFlight_) return;
  inFlight_ = true;
  // g ties a reply to this run and q to this request. Whichever comes first, the timeout or the
  // reply, bumps requestNumber_, so the other finds a mismatch and returns.
  quint64 g = generation_, q = ++requestNumber_;
  QPointer<QSScrollCaptureController> self(this);
  QTimer::singleShot(frameTimeout, this, [self, g, q] {
    if (!self || !self->busy_ || self->generation_ != g || self->requestNumber_ != q || !self->inFlight_) return;
    ++self->requestNumber_;
    self->inFlight_ = false;
    self->pause(QSScrollCaptureError(QStringLiteral("获取屏幕画面超时。请检查权限或重试。")));
  });
  provider_([self, g, q](std::optional<QByteArray> png, std::optional<QSError> error) {
    QSPerformOnMain([self, g, q, png = std::move(png), error = std::move(error)] {
      if (!self || !self->busy_ || self->generation_ != g || self->requestNumber_ != q || !self->inFlight_) return;
      ++self->requestNumber_;
      // A missing frame or an error pauses the run; pause() turns that into a failure if nothing
      // has been stitched yet.
      if (!png || error) {
        self->inFlight_ = false;
        self->pause(error ? error : std::optional<QSError>(QSScrollCaptureError(QStringLiteral("无法获取滚动画面。"))));
        return;
      }
      // The job gets its own copy of the stitcher pointer, so end() resetting stitcher_ cannot
      // free it mid-append.
      std::shared_ptr<void> stitcher = self->stitcher_;
      self->processingQueue_->async([self, g, stitcher, data = *png] {
        int32_t code = 0;
        char message[256] = {0};
        int32_t result = qs_scroll_stitcher_append_png(stitcherOf(stitcher), reinterpret_cast<const uint8_t *>(data.constData()),
                                                       static_cast<size_t>(data.size()), &code, message);
        quint64 height = qs_scroll_stitcher_value(stitcherOf(stitcher), 2);
        quint64 frames = qs_scroll_stitcher_value(stitcherOf(stitcher), 3);
        QSError error = stitchError(code, message);
        QSPerformOnMain([self, g, result, height, frames, error] {
          // Only the generation is checked here, because requestNumber_ was already bumped when
          // the frame arrived.
          if (!self || !self->busy_ || self->generation_ != g) return;
          self->inFlight_ = false;
          if (result == 3) {
            self->pause(error);
            return;
          }
          self->capturedHeight_ = height;
          self->status_ = QStringLiteral("已捕获 %1 像素高（%2 帧）。继续向下滚动，结束时点击“完成”。").arg(height).arg(frames);
          self->changed();
          // While finishing, a reply either takes the final frame that finish() deferred because a
          // request was in flight, or, once that frame is stitched, completes the image.
          if (!self->busy_ || self->generation_ != g || !self->finishing_) return;
          if (self->needsFinalFrame_) {
            self->needsFinalFrame_ = false;
            self->captureFrame();
          } else {
            self->completeImage();
          }
        });
      });
    });
  });
}

void QSScrollCaptureController::pause(const std::optional<QSError> &error) {
  // With nothing stitched there is nothing to keep, so the run fails instead of pausing.
  if (capturedHeight_ == 0) {
    fail(error ? *error : QSScrollCaptureError(QStringLiteral("画面无法对齐。")));
    return;
  }
  paused_ = true;
  // Pausing cancels a pending finish; from here the user either retries or finishes with what is
  // already stitched.
  finishing_ = needsFinalFrame_ = false;
  if (timer_) timer_->stop();
  status_ = QStringLiteral("暂停拼接：") + (error ? error->message : QStringLiteral("画面无法对齐。"));
  changed();
}

void QSScrollCaptureController::retry() {
  requireMainThread(kMainThreadRule);
  if (!busy_ || !paused_) return;
  paused_ = false;
  status_ = QStringLiteral("正在重新对齐；已捕获的部分保持不变。");
  changed();
  // If finish() has already started completing the paused result, retry only clears the pause and
  // requests no frames.
  if (!finishing_) {
    beginTimer();
    captureFrame();
  }
}

void QSScrollCaptureController::finish() {
  requireMainThread(kMainThreadRule);
  // Stops periodic capture. From a pause it completes with what is already stitched; otherwise it
  // takes one more frame, first waiting for any frame already in flight.
  if (!busy_ || finishing_) return;
  if (timer_) timer_->stop();
  finishing_ = true;
  if (paused_) {
    completeImage();
    return;
  }
  needsFinalFrame_ = inFlight_;
  status_ = QStringLiteral("正在捕获最后一帧并生成长图…");
  changed();
  if (!inFlight_) captureFrame();
}

void QSScrollCaptureController::completeImage() {
  quint64 g = generation_;
  QPointer<QSScrollCaptureController> self(this);
  std::shared_ptr<void> stitcher = stitcher_;
  // The encode runs on the serial queue, after any append already queued. The buffer the stitcher
  // returns is copied, then released with std::free.
  processingQueue_->async([self, g, stitcher] {
    uint8_t *png = nullptr;
    size_t size = 0;
    int32_t code = 0;
    char message[256] = {0};
    std::optional<QByteArray> data;
    std::optional<QSError> error;
    if (qs_scroll_stitcher_png(stitcherOf(stitcher), &png, &size, &code, message)) {
      data = QByteArray(reinterpret_cast<const char *>(png), static_cast<qsizetype>(size));
      std::free(png);
    } else {
      error = stitchError(code, message);
    }
    QSPerformOnMain([self, g, data, error] {
      if (!self || !self->busy_ || self->generation_ != g) return;
      // end() runs before onCompletion, so the callback sees an idle controller and could start a
      // new run.
      self->end();
      if (self->onCompletion) self->onCompletion(data, error);
    });
  });
}

void QSScrollCaptureController::end() {
  // Bumping the generation first turns every pending timeout, frame reply or stitch reply from
  // this run into a no-op.
  ++generation_;
  busy_ = false;
  inFlight_ = false;
  if (timer_) {
    timer_->stop();
    timer_->deleteLater();
    timer_ = nullptr;
  }
  // The panel is deleted later because end() can be reached from its own button's clicked handler,
  // through cancel().
  if (panel_) {
    panel_->hide();
    panel_->deleteLater();
    panel_ = nullptr;
  }
  // The children go with the panel; clearing these pointers keeps changed() from touching them.
  statusLabel_ = nullptr;
  finishButton_ = retryButton_ = cancelButton_ = nullptr;
  stitcher_.reset();
  restoreOwnWindows();
  changed();
}

void QSScrollCaptureController::fail(const QSError &error) {
  // Does nothing when idle, so only the first failure of a run reaches onCompletion.
  if (!busy_) return;
  end();
  if (onCompletion) onCompletion(std::nullopt, error);
}

void QSScrollCaptureController::cancel() {
  requireMainThread(kMainThreadRule);
  if (busy_) fail(QSError{kQSCocoaErrorDomain, kQSUserCancelledCode, QStringLiteral("用户已取消。")});
}

void QSScrollCaptureController::screenChanged() {
  if (busy_) fail(QSScrollCaptureError(QStringLiteral("显示器配置已变化，滚动截图已取消。请重新框选。")));
}

void QSScrollCaptureController::changed() {
  // The bar is updated only when it exists, but onStateChange is called either way.
  if (statusLabel_) {
    statusLabel_->setText(status_);
    statusLabel_->setToolTip(status_);
    retryButton_->setEnabled(paused_);
    finishButton_->setEnabled(capturedHeight_ > 0);
    finishButton_->setText(paused_ ? QStringLiteral("完成已捕获部分") : QStringLiteral("完成"));
    finishButton_->setToolTip(paused_ ? QStringLiteral("保留暂停前已经成功拼接的内容，不包含未对齐的画面。")
                                      : QStringLiteral("采集最后一帧，然后进入长图编辑。"));
    // If the longer paused label makes the bar too wide to place anywhere, the shorter label is
    // tried.
    if (!layoutPanel()) {
      finishButton_->setText(paused_ ? QStringLiteral("保留") : QStringLiteral("完成"));
      layoutPanel();
    }
  }
  if (onStateChange) onStateChange();
}

bool QSScrollCaptureController::showPanel() {
  QWidget *bar = makeBar();
  // panel_ is set before changed(), so that layoutPanel() can place the bar. The bar is shown only
  // if the run is still busy, still owns this bar and a spot was found.
  panel_ = bar;
  statusLabel_ = new QLabel(status_, bar);
  QFont f = statusLabel_->font();
  f.setPointSizeF(11);
  statusLabel_->setFont(f);
  statusLabel_->setObjectName(QStringLiteral("QSScrollStatus"));
  cancelButton_ = new QPushButton(QStringLiteral("取消"), bar);
  cancelButton_->setObjectName(QStringLiteral("QSScrollCancel"));
  retryButton_ = new QPushButton(QStringLiteral("重试对齐"), bar);
  retryButton_->setObjectName(QStringLiteral("QSScrollRetry"));
  finishButton_ = new QPushButton(QStringLiteral("完成"), bar);
  finishButton_->setObjectName(QStringLiteral("QSScrollFinish"));
  for (QPushButton *b : {cancelButton_, retryButton_, finishButton_}) b->setFocusPolicy(Qt::NoFocus);
  connect(cancelButton_, &QPushButton::clicked, this, [this] { cancel(); });
  connect(retryButton_, &QPushButton::clicked, this, [this] { retry(); });
  connect(finishButton_, &QPushButton::clicked, this, [this] { finish(); });
  setLevel(bar, kStatusWindowLevel);
  changed();
  if (busy_ && panel_ == bar && layoutPanel()) {
    bar->show();
    restackLeveledWindows();
    return true;
  }
  return false;
}

std::vector<QRectF> QSScrollCaptureController::visibleFrames() const {
  std::vector<QRectF> frames;
  for (const ScreenFrames &s : screenFrames()) frames.push_back(s.visibleFrame);
  return frames;
}

bool QSScrollCaptureController::layoutPanel() {
  if (!panel_) return false;
  int cw = std::max(52, cancelButton_->sizeHint().width());
  int rw = std::max(80, retryButton_->sizeHint().width());
  int fw = std::max(62, finishButton_->sizeHint().width());
  // The width adds a margin of 10 on each side and a gap of 6 between buttons. With hints under
  // the minimums this gives 52 + 80 + 62 + 32 = 226 wide, and the bar is 60 high.
  int width = cw + rw + fw + 32;
  QRectF frame = QSScrollControlFrame(visibleFrames(), screenRect_, width, 60);
  if (frame.isEmpty()) return false;
  panel_->setGeometry(fromGlobalUp(frame).toRect());
  statusLabel_->setGeometry(10, 6, width - 20, 19);
  cancelButton_->setGeometry(10, 28, cw, 25);
  retryButton_->setGeometry(cw + 16, 28, rw, 25);
  finishButton_->setGeometry(cw + rw + 22, 28, fw, 25);
  return true;
}

void QSScrollCaptureController::hideOwnWindows() {
  // A root grab cannot leave a window out: own windows over the region that are not included
  // are hidden for the run.
  QSWindowNumbers included = includedWindowNumbers_ ? includedWindowNumbers_() : QSWindowNumbers();
  QRectF region = fromGlobalUp(screenRect_);
  for (QWidget *w : QApplication::topLevelWidgets()) {
    // The bar and the windows the caller marks as included stay visible.
    if (!w->isVisible() || w == panel_ || included.contains(windowNumber(w))) continue;
    if (!QRectF(w->frameGeometry()).intersects(region)) continue;
    // Entries are QPointers, so a window destroyed during the run is skipped when windows are
    // restored.
    hiddenWindows_.push_back(w);
    w->hide();
  }
}

void QSScrollCaptureController::restoreOwnWindows() {
  for (QPointer<QWidget> &w : hiddenWindows_)
    if (w) w->show();
  hiddenWindows_.clear();
}

void QSScrollCaptureController::captureScreen(FrameDone done) {
  if (!screens_) {
    done(std::nullopt, QSScrollCaptureError(QStringLiteral("截图区域不可用。")));
    return;
  }
  QRectF region = screenRect_;
  // The display is looked up again for every frame, so one that has gone away fails this frame
  // instead of being grabbed as another.
  uint32_t display = displayID_;
  QSWindowNumbers included = includedWindowNumbers_ ? includedWindowNumbers_() : QSWindowNumbers();
  const CaptureDisplay *found = nullptr;
  std::vector<CaptureDisplay> displays = screens_->screens();
  for (const CaptureDisplay &d : displays)
    if (d.id == display) found = &d;
  if (!found) {
    done(std::nullopt, QSScrollCaptureError(QStringLiteral("原显示器已不可用，请重新框选。")));
    return;
  }
  auto round = [](double v) { return static_cast<int>(std::lround(v)); };
  // Pixel size is the point size times the display scale. At scale 2, a 1000 x 800 region is 2000
  // x 1600 = 3.2 million pixels and is accepted; 1400 x 800 becomes 2800 x 1600 = 4.48 million and
  // is refused.
  int w = round(region.width() * found->scale), h = round(region.height() * found->scale);
  if (w <= 0 || h <= 0 || w > 4096 || h > 4096 || static_cast<qint64>(w) * h > 4000000) {
    done(std::nullopt, QSScrollCaptureError(QStringLiteral("截图区域超过 400 万像素，请缩小选区。")));
    return;
  }
  std::vector<uint64_t> excepted;
  for (quint64 n : included) excepted.push_back(n);
  std::vector<int64_t> excluded = {static_cast<int64_t>(QCoreApplication::applicationPid())};
  screens_->grab(fromGlobalUp(region), QSize(w, h), excluded, excepted,
                 [done = std::move(done)](std::optional<QImage> image, std::optional<Error> error) {
                   if (!image) {
                     done(std::nullopt, error ? error : std::optional<QSError>(QSScrollCaptureError(
                                                            QStringLiteral("系统未返回滚动截图画面。"))));
                     return;
                   }
                   // Screen frames are encoded as PNG, the same form a supplied provider hands
                   // over, before they reach the stitcher.
                   std::optional<QByteArray> png = encodePng(*image, 1);
                   if (!png) {
                     done(std::nullopt, QSScrollCaptureError(QStringLiteral("系统未返回滚动截图画面。")));
                     return;
                   }
                   done(png, std::nullopt);
                 });
}

// One scrolling capture: a screenshot of a fixed screen rectangle every 0.35 seconds while the
// user scrolls, each frame joined by the frame stitcher on a serial queue of its own, progress
// and commands in a small always-on-top control bar beside the rectangle, and the stitched
// PNG (or the reason there is none) handed to onCompletion once per run.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <vector>

#include "native/app/controllers/QSScrollCaptureControlling.h"

class QLabel;
class QPushButton;
class QSSerialQueue;

namespace qs::platform {
class ScreenCapture;
}

inline const QString kQSScrollCaptureDomain = QStringLiteral("dev.quobisnap.scroll.capture");
// The user-cancelled error (callers treat it as silent).
inline const QString kQSCocoaErrorDomain = QStringLiteral("NSCocoaErrorDomain");
inline constexpr int kQSUserCancelledCode = 3072;

QSError QSScrollCaptureError(const QString &message);

// The bar's frame (y-up global points): above, below, right of, left of the region, or the
// bottom-left corner of a screen, the first that lies inside a screen's visible frame inset by
// 6 points and keeps 3 points from the region; empty when no screen has room.
QRectF QSScrollControlFrame(const std::vector<QRectF> &visibleFrames, const QRectF &region, double barWidth,
                            double barHeight);

class QSScrollCaptureController final : public QObject, public QSScrollCaptureControlling {
  Q_OBJECT
 public:
  using FrameDone = std::function<void(std::optional<QByteArray> png, std::optional<QSError> error)>;
  using FrameProvider = std::function<void(FrameDone done)>;

  explicit QSScrollCaptureController(FrameProvider provider, QObject *parent = nullptr);
  // Frames of a screen rectangle (y-up global points); included names the own windows that
  // stay visible in the frames (the visible pins).
  QSScrollCaptureController(qs::platform::ScreenCapture &screens, const QRectF &screenRect,
                            std::function<QSWindowNumbers()> included, QObject *parent = nullptr);
  ~QSScrollCaptureController() override;

  bool busy() const override { return busy_; }
  void start() override;
  void retry();
  void finish();
  void cancel() override;

  bool paused() const { return paused_; }
  quint64 capturedHeight() const { return capturedHeight_; }
  const QString &status() const { return status_; }
  QWidget *panel() const { return panel_; }
  QPushButton *finishButton() const { return finishButton_; }
  QPushButton *retryButton() const { return retryButton_; }
  // The frame clock's period and a frame's time limit (tests shorten them).
  int frameInterval = 350;
  int frameTimeout = 5000;

  void captureScreen(FrameDone done);

 private:
  void changed();
  bool showPanel();
  bool layoutPanel();
  std::vector<QRectF> visibleFrames() const;
  void beginTimer();
  void captureFrame();
  void pause(const std::optional<QSError> &error);
  void completeImage();
  void end();
  void fail(const QSError &error);
  void screenChanged();
  void hideOwnWindows();
  void restoreOwnWindows();

  bool busy_ = false;
  bool paused_ = false;
  quint64 capturedHeight_ = 0;
  QString status_;
  FrameProvider provider_;
  std::function<QSWindowNumbers()> includedWindowNumbers_;
  std::shared_ptr<void> stitcher_;
  std::unique_ptr<QSSerialQueue> processingQueue_;
  QTimer *timer_ = nullptr;
  quint64 generation_ = 0;
  quint64 requestNumber_ = 0;
  bool inFlight_ = false;
  bool finishing_ = false;
  bool needsFinalFrame_ = false;
  bool screenSource_ = false;
  qs::platform::ScreenCapture *screens_ = nullptr;
  QRectF screenRect_;
  QRectF displayFrame_;
  uint32_t displayID_ = 0;
  double displayScale_ = 1;
  QPointer<QWidget> panel_;
  QLabel *statusLabel_ = nullptr;
  QPushButton *finishButton_ = nullptr;
  QPushButton *retryButton_ = nullptr;
  QPushButton *cancelButton_ = nullptr;
  std::vector<QPointer<QWidget>> hiddenWindows_;
};

/*
 * Implements one display's recording picker on top of the shared selection surface. Pressing
 * either starts a new gesture (hover picks the window under the pointer) or, over the current
 * selection, moves or resizes it. Movement beyond a click turns the press into a free drag that
 * drops any window id, and release either finishes the region or takes the hovered rectangle. Once
 * something is selected, a floating bar holds the audio switch, record and cancel buttons.
 * Confirming and cancelling only call the host's callbacks; this view never starts or stops
 * anything itself.
 */
#include "native/recording/QSRecordingSelectionView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace {

constexpr double kBarWidth = 180, kBarHeight = 44;

QToolButton *barButton(QWidget *bar, const QRect &frame, const QString &objectName) {
  auto *b = new QToolButton(bar);
  b->setObjectName(objectName);
  b->setGeometry(frame);
  b->setAutoRaise(true);
  b->setFocusPolicy(Qt::NoFocus);
  b->setCursor(Qt::ArrowCursor);
  b->setStyleSheet(QStringLiteral("QToolButton { color: white; border: none; }"));
  return b;
}

}  // namespace

QSRecordingSelectionView::QSRecordingSelectionView(const QRectF &frame, QWidget *parent) : QSSelectionSurface(parent) {
  setGeometry(frame.toAlignedRect());
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent, true);
  setCursor(Qt::CrossCursor);
  setAccessibleName(QStringLiteral("拖拽框选，单击选择窗口，回车开始录制，Esc 取消"));
  setToolTip(QStringLiteral("拖动框选录屏范围，或单击选择窗口；拖动边框移动选区，拖动圆点调整大小"));

  controls_ = new QWidget(this);
  controls_->setObjectName(QStringLiteral("recordingControlBar"));
  controls_->setAttribute(Qt::WA_StyledBackground, true);
  controls_->setStyleSheet(QStringLiteral("#recordingControlBar { background: rgba(30, 30, 30, 230); border-radius: 12px; }"));
  controls_->setCursor(Qt::ArrowCursor);
  // The bar is 180 by 44; its buttons sit at x 6, 44 and 140 inside it. It stays hidden until a
  // selection is finished.
  controls_->resize(static_cast<int>(kBarWidth), static_cast<int>(kBarHeight));
  controls_->hide();
  audioButton_ = barButton(controls_, QRect(6, 6, 32, 32), QStringLiteral("recordingAudioSwitch"));
  audioButton_->setAccessibleName(QStringLiteral("系统声音"));
  connect(audioButton_, &QToolButton::clicked, this, [this] { toggleAudio(); });
  recordButton_ = barButton(controls_, QRect(44, 6, 90, 32), QStringLiteral("recordingRecordButton"));
  recordButton_->setText(QStringLiteral("● 录制"));
  recordButton_->setAccessibleName(QStringLiteral("录制"));
  recordButton_->setToolTip(QStringLiteral("开始录制（Enter）；倒计时期间可以取消"));
  connect(recordButton_, &QToolButton::clicked, this, [this] { confirm(); });
  cancelButton_ = barButton(controls_, QRect(140, 6, 32, 32), QStringLiteral("recordingCancelButton"));
  cancelButton_->setText(QStringLiteral("✕"));
  cancelButton_->setAccessibleName(QStringLiteral("取消录屏"));
  cancelButton_->setToolTip(QStringLiteral("取消 (Esc)"));
  connect(cancelButton_, &QToolButton::clicked, this, [this] { cancel(); });
  updateAudio();
}

void QSRecordingSelectionView::updateAudio() {
  audioButton_->setText(includesAudio_ ? QStringLiteral("🔊") : QStringLiteral("🔇"));
  audioButton_->setToolTip(includesAudio_ ? QStringLiteral("录制系统声音：已开启，点击关闭")
                                          : QStringLiteral("录制系统声音：已关闭，点击开启"));
  // The switch's value, as assistive tools read it.
  audioButton_->setAccessibleDescription(includesAudio_ ? QStringLiteral("开") : QStringLiteral("关"));
}

void QSRecordingSelectionView::toggleAudio() {
  includesAudio_ = !includesAudio_;
  updateAudio();
}

void QSRecordingSelectionView::confirm() {
  // Nothing is reported unless a selection exists and it is at least 2 by 2.
  if (!selected_ || selection_.width() < 2 || selection_.height() < 2) return;
  if (onConfirm) onConfirm(selectedWindowId_, includesAudio_, selection_);
}

void QSRecordingSelectionView::cancel() {
  if (onCancel) onCancel();
}

void QSRecordingSelectionView::resetSelection() {
  selected_ = false;
  selectedWindowId_.reset();
  selection_ = QRectF();
  hoverRect_ = QRectF();
  hoverWindowId_.reset();
  controls_->hide();
  update();
}

void QSRecordingSelectionView::updateHover(const QPointF &point) {
  if (const QSWindowCandidate *c = windowCandidateAtPoint(point)) {
    hoverRect_ = c->rect;
    hoverWindowId_ = c->windowID;
  } else {
    // With no window under the pointer, the hover covers the whole view, so a plain click selects
    // the entire display.
    hoverRect_ = QRectF(rect());
    hoverWindowId_.reset();
  }
  update();
}

std::optional<QRectF> QSRecordingSelectionView::controlBarFrame() const {
  if (controls_->isHidden()) return std::nullopt;
  return QRectF(controls_->geometry());
}

void QSRecordingSelectionView::placeControlBar() {
  // Right-aligns the bar with the selection, kept 6 from either edge. With selection right 1000 in
  // a 1200-wide view, x = min(820, 1014) = 820.
  double x = std::max(std::min(selection_.right() - kBarWidth, width() - 186.0), 6.0);
  double y = selection_.bottom() + 8;
  // The bar goes 8 below the selection unless it would pass 6 from the bottom; then it goes
  // inside, 52 above the selection's bottom. In an 800-high view with bottom 780, 788 + 44 > 794,
  // so y = 728.
  if (y + kBarHeight > height() - 6) y = std::max(selection_.bottom() - 52, 6.0);
  controls_->setGeometry(QRectF(x, y, kBarWidth, kBarHeight).toRect());
  controls_->show();
  controls_->raise();
}

void QSRecordingSelectionView::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) return;
  QPointF point = event->position();
  setFocus(Qt::MouseFocusReason);
  // The host is told before any state changes, each time a left press begins.
  if (onBeginSelection) onBeginSelection();
  anchor_ = point;
  dragging_ = false;
  pressed_ = true;
  operation_ = -1;
  if (selected_) {
    // Only a hit of zero or more, or -2, makes the press act on the current selection; any other
    // result leaves the operation at -1 and starts over.
    int hit = QSSelectionHitTest(true, selection_, selection_, point, point);
    if (hit >= 0 || hit == -2) operation_ = hit;
  }
  beginRegion(operation_, point, selected_ ? selection_ : QRectF());
  if (operation_ == -1) {
    // A new gesture clears the old selection and hides the bar, then hovers under the press point
    // so a click without a drag can pick that window.
    resetSelection();
    updateHover(point);
  }
}

void QSRecordingSelectionView::mouseMoveEvent(QMouseEvent *event) {
  QPointF point = event->position();
  if (!pressed_) {
    // Before a press, hover follows the pointer only while nothing is selected.
    if (!selected_) updateHover(point);
    return;
  }
  // Small movements stay a click until they pass the click threshold; after that, every move
  // drags.
  if (!dragging_ && !QSSelectionMovedBeyondClick(anchor_, point)) return;
  dragging_ = true;
  // A dragged region is free-form, so it no longer stands for a window.
  selectedWindowId_.reset();
  updateRegion(point);
  selection_ = regionGesture().preview;
  selected_ = true;
  controls_->hide();
  update();
}

void QSRecordingSelectionView::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton || !pressed_) return;
  pressed_ = false;
  if (dragging_) {
    QRectF finished = selection_;
    // finishRegion decides whether the dragged region counts. If it is refused, the selection is
    // cleared.
    selected_ = finishRegion(event->position(), &finished);
    selection_ = finished;
    if (!selected_) selection_ = QRectF();
  } else if (operation_ == -1) {
    // A click without a drag that started a new gesture takes the hovered window, or the whole
    // view, as the selection.
    selection_ = hoverRect_;
    selectedWindowId_ = hoverWindowId_;
    selected_ = !hoverRect_.isEmpty();
  }
  dragging_ = false;
  // The surface's gesture is always ended here, whatever the outcome.
  cancelRegion();
  if (selected_) placeControlBar();
  update();
}

void QSRecordingSelectionView::keyPressEvent(QKeyEvent *event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      return cancel();
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return confirm();
    default:
      QSSelectionSurface::keyPressEvent(event);
  }
}

void QSRecordingSelectionView::enterEvent(QEnterEvent *event) {
  // Entering activates the view's window and takes focus, so Return and Escape reach this
  // display's picker.
  if (window()) window()->activateWindow();
  setFocus(Qt::MouseFocusReason);
  if (!selected_ && !pressed_) updateHover(event->position());
}

void QSRecordingSelectionView::leaveEvent(QEvent *) {
  if (!selected_) {
    hoverRect_ = QRectF();
    update();
  }
}

void QSRecordingSelectionView::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  if (!backdrop.isNull()) p.drawImage(QRectF(rect()), backdrop);
  QRectF region = selected_ ? selection_ : hoverRect_;
  // Region sizes are passed in backdrop pixels. For example, a 2880-wide backdrop on a 1440-wide
  // view gives scale 2, so a 300 by 200 region is passed as 600 by 400.
  double scale = backdrop.width() > 0 && width() > 0 ? static_cast<double>(backdrop.width()) / width() : 1.0;
  drawRegion(p, region, region.size() * scale, selected_, QStringLiteral("拖动框选录屏范围 · Esc 取消"));
}

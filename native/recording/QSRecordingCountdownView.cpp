/*
 * Draws the recording countdown panel entirely from a 14-number layout that the core returns for
 * the flow handle and the view's current size. Indices 0–3 are the panel rectangle, 4–7 the text
 * rectangle, 8–11 the button rectangle, 12 the font pixel size and 13 the action code. refresh,
 * paintEvent and performAction each ask the core again, so no layout is kept between calls. The
 * button, a click and Escape all get their action from the core's hit test and report it through
 * onAction.
 */
#include "native/recording/QSRecordingCountdownView.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cstring>

#include "native/app/QSCoreText.h"
#include "platform/window_levels.h"
#include "quobi/core.h"

namespace {

// The core's array stores its int32 length in the four bytes just before the first element. A null
// or short array leaves the remaining slots at zero, which hides the button (action 0) and stops
// painting (panel width 0). The array is released once copied.
std::array<double, 14> takeFrame(CoreDoubleArray a) {
  std::array<double, 14> out{};
  if (!a) return out;
  int32_t count;
  std::memcpy(&count, reinterpret_cast<const char *>(a) - 4, 4);
  for (int i = 0; i < 14 && i < count; ++i) out[static_cast<size_t>(i)] = a[i];
  core_release(a);
  return out;
}

}  // namespace

QSRecordingCountdownView::QSRecordingCountdownView(QWidget *parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  button_ = new QToolButton(this);
  button_->setObjectName(QStringLiteral("recordingCountdownAction"));
  button_->setAutoRaise(true);
  button_->setFocusPolicy(Qt::NoFocus);
  button_->setStyleSheet(QStringLiteral("QToolButton { color: white; border: none; font-size: 18px; }"));
  connect(button_, &QToolButton::clicked, this, [this] { performAction(); });
  refresh();
}

void QSRecordingCountdownView::setFlowHandle(int32_t flow) {
  flowHandle_ = flow;
  refresh();
}

std::array<double, 14> QSRecordingCountdownView::frame() const {
  return takeFrame(recording_ui_frame(flowHandle_, width(), height()));
}

QString QSRecordingCountdownView::text() const { return QSTakeString(recording_ui_text(flowHandle_)); }

void QSRecordingCountdownView::refresh() {
  std::array<double, 14> f = frame();
  button_->setGeometry(QRectF(f[8], f[9], f[10], f[11]).toRect());
  int32_t action = static_cast<int32_t>(f[13]);
  button_->setVisible(action != 0);
  // Action 8 shows the cancel glyph and label; any other non-zero action shows stop.
  QString label = action == 8 ? QStringLiteral("取消录屏") : QStringLiteral("停止录屏");
  button_->setText(action == 8 ? QStringLiteral("✕") : QStringLiteral("■"));
  button_->setAccessibleName(label);
  button_->setToolTip(label + QStringLiteral("（Esc）"));
  update();
}

void QSRecordingCountdownView::performAction() {
  std::array<double, 14> f = frame();
  // Hit-tests the button's centre through the core, so Escape and the button give the same code a
  // click there would. For example, a button at (10, 20, 40, 30) is tested at (30, 35).
  int32_t code = recording_ui_hit(flowHandle_, f[8] + f[10] / 2, f[9] + f[11] / 2, width(), height());
  if (code != 0 && onAction) onAction(code);
}

void QSRecordingCountdownView::paintEvent(QPaintEvent *) {
  std::array<double, 14> f = frame();
  if (f[2] <= 0 || f[3] <= 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath panel;
  panel.addRoundedRect(QRectF(f[0], f[1], f[2], f[3]), 20, 20);
  p.fillPath(panel, QColor::fromRgbF(0.09f, 0.09f, 0.09f, 0.94f));
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(std::max(1, static_cast<int>(f[12])));
  font.setWeight(QFont::Medium);
  p.setFont(font);
  p.setPen(Qt::white);
  QString t = text();
  double measured = QFontMetricsF(font).height();
  // Centres the line by hand and clips it to the layout's height. With f[5] = 10, f[7] = 40 and a
  // 20-pixel line, it is drawn at 20 with height 20; a 50-pixel line is drawn at 10 with height
  // 40.
  double top = f[5] + std::max((f[7] - measured) / 2, 0.0);
  p.drawText(QRectF(f[4], top, f[6], std::min(measured, f[7])), Qt::AlignHCenter | Qt::AlignVCenter, t);
}

void QSRecordingCountdownView::mouseReleaseEvent(QMouseEvent *event) {
  QPointF at = event->position();
  int32_t code = recording_ui_hit(flowHandle_, at.x(), at.y(), width(), height());
  if (code != 0 && onAction) onAction(code);
}

void QSRecordingCountdownView::keyPressEvent(QKeyEvent *event) {
  if (event->key() == Qt::Key_Escape) return performAction();
  QWidget::keyPressEvent(event);
}

void QSRecordingCountdownView::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  // The layout depends on the view's size, so the button is placed again after every resize.
  refresh();
}

QSRecordingOverlayPanel::QSRecordingOverlayPanel()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint | Qt::WindowStaysOnTopHint) {
  setAttribute(Qt::WA_TranslucentBackground, true);
  // Closing only hides the panel, so the same panel can be shown again.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle(QStringLiteral("Quobi Snap"));
  qs::platform::setLevel(this, qs::platform::kOverlayWindowLevel);
}

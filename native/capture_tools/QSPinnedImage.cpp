/*
 * Implements one pinned image as a frameless, always-on-top tool window hosting a view that draws
 * the image and turns mouse, wheel, key and menu input into moves, resizes, zoom, opacity changes
 * and commands. Panel frames are stored in y-up global points and converted to Qt's y-down
 * geometry on every setFrame. Sizing and stepping come from the core's pin_* rules. Anything
 * spanning several pins is handed to the owning controller. Closing the window runs
 * windowWillClose, which cuts the panel and view loose from the pin before the controller deletes
 * it later.
 */
#include "native/capture_tools/QSPinnedImage.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>

#include "native/capture_tools/QSPinnedImageController.h"
#include "platform/desktop.h"
#include "platform/keys.h"
#include "platform/platform.h"
#include "platform/screen_geometry.h"
#include "platform/window_levels.h"
#include "quobi/core.h"

using namespace qs::platform;

// ---- free functions

QRectF QSPinVisibleFrame(const QRectF &frame) {
  // Picks the screen with the largest overlap area; best starts at -1, so when every overlap is
  // empty the first screen wins, because its area 0 beats -1 and later zeros do not beat 0.
  std::vector<ScreenFrames> screens = screenFrames();
  if (screens.empty()) return QRectF(0, 0, 1280, 800);
  double best = -1;
  QRectF chosen = screens.front().visibleFrame;
  for (const ScreenFrames &s : screens) {
    QRectF overlap = s.visibleFrame.intersected(frame);
    double area = overlap.isEmpty() ? 0 : overlap.width() * overlap.height();
    if (area > best) {
      best = area;
      chosen = s.visibleFrame;
    }
  }
  return chosen;
}

// Clamps each axis into the area, then rounds down: area (0, 0, 1000, 800) and frame (950, -20,
// 100, 50) give x = max(0, min(900, 950)) = 900 and y = max(0, min(750, -20)) = 0; a frame wider
// than the area sits at its left edge.
QRectF QSPinConstrainFrame(const QRectF &f, const QRectF &a) {
  double x = std::floor(std::max(a.x(), std::min(a.x() + a.width() - f.width(), f.x())));
  double y = std::floor(std::max(a.y(), std::min(a.y() + a.height() - f.height(), f.y())));
  return QRectF(x, y, f.width(), f.height());
}

// ---- panel

QSPinnedPanel::QSPinnedPanel(QSPinnedImage *pin)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), pin_(pin) {
  setWindowTitle(QStringLiteral("Quobi Snap · 贴图"));
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating, false);
  setFocusPolicy(Qt::StrongFocus);
}

// Keeps the y-up frame for frame() and applies the y-down geometry rounded to whole pixels, at
// least 1×1 so a tiny frame never makes an empty window.
void QSPinnedPanel::setFrame(const QRectF &frame) {
  frame_ = frame;
  QRectF qt = fromGlobalUp(frame);
  setGeometry(QRect(qRound(qt.x()), qRound(qt.y()), std::max(1, qRound(qt.width())), std::max(1, qRound(qt.height()))));
}

void QSPinnedPanel::setIgnoresMouseEvents(bool ignores) {
  // On the window itself, so the X server passes clicks to the windows below.
  create();
  // create() above makes sure a window handle exists even before the panel was first shown;
  // ignoresMouseEvents reads this same flag back.
  if (QWindow *w = windowHandle()) w->setFlag(Qt::WindowTransparentForInput, ignores);
}

bool QSPinnedPanel::ignoresMouseEvents() const {
  QWindow *w = windowHandle();
  return w && (w->flags() & Qt::WindowTransparentForInput);
}

void QSPinnedPanel::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  // pin_ is null after detach(), so activation changes during teardown never reach the pin.
  if (event->type() == QEvent::ActivationChange && pin_) {
    if (isActiveWindow())
      pin_->windowDidBecomeKey();
    else
      pin_->windowDidResignKey();
  }
}

void QSPinnedPanel::closeEvent(QCloseEvent *event) {
  QWidget::closeEvent(event);
  // Every close, including the one QSPinnedImage::close triggers, lets the pin unregister from its
  // controller.
  if (pin_) pin_->windowWillClose();
}

// ---- view

QSPinnedImageView::QSPinnedImageView(QSPinnedImage *p, QWidget *parent) : QWidget(parent), pin(p) {
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::OpenHandCursor);
}

// Input gate: mouse, wheel and menu input do nothing while the pin is gone, click-through, hidden
// by the user, or a capture is running.
bool QSPinnedImageView::gateClosed() const {
  return !pin || pin->clickThrough || pin->userHidden || pin->captureActive();
}

void QSPinnedImageView::paintEvent(QPaintEvent *) {
  if (!pin) return;
  QPainter p(this);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(rect(), Qt::transparent);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // The image is cleared to transparent and then stretched to the widget, so the pin's scale shows
  // only through the window size set by setFrame.
  p.drawImage(QRectF(rect()), pin->image);
  if (pin->selected()) {
    // Selection ring inset by 2: a 4-wide dark stroke under a 2-wide light stroke on the same
    // rectangle.
    QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor::fromRgbF(0.17f, 0.14f, 0.21f, 0.85f), 4));
    p.drawRect(ring);
    p.setPen(QPen(QColor::fromRgbF(0.76f, 0.75f, 0.73f, 1.0f), 2));
    p.drawRect(ring);
  }
}

void QSPinnedImageView::updateCursor(const QPointF &position) {
  if (gateClosed()) {
    setCursor(Qt::OpenHandCursor);
    return;
  }
  // Handle codes from pin_hit_handle with a 6-point margin; 0 and any unlisted code keep the open
  // hand used for moving.
  int handle = pin_hit_handle(width(), height(), position.x(), position.y(), 6);
  Qt::CursorShape shape = Qt::OpenHandCursor;
  switch (handle) {
    case 1:
    case 2: shape = Qt::SizeHorCursor; break;
    case 4:
    case 8: shape = Qt::SizeVerCursor; break;
    case 5:
    case 10: shape = Qt::SizeFDiagCursor; break;
    case 6:
    case 9: shape = Qt::SizeBDiagCursor; break;
    default: break;
  }
  setCursor(shape);
}

bool QSPinnedImageView::event(QEvent *e) {
  if (e->type() == QEvent::ToolTip && pin) setToolTip(pin->tooltip());
  return QWidget::event(e);
}

void QSPinnedImageView::mousePressEvent(QMouseEvent *event) {
  if (gateClosed() || event->button() != Qt::LeftButton) return;
  QSPinnedImage *p = pin;
  // selectPin can refuse (capture running, another pin click-through), so the drag starts only if
  // this pin really became selected; resizeHandle 0 below means move.
  if (p->owner) p->owner->selectPin(p, true);
  if (!p->selected()) return;
  dragging = true;
  dragOrigin = window()->geometry().topLeft();
  dragMouse = event->globalPosition();
  dragFrame = window()->geometry();
  dragScale = p->scale;
  resizeHandle = pin_hit_handle(width(), height(), event->position().x(), event->position().y(), 6);
}

void QSPinnedImageView::mouseDoubleClickEvent(QMouseEvent *event) {
  if (gateClosed() || event->button() != Qt::LeftButton) return;
  QSPinnedImage *p = pin;
  if (p->owner) p->owner->selectPin(p, true);
  if (p->selected()) p->close();
}

void QSPinnedImageView::mouseMoveEvent(QMouseEvent *event) {
  if (!dragging) {
    updateCursor(event->position());
    return;
  }
  if (gateClosed()) return;
  QPointF m = event->globalPosition();
  if (resizeHandle) {
    // The core works in a y-down space: Qt's global coordinates are one.
    QRectF area = fromGlobalUp(QSPinVisibleFrame(toGlobalUp(dragFrame)));
    CoreDoubleArray r = pin_resize_frame(kQSPinHostKind, resizeHandle, dragFrame.x(), dragFrame.y(),
                                         pin->sourceSize.width(), pin->sourceSize.height(), dragScale,
                                         m.x() - dragMouse.x(), m.y() - dragMouse.y(), area.x(), area.y(),
                                         area.width(), area.height());
    // r[0..3] is the new y-down frame and r[4] the new scale; a non-positive scale leaves the pin
    // unchanged, and the result is released either way.
    if (r && r[4] > 0) {
      pin->scale = r[4];
      pin->panel->setFrame(toGlobalUp(QRectF(r[0], r[1], r[2], r[3])));
      pin->updateTooltip();
    }
    core_release(r);
    return;
  }
  // Move keeps the press offset: window at (400, 250), press at (500, 300), mouse now at (520,
  // 310) puts the window at (420, 260), size unchanged.
  QPointF origin = m + dragOrigin - dragMouse;
  QRectF qt(origin, dragFrame.size());
  pin->panel->setFrame(toGlobalUp(qt));
}

void QSPinnedImageView::mouseReleaseEvent(QMouseEvent *) {
  if (!dragging) return;
  endDrag();
  // Reapplying the current scale pulls the frame back inside the visible frame of the screen it
  // overlaps most.
  if (pin) pin->constrainPosition();
}

void QSPinnedImageView::wheelEvent(QWheelEvent *event) {
  if (gateClosed() || dragging) return;
  // Pixel deltas count 40 per step and angle deltas 120 per notch, so one standard wheel notch
  // gives delta 1.
  double delta = !event->pixelDelta().isNull() ? event->pixelDelta().y() / 40.0 : event->angleDelta().y() / 120.0;
  double s = pin_scroll_scale(pin->scale, delta);
  if (s > 0) pin->setScaleAroundCenter(s);
  event->accept();
}

void QSPinnedImageView::keyPressEvent(QKeyEvent *event) {
  if (pin && pin->handleKeyEvent(event)) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

QMenu *QSPinnedImageView::menuForEvent() {
  if (gateClosed()) return nullptr;
  QSPinnedImage *p = pin;
  if (p->owner) p->owner->selectPin(p, true);
  auto *menu = new QMenu(QStringLiteral("贴图"), this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Menu actions hold a QPointer, so choosing an entry after the pin was deleted does nothing.
  QPointer<QSPinnedImage> weak(p);
  QAction *copy = menu->addAction(QStringLiteral("复制图片"), [weak] {
    if (weak) weak->copyImage();
  });
  copy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  menu->addAction(QStringLiteral("隐藏这张贴图"), [weak] {
    if (weak) weak->toggleVisibility();
  });
  menu->addAction(QStringLiteral("鼠标穿透"), [weak] {
    if (weak) weak->toggleClickThrough();
  });
  menu->addAction(QStringLiteral("恢复尺寸与不透明度"), [weak] {
    if (weak) weak->reset();
  });
  menu->addAction(QStringLiteral("关闭这张贴图"), [weak] {
    if (weak) weak->close();
  });
  return menu;
}

void QSPinnedImageView::contextMenuEvent(QContextMenuEvent *event) {
  if (QMenu *menu = menuForEvent()) menu->popup(event->globalPos());
}

// ---- pin

QSPinnedImage::QSPinnedImage(QSPinnedImageController *o, const QByteArray &data, const QImage &img, QSizeF source)
    : owner(o), image(img), png(data), sourceSize(source) {
  panel = new QSPinnedPanel(this);
  view = new QSPinnedImageView(this, panel);
  auto *layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view);
}

QSPinnedImage::~QSPinnedImage() {
  // Detaching first keeps hide and delete from calling back into this half-destroyed pin through
  // changeEvent or closeEvent.
  if (panel) {
    panel->detach();
    panel->hide();
    delete panel;
  }
}

bool QSPinnedImage::captureActive() const { return owner && owner->captureActive(); }

void QSPinnedImage::setOpacity(double value) {
  // The value passes through pin_opacity with a step of 0 before it is stored; a user-hidden pin
  // keeps window opacity 0 while the stored value waits for it to reappear.
  opacity_ = pin_opacity(kQSPinHostKind, 0, value);
  if (panel) panel->setWindowOpacity(userHidden ? 0 : opacity_);
  updateTooltip();
}

void QSPinnedImage::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  if (view) view->update();
}

void QSPinnedImage::setScaleAroundCenter(double requested) {
  QRectF frame = panel->frame();
  QRectF area = QSPinVisibleFrame(frame);
  // pin_scale limits the request against the source size and the visible frame; NaN or
  // non-positive results fail !(s > 0) and change nothing.
  double s = pin_scale(kQSPinHostKind, requested, sourceSize.width(), sourceSize.height(), area.width(), area.height());
  if (!(s > 0)) return;
  scale = s;
  double w = sourceSize.width() * s, h = sourceSize.height() * s;
  // Keeps the centre: frame (100, 100, 200, 100), source 200×100 and s = 1.1 give w = 220, h =
  // 110, x = 90, y = 95, then clamped into the area.
  double x = frame.x() + frame.width() / 2 - w / 2;
  double y = frame.y() + frame.height() / 2 - h / 2;
  // Whole points; a product like 200 × 1.1 lands a hair below the whole number it means.
  x = std::floor(std::max(area.x(), std::min(area.x() + area.width() - w, x)) + 1e-9);
  y = std::floor(std::max(area.y(), std::min(area.y() + area.height() - h, y)) + 1e-9);
  panel->setFrame(QRectF(x, y, w, h));
  panel->repaint();
  updateTooltip();
}

void QSPinnedImage::constrainPosition() { setScaleAroundCenter(scale); }

void QSPinnedImage::applyAction(const QString &action) {
  // Click-through toggle is checked first so it still works on a click-through pin; visibility
  // toggle is blocked only by click-through, zoom and opacity also by hiding.
  if (action == QStringLiteral("clickThroughToggle")) {
    if (owner) owner->toggleClickThrough();
    return;
  }
  if (clickThrough) return;
  if (action == QStringLiteral("visibilityToggle")) {
    if (owner) owner->toggleVisibility();
    return;
  }
  if (userHidden) return;
  if (action == QStringLiteral("zoomIn"))
    setScaleAroundCenter(pin_zoom_step(1, scale));
  else if (action == QStringLiteral("zoomOut"))
    setScaleAroundCenter(pin_zoom_step(-1, scale));
  else if (action == QStringLiteral("opacityUp"))
    setOpacity(pin_opacity(kQSPinHostKind, 1, opacity_));
  else if (action == QStringLiteral("opacityDown"))
    setOpacity(pin_opacity(kQSPinHostKind, -1, opacity_));
}

bool QSPinnedImage::handleKeyEvent(QKeyEvent *event) {
  // Only the selected pin outside a capture handles keys; false lets the view pass the key on.
  if (!selected_ || captureActive() || event->type() != QEvent::KeyPress) return false;
  uint32_t flags = keys::flagsFromQt(event->modifiers()) & keys::kShortcutFlagsMask;
  // Command+C copies only while the pin is neither click-through nor hidden and its panel is the
  // active window.
  if (flags == keys::kCommandFlag && keys::charactersIgnoringModifiers(*event).toLower() == QStringLiteral("c")) {
    if (clickThrough || userHidden) return false;
    if (!panel->isActiveWindow()) return false;
    copyImage();
    return true;
  }
  if (owner) {
    // Configured shortcuts are matched before Escape and Delete, so a binding on those keys wins;
    // Escape is consumed even when the pin stays open.
    QString action = owner->shortcuts().actionForEvent(event);
    if (!action.isNull()) {
      applyAction(action);
      return true;
    }
  }
  bool plain = flags == 0;
  if (event->key() == Qt::Key_Escape && plain) {
    if (!clickThrough && !userHidden) close();
    return true;
  }
  if ((event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) && plain) {
    close();
    return true;
  }
  return false;
}

void QSPinnedImage::toggleVisibility() {
  if (owner) owner->toggleVisibility();
}

void QSPinnedImage::toggleClickThrough() {
  if (owner) owner->toggleClickThrough();
}

void QSPinnedImage::reset() {
  if (clickThrough || userHidden) return;
  setOpacity(1.0);
  setScaleAroundCenter(1.0);
}

bool QSPinnedImage::copyToPasteboard(QClipboard *clipboard) {
  // Refuses when the feature is off, the pin is click-through or hidden, or a capture runs;
  // success is judged by reading the clipboard back and finding the PNG format.
  if (!owner || !owner->isEnabled() || clickThrough || userHidden || captureActive()) return false;
  auto *data = new QMimeData;
  data->setData(QStringLiteral("image/png"), png);
  data->setImageData(image);
  clipboard->clear();
  clipboard->setMimeData(data);
  const QMimeData *now = clipboard->mimeData();
  return now && now->hasFormat(QStringLiteral("image/png"));
}

void QSPinnedImage::copyImage() {
  if (!copyToPasteboard(QGuiApplication::clipboard()) && owner) owner->platform().desktop.beep();
}

void QSPinnedImage::close() {
  if (clickThrough || !panel) return;
  panel->close();
}

void QSPinnedImage::updateTooltip() {
  auto text = [this](const char *action) {
    return owner ? QSPinShortcutStore::displayStringForShortcut(owner->shortcuts().shortcutForAction(QString::fromLatin1(action)))
                 : QStringLiteral("未设置");
  };
  // The first arg() fills %1 to %6 and the second %7 and %8; a scale of 1.1 shows as 110.
  tooltip_ = QStringLiteral(
                 "拖动移动 · 滚轮或边缘拖动缩放 · Ctrl+C 复制\n%1 / %2 缩放 · %3 / %4 调整不透明度\n%5 隐藏/恢复 · %6 "
                 "鼠标穿透\n双击或 Esc 关闭 · 右键更多操作\n缩放 %7% · 不透明度 %8%")
                 .arg(text("zoomIn"), text("zoomOut"), text("opacityUp"), text("opacityDown"), text("visibilityToggle"),
                      text("clickThroughToggle"))
                 .arg(QString::number(scale * 100, 'f', 0), QString::number(opacity_ * 100, 'f', 0));
  if (view) {
    view->setToolTip(tooltip_);
    view->setAccessibleName(QStringLiteral("贴图，缩放 %1%，不透明度 %2%")
                                .arg(QString::number(scale * 100, 'f', 0), QString::number(opacity_ * 100, 'f', 0)));
  }
}

void QSPinnedImage::windowDidBecomeKey() {
  if (owner) owner->selectPin(this, false);
}

void QSPinnedImage::windowDidResignKey() {
  if (view) view->endDrag();
  // Losing focus ends any drag; the selection is kept while the pin is click-through, hidden or
  // under a capture.
  if (!clickThrough && !userHidden && !captureActive()) setSelected(false);
}

void QSPinnedImage::windowWillClose() {
  // Order matters: the panel stops calling back, the view's gate closes with the null pin, then
  // the controller drops the pin and deletes it later.
  if (panel) panel->detach();
  if (view) view->pin = nullptr;
  if (QSPinnedImageController *o = owner) o->removePin(this);
}

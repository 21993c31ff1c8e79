/*
 * Implements the selection geometry by calling the core's selection functions, and adds Qt
 * painting and windows around it. A region gesture starts with QSSelectionBegin, changes its
 * preview through QSSelectionUpdate, and ends with QSSelectionFinish or QSSelectionCancel; every
 * step goes through the same QSRegionGesture value. QSSelectionSurface keeps one such gesture and
 * converts view points into content units before passing them on. It also paints the dimmed
 * surroundings, the border, the handles and the size label. QSSelectionWindow makes a frameless
 * overlay that covers a display and puts it on screen.
 */
#include "native/capture/QSSelection.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <cmath>
#include <cstring>

#include "platform/main_thread.h"
#include "platform/screen_capture.h"
#include "platform/window_levels.h"
#include "quobi/core.h"

namespace {

// Reads a core number array of n values and releases it.
std::vector<double> takeDoubles(CoreDoubleArray a, size_t n) {
  // Missing values stay 0, so callers can index the n slots even when the core returns null or a
  // shorter array.
  std::vector<double> out(n, 0.0);
  if (!a) return out;
  int32_t count;
  // The element count sits in the four bytes just before the first value. A negative count copies
  // nothing, and the array is released in every case except null.
  std::memcpy(&count, reinterpret_cast<const char *>(a) - 4, 4);
  for (size_t i = 0; i < n && i < static_cast<size_t>(std::max(count, 0)); ++i) out[i] = a[i];
  core_release(a);
  return out;
}

bool finite(const QPointF &p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

QPointF clampInto(const QPointF &p, const QSizeF &size) {
  return QPointF(std::clamp(p.x(), 0.0, size.width()), std::clamp(p.y(), 0.0, size.height()));
}

constexpr uint32_t kReleaseMask = 0x1E0000;  // Shift, Control, Option, Command

}  // namespace

QPointF QSSelectionHandlePoint(int index, const QRectF &r) {
  // An index outside 0 to 7 returns the origin without calling the core.
  if (index < 0 || index > 7) return QPointF();
  std::vector<double> p = takeDoubles(selection_handle_point(index, 0, r.x(), r.y(), r.width(), r.height()), 2);
  return QPointF(p[0], p[1]);
}

int QSSelectionHandleAtPoint(const QPointF &point, const QRectF &r, double tolerance) {
  return selection_hit_handle(0, r.x(), r.y(), r.width(), r.height(), point.x(), point.y(), tolerance);
}

bool QSSelectionBorderContains(const QPointF &point, const QRectF &r, double tolerance) {
  return selection_border_contains(r.x(), r.y(), r.width(), r.height(), point.x(), point.y(), tolerance) != 0;
}

int QSSelectionHitTest(bool hasRegion, const QRectF &contentRect, const QRectF &viewRect, const QPointF &contentPoint,
                       const QPointF &viewPoint) {
  if (!hasRegion) return -1;
  // Handles use a 6-point tolerance and are tested before the 5-point border band, so a point near
  // a corner counts as that handle and not as the border.
  int handle = QSSelectionHandleAtPoint(viewPoint, viewRect, 6);
  if (handle >= 0) return handle;
  if (QSSelectionBorderContains(viewPoint, viewRect, 5)) return -2;
  // The system's point-in-rectangle test: left and top inclusive, right and bottom exclusive.
  if (contentPoint.x() >= contentRect.left() && contentPoint.x() < contentRect.right() &&
      contentPoint.y() >= contentRect.top() && contentPoint.y() < contentRect.bottom())
    return -3;
  return -1;
}

bool QSSelectionMovedBeyondClick(const QPointF &from, const QPointF &to) {
  // Straight-line distance of at least 3: a move of (2, 2) is about 2.83 and still counts as a
  // click.
  return std::hypot(to.x() - from.x(), to.y() - from.y()) >= 3;
}

bool QSSelectionBegin(QSRegionGesture *g, int operation, const QPointF &point, const QRectF &rect, const QSizeF &size) {
  // Refuses a null gesture, an operation outside -2 to 7, a non-finite point, and bounds that are
  // not finite or not positive (NaN fails the > 0 test). A refused call leaves the gesture
  // unchanged.
  if (!g || operation < -2 || operation > 7 || !finite(point) || !std::isfinite(size.width()) ||
      !std::isfinite(size.height()) || !(size.width() > 0) || !(size.height() > 0))
    return false;
  g->active = true;
  g->operation = operation;
  g->anchor = clampInto(point, size);
  g->initial = rect;
  g->bounds = size;
  // A new region starts as a zero-size rectangle at the clamped anchor. A move or a resize starts
  // from the given rectangle.
  g->preview = operation == -1 ? QRectF(g->anchor, QSizeF(0, 0)) : rect;
  return true;
}

void QSSelectionUpdate(QSRegionGesture *g, const QPointF &point) {
  if (!g || !g->active || !finite(point)) return;
  QPointF p = clampInto(point, g->bounds);
  if (g->operation == -1) {
    // A new region spans from the anchor to the clamped point. The core turns the two points into
    // x, y, width and height.
    std::vector<double> r = takeDoubles(selection_region(g->anchor.x(), g->anchor.y(), p.x(), p.y()), 4);
    g->preview = QRectF(r[0], r[1], r[2], r[3]);
    return;
  }
  const QRectF &i = g->initial;
  // A move or a resize always starts from the initial rectangle and the anchor, not from the last
  // preview, so every update is absolute.
  std::vector<double> r = takeDoubles(selection_transform(g->operation, 0, i.x(), i.y(), i.width(), i.height(),
                                                          g->anchor.x(), g->anchor.y(), p.x(), p.y(), 0, 0,
                                                          g->bounds.width(), g->bounds.height(), 2),
                                      4);
  g->preview = QRectF(r[0], r[1], r[2], r[3]);
}

bool QSSelectionFinish(QSRegionGesture *g, QRectF *outRect, const QPointF &point) {
  if (!g || !g->active) return false;
  QSSelectionUpdate(g, point);
  // The gesture ends before the size check, so a rejected click does not leave a drag running.
  g->active = false;
  // A preview under 2 in either dimension is rejected, and outRect is left as it was.
  if (g->preview.width() < 2 || g->preview.height() < 2) return false;
  if (outRect) *outRect = g->preview;
  return true;
}

void QSSelectionCancel(QSRegionGesture *g) {
  if (g) *g = QSRegionGesture();
}

void QSSelectionAfter(double seconds, std::function<void()> block) {
  qs::platform::requireMainThread("Selection timers belong to the main thread");
  // Rounded to milliseconds: 0.05 s becomes 50 ms. The application object is the timer's context,
  // so the block runs on its thread.
  QTimer::singleShot(static_cast<int>(std::lround(seconds * 1000)), QCoreApplication::instance(), std::move(block));
}

void QSSelectionWhenKeysReleased(unsigned attempt, std::function<bool()> isCurrent, std::function<uint32_t()> modifiers,
                                 std::function<void(bool)> completion, QSSelectionScheduler after) {
  // isCurrent is checked before every poll, so a request that has been replaced goes quiet without
  // calling completion.
  if (!isCurrent || !isCurrent()) return;
  if ((modifiers() & kReleaseMask) == 0) return completion(true);
  // Attempts 0 to 40 each poll once, making 41 polls in all, before completion(false).
  if (attempt >= 40) return completion(false);
  if (!after) after = QSSelectionAfter;
  // The scheduler is copied into the callback so that every later poll uses the same one.
  auto again = after;
  after(0.05, [attempt, isCurrent = std::move(isCurrent), modifiers = std::move(modifiers),
               completion = std::move(completion), again = std::move(again)]() mutable {
    QSSelectionWhenKeysReleased(attempt + 1, std::move(isCurrent), std::move(modifiers), std::move(completion),
                                std::move(again));
  });
}

void QSSelectionPerformOnMain(std::function<void()> block) {
  // Queued on the application object, so the block runs on its thread in a later pass of the event
  // loop.
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(block), Qt::QueuedConnection);
}

uint32_t QSSelectionCurrentModifiers() { return qs::platform::serverModifierFlags(); }

// ---- QSSelectionSurface

QSSelectionSurface::QSSelectionSurface(QWidget *parent) : QWidget(parent) {
  // Mouse tracking brings move events without a pressed button, and strong focus lets the surface
  // take keys.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
}

const QSWindowCandidate *QSSelectionSurface::windowCandidateAtPoint(const QPointF &p) const {
  // The first candidate in list order that contains the point wins.
  for (const QSWindowCandidate &c : windowCandidates_)
    if (c.rect.contains(p)) return &c;
  return nullptr;
}

QRectF QSSelectionSurface::selectionContentFrame() const { return QRectF(rect()); }
QSizeF QSSelectionSurface::selectionContentSize() const { return QSizeF(size()); }

QPointF QSSelectionSurface::selectionPointForEvent(const QPointF &p) const {
  QRectF frame = selectionContentFrame();
  QSizeF size = selectionContentSize();
  if (frame.isEmpty()) return QPointF();
  // For example, a 400 × 300 frame showing 800 × 600 content maps the view point (100, 50) to
  // (200, 100). The result is then clamped into the content.
  double x = size.width() * (p.x() - frame.x()) / frame.width();
  double y = size.height() * (p.y() - frame.y()) / frame.height();
  return QPointF(std::clamp(x, 0.0, size.width()), std::clamp(y, 0.0, size.height()));
}

QRectF QSSelectionSurface::selectionViewRect(const QRectF &r) const {
  QRectF frame = selectionContentFrame();
  QSizeF size = selectionContentSize();
  if (!(size.width() > 0) || !(size.height() > 0)) return QRectF();
  double sx = frame.width() / size.width(), sy = frame.height() / size.height();
  return QRectF(frame.x() + r.x() * sx, frame.y() + r.y() * sy, r.width() * sx, r.height() * sy);
}

QRectF QSSelectionSurface::selectionContentRect(const QRectF &r) const {
  QRectF frame = selectionContentFrame();
  QSizeF size = selectionContentSize();
  // An empty rectangle in gives a null rectangle out, so a degenerate view selection never becomes
  // a content one.
  if (frame.isEmpty() || r.isEmpty()) return QRectF();
  double sx = size.width() / frame.width(), sy = size.height() / frame.height();
  return QRectF((r.x() - frame.x()) * sx, (r.y() - frame.y()) * sy, r.width() * sx, r.height() * sy);
}

bool QSSelectionSurface::beginRegion(int operation, const QPointF &viewPoint, const QRectF &rect) {
  // Focus is taken at the press so that keys reach this surface during the drag.
  setFocus(Qt::MouseFocusReason);
  return QSSelectionBegin(&gesture_, operation, selectionPointForEvent(viewPoint), rect, selectionContentSize());
}

void QSSelectionSurface::updateRegion(const QPointF &viewPoint) {
  QSSelectionUpdate(&gesture_, selectionPointForEvent(viewPoint));
}

bool QSSelectionSurface::finishRegion(const QPointF &viewPoint, QRectF *rect) {
  return QSSelectionFinish(&gesture_, rect, selectionPointForEvent(viewPoint));
}

void QSSelectionSurface::cancelRegion() { QSSelectionCancel(&gesture_); }

QString QSSelectionSurface::sizeLabelText(const QSizeF &d) {
  return QString::asprintf("%.0f × %.0f px", d.width(), d.height());
}

namespace {

QFont labelFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(12);
  font.setWeight(QFont::Medium);
  return font;
}

QColor srgb(double r, double g, double b, double a) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }

}  // namespace

QRectF QSSelectionSurface::sizeLabelRect(const QRectF &region, const QString &text) const {
  double w = QFontMetricsF(labelFont()).horizontalAdvance(text);
  // The box is w + 12 wide, and x stays between 4 and width − w − 16, which keeps its right edge
  // at least 4 points inside the view. With width 400 and w 100, a region at x 300 puts the box at
  // 284, ending at 396.
  double x = std::max(std::min(region.x(), width() - w - 16), 4.0);
  // 27 points above the region, but never above y 4.
  double y = std::max(region.y() - 27, 4.0);
  return QRectF(x, y, w + 12, 22);
}

QSSelectionSurface::RegionDrawing QSSelectionSurface::drawRegion(QPainter &p, const QRectF &region,
                                                                const QSizeF &dimensions, bool handles,
                                                                const QString &hint) const {
  RegionDrawing drawn;
  p.save();
  // Everything outside the region is dimmed. Four rectangles around it fill the same pixels as
  // an even-odd path of the view and the region, without rasterising a full-screen path.
  const QColor dim = QColor::fromRgbF(0, 0, 0, 0.48f);
  const QRectF all(rect());
  // The hole is normalized and cut to the view. If nothing is left, the whole view is dimmed.
  const QRectF hole = region.isEmpty() ? QRectF() : region.normalized().intersected(all);
  if (hole.isEmpty()) {
    p.fillRect(all, dim);
  } else {
    // Top and bottom strips span the full width. The left and right strips only span the hole's
    // height, so no pixel is filled twice.
    p.fillRect(QRectF(QPointF(all.left(), all.top()), QPointF(all.right(), hole.top())), dim);
    p.fillRect(QRectF(QPointF(all.left(), hole.bottom()), QPointF(all.right(), all.bottom())), dim);
    p.fillRect(QRectF(QPointF(all.left(), hole.top()), QPointF(hole.left(), hole.bottom())), dim);
    p.fillRect(QRectF(QPointF(hole.right(), hole.top()), QPointF(all.right(), hole.bottom())), dim);
  }
  // Antialiasing is turned on after the dimming, so the strips keep hard edges.
  p.setRenderHint(QPainter::Antialiasing, true);
  if (!region.isEmpty()) {
    p.setBrush(Qt::NoBrush);
    // A wide dark stroke with a thin light stroke over it gives a two-tone outline that shows on
    // any background.
    p.setPen(QPen(srgb(0.17, 0.14, 0.21, 0.85), 3.5));
    p.drawRect(region);
    p.setPen(QPen(srgb(0.76, 0.75, 0.73, 1), 1.5));
    p.drawRect(region);
    if (handles) {
      p.setPen(QPen(srgb(0.17, 0.14, 0.21, 0.85), 1));
      p.setBrush(srgb(0.98, 0.96, 0.92, 1));
      for (int i = 0; i < 8; ++i) p.drawEllipse(QSSelectionHandlePoint(i, region), 3.0, 3.0);
    }
    // The label shows dimensions in content units but is placed next to the region in view points.
    drawn.label = sizeLabelText(dimensions);
    QRectF box = sizeLabelRect(region, drawn.label);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0.1f, 0.1f, 0.1f, 0.9f));
    p.drawRoundedRect(box, 5, 5);
    p.setFont(labelFont());
    p.setPen(Qt::white);
    p.drawText(QRectF(box.x() + 6, box.y() + 3, box.width() - 6, box.height() - 3), Qt::AlignLeft | Qt::AlignTop,
               drawn.label);
  } else if (!hint.isEmpty()) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(17);
    font.setWeight(QFont::Medium);
    p.setFont(font);
    p.setPen(Qt::white);
    QFontMetricsF metrics(font);
    double w = metrics.horizontalAdvance(hint);
    // Centred horizontally, at 12% of the height but no higher than y 30.
    double x = (width() - w) * 0.5, y = std::max(height() * 0.12, 30.0);
    p.drawText(QRectF(x, y, w + 2, metrics.height() + 2), Qt::AlignLeft | Qt::AlignTop, hint);
    drawn.hint = hint;
  }
  // Restoring the painter state returns the caller's painter unchanged.
  p.restore();
  return drawn;
}

// ---- QSSelectionWindow

QSSelectionWindow::QSSelectionWindow(QWidget *parent) : QWidget(parent, Qt::Window) {
  // Closing only hides the window, so the same object can be shown again.
  setAttribute(Qt::WA_DeleteOnClose, false);
}

void QSSelectionWindow::configureForScreenFrame(const QRectF &rootFrame) {
  overlay_ = true;
  rootFrame_ = rootFrame;
  // Qt hides a widget when its window flags change, so showAndFocus must come after this.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
  qs::platform::setLevel(this, qs::platform::kOverlayWindowLevel);
  setMinimumSize(0, 0);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  setAutoFillBackground(true);
  setMouseTracking(true);
  // toAlignedRect rounds outward to whole pixels.
  setGeometry(rootFrame.toAlignedRect());
}

void QSSelectionWindow::showAndFocus() {
  bool fullScreen = false;
  // Full-screen mode is used only for an overlay under a window manager whose frame exactly
  // matches a screen's geometry.
  if (overlay_ && qs::platform::desktopHasWindowManager()) {
    for (QScreen *s : QGuiApplication::screens())
      if (QRectF(s->geometry()) == rootFrame_) fullScreen = true;
  }
  if (fullScreen)
    showFullScreen();
  else
    show();
  raise();
  activateWindow();
}

void QSSelectionWindow::closeEvent(QCloseEvent *event) {
  // Listeners are told before the close is accepted.
  emit closing();
  event->accept();
}

// The drag-to-select machinery shared by the capture overlay and the recording selection:
// hit tests of a selection rectangle and region gestures on the core's selection geometry, the
// view base class that maps between view points and content units and draws the dimmed
// surroundings, the full-screen selection window, and four small run-loop helpers. Main thread
// only, except QSSelectionPerformOnMain.
//
// Handles: 0 top-left, 1 top, 2 top-right, 3 right, 4 bottom-right, 5 bottom, 6 bottom-left,
// 7 left (y down). Gesture operations: -1 a new region, 0 to 7 resize by that handle, -2 move.
// Hit tests: a handle, -2 the border band, -3 inside, -1 nothing.
#pragma once

#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "native/capture/QSDesktopSnapshot.h"

class QMouseEvent;
class QPainter;

struct QSRegionGesture {
  bool active = false;
  int operation = 0;
  QPointF anchor;
  QRectF initial;
  QRectF preview;
  QSizeF bounds;
};

QPointF QSSelectionHandlePoint(int index, const QRectF &rect);
int QSSelectionHandleAtPoint(const QPointF &point, const QRectF &rect, double tolerance);
bool QSSelectionBorderContains(const QPointF &point, const QRectF &rect, double tolerance);
int QSSelectionHitTest(bool hasRegion, const QRectF &contentRect, const QRectF &viewRect, const QPointF &contentPoint,
                       const QPointF &viewPoint);
bool QSSelectionMovedBeyondClick(const QPointF &from, const QPointF &to);
bool QSSelectionBegin(QSRegionGesture *gesture, int operation, const QPointF &point, const QRectF &rect, const QSizeF &size);
void QSSelectionUpdate(QSRegionGesture *gesture, const QPointF &point);
bool QSSelectionFinish(QSRegionGesture *gesture, QRectF *outRect, const QPointF &point);
void QSSelectionCancel(QSRegionGesture *gesture);

// Runs block once after the interval on the main loop (in modal loops too). Main thread only.
void QSSelectionAfter(double seconds, std::function<void()> block);
using QSSelectionScheduler = std::function<void(double seconds, std::function<void()> block)>;
// Polls until Shift, Control, Option and Command are all up: one poll now, then at most 40 more
// 0.05 s apart; completion(YES) once released, completion(NO) after the last poll, nothing once
// isCurrent answers NO. after schedules the polls (QSSelectionAfter unless given).
void QSSelectionWhenKeysReleased(unsigned attempt, std::function<bool()> isCurrent, std::function<uint32_t()> modifiers,
                                 std::function<void(bool)> completion, QSSelectionScheduler after = {});
// Queues block on the main loop; callable from any thread; runs in modal loops too.
void QSSelectionPerformOnMain(std::function<void()> block);
// The modifier keys held now on the display server, as event flags.
uint32_t QSSelectionCurrentModifiers();

class QSSelectionSurface : public QWidget {
  Q_OBJECT
 public:
  explicit QSSelectionSurface(QWidget *parent = nullptr);

  const QSWindowCandidate *windowCandidateAtPoint(const QPointF &viewPoint) const;
  QSRegionGesture regionGesture() const { return gesture_; }
  bool regionDragging() const { return gesture_.active; }

  // Where the content is shown, and its size in its own units (here: the view itself).
  virtual QRectF selectionContentFrame() const;
  virtual QSizeF selectionContentSize() const;

  QPointF selectionPointForEvent(const QPointF &viewPoint) const;
  QRectF selectionViewRect(const QRectF &contentRect) const;
  QRectF selectionContentRect(const QRectF &viewRect) const;

  bool beginRegion(int operation, const QPointF &viewPoint, const QRectF &rect);
  void updateRegion(const QPointF &viewPoint);
  bool finishRegion(const QPointF &viewPoint, QRectF *rect);
  void cancelRegion();

  // The dimmed surroundings, border, handles, size label and hint; nothing is remembered.
  struct RegionDrawing {
    QString label;  // the size label drawn, empty when none
    QString hint;   // the hint drawn, empty when none
  };
  RegionDrawing drawRegion(QPainter &painter, const QRectF &region, const QSizeF &dimensions, bool handles,
                           const QString &hint) const;
  // The size label's text and where it goes for a region of that view rectangle.
  static QString sizeLabelText(const QSizeF &dimensions);
  QRectF sizeLabelRect(const QRectF &region, const QString &text) const;

  const std::vector<QSWindowCandidate> &windowCandidates() const { return windowCandidates_; }
  void setWindowCandidates(std::vector<QSWindowCandidate> candidates) { windowCandidates_ = std::move(candidates); }

 private:
  QSRegionGesture gesture_;
  std::vector<QSWindowCandidate> windowCandidates_;
};

class QSSelectionWindow : public QWidget {
  Q_OBJECT
 public:
  explicit QSSelectionWindow(QWidget *parent = nullptr);
  // The overlay form on a display (root coordinates, points): frameless, level 1000, black,
  // full-screen under a window manager when the frame is one of its screens.
  void configureForScreenFrame(const QRectF &rootFrame);
  bool overlay() const { return overlay_; }
  // Shows the window and takes the input focus (with or without a window manager), never
  // grabbing the keyboard.
  void showAndFocus();

 signals:
  void closing();

 protected:
  void closeEvent(QCloseEvent *event) override;

 private:
  bool overlay_ = false;
  QRectF rootFrame_;
};

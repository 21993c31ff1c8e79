// The view inside every image editor: the captured or opened image with its annotations, and
// the pointer and keyboard turned into editing actions (region and window selection in
// overlays, selecting, moving and resizing annotations, drawing gestures, in-place text, the
// editor's keys). It holds no document: it reads the editor's and sends every change back as an
// annotation command through the editor. Content units are image pixels.
#pragma once

#include <QPointer>
#include <optional>

#include "native/capture/QSSelection.h"
#include "platform/json.h"
#include "quobi/core.h"

class QSImageCanvas;

// What the canvas asks of its editor.
class QSImageCanvasEditor {
 public:
  virtual ~QSImageCanvasEditor() = default;
  virtual QObject *editorObject() = 0;  // for weak references
  virtual bool overlayMode() const = 0;
  virtual bool hasCaptureRegion() const = 0;
  virtual const qs::platform::Json &document() const = 0;
  virtual const QImage &image() const = 0;
  // 0 none, 3 the text tool, other numbers drawing tools.
  virtual int activeTool() const = 0;
  virtual bool isToolEnabled(int kind) const = 0;
  virtual bool beginTextTransaction(int mode, const qs::platform::Json &annotation) = 0;
  virtual int textEdit() const = 0;
  virtual int imageSession() const = 0;
  virtual bool finishSharedText(bool commit) = 0;
  virtual bool sendTextEvent(const qs::platform::Json &event) = 0;
  virtual void syncSharedText() = 0;
  virtual void syncTextControls() = 0;
  virtual void refresh() = 0;
  virtual QWidget *floatingToolbar() const = 0;
  virtual void positionFloatingToolbar() = 0;
  virtual void addTextAtPoint(const QPointF &imagePoint) = 0;
  // {"active", "preview", "command"}, or nothing.
  virtual std::optional<qs::platform::Json> shapeEvent(const QString &phase, const QPointF &imagePoint) = 0;
  virtual bool applyCommand(const qs::platform::Json &command) = 0;
  virtual bool setCaptureRegion(const QRectF &imageRect) = 0;
  virtual void confirm() = 0;
  virtual void cancel() = 0;
  virtual QWidget *toolbar() const = 0;
  virtual void handleToolbarEvent(const qs::platform::Json &event) = 0;
  virtual void activateToolbarItem(const QString &identifier) = 0;
};

class QSImageCanvas : public QSSelectionSurface {
  Q_OBJECT
 public:
  explicit QSImageCanvas(QWidget *parent = nullptr);
  ~QSImageCanvas() override;

  void setEditor(QSImageCanvasEditor *editor);
  QSImageCanvasEditor *editor() const { return editorObject_ ? editor_ : nullptr; }

  // Geometry (view points unless said otherwise).
  QRectF imageFrame() const;
  QRectF selectionContentFrame() const override { return imageFrame(); }
  QSizeF selectionContentSize() const override;
  QPointF imagePoint(const QPointF &viewPoint) const { return selectionPointForEvent(viewPoint); }
  QRectF viewRectForImageRect(const QRectF &r) const { return selectionViewRect(r); }
  // View points per image pixel: what the in-place text field is drawn at.
  double viewScale() const;
  QRectF captureRect() const;  // image pixels
  std::optional<qs::platform::Json> selectedAnnotation() const;
  QRectF selectionFrame() const;
  std::vector<int> selectionHandles() const;
  QPointF selectionHandlePoint(int handle) const;
  int handleAtPoint(const QPointF &p) const;
  bool selectionBorderAtPoint(const QPointF &p) const;

  // Operations of the editor.
  bool beginEditingText(const qs::platform::Json &annotation);
  bool finishTextEditing(bool commit);
  void cancelGesture();
  void updateTextFrame();
  const QString &selectedID() const { return selectedID_; }
  void setSelectedID(const QString &id);
  void setTextDraft(std::optional<qs::platform::Json> draft);
  const std::optional<qs::platform::Json> &textDraft() const { return textDraft_; }
  QWidget *textView() const { return textView_; }
  // Takes the in-place text view away once the editor has ended native text input.
  void removeTextView();
  // Gives back a pointer or keyboard grab this canvas holds, so other clients can grab again.
  void releaseGrabs();
  void updateWindowHover(const QPointF &viewPoint);

  // What the view shows now: the hovered window (view), the hint and size label drawn, and
  // the cursor at a point ("arrow", "crosshair", "iBeam", "openHand", "resizeLeftRight",
  // "resizeUpDown").
  QRectF hoveredWindowRect() const { return hoveredWindowRect_; }
  struct Decoration {
    QRectF region;      // view rectangle drawn with the dimmed surroundings (empty: none)
    QSizeF dimensions;  // its size label's pixels
    bool handles = false;
    QString hint;
  };
  Decoration overlayDecoration() const;
  QString cursorNameAt(const QPointF &viewPoint) const;
  const std::optional<qs::platform::Json> &pendingAnnotation() const { return pending_; }
  void clearPendingAnnotation() { pending_.reset(); }
  // A drawing or transform drag runs.
  bool dragging() const { return dragging_ || transformOriginal_.has_value(); }

  // The text resize rule of the canvas: annotation resized by handle by the pointer delta.
  static qs::platform::Json resizedText(const qs::platform::Json &annotation, int handle, const QPointF &delta,
                                        const QSizeF &imageSize);

 signals:
  // Emitted after every paint (the benchmark waits for the first one).
  void painted();

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  bool event(QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void hideEvent(QHideEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  struct CursorRect {
    QRectF rect;
    Qt::CursorShape shape;
  };
  void press(const QPointF &p, int clickCount);
  void drag(const QPointF &p);
  void release(const QPointF &p);
  qs::platform::Json transformedAnnotationAt(const QPointF &imagePoint) const;
  std::optional<qs::platform::Json> coreTransform(const qs::platform::Json &annotation, const QPointF &anchor,
                                                  const QPointF &point, int handle) const;
  std::optional<qs::platform::Json> hitAnnotation(const QPointF &imagePoint) const;
  void deleteSelection();
  void nudgeSelection(double dx, double dy);
  bool performKeyEquivalent(QKeyEvent *event);
  std::vector<CursorRect> cursorRects() const;
  void resetCursor();
  double documentNumber(std::u16string_view key) const;
  qs::platform::Json documentForDrawing() const;

  QSImageCanvasEditor *editor_ = nullptr;
  QPointer<QObject> editorObject_;
  QPointF start_;
  QPointF windowClickAnchor_;
  QRectF hoveredWindowRect_;
  QRectF pressedWindowRect_;
  bool draggedFromWindow_ = false;
  std::optional<qs::platform::Json> pending_;
  bool dragging_ = false;
  QString selectedID_;
  std::optional<qs::platform::Json> textDraft_;
  QPointer<QWidget> textView_;
  QPointer<QWidget> textHost_;
  std::optional<qs::platform::Json> transformOriginal_;
  std::optional<qs::platform::Json> transformPreview_;
  int resizeHandle_ = -1;
  int clickCount_ = 0;
};

// The view on which the core's editor surfaces appear: it shows one UI frame at a time (the
// core decodes the frame once; drawing reads typed slots by index), places a video preview at
// the frame's video rectangle, shows the frame's cursor, publishes the frame's accessibility
// entries and tooltips, and turns pointer, scroll, key, focus and appearance input into the
// core's normalised UI input events. It keeps no layout and no hit testing of its own: what is
// drawn where and what an input means is the core's. Main thread only.
#pragma once

#include <QAccessible>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/json.h"
#include "quobi/core.h"

class QPainter;
class QSCanvasAccessibilityElement;

extern "C" {

// One text command as the text callback receives it.
typedef struct QSCanvasTextCommand {
  double x, y, width, height;
  const uint16_t *text;
  int64_t textLength;
  int32_t color;  // 0xRRGGBB
  int32_t weight;
  int32_t align;
  int32_t valign;
  double size;
  uint8_t singleLine;
} QSCanvasTextCommand;

// The callbacks of qs_canvas_draw_layer, in this order; asset may be null (asset commands are
// then skipped).
typedef struct QSCanvasCallbacks {
  void *context;
  void (*rect)(void *context, int32_t fill, int32_t stroke, double x, double y, double width, double height,
               double radius, double lineWidth);
  void (*line)(void *context, int32_t color, double x1, double y1, double x2, double y2, double lineWidth);
  void (*text)(void *context, const QSCanvasTextCommand *command);
  void (*asset)(void *context, const uint16_t *id, int64_t idLength, double x, double y, double width, double height);
} QSCanvasCallbacks;

typedef struct QSCanvasRect {
  double x, y, width, height;
} QSCanvasRect;

// One UI input event: type 1 to 8 ("pointerDown", "pointerMove", "pointerUp", "cancel",
// "scroll", "key", "activate", "appearance"); flags bit 0 mod, bit 1 shift, bit 2 precise.
typedef struct QSCanvasInputEvent {
  int32_t type;
  double x, y, deltaX, deltaY;
  uint32_t flags;
  const uint16_t *text;
  int64_t textLength;
} QSCanvasInputEvent;

// One field edit: kind 1 replace, 2 select, 3 compositionStart, 4 compositionUpdate,
// 5 compositionCommit, 6 compositionCancel, 7 undo, 8 redo; selection kind 0 unknown,
// 1 directed, 2 undirected.
typedef struct QSCanvasTextEdit {
  int32_t kind, token, expectedVersion, start, end, selectionKind, anchor, focus;
  const uint16_t *id;
  const uint16_t *text;
  int64_t idLength;
  int64_t textLength;
} QSCanvasTextEdit;

// Draws one layer of a frame through the callbacks: 1, or 0 when the callbacks are incomplete,
// the frame or layer does not exist, or a command of an unknown kind ended the walk.
int qs_canvas_draw_layer(int32_t frame, int32_t layer, const QSCanvasCallbacks *callbacks);
// 1 with the frame's video rectangle, 0 when it has none (or out is null).
int qs_canvas_video_rect(int32_t frame, QSCanvasRect *out);
// The event's JSON through the core's encoder; the empty text when refused. Owned by the caller.
CoreString qs_canvas_input_json(const QSCanvasInputEvent *event);
// One field edit's JSON through the core's encoder; the empty text when refused.
CoreString qs_canvas_text_input_json(const QSCanvasTextEdit *edit);

}  // extern "C"

// A media player as the canvas shows it: the current picture, and a signal when it changes.
// The video editor's media engine implements it.
class QSCanvasVideoPlayer : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual QImage currentFrame() const = 0;

 signals:
  void frameChanged();
};

// The video preview under the overlay layer: the player's picture letterboxed into the surface.
// Presses, drags and scrolls pass through it to the canvas, and it is never an accessibility
// child of the canvas.
class QSCanvasVideoSurface : public QWidget {
  Q_OBJECT
 public:
  explicit QSCanvasVideoSurface(QWidget *parent);
  void setPlayer(QSCanvasVideoPlayer *player);
  QSCanvasVideoPlayer *player() const { return player_; }
  // Where the picture lands inside the surface: fitted and centred, never distorted.
  static QRectF letterbox(const QSizeF &picture, const QRectF &bounds);

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QPointer<QSCanvasVideoPlayer> player_;
  QMetaObject::Connection frameConnection_;
};

class QSSharedCanvasView;

// Layer 1 ("overlayCommands"), drawn above the video surface; as transparent as it.
class QSCanvasOverlaySurface : public QSCanvasVideoSurface {
  Q_OBJECT
 public:
  QSCanvasOverlaySurface(QSSharedCanvasView *canvas);

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QPointer<QSSharedCanvasView> canvas_;
};

class QSSharedCanvasView : public QWidget {
  Q_OBJECT
 public:
  using EventHandler = std::function<void(const qs::platform::Json &event)>;
  using FrameNeededHandler = std::function<void(double width, double height)>;
  using FocusPredicate = std::function<bool()>;
  // Hears the accessibility notifications the canvas posts: ValueChanged and Focus for an
  // element, ObjectReorder (element null) for the canvas.
  using AccessibilityObserver = std::function<void(QAccessible::Event type, QSCanvasAccessibilityElement *element)>;

  struct TooltipRegion {
    QRectF rect;
    QString label;
    friend bool operator==(const TooltipRegion &, const TooltipRegion &) = default;
  };

  explicit QSSharedCanvasView(QWidget *parent = nullptr);
  ~QSSharedCanvasView() override;

  // Shows the frame of a core text (borrowed): YES when the core opened it; NO changes nothing.
  bool setFrameJSON(CoreString frame);
  // The shown frame parsed (cached until the next frame); nothing without a frame.
  std::optional<qs::platform::Json> frameDescription() const;
  // Null clears the shown frame; an object is shown as setFrameJSON would; anything else is
  // ignored.
  void setFrameDescription(const qs::platform::Json &frame);

  void setVideoPlayer(QSCanvasVideoPlayer *player);
  QSCanvasVideoPlayer *videoPlayer() const;

  // Owners end their use by setting both handlers and the player to null.
  void setOnEvent(EventHandler handler) { onEvent_ = std::move(handler); }
  const EventHandler &onEvent() const { return onEvent_; }
  void setOnFrameNeeded(FrameNeededHandler handler);
  void setImageAssets(QHash<QString, QImage> assets);
  const QHash<QString, QImage> &imageAssets() const { return assets_; }
  void setPreserveFocusOnPress(FocusPredicate predicate) { preserveFocusOnPress_ = std::move(predicate); }
  void setAccessibilityObserver(AccessibilityObserver observer) { accessibilityObserver_ = std::move(observer); }

  // Normalises one event through the core's encoder and hands it to onEvent; events the encoder
  // refuses are dropped.
  void emitEvent(const qs::platform::Json &event);
  void cancelInput();
  void focusForPress();

  // Accessibility elements and tooltips from the shown frame's semantics.
  void updateSemantics();
  // The same from descriptors built elsewhere (the frame's decoder never lets some through).
  void applySemanticDescriptors(const std::vector<qs::platform::Json> &descriptors);
  void updateTooltips();
  const std::vector<QSCanvasAccessibilityElement *> &semanticElements() const { return elements_; }
  QSCanvasAccessibilityElement *elementWithId(const QString &id) const;
  const std::vector<TooltipRegion> &tooltipRegions() const { return tooltipRegions_; }
  QString tooltipAt(const QPointF &point) const;
  // The accessibility children: the elements, then the owner's visible child widgets.
  std::vector<QWidget *> accessibleChildWidgets() const;

  int32_t frameHandle() const { return frameHandle_; }
  Qt::CursorShape frameCursor() const;
  bool pointerDown() const { return pointerDown_; }
  QSCanvasVideoSurface *videoSurface() const { return videoSurface_; }
  QSCanvasOverlaySurface *overlaySurface() const { return overlaySurface_; }

  // Draws one layer clipped to dirty.
  void drawLayer(QPainter &painter, int layer, const QRectF &dirty) const;
  // Runs a pending size negotiation now.
  void layoutIfNeeded();

 protected:
  bool event(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;
  void hideEvent(QHideEvent *event) override;
  void changeEvent(QEvent *event) override;

 private:
  void frameDidChange();
  void updateVideoSurface();
  void requestLayout();
  void layoutCanvas();
  void emitPointer(int type, const QPointF &point);
  void emitRecord(int32_t type, double x, double y, double dx, double dy, uint32_t flags, const QString &text);
  // The key's name, or nothing when the key does not map.
  std::optional<QString> keyName(const QKeyEvent &event) const;
  bool isKeyEquivalent(const QKeyEvent &event) const;
  bool trackingActive() const;
  void notifyAccessibility(QAccessible::Event type, QSCanvasAccessibilityElement *element);
  void releaseElements();

  EventHandler onEvent_;
  FrameNeededHandler onFrameNeeded_;
  FocusPredicate preserveFocusOnPress_;
  AccessibilityObserver accessibilityObserver_;
  QHash<QString, QImage> assets_;

  int32_t frameHandle_ = 0;
  QString serializedFrame_;
  mutable bool parsed_ = false;
  mutable std::optional<qs::platform::Json> parsedFrame_;

  QPointer<QSCanvasVideoPlayer> player_;
  QSCanvasVideoSurface *videoSurface_ = nullptr;
  QSCanvasOverlaySurface *overlaySurface_ = nullptr;

  std::vector<QSCanvasAccessibilityElement *> elements_;
  std::vector<TooltipRegion> tooltipRegions_;

  bool pointerDown_ = false;
  bool pointerInside_ = false;
  bool inputActive_ = false;
  bool deliveredSize_ = false;
  QSizeF lastDeliveredSize_;
  bool dark_ = false;
};

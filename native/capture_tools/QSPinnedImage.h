// One pinned image: QSPinnedImage holds the image and the pin's state, QSPinnedPanel is its
// frameless, always-on-top tool window and QSPinnedImageView draws the image and turns mouse,
// wheel and key input into moves, resizes, zoom, opacity changes and commands. Geometry comes
// from the core's pin rules (host kind 1); whatever concerns several pins is asked of the
// owning controller.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QWidget>

class QClipboard;
class QKeyEvent;
class QMenu;
class QSPinnedImageController;
class QSPinnedImageView;
class QSPinnedImage;

inline constexpr int kQSPinHostKind = 1;

// The visible frame (y-up global points) of the screen whose visible frame overlaps the
// rectangle most; the first screen when none does; (0, 0, 1280, 800) without screens.
QRectF QSPinVisibleFrame(const QRectF &frame);
// The frame moved the least distance into the area, its origin rounded down.
QRectF QSPinConstrainFrame(const QRectF &frame, const QRectF &area);

class QSPinnedPanel final : public QWidget {
  Q_OBJECT
 public:
  explicit QSPinnedPanel(QSPinnedImage *pin);
  // Frame in y-up global points.
  QRectF frame() const { return frame_; }
  void setFrame(const QRectF &frame);
  void setIgnoresMouseEvents(bool ignores);
  bool ignoresMouseEvents() const;
  void detach() { pin_ = nullptr; }

 protected:
  void changeEvent(QEvent *event) override;
  void closeEvent(QCloseEvent *event) override;

 private:
  QSPinnedImage *pin_;
  QRectF frame_;
};

class QSPinnedImageView final : public QWidget {
  Q_OBJECT
 public:
  QSPinnedImageView(QSPinnedImage *pin, QWidget *parent);
  QPointer<QSPinnedImage> pin;
  bool dragging = false;
  QPointF dragOrigin;  // Qt global, the window's top-left at the press
  QPointF dragMouse;   // Qt global
  QRectF dragFrame;    // Qt global
  double dragScale = 1;
  int resizeHandle = 0;
  void endDrag() {
    dragging = false;
    resizeHandle = 0;
  }
  void updateCursor(const QPointF &position);
  // The context menu, built fresh (none behind the input gate).
  QMenu *menuForEvent();

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;
  bool event(QEvent *event) override;

 private:
  bool gateClosed() const;
};

class QSPinnedImage final : public QObject {
  Q_OBJECT
 public:
  QSPinnedImage(QSPinnedImageController *owner, const QByteArray &png, const QImage &image, QSizeF sourceSize);
  ~QSPinnedImage() override;

  QPointer<QSPinnedImageController> owner;
  QSPinnedPanel *panel = nullptr;
  QSPinnedImageView *view = nullptr;
  QImage image;
  QByteArray png;
  QSizeF sourceSize;
  double scale = 1;
  bool pendingSelection = false;
  bool userHidden = false;
  bool clickThrough = false;
  bool displayed = false;

  double opacity() const { return opacity_; }
  void setOpacity(double opacity);
  bool selected() const { return selected_; }
  void setSelected(bool selected);

  void setScaleAroundCenter(double requested);
  void constrainPosition();
  void applyAction(const QString &action);
  bool handleKeyEvent(QKeyEvent *event);
  void toggleVisibility();
  void toggleClickThrough();
  void reset();
  bool copyToPasteboard(QClipboard *clipboard);
  void copyImage();
  void close();
  void updateTooltip();
  QString tooltip() const { return tooltip_; }
  bool captureActive() const;

  // Window events.
  void windowDidBecomeKey();
  void windowDidResignKey();
  void windowWillClose();

 private:
  double opacity_ = 1;
  bool selected_ = false;
  QString tooltip_;
};

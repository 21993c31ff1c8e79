// The full-screen picker of a recording, one per display over its frozen image: drag a region
// (then move or resize it) or click a window, switch system audio, confirm with the record
// button or Return, give up with Escape or the cancel button. Points from the display's
// top-left.
#pragma once

#include <QImage>
#include <QToolButton>
#include <functional>
#include <optional>

#include "native/capture/QSSelection.h"

class QSRecordingSelectionView final : public QSSelectionSurface {
  Q_OBJECT
 public:
  explicit QSRecordingSelectionView(const QRectF &frame, QWidget *parent = nullptr);

  QImage backdrop;
  std::function<void(std::optional<quint64> windowId, bool includesAudio, QRectF rect)> onConfirm;
  std::function<void()> onCancel;
  std::function<void()> onBeginSelection;

  void resetSelection();
  void updateHover(const QPointF &point);
  void toggleAudio();
  void updateAudio();
  void confirm();
  void cancel();

  bool selected() const { return selected_; }
  QRectF selection() const { return selection_; }
  std::optional<quint64> selectedWindowId() const { return selectedWindowId_; }
  QRectF hoverRect() const { return hoverRect_; }
  bool includesAudio() const { return includesAudio_; }
  // The control bar's frame while shown.
  std::optional<QRectF> controlBarFrame() const;
  QToolButton *audioButton() const { return audioButton_; }
  QToolButton *recordButton() const { return recordButton_; }
  QToolButton *cancelButton() const { return cancelButton_; }

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;

 private:
  void placeControlBar();

  QRectF selection_, hoverRect_;
  std::optional<quint64> selectedWindowId_, hoverWindowId_;
  bool selected_ = false, dragging_ = false, pressed_ = false, includesAudio_ = true;
  int operation_ = -1;
  QPointF anchor_;
  QWidget *controls_;
  QToolButton *audioButton_, *recordButton_, *cancelButton_;
};

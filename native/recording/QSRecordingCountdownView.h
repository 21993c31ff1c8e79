// The countdown panel of a recording: a borderless tool window in the middle of the chosen
// screen, holding a view that draws only what the core's recording panel layout gives for the
// flow (the seconds left, the elapsed time, an ellipsis) and one button whose action the layout
// names (8 cancel, 5 stop). Escape presses the button.
#pragma once

#include <QToolButton>
#include <QWidget>
#include <array>
#include <functional>

class QSRecordingCountdownView final : public QWidget {
  Q_OBJECT
 public:
  explicit QSRecordingCountdownView(QWidget *parent = nullptr);

  int32_t flowHandle() const { return flowHandle_; }
  void setFlowHandle(int32_t flow);
  // Called with a non-zero action code.
  std::function<void(int32_t)> onAction;

  // Places the button from the flow's layout and redraws.
  void refresh();
  void performAction();
  // The layout's 14 numbers for the view's size and the text drawn now.
  std::array<double, 14> frame() const;
  QString text() const;
  QToolButton *actionButton() const { return button_; }

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  int32_t flowHandle_ = 0;
  QToolButton *button_;
};

// Takes the keyboard (Escape) without being the application's main window.
class QSRecordingOverlayPanel final : public QWidget {
  Q_OBJECT
 public:
  QSRecordingOverlayPanel();
};

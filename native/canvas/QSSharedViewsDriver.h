// The test driver's view of the shared views (test identities only): a window with one shared
// canvas whose owner records everything and answers nothing, a text input on that canvas fed by
// a scripted field owner, and the colour panel's leases.
#pragma once

#include <QWidget>

class QSTestDriver;

// Frameless, 640 × 480, white, at the screen's top-left.
class QSCanvasTestWindow : public QWidget {
  Q_OBJECT
 public:
  QSCanvasTestWindow();

 protected:
  void paintEvent(QPaintEvent *event) override;
};

// Adds the steps canvasFrame, canvasSize, canvasFrameNeeded, a11y, textField, compose and color
// and the dump keys canvas, textInput and colorPanel.
void QSRegisterSharedViewSteps(QSTestDriver &driver);

// The text view of in-place text editing on the image canvas: the shared text input over the
// text box, with the document's masks drawn over the text being typed exactly as they will
// cover it in the result.
#pragma once

#include <QPointer>

#include "native/canvas/QSSharedTextInput.h"

class QSImageCanvas;

class QSInlineTextView final : public QSSharedTextInputView {
  Q_OBJECT
 public:
  explicit QSInlineTextView(QSImageCanvas *canvas, QWidget *parent);
  QSImageCanvas *canvas() const { return canvas_; }

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QPointer<QSImageCanvas> canvas_;
};

/*
 * Draws the shared text input over the text box, then repaints the document's mask annotations on
 * top of it, clipped to those masks. Each paint reads the canvas's text draft and the editor's
 * document afresh; no state is kept between paints.
 */
#include "native/capture/QSInlineTextView.h"

#include <QPainter>
#include <QPainterPath>

#include "native/capture/QSAnnotationRenderer.h"
#include "native/capture/QSImageCanvas.h"

using namespace qs::platform;

// Frameless and translucent, with an unfilled viewport, so the canvas beneath shows around the
// typed text.
QSInlineTextView::QSInlineTextView(QSImageCanvas *canvas, QWidget *parent)
    : QSSharedTextInputView(parent), canvas_(canvas) {
  setFrameShape(QFrame::NoFrame);
  viewport()->setAutoFillBackground(false);
  setAttribute(Qt::WA_TranslucentBackground, true);
}

void QSInlineTextView::paintEvent(QPaintEvent *event) {
  QSImageCanvasEditor *editor = canvas_ ? canvas_->editor() : nullptr;
  const std::optional<Json> &draft = canvas_ ? canvas_->textDraft() : std::nullopt;
  if (!editor || !draft) return QSSharedTextInputView::paintEvent(event);
  const Json &document = editor->document();
  QRectF box = QSAnnotationRect(*draft);
  // Image pixels to view points: a 200-pixel box in a 400-point view gives 2, and a zero-width box
  // gives 1.
  double scale = box.width() > 0 ? width() / box.width() : 1;
  // The text outside the document's viewport is never shown.
  QRectF viewport(0, 0, 0, 0);
  if (const Json *v = document.find(u"viewport"); v && v->is_object())
    viewport = QSAnnotationRect(*v);
  // The viewport relative to the box, in view points. A document without a viewport object leaves
  // it empty, so the clipped event repaints nothing.
  QRectF visible = QRectF((viewport.x() - box.x()) * scale, (viewport.y() - box.y()) * scale, viewport.width() * scale,
                          viewport.height() * scale)
                       .intersected(QRectF(this->viewport()->rect()));
  QPaintEvent clipped(event->region().intersected(visible.toAlignedRect()));
  QSSharedTextInputView::paintEvent(&clipped);

  // The masks of the document, in image pixels: an oval for an elliptic redaction, else the box.
  QPainterPath masks;
  QString editedId;
  if (const Json *id = draft->find(u"id"); id && id->is_string()) editedId = qstring(id->as_string());
  JsonArray others;
  if (const Json *annotations = document.find(u"annotations"); annotations && annotations->is_array()) {
    for (const Json &a : annotations->as_array()) {
      const Json *id = a.find(u"id");
      // The annotation being edited is skipped by id, and the draft takes its place at the end of
      // the scene's list.
      if (id && id->is_string() && qstring(id->as_string()) == editedId) continue;
      others.push_back(a);
      if (!QSIsMask(a)) continue;
      const Json *type = a.find(u"type"), *shape = a.find(u"shape");
      bool oval = type && *type == Json(u"redact") && shape && *shape == Json(u"ellipse");
      if (oval)
        masks.addEllipse(QSAnnotationRect(a));
      else
        masks.addRect(QSAnnotationRect(a));
    }
  }
  if (masks.isEmpty()) return;
  others.push_back(*draft);
  Json scene = document;
  scene.set(u"annotations", Json(std::move(others)));
  // Painting happens in image pixels, with the box's top-left at the view origin, and only pixels
  // inside the masks change.
  QPainter p(this->viewport());
  p.scale(scale, scale);
  p.translate(-box.topLeft());
  p.setClipPath(masks);
  QSDrawImage(p, editor->image(), scene, nullptr, QRectF());
}

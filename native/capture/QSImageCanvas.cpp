/*
 * Draws the image editor's document and turns pointer and key input into edits of it. The canvas
 * keeps only view state: the selected id, a transform preview, a text draft, a shape preview and
 * the window hover. Everything else is read from the editor's JSON document, with hit tests and
 * transforms asked of the core and edits sent through applyCommand. A gesture runs press, drag,
 * release. Press picks a selection transform, a region or window choice in overlay mode, or a tool
 * shape; drag updates a preview; release commits one command. paintEvent and cursorRects rebuild
 * from this state every time.
 */
#include "native/capture/QSImageCanvas.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "native/capture/QSAnnotationRenderer.h"
#include "native/app/QSCoreText.h"
#include "native/capture/QSEditorCore.h"
#include "native/capture/QSInlineTextView.h"
#include "platform/keys.h"

using namespace qs::platform;
namespace keys = qs::platform::keys;

namespace {

// Tool 0 creates nothing and only selects; every other non-text tool draws shapes through
// shapeEvent.
constexpr int kTextTool = 3;

// Missing or non-numeric keys read as 0, so a document without a width sends the scale-dependent
// paths to their fallbacks.
double num(const Json &a, std::u16string_view key) {
  const Json *v = a.find(key);
  return v && v->is_number() ? v->as_number() : 0.0;
}

QString str(const Json &a, std::u16string_view key) {
  const Json *v = a.find(key);
  return v && v->is_string() ? qstring(v->as_string()) : QString();
}

bool isArrow(const Json &a) { return str(a, u"type") == QStringLiteral("arrow"); }

// Only a true bool or a non-zero number counts; strings and every other type are false.
bool truthy(const Json *v) {
  if (!v) return false;
  if (v->is_bool()) return v->as_bool();
  if (v->is_number()) return v->as_number() != 0;
  return false;
}

QColor accentColor() { return QApplication::palette().color(QPalette::Highlight); }

// The parts of r outside cut: above, below, left and right of it.
std::vector<QRectF> cutOut(const QRectF &r, const QRectF &cut) {
  QRectF c = r.intersected(cut);
  if (c.isEmpty()) return {r};
  std::vector<QRectF> out;
  // The top and bottom strips span r's full width and the side strips only the cut's height, so
  // the pieces never overlap. For example, r 0,0,100,100 cut by 40,40,20,20 gives 100×40 above,
  // 100×40 below, and 40×20 left and right.
  if (c.top() > r.top()) out.emplace_back(r.left(), r.top(), r.width(), c.top() - r.top());
  if (c.bottom() < r.bottom()) out.emplace_back(r.left(), c.bottom(), r.width(), r.bottom() - c.bottom());
  if (c.left() > r.left()) out.emplace_back(r.left(), c.top(), c.left() - r.left(), c.height());
  if (c.right() < r.right()) out.emplace_back(c.right(), c.top(), r.right() - c.right(), c.height());
  return out;
}

// Names for the shapes the canvas sets; every other shape reads as arrow.
QString cursorName(Qt::CursorShape shape) {
  switch (shape) {
    case Qt::CrossCursor:
      return QStringLiteral("crosshair");
    case Qt::IBeamCursor:
      return QStringLiteral("iBeam");
    case Qt::OpenHandCursor:
      return QStringLiteral("openHand");
    case Qt::SizeHorCursor:
      return QStringLiteral("resizeLeftRight");
    case Qt::SizeVerCursor:
      return QStringLiteral("resizeUpDown");
    default:
      return QStringLiteral("arrow");
  }
}

}  // namespace

QSImageCanvas::QSImageCanvas(QWidget *parent) : QSSelectionSurface(parent) {
  // paintEvent either fills the whole widget with the backdrop or draws an image covering it, so
  // Qt need not clear the background first.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
}

QSImageCanvas::~QSImageCanvas() { releaseGrabs(); }

// Releases only a grab this widget holds, leaving other widgets' grabs alone.
void QSImageCanvas::releaseGrabs() {
  if (QWidget::mouseGrabber() == this) releaseMouse();
  if (QWidget::keyboardGrabber() == this) releaseKeyboard();
}

// A hidden canvas gives up its grabs so it cannot keep taking pointer or key input.
void QSImageCanvas::hideEvent(QHideEvent *event) {
  releaseGrabs();
  QSSelectionSurface::hideEvent(event);
}

void QSImageCanvas::setEditor(QSImageCanvasEditor *editor) {
  editor_ = editor;
  // The editor's QObject is kept apart so the text view callbacks can notice, through a QPointer,
  // that the editor has been destroyed.
  editorObject_ = editor ? editor->editorObject() : nullptr;
}

double QSImageCanvas::documentNumber(std::u16string_view key) const {
  QSImageCanvasEditor *e = editor();
  return e ? num(e->document(), key) : 0.0;
}

QSizeF QSImageCanvas::selectionContentSize() const {
  return QSizeF(documentNumber(u"width"), documentNumber(u"height"));
}

QRectF QSImageCanvas::imageFrame() const {
  QSImageCanvasEditor *e = editor();
  QRectF bounds(rect());
  if (!e || e->overlayMode()) return bounds;
  double w = documentNumber(u"width"), h = documentNumber(u"height");
  // Without a positive width and height the frame is empty, which the paint and scale paths treat
  // as no image.
  if (!(w > 0) || !(h > 0)) return QRectF();
  // Uniformly scaled and centred with a 16-point margin; small images are enlarged as well.
  double s = std::max(std::min((bounds.width() - 32) / w, (bounds.height() - 32) / h), 0.01);
  // For example, an 800×600 image in a 1000×700 view: s = min(968/800, 668/600) ≈ 1.113, giving
  // 890.7×668 at x 54.7, y 16.
  return QRectF((bounds.width() - w * s) / 2, (bounds.height() - h * s) / 2, w * s, h * s);
}

QRectF QSImageCanvas::captureRect() const {
  QSImageCanvasEditor *e = editor();
  // While a region drag runs, its preview wins over the stored viewport, so drawing follows the
  // pointer before the editor has the region.
  if (regionDragging()) return regionGesture().preview;
  if (e && e->hasCaptureRegion()) {
    const Json *v = e->document().find(u"viewport");
    if (v && v->is_object()) return QRectF(num(*v, u"x"), num(*v, u"y"), num(*v, u"width"), num(*v, u"height"));
  }
  return QRectF();
}

std::optional<Json> QSImageCanvas::selectedAnnotation() const {
  // A running transform or text draft replaces the stored annotation, so frames and handles follow
  // the live state; an id missing from the document means no selection.
  if (transformPreview_) return transformPreview_;
  if (textDraft_) return textDraft_;
  QSImageCanvasEditor *e = editor();
  if (!e || selectedID_.isEmpty()) return std::nullopt;
  const Json *annotations = e->document().find(u"annotations");
  if (!annotations || !annotations->is_array()) return std::nullopt;
  for (const Json &a : annotations->as_array())
    if (str(a, u"id") == selectedID_) return a;
  return std::nullopt;
}

// Falls back to 1 when the document has no width or the ratio is zero or non-finite.
double QSImageCanvas::viewScale() const {
  double docW = documentNumber(u"width");
  double s = docW > 0 ? imageFrame().width() / docW : 1;
  return s > 0 && std::isfinite(s) ? s : 1;
}

QRectF QSImageCanvas::selectionFrame() const {
  std::optional<Json> a = selectedAnnotation();
  double docW = documentNumber(u"width");
  if (!a || !(docW > 0)) return QRectF();
  // Arrows are boxed by their endpoints, normalized so a right-to-left arrow still gets a positive
  // size.
  QRectF box = isArrow(*a) ? QRectF(QPointF(num(*a, u"x"), num(*a, u"y")), QPointF(num(*a, u"x2"), num(*a, u"y2"))).normalized()
                           : QSAnnotationRect(*a);
  QRectF frame = imageFrame();
  double s = frame.width() / docW;
  // Image to view coordinates: multiply by s, then offset by the frame origin.
  return QRectF(frame.x() + box.x() * s, frame.y() + box.y() * s, box.width() * s, box.height() * s);
}

std::vector<int> QSImageCanvas::selectionHandles() const {
  std::optional<Json> a = selectedAnnotation();
  // An arrow offers just handles 0 and 4, which selectionHandlePoint maps to its start and end
  // points.
  if (a && isArrow(*a)) return {0, 4};
  return {0, 1, 2, 3, 4, 5, 6, 7};
}

QPointF QSImageCanvas::selectionHandlePoint(int handle) const {
  std::optional<Json> a = selectedAnnotation();
  if (a && isArrow(*a)) {
    QPointF image = handle == 0 ? QPointF(num(*a, u"x"), num(*a, u"y")) : QPointF(num(*a, u"x2"), num(*a, u"y2"));
    return viewRectForImageRect(QRectF(image, QSizeF(0, 0))).topLeft();
  }
  return QSSelectionHandlePoint(handle, selectionFrame());
}

int QSImageCanvas::handleAtPoint(const QPointF &p) const {
  std::optional<Json> a = selectedAnnotation();
  if (!a) return -1;
  if (isArrow(*a)) {
    for (int h : {0, 4}) {
      QPointF q = selectionHandlePoint(h);
      // An arrow end is hit within a 6-point square; handle 0 is tried first, so overlapping ends
      // pick the start.
      if (std::fabs(q.x() - p.x()) <= 6 && std::fabs(q.y() - p.y()) <= 6) return h;
    }
    return -1;
  }
  return QSSelectionHandleAtPoint(p, selectionFrame(), 6);
}

bool QSImageCanvas::selectionBorderAtPoint(const QPointF &p) const {
  std::optional<Json> a = selectedAnnotation();
  // Arrows have no border band; other selections can be grabbed within 5 points of their frame.
  return a && !isArrow(*a) && QSSelectionBorderContains(p, selectionFrame(), 5);
}

void QSImageCanvas::setSelectedID(const QString &id) {
  selectedID_ = id;
  update();
  resetCursor();
}

void QSImageCanvas::setTextDraft(std::optional<Json> draft) {
  textDraft_ = std::move(draft);
  update();
}

// ---- core requests

std::optional<Json> QSImageCanvas::hitAnnotation(const QPointF &pt) const {
  QSImageCanvasEditor *e = editor();
  if (!e) return std::nullopt;
  const Json *annotations = e->document().find(u"annotations");
  // The tolerance is 5 view points in image units, e.g. 10 at view scale 0.5; the max with 1 keeps
  // a zero width from dividing by zero. textOnly is 1 only while the text tool is active.
  double scale = imageFrame().width() / std::max(documentNumber(u"width"), 1.0);
  Json request(JsonObject{{u"action", Json(u"hit")},
                          {u"annotations", annotations ? *annotations : Json(JsonArray())},
                          {u"x", Json(pt.x())},
                          {u"y", Json(pt.y())},
                          {u"tolerance", Json(scale > 0 ? 5 / scale : 5.0)},
                          {u"selectedID", json(selectedID_)},
                          {u"textOnly", Json(e->activeTool() == kTextTool ? 1 : 0)}});
  std::optional<Json> reply = QSCallCore(image_selection, request, nullptr);
  const Json *hit = reply ? reply->find(u"document") : nullptr;
  if (!hit || !hit->is_object()) return std::nullopt;
  // Only an annotation of the document counts.
  QString id = str(*hit, u"id");
  // Returns the document's own copy of the hit, and nothing when the core names an id the document
  // lacks.
  if (annotations && annotations->is_array())
    for (const Json &a : annotations->as_array())
      if (str(a, u"id") == id) return a;
  return std::nullopt;
}

std::optional<Json> QSImageCanvas::coreTransform(const Json &annotation, const QPointF &anchor, const QPointF &point,
                                                 int handle) const {
  // anchor is where the gesture started and point where it is now, both in image units. Moves pass
  // handle -1, as drags without a handle and nudges do.
  Json request(JsonObject{{u"action", Json(u"transform")},
                          {u"annotation", annotation},
                          {u"anchorX", Json(anchor.x())},
                          {u"anchorY", Json(anchor.y())},
                          {u"x", Json(point.x())},
                          {u"y", Json(point.y())},
                          {u"handle", Json(handle)},
                          {u"sourceWidth", Json(documentNumber(u"width"))},
                          {u"sourceHeight", Json(documentNumber(u"height"))}});
  std::optional<Json> reply = QSCallCore(image_selection, request, nullptr);
  const Json *doc = reply ? reply->find(u"document") : nullptr;
  if (!doc || !doc->is_object()) return std::nullopt;
  return *doc;
}

// Handles 3 and 7 change the width, 1 and 5 the height, and corners scale box and font together. d
// is the pointer movement in image units since the press, and results stay within the image W × H.
Json QSImageCanvas::resizedText(const Json &a, int handle, const QPointF &d, const QSizeF &image) {
  Json out = a;
  double x = num(a, u"x"), y = num(a, u"y"), w = num(a, u"width"), h = num(a, u"height");
  double W = image.width(), H = image.height(), F = num(a, u"fontSize");
  if (handle == 3 || handle == 7) {
    // The width may shrink to 24, or keep its current width if it is already narrower. The height
    // then follows the text at the new width, capped by the space below.
    double minWidth = std::min(w, 24.0);
    double nx = x, nw;
    if (handle == 3) {
      nw = std::max(minWidth, std::min(W - x, w + d.x()));
    } else {
      // The left edge follows the pointer but never goes past 0 or closer than minWidth to the
      // fixed right edge.
      nx = std::max(std::min(x + w - minWidth, x + d.x()), 0.0);
      nw = x + w - nx;
    }
    out.set(u"x", Json(nx));
    out.set(u"width", Json(nw));
    out.set(u"height", Json(std::min(QSTextHeight(out), H - y)));
  } else if (handle == 1 || handle == 5) {
    // The height cannot drop below what the text needs, capped by the space below.
    double minHeight = std::min(QSTextHeight(a), H - y);
    if (handle == 5) {
      out.set(u"height", Json(std::max(minHeight, std::min(H - y, h + d.y()))));
    } else {
      double ny = std::max(std::min(y + h - minHeight, y + d.y()), 0.0);
      out.set(u"y", Json(ny));
      out.set(u"height", Json(y + h - ny));
    }
  } else if (handle == 0 || handle == 2 || handle == 4 || handle == 6) {
    bool left = handle == 0 || handle == 6, top = handle == 0 || handle == 2;
    double dx = left ? -d.x() : d.x(), dy = top ? -d.y() : d.y();
    // Projects the move onto the box diagonal: a 100×50 box dragged at its bottom-right corner 20
    // right and 10 down gives 1 + (2000 + 500)/12500 = 1.2.
    double desired = (w * w + h * h) > 0 ? 1 + (dx * w + dy * h) / (w * w + h * h) : 1;
    double rx = left ? x + w : W - x, ry = top ? y + h : H - y;
    // largest keeps the dragged sides inside the image and the font at most 128. floor keeps the
    // font at least 8 unless that would exceed largest.
    double largest = std::min({w > 0 ? rx / w : 1e9, h > 0 ? ry / h : 1e9, F > 0 ? 128 / F : 1e9});
    double floor = std::min(F > 0 ? 8 / F : 0.0, largest);
    double scale = std::max(std::min(desired, largest), floor);
    double nw = w * scale, nh = h * scale;
    // The font is clamped to 8–128 again, so the floor giving way to largest cannot push it below
    // 8.
    out.set(u"fontSize", Json(std::max(std::min(F * scale, 128.0), 8.0)));
    out.set(u"width", Json(nw));
    out.set(u"height", Json(nh));
    // Left or top drags keep the opposite edge fixed by moving the origin.
    if (left) out.set(u"x", Json(x + w - nw));
    if (top) out.set(u"y", Json(y + h - nh));
  }
  return out;
}

Json QSImageCanvas::transformedAnnotationAt(const QPointF &pt) const {
  // Callers reach this only while transformOriginal_ holds a value.
  const Json &original = *transformOriginal_;
  // Text resizes are computed here. Text moves and every other change go through the core, keeping
  // the original when the core gives nothing back.
  if (str(original, u"type") == QStringLiteral("text") && resizeHandle_ >= 0)
    return resizedText(original, resizeHandle_, pt - start_, selectionContentSize());
  std::optional<Json> moved = coreTransform(original, start_, pt, resizeHandle_);
  return moved ? *moved : original;
}

// ---- pointer

void QSImageCanvas::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) return QSSelectionSurface::mousePressEvent(event);
  press(event->position(), 1);
}

void QSImageCanvas::mouseDoubleClickEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) return QSSelectionSurface::mouseDoubleClickEvent(event);
  press(event->position(), 2);
}

// Order matters. A handle, or the border while text is being edited, starts a transform; a click
// outside the image clears the selection; a hit with tool 0 or the text tool selects, or edits
// text on a double-click. Otherwise overlay mode starts a region or window choice, and failing
// that the tool acts.
void QSImageCanvas::press(const QPointF &p, int clickCount) {
  QSImageCanvasEditor *e = editor();
  if (!e) return;
  clickCount_ = clickCount;
  // A click into an overlay that is not the key window makes it key, as the first click does.
  if (!window()->isActiveWindow()) window()->activateWindow();
  int h = handleAtPoint(p);
  bool border = selectionBorderAtPoint(p);
  if (h >= 0 || (border && textView_)) {
    // If the open text edit cannot be finished, the press is abandoned.
    if (!finishTextEditing(true)) return;
    transformOriginal_ = selectedAnnotation();
    resizeHandle_ = h >= 0 ? h : -1;
    start_ = imagePoint(p);
    // Drags only when something is selected; a handle press with nothing selected does nothing
    // more.
    dragging_ = transformOriginal_.has_value();
    setFocus(Qt::MouseFocusReason);
    return;
  }
  if (!finishTextEditing(true)) return;
  setFocus(Qt::MouseFocusReason);
  if (!imageFrame().contains(p)) {
    selectedID_.clear();
    e->refresh();
    return;
  }
  start_ = imagePoint(p);
  int tool = e->activeTool();
  // In overlay mode only hits inside the capture region count, so annotations outside it cannot be
  // picked.
  if ((tool == 0 || tool == kTextTool) && (!e->overlayMode() || captureRect().contains(start_))) {
    if (std::optional<Json> hit = hitAnnotation(start_)) {
      selectedID_ = str(*hit, u"id");
      if (clickCount >= 2 && str(*hit, u"type") == QStringLiteral("text")) {
        beginEditingText(*hit);
      } else {
        transformOriginal_ = *hit;
        resizeHandle_ = -1;
        dragging_ = true;
      }
      e->syncTextControls();
      updateTextFrame();
      return;
    }
  }
  if (e->overlayMode()) {
    QRectF capture = captureRect();
    int r = QSSelectionHitTest(e->hasCaptureRegion(), capture, viewRectForImageRect(capture), start_, p);
    if (r != -3) {
      // Hover is refreshed first so that a click with no earlier move still finds the window under
      // the pointer.
      if (!e->hasCaptureRegion()) updateWindowHover(p);
      if (beginRegion(r, p, capture) && !e->hasCaptureRegion()) {
        // Before a region exists the pressed window is remembered; release decides between that
        // window and a dragged region.
        pressedWindowRect_ = hoveredWindowRect_;
        windowClickAnchor_ = p;
        draggedFromWindow_ = false;
      }
      selectedID_.clear();
      e->positionFloatingToolbar();
      update();
      resetCursor();
      return;
    }
  }
  selectedID_.clear();
  e->syncTextControls();
  if (tool == kTextTool) {
    e->addTextAtPoint(start_);
  } else if (tool != 0) {
    std::optional<Json> answer = e->shapeEvent(QStringLiteral("begin"), start_);
    // The shape gesture goes on only when the core's reply marks it active.
    dragging_ = answer && truthy(answer->find(u"active"));
  } else {
    update();
  }
}

void QSImageCanvas::mouseMoveEvent(QMouseEvent *event) {
  QPointF p = event->position();
  // Only left-button drags drive gestures; plain moves only update the window highlight.
  if (event->buttons() & Qt::LeftButton) {
    drag(p);
  } else {
    updateWindowHover(p);
  }
  resetCursor();
}

void QSImageCanvas::drag(const QPointF &p) {
  QSImageCanvasEditor *e = editor();
  if (!e) return;
  if (regionDragging()) {
    // A press on a window turns into a drag only after the pointer moves beyond a click, so small
    // jitter still picks the window.
    if (!pressedWindowRect_.isEmpty() && !draggedFromWindow_) {
      if (!QSSelectionMovedBeyondClick(windowClickAnchor_, p)) return;
      draggedFromWindow_ = true;
    }
    updateRegion(p);
    update();
    return;
  }
  if (!dragging_) return;
  if (transformOriginal_) {
    transformPreview_ = transformedAnnotationAt(imagePoint(p));
    e->syncTextControls();
    update();
    return;
  }
  std::optional<Json> answer = e->shapeEvent(QStringLiteral("move"), imagePoint(p));
  const Json *preview = answer ? answer->find(u"preview") : nullptr;
  // The preview is replaced on every move and cleared when the reply has none.
  pending_ = preview && preview->is_object() ? std::optional<Json>(*preview) : std::nullopt;
  update();
}

void QSImageCanvas::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) return QSSelectionSurface::mouseReleaseEvent(event);
  // A press on a text handle grabbed the pointer so the drag reaches the canvas; the gesture ends here.
  releaseGrabs();
  release(event->position());
  resetCursor();
}

void QSImageCanvas::release(const QPointF &p) {
  QSImageCanvasEditor *e = editor();
  if (!e) return;
  if (regionDragging()) {
    QRectF region;
    bool ok;
    // A dragged region wins unless the press was on a window and the pointer never left the click
    // distance.
    if (pressedWindowRect_.isEmpty() || draggedFromWindow_ || QSSelectionMovedBeyondClick(windowClickAnchor_, p)) {
      ok = finishRegion(p, &region);
    } else {
      // A click on a window: its visible rectangle is the region.
      region = selectionContentRect(pressedWindowRect_);
      ok = !region.isEmpty();
      cancelRegion();
    }
    pressedWindowRect_ = QRectF();
    hoveredWindowRect_ = QRectF();
    // Without a region, the highlight follows the pointer again.
    if (ok)
      e->setCaptureRegion(region);
    else
      updateWindowHover(p);
    update();
    e->positionFloatingToolbar();
    updateTextFrame();
    return;
  }
  if (!dragging_) return;
  if (transformOriginal_) {
    dragging_ = false;
    // Without a preview the pointer never moved, so nothing is sent.
    if (transformPreview_) {
      Json transformed = transformedAnnotationAt(imagePoint(p));
      // Only a changed annotation becomes an update command, so clicking a selection sends
      // nothing.
      if (transformed != *transformOriginal_)
        e->applyCommand(Json(JsonObject{{u"type", Json(u"update")}, {u"id", json(selectedID_)}, {u"patch", transformed}}));
    }
    transformOriginal_.reset();
    transformPreview_.reset();
    updateTextFrame();
    e->syncTextControls();
    return;
  }
  dragging_ = false;
  // pending_ is cleared whether or not the end reply carries a command, so the preview always
  // disappears.
  std::optional<Json> answer = e->shapeEvent(QStringLiteral("end"), imagePoint(p));
  pending_.reset();
  const Json *command = answer ? answer->find(u"command") : nullptr;
  if (command && command->is_object()) e->applyCommand(*command);
  update();
}

void QSImageCanvas::updateWindowHover(const QPointF &p) {
  QSImageCanvasEditor *e = editor();
  if (!e || !e->overlayMode() || e->hasCaptureRegion() || regionDragging()) return;
  const QSWindowCandidate *c = windowCandidateAtPoint(p);
  QRectF hovered = c ? c->rect : QRectF();
  if (hovered != hoveredWindowRect_) {
    hoveredWindowRect_ = hovered;
    update();
  }
}

void QSImageCanvas::enterEvent(QEnterEvent *event) {
  updateWindowHover(event->position());
  resetCursor();
  QSSelectionSurface::enterEvent(event);
}

void QSImageCanvas::leaveEvent(QEvent *event) {
  if (!hoveredWindowRect_.isEmpty()) {
    hoveredWindowRect_ = QRectF();
    update();
  }
  QSSelectionSurface::leaveEvent(event);
}

// Resets every gesture state at once and tells the core to cancel any shape; Escape uses it during
// a drag.
void QSImageCanvas::cancelGesture() {
  releaseGrabs();
  QSImageCanvasEditor *e = editor();
  if (!e) return;
  e->shapeEvent(QStringLiteral("cancel"), QPointF());
  dragging_ = false;
  pending_.reset();
  transformOriginal_.reset();
  transformPreview_.reset();
  pressedWindowRect_ = QRectF();
  cancelRegion();
  e->positionFloatingToolbar();
  updateTextFrame();
  e->syncTextControls();
  update();
}

// ---- keys

bool QSImageCanvas::performKeyEquivalent(QKeyEvent *event) {
  QSImageCanvasEditor *e = editor();
  if (!e || !hasFocus()) return false;
  uint32_t flags = keys::flagsFromQt(event->modifiers());
  // Command must be the only one of Control, Option and Command held; Shift is allowed.
  if ((flags & (keys::kControlFlag | keys::kOptionFlag | keys::kCommandFlag)) != keys::kCommandFlag) return false;
  std::optional<int> code = keys::codeOfEvent(*event);
  if (code == keys::kZ) {
    // Shift-Z redoes and Z undoes, both through toolbar items; C confirms.
    e->activateToolbarItem((flags & keys::kShiftFlag) ? QStringLiteral("host.redo") : QStringLiteral("host.undo"));
    return true;
  }
  if (code == keys::kC) {
    e->confirm();
    return true;
  }
  return false;
}

bool QSImageCanvas::event(QEvent *event) {
  // Accepting the override delivers Command-Z and Command-C to keyPressEvent instead of
  // application shortcuts.
  if (event->type() == QEvent::ShortcutOverride) {
    auto *key = static_cast<QKeyEvent *>(event);
    uint32_t flags = keys::flagsFromQt(key->modifiers());
    std::optional<int> code = keys::codeOfEvent(*key);
    if ((flags & (keys::kControlFlag | keys::kOptionFlag | keys::kCommandFlag)) == keys::kCommandFlag &&
        (code == keys::kZ || code == keys::kC)) {
      event->accept();
      return true;
    }
  }
  return QSSelectionSurface::event(event);
}

void QSImageCanvas::keyPressEvent(QKeyEvent *event) {
  QSImageCanvasEditor *e = editor();
  if (!e) return QSSelectionSurface::keyPressEvent(event);
  if (performKeyEquivalent(event)) return;
  std::optional<int> code = keys::codeOfEvent(*event);
  bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
  bool selection = !selectedID_.isEmpty();
  switch (code.value_or(-1)) {
    case keys::kTab:
      if (QWidget *toolbar = e->toolbar()) toolbar->setFocus(Qt::TabFocusReason);
      // Tab moves focus to the toolbar and also forwards the key to the toolbar handler.
      e->handleToolbarEvent(Json(JsonObject{{u"type", Json(u"key")}, {u"key", Json(u"Tab")}, {u"shift", Json(shift)}, {u"mod", Json(false)}}));
      return;
    case keys::kReturn:
    case keys::kKeypadEnter:
      e->confirm();
      return;
    case keys::kEscape:
      // Escape unwinds one level at a time: a running gesture, then the selection (only once an
      // open text edit commits), then the whole editor.
      if (dragging_ || regionDragging() || transformOriginal_) {
        cancelGesture();
      } else if (selection) {
        if (finishTextEditing(true)) {
          selectedID_.clear();
          e->refresh();
        }
      } else {
        e->cancel();
      }
      return;
    case keys::kDelete:
    case keys::kForwardDelete:
      if (selection) return deleteSelection();
      break;
    case keys::kLeftArrow:
    case keys::kRightArrow:
    case keys::kDownArrow:
    case keys::kUpArrow:
      if (selection) {
        // Arrows nudge by 1 image unit, or by 10 with Shift held.
        double step = shift ? 10 : 1;
        double dx = *code == keys::kLeftArrow ? -step : *code == keys::kRightArrow ? step : 0;
        double dy = *code == keys::kUpArrow ? -step : *code == keys::kDownArrow ? step : 0;
        return nudgeSelection(dx, dy);
      }
      break;
    default:
      break;
  }
  QSSelectionSurface::keyPressEvent(event);
}

void QSImageCanvas::deleteSelection() {
  QSImageCanvasEditor *e = editor();
  if (!e || selectedID_.isEmpty()) return;
  // The selection is cleared only when the core accepts the removal.
  if (e->applyCommand(Json(JsonObject{{u"type", Json(u"remove")}, {u"ids", Json(JsonArray{json(selectedID_)})}}))) {
    selectedID_.clear();
    e->refresh();
  }
}

void QSImageCanvas::nudgeSelection(double dx, double dy) {
  QSImageCanvasEditor *e = editor();
  std::optional<Json> selected = selectedAnnotation();
  if (!e || !selected) return;
  // A nudge is a move from anchor (0,0) to (dx,dy), so the delta passes through unchanged.
  std::optional<Json> moved = coreTransform(*selected, QPointF(0, 0), QPointF(dx, dy), -1);
  if (!moved) return;
  e->applyCommand(Json(JsonObject{{u"type", Json(u"update")}, {u"id", json(selectedID_)}, {u"patch", *moved}}));
}

// ---- in-place text

bool QSImageCanvas::finishTextEditing(bool commit) {
  QSImageCanvasEditor *e = editor();
  return e ? e->finishSharedText(commit) : false;
}

void QSImageCanvas::updateTextFrame() {
  // The text host follows the selection frame in view coordinates, and the view fills the host.
  if (textView_ && textHost_ && textDraft_) {
    QRectF frame = selectionFrame();
    textHost_->setGeometry(frame.toAlignedRect());
    textView_->setGeometry(QRect(QPoint(0, 0), textHost_->size()));
  }
  update();
  resetCursor();
}

void QSImageCanvas::resizeEvent(QResizeEvent *event) {
  QSSelectionSurface::resizeEvent(event);
  updateTextFrame();
  if (QSImageCanvasEditor *e = editor()) e->positionFloatingToolbar();
}

// Presses on a selection handle or its border band reach the canvas even over the text view.
bool QSImageCanvas::eventFilter(QObject *watched, QEvent *event) {
  if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) &&
      watched->isWidgetType()) {
    auto *mouse = static_cast<QMouseEvent *>(event);
    // The global position is mapped back so the handle test works in canvas coordinates, whichever
    // child got the press.
    QPointF p = mapFromGlobal(mouse->globalPosition());
    if (handleAtPoint(p) >= 0 || selectionBorderAtPoint(p)) {
      press(p, event->type() == QEvent::MouseButtonDblClick ? 2 : 1);
      // The grab keeps the following moves and the release on the canvas; mouseReleaseEvent lets
      // it go.
      grabMouse();
      return true;
    }
  }
  return QSSelectionSurface::eventFilter(watched, event);
}

// ---- drawing

Json QSImageCanvas::documentForDrawing() const {
  // Assumes an editor; paintEvent calls this only after checking for one.
  const Json &document = editor()->document();
  Json out = document;
  const Json *annotations = document.find(u"annotations");
  if (!annotations || !annotations->is_array() || selectedID_.isEmpty()) return out;
  // The selected annotation is swapped for the transform preview or text draft, or left out while
  // the in-place text view draws it.
  std::optional<Json> replacement = transformPreview_ ? transformPreview_ : textDraft_;
  JsonArray list;
  for (const Json &a : annotations->as_array()) {
    if (str(a, u"id") != selectedID_) {
      list.push_back(a);
    } else if (textView_) {
      continue;  // the in-place text view shows it
    } else {
      list.push_back(replacement ? *replacement : a);
    }
  }
  out.set(u"annotations", Json(std::move(list)));
  return out;
}

QSImageCanvas::Decoration QSImageCanvas::overlayDecoration() const {
  Decoration d;
  QSImageCanvasEditor *e = editor();
  if (!e || !e->overlayMode()) return d;
  QRectF highlighted;
  // A hovered window while choosing, or a pressed window not yet dragged, takes over the
  // decoration with no handles or hint; its size is reported in image units.
  if (!e->hasCaptureRegion() && !regionDragging())
    highlighted = hoveredWindowRect_;
  else if (regionDragging() && !pressedWindowRect_.isEmpty() && !draggedFromWindow_)
    highlighted = pressedWindowRect_;
  if (!highlighted.isEmpty()) {
    d.region = highlighted;
    d.dimensions = selectionContentRect(highlighted).size();
    return d;
  }
  QRectF capture = captureRect();
  d.region = viewRectForImageRect(capture);
  d.dimensions = capture.size();
  d.handles = true;
  // The longer hint is used only when there are window candidates.
  if (!e->hasCaptureRegion() && !regionDragging())
    d.hint = windowCandidates().empty() ? QStringLiteral("拖动框选截图范围 · Esc 取消")
                                        : QStringLiteral("拖动框选或单击窗口 · Esc 取消");
  return d;
}

void QSImageCanvas::paintEvent(QPaintEvent *) {
  QPainter p(this);
  QSImageCanvasEditor *e = editor();
  QRectF frame = e ? imageFrame() : QRectF();
  double docW = e ? documentNumber(u"width") : 0;
  // The backdrop shows only where the image leaves room (never under a full-screen overlay).
  double scale = docW > 0 ? frame.width() / docW : 0;
  QRectF drawn(frame.topLeft(), QSizeF(docW * scale, (e ? documentNumber(u"height") : 0) * scale));
  // Any part of the widget outside the drawn image gets the palette's mid colour.
  if (!drawn.contains(QRectF(rect()))) p.fillRect(rect(), palette().color(QPalette::Mid));
  if (!e) return;
  if (docW > 0 && !frame.isEmpty()) {
    p.save();
    p.translate(frame.topLeft());
    p.scale(frame.width() / docW, frame.width() / docW);
    const Json *pending = pending_ ? &*pending_ : nullptr;
    // While the text view shows the draft, its rectangle is passed as excluded.
    QRectF excluded = textView_ && textDraft_ ? QSAnnotationRect(*textDraft_) : QRectF();
    QSDrawImage(p, e->image(), documentForDrawing(), pending, excluded);
    p.restore();
  }
  if (e->overlayMode()) {
    Decoration d = overlayDecoration();
    drawRegion(p, d.region, d.dimensions, d.handles, d.hint);
  }
  std::optional<Json> selected = selectedAnnotation();
  if (selected) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    if (!isArrow(*selected)) {
      p.setPen(QPen(accentColor(), 1));
      p.setBrush(Qt::NoBrush);
      p.drawRect(selectionFrame().adjusted(-1, -1, 1, 1));
    }
    p.setPen(QPen(accentColor(), 1));
    p.setBrush(QColor::fromRgbF(0.98f, 0.96f, 0.92f, 1));
    for (int h : selectionHandles()) {
      QPointF c = selectionHandlePoint(h);
      p.drawRoundedRect(QRectF(c.x() - 3, c.y() - 3, 6, 6), 1, 1);
    }
    p.restore();
  }
  // painted is emitted after every paint.
  emit painted();
}

// ---- cursors

std::vector<QSImageCanvas::CursorRect> QSImageCanvas::cursorRects() const {
  std::vector<CursorRect> rects;
  QSImageCanvasEditor *e = editor();
  if (!e) return rects;
  auto add = [&](const QRectF &r, Qt::CursorShape shape) { rects.push_back({r, shape}); };
  // Before a region exists, the whole overlay is a crosshair for choosing one.
  if (e->overlayMode() && !e->hasCaptureRegion()) {
    add(QRectF(rect()), Qt::CrossCursor);
  } else {
    QRectF region;
    if (e->overlayMode()) {
      region = viewRectForImageRect(captureRect());
    } else if (const Json *v = e->document().find(u"viewport"); v && v->is_object()) {
      region = viewRectForImageRect(QRectF(num(*v, u"x"), num(*v, u"y"), num(*v, u"width"), num(*v, u"height")));
    }
    int tool = e->activeTool();
    if (tool == kTextTool)
      add(region, Qt::IBeamCursor);
    else if (tool != 0)
      add(region, Qt::CrossCursor);
    // Region handles in overlay mode get 12-point squares.
    if (e->overlayMode())
      for (int h = 0; h < 8; ++h) {
        QPointF c = QSSelectionHandlePoint(h, region);
        add(QRectF(c.x() - 6, c.y() - 6, 12, 12), Qt::CrossCursor);
      }
  }
  if (std::optional<Json> selected = selectedAnnotation()) {
    QRectF frame = selectionFrame();
    if (!isArrow(*selected)) add(frame.adjusted(-4, -4, 4, 4), Qt::OpenHandCursor);
    // Inside the selection, from 6 points in, the text view gets an I-beam while the border band
    // keeps the open hand.
    if (textView_) add(frame.adjusted(6, 6, -6, -6), Qt::IBeamCursor);
    for (int h : selectionHandles()) {
      QPointF c = selectionHandlePoint(h);
      // Handles 1 and 5 resize vertically and 3 and 7 horizontally; corners and arrow ends get a
      // crosshair.
      Qt::CursorShape shape = (h == 1 || h == 5) ? Qt::SizeVerCursor : (h == 3 || h == 7) ? Qt::SizeHorCursor : Qt::CrossCursor;
      add(QRectF(c.x() - 6, c.y() - 6, 12, 12), shape);
    }
  }
  // Clipped to the view, and the floating toolbar keeps its own cursor.
  QWidget *toolbar = e->floatingToolbar();
  QRectF cut = toolbar && toolbar->isVisible() ? QRectF(toolbar->geometry()) : QRectF();
  std::vector<CursorRect> out;
  for (const CursorRect &c : rects) {
    QRectF clipped = c.rect.intersected(QRectF(rect()));
    if (clipped.isEmpty()) continue;
    // Rectangles under the visible floating toolbar are split into the parts around it.
    for (const QRectF &piece : cut.isEmpty() ? std::vector<QRectF>{clipped} : cutOut(clipped, cut))
      out.push_back({piece, c.shape});
  }
  return out;
}

QString QSImageCanvas::cursorNameAt(const QPointF &p) const {
  Qt::CursorShape shape = Qt::ArrowCursor;
  // The last rectangle that holds the point wins.
  for (const CursorRect &c : cursorRects())
    if (c.rect.contains(p)) shape = c.shape;
  return cursorName(shape);
}

void QSImageCanvas::resetCursor() {
  // The same last-match rule as cursorNameAt, at the current pointer; setCursor runs only when the
  // shape changes.
  QPointF p = mapFromGlobal(QCursor::pos());
  Qt::CursorShape shape = Qt::ArrowCursor;
  for (const CursorRect &c : cursorRects())
    if (c.rect.contains(p)) shape = c.shape;
  if (cursor().shape() != shape) setCursor(shape);
}

bool QSImageCanvas::beginEditingText(const Json &annotation) {
  QSImageCanvasEditor *e = editor();
  // Editing needs the text tool enabled and any earlier edit committed first.
  if (!e || !e->isToolEnabled(kTextTool) || !finishTextEditing(true)) return false;
  QString id = str(annotation, u"id");
  bool existing = false;
  if (const Json *annotations = e->document().find(u"annotations"); annotations && annotations->is_array())
    for (const Json &a : annotations->as_array())
      if (!id.isEmpty() && str(a, u"id") == id) existing = true;
  if (!e->beginTextTransaction(existing ? 2 : 1, annotation)) return false;
  QString editId = QSTakeString(capture_text_text(e->imageSession(), e->textEdit(), 0));
  // The core's edit id wins; the annotation's id is used when that is empty.
  selectedID_ = editId.isEmpty() ? id : editId;
  removeTextView();
  auto *host = new QWidget(this);
  auto *view = new QSInlineTextView(this, host);
  textHost_ = host;
  textView_ = view;
  // Both the host and the viewport are filtered, so presses on handles over the text still reach
  // press.
  host->installEventFilter(this);
  view->viewport()->installEventFilter(this);
  // The callbacks hold weak pointers, so events arriving after the canvas or editor is gone do
  // nothing.
  QPointer<QObject> weakEditor = editorObject_;
  QPointer<QSImageCanvas> self(this);
  view->setOnEdit([weakEditor, self](const Json &event) {
    return weakEditor && self && self->editor_ ? self->editor_->sendTextEvent(event) : false;
  });
  view->setOnAction([weakEditor, self](const QString &action) {
    if (!weakEditor || !self || !self->editor_) return;
    if (action == QStringLiteral("commit")) {
      // Commit refreshes the text controls only when finishing succeeds; cancel always refreshes.
      if (self->finishTextEditing(true)) self->editor_->syncTextControls();
    } else if (action == QStringLiteral("cancel")) {
      self->finishTextEditing(false);
      self->editor_->refresh();
    }
  });
  host->show();
  view->show();
  updateTextFrame();
  e->syncSharedText();
  e->syncTextControls();
  view->setFocus(Qt::OtherFocusReason);
  return true;
}

void QSImageCanvas::removeTextView() {
  releaseGrabs();
  // The host is scheduled for deletion and also hidden at once; both pointers are cleared so
  // nothing reaches them afterward.
  if (textHost_) textHost_->deleteLater();
  if (textHost_) textHost_->hide();
  textHost_ = nullptr;
  textView_ = nullptr;
  update();
}

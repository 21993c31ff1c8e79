// The capture's part of the test driver: the fake desktop, frozen images, commands and
// selections of the overlays, renders and text heights, and the "capture" dump key.
#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>

#include "native/app/QSTestDriver.h"
#include "native/capture/QSAnnotationRenderer.h"
#include "native/capture/QSCaptureController.h"
#include "native/capture/QSImageEditorController.h"
#include "native/canvas/QSSharedCanvas.h"
#include "platform/fake_screen_capture.h"
#include "platform/files.h"
#include "platform/images.h"

using namespace qs::platform;

namespace {

// Encodes a rect as the array [x, y, width, height].
Json rectJson(const QRectF &r) { return Json(JsonArray{Json(r.x()), Json(r.y()), Json(r.width()), Json(r.height())}); }

// Returns nullopt unless the value is an array of exactly four numbers.
std::optional<QRectF> rectOf(const Json *v) {
  if (!v || !v->is_array() || v->as_array().size() != 4) return std::nullopt;
  double n[4];
  for (size_t i = 0; i < 4; ++i) {
    if (!v->as_array()[i].is_number()) return std::nullopt;
    n[i] = v->as_array()[i].as_number();
  }
  return QRectF(n[0], n[1], n[2], n[3]);
}

// These records accumulate for the whole run. A shared_ptr holds them, and the render and
// textHeight steps and their dump keys all capture it, so it lives as long as any of them.
struct CaptureRecords {
  JsonArray renders;
  JsonArray textHeights;
};

// The overlay an "overlay" member names; null after a bad step was recorded.
QSImageEditorController *overlayOf(const QSStep &s, QSCaptureController &controller) {
  const Json *i = s.argument().find(u"overlay");
  // Accepts only a non-negative whole number. A non-integer such as 1.5 casts to 1, which differs
  // from 1.5, so the step fails.
  if (!i || !i->is_number() || i->as_number() < 0 || i->as_number() != static_cast<double>(static_cast<int>(i->as_number()))) {
    s.fail(QStringLiteral("\"overlay\" must be an index"));
    return nullptr;
  }
  size_t index = static_cast<size_t>(i->as_number());
  // An index at or past the overlay count fails the step.
  if (index >= controller.overlays().size()) {
    s.fail(QStringLiteral("no overlay ") + QString::number(index));
    return nullptr;
  }
  return controller.overlays()[index].editor;
}

// A document the renderer can draw: an object with a size it accepts and annotation objects.
bool acceptableDocument(const Json &d, QSize *size) {
  if (!d.is_object()) return false;
  const Json *w = d.find(u"width"), *h = d.find(u"height"), *a = d.find(u"annotations");
  if (!w || !h || !w->is_number() || !h->is_number()) return false;
  double wd = w->as_number(), hd = h->as_number();
  // Width and height must be whole numbers.
  if (wd != std::floor(wd) || hd != std::floor(hd)) return false;
  // Each side is capped at 1e9 before the int cast, so the cast stays in range. For example, 5e12
  // becomes 1e9 and is then judged by the image limits.
  if (!ImageLimits{kQSEditorMaxSide, kQSEditorMaxPixels}.accepts(static_cast<int>(std::min(wd, 1e9)),
                                                                 static_cast<int>(std::min(hd, 1e9))))
    return false;
  // annotations may be absent. When present, it must be an array whose every element is an object.
  if (a && !a->is_array()) return false;
  if (a)
    for (const Json &e : a->as_array())
      if (!e.is_object()) return false;
  *size = QSize(static_cast<int>(wd), static_cast<int>(hd));
  return true;
}

// Reports one overlay. hover is present only for a nonempty hovered window rect. label, which
// comes from the selection's dimensions, takes precedence over hint. cursor falls back to "arrow"
// when there is no canvas; otherwise it names the cursor at the real pointer position mapped into
// the canvas. key is true when the overlay's window is the active window.
Json overlayJson(const QSCaptureController::Overlay &o) {
  QSImageEditorController *e = o.editor;
  QSImageCanvas *canvas = e->canvas();
  QWidget *window = e->window();
  JsonArray windows;
  for (const QSWindowCandidate &c : o.snapshot.windows)
    windows.push_back(Json(JsonObject{{u"windowId", Json(static_cast<double>(c.windowID))}, {u"rect", rectJson(c.rect)}}));
  Json hover, hint, label;
  Json cursor = Json(u"arrow");
  if (canvas) {
    if (!canvas->hoveredWindowRect().isEmpty()) hover = rectJson(canvas->hoveredWindowRect());
    QSImageCanvas::Decoration d = canvas->overlayDecoration();
    if (!d.region.isEmpty())
      label = json(QSSelectionSurface::sizeLabelText(d.dimensions));
    else if (!d.hint.isEmpty())
      hint = json(d.hint);
    cursor = json(canvas->cursorNameAt(canvas->mapFromGlobal(QCursor::pos())));
  }
  return Json(JsonObject{{u"displayId", Json(static_cast<double>(o.snapshot.display.id))},
                         {u"frame", rectJson(o.snapshot.display.frame)},
                         {u"geometry", window ? rectJson(QRectF(window->geometry())) : Json()},
                         {u"imageSize", Json(JsonArray{Json(e->image().width()), Json(e->image().height())})},
                         {u"key", Json(window && QApplication::activeWindow() == window)},
                         {u"shownIndex", Json(o.shownIndex)},
                         {u"windows", Json(std::move(windows))},
                         {u"hasCaptureRegion", Json(e->hasCaptureRegion())},
                         {u"document", e->document()},
                         {u"selectedId", canvas && !canvas->selectedID().isEmpty() ? json(canvas->selectedID()) : Json()},
                         {u"hover", hover},
                         {u"hint", hint},
                         {u"label", label},
                         {u"cursor", cursor}});
}

// Every image editor, oldest first: the overlays, then the normal editor.
std::vector<QSImageEditorController *> editorsOf(QSCaptureController &controller) {
  std::vector<QSImageEditorController *> out;
  for (const QSCaptureController::Overlay &o : controller.overlays()) out.push_back(o.editor);
  // The normal editor is appended only when it is not already one of the overlays, so no editor is
  // listed twice.
  if (QSImageEditorController *e = controller.editor();
      e && std::find(out.begin(), out.end(), e) == out.end())
    out.push_back(e);
  // Editors whose window no longer exists are dropped.
  std::erase_if(out, [](QSImageEditorController *e) { return !e->window(); });
  return out;
}

// The front editor: the active window's, else the newest.
QSImageEditorController *frontEditor(const QSStep &s, QSCaptureController &controller) {
  std::vector<QSImageEditorController *> editors = editorsOf(controller);
  // The active window takes priority. Otherwise the last entry is the newest, so the normal editor
  // comes before any overlay.
  for (QSImageEditorController *e : editors)
    if (e->window() == QApplication::activeWindow()) return e;
  if (editors.empty()) {
    s.fail(QStringLiteral("no image editor"));
    return nullptr;
  }
  return editors.back();
}

// Returns the numbers only when the value is an array of exactly count numbers, keeping their
// order.
std::optional<std::vector<double>> numbersOf(const Json &v, size_t count) {
  if (!v.is_array() || v.as_array().size() != count) return std::nullopt;
  std::vector<double> out;
  for (const Json &n : v.as_array()) {
    if (!n.is_number()) return std::nullopt;
    out.push_back(n.as_number());
  }
  return out;
}

// A left-button event on the canvas at an image point.
void sendMouse(QSImageCanvas *canvas, QEvent::Type type, const QPointF &imagePoint, Qt::MouseButtons buttons) {
  // The image point is mapped to view coordinates through a zero-size rect's top-left. Press and
  // release name the left button as the one that changed, a move names none, and buttons gives the
  // held state.
  QPointF view = canvas->viewRectForImageRect(QRectF(imagePoint, QSizeF(0, 0))).topLeft();
  QMouseEvent event(type, view, canvas->mapToGlobal(view), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                    buttons, Qt::NoModifier);
  QApplication::sendEvent(canvas, &event);
}

// A null content frame is reported as JSON null.
Json frameOrNull(QSImageEditorController *e, QWidget *view) {
  QRectF r = e->contentFrameOf(view);
  return r.isNull() ? Json() : rectJson(r);
}

Json editorJson(QSImageEditorController *e, QSCaptureController &controller) {
  // overlay remains -1, which is reported as null, for the normal editor.
  int overlay = -1;
  for (size_t i = 0; i < controller.overlays().size(); ++i)
    if (controller.overlays()[i].editor == e) overlay = static_cast<int>(i);
  Json edit;
  // edit is filled only while a text edit is open (nonzero handle). preview comes from the text
  // snapshot when it has one.
  if (e->textEdit()) {
    int session = e->imageSession(), handle = e->textEdit();
    const Json *preview = e->textSnapshot() ? e->textSnapshot()->find(u"previewAnnotation") : nullptr;
    edit = Json(JsonObject{{u"mode", Json(capture_text_value(session, handle, 1))},
                           {u"version", Json(capture_text_value(session, handle, 0))},
                           {u"panel", Json(JsonArray{Json(capture_text_value(session, handle, 13)),
                                                     Json(capture_text_value(session, handle, 14))})},
                           {u"preview", preview ? *preview : Json()},
                           {u"fields", json(e->textPropertyInputIds())}});
  }
  QSize content = e->contentSize();
  // In overlay mode, the properties area is found by its object name inside the window. Otherwise
  // it is the editor's properties canvas.
  QWidget *properties = e->overlayMode() ? e->window()->findChild<QWidget *>(QStringLiteral("editorPropertiesScroll"))
                                         : static_cast<QWidget *>(e->propertiesCanvas());
  return Json(JsonObject{
      {u"overlay", overlay >= 0 ? Json(overlay) : Json()},
      {u"hasRegion", Json(e->hasCaptureRegion())},
      {u"contentSize", Json(JsonArray{Json(content.width()), Json(content.height())})},
      {u"document", e->document()},
      {u"activeTool", Json(e->activeTool())},
      {u"activeToolIdentifier", json(e->activeToolIdentifier())},
      {u"activeCommand", json(e->activeCommand())},
      {u"toolbarItems", json(e->toolbarItems())},
      {u"toolbarContext", e->toolbarContext()},
      {u"status", Json(JsonObject{{u"text", json(e->statusText())}, {u"visible", Json(e->statusVisible())}})},
      {u"edit", edit},
      {u"frames", Json(JsonObject{{u"canvas", frameOrNull(e, e->canvas())},
                                  {u"toolbar", frameOrNull(e, e->toolbar())},
                                  {u"properties", frameOrNull(e, properties)},
                                  {u"status", frameOrNull(e, e->statusLabel())},
                                  {u"panel", frameOrNull(e, e->floatingToolbar())}})}});
}

// Every step here acts on the front editor and fails when no editor is open. Argument shapes are
// checked before any editor is looked up.
void registerEditorSteps(QSTestDriver &driver, QSCaptureController &controller) {
  driver.addStep(QStringLiteral("editorToolbar"), [&controller](const QSStep &s) {
    if (!s.argument().is_string()) return s.fail(QStringLiteral("editorToolbar needs an item id"));
    QSImageEditorController *e = frontEditor(s, controller);
    if (!e) return;
    e->activateToolbarItem(qstring(s.argument().as_string()));
    s.finish();
  });
  driver.addStep(QStringLiteral("editorAnnotate"), [&controller](const QSStep &s) {
    if (!s.argument().is_object()) return s.fail(QStringLiteral("editorAnnotate needs an annotation object"));
    QSImageEditorController *e = frontEditor(s, controller);
    if (!e) return;
    e->applyAnnotation(s.argument());
    s.finish();
  });
  driver.addStep(QStringLiteral("editorRegion"), [&controller](const QSStep &s) {
    std::optional<std::vector<double>> r = numbersOf(s.argument(), 4);
    if (!r) return s.fail(QStringLiteral("editorRegion needs [x, y, w, h]"));
    QSImageEditorController *e = frontEditor(s, controller);
    if (!e) return;
    e->setCaptureRegion(QRectF((*r)[0], (*r)[1], (*r)[2], (*r)[3]));
    s.finish();
  });
  driver.addStep(QStringLiteral("editorDrag"), [&controller](const QSStep &s) {
    std::optional<std::vector<double>> r = numbersOf(s.argument(), 4);
    if (!r) return s.fail(QStringLiteral("editorDrag needs [x1, y1, x2, y2]"));
    QSImageEditorController *e = frontEditor(s, controller);
    if (!e) return;
    // A QPointer is used because each event may close the editor and delete its canvas. The moves
    // stop, and the release is skipped, once it is gone.
    QPointer<QSImageCanvas> canvas = e->canvas();
    if (!canvas) return s.fail(QStringLiteral("the editor has no canvas"));
    QPointF from((*r)[0], (*r)[1]), to((*r)[2], (*r)[3]);
    sendMouse(canvas, QEvent::MouseButtonPress, from, Qt::LeftButton);
    // Four moves at quarter steps follow the press. From (0, 0) to (40, 20), the moves land at
    // (10, 5), (20, 10), (30, 15) and (40, 20), and then the button is released at the end point.
    for (int i = 1; i <= 4 && canvas; ++i) sendMouse(canvas, QEvent::MouseMove, from + (to - from) * (i / 4.0), Qt::LeftButton);
    if (canvas) sendMouse(canvas, QEvent::MouseButtonRelease, to, Qt::NoButton);
    s.finish();
  });
  driver.addStep(QStringLiteral("editorClick"), [&controller](const QSStep &s) {
    std::optional<std::vector<double>> r = numbersOf(s.argument(), 2);
    if (!r) return s.fail(QStringLiteral("editorClick needs [x, y]"));
    QSImageEditorController *e = frontEditor(s, controller);
    if (!e) return;
    QPointer<QSImageCanvas> canvas = e->canvas();
    if (!canvas) return s.fail(QStringLiteral("the editor has no canvas"));
    QPointF at((*r)[0], (*r)[1]);
    sendMouse(canvas, QEvent::MouseButtonPress, at, Qt::LeftButton);
    // The release is skipped if the press closed the canvas.
    if (canvas) sendMouse(canvas, QEvent::MouseButtonRelease, at, Qt::NoButton);
    s.finish();
  });
  driver.addDumpKey(QStringLiteral("editors"), [&controller] {
    JsonArray out;
    for (QSImageEditorController *e : editorsOf(controller)) out.push_back(editorJson(e, controller));
    return Json(std::move(out));
  });
}

}  // namespace

// fake is null when the capture is not a FakeScreenCapture. In that case the desktop step fails,
// and the capture dump reports null call counts and no reactivations.
void QSRegisterCaptureDriver(QSTestDriver &driver, QSCaptureController &controller, ScreenCapture &capture) {
  auto records = std::make_shared<CaptureRecords>();
  auto *fake = qobject_cast<FakeScreenCapture *>(&capture);
  registerEditorSteps(driver, controller);

  driver.addStep(QStringLiteral("desktop"), [fake](const QSStep &s) {
    if (!s.argument().is_string()) return s.fail(QStringLiteral("desktop needs a path"));
    if (!fake) return s.fail(QStringLiteral("no fake desktop in this run"));
    QString error;
    std::optional<FakeDesktop> desktop = FakeDesktop::read(qstring(s.argument().as_string()), &error);
    if (!desktop) return s.fail(QStringLiteral("unreadable fake desktop: ") + error);
    fake->replace(std::move(*desktop));
    s.finish();
  });
  // Writes the named overlay's frozen screen as PNG, replacing the file atomically. An empty PNG
  // fails the step.
  driver.addStep(QStringLiteral("snapshot"), [&controller](const QSStep &s) {
    const Json *path = s.argument().find(u"path");
    if (!path || !path->is_string()) return s.fail(QStringLiteral("snapshot needs {\"overlay\", \"path\"}"));
    QSImageEditorController *editor = overlayOf(s, controller);
    if (!editor) return;
    for (const QSCaptureController::Overlay &o : controller.overlays()) {
      if (o.editor != editor) continue;
      const QByteArray &png = o.snapshot.png();
      if (png.isEmpty()) return s.fail(QStringLiteral("the frozen screen could not be encoded"));
      QString error;
      if (!writeFileAtomically(qstring(path->as_string()), png, &error)) return s.fail(error);
    }
    s.finish();
  });
  driver.addStep(QStringLiteral("command"), [&controller](const QSStep &s) {
    const Json *command = s.argument().find(u"command");
    if (!command || !command->is_object()) return s.fail(QStringLiteral("command needs {\"overlay\", \"command\": {…}}"));
    QSImageEditorController *editor = overlayOf(s, controller);
    if (!editor) return;
    editor->applyCommand(*command);
    s.finish();
  });
  // A null id clears the selection. The repaint makes the change visible.
  driver.addStep(QStringLiteral("select"), [&controller](const QSStep &s) {
    const Json *id = s.argument().find(u"id");
    if (!id || !(id->is_null() || id->is_string())) return s.fail(QStringLiteral("select needs {\"overlay\", \"id\"}"));
    QSImageEditorController *editor = overlayOf(s, controller);
    if (!editor) return;
    if (!editor->canvas()) return s.fail(QStringLiteral("the overlay has no canvas"));
    editor->canvas()->setSelectedID(id->is_null() ? QString() : qstring(id->as_string()));
    editor->canvas()->update();
    s.finish();
  });
  // The optional excluded entry defaults to an empty rect, but a malformed one fails the step.
  // Once the arguments pass, a problem during the render does not fail the step: it is recorded in
  // renders with ok false. record always finishes the step.
  driver.addStep(QStringLiteral("render"), [records](const QSStep &s) {
    const Json &a = s.argument();
    const Json *image = a.find(u"image"), *document = a.find(u"document"), *out = a.find(u"out");
    const Json *excludedJson = a.find(u"excluded");
    std::optional<QRectF> excluded = excludedJson ? rectOf(excludedJson) : QRectF();
    if (!image || !image->is_string() || !document || !out || !out->is_string() || !excluded)
      return s.fail(QStringLiteral("render needs {\"image\", \"document\", \"out\", \"excluded\" (optional)}"));
    QString outPath = qstring(out->as_string());
    auto record = [&](const QString &error) {
      records->renders.push_back(
          Json(JsonObject{{u"out", json(outPath)}, {u"ok", Json(error.isNull())}, {u"error", jsonOrNull(error)}}));
      s.finish();
    };
    std::optional<QImage> pixels =
        decodeImageFile(qstring(image->as_string()), ImageLimits{kQSEditorMaxSide, kQSEditorMaxPixels});
    if (!pixels) return record(QStringLiteral("unreadable or oversized image"));
    QSize size;
    if (!acceptableDocument(*document, &size)) return record(QStringLiteral("refused document"));
    // The output is sized by the document, not by the image, and starts fully transparent.
    QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) return record(QStringLiteral("no memory for the render"));
    canvas.fill(Qt::transparent);
    {
      QPainter p(&canvas);
      QSDrawImage(p, *pixels, *document, nullptr, *excluded);
    }
    std::optional<QByteArray> png = encodePng(canvas, 6);
    QString error;
    if (!png) return record(QStringLiteral("the render could not be encoded"));
    if (!writeFileAtomically(outPath, *png, &error)) return record(error);
    record(QString());
  });
  // Each height is appended in call order to the textHeights dump.
  driver.addStep(QStringLiteral("textHeight"), [records](const QSStep &s) {
    if (!s.argument().is_object()) return s.fail(QStringLiteral("textHeight needs an annotation object"));
    records->textHeights.push_back(Json(QSTextHeight(s.argument())));
    s.finish();
  });

  driver.addDumpKey(QStringLiteral("renders"), [records] { return Json(records->renders); });
  driver.addDumpKey(QStringLiteral("textHeights"), [records] { return Json(records->textHeights); });
  // Summarizes the session: its id or null, whether snapshots are pending, busy, every overlay,
  // the normal editor's image size, the fake's request counts, and the pids reactivated so far.
  driver.addDumpKey(QStringLiteral("capture"), [&controller, fake] {
    JsonArray overlays;
    for (const QSCaptureController::Overlay &o : controller.overlays()) overlays.push_back(overlayJson(o));
    Json editor;
    if (QSImageEditorController *e = controller.editor())
      editor = Json(JsonObject{{u"imageSize", Json(JsonArray{Json(e->image().width()), Json(e->image().height())})}});
    JsonArray reactivated;
    if (fake)
      for (int64_t pid : fake->reactivated()) reactivated.push_back(Json(pid));
    Json calls(JsonObject{{u"permissionRequests", fake ? Json(fake->permissionRequests()) : Json()},
                          {u"screenshotRequests", fake ? Json(fake->screenshotRequests()) : Json()}});
    return Json(JsonObject{{u"session", jsonOrNull(controller.captureSession())},
                           {u"pending", Json(controller.snapshotsPending())},
                           {u"busy", Json(controller.busy())},
                           {u"overlays", Json(std::move(overlays))},
                           {u"editor", editor},
                           {u"calls", calls},
                           {u"reactivated", Json(std::move(reactivated))}});
  });
}

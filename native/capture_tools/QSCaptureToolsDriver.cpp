// The capture tools' part of the test driver that needs the host: the pin switch, the text
// tools of the front image editor, its close button, and scrolling captures.
#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QWidget>
#include <cmath>

#include "native/app/QSNativeHost.h"
#include "native/app/QSTestDriver.h"
#include "native/capture/QSCaptureController.h"
#include "native/capture/QSImageEditorController.h"
#include "native/capture_tools/QSScrollCaptureController.h"
#include "platform/defaults_suite.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/screen_geometry.h"

using namespace qs::platform;

namespace {

Json rectJson(const QRectF &r) { return Json(JsonArray{Json(r.x()), Json(r.y()), Json(r.width()), Json(r.height())}); }

// The front image editor: the active window's editor, else the newest open one.
QSImageEditorController *frontEditor(QSNativeHost &host) {
  // Editors come from every overlay, then from the controller's own editor, which therefore counts
  // as the newest.
  auto *capture = dynamic_cast<QSCaptureController *>(host.captureController());
  if (!capture) return nullptr;
  std::vector<QSImageEditorController *> editors;
  for (const QSCaptureController::Overlay &o : capture->overlays())
    if (o.editor) editors.push_back(o.editor);
  if (capture->editor()) editors.push_back(capture->editor());
  QWidget *active = QApplication::activeWindow();
  // The editor whose window is active wins; otherwise the last one collected is used.
  for (QSImageEditorController *e : editors)
    if (active && e->window() == active) return e;
  return editors.empty() ? nullptr : editors.back();
}

// Shared by the scrollCapture step and its dump key; completions accumulate for as long as the
// registration lives.
struct ScrollRun {
  std::unique_ptr<QSScrollCaptureController> controller;
  JsonArray completions;
};

}  // namespace

void QSRegisterCaptureToolsDriverHooks(QSTestDriver &driver, QSNativeHost &host) {
  driver.addStep(QStringLiteral("pinFeature"), [&host](const QSStep &s) {
    if (!s.argument().is_bool()) {
      s.fail(QStringLiteral("\"pinFeature\" takes true or false"));
      return;
    }
    bool enabled = s.argument().as_bool();
    // The settings window's switch: the pinned images follow it and the menu items are gated.
    host.pinnedImages()->setEnabled(enabled);
    host.defaults().set(QStringLiteral("feature.pin.enabled"), Json(enabled));
    host.updatePinCapability();
    s.finish();
  });
  driver.addStep(QStringLiteral("textTool"), [&host](const QSStep &s) {
    const Json &a = s.argument();
    QString kind = a.is_string() ? qstring(a.as_string()) : QString();
    if (kind != QStringLiteral("recognize") && kind != QStringLiteral("translate")) {
      s.fail(QStringLiteral("\"textTool\" takes \"recognize\" or \"translate\""));
      return;
    }
    QSImageEditorController *editor = frontEditor(host);
    if (!editor) {
      s.fail(QStringLiteral("no image editor"));
      return;
    }
    host.runTextToolInEditor(editor, kind == QStringLiteral("translate"));
    s.finish();
  });
  // The previous editorClose handler is captured before this one replaces it, and it runs when
  // there is no editor here.
  driver.addStep(QStringLiteral("editorClose"), [&host, next = driver.step(QStringLiteral("editorClose"))](const QSStep &s) {
    QSImageEditorController *editor = frontEditor(host);
    if (!editor || !editor->window()) {
      if (next) return next(s);
      s.fail(QStringLiteral("no editor"));
      return;
    }
    editor->window()->close();
    s.finish();
  });

  // One run object for both closures: the step writes to it and the dump key reads it.
  auto run = std::make_shared<ScrollRun>();
  driver.addStep(QStringLiteral("scrollCapture"), [&host, run](const QSStep &s) {
    const Json &a = s.argument();
    // A string argument sends a command to the current controller, and an object argument starts a
    // new capture.
    if (a.is_string()) {
      QString command = qstring(a.as_string());
      QSScrollCaptureController *c = run->controller.get();
      if (!c) {
        s.fail(QStringLiteral("no scrolling capture"));
        return;
      }
      if (command == QStringLiteral("retry"))
        c->retry();
      else if (command == QStringLiteral("finish"))
        c->finish();
      else if (command == QStringLiteral("cancel"))
        c->cancel();
      else {
        s.fail(QStringLiteral("unknown scrolling capture command"));
        return;
      }
      s.finish();
      return;
    }
    const Json *start = a.is_object() ? a.find(u"start") : nullptr;
    const Json *output = a.is_object() ? a.find(u"output") : nullptr;
    // Exactly four numeric entries are needed; any entry that is not a number rejects the whole
    // argument.
    bool rectOk = start && start->is_array() && start->as_array().size() == 4;
    double n[4] = {0, 0, 0, 0};
    for (size_t i = 0; rectOk && i < 4; ++i) {
      rectOk = start->as_array()[i].is_number();
      if (rectOk) n[i] = start->as_array()[i].as_number();
    }
    if (!rectOk || !output || !output->is_string()) {
      s.fail(QStringLiteral("\"scrollCapture\" takes {\"start\": [x, y, w, h], \"output\": png} or a command"));
      return;
    }
    ScreenCapture *screens = host.platform().screenCapture;
    if (!screens) {
      s.fail(QStringLiteral("no screen capture"));
      return;
    }
    // Only a capture that is still busy blocks a new one; a controller that has finished is
    // replaced and destroyed.
    if (run->controller && run->controller->busy()) {
      s.fail(QStringLiteral("a scrolling capture is running"));
      return;
    }
    QPointer<QObject> weakHost(&host);
    QSPinnedImagesControlling *pins = host.pinnedImages();
    run->controller = std::make_unique<QSScrollCaptureController>(
        *screens, QRectF(n[0], n[1], n[2], n[3]), [weakHost, pins] { return weakHost ? pins->visibleWindowNumbers() : QSWindowNumbers(); });
    QString path = qstring(output->as_string());
    // The completion holds only a weak reference, because the controller owns the callback and the
    // run owns the controller; a strong one would keep them alive forever.
    std::weak_ptr<ScrollRun> weakRun = run;
    run->controller->onCompletion = [weakRun, path](std::optional<QByteArray> png, std::optional<QSError> error) {
      std::shared_ptr<ScrollRun> r = weakRun.lock();
      if (!r) return;
      if (png) {
        QImage image = QImage::fromData(*png, "PNG");
        // The PNG is written as given, and the recorded width and height come from decoding it.
        writeFileAtomically(path, *png);
        r->completions.push_back(Json(JsonObject{{u"width", Json(static_cast<double>(image.width()))},
                                                 {u"height", Json(static_cast<double>(image.height()))}}));
        return;
      }
      // A failure with no error object is recorded with an empty domain, code 0 and an empty
      // message.
      QSError e = error.value_or(QSError{QString(), 0, QString()});
      r->completions.push_back(Json(JsonObject{
          {u"error", Json(JsonObject{{u"domain", json(e.domain)},
                                     {u"code", Json(static_cast<double>(e.code))},
                                     {u"message", json(e.message)}})}}));
    };
    run->controller->start();
    s.finish();
  });
  driver.addDumpKey(QStringLiteral("scrollCapture"), [run] {
    QSScrollCaptureController *c = run->controller.get();
    Json bar;
    // The bar appears in the dump only while the controller's panel is visible. Its frame goes
    // through toGlobalUp before being written.
    if (c && c->panel() && c->panel()->isVisible())
      bar = Json(JsonObject{{u"frame", rectJson(toGlobalUp(QRectF(c->panel()->geometry())))},
                            {u"finishTitle", json(c->finishButton()->text())},
                            {u"retryEnabled", Json(c->retryButton()->isEnabled())}});
    // With no controller, the dump reports not busy, not paused, height 0 and a null status.
    return Json(JsonObject{{u"busy", Json(c && c->busy())},
                           {u"paused", Json(c && c->paused())},
                           {u"capturedHeight", Json(c ? static_cast<double>(c->capturedHeight()) : 0.0)},
                           {u"status", c ? json(c->status()) : Json()},
                           {u"bar", bar},
                           {u"completions", Json(run->completions)}});
  });
}

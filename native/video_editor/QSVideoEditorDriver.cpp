/*
 * Registers the test driver's video-editor steps and the "videoEditors" dump key against one
 * recording controller. Each step finds its target with frontEditor when it runs, so it acts on
 * whichever editor window is active, or else on the last editor in the list that has not closed.
 * The controller is held through a QPointer. Once it is gone, the editor steps fail with "no video
 * editor", and openDraft still finishes. editorIdle hands a predicate to driver.waitUntil.
 * editorJson turns each editor's state, canvas frame, player and waveform into plain Json for the
 * dump.
 */
#include "native/video_editor/QSVideoEditorDriver.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>

#include "native/app/QSTestDriver.h"
#include "native/canvas/QSSharedCanvas.h"
#include "native/recording/QSRecordingController.h"
#include "native/video_editor/QSVideoEditor.h"
#include "native/video_editor/QSVideoSelfTest.h"

using namespace qs::platform;

namespace {

// The active window when it is a video editor's, else the newest editor that has not closed.
QSVideoEditor *frontEditor(const QSRecordingController &controller) {
  const auto &editors = controller.openedEditors();
  // The active window is checked first, so a focused editor wins over a newer one that has no
  // focus.
  QWidget *active = QApplication::activeWindow();
  for (const auto &editor : editors)
    if (active && !editor->closed() && editor->window() == active) return editor.get();
  // The fallback walks the list from its back and skips closed editors. If every editor has
  // closed, the result is null.
  for (auto it = editors.rbegin(); it != editors.rend(); ++it)
    if (!(*it)->closed()) return it->get();
  return nullptr;
}

Json rectOf(const Json *rect) {
  // A missing rect or one that is not an object gives null Json, not an array of zeros.
  if (!rect || !rect->is_object()) return Json();
  // A missing key counts as 0. For example, {"x":5,"width":10} gives [5,0,10,0].
  auto n = [&](std::u16string_view key) { return Json(rect->find(key) ? rect->find(key)->as_number() : 0.0); };
  return Json(JsonArray{n(u"x"), n(u"y"), n(u"width"), n(u"height")});
}

QString statusName(const QSPreviewItem *item) {
  if (!item) return QStringLiteral("none");
  switch (item->status()) {
    case QSPlayerItemStatus::ReadyToPlay:
      return QStringLiteral("readyToPlay");
    case QSPlayerItemStatus::Failed:
      return QStringLiteral("failed");
    // Every status other than ready or failed, such as an item still loading, is reported as
    // "unknown".
    default:
      return QStringLiteral("unknown");
  }
}

QString waveformName(QSVideoEditor::WaveformState state) {
  switch (state) {
    case QSVideoEditor::WaveformState::Reading:
      return QStringLiteral("reading");
    case QSVideoEditor::WaveformState::Done:
      return QStringLiteral("done");
    case QSVideoEditor::WaveformState::Failed:
      return QStringLiteral("failed");
    default:
      return QStringLiteral("none");
  }
}

Json editorJson(QSVideoEditor &e) {
  // Without a canvas there is no frame, so videoRect becomes null and semantics an empty array.
  std::optional<Json> frame = e.canvas() ? e.canvas()->frameDescription() : std::nullopt;
  const Json *semantics = frame ? frame->find(u"semantics") : nullptr;
  QSVideoMedia *media = e.media();
  QSPreviewPlayer *player = media->player();
  std::shared_ptr<QSPreviewItem> item = player->currentItem();
  JsonArray peaks;
  // Peaks are widened to double because Json stores numbers that way.
  for (float p : e.waveformPeaks()) peaks.push_back(Json(static_cast<double>(p)));
  return Json(JsonObject{
      {u"directory", json(e.directory())},
      {u"closed", Json(e.closed())},
      {u"visible", Json(e.window() && e.window()->isVisible())},
      {u"state", e.state()},
      {u"dirty", Json(e.draftDirty())},
      {u"mediaSynchronized", Json(e.mediaSynchronized())},
      {u"exporting", Json(e.exporting())},
      {u"exportProgress", Json(media->exportProgress())},
      {u"pendingSeek", Json(e.pendingSeek())},
      {u"lastError", e.lastError() ? json(e.lastError()->message) : Json()},
      {u"videoRect", rectOf(frame ? frame->find(u"videoRect") : nullptr)},
      {u"semantics", semantics ? *semantics : Json(JsonArray{})},
      {u"player", Json(JsonObject{{u"status", json(statusName(item.get()))},
                                  {u"playing", Json(media->playbackRequested())},
                                  {u"rate", Json(player->rate())},
                                  {u"outputMs", Json(media->currentOutputMilliseconds())},
                                  {u"durationMs", Json(media->outputDurationMilliseconds())}})},
      {u"waveform", Json(JsonObject{{u"state", json(waveformName(e.waveformState()))}, {u"peaks", Json(std::move(peaks))}})},
  });
}

}  // namespace

void QSRegisterVideoEditorSteps(QSTestDriver &driver, QSRecordingController &controller) {
  QPointer<QSRecordingController> owner(&controller);
  driver.addStep(QStringLiteral("openDraft"), [owner](const QSStep &s) {
    // An empty or non-string folder is refused before the controller is asked. If the controller
    // is gone, the step still finishes.
    if (!s.argument().is_string() || s.argument().as_string().empty()) return s.fail(QStringLiteral("openDraft needs a folder"));
    if (owner) owner->openDraft(qstring(s.argument().as_string()));
    s.finish();
  });
  driver.addStep(QStringLiteral("editorPress"), [owner](const QSStep &s) {
    QSVideoEditor *editor = owner ? frontEditor(*owner) : nullptr;
    if (!editor || !editor->canvas()) return s.fail(QStringLiteral("no video editor"));
    if (!s.argument().is_string()) return s.fail(QStringLiteral("editorPress needs an element id"));
    // Each of the three press results ends the step, either as finished or as failed with its
    // reason.
    switch (QSPressControl(*editor, qstring(s.argument().as_string()))) {
      case QSPressResult::Pressed:
        return s.finish();
      case QSPressResult::Disabled:
        return s.fail(QStringLiteral("refused"));
      case QSPressResult::Missing:
        return s.fail(QStringLiteral("no such element"));
    }
  });
  driver.addStep(QStringLiteral("editorEvent"), [owner](const QSStep &s) {
    QSVideoEditor *editor = owner ? frontEditor(*owner) : nullptr;
    if (!editor || !editor->canvas() || !editor->canvas()->onEvent()) return s.fail(QStringLiteral("no video editor"));
    if (!s.argument().is_object()) return s.fail(QStringLiteral("editorEvent needs an event object"));
    editor->canvas()->onEvent()(s.argument());
    s.finish();
  });
  // Captures whatever step the driver already holds under this name and hands over to it when no
  // editor has a window.
  driver.addStep(QStringLiteral("editorClose"), [owner, next = driver.step(QStringLiteral("editorClose"))](const QSStep &s) {
    QSVideoEditor *editor = owner ? frontEditor(*owner) : nullptr;
    if (!editor || !editor->window()) return next ? next(s) : s.fail(QStringLiteral("no video editor"));
    // The step finishes at once and does not wait, because the editor may refuse the close or
    // finish it on a later turn.
    editor->window()->close();  // the close button: the editor decides
    s.finish();
  });
  driver.addStep(QStringLiteral("editorIdle"), [owner, &driver](const QSStep &s) {
    // The argument is the timeout in seconds passed to waitUntil. Negative or non-numeric values
    // are refused.
    if (!s.argument().is_number() || s.argument().as_number() < 0) return s.fail(QStringLiteral("seconds must be a number"));
    if (!owner || !frontEditor(*owner)) return s.fail(QStringLiteral("no video editor"));
    // A QPointer lets the predicate see the editor being destroyed and treat that as idle instead
    // of waiting on a dangling pointer.
    QPointer<QSVideoEditor> editor(frontEditor(*owner));
    driver.waitUntil(
        s,
        [editor] {
          return !editor || (editor->mediaSynchronized() && !editor->pendingSeek() && !editor->exporting() &&
                             !editor->choosingDestination() &&
                             editor->waveformState() != QSVideoEditor::WaveformState::Reading);
        },
        s.argument().as_number());
  });
  driver.addStep(QStringLiteral("grab"), [owner](const QSStep &s) {
    QSVideoEditor *editor = owner ? frontEditor(*owner) : nullptr;
    if (!editor || !editor->canvas()) return s.fail(QStringLiteral("no video editor"));
    if (!s.argument().is_string()) return s.fail(QStringLiteral("grab needs a path"));
    QSSharedCanvasView *canvas = editor->canvas();
    // The image takes the canvas's size at a pixel ratio of 1 and is filled black first, so
    // transparent areas save as black.
    QImage image(canvas->size(), QImage::Format_ARGB32);
    image.setDevicePixelRatio(1);
    image.fill(Qt::black);
    canvas->render(&image);
    if (!image.save(qstring(s.argument().as_string()), "PNG")) return s.fail(QStringLiteral("not written"));
    s.finish();
  });
  // Every opened editor goes into the dump, closed ones included, in the controller's order.
  driver.addDumpKey(QStringLiteral("videoEditors"), [owner] {
    JsonArray editors;
    if (owner)
      for (const auto &editor : owner->openedEditors()) editors.push_back(editorJson(*editor));
    return Json(std::move(editors));
  });
}

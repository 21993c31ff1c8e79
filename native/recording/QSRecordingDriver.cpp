// The test driver's recording step and dump key: waitRecording and "recording".
#include <QApplication>
#include <QPointer>

#include "native/app/QSTestDriver.h"
#include "native/recording/QSRecordingController.h"
#include "native/recording/QSRecordingCountdownView.h"
#include "native/recording/QSRecordingSelectionView.h"
#include "native/video_editor/QSVideoEditor.h"

using namespace qs::platform;

namespace {

// Encodes a rectangle as the array [x, y, width, height].
Json rectJson(const QRectF &r) { return Json(JsonArray{Json(r.x()), Json(r.y()), Json(r.width()), Json(r.height())}); }

// "selecting" means the panels are up and one of them has the keyboard.
bool selectionShown(const QSRecordingController &c) {
  // Selection is reported as shown only once it is no longer preparing, at least one view exists,
  // every view's window is visible, and one of those windows is active.
  if (!c.selecting() || c.selectionPreparing()) return false;
  std::vector<QSRecordingSelectionView *> views = c.selectionViews();
  if (views.empty()) return false;
  bool active = false;
  for (QSRecordingSelectionView *v : views) {
    if (!v->window()->isVisible()) return false;
    if (v->window()->isActiveWindow()) active = true;
  }
  return active;
}

// Builds the "recording" dump. Selection entries cover only visible views, and a view with nothing
// selected reports an empty rectangle. The countdown panel's geometry is converted to device
// pixels: a ratio of 2 turns (100, 50, 300, 120) into (200, 100, 600, 240).
Json dumpOf(const QSRecordingController &c) {
  JsonArray selection;
  for (QSRecordingSelectionView *v : c.selectionViews()) {
    if (!v->window()->isVisible()) continue;
    std::optional<QRectF> bar = v->controlBarFrame();
    selection.push_back(Json(JsonObject{
        {u"selected", Json(v->selected())},
        {u"rect", rectJson(v->selected() ? v->selection() : QRectF())},
        {u"windowId", v->selectedWindowId() ? Json(static_cast<double>(*v->selectedWindowId())) : Json()},
        {u"includesAudio", Json(v->includesAudio())},
        {u"bar", bar ? rectJson(*bar) : Json()}}));
  }
  Json countdown;
  if (QSRecordingCountdownView *view = c.countdownView()) {
    QWidget *panel = c.countdownPanel();
    double ratio = panel->devicePixelRatioF();
    QRectF g = panel->geometry();
    JsonArray frame;
    for (double v : view->frame()) frame.push_back(Json(v));
    countdown = Json(JsonObject{{u"geometry", rectJson(QRectF(g.x() * ratio, g.y() * ratio, g.width() * ratio, g.height() * ratio))},
                                {u"text", json(view->text())},
                                {u"frame", Json(std::move(frame))}});
  }
  QString audio = c.audioSource();
  // Optional values (audio source, plan, editor) are written as JSON null when absent.
  return Json(JsonObject{{u"phase", Json(c.phase())},
                         {u"captureInProgress", Json(c.captureInProgress())},
                         {u"busy", Json(c.busy())},
                         {u"canStop", Json(c.canStop())},
                         {u"statusText", json(c.statusText())},
                         {u"statusItemTitle", json(c.statusItemTitle())},
                         {u"stopActionTitle", json(c.stopActionTitle())},
                         {u"captureAudio", Json(c.captureAudio())},
                         {u"audioSource", audio.isEmpty() ? Json() : json(audio)},
                         {u"selection", Json(std::move(selection))},
                         {u"countdown", countdown},
                         {u"plan", c.capturePlan() ? *c.capturePlan() : Json()},
                         {u"draft", jsonOrNull(c.draft())},
                         {u"editorDraft", c.editor() ? json(c.editor()->directory()) : Json()}});
}

}  // namespace

void QSRegisterRecordingDriver(QSTestDriver &driver, QSRecordingController &controller) {
  // A guarded pointer, so the step and the dump key see null rather than a dangling controller
  // once it is destroyed.
  QPointer<QSRecordingController> owner(&controller);
  driver.addStep(QStringLiteral("waitRecording"), [owner, &driver](const QSStep &s) {
    static const QStringList states{QStringLiteral("idle"), QStringLiteral("selecting"), QStringLiteral("countingDown"),
                                    QStringLiteral("starting"), QStringLiteral("recording"), QStringLiteral("stopping")};
    // The state name becomes its index in this list. An unknown name or a non-string argument
    // gives -1, which fails the step.
    int wanted = s.argument().is_string() ? static_cast<int>(states.indexOf(qstring(s.argument().as_string()))) : -1;
    if (wanted < 0) return s.fail(QStringLiteral("waitRecording needs a recording state"));
    Json timeout = s.companion(u"timeout");
    // A negative or non-numeric timeout fails the step; with no timeout the wait lasts 60 seconds.
    if (!timeout.is_null() && (!timeout.is_number() || timeout.as_number() < 0))
      return s.fail(QStringLiteral("timeout must be a number of seconds"));
    driver.waitUntil(
        s,
        [owner, wanted] {
          if (!owner) return false;
          // Index 0 (idle) means no capture is running, and index 1 uses the visible-and-active
          // check. Every later state needs a running capture whose phase equals that index, e.g.
          // "recording" waits for phase 4.
          if (wanted == 0) return !owner->captureInProgress();
          if (wanted == 1) return selectionShown(*owner);
          return owner->captureInProgress() && owner->phase() == wanted;
        },
        timeout.is_number() ? timeout.as_number() : 60.0);
  });
  driver.addDumpKey(QStringLiteral("recording"), [owner] { return owner ? dumpOf(*owner) : Json(); });
}

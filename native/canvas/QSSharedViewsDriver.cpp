/*
 * Registers test-driver steps and dump keys for a shared canvas in a frameless white window, a
 * scripted text field and system colour panel leases. A single SharedViewsScript owned by the
 * driver holds the state all steps share: the window, canvas, text input and its owner, colour
 * owners, leases, and the lists of recorded results, events and calls. canvasFrame opens the
 * window and canvas when none exists; canvasSize, canvasFrameNeeded, a11y and textField fail until
 * one does. compose acts on whichever shared text input has focus. Each dump key serializes the
 * recordings together with live state.
 */
#include "native/canvas/QSSharedViewsDriver.h"

#include <QAccessible>
#include <QApplication>
#include <QColorDialog>
#include <QFile>
#include <QInputMethodEvent>
#include <QMetaEnum>
#include <QPainter>
#include <QToolTip>
#include <map>
#include <memory>

#include "native/app/QSCoreText.h"
#include "native/app/QSTestDriver.h"
#include "native/canvas/QSCanvasAccessibility.h"
#include "native/canvas/QSScriptedFieldOwner.h"
#include "native/canvas/QSSharedCanvas.h"
#include "native/canvas/QSSharedTextInput.h"
#include "native/canvas/QSSystemColorPanel.h"
#include "platform/window_levels.h"

using namespace qs::platform;

// A fixed 640 by 480 frameless window at the screen origin.
QSCanvasTestWindow::QSCanvasTestWindow() : QWidget(nullptr, Qt::FramelessWindowHint) {
  setWindowTitle(QStringLiteral("QSCanvasTestWindow"));
  setGeometry(0, 0, 640, 480);
}

void QSCanvasTestWindow::paintEvent(QPaintEvent *) {
  // White whatever the appearance, so screenshots compare against one background.
  QPainter(this).fillRect(rect(), Qt::white);
}

namespace {

// Rectangles travel as [x, y, width, height].
Json rectJson(const QRectF &r) { return Json(JsonArray{Json(r.x()), Json(r.y()), Json(r.width()), Json(r.height())}); }

// Only three cursor shapes have names; any other shape, arrow included, reports "arrow".
Json cursorName(Qt::CursorShape shape) {
  switch (shape) {
    case Qt::SizeHorCursor:
      return Json(u"resizeLeftRight");
    case Qt::PointingHandCursor:
      return Json(u"pointingHand");
    case Qt::CrossCursor:
      return Json(u"crosshair");
    default:
      return Json(u"arrow");
  }
}

Json variantJson(const QVariant &value) {
  if (!value.isValid()) return Json();
  if (value.metaType() == QMetaType::fromType<QString>()) return json(value.toString());
  return Json(value.toDouble());
}

// Everything the scripted owner of the test canvas records.
class SharedViewsScript : public QObject {
 public:
  explicit SharedViewsScript(QObject *parent) : QObject(parent) {}

  // Guarded pointers: the window deletes itself on close, and then window and canvas read as null,
  // so the next canvasFrame opens a new one.
  QPointer<QSCanvasTestWindow> window;
  QPointer<QSSharedCanvasView> canvas;
  JsonArray results, events, frameNeeded, a11yEvents;

  QPointer<QSSharedTextInputView> input;
  std::unique_ptr<QSScriptedFieldOwner> owner;
  JsonArray actions, fieldResults;

  // Colour owners and their leases are keyed by the owner name given in the step.
  std::map<QString, QPointer<QObject>> owners;
  std::map<QString, std::unique_ptr<QSSystemColorPanelLease>> leases;
  JsonArray handlerCalls;

  // Each frame-needed call appends [width, height]; canvasFrameNeeded installs a fresh recorder.
  QSSharedCanvasView::FrameNeededHandler frameRecorder() {
    return [this](double w, double h) { frameNeeded.push_back(Json(JsonArray{Json(w), Json(h)})); };
  }

  void openWindow(double width, double height) {
    window = new QSCanvasTestWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    canvas = new QSSharedCanvasView(window);
    canvas->setGeometry(QRectF(0, 0, width, height).toRect());
    canvas->setOnEvent([this](const Json &event) { events.push_back(event); });
    canvas->setOnFrameNeeded(frameRecorder());
    canvas->setAccessibilityObserver([this](QAccessible::Event type, QSCanvasAccessibilityElement *element) {
      // ValueChanged and Focus get their own names; every other event type is recorded as
      // "reorder", and a null element gives a null id.
      const char16_t *name = type == QAccessible::ValueChanged ? u"valueChanged"
                             : type == QAccessible::Focus      ? u"focus"
                                                               : u"reorder";
      a11yEvents.push_back(
          Json(JsonObject{{u"event", Json(name)}, {u"id", element ? json(element->identifier()) : Json()}}));
    });
    window->show();
    window->raise();
    window->activateWindow();
    canvas->setFocus(Qt::OtherFocusReason);
  }

  // Walks only the direct children of the canvas's accessible root. The id is the UserText, or
  // else the object name.
  Json accessibility() const {
    JsonArray out;
    QAccessibleInterface *root = QAccessible::queryAccessibleInterface(canvas.data());
    QMetaEnum roles = QMetaEnum::fromType<QAccessible::Role>();
    for (int i = 0; root && i < root->childCount(); ++i) {
      QAccessibleInterface *child = root->child(i);
      if (!child) continue;
      QString id = child->text(QAccessible::UserText);
      if (id.isEmpty() && child->object()) id = child->object()->objectName();
      QAccessibleValueInterface *value = child->valueInterface();
      QString text = child->text(QAccessible::Value);
      QAccessible::State state = child->state();
      out.push_back(Json(JsonObject{
          {u"role", json(roles.valueToKey(child->role()))},
          {u"id", json(id)},
          {u"name", json(child->text(QAccessible::Name))},
          {u"description", json(child->text(QAccessible::Description))},
          {u"value", value ? variantJson(value->currentValue()) : text.isEmpty() ? Json() : json(text)},
          {u"min", value ? variantJson(value->minimumValue()) : Json()},
          {u"max", value ? variantJson(value->maximumValue()) : Json()},
          {u"enabled", Json(!state.disabled)},
          {u"focused", Json(static_cast<bool>(state.focused))},
          {u"checked", Json(static_cast<bool>(state.checked))},
          {u"rect", rectJson(child->rect())}}));
    }
    return Json(std::move(out));
  }

  // The screen rectangle is in device pixels: a canvas at global (10, 20), 320 by 240, at scale 2
  // gives [20, 40, 640, 480].
  Json canvasDump() const {
    if (!canvas) return Json();
    double scale = canvas->devicePixelRatioF();
    QPointF origin = canvas->mapToGlobal(QPointF(0, 0));
    JsonArray tooltips;
    for (const auto &region : canvas->tooltipRegions())
      tooltips.push_back(Json(JsonObject{{u"rect", rectJson(region.rect)}, {u"label", json(region.label)}}));
    return Json(JsonObject{
        {u"results", Json(results)},
        {u"windowId", Json(static_cast<double>(windowNumber(canvas->window())))},
        {u"screenRect", rectJson(QRectF(origin * scale, QSizeF(canvas->size()) * scale))},
        {u"scale", Json(scale)},
        {u"cursor", cursorName(canvas->cursor().shape())},
        {u"events", Json(events)},
        {u"frameNeeded", Json(frameNeeded)},
        {u"accessibility", accessibility()},
        {u"a11yEvents", Json(a11yEvents)},
        {u"tooltips", Json(std::move(tooltips))},
        {u"tooltip", Json(JsonObject{{u"visible", Json(QToolTip::isVisible())}, {u"text", json(QToolTip::text())}})}});
  }

  // Selection and marked range are [start, end]. Marked is null when no composition is open, and
  // edits are empty when no owner exists.
  Json textInputDump() const {
    if (!input) return Json();
    auto selection = input->selectedRange();
    auto marked = input->markedRange();
    return Json(JsonObject{
        {u"text", json(input->nativeText())},
        {u"selection", Json(JsonArray{Json(selection.location), Json(selection.end())})},
        {u"marked", input->hasMarkedText() ? Json(JsonArray{Json(marked.location), Json(marked.end())}) : Json()},
        {u"edits", owner ? Json(owner->edits()) : Json(JsonArray())},
        {u"actions", Json(actions)},
        {u"results", Json(fieldResults)},
        {u"canUndo", Json(input->undoManager().canUndo())}});
  }

  // Asks the router with false, as the pick step does, and reports invisible with a null colour
  // when no panel comes back. Each known lease name maps to whether its lease is active.
  Json colorPanelDump() const {
    QColorDialog *panel = QSSystemColorPanelRouter::shared().panel(false);
    JsonObject active;
    for (const auto &[name, lease] : leases) active.append(units(name), Json(lease && lease->isActive()));
    return Json(JsonObject{{u"visible", Json(panel && panel->isVisible())},
                           {u"color", panel ? json(panel->currentColor().name()) : Json()},
                           {u"showsAlpha", Json(panel && panel->testOption(QColorDialog::ShowAlphaChannel))},
                           {u"leases", Json(std::move(active))},
                           {u"handlerCalls", Json(handlerCalls)}});
  }

  // The argument is a path to a frame file read as UTF-8. The optional assets companion maps ids
  // to PNG paths, and one unreadable image fails the step before anything is applied.
  void canvasFrame(const QSStep &s) {
    if (!s.argument().is_string()) return s.fail(QStringLiteral("canvasFrame needs a file"));
    QFile file(qstring(s.argument().as_string()));
    if (!file.open(QIODevice::ReadOnly)) return s.fail(QStringLiteral("cannot read ") + file.fileName());
    QString text = QString::fromUtf8(file.readAll());
    std::optional<QHash<QString, QImage>> assets;
    Json assetMap = s.companion(u"assets");
    if (assetMap.is_object()) {
      assets.emplace();
      for (const auto &[id, path] : assetMap.as_object()) {
        QImage image(path.is_string() ? qstring(path.as_string()) : QString());
        if (image.isNull()) return s.fail(QStringLiteral("cannot read the asset ") + qstring(id));
        assets->insert(qstring(id), image);
      }
    } else if (!assetMap.is_null()) {
      return s.fail(QStringLiteral("assets is an object of png paths"));
    }
    if (!canvas) {
      Json w = s.companion(u"width"), h = s.companion(u"height");
      // Width and height companions size a new canvas, defaulting to 320 by 240.
      openWindow(w.is_number() ? w.as_number() : 320, h.is_number() ? h.as_number() : 240);
    }
    if (assets) canvas->setImageAssets(*assets);
    // The core string is released only after setFrameJSON has returned, and its result is appended
    // to results.
    CoreString frame = QSReleaseString(text);
    results.push_back(Json(canvas->setFrameJSON(frame)));
    core_release(frame);
    s.finish();
  }

  // The argument names the action and the companion id names the element. A false answer from the
  // element fails the step as refused.
  void a11y(const QSStep &s) {
    QString action = s.argument().is_string() ? qstring(s.argument().as_string()) : QString();
    Json id = s.companion(u"id");
    if (!canvas) return s.fail(QStringLiteral("no canvas"));
    if (!id.is_string()) return s.fail(QStringLiteral("a11y needs an id"));
    QSCanvasAccessibilityElement *element = canvas->elementWithId(qstring(id.as_string()));
    if (!element) return s.fail(QStringLiteral("no element ") + qstring(id.as_string()));
    bool done;
    if (action == QLatin1String("press"))
      done = element->performPress();
    else if (action == QLatin1String("increment"))
      done = element->performIncrement();
    else if (action == QLatin1String("decrement"))
      done = element->performDecrement();
    else
      return s.fail(QStringLiteral("a11y is \"press\", \"increment\" or \"decrement\""));
    if (!done) return s.fail(QStringLiteral("refused"));
    s.finish();
  }

  void textField(const QSStep &s) {
    const Json &description = s.argument();
    if (!description.is_object()) return s.fail(QStringLiteral("textField needs a field description"));
    if (!canvas) return s.fail(QStringLiteral("no canvas"));
    // maxLength may be absent or a number; any other type fails before anything changes.
    Json maxLength = s.companion(u"maxLength");
    if (!maxLength.is_null() && !maxLength.is_number()) return s.fail(QStringLiteral("maxLength is a number"));
    const Json *id = description.find(u"id");
    const Json *current = owner ? owner->field().find(u"id") : nullptr;
    // A new view is made when there is no input, when either description lacks an id, or when the
    // ids differ. The old view is retired first, so it sends nothing more before its deferred
    // deletion.
    if (!input || !id || !current || !(*id == *current)) {
      // A new field replaces the input.
      if (input) {
        input->invalidate();
        input->deleteLater();
      }
      input = new QSSharedTextInputView(canvas);
      owner = std::make_unique<QSScriptedFieldOwner>(input);
      owner->attach();
      input->setOnAction([this](const QString &action) { actions.push_back(json(action)); });
      input->show();
    }
    // The length limit is set before the description is applied and stays in force for later steps
    // on the same owner.
    if (maxLength.is_number()) owner->setMaxLength(static_cast<int>(maxLength.as_number()));
    // Each description's acceptance is recorded, so refusals show up in the dump.
    fieldResults.push_back(Json(owner->applyDescription(description)));
    s.finish();
  }

  void compose(const QSStep &s) {
    const Json &a = s.argument();
    // Only a shared text input that has focus can receive the event; any other focus widget fails
    // the step.
    auto *target = qobject_cast<QSSharedTextInputView *>(QApplication::focusWidget());
    if (!target) return s.fail(QStringLiteral("no focused text input"));
    const Json *preedit = a.find(u"preedit"), *commit = a.find(u"commit"), *cancel = a.find(u"cancel");
    // Pre-edit takes priority over commit, and commit over cancel. The pre-edit cursor sits at its
    // end.
    if (preedit && preedit->is_string()) {
      QString text = qstring(preedit->as_string());
      QInputMethodEvent event(text, {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, static_cast<int>(text.size()), 1)});
      QApplication::sendEvent(target, &event);
    } else if (commit && commit->is_string()) {
      QInputMethodEvent event;
      event.setCommitString(qstring(commit->as_string()));
      QApplication::sendEvent(target, &event);
    } else if (cancel && cancel->is_bool() && cancel->as_bool()) {
      // An empty event is what the view treats as cancelling the composition.
      QInputMethodEvent event;
      QApplication::sendEvent(target, &event);
    } else {
      return s.fail(QStringLiteral("compose is {\"preedit\"}, {\"commit\"} or {\"cancel\": true}"));
    }
    s.finish();
  }

  void color(const QSStep &s) {
    const Json &a = s.argument();
    QString op = stringOf(a, u"op"), name = stringOf(a, u"owner");
    // The colour defaults to black and is checked for every operation, even those that do not use
    // it.
    QColor color(stringOf(a, u"color", QStringLiteral("#000000")));
    if (!color.isValid()) return s.fail(QStringLiteral("color is #rrggbb"));
    QSSystemColorPanelRouter &router = QSSystemColorPanelRouter::shared();
    if (op == QLatin1String("begin")) {
      if (name.isEmpty()) return s.fail(QStringLiteral("begin needs an owner"));
      // One owner object per name, parented to the script. It is recreated only if a dropOwner has
      // deleted it.
      QPointer<QObject> &owner = owners[name];
      if (!owner) owner = new QObject(this);
      const Json *alpha = a.find(u"alpha");
      // A new begin replaces any earlier lease of that name, destroying it. The handler records
      // the owner name and the chosen colour.
      leases[name] = QSSystemColorPanelLease::begin(owner, color, alpha && alpha->as_bool(),
                                                    [this, name](QObject *, const QColor &chosen) {
                                                      handlerCalls.push_back(Json(JsonObject{
                                                          {u"owner", json(name)}, {u"color", json(chosen.name())}}));
                                                    });
    } else if (op == QLatin1String("update") || op == QLatin1String("invalidate")) {
      auto lease = leases.find(name);
      if (lease == leases.end() || !lease->second) return s.fail(QStringLiteral("no lease of ") + name);
      if (op == QLatin1String("update"))
        lease->second->updateColor(color);
      else
        lease->second->invalidate();
    } else if (op == QLatin1String("dropOwner")) {
      auto owner = owners.find(name);
      if (owner == owners.end() || !owner->second) return s.fail(QStringLiteral("no owner ") + name);
      // Deleting the owner object leaves its guarded pointer null, while its lease stays in
      // leases.
      delete owner->second.data();
    } else if (op == QLatin1String("pick")) {
      // As the user: the panel's own change.
      QColorDialog *panel = router.panel(false);
      if (!panel) return s.fail(QStringLiteral("no colour panel"));
      // Sets the colour on the panel itself, as a user pick would, so handlers see a panel change.
      panel->setCurrentColor(color);
    } else if (op == QLatin1String("show")) {
      // Passing true gets a panel even when none has been shown yet.
      QColorDialog *panel = router.panel(true);
      panel->show();
      panel->raise();
    } else {
      return s.fail(QStringLiteral("unknown colour operation"));
    }
    s.finish();
  }
};

}  // namespace

void QSRegisterSharedViewSteps(QSTestDriver &driver) {
  // The script is parented to the driver, so the raw pointer the step lambdas capture lives as
  // long as they do.
  auto *script = new SharedViewsScript(&driver);
  driver.addStep(QStringLiteral("canvasFrame"), [script](const QSStep &s) { script->canvasFrame(s); });
  driver.addStep(QStringLiteral("canvasSize"), [script](const QSStep &s) {
    const Json &a = s.argument();
    if (!script->canvas) return s.fail(QStringLiteral("no canvas"));
    // The argument must be exactly two numbers, [width, height].
    if (!a.is_array() || a.as_array().size() != 2 || !a.as_array()[0].is_number() || !a.as_array()[1].is_number())
      return s.fail(QStringLiteral("canvasSize is [w, h]"));
    script->canvas->resize(QSizeF(a.as_array()[0].as_number(), a.as_array()[1].as_number()).toSize());
    s.finish();
  });
  driver.addStep(QStringLiteral("canvasFrameNeeded"), [script](const QSStep &s) {
    if (!script->canvas) return s.fail(QStringLiteral("no canvas"));
    script->canvas->setOnFrameNeeded(script->frameRecorder());
    s.finish();
  });
  driver.addStep(QStringLiteral("a11y"), [script](const QSStep &s) { script->a11y(s); });
  driver.addStep(QStringLiteral("textField"), [script](const QSStep &s) { script->textField(s); });
  driver.addStep(QStringLiteral("compose"), [script](const QSStep &s) { script->compose(s); });
  driver.addStep(QStringLiteral("color"), [script](const QSStep &s) { script->color(s); });
  driver.addDumpKey(QStringLiteral("canvas"), [script] { return script->canvasDump(); });
  driver.addDumpKey(QStringLiteral("textInput"), [script] { return script->textInputDump(); });
  driver.addDumpKey(QStringLiteral("colorPanel"), [script] { return script->colorPanelDump(); });
}

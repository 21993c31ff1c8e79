/*
 * Plays a JSON array of named steps against the running application one at a time, and reports the
 * application's state as a JSON dump. Handlers are registered by step name; runNext picks the one
 * member of a step that names a step, passes its value as the argument and calls the handler with
 * a QSStep. That step's shared state makes its first finish or fail the only one that counts, and
 * stepFinished schedules the following step on a later loop turn. Dump keys are named producers:
 * dump gathers them all, while dumpValue follows a dotted path into one, which the waitUntil step
 * polls. Step errors pile up in scriptErrors, which is itself a dump key.
 */
#include "native/app/QSTestDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/presenter.h"
#include "platform/screen_geometry.h"

using namespace qs::platform;

namespace {

// Name of the dynamic property that ShownOrder writes and the click step reads to sort windows.
const char *const kShownOrder = "qsShownOrder";

// Stamps every window the first time it is shown, so "newest first" has a meaning.
class ShownOrder : public QObject {
 public:
  // Returns false so the show event still reaches the window. The counter is pre-incremented, so
  // the first stamp is 1 and a never-stamped window (read as 0) sorts after all stamped ones.
  bool eventFilter(QObject *object, QEvent *event) override {
    if (event->type() == QEvent::Show && object->isWidgetType()) {
      auto *w = static_cast<QWidget *>(object);
      if (w->isWindow() && !w->property(kShownOrder).isValid()) w->setProperty(kShownOrder, ++counter_);
    }
    return false;
  }

 private:
  qulonglong counter_ = 0;
};

// A rectangle as the array [x, y, width, height].
Json rectJson(const QRectF &r) { return Json(JsonArray{Json(r.x()), Json(r.y()), Json(r.width()), Json(r.height())}); }

// Popups, tooltips and the desktop widget are left out of the windows dump.
bool isWindowForDump(QWidget *w) {
  Qt::WindowType type = w->windowType();
  return type != Qt::Popup && type != Qt::ToolTip && type != Qt::Desktop;
}

// Accepts zero and any positive number; a non-number or a negative value gives nullopt, which
// callers turn into a step failure.
std::optional<double> secondsOf(const Json &v) {
  if (!v.is_number() || v.as_number() < 0) return std::nullopt;
  return v.as_number();
}

}  // namespace

// Every step name a script may use, including names with no handler registered here; runNext
// reports those as "not available" rather than "unknown step".
const std::vector<QString> &QSKnownDriverSteps() {
  static const std::vector<QString> names = {
      "wait", "menu", "alert", "panel", "dump", "quit", "mark", "waitFor", "waitFile", "waitUntil", "clipboard", "clipboardText",
      "click", "screenshot", "setDefault", "appearance", "settings", "pinFeature", "desktop", "snapshot", "command",
      "select", "render", "textHeight", "editorToolbar", "editorAnnotate", "editorRegion", "editorDrag", "editorClick",
      "editorClose", "textTool", "canvasFrame", "canvasSize", "canvasFrameNeeded", "a11y", "textField", "compose",
      "color", "pin", "pinAction", "recognize", "textWindow", "scrollCapture", "importPlugin", "runTool",
      "closeCapture", "waitIdle", "group", "selectTool", "uninstallItem", "dragStart", "dropAt", "packageStore",
      "runWorker", "waitRecording", "openDraft", "editorPress", "editorEvent", "editorIdle", "grab"};
  return names;
}

// ---- QSStep

Json QSStep::companion(std::u16string_view key) const {
  // Reads another member of the same step object, such as the timeout in {"waitFor": "/tmp/x",
  // "timeout": 5}. A missing member gives null.
  const Json *v = state_->step.find(key);
  return v ? *v : Json();
}

// The done flag makes finishing idempotent. Without a driver the step is only marked done.
void QSStep::finish() const {
  if (state_->done) return;
  state_->done = true;
  if (state_->driver) state_->driver->stepFinished(state_->index);
}

// Once a step is done, a later fail is ignored, so the first outcome is the one recorded. A
// failure still finishes the step, so the script goes on to the next one.
void QSStep::fail(const QString &error) const {
  if (state_->done) return;
  if (state_->driver) state_->driver->recordError(state_->index, state_->step, error);
  finish();
}

// ---- QSTestDriver

QSTestDriver::QSTestDriver(Platform &platform, ScriptedPresenter &presenter, QObject *parent)
    : QObject(parent), platform_(platform), presenter_(presenter) {
  // Parented to the driver so it is deleted with it. Installed on the application, it sees the
  // show event of every window.
  auto *order = new ShownOrder;
  order->setParent(this);
  qApp->installEventFilter(order);
  registerCoreSteps();
  registerCoreDumpKeys();
}

const std::vector<QString> &QSTestDriver::knownStepNames() const { return QSKnownDriverSteps(); }

// Only a JSON array is accepted. The log gives the parse error, or "not a JSON array" when the
// file parsed to something else.
std::optional<Json> QSTestDriver::readScript(const QString &path) {
  QString error;
  auto parsed = readJsonFile(path, &error);
  if (!parsed || !parsed->is_array()) {
    logLine(QStringLiteral("The UI script %1 is not used: %2").arg(path, parsed ? QStringLiteral("not a JSON array") : error));
    return std::nullopt;
  }
  return parsed;
}

void QSTestDriver::setSteps(Json steps) { steps_ = std::move(steps); }

void QSTestDriver::addStep(const QString &name, StepHandler handler) { handlers_.insert(name, std::move(handler)); }

void QSTestDriver::addDumpKey(const QString &name, DumpKey key) { dumpKeys_[name] = std::move(key); }

void QSTestDriver::addDefaultsKeyHook(const QString &key, std::function<void()> hook) {
  defaultsHooks_.insert(key, std::move(hook));
}

// An unregistered key runs nothing.
void QSTestDriver::runDefaultsKeyHook(const QString &key) const {
  auto hook = defaultsHooks_.find(key);
  if (hook != defaultsHooks_.end()) hook.value()();
}

void QSTestDriver::recordError(int index, const Json &step, const QString &error) {
  scriptErrors_.push_back(Json(JsonObject{{u"index", Json(index)}, {u"step", step}, {u"error", json(error)}}));
}

// running_ keeps a second start from running steps twice; the first step runs on a later loop
// turn, not inside start.
void QSTestDriver::start() {
  if (running_) return;
  running_ = true;
  QTimer::singleShot(0, this, [this] { runNext(); });
}

// runNext has already advanced next_ past the running step, so only the current step moves the
// script on: step 3 finishing while next_ is 4 schedules step 4.
void QSTestDriver::stepFinished(int index) {
  if (static_cast<size_t>(index) + 1 != next_) return;
  // The next step starts on a later loop turn.
  QTimer::singleShot(0, this, [this] { runNext(); });
}

void QSTestDriver::runNext() {
  const JsonArray &steps = steps_.as_array();
  if (next_ >= steps.size()) {
    // Reaching the end clears running_, so a later start runs again from next_.
    running_ = false;
    return;
  }
  // next_ is advanced before the handler runs, so stepFinished's check also holds when the handler
  // finishes synchronously.
  int index = static_cast<int>(next_++);
  const Json &step = steps[static_cast<size_t>(index)];
  QSStep run;
  run.state_ = std::make_shared<QSStep::State>(QSStep::State{this, index, step, Json(), false});
  // Failing here still runs stepFinished through finish, so a malformed step is recorded and the
  // script continues.
  if (!step.is_object()) return run.fail(QStringLiteral("a step is an object"));
  QString name;
  int found = 0;
  // Every member is scanned. Only names with a handler or a known name count as the step; others,
  // such as "timeout", are companions. {"wait": 1, "timeout": 2} therefore counts one step key.
  for (const auto &[key, value] : step.as_object()) {
    QString k = qstring(key);
    if (handlers_.contains(k) || std::find(knownStepNames().begin(), knownStepNames().end(), k) != knownStepNames().end()) {
      name = k;
      run.state_->argument = value;
      ++found;
    }
  }
  if (found == 0) return run.fail(QStringLiteral("unknown step"));
  if (found > 1) return run.fail(QStringLiteral("more than one step key"));
  auto handler = handlers_.find(name);
  // The name is known but has no registered handler.
  if (handler == handlers_.end()) return run.fail(QStringLiteral("not available"));
  handler.value()(run);
}

void QSTestDriver::waitUntil(const QSStep &step, std::function<bool()> condition, double timeoutSeconds, double interval,
                             std::function<QString()> timeoutError) {
  // The condition is checked once at once; if it already holds, the step finishes without any
  // timer.
  if (condition()) return step.finish();
  double deadline = platform_.clock.now() + timeoutSeconds;
  // The poll function lives in a shared_ptr and holds only a weak pointer to itself, so it forms
  // no cycle. Each scheduled timer holds the strong reference that keeps it alive until it stops
  // rescheduling.
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [this, step, condition, deadline, interval, timeoutError, weak = std::weak_ptr<std::function<void()>>(poll)] {
    // Stops polling when the step was finished or failed by some other path.
    if (step.finished()) return;
    if (condition()) return step.finish();
    // The deadline is checked after the condition, so a condition met on the last poll still
    // succeeds. With a timeout of 0 there is one further check after one interval, then failure.
    if (platform_.clock.now() >= deadline)
      return step.fail(timeoutError ? timeoutError() : QStringLiteral("timeout"));
    if (auto again = weak.lock()) platform_.clock.after(interval, this, [again] { (*again)(); });
  };
  platform_.clock.after(interval, this, [poll] { (*poll)(); });
}

// The first dotted segment picks a dump key, and only that producer runs. The remaining segments
// walk objects by member name and arrays by index: "windows.0.title" takes the first window's
// title. Any missing step along the way gives nullopt.
std::optional<Json> QSTestDriver::dumpValue(const QString &path) const {
  const QStringList parts = path.split(QLatin1Char('.'));
  auto key = dumpKeys_.find(parts.front());
  if (key == dumpKeys_.end()) return std::nullopt;
  Json value = key->second();
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const QString &part = parts[i];
    if (value.is_object()) {
      const Json *inner = value.find(units(part));
      if (!inner) return std::nullopt;
      value = Json(*inner);
    } else if (value.is_array()) {
      bool ok = false;
      uint index = part.toUInt(&ok);
      // Digits only: "+1" or " 1" are no index.
      if (!ok || part.isEmpty() || !part.front().isDigit() || index >= value.as_array().size()) return std::nullopt;
      value = Json(value.as_array()[index]);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

// ---- core steps

void QSTestDriver::registerCoreSteps() {
  addStep(QStringLiteral("wait"), [this](const QSStep &s) {
    auto seconds = secondsOf(s.argument());
    if (!seconds) return s.fail(QStringLiteral("seconds must be a number of at least 0"));
    // A zero wait still finishes through the clock, not synchronously.
    platform_.clock.after(*seconds, this, [s] { s.finish(); });
  });
  addStep(QStringLiteral("alert"), [this](const QSStep &s) {
    const Json &a = s.argument();
    // Checks for an integer by a round trip through int: 1.5 becomes 1, differs from 1.5 and is
    // rejected.
    if (!a.is_number() || a.as_number() < 0 || a.as_number() != static_cast<double>(static_cast<int>(a.as_number())))
      return s.fail(QStringLiteral("button index must be an integer of at least 0"));
    // Only queues the button index with the presenter; the step finishes at once without waiting
    // for an alert to appear.
    presenter_.queueAlertAnswer(static_cast<int>(a.as_number()));
    s.finish();
  });
  addStep(QStringLiteral("panel"), [this](const QSStep &s) {
    const Json &a = s.argument();
    // Null queues an empty answer; an empty string is rejected, so the two never mean the same
    // thing.
    if (a.is_null()) {
      presenter_.queuePanelAnswer(QString());
    } else if (a.is_string() && !a.as_string().empty()) {
      presenter_.queuePanelAnswer(qstring(a.as_string()));
    } else {
      return s.fail(QStringLiteral("a panel answer is a path or null"));
    }
    s.finish();
  });
  addStep(QStringLiteral("dump"), [this](const QSStep &s) {
    if (!s.argument().is_string()) return s.fail(QStringLiteral("dump needs a path"));
    QString error;
    if (!writeDump(qstring(s.argument().as_string()), &error)) return s.fail(QStringLiteral("dump not written: ") + error);
    s.finish();
  });
  addStep(QStringLiteral("mark"), [](const QSStep &s) {
    if (!s.argument().is_string()) return s.fail(QStringLiteral("mark needs a path"));
    // Opening write-only creates the file or empties an existing one. The file is closed when it
    // goes out of scope.
    QFile file(qstring(s.argument().as_string()));
    if (!file.open(QIODevice::WriteOnly)) return s.fail(QStringLiteral("cannot create ") + file.fileName());
    s.finish();
  });
  // Shared by waitFor and waitFile. With no timeout companion it waits up to 60 seconds for the
  // path to exist.
  auto waitFor = [this](const QSStep &s) {
    if (!s.argument().is_string()) return s.fail(QStringLiteral("waitFor needs a path"));
    Json timeout = s.companion(u"timeout");
    double seconds = 60;
    if (!timeout.is_null()) {
      auto t = secondsOf(timeout);
      if (!t) return s.fail(QStringLiteral("timeout must be a number of at least 0"));
      seconds = *t;
    }
    QString path = qstring(s.argument().as_string());
    waitUntil(s, [path] { return QFileInfo::exists(path); }, seconds);
  };
  addStep(QStringLiteral("waitFor"), waitFor);
  addStep(QStringLiteral("waitFile"), waitFor);
  addStep(QStringLiteral("waitUntil"), [this](const QSStep &s) {
    const Json &a = s.argument();
    const Json *pathValue = a.find(u"path");
    if (!pathValue || !pathValue->is_string() || pathValue->as_string().empty())
      return s.fail(QStringLiteral("waitUntil needs a path"));
    const Json *exists = a.find(u"exists");
    const Json *equals = a.find(u"equals");
    const Json *count = a.find(u"count");
    // Exactly one of the three must be present: the booleans add up, so giving both exists and
    // count makes 2 and fails.
    if ((exists != nullptr) + (equals != nullptr) + (count != nullptr) != 1)
      return s.fail(QStringLiteral("waitUntil needs one of exists, equals or count"));
    if (exists && !exists->is_bool()) return s.fail(QStringLiteral("exists must be true or false"));
    if (count && (!count->is_number() || count->as_number() < 0 ||
                  count->as_number() != static_cast<double>(static_cast<qint64>(count->as_number()))))
      return s.fail(QStringLiteral("count must be an integer of at least 0"));
    Json timeout = s.companion(u"timeout");
    // Defaults to 30 seconds, polling the dump path every 0.05 seconds.
    double seconds = 30;
    if (!timeout.is_null()) {
      auto t = secondsOf(timeout);
      if (!t) return s.fail(QStringLiteral("timeout must be a number of at least 0"));
      seconds = *t;
    }
    QString path = qstring(pathValue->as_string());
    // A null value counts as absent: the dump writes null, never a missing member, for
    // something that is not there.
    std::function<bool(const std::optional<Json> &)> holds;
    if (exists) {
      bool want = exists->as_bool();
      // exists true holds for any non-null value; exists false holds when the value is absent or
      // null.
      holds = [want](const std::optional<Json> &v) { return (v && !v->is_null()) == want; };
    } else if (equals) {
      Json want = *equals;
      // An absent value never equals, even when the wanted value is null; a present null does
      // equal null.
      holds = [want](const std::optional<Json> &v) { return v && *v == want; };
    } else {
      size_t want = static_cast<size_t>(count->as_number());
      holds = [want](const std::optional<Json> &v) { return v && v->is_array() && v->as_array().size() == want; };
    }
    // Shared by the condition and the error text, so a timeout reports the last value seen, cut to
    // 2000 characters.
    auto last = std::make_shared<std::optional<Json>>();
    waitUntil(
        s,
        [this, path, holds, last] {
          *last = dumpValue(path);
          return holds(*last);
        },
        seconds, 0.05,
        [path, last] {
          QString seen = *last ? toText(**last) : QStringLiteral("absent");
          constexpr qsizetype kQuoted = 2000;
          if (seen.size() > kQuoted) seen = seen.left(kQuoted) + QStringLiteral("…");
          return QStringLiteral("timeout: %1 was %2").arg(path, seen);
        });
  });
  addStep(QStringLiteral("clipboard"), [](const QSStep &s) {
    if (!s.argument().is_string()) return s.fail(QStringLiteral("clipboard needs a path"));
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    QByteArray png;
    // PNG bytes on the clipboard are used as given; otherwise an image is encoded to PNG. With
    // neither, png stays empty and the step fails.
    if (mime && mime->hasFormat(QStringLiteral("image/png"))) {
      png = mime->data(QStringLiteral("image/png"));
    } else if (mime && mime->hasImage()) {
      QImage image = qvariant_cast<QImage>(mime->imageData());
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      image.save(&buffer, "PNG");
    }
    if (png.isEmpty()) return s.fail(QStringLiteral("no image on the clipboard"));
    QString error;
    if (!writeFileAtomically(qstring(s.argument().as_string()), png, &error)) return s.fail(error);
    s.finish();
  });
  addStep(QStringLiteral("clipboardText"), [](const QSStep &s) {
    if (!s.argument().is_string()) return s.fail(QStringLiteral("clipboardText needs a text"));
    QGuiApplication::clipboard()->setText(qstring(s.argument().as_string()));
    s.finish();
  });
  addStep(QStringLiteral("click"), [](const QSStep &s) {
    if (!s.argument().is_string()) return s.fail(QStringLiteral("click needs an object name"));
    QString name = qstring(s.argument().as_string());
    std::vector<QWidget *> windows;
    // Candidates are visible top-level windows: the active one first, then the others, newest
    // shown first.
    for (QWidget *w : QApplication::topLevelWidgets())
      if (w->isVisible() && w != QApplication::activeWindow()) windows.push_back(w);
    std::sort(windows.begin(), windows.end(), [](QWidget *a, QWidget *b) {
      return a->property(kShownOrder).toULongLong() > b->property(kShownOrder).toULongLong();
    });
    if (QWidget *active = QApplication::activeWindow()) windows.insert(windows.begin(), active);
    for (QWidget *window : windows) {
      QList<QWidget *> found = window->findChildren<QWidget *>(name);
      // A window with the name itself is tried before its children.
      if (window->objectName() == name) found.prepend(window);
      for (QWidget *target : found) {
        // The first visible, enabled match wins. Buttons are clicked through click() so their
        // signals fire; any other widget gets a synthetic left press and release at its centre.
        if (!target->isVisible() || !target->isEnabled()) continue;
        if (auto *button = qobject_cast<QAbstractButton *>(target)) {
          button->click();
        } else {
          QPointF centre = QRectF(target->rect()).center();
          QPointF global = target->mapToGlobal(centre);
          QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
          QApplication::sendEvent(target, &press);
          QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
          QApplication::sendEvent(target, &release);
        }
        return s.finish();
      }
    }
    s.fail(QStringLiteral("no visible, enabled widget named ") + name);
  });
  addStep(QStringLiteral("screenshot"), [](const QSStep &s) {
    if (!s.argument().is_string()) return s.fail(QStringLiteral("screenshot needs a path"));
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) return s.fail(QStringLiteral("no screen"));
    // The root window: every screen of the X display, other clients included.
    QRect all = screen->virtualGeometry();
    QRect own = screen->geometry();
    // The offsets are relative to the primary screen: with the primary at x 1920 and the virtual
    // desktop starting at 0, the grab starts at x −1920.
    QPixmap pixmap = screen->grabWindow(0, all.x() - own.x(), all.y() - own.y(), all.width(), all.height());
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // The PNG is encoded in memory first, so nothing is written when the grab or encoding fails.
    if (pixmap.isNull() || !pixmap.save(&buffer, "PNG")) return s.fail(QStringLiteral("the screen could not be read"));
    QString error;
    if (!writeFileAtomically(qstring(s.argument().as_string()), png, &error)) return s.fail(error);
    s.finish();
  });
}

void QSTestDriver::registerCoreDumpKeys() {
  // Lists hidden top-level windows too, with their visible flag, so a script can tell closed from
  // hidden.
  addDumpKey(QStringLiteral("windows"), [] {
    JsonArray out;
    for (QWidget *w : QApplication::topLevelWidgets()) {
      if (!isWindowForDump(w)) continue;
      out.push_back(Json(JsonObject{{u"class", json(w->metaObject()->className())},
                                    {u"title", json(w->windowTitle())},
                                    {u"visible", Json(w->isVisible())}}));
    }
    return Json(std::move(out));
  });
  addDumpKey(QStringLiteral("alerts"), [this] {
    JsonArray out;
    for (const AlertRecord &a : presenter_.alerts())
      out.push_back(Json(JsonObject{{u"message", json(a.message)},
                                    {u"informative", json(a.informative)},
                                    {u"buttons", json(a.buttons)},
                                    {u"answer", a.answer < 0 ? Json() : Json(a.answer)},
                                    {u"queued", Json(a.queued)}}));
    return Json(std::move(out));
  });
  addDumpKey(QStringLiteral("panels"), [this] {
    JsonArray out;
    for (const PanelRecord &p : presenter_.panels())
      out.push_back(Json(JsonObject{{u"kind", json(p.kind == PanelRequest::Kind::Open ? "open" : "save")},
                                    {u"prompt", jsonOrNull(p.prompt)},
                                    {u"proposedName", jsonOrNull(p.proposedName)},
                                    {u"answer", p.answer ? json(*p.answer) : Json()},
                                    {u"queued", Json(p.queued)}}));
    return Json(std::move(out));
  });
  addDumpKey(QStringLiteral("clipboard"), [] {
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    // With no clipboard data the formats are empty and both text and imageSize are null.
    QStringList formats = mime ? mime->formats() : QStringList();
    Json imageSize;
    if (mime && mime->hasImage()) {
      QImage image = qvariant_cast<QImage>(mime->imageData());
      if (!image.isNull()) imageSize = Json(JsonArray{Json(image.width()), Json(image.height())});
    }
    return Json(JsonObject{{u"formats", json(formats)},
                           {u"text", mime && mime->hasText() ? json(mime->text()) : Json()},
                           {u"imageSize", imageSize}});
  });
  addDumpKey(QStringLiteral("screens"), [] {
    JsonArray out;
    for (const ScreenFrames &s : screenFrames())
      out.push_back(Json(JsonObject{{u"frame", rectJson(s.frame)}, {u"visibleFrame", rectJson(s.visibleFrame)}}));
    return Json(std::move(out));
  });
  addDumpKey(QStringLiteral("openedURLs"), [this] { return json(platform_.desktop.openedUrls()); });
  addDumpKey(QStringLiteral("beeps"), [this] { return Json(platform_.desktop.beeps()); });
  addDumpKey(QStringLiteral("scriptErrors"), [this] { return Json(scriptErrors_); });
}

// Runs every registered producer each time it is called, the core keys and any added later alike.
Json QSTestDriver::dump() const {
  JsonObject out;
  for (const auto &[name, key] : dumpKeys_) out.append(units(name), key());
  return Json(std::move(out));
}

// The whole dump is serialised as UTF-8 and written atomically.
bool QSTestDriver::writeDump(const QString &path, QString *error) const {
  return writeFileAtomically(path, toUtf8(dump()), error);
}

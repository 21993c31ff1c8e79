/*
 * Owns every pinned image and the state shared across them: the feature's enabled state, whether a
 * capture is running, whether shortcuts are suspended, and two global recovery hotkeys. Pins are
 * made by createPin from PNG bytes, kept in pins_, and leave only through removePin, which a pin's
 * windowWillClose calls. selectPin, toggleVisibility and toggleClickThrough keep selection, hiding
 * and click-through consistent across pins, and applyVisibility turns those flags into window
 * opacity, input transparency and showing or hiding. With a test driver present, steps and dump
 * keys expose pinning to it.
 */
#include "native/capture_tools/QSPinnedImageController.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <cmath>

#include "native/app/QSTestDriver.h"
#include "native/shortcuts/QSShortcutStore.h"
#include "native/shortcuts/QSSystemShortcutCheck.h"
#include "platform/defaults_suite.h"
#include "platform/desktop.h"
#include "platform/images.h"
#include "platform/keys.h"
#include "platform/main_thread.h"
#include "platform/platform.h"
#include "platform/screen_geometry.h"
#include "platform/window_levels.h"
#include "quobi/core.h"

using namespace qs::platform;

namespace {

constexpr uint32_t kRecoverySignature = fourCharCode("QBPN");
// Index i pairs with hotkey id i + 1 and recoveryKeys_[i].
const char *const kRecoveryActions[2] = {"visibilityToggle", "clickThroughToggle"};

// Code 1 means the image could not be read or is too large; any other code gives the feature-off
// message.
QSError pinError(int code) {
  return QSError{kQSPinningDomain, code,
                 code == 1 ? QStringLiteral("无法贴图：图片无法读取，或尺寸过大。")
                           : QStringLiteral("贴图已关闭。可在设置的通用页面重新启用。")};
}

Json rectJson(const QRectF &r) { return Json(JsonArray{Json(r.x()), Json(r.y()), Json(r.width()), Json(r.height())}); }

Json errorJson(const std::optional<QSError> &e) {
  if (!e) return Json();
  return Json(JsonObject{{u"domain", json(e->domain)},
                         {u"code", Json(static_cast<double>(e->code))},
                         {u"message", json(e->message)}});
}

}  // namespace

QSPinnedImageController::QSPinnedImageController(QSHostContext &context)
    : context_(context), shortcuts_(context) {
  std::optional<bool> stored = context_.defaults.boolValue(QStringLiteral("feature.pin.enabled"));
  // An absent stored value counts as enabled; only an explicit false keeps the feature off.
  if (!stored || *stored) setEnabled(true);
  if (context_.driver) installDriver();
}

QSPinnedImageController::~QSPinnedImageController() {
  HotKeyService &hotKeys = context_.platform.hotKeys;
  // Hotkeys, the handler and observers go first so no callback reaches a controller whose pins are
  // being deleted; each pin loses its owner before its deletion.
  for (auto &ref : recoveryKeys_)
    if (ref) hotKeys.unregisterHotKey(std::exchange(ref, 0));
  if (eventHandler_) hotKeys.removeHandler(std::exchange(eventHandler_, 0));
  for (auto token : observations_) context_.platform.notifications.remove(token);
  std::vector<QSPinnedImage *> pins = std::move(pins_);
  pins_.clear();
  for (QSPinnedImage *pin : pins) {
    pin->owner = nullptr;
    delete pin;
  }
}

bool QSPinnedImageController::isEnabled() const { return feature_can_invoke(featureState_) == 1; }

void QSPinnedImageController::setEnabled(bool enabled) {
  requireMainThread("Feature lifecycle is main-thread only");
  // No change when already in the requested state, or once the disable path below has reached
  // state 2.
  if (featureState_ == 2 || enabled == isEnabled()) return;
  if (enabled) {
    featureState_ = feature_transition(featureState_, 0);
    if (!observingShortcuts_) {
      observingShortcuts_ = true;
      QPointer<QSPinnedImageController> self(this);
      for (const QString &name : {notifications::kPinShortcutsDidChange, notifications::kShortcutsDidChange})
        observations_.push_back(
            context_.platform.notifications.observe(name, &context_.defaults, this, [self](const Notification &) {
              // Notifications may arrive off the main thread; those are queued onto the
              // application object, and the QPointer drops them if the controller is gone.
              if (isMainThread()) {
                if (self) self->shortcutsChanged();
                return;
              }
              QMetaObject::invokeMethod(
                  QCoreApplication::instance(),
                  [self] {
                    if (self) self->shortcutsChanged();
                  },
                  Qt::QueuedConnection);
            }));
    }
    context_.defaults.set(QStringLiteral("feature.pin.enabled"), Json(true));
    return;
  }
  // Leaving the enabled state first makes isEnabled false, so refreshRecoveryShortcuts below only
  // unregisters; an empty status then tells the listener no shortcut error remains.
  featureState_ = feature_transition(featureState_, 1);
  closeAll();
  refreshRecoveryShortcuts();
  if (eventHandler_) context_.platform.hotKeys.removeHandler(std::exchange(eventHandler_, 0));
  for (auto token : observations_) context_.platform.notifications.remove(token);
  observations_.clear();
  observingShortcuts_ = false;
  shortcutRegistrationError_.clear();
  if (onShortcutStatus) onShortcutStatus(QString());
  featureState_ = feature_transition(featureState_, 2);
  context_.defaults.set(QStringLiteral("feature.pin.enabled"), Json(false));
}

bool QSPinnedImageController::pinPNGData(const QByteArray &png, const QRectF &screenFrame, QSError *error) {
  return createPin(png, screenFrame, true, error) != nullptr;
}

bool QSPinnedImageController::pinPNGData(const QByteArray &png, QSError *error) {
  return createPin(png, QRectF(), true, error) != nullptr;
}

QSPinnedImage *QSPinnedImageController::createPin(const QByteArray &png, const QRectF &screenFrame, bool display,
                                                  QSError *error) {
  requireMainThread("Pinned images are main-thread objects");
  if (!isEnabled()) {
    if (error) *error = pinError(2);
    return nullptr;
  }
  // The header decides the size before any pixel buffer exists.
  ImageLimits limits{kQSPinMaxSide, kQSPinMaxPixels};
  std::optional<ImageHeader> header = readImageHeader(png);
  std::optional<QImage> image;
  if (header && limits.accepts(header->width, header->height))
    image = decodeImage(png, limits);
  // A rejected header and a failed decode both end here with error 1.
  if (!image) {
    if (error) *error = pinError(1);
    return nullptr;
  }
  // Default placement on the main screen.
  QScreen *screen = QGuiApplication::primaryScreen();
  // A backing ratio of at least 1 turns pixels into points: 2000×1000 on a ratio-2 screen gives a
  // 1000×500 source size.
  double backing = screen ? std::max(screen->devicePixelRatio(), 1.0) : 1.0;
  QSizeF source(image->width() / backing, image->height() / backing);
  std::vector<ScreenFrames> screens = screenFrames();
  QRectF area = screens.empty() ? QRectF(0, 0, 1280, 800) : screens.front().visibleFrame;
  double scale = pin_initial_scale(source.width(), source.height(), area.width(), area.height());
  double w = source.width() * scale, h = source.height() * scale;
  // Cascade by pins already present: each adds 20 right and 20 down (y-up), wrapping every 8; the
  // third pin is offset 40, the ninth 0.
  double offset = static_cast<double>(pins_.size() % 8) * 20;
  QRectF frame = QSPinConstrainFrame(
      QRectF(area.x() + area.width() / 2 - w / 2 + offset, area.y() + area.height() / 2 - h / 2 - offset, w, h), area);
  // A finite, positive screenFrame replaces the placement at scale 1; the empty QRectF() from the
  // one-argument pinPNGData fails the width test.
  bool framed = std::isfinite(screenFrame.x()) && std::isfinite(screenFrame.y()) && std::isfinite(screenFrame.width()) &&
                std::isfinite(screenFrame.height()) && screenFrame.width() > 0 && screenFrame.height() > 0;
  if (framed) {
    source = screenFrame.size();
    frame = screenFrame;
    scale = 1;
  }
  auto *pin = new QSPinnedImage(this, png, *image, source);
  setLevel(pin->panel, kFloatingWindowLevel);
  pin->panel->setFrame(frame);
  pin->scale = scale;
  pin->setOpacity(1.0);
  pins_.push_back(pin);
  // displayed is set before refreshRecoveryShortcuts, which registers hotkeys only when some pin
  // is displayed.
  pin->displayed = display;
  refreshRecoveryShortcuts();
  if (display) {
    // During a capture the pin stays unshown and unselected; setCaptureActive shows and selects it
    // when the capture ends.
    pin->pendingSelection = captureActive_;
    if (!captureActive_) {
      applyVisibility(pin);
      pin->panel->raise();
      selectPin(pin, true);
    }
  }
  pin->updateTooltip();
  return pin;
}

void QSPinnedImageController::selectPin(QSPinnedImage *pin, bool focus) {
  if (!isEnabled() || captureActive_) return;
  // Selection is refused while any other pin is click-through; a null pin deselects every pin.
  for (QSPinnedImage *p : pins_)
    if (p != pin && p->clickThrough) return;
  for (QSPinnedImage *p : pins_) p->setSelected(p == pin);
  if (focus && pin && !captureActive_) {
    pin->panel->activateWindow();
    pin->view->setFocus();
  }
}

void QSPinnedImageController::removePin(QSPinnedImage *pin) {
  auto it = std::find(pins_.begin(), pins_.end(), pin);
  // Unknown pins are ignored, so a repeated call does nothing; losing the last displayed pin
  // unregisters the hotkeys below.
  if (it == pins_.end()) return;
  pin->owner = nullptr;
  pins_.erase(it);
  // The pin's window is closing right now: release it on a later loop turn.
  pin->deleteLater();
  refreshRecoveryShortcuts();
}

void QSPinnedImageController::applyVisibility(QSPinnedImage *pin) {
  if (pin->userHidden || pin->clickThrough || captureActive_) pin->view->endDrag();
  pin->panel->setWindowOpacity(pin->userHidden ? 0 : pin->opacity());
  // The window ignores input during a capture or while click-through or hidden.
  pin->panel->setIgnoresMouseEvents(captureActive_ || pin->clickThrough || pin->userHidden);
  // Hidden pins, and pins still waiting out a capture, are hidden; the rest show only if created
  // for display.
  if (pin->userHidden || (pin->pendingSelection && captureActive_)) {
    pin->panel->hide();
  } else if (pin->displayed) {
    pin->panel->show();
    pin->panel->raise();
    restackLeveledWindows();
  }
}

void QSPinnedImageController::beep() { context_.platform.desktop.beep(); }

void QSPinnedImageController::toggleVisibility() {
  if (!isEnabled() || captureActive_ || shortcutsSuspended_) return;
  QSPinnedImage *selected = nullptr;
  bool anyHidden = false;
  for (QSPinnedImage *p : pins_) {
    // Only the first selected pin counts; anyHidden covers every pin.
    if (p->selected() && !selected) selected = p;
    anyHidden = anyHidden || p->userHidden;
  }
  int action = pin_visibility_action(kQSPinHostKind, selected != nullptr, selected && selected->userHidden,
                                     selected && selected->clickThrough, anyHidden,
                                     recoveryShortcutAvailable(QStringLiteral("visibilityToggle")));
  switch (action) {
    case 1:
      // Case 1 flips only the selected pin through pin_hidden_after and reselects it with focus.
      selected->userHidden = pin_hidden_after(kQSPinHostKind, 1, selected->userHidden, selected->clickThrough, 1);
      applyVisibility(selected);
      selectPin(selected, true);
      return;
    case 3: restoreHiddenPins(); return;
    case 5: beep(); return;
    case 2:
    case 4:
      // Cases 2 and 4 run pin_hidden_after per pin with the case number and whether it is the
      // selected one; only pins whose flag changes are reapplied.
      for (QSPinnedImage *p : pins_) {
        bool hidden = pin_hidden_after(kQSPinHostKind, action, p->userHidden, p->clickThrough, p == selected);
        if (hidden == p->userHidden) continue;
        p->userHidden = hidden;
        applyVisibility(p);
      }
      return;
    default: return;
  }
}

void QSPinnedImageController::toggleClickThrough() {
  if (!isEnabled() || captureActive_ || shortcutsSuspended_) return;
  // If any pin is click-through, the first one found leaves it and is selected.
  for (QSPinnedImage *p : pins_)
    if (p->clickThrough) {
      p->clickThrough = false;
      applyVisibility(p);
      selectPin(p, true);
      return;
    }
  // Turning click-through on needs the registered hotkey, through which handleRecoveryEvent can
  // turn it off while the pin ignores the mouse; without it the controller beeps.
  if (!recoveryShortcutAvailable(QStringLiteral("clickThroughToggle"))) {
    beep();
    return;
  }
  // Only a selected, unhidden pin becomes click-through.
  for (QSPinnedImage *p : pins_)
    if (p->selected() && !p->userHidden) {
      p->clickThrough = true;
      applyVisibility(p);
      if (p->panel->isActiveWindow()) p->panel->clearFocus();
      return;
    }
}

void QSPinnedImageController::restoreHiddenPins() {
  for (QSPinnedImage *p : pins_) {
    bool hidden = pin_hidden_after(kQSPinHostKind, 6, p->userHidden, p->clickThrough, 0);
    if (hidden == p->userHidden) continue;
    p->userHidden = hidden;
    applyVisibility(p);
  }
}

void QSPinnedImageController::disableClickThrough() {
  for (QSPinnedImage *p : pins_)
    if (p->clickThrough) {
      p->clickThrough = false;
      applyVisibility(p);
    }
}

void QSPinnedImageController::closeAll() {
  // Iterates a copy, since close() reaches removePin through windowWillClose and erases from
  // pins_.
  std::vector<QSPinnedImage *> copy = pins_;
  for (QSPinnedImage *p : copy) {
    // Click-through is cleared first because QSPinnedImage::close refuses click-through pins.
    p->clickThrough = false;
    p->panel->setIgnoresMouseEvents(false);
    p->close();
    // A pin never shown has no window to close: forget it directly.
    if (std::find(pins_.begin(), pins_.end(), p) != pins_.end()) p->windowWillClose();
  }
}

void QSPinnedImageController::setCaptureActive(bool active) {
  if (active == captureActive_) return;
  captureActive_ = active;
  QSPinnedImage *shown = nullptr;
  for (QSPinnedImage *p : pins_) {
    if (active) {
      // Entering a capture makes every pin ignore input and ends drags without touching flags.
      p->panel->setIgnoresMouseEvents(true);
      p->view->endDrag();
      continue;
    }
    // Leaving restores input by each pin's own flags and shows pins created during the capture;
    // the last one shown is selected.
    p->panel->setIgnoresMouseEvents(p->clickThrough || p->userHidden);
    p->view->endDrag();
    if (p->pendingSelection) {
      p->pendingSelection = false;
      if (p->displayed && !p->userHidden) {
        applyVisibility(p);
        shown = p;
      }
    }
  }
  if (shown) selectPin(shown, true);
}

void QSPinnedImageController::setShortcutsSuspended(bool suspended) {
  if (suspended == shortcutsSuspended_) return;
  shortcutsSuspended_ = suspended;
  // Suspension unregisters the hotkeys, so no pin is left click-through or hidden without a way
  // back.
  if (suspended) {
    disableClickThrough();
    restoreHiddenPins();
  }
  refreshRecoveryShortcuts();
}

bool QSPinnedImageController::recoveryShortcutAvailable(const QString &action) const {
  // Any action other than visibilityToggle reads slot 1.
  return recoveryKeys_[action == QStringLiteral("visibilityToggle") ? 0 : 1] != 0;
}

void QSPinnedImageController::refreshRecoveryShortcuts() {
  HotKeyService &hotKeys = context_.platform.hotKeys;
  // Each refresh starts by unregistering both hotkeys, so registrations follow the current
  // bindings.
  for (auto &ref : recoveryKeys_)
    if (ref) hotKeys.unregisterHotKey(std::exchange(ref, 0));
  bool anyDisplayed = std::any_of(pins_.begin(), pins_.end(), [](QSPinnedImage *p) { return p->displayed; });
  // Nothing is registered while disabled, suspended or with no displayed pin; the previous error
  // status is left as it was.
  if (!isEnabled() || !anyDisplayed || shortcutsSuspended_) return;
  // The handler is installed once and kept; if installing fails eventHandler_ stays 0 and no
  // binding registers.
  if (!eventHandler_) {
    QPointer<QSPinnedImageController> self(this);
    HotKeyService::Ref ref = 0;
    if (hotKeys.installHandler(
            [self](uint32_t signature, uint32_t id) {
              return self ? self->handleRecoveryEvent(signature, id) : kHotKeyNotHandled;
            },
            &ref) == kHotKeyNoError)
      eventHandler_ = ref;
  }
  QSShortcutStore globals(context_);
  QStringList failures;
  static const QString texts[2] = {QStringLiteral("贴图隐藏快捷键不可用，请重新设置。"),
                                   QStringLiteral("鼠标穿透快捷键不可用，请重新设置。")};
  for (int i = 0; i < 2; ++i) {
    QSShortcutBinding binding = shortcuts_.shortcutForAction(QString::fromLatin1(kRecoveryActions[i]));
    bool ok = false;
    if (binding && eventHandler_) {
      // A binding qualifies only with Control, Option or Command, when it differs from the
      // capture, record and stop shortcuts and has no system conflict.
      uint32_t mods = binding->modifiers & keys::kShortcutFlagsMask;
      bool qualifies = (mods & (keys::kControlFlag | keys::kOptionFlag | keys::kCommandFlag)) != 0;
      for (const QString &global : {QStringLiteral("capture"), QStringLiteral("record"), QStringLiteral("stop")}) {
        QSShortcutBinding g = globals.shortcutForAction(global);
        if (g && g->keyCode == binding->keyCode && g->modifiers == binding->modifiers) qualifies = false;
      }
      if (qualifies &&
          !QSSystemShortcutConflict(hotKeys, static_cast<uint16_t>(binding->keyCode), binding->modifiers).isNull())
        qualifies = false;
      if (qualifies) {
        HotKeyService::Ref ref = 0;
        int32_t status = hotKeys.registerHotKey(binding->keyCode, keys::hotKeyBitsFromFlags(binding->modifiers),
                                                kRecoverySignature, static_cast<uint32_t>(i + 1), &ref);
        // A failed registration that still returned a ref is released.
        if (status == kHotKeyNoError && ref) {
          recoveryKeys_[static_cast<size_t>(i)] = ref;
          ok = true;
        } else if (ref) {
          hotKeys.unregisterHotKey(ref);
        }
      }
    }
    // Any slot left unregistered restores hidden pins (slot 0) or ends click-through (slot 1);
    // only a binding that exists adds a message.
    if (ok) continue;
    if (binding) failures << texts[i];
    if (i == 0)
      restoreHiddenPins();
    else
      disableClickThrough();
  }
  // Messages join with a newline; an empty string means no error.
  shortcutRegistrationError_ = failures.isEmpty() ? QString() : failures.join(QLatin1Char('\n'));
  if (onShortcutStatus) onShortcutStatus(shortcutRegistrationError_);
}

int32_t QSPinnedImageController::handleRecoveryEvent(uint32_t signature, uint32_t id) {
  // Accepts only the recovery signature, id 1 or 2, and a slot still registered; id 1 toggles
  // visibility, id 2 click-through.
  if (!isEnabled() || captureActive_ || signature != kRecoverySignature || (id != 1 && id != 2) ||
      !recoveryKeys_[id - 1])
    return kHotKeyNotHandled;
  if (id == 1)
    toggleVisibility();
  else
    toggleClickThrough();
  return kHotKeyNoError;
}

void QSPinnedImageController::shortcutsChanged() {
  if (!isEnabled()) return;
  refreshRecoveryShortcuts();
  // Tooltips show the bindings, so they are rebuilt too.
  for (QSPinnedImage *p : pins_) p->updateTooltip();
}

QSWindowNumbers QSPinnedImageController::visibleWindowNumbers() const {
  QSWindowNumbers numbers;
  for (QSPinnedImage *p : pins_) {
    // Only shown, unhidden pins with a non-zero window number are reported.
    if (!p->panel->isVisible() || p->userHidden) continue;
    quint64 n = windowNumber(p->panel);
    if (n > 0) numbers.insert(n);
  }
  return numbers;
}

void QSPinnedImageController::installDriver() {
  QSTestDriver &driver = *context_.driver;
  driver.addStep(QStringLiteral("pin"), [this](const QSStep &s) {
    const Json &path = s.argument();
    if (!path.is_string()) {
      s.fail(QStringLiteral("\"pin\" takes a PNG path"));
      return;
    }
    QFile file(qstring(path.as_string()));
    if (!file.open(QIODevice::ReadOnly)) {
      s.fail(QStringLiteral("unreadable file"));
      return;
    }
    // An optional "frame" companion must be four numbers; with it the pin takes exactly that frame
    // at scale 1.
    Json frame = s.companion(u"frame");
    std::optional<QRectF> rect;
    if (!frame.is_null()) {
      if (!frame.is_array() || frame.as_array().size() != 4) {
        s.fail(QStringLiteral("\"frame\" must be [x, y, w, h]"));
        return;
      }
      double n[4];
      for (size_t i = 0; i < 4; ++i) {
        if (!frame.as_array()[i].is_number()) {
          s.fail(QStringLiteral("\"frame\" must be [x, y, w, h]"));
          return;
        }
        n[i] = frame.as_array()[i].as_number();
      }
      rect = QRectF(n[0], n[1], n[2], n[3]);
    }
    QByteArray bytes = file.readAll();
    QSError error;
    bool ok = rect ? pinPNGData(bytes, *rect, &error) : pinPNGData(bytes, &error);
    // A pin failure is recorded in lastError_ for the "pinning" dump; the step still finishes.
    lastError_ = ok ? std::nullopt : std::optional<QSError>(error);
    s.finish();
  });
  driver.addStep(QStringLiteral("pinAction"), [this](const QSStep &s) {
    const Json &a = s.argument();
    if (!a.is_array() || a.as_array().size() != 2 || !a.as_array()[0].is_number() || !a.as_array()[1].is_string()) {
      s.fail(QStringLiteral("\"pinAction\" takes [index, name]"));
      return;
    }
    double i = a.as_array()[0].as_number();
    // The index must be a whole number within pins_: 1.5, -1, or 3 with three pins fails.
    if (i < 0 || i != std::floor(i) || i >= static_cast<double>(pins_.size())) {
      s.fail(QStringLiteral("no pin ") + QString::number(i));
      return;
    }
    QSPinnedImage *pin = pins_[static_cast<size_t>(i)];
    QString name = qstring(a.as_array()[1].as_string());
    // reset, copy and close call the pin directly; any other name must be a shortcut action and
    // passes through applyAction with its gates.
    if (name == QStringLiteral("reset"))
      pin->reset();
    else if (name == QStringLiteral("copy"))
      pin->copyImage();
    else if (name == QStringLiteral("close"))
      pin->close();
    else if (QSPinShortcutStore::actions().contains(name))
      pin->applyAction(name);
    else {
      s.fail(QStringLiteral("unknown pin action"));
      return;
    }
    s.finish();
  });
  driver.addDumpKey(QStringLiteral("pins"), [this] {
    JsonArray list;
    for (QSPinnedImage *p : pins_) {
      // Frames are dumped in y-up points, converted from the panel's Qt geometry.
      QRectF frame = toGlobalUp(QRectF(p->panel->geometry()));
      list.push_back(Json(JsonObject{
          {u"frame", rectJson(frame)},
          {u"scale", Json(p->scale)},
          {u"opacity", Json(p->opacity())},
          {u"selected", Json(p->selected())},
          {u"hidden", Json(p->userHidden)},
          {u"clickThrough", Json(p->clickThrough)},
          {u"visible", Json(p->panel->isVisible())},
          {u"ignoresMouse", Json(p->panel->ignoresMouseEvents())},
          {u"windowId", Json(static_cast<double>(windowNumber(p->panel)))},
          {u"tooltip", json(p->tooltip())},
      }));
    }
    return Json(list);
  });
  driver.addDumpKey(QStringLiteral("pinning"), [this] {
    JsonArray numbers;
    QList<quint64> sorted = visibleWindowNumbers().values();
    // Sorted so the dump does not depend on the set's order.
    std::sort(sorted.begin(), sorted.end());
    for (quint64 n : sorted) numbers.push_back(Json(static_cast<double>(n)));
    return Json(JsonObject{{u"enabled", Json(isEnabled())},
                           {u"visibleWindowNumbers", Json(numbers)},
                           {u"lastError", errorJson(lastError_)}});
  });
}

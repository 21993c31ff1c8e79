/*
 * Registers the capture, record and stop hot keys with the platform hot-key service from the
 * stored bindings, and hands presses to the matching callbacks. start installs one event handler
 * and observes the stores' change notification. registerShortcuts drops every live hot key and
 * registers them anew, skipping actions without a callback or binding and collecting one message
 * per conflict or failure. suspend and resume bracket registration, and invalidate undoes start.
 * All managing calls require the main thread; change notifications from other threads are queued
 * onto it.
 */
#include "native/shortcuts/QSGlobalShortcutManager.h"

#include <QPointer>
#include <QThread>

#include "native/app/QSTestDriver.h"
#include "native/shortcuts/QSPinShortcutStore.h"
#include "native/shortcuts/QSShortcutStore.h"
#include "native/shortcuts/QSSystemShortcutCheck.h"
#include "platform/defaults_suite.h"
#include "platform/keys.h"
#include "platform/main_thread.h"
#include "platform/platform.h"

using namespace qs::platform;

namespace {

// The message a managing call dies with when made off the main thread; the death test matches it.
constexpr const char *kMainThreadRule = "Global shortcuts must be managed on the main thread.";

// In registration order: the store's action, its name in messages; the hot-key id is index + 1.
struct Action {
  const char16_t *store;
  const char16_t *name;
};
// The index order also sets the order of lines in the status message.
constexpr std::array<Action, 3> kActions = {{{u"capture", u"截图"}, {u"record", u"开始录屏"}, {u"stop", u"停止录屏"}}};

}  // namespace

int32_t QSHotKeyHandler(QSGlobalShortcutManager *manager, uint32_t signature, uint32_t id) {
  // With a null manager the press stays unhandled.
  return manager ? manager->handleEvent(signature, id) : kHotKeyNotHandled;
}

QSGlobalShortcutManager::QSGlobalShortcutManager(QSHostContext &context, std::function<void()> onCapture)
    : context_(context) {
  this->onCapture = std::move(onCapture);
  if (QSTestDriver *driver = context.driver) {
    HotKeyService &service = context.platform.hotKeys;
    driver->addDumpKey(QStringLiteral("hotKeys"), [&service] {
      JsonArray out;
      for (const HotKeyRegistration &r : service.registrations())
        out.push_back(Json(JsonObject{{u"signature", json(fourCharText(r.signature))},
                                      {u"id", Json(static_cast<double>(r.id))},
                                      {u"keyCode", Json(r.keyCode)},
                                      {u"modifiers", Json(static_cast<double>(r.modifiers))}}));
      return Json(std::move(out));
    });
    driver->addDumpKey(QStringLiteral("hotKeyStatus"), [this] { return json(registrationError_.isNull() ? QString() : registrationError_); });
    // A script's write of a store's key announces itself as the store's own write would.
    DefaultsSuite *suite = &context.defaults;
    NotificationCenter *centre = &context.platform.notifications;
    // Both hooks post with the suite itself as the sender, which is the object start's observer
    // filters on.
    driver->addDefaultsKeyHook(QSShortcutStore::kDefaultsKey,
                               [suite, centre] { centre->post(notifications::kShortcutsDidChange, suite); });
    driver->addDefaultsKeyHook(QSPinShortcutStore::kDefaultsKey,
                               [suite, centre] { centre->post(notifications::kPinShortcutsDidChange, suite); });
  }
}

QSGlobalShortcutManager::~QSGlobalShortcutManager() {
  // The observation goes first, so no change notification can re-register during teardown.
  context_.platform.notifications.remove(observation_);
  unregisterShortcuts();
  if (eventHandler_) context_.platform.hotKeys.removeHandler(eventHandler_);
}

std::function<void()> &QSGlobalShortcutManager::callback(int index) {
  // Index 0 is capture, 1 is record and any other index is stop, matching kActions.
  return index == 0 ? onCapture : index == 1 ? onRecord : onStop;
}

void QSGlobalShortcutManager::start() {
  requireMainThread(kMainThreadRule);
  // A second start does nothing, so hot keys are registered once.
  if (started_) return;
  started_ = true;
  // The guarded pointer makes a notification that arrives after destruction do nothing.
  QPointer<QSGlobalShortcutManager> self(this);
  observation_ = context_.platform.notifications.observe(notifications::kShortcutsDidChange, &context_.defaults, this,
                                                         [self](const Notification &) {
                                                           if (self) self->shortcutsChanged();
                                                         });
  HotKeyService::Ref handler = 0;
  int32_t status = context_.platform.hotKeys.installHandler(
      [this](uint32_t signature, uint32_t id) { return QSHotKeyHandler(this, signature, id); }, &handler);
  // On failure started_ stays true while eventHandler_ stays 0, so no registration happens until
  // invalidate and a fresh start.
  if (status != kHotKeyNoError) {
    publishError(QStringLiteral("无法启动全局快捷键监听（错误 %1）。").arg(status));
    return;
  }
  eventHandler_ = handler;
  registerShortcuts();
}

void QSGlobalShortcutManager::registerShortcuts() {
  requireMainThread(kMainThreadRule);
  if (!started_ || suspended_ || !eventHandler_) return;
  // Dropping every live key first makes each call a full re-registration; removed bindings simply
  // stay unregistered.
  unregisterShortcuts();
  HotKeyService &service = context_.platform.hotKeys;
  QSShortcutStore store(context_);
  QStringList messages;
  for (int i = 0; i < int(kActions.size()); ++i) {
    QString name = QString::fromUtf16(kActions[i].name);
    QSShortcutBinding binding = store.shortcutForAction(QString::fromUtf16(kActions[i].store));
    // An action without a callback or binding keeps a zero slot and adds no message.
    if (!callback(i) || !binding) continue;
    // A conflict with a system or reserved combination is reported before any registration is
    // tried.
    QString conflict = QSSystemShortcutConflict(service, static_cast<uint16_t>(binding->keyCode), binding->modifiers);
    if (!conflict.isNull()) {
      messages << QStringLiteral("%1快捷键未启用：%2").arg(name, conflict);
      continue;
    }
    HotKeyService::Ref ref = 0;
    // The id is i + 1, so capture is 1, record 2 and stop 3, as handleEvent expects; stored
    // modifier flags are converted to hot-key bits.
    int32_t status = service.registerHotKey(binding->keyCode, keys::hotKeyBitsFromFlags(binding->modifiers), kSignature,
                                            static_cast<uint32_t>(i + 1), &ref);
    if (status != kHotKeyNoError) {
      // A reference returned alongside a failure is released.
      if (ref) service.unregisterHotKey(ref);
      messages << (status == kHotKeyExists ? QStringLiteral("%1快捷键已被其他应用占用，请换一个组合。").arg(name)
                                           : QStringLiteral("%1快捷键注册失败（错误 %2），请重新设置。").arg(name).arg(status));
      continue;
    }
    hotKeys_[static_cast<size_t>(i)] = ref;
  }
  // Published on every pass: a null string when no line was collected.
  publishError(messages.isEmpty() ? QString() : messages.join(QLatin1Char('\n')));
}

void QSGlobalShortcutManager::shortcutsChanged() {
  // On the main thread the change applies at once; from another thread it is queued on this
  // object's event loop.
  if (isMainThread()) {
    registerShortcuts();
    return;
  }
  QPointer<QSGlobalShortcutManager> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self) self->registerShortcuts();
      },
      Qt::QueuedConnection);
}

void QSGlobalShortcutManager::suspend() {
  requireMainThread(kMainThreadRule);
  // Set before unregistering, so a notification in between registers nothing; registrationError_
  // is left as it was.
  suspended_ = true;
  unregisterShortcuts();
}

void QSGlobalShortcutManager::resume() {
  requireMainThread(kMainThreadRule);
  // A resume without a prior suspend does nothing.
  if (!suspended_) return;
  suspended_ = false;
  registerShortcuts();
}

void QSGlobalShortcutManager::invalidate() {
  requireMainThread(kMainThreadRule);
  context_.platform.notifications.remove(observation_);
  observation_ = 0;
  unregisterShortcuts();
  if (eventHandler_) context_.platform.hotKeys.removeHandler(eventHandler_);
  eventHandler_ = 0;
  // Both flags are reset so a later start runs in full.
  started_ = false;
  suspended_ = false;
}

int32_t QSGlobalShortcutManager::handleEvent(uint32_t signature, uint32_t id) {
  // Rejects another signature, ids outside 1 to 3, a stopped or suspended manager, and an action
  // whose slot holds no live registration.
  if (signature != kSignature || id < 1 || id > 3 || !started_ || suspended_ || !hotKeys_[id - 1])
    return kHotKeyNotHandled;
  // If the callback was cleared after registration, the press is still reported as handled.
  if (std::function<void()> &fn = callback(static_cast<int>(id) - 1)) fn();
  return kHotKeyNoError;
}

void QSGlobalShortcutManager::unregisterShortcuts() {
  for (HotKeyService::Ref &ref : hotKeys_) {
    if (ref) context_.platform.hotKeys.unregisterHotKey(ref);
    ref = 0;
  }
}

// Stored and announced even when unchanged.
void QSGlobalShortcutManager::publishError(const QString &message) {
  registrationError_ = message;
  if (onStatusChanged) onStatusChanged(message);
}

bool QSGlobalShortcutManager::isRegistered() const {
  for (HotKeyService::Ref ref : hotKeys_)
    if (ref) return true;
  return false;
}

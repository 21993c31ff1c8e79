#include "native/shortcuts/QSPinShortcutStore.h"

#include <QKeyEvent>

#include "native/app/QSControllerFactory.h"
#include "native/shortcuts/QSShortcutResolve.h"
#include "native/shortcuts/QSShortcutStore.h"
#include "native/shortcuts/QSSystemShortcutCheck.h"
#include "platform/defaults_suite.h"
#include "platform/keys.h"
#include "platform/notification_center.h"
#include "platform/platform.h"

using namespace qs::platform;
namespace keys = qs::platform::keys;

namespace {

constexpr int kKeypadPlus = 69;
constexpr int kKeypadEquals = 81;
constexpr int kKeypadMinus = 78;
const QString kMinusSign = QStringLiteral("\u2212");

// "+" and "−" keep their own labels whatever a caller or the keyboard layout says.
bool keepsMadeLabel(int keyCode) { return keyCode == keys::kEqual || keyCode == keys::kMinus; }

const QString kNotRecognised = QStringLiteral("无法识别这个贴图操作。");

}  // namespace

const QString QSPinShortcutStore::kDefaultsKey = QStringLiteral("pinShortcuts.v1");

const QStringList &QSPinShortcutStore::actions() {
  static const QStringList list{QStringLiteral("zoomIn"),          QStringLiteral("zoomOut"),
                                QStringLiteral("opacityUp"),       QStringLiteral("opacityDown"),
                                QStringLiteral("visibilityToggle"), QStringLiteral("clickThroughToggle")};
  return list;
}

const QStringList &QSPinShortcutStore::globalActions() {
  static const QStringList list{QStringLiteral("visibilityToggle"), QStringLiteral("clickThroughToggle")};
  return list;
}

QString QSPinShortcutStore::displayName(const QString &action) {
  static const QHash<QString, QString> names{
      {QStringLiteral("zoomIn"), QStringLiteral("放大")},
      {QStringLiteral("zoomOut"), QStringLiteral("缩小")},
      {QStringLiteral("opacityUp"), QStringLiteral("提高不透明度")},
      {QStringLiteral("opacityDown"), QStringLiteral("降低不透明度")},
      {QStringLiteral("visibilityToggle"), QStringLiteral("隐藏/恢复")},
      {QStringLiteral("clickThroughToggle"), QStringLiteral("鼠标穿透")},
  };
  return names.value(action);
}

const QSShortcutMap &QSPinDefaults() {
  static const QSShortcutMap map = [] {
    constexpr uint32_t shiftCommand = keys::kShiftFlag | keys::kCommandFlag;
    auto make = &QSPinShortcutStore::shortcutWithKeyCode;
    return QSShortcutMap{{QStringLiteral("zoomIn"), make(keys::kEqual, 0)},
                         {QStringLiteral("zoomOut"), make(keys::kMinus, 0)},
                         {QStringLiteral("opacityUp"), make(keys::kEqual, keys::kCommandFlag)},
                         {QStringLiteral("opacityDown"), make(keys::kMinus, keys::kCommandFlag)},
                         {QStringLiteral("visibilityToggle"), make(keys::kH, shiftCommand)},
                         {QStringLiteral("clickThroughToggle"), make(keys::kP, shiftCommand)}};
  }();
  return map;
}

QSShortcutBinding QSPinNormalize(const Json &value) {
  return QSNormalizeRecord(value, &QSPinShortcutStore::shortcutWithKeyCode, &keepsMadeLabel);
}

QSPinShortcutStore::QSPinShortcutStore(DefaultsSuite &defaults, NotificationCenter &notifications, HotKeyService &hotKeys)
    : defaults_(defaults), notifications_(notifications), hotKeys_(hotKeys) {}

QSPinShortcutStore::QSPinShortcutStore(const QSHostContext &context)
    : QSPinShortcutStore(context.defaults, context.platform.notifications, context.platform.hotKeys) {}

QSShortcutMap QSPinShortcutStore::currentShortcuts() const {
  QSShortcutMap saved = QSSavedShortcuts(defaults_.value(kDefaultsKey), actions(), &QSPinNormalize);
  return QSShortcutResolve(actions(), globalActions(), QSPinDefaults(), saved, std::nullopt, nullptr, nullptr)
      .value_or(QSShortcutMap());
}

QSShortcutBinding QSPinShortcutStore::shortcutForAction(const QString &action) const {
  QSShortcutMap current = currentShortcuts();
  auto it = current.find(action);
  return it == current.end() ? std::nullopt : it->second;
}

bool QSPinShortcutStore::setShortcut(const QSShortcutBinding &shortcut, const QString &action, QString *message) {
  if (message) message->clear();
  QSShortcutBinding record;
  if (shortcut) {
    record = QSNormalizeRecord(*shortcut, &QSPinShortcutStore::shortcutWithKeyCode, &keepsMadeLabel);
    if (!record) {
      if (message) *message = QStringLiteral("请按一个普通按键，可同时按住 ⌘、⌃、⌥ 或 ⇧。");
      return false;
    }
  }
  QSShortcutMap external = QSSetBindings(QSShortcutStore(defaults_, notifications_, hotKeys_).shortcuts(),
                                         QSShortcutStore::actions());
  QSShortcutResolveError error;
  auto resolved = QSShortcutResolve(actions(), globalActions(), QSPinDefaults(), currentShortcuts(),
                                    QSShortcutChange{action, record}, &external, &error);
  if (!resolved) {
    if (message) {
      if (error.code == QStringLiteral("duplicate")) {
        QString name = displayName(error.message);
        *message = QStringLiteral("此按键已用于“%1”，请选择其他按键。").arg(name.isEmpty() ? error.message : name);
      } else if (error.code == QStringLiteral("external_duplicate")) {
        *message = QStringLiteral("此组合键已用于截图或录屏。");
      } else if (error.code == QStringLiteral("invalid_shortcut")) {
        *message = QStringLiteral("隐藏和鼠标穿透需要组合键，以便切换应用后恢复贴图。");
      } else {
        *message = kNotRecognised;
      }
    }
    return false;
  }
  if (record && globalActions().contains(action)) {
    QString conflict = QSSystemShortcutConflict(hotKeys_, static_cast<uint16_t>(record->keyCode), record->modifiers);
    if (!conflict.isNull()) {
      if (message) *message = conflict;
      return false;
    }
  }
  defaults_.set(kDefaultsKey, QSShortcutMapJSON(actions(), *resolved));
  notifications_.post(notifications::kPinShortcutsDidChange, &defaults_);
  return true;
}

bool QSPinShortcutStore::restoreDefaults(QString *message) {
  if (message) message->clear();
  QSShortcutMap external = QSSetBindings(QSShortcutStore(defaults_, notifications_, hotKeys_).shortcuts(),
                                         QSShortcutStore::actions());
  for (const QString &action : globalActions()) {
    const QSShortcutBinding &record = QSPinDefaults().at(action);
    if (!QSShortcutResolve(actions(), globalActions(), QSPinDefaults(), QSPinDefaults(),
                           QSShortcutChange{action, record}, &external, nullptr)) {
      if (message) *message = QStringLiteral("默认贴图组合与截图或录屏快捷键冲突，原设置已保留。");
      return false;
    }
    QString conflict = QSSystemShortcutConflict(hotKeys_, static_cast<uint16_t>(record->keyCode), record->modifiers);
    if (!conflict.isNull()) {
      if (message) *message = conflict;
      return false;
    }
  }
  defaults_.set(kDefaultsKey, QSShortcutMapJSON(actions(), QSPinDefaults()));
  notifications_.post(notifications::kPinShortcutsDidChange, &defaults_);
  return true;
}

QString QSPinShortcutStore::actionForKeyCode(int keyCode, uint32_t modifiers) const {
  QSShortcutBinding pressed = shortcutWithKeyCode(keyCode, modifiers);
  if (!pressed) return QString();
  QSShortcutMap current = currentShortcuts();
  for (const QString &action : actions()) {
    auto it = current.find(action);
    if (it != current.end() && it->second && it->second->keyCode == pressed->keyCode &&
        it->second->modifiers == pressed->modifiers)
      return action;
  }
  return QString();
}

QString QSPinShortcutStore::actionForEvent(const QEvent *event) const {
  if (!event || event->type() != QEvent::KeyPress) return QString();
  const auto *key = static_cast<const QKeyEvent *>(event);
  auto code = keys::codeOfEvent(*key);
  return code ? actionForKeyCode(*code, keys::flagsFromQt(key->modifiers())) : QString();
}

QSShortcutBinding QSPinShortcutStore::shortcutWithKeyCode(int keyCode, uint32_t modifiers) {
  int code = keyCode;
  uint32_t flags = modifiers & keys::kShortcutFlagsMask;
  if (keyCode == keys::kEqual || keyCode == kKeypadPlus || keyCode == kKeypadEquals) {
    code = keys::kEqual;
    flags &= ~keys::kShiftFlag;
  } else if (keyCode == kKeypadMinus) {
    code = keys::kMinus;
  }
  if (!QSShortcutStore::shortcutWithKeyCode(code, flags | keys::kCommandFlag)) return std::nullopt;
  QString label = code == keys::kEqual ? QStringLiteral("+") : code == keys::kMinus ? kMinusSign : QSKeyLabel(code);
  return QSShortcut{code, flags, label};
}

QString QSPinShortcutStore::displayStringForShortcut(const QSShortcutBinding &shortcut) {
  return QSShortcutStore::displayStringForShortcut(shortcut);
}

/*
 * Keeps the three global bindings in memory and changes them only through the shared set rules.
 * The constructor loads and resolves the suite once. setShortcut and restoreDefaults first check
 * against the pin store's global bindings and the desktop, then save, and replace the in-memory
 * map only after the save succeeded. globalSet builds the set's description once, and
 * shortcutWithKeyCode is how that set makes records from key codes.
 */
#include "native/shortcuts/QSShortcutStore.h"

#include <QtGlobal>

#include "native/app/QSControllerFactory.h"
#include "native/shortcuts/QSPinShortcutStore.h"
#include "native/shortcuts/QSShortcutSet.h"
#include "platform/defaults_suite.h"
#include "platform/files.h"
#include "platform/keys.h"
#include "platform/notification_center.h"
#include "platform/platform.h"
#include "quobi/core.h"

using namespace qs::platform;
namespace keys = qs::platform::keys;

namespace {

const QSShortcutSet &globalSet() {
  // The action list serves both as the order and as the global actions, so every action is global.
  // keepMadeLabel is null, so a valid stored label wins, and the null invalidShortcut text makes
  // that refusal fall back to cannotSave.
  static const QSShortcutSet set{
      QSShortcutStore::actions(),
      QSShortcutStore::actions(),
      QSDefaultShortcuts(),
      QSShortcutStore::kDefaultsKey,
      notifications::kShortcutsDidChange,
      &QSShortcutStore::shortcutWithKeyCode,
      nullptr,
      &QSShortcutStore::displayName,
      QStringLiteral("请使用 Ctrl、Alt 或 Super 加一个按键，可同时按住 Shift。"),
      QStringLiteral("这个组合已用于“%1”，请选择其他按键。"),
      QStringLiteral("这个组合已用于贴图隐藏或鼠标穿透，请选择其他按键。"),
      QString(),
      QStringLiteral("无法保存这个快捷键操作。"),
      QStringLiteral("默认组合与贴图快捷键冲突，原设置已保留。"),
      QStringLiteral("默认快捷键与系统设置冲突。"),
  };
  return set;
}

}  // namespace

const QString QSShortcutStore::kDefaultsKey = QStringLiteral("shortcuts.v1");

const QStringList &QSShortcutStore::actions() {
  static const QStringList list{QStringLiteral("capture"), QStringLiteral("record"), QStringLiteral("stop")};
  return list;
}

QString QSShortcutStore::displayName(const QString &action) {
  if (action == QStringLiteral("capture")) return QStringLiteral("截图");
  if (action == QStringLiteral("record")) return QStringLiteral("开始录屏");
  if (action == QStringLiteral("stop")) return QStringLiteral("停止录屏");
  return QString();
}

const QSShortcutMap &QSDefaultShortcuts() {
  // The map is built once on first use, and its records come from shortcutWithKeyCode like any
  // user record.
  static const QSShortcutMap map = [] {
    constexpr uint32_t shiftCommand = keys::kShiftFlag | keys::kCommandFlag;
    return QSShortcutMap{{QStringLiteral("capture"), QSShortcutStore::shortcutWithKeyCode(keys::k1, shiftCommand)},
                         {QStringLiteral("record"), QSShortcutStore::shortcutWithKeyCode(keys::k2, shiftCommand)},
                         {QStringLiteral("stop"), QSShortcutStore::shortcutWithKeyCode(keys::kX, shiftCommand)}};
  }();
  return map;
}

QSShortcutBinding QSNormalizeShortcut(const Json &value) {
  return QSNormalizeRecord(value, &QSShortcutStore::shortcutWithKeyCode);
}

QSShortcutStore::QSShortcutStore(DefaultsSuite &defaults, NotificationCenter &notifications, HotKeyService &hotKeys)
    : defaults_(defaults), notifications_(notifications), hotKeys_(hotKeys) {
  auto loaded = QSLoadShortcutSet(globalSet(), defaults_);
  // On a refusal the line is logged and Q_ASSERT_X stops a debug build. A release build keeps an
  // empty map, in which every action reads as unset.
  if (!loaded) {
    // The built-in bindings are constants; the core refusing them is a defect of this build.
    logLine(QStringLiteral("The shared shortcut policy must accept platform defaults"));
    Q_ASSERT_X(false, "QSShortcutStore", "The shared shortcut policy must accept platform defaults");
    return;
  }
  shortcuts_ = std::move(*loaded);
}

QSShortcutStore::QSShortcutStore(const QSHostContext &context)
    : QSShortcutStore(context.defaults, context.platform.notifications, context.platform.hotKeys) {}

QSShortcutBinding QSShortcutStore::shortcutForAction(const QString &action) const {
  auto it = shortcuts_.find(action);
  // An unknown action reads as unset, the same as a cleared one.
  return it == shortcuts_.end() ? std::nullopt : it->second;
}

QSShortcutMap QSShortcutStore::pinGlobalBindings() const {
  // A fresh pin store reads the suite now, so this sees pin changes saved elsewhere.
  return QSSetBindings(QSPinShortcutStore(defaults_, notifications_, hotKeys_).currentShortcuts(),
                       QSPinShortcutStore::globalActions());
}

bool QSShortcutStore::setShortcut(const QSShortcutBinding &shortcut, const QString &action, QString *message) {
  auto changed = QSChangeShortcutSet(globalSet(), hotKeys_, shortcuts_, pinGlobalBindings(), shortcut, action, message);
  // The in-memory map is replaced only after the suite took the write, so any refusal leaves it as
  // it was.
  if (!changed || !QSSaveShortcutSet(globalSet(), defaults_, notifications_, *changed, message)) return false;
  shortcuts_ = std::move(*changed);
  return true;
}

bool QSShortcutStore::restoreDefaults(QString *message) {
  if (!QSCheckShortcutSetDefaults(globalSet(), hotKeys_, pinGlobalBindings(), message)) return false;
  if (!QSSaveShortcutSet(globalSet(), defaults_, notifications_, QSDefaultShortcuts(), message)) return false;
  shortcuts_ = QSDefaultShortcuts();
  return true;
}

QSShortcutBinding QSShortcutStore::shortcutWithKeyCode(int keyCode, uint32_t modifiers) {
  QString label = QSKeyLabel(keyCode);
  if (label.isNull()) return std::nullopt;
  // A key without a label cannot be bound, and the core decides whether the modifiers may stand.
  if (!shortcut_modifiers_allowed(QSCoreModifierMask(modifiers), 1)) return std::nullopt;
  // Masking drops flags such as Caps Lock and the numeric pad. For example, code 0 with Shift,
  // Command, Caps Lock and numeric pad gives code 0 with Shift+Command and label A.
  return QSShortcut{keyCode, modifiers & keys::kShortcutFlagsMask, label};
}

QString QSShortcutStore::displayStringForShortcut(const QSShortcutBinding &shortcut) {
  return QSShortcutDisplayString(shortcut);
}

// The three global hot-key bindings ("capture", "record", "stop") under "shortcuts.v1" of the
// settings suite. A store reads and resolves the suite once; its own changes are written back
// and announced with QSShortcutsDidChangeNotification (the suite as object). Holders that must
// follow changes made elsewhere observe that notification and make a new store.
#pragma once

#include "native/shortcuts/QSShortcutRecord.h"

class QSShortcutStore {
 public:
  QSShortcutStore(qs::platform::DefaultsSuite &defaults, qs::platform::NotificationCenter &notifications,
                  qs::platform::HotKeyService &hotKeys);
  explicit QSShortcutStore(const QSHostContext &context);

  static const QString kDefaultsKey;      // "shortcuts.v1"
  static const QStringList &actions();    // in priority order
  static QString displayName(const QString &action);

  // A copy of the action's binding; unset for an unset or unknown action.
  QSShortcutBinding shortcutForAction(const QString &action) const;
  // Saves one binding (unset clears the action). On a refusal nothing changes and message
  // holds the text to show.
  bool setShortcut(const QSShortcutBinding &shortcut, const QString &action, QString *message = nullptr);
  bool restoreDefaults(QString *message = nullptr);
  const QSShortcutMap &shortcuts() const { return shortcuts_; }
  qs::platform::DefaultsSuite &defaults() const { return defaults_; }

  // The record of a key and modifiers, or unset when the key cannot be bound or no Control,
  // Option or Command is held.
  static QSShortcutBinding shortcutWithKeyCode(int keyCode, uint32_t modifiers);
  static QString displayStringForShortcut(const QSShortcutBinding &shortcut);

 private:
  QSShortcutMap pinGlobalBindings() const;

  qs::platform::DefaultsSuite &defaults_;
  qs::platform::NotificationCenter &notifications_;
  qs::platform::HotKeyService &hotKeys_;
  QSShortcutMap shortcuts_;
};

// The built-in bindings: Shift+Command with 1, 2 and X.
const QSShortcutMap &QSDefaultShortcuts();
QSShortcutBinding QSNormalizeShortcut(const qs::platform::Json &value);

// The six key bindings of pinned images under "pinShortcuts.v1"; "visibilityToggle" and
// "clickThroughToggle" are also global recovery hot keys. The store keeps nothing: every query
// reads and resolves the suite anew. Its changes are announced with
// QSPinShortcutsDidChangeNotification (the suite as object).
#pragma once

#include "native/shortcuts/QSShortcutRecord.h"

class QEvent;

class QSPinShortcutStore {
 public:
  QSPinShortcutStore(qs::platform::DefaultsSuite &defaults, qs::platform::NotificationCenter &notifications,
                     qs::platform::HotKeyService &hotKeys);
  explicit QSPinShortcutStore(const QSHostContext &context);

  static const QString kDefaultsKey;          // "pinShortcuts.v1"
  static const QStringList &actions();        // in priority order
  static const QStringList &globalActions();  // the two recovery hot keys
  static QString displayName(const QString &action);

  // The resolved map; empty when the core refuses to resolve it.
  QSShortcutMap currentShortcuts() const;
  QSShortcutBinding shortcutForAction(const QString &action) const;
  bool setShortcut(const QSShortcutBinding &shortcut, const QString &action, QString *message = nullptr);
  bool restoreDefaults(QString *message = nullptr);
  // The first action, in priority order, bound to the key and modifiers; null for none.
  QString actionForKeyCode(int keyCode, uint32_t modifiers) const;
  // actionForKeyCode of a key press; null for every other event.
  QString actionForEvent(const QEvent *event) const;
  qs::platform::DefaultsSuite &defaults() const { return defaults_; }

  // "=" and the keypad's "+" and "=" are one key without Shift, the keypad's minus is "−";
  // any key with a label may be used with any modifiers.
  static QSShortcutBinding shortcutWithKeyCode(int keyCode, uint32_t modifiers);
  static QString displayStringForShortcut(const QSShortcutBinding &shortcut);

 private:
  QSShortcutMap globalBindings() const;

  qs::platform::DefaultsSuite &defaults_;
  qs::platform::NotificationCenter &notifications_;
  qs::platform::HotKeyService &hotKeys_;
};

const QSShortcutMap &QSPinDefaults();
QSShortcutBinding QSPinNormalize(const qs::platform::Json &value);

// The rules the global and the pinned-image binding sets share: loading from the suite,
// checking and saving one change, checking the defaults before a restore. A set differs from
// the other only in what QSShortcutSet describes.
#pragma once

#include "native/shortcuts/QSShortcutRecord.h"

struct QSShortcutSet {
  QStringList order;   // every action, in priority order
  QStringList global;  // the actions that are global hot keys
  const QSShortcutMap &defaults;
  QString defaultsKey;   // where the suite keeps the set
  QString notification;  // posted with the suite as object after every save
  QSShortcutMaker make;
  bool (*keepMadeLabel)(int keyCode);  // null: a valid given label always wins
  QString (*displayName)(const QString &action);
  // Refusal texts.
  QString invalidRecord;
  QString duplicate;  // %1: the display name of the action that has the combination
  QString externalDuplicate;
  QString invalidShortcut;  // null: the same as cannotSave
  QString cannotSave;
  QString defaultsRefused;
  QString defaultsConflictPrefix;  // put before the desktop's conflict message
};

// The resolved set as the suite holds it: invalid entries take their default, {} entries stay
// unset. Nothing when the core refuses.
std::optional<QSShortcutMap> QSLoadShortcutSet(const QSShortcutSet &set, const qs::platform::DefaultsSuite &suite);

// The set after one change (unset clears the action), checked against the set itself, the
// other set's global bindings and the desktop; nothing, with message, on a refusal.
std::optional<QSShortcutMap> QSChangeShortcutSet(const QSShortcutSet &set, qs::platform::HotKeyService &hotKeys,
                                                 const QSShortcutMap &saved, const QSShortcutMap &external,
                                                 const QSShortcutBinding &shortcut, const QString &action,
                                                 QString *message);

// Whether every global default may be restored next to the other set's global bindings and
// the desktop's shortcuts.
bool QSCheckShortcutSetDefaults(const QSShortcutSet &set, qs::platform::HotKeyService &hotKeys,
                                const QSShortcutMap &external, QString *message);

// Writes the set under its key and announces it. When the settings file does not take it,
// nothing changes, nothing is announced and message says why, with the system's reason.
bool QSSaveShortcutSet(const QSShortcutSet &set, qs::platform::DefaultsSuite &suite,
                       qs::platform::NotificationCenter &notifications, const QSShortcutMap &map,
                       QString *message = nullptr);

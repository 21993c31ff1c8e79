// The shell's side of the core's shortcut resolution: the stores' maps in, the resolved map
// out. The core merges defaults and saved bindings, drops duplicates (earlier actions win) and
// applies at most one change.
#pragma once

#include <QStringList>

#include "native/shortcuts/QSShortcutRecord.h"

struct QSShortcutResolveError {
  QString code;  // "duplicate", "external_duplicate", "invalid_shortcut", …
  QString message;
};

struct QSShortcutChange {
  QString action;
  QSShortcutBinding binding;  // unset clears the action
};

// The resolved map, or nothing: with error filled when the core refused, without when the
// request could not be made or the reply was unreadable.
std::optional<QSShortcutMap> QSShortcutResolve(const QStringList &order, const QStringList &global,
                                               const QSShortcutMap &defaults, const QSShortcutMap &saved,
                                               const std::optional<QSShortcutChange> &change,
                                               const QSShortcutMap *external, QSShortcutResolveError *error);

// The core's form of a map and of one binding: null for unset, else {"keyCode", "keyLabel",
// "modifiers": the 4-bit mask}.
qs::platform::Json QSShortcutCoreMap(const QSShortcutMap &map);
qs::platform::Json QSShortcutCoreBinding(const QSShortcutBinding &binding);

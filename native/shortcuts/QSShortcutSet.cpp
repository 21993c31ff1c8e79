/*
 * Runs the steps both binding sets share, all through the core's resolution. Loading reads the
 * set's actions from the suite, normalises each entry and resolves them with no change. A change
 * normalises the new record, resolves it against the set and the other set's global bindings, and
 * then asks the desktop, for global actions only. Checking defaults repeats those checks for each
 * global default. Saving writes the whole map and posts the set's notification, so a caller checks
 * before it saves, as the global store does.
 */
#include "native/shortcuts/QSShortcutSet.h"

#include "native/shortcuts/QSShortcutResolve.h"
#include "native/shortcuts/QSSystemShortcutCheck.h"
#include "platform/defaults_suite.h"
#include "platform/notification_center.h"

using namespace qs::platform;

namespace {

QString desktopConflict(HotKeyService &hotKeys, const QSShortcut &record) {
  return QSSystemShortcutConflict(hotKeys, static_cast<uint16_t>(record.keyCode), record.modifiers);
}

QString refusalText(const QSShortcutSet &set, const QSShortcutResolveError &error) {
  if (error.code == QStringLiteral("duplicate")) {
    // For a duplicate, the core's message holds the action that already owns the combination. Its
    // display name fills %1, or the raw message when the name is empty; for example, capture
    // refused with record's combination names record.
    QString name = set.displayName(error.message);
    return set.duplicate.arg(name.isEmpty() ? error.message : name);
  }
  if (error.code == QStringLiteral("external_duplicate")) return set.externalDuplicate;
  if (error.code == QStringLiteral("invalid_shortcut") && !set.invalidShortcut.isNull()) return set.invalidShortcut;
  return set.cannotSave;
}

}  // namespace

std::optional<QSShortcutMap> QSLoadShortcutSet(const QSShortcutSet &set, const DefaultsSuite &suite) {
  QSShortcutMap saved;
  std::optional<Json> stored = suite.value(set.defaultsKey);
  if (stored && stored->is_object()) {
    for (const QString &action : set.order) {
      const Json *value = stored->find(units(action));
      // Only actions in the set's order are read. An empty object marks a cleared action, and an
      // entry that does not normalise is skipped, so the resolved map gives it its default.
      if (!value) continue;
      if (value->is_object() && value->as_object().empty())
        saved[action] = std::nullopt;
      else if (QSShortcutBinding record = QSNormalizeRecord(*value, set.make, set.keepMadeLabel))
        saved[action] = record;
    }
  }
  return QSShortcutResolve(set.order, set.global, set.defaults, saved, std::nullopt, nullptr, nullptr);
}

std::optional<QSShortcutMap> QSChangeShortcutSet(const QSShortcutSet &set, HotKeyService &hotKeys,
                                                 const QSShortcutMap &saved, const QSShortcutMap &external,
                                                 const QSShortcutBinding &shortcut, const QString &action,
                                                 QString *message) {
  QString ignored;
  // Writing through out works whether or not the caller passed a message.
  QString &out = message ? *message : ignored;
  out.clear();
  QSShortcutBinding record;
  if (shortcut) {
    record = QSNormalizeRecord(*shortcut, set.make, set.keepMadeLabel);
    if (!record) {
      // A record that does not normalise is refused before the core is asked.
      out = set.invalidRecord;
      return std::nullopt;
    }
  }
  QSShortcutResolveError error{QString(), QString()};
  auto resolved =
      QSShortcutResolve(set.order, set.global, set.defaults, saved, QSShortcutChange{action, record}, &external, &error);
  if (!resolved) {
    out = refusalText(set, error);
    return std::nullopt;
  }
  // The desktop is asked only after the core accepted, and only for a set record of a global
  // action.
  if (record && set.global.contains(action)) {
    QString conflict = desktopConflict(hotKeys, *record);
    if (!conflict.isNull()) {
      out = conflict;
      return std::nullopt;
    }
  }
  return resolved;
}

bool QSCheckShortcutSetDefaults(const QSShortcutSet &set, HotKeyService &hotKeys, const QSShortcutMap &external,
                                QString *message) {
  QString ignored;
  QString &out = message ? *message : ignored;
  out.clear();
  for (const QString &action : set.global) {
    // at() needs every global action present in defaults, and the dereference below needs that
    // default to be set.
    const QSShortcutBinding &record = set.defaults.at(action);
    if (!QSShortcutResolve(set.order, set.global, set.defaults, set.defaults, QSShortcutChange{action, record}, &external,
                           nullptr)) {
      out = set.defaultsRefused;
      return false;
    }
    QString conflict = desktopConflict(hotKeys, *record);
    if (!conflict.isNull()) {
      out = set.defaultsConflictPrefix + conflict;
      return false;
    }
  }
  return true;
}

bool QSSaveShortcutSet(const QSShortcutSet &set, DefaultsSuite &suite, NotificationCenter &notifications,
                       const QSShortcutMap &map, QString *message) {
  QString reason;
  if (!suite.store(set.defaultsKey, QSShortcutMapJSON(set.order, map), &reason)) {
    if (message) *message = QStringLiteral("无法写入设置文件（%1），原来的快捷键继续有效。").arg(reason);
    return false;
  }
  notifications.post(set.notification, &suite);
  return true;
}

// A key binding as the stores keep it: a canonical key code, event modifier flags limited to
// Shift, Control, Option and Command, and the text shown for the key. An action's binding is
// either such a record or unset; in the settings suite a record is {"keyCode", "modifiers",
// "keyLabel"} and an unset action is the empty object, while an absent entry means the
// default applies.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <optional>

#include "platform/json.h"

// What the stores work on: the settings suite, the notification centre and the hot-key service
// (for the check against the desktop's own shortcuts).
namespace qs::platform {
class DefaultsSuite;
class NotificationCenter;
class HotKeyService;
}  // namespace qs::platform
struct QSHostContext;

struct QSShortcut {
  int keyCode = 0;
  uint32_t modifiers = 0;
  QString keyLabel;
  friend bool operator==(const QSShortcut &, const QSShortcut &) = default;
};

// Unset when empty.
using QSShortcutBinding = std::optional<QSShortcut>;
// Action → binding. In a saved map an action without an entry takes its default; a resolved
// map holds every action of its store.
using QSShortcutMap = std::map<QString, QSShortcutBinding>;

// The label of a key code that can be bound; a null string for every other code.
QString QSKeyLabel(int keyCode);
// 1 to 16 UTF-16 units, no control character.
bool QSIsValidKeyLabel(const QString &label);

// Event flags ↔ the core's 4-bit modifier mask (Control 1, Option 2, Shift 4, Command 8).
int QSCoreModifierMask(uint32_t flags);
uint32_t QSFlagsFromCoreMask(int mask);

// The suite form: the record, or {} for unset.
qs::platform::Json QSShortcutJSON(const QSShortcutBinding &binding);
// A binding map in the suite form, its actions in the given order.
qs::platform::Json QSShortcutMapJSON(const QStringList &order, const QSShortcutMap &map);

// The text shown for a binding: Qt's native text of the combination ("Ctrl+Shift+1"); "未设置"
// for unset. A key without a name of its own shows its label.
QString QSShortcutDisplayString(const QSShortcutBinding &binding);

// ---- shared by the two stores

using QSShortcutMaker = QSShortcutBinding (*)(int keyCode, uint32_t modifiers);

// A record read from the suite or handed in by a caller, rebuilt by the store's own maker: a
// dictionary whose "keyCode" (0 to 126) and "modifiers" (0 to 2^32 − 1) are integral numbers,
// not booleans. A valid "keyLabel" replaces the made label unless keepMadeLabel says so for the
// key code. Nothing for anything else.
QSShortcutBinding QSNormalizeRecord(const qs::platform::Json &value, QSShortcutMaker make,
                                    bool (*keepMadeLabel)(int keyCode) = nullptr);
QSShortcutBinding QSNormalizeRecord(const QSShortcut &record, QSShortcutMaker make,
                                    bool (*keepMadeLabel)(int keyCode) = nullptr);
// The set bindings of the given actions: another store's global bindings as "external" ones.
QSShortcutMap QSSetBindings(const QSShortcutMap &map, const QStringList &actions);

/*
 * Binds the six pinned-image actions to keys on top of a shared shortcut-set engine. A lazily
 * built QSShortcutSet describes the pin actions, their defaults, the key maker and the messages
 * shown to the user. Each store method hands that set to the QSLoadShortcutSet,
 * QSChangeShortcutSet, QSCheckShortcutSetDefaults or QSSaveShortcutSet helpers. The store holds
 * only references to the settings suite, notification centre and hot-key service, so every query
 * reads the suite again. Keys are made by shortcutWithKeyCode, which folds the keypad's plus,
 * equals and minus onto the main "=" and "−" keys, and lookups match a pressed key in action
 * priority order.
 */
#include "native/shortcuts/QSPinShortcutStore.h"

#include <QKeyEvent>

#include "native/app/QSControllerFactory.h"
#include "native/shortcuts/QSShortcutSet.h"
#include "native/shortcuts/QSShortcutStore.h"
#include "platform/defaults_suite.h"
#include "platform/keys.h"
#include "platform/notification_center.h"
#include "platform/platform.h"

using namespace qs::platform;
namespace keys = qs::platform::keys;

namespace {

// Keypad codes that shortcutWithKeyCode folds onto the main keys; they match the label table's
// "小键盘 +", "小键盘 =" and "小键盘 −" rows.
constexpr int kKeypadPlus = 69;
constexpr int kKeypadEquals = 81;
constexpr int kKeypadMinus = 78;
// The true minus sign, the same character the label table uses for the minus key.
const QString kMinusSign = QStringLiteral("\u2212");

// "+" and "−" keep their own labels whatever a caller or the keyboard layout says.
bool keepsMadeLabel(int keyCode) { return keyCode == keys::kEqual || keyCode == keys::kMinus; }

// Built once on first use and shared by every instance; the set carries the pin maker,
// keepsMadeLabel and displayName along with the refusal messages shown to the user.
const QSShortcutSet &pinSet() {
  static const QSShortcutSet set{
      QSPinShortcutStore::actions(),
      QSPinShortcutStore::globalActions(),
      QSPinDefaults(),
      QSPinShortcutStore::kDefaultsKey,
      notifications::kPinShortcutsDidChange,
      &QSPinShortcutStore::shortcutWithKeyCode,
      &keepsMadeLabel,
      &QSPinShortcutStore::displayName,
      QStringLiteral("请按一个普通按键，可同时按住 Ctrl、Super、Alt 或 Shift。"),
      QStringLiteral("此按键已用于“%1”，请选择其他按键。"),
      QStringLiteral("此组合键已用于截图或录屏。"),
      QStringLiteral("隐藏和鼠标穿透需要组合键，以便切换应用后恢复贴图。"),
      QStringLiteral("无法识别这个贴图操作。"),
      QStringLiteral("默认贴图组合与截图或录屏快捷键冲突，原设置已保留。"),
      QString(),
  };
  return set;
}

}  // namespace

const QString QSPinShortcutStore::kDefaultsKey = QStringLiteral("pinShortcuts.v1");

// Order matters: actionForKeyCode returns the first action in this list bound to a key, so an
// earlier action wins when two are bound alike.
const QStringList &QSPinShortcutStore::actions() {
  static const QStringList list{QStringLiteral("zoomIn"),          QStringLiteral("zoomOut"),
                                QStringLiteral("opacityUp"),       QStringLiteral("opacityDown"),
                                QStringLiteral("visibilityToggle"), QStringLiteral("clickThroughToggle")};
  return list;
}

// The subset that also acts as global hot keys, handed to the shortcut set beside the full list.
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
  // An unknown action gives a null string.
  return names.value(action);
}

const QSShortcutMap &QSPinDefaults() {
  // Built once by an immediately invoked lambda; zoom uses the bare "=" and "−" keys, opacity adds
  // Command, and the two global actions use Shift+Command.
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
  // Rebuilds a stored record with the pin maker; keepsMadeLabel makes "+" and "−" win over
  // whatever label was saved for those keys.
  return QSNormalizeRecord(value, &QSPinShortcutStore::shortcutWithKeyCode, &keepsMadeLabel);
}

QSPinShortcutStore::QSPinShortcutStore(DefaultsSuite &defaults, NotificationCenter &notifications, HotKeyService &hotKeys)
    : defaults_(defaults), notifications_(notifications), hotKeys_(hotKeys) {}

QSPinShortcutStore::QSPinShortcutStore(const QSHostContext &context)
    : QSPinShortcutStore(context.defaults, context.platform.notifications, context.platform.hotKeys) {}

QSShortcutMap QSPinShortcutStore::currentShortcuts() const {
  // Reads and resolves the suite on every call; when loading yields nothing the result is an empty
  // map, not the defaults.
  return QSLoadShortcutSet(pinSet(), defaults_).value_or(QSShortcutMap());
}

QSShortcutBinding QSPinShortcutStore::shortcutForAction(const QString &action) const {
  QSShortcutMap current = currentShortcuts();
  auto it = current.find(action);
  // Unset and unknown actions both come back as nullopt.
  return it == current.end() ? std::nullopt : it->second;
}

QSShortcutMap QSPinShortcutStore::globalBindings() const {
  // A temporary general store over the same suite supplies the bindings; only its own actions that
  // have a binding are kept, and pin changes and defaults are checked against them.
  return QSSetBindings(QSShortcutStore(defaults_, notifications_, hotKeys_).shortcuts(), QSShortcutStore::actions());
}

bool QSPinShortcutStore::setShortcut(const QSShortcutBinding &shortcut, const QString &action, QString *message) {
  // When QSChangeShortcutSet yields nothing, the && skips the save and false is returned.
  auto changed = QSChangeShortcutSet(pinSet(), hotKeys_, currentShortcuts(), globalBindings(), shortcut, action, message);
  return changed && QSSaveShortcutSet(pinSet(), defaults_, notifications_, *changed, message);
}

bool QSPinShortcutStore::restoreDefaults(QString *message) {
  // Defaults are checked against the current global bindings before anything is written; on
  // refusal the suite is left untouched.
  if (!QSCheckShortcutSetDefaults(pinSet(), hotKeys_, globalBindings(), message)) return false;
  return QSSaveShortcutSet(pinSet(), defaults_, notifications_, QSPinDefaults(), message);
}

QString QSPinShortcutStore::actionForKeyCode(int keyCode, uint32_t modifiers) const {
  // The pressed key goes through the same maker as stored bindings, so keypad plus with
  // Shift+Command matches a binding made from "=" with Command; a key the maker refuses matches
  // nothing.
  QSShortcutBinding pressed = shortcutWithKeyCode(keyCode, modifiers);
  if (!pressed) return QString();
  QSShortcutMap current = currentShortcuts();
  // Labels are ignored: only key code and modifiers must agree, and the first action in priority
  // order wins.
  for (const QString &action : actions()) {
    auto it = current.find(action);
    if (it != current.end() && it->second && it->second->keyCode == pressed->keyCode &&
        it->second->modifiers == pressed->modifiers)
      return action;
  }
  return QString();
}

QString QSPinShortcutStore::actionForEvent(const QEvent *event) const {
  // Only key presses count; a null event or any other type gives a null string.
  if (!event || event->type() != QEvent::KeyPress) return QString();
  const auto *key = static_cast<const QKeyEvent *>(event);
  auto code = keys::codeOfEvent(*key);
  // A key with no code matches nothing.
  return code ? actionForKeyCode(*code, keys::flagsFromQt(key->modifiers())) : QString();
}

QSShortcutBinding QSPinShortcutStore::shortcutWithKeyCode(int keyCode, uint32_t modifiers) {
  int code = keyCode;
  // Flags outside the shortcut mask are dropped first.
  uint32_t flags = modifiers & keys::kShortcutFlagsMask;
  // Example: keypad plus (69) with Shift+Command becomes the "=" key with Command alone, since
  // Shift is cleared for every "=" variant.
  if (keyCode == keys::kEqual || keyCode == kKeypadPlus || keyCode == kKeypadEquals) {
    code = keys::kEqual;
    flags &= ~keys::kShiftFlag;
  } else if (keyCode == kKeypadMinus) {
    code = keys::kMinus;
  }
  // Validity comes from the general store's maker with Command forced on, so any key it accepts
  // with Command is accepted here with any modifiers, including none.
  if (!QSShortcutStore::shortcutWithKeyCode(code, flags | keys::kCommandFlag)) return std::nullopt;
  // Keys other than "=" and "−" take their label from the table.
  QString label = code == keys::kEqual ? QStringLiteral("+") : code == keys::kMinus ? kMinusSign : QSKeyLabel(code);
  return QSShortcut{code, flags, label};
}

QString QSPinShortcutStore::displayStringForShortcut(const QSShortcutBinding &shortcut) {
  return QSShortcutStore::displayStringForShortcut(shortcut);
}

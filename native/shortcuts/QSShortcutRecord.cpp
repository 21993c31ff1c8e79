/*
 * Holds the bindable-key table and the conversions shared by both shortcut stores: key labels,
 * event flags to and from a 4-bit modifier mask, the JSON form of bindings and maps, and display
 * text. QSNormalizeRecord turns JSON or caller records into bindings by checking ranges and then
 * rebuilding them with the store's own maker, so the maker decides validity and the default label.
 * QSSetBindings filters another store's map down to its bound actions.
 */
#include "native/shortcuts/QSShortcutRecord.h"

#include <QStringList>
#include <array>
#include <cmath>

#include "platform/keys.h"

using namespace qs::platform;
namespace keys = qs::platform::keys;

namespace {

// One bindable key: its code and the label used as fallback display text.
struct LabelRow {
  int code;
  const char16_t *label;
};

// The keys a binding may use. Tab, Delete, Escape, Forward Delete and the modifier keys are
// missing on purpose: the recorder gives them their own meaning.
constexpr std::array<LabelRow, 99> kLabels = {{
    {0, u"A"},        {1, u"S"},        {2, u"D"},        {3, u"F"},        {4, u"H"},        {5, u"G"},
    {6, u"Z"},        {7, u"X"},        {8, u"C"},        {9, u"V"},        {10, u"§"},       {11, u"B"},
    {12, u"Q"},       {13, u"W"},       {14, u"E"},       {15, u"R"},       {16, u"Y"},       {17, u"T"},
    {18, u"1"},       {19, u"2"},       {20, u"3"},       {21, u"4"},       {22, u"6"},       {23, u"5"},
    {24, u"="},       {25, u"9"},       {26, u"7"},       {27, u"\u2212"},  {28, u"8"},       {29, u"0"},
    {30, u"]"},       {31, u"O"},       {32, u"U"},       {33, u"["},       {34, u"I"},       {35, u"P"},
    {36, u"↩"},       {37, u"L"},       {38, u"J"},       {39, u"'"},       {40, u"K"},       {41, u";"},
    {42, u"\\"},      {43, u","},       {44, u"/"},       {45, u"N"},       {46, u"M"},       {47, u"."},
    {49, u"空格"},    {50, u"`"},       {64, u"F17"},     {65, u"小数点"},  {67, u"小键盘 *"}, {69, u"小键盘 +"},
    {75, u"小键盘 /"}, {76, u"⌤"},      {78, u"小键盘 \u2212"}, {79, u"F18"}, {80, u"F19"},   {81, u"小键盘 ="},
    {82, u"小键盘 0"}, {83, u"小键盘 1"}, {84, u"小键盘 2"}, {85, u"小键盘 3"}, {86, u"小键盘 4"}, {87, u"小键盘 5"},
    {88, u"小键盘 6"}, {89, u"小键盘 7"}, {90, u"F20"},    {91, u"小键盘 8"}, {92, u"小键盘 9"}, {93, u"¥"},
    {94, u"_"},       {95, u"小键盘 ,"}, {96, u"F5"},      {97, u"F6"},      {98, u"F7"},      {99, u"F3"},
    {100, u"F8"},     {101, u"F9"},     {103, u"F11"},    {105, u"F13"},    {106, u"F16"},    {107, u"F14"},
    {109, u"F10"},    {111, u"F12"},    {113, u"F15"},    {114, u"帮助"},   {115, u"↖"},      {116, u"⇞"},
    {118, u"F4"},     {119, u"↘"},      {120, u"F2"},     {121, u"⇟"},      {122, u"F1"},     {123, u"←"},
    {124, u"→"},      {125, u"↓"},      {126, u"↑"},
}};

// Each pair maps an event flag to its bit in the core mask, and both conversions walk this one
// table; example: Shift|Command gives 4|8 = 12, and 12 gives Shift|Command back.
constexpr std::array<std::pair<uint32_t, int>, 4> kMaskBits = {{
    {keys::kControlFlag, 1}, {keys::kOptionFlag, 2}, {keys::kShiftFlag, 4}, {keys::kCommandFlag, 8}}};

}  // namespace

// Linear scan of the 99 rows; codes not in the table, such as 48 or anything above 126, give a
// null string.
QString QSKeyLabel(int keyCode) {
  for (const LabelRow &row : kLabels)
    if (row.code == keyCode) return QString::fromUtf16(row.label);
  return QString();
}

bool QSIsValidKeyLabel(const QString &label) {
  // Length is counted in UTF-16 units, so 16 units may be fewer visible characters.
  if (label.isEmpty() || label.size() > 16) return false;
  for (QChar c : label)
    if (c.category() == QChar::Other_Control) return false;
  return true;
}

int QSCoreModifierMask(uint32_t flags) {
  int mask = 0;
  // Flags other than the four modifiers are ignored.
  for (auto [flag, bit] : kMaskBits)
    if (flags & flag) mask |= bit;
  return mask;
}

uint32_t QSFlagsFromCoreMask(int mask) {
  uint32_t flags = 0;
  for (auto [flag, bit] : kMaskBits)
    if (mask & bit) flags |= flag;
  return flags;
}

Json QSShortcutJSON(const QSShortcutBinding &binding) {
  // Unset is written as the empty object, unlike leaving the action out, which means its default.
  if (!binding) return Json(JsonObject());
  // Modifiers go in as a double, which holds any 32-bit value exactly.
  return Json(JsonObject{{u"keyCode", Json(binding->keyCode)},
                         {u"modifiers", Json(static_cast<double>(binding->modifiers))},
                         {u"keyLabel", json(binding->keyLabel)}});
}

Json QSShortcutMapJSON(const QStringList &order, const QSShortcutMap &map) {
  JsonObject out;
  // Walks the given order so the output keeps it; actions missing from the map are left out and so
  // read back as defaults.
  for (const QString &action : order) {
    auto it = map.find(action);
    if (it != map.end()) out.append(units(action), QSShortcutJSON(it->second));
  }
  return Json(std::move(out));
}

QString QSShortcutDisplayString(const QSShortcutBinding &binding) {
  if (!binding) return QStringLiteral("未设置");
  const int code = binding->keyCode;
  QString modifiers = keys::modifierNames(binding->modifiers);
  // Keys that type a character show what the user's layout puts on the key cap: the label
  // stored with the binding, else the current layout's character; "+" and "−" stay as stored.
  bool typesCharacter = code <= 50 && code != keys::kReturn && code != keys::kTab && code != keys::kSpace;
  // Fallback order: a valid stored label, the layout's character, Qt's key name, the stored or
  // table label, then "?"; example: a function key skips this block and shows Qt's name.
  if (typesCharacter) {
    if (QSIsValidKeyLabel(binding->keyLabel)) return modifiers + binding->keyLabel;
    QString layout = keys::layoutKeyLabel(code);
    if (!layout.isNull()) return modifiers + layout;
  }
  // Other keys by Qt's name of the key ("F5", "Space", "Left").
  QString name = keys::displayText(code, 0);
  if (!name.isEmpty()) return modifiers + name;
  // Reached only when Qt has no name for the key and, for character keys, neither a valid stored
  // label nor a layout character exists.
  QString label = QSIsValidKeyLabel(binding->keyLabel) ? binding->keyLabel : QSKeyLabel(code);
  return modifiers + (label.isNull() ? QStringLiteral("?") : label);
}

// ---- shared by the two stores

namespace {

std::optional<double> integralIn(const Json *value, double low, double high) {
  // Missing or non-number values fail; example: 3.5 fails the floor test and -1 the range test.
  if (!value || !value->is_number()) return std::nullopt;
  double n = value->as_number();
  if (n != std::floor(n) || n < low || n > high) return std::nullopt;
  return n;
}

}  // namespace

QSShortcutBinding QSNormalizeRecord(const QSShortcut &record, QSShortcutMaker make, bool (*keepMadeLabel)(int)) {
  // Codes outside the table's range are refused before the maker sees them.
  if (record.keyCode < 0 || record.keyCode > 126) return std::nullopt;
  QSShortcutBinding made = make(record.keyCode, record.modifiers);
  if (!made) return std::nullopt;
  // A valid caller label replaces the made one only when keepMadeLabel is absent or false for the
  // made code, so a pin "=" record keeps "+".
  if (QSIsValidKeyLabel(record.keyLabel) && !(keepMadeLabel && keepMadeLabel(made->keyCode)))
    made->keyLabel = record.keyLabel;
  return made;
}

QSShortcutBinding QSNormalizeRecord(const Json &value, QSShortcutMaker make, bool (*keepMadeLabel)(int)) {
  if (!value.is_object()) return std::nullopt;
  // Both numbers must be integral and in range; a missing or non-string keyLabel becomes a null
  // label, which fails QSIsValidKeyLabel so the made label stays.
  auto code = integralIn(value.find(u"keyCode"), 0, 126);
  auto modifiers = integralIn(value.find(u"modifiers"), 0, 4294967295.0);
  if (!code || !modifiers) return std::nullopt;
  const Json *label = value.find(u"keyLabel");
  QSShortcut record{static_cast<int>(*code), static_cast<uint32_t>(*modifiers),
                    label && label->is_string() ? qstring(label->as_string()) : QString()};
  return QSNormalizeRecord(record, make, keepMadeLabel);
}

QSShortcutMap QSSetBindings(const QSShortcutMap &map, const QStringList &actions) {
  QSShortcutMap out;
  for (const QString &action : actions) {
    auto it = map.find(action);
    // Only listed actions with a set binding are copied; unset and unlisted ones are dropped.
    if (it != map.end() && it->second) out[action] = it->second;
  }
  return out;
}

/*
 * Translates between the program's canonical key codes and the platform's physical keys, Qt keys
 * and modifier spellings, each by a linear search of constant tables. kRows ties each canonical
 * code to an evdev scancode and a US-layout Qt key. kKeypad overrides the Qt key for keypad codes,
 * and kModifiers ties each modifier flag to its Qt, hot-key and X11 form. Key events come in
 * through codeOfEvent, which prefers the X11 keycode and falls back to the Qt key; bindings go out
 * as X11 grabs or as QKeySequence text. All tables are constexpr, so the functions share no
 * mutable state.
 */
#include "platform/keys.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <array>

namespace qs::platform::keys {

namespace {

// A Qt key of 0 makes toQtKey and fromQtKey skip the row. Every row here has a non-negative evdev
// scancode, so the -1 case never occurs in this table.
struct KeyRow {
  int code;    // canonical
  int evdev;   // Linux input scancode; -1 when none
  int qtKey;   // US-layout Qt key; 0 when none
};

// The physical keys of the reference keyboard. Modifier keys follow the Linux mapping of the
// modifiers: Ctrl is Command, Super is Control.
constexpr KeyRow kRows[] = {
    {0x00, 30, Qt::Key_A},  {0x01, 31, Qt::Key_S},  {0x02, 32, Qt::Key_D},  {0x03, 33, Qt::Key_F},
    {0x04, 35, Qt::Key_H},  {0x05, 34, Qt::Key_G},  {0x06, 44, Qt::Key_Z},  {0x07, 45, Qt::Key_X},
    {0x08, 46, Qt::Key_C},  {0x09, 47, Qt::Key_V},  {0x0A, 86, Qt::Key_section},
    {0x0B, 48, Qt::Key_B},  {0x0C, 16, Qt::Key_Q},  {0x0D, 17, Qt::Key_W},  {0x0E, 18, Qt::Key_E},
    {0x0F, 19, Qt::Key_R},  {0x10, 21, Qt::Key_Y},  {0x11, 20, Qt::Key_T},  {0x12, 2, Qt::Key_1},
    {0x13, 3, Qt::Key_2},   {0x14, 4, Qt::Key_3},   {0x15, 5, Qt::Key_4},   {0x16, 7, Qt::Key_6},
    {0x17, 6, Qt::Key_5},   {0x18, 13, Qt::Key_Equal}, {0x19, 10, Qt::Key_9}, {0x1A, 8, Qt::Key_7},
    {0x1B, 12, Qt::Key_Minus}, {0x1C, 9, Qt::Key_8}, {0x1D, 11, Qt::Key_0}, {0x1E, 27, Qt::Key_BracketRight},
    {0x1F, 24, Qt::Key_O},  {0x20, 22, Qt::Key_U},  {0x21, 26, Qt::Key_BracketLeft}, {0x22, 23, Qt::Key_I},
    {0x23, 25, Qt::Key_P},  {0x24, 28, Qt::Key_Return}, {0x25, 38, Qt::Key_L}, {0x26, 36, Qt::Key_J},
    {0x27, 40, Qt::Key_Apostrophe}, {0x28, 37, Qt::Key_K}, {0x29, 39, Qt::Key_Semicolon},
    {0x2A, 43, Qt::Key_Backslash}, {0x2B, 51, Qt::Key_Comma}, {0x2C, 53, Qt::Key_Slash},
    {0x2D, 49, Qt::Key_N},  {0x2E, 50, Qt::Key_M},  {0x2F, 52, Qt::Key_Period}, {0x30, 15, Qt::Key_Tab},
    {0x31, 57, Qt::Key_Space}, {0x32, 41, Qt::Key_QuoteLeft}, {0x33, 14, Qt::Key_Backspace},
    {0x35, 1, Qt::Key_Escape},
    {0x36, 97, 0},   // right Ctrl
    {0x37, 29, 0},   // left Ctrl
    {0x38, 42, 0},   // left Shift
    {0x39, 58, 0},   // Caps Lock
    {0x3A, 56, 0},   // left Alt
    {0x3B, 125, 0},  // left Super
    {0x3C, 54, 0},   // right Shift
    {0x3D, 100, 0},  // right Alt
    {0x3E, 126, 0},  // right Super
    {0x40, 187, Qt::Key_F17}, {0x41, 83, 0}, {0x43, 55, 0}, {0x45, 78, 0}, {0x47, 69, Qt::Key_Clear},
    {0x48, 115, Qt::Key_VolumeUp}, {0x49, 114, Qt::Key_VolumeDown}, {0x4A, 113, Qt::Key_VolumeMute},
    {0x4B, 98, 0}, {0x4C, 96, Qt::Key_Enter}, {0x4E, 74, 0}, {0x4F, 188, Qt::Key_F18},
    {0x50, 189, Qt::Key_F19}, {0x51, 117, 0}, {0x52, 82, 0}, {0x53, 79, 0}, {0x54, 80, 0},
    {0x55, 81, 0}, {0x56, 75, 0}, {0x57, 76, 0}, {0x58, 77, 0}, {0x59, 71, 0},
    {0x5A, 190, Qt::Key_F20}, {0x5B, 72, 0}, {0x5C, 73, 0}, {0x5D, 124, Qt::Key_yen},
    {0x5E, 89, Qt::Key_Underscore}, {0x5F, 121, 0},
    {0x60, 63, Qt::Key_F5}, {0x61, 64, Qt::Key_F6}, {0x62, 65, Qt::Key_F7}, {0x63, 61, Qt::Key_F3},
    {0x64, 66, Qt::Key_F8}, {0x65, 67, Qt::Key_F9}, {0x66, 94, Qt::Key_Eisu_toggle}, {0x67, 87, Qt::Key_F11},
    {0x68, 93, Qt::Key_Kana_Shift}, {0x69, 183, Qt::Key_F13}, {0x6A, 186, Qt::Key_F16},
    {0x6B, 184, Qt::Key_F14}, {0x6D, 68, Qt::Key_F10}, {0x6F, 88, Qt::Key_F12}, {0x71, 185, Qt::Key_F15},
    {0x72, 110, Qt::Key_Insert}, {0x73, 102, Qt::Key_Home}, {0x74, 104, Qt::Key_PageUp},
    {0x75, 111, Qt::Key_Delete}, {0x76, 62, Qt::Key_F4}, {0x77, 107, Qt::Key_End}, {0x78, 60, Qt::Key_F2},
    {0x79, 109, Qt::Key_PageDown}, {0x7A, 59, Qt::Key_F1}, {0x7B, 105, Qt::Key_Left},
    {0x7C, 106, Qt::Key_Right}, {0x7D, 108, Qt::Key_Down}, {0x7E, 103, Qt::Key_Up},
};

// Keypad keys show as their digit or operator with the keypad modifier.
struct KeypadRow {
  int code;
  int qtKey;
};
// Consulted before kRows by toQtKey and codeOfEvent. Code 0x53 therefore names Qt::Key_1, and a
// Key_1 event carrying the keypad modifier maps back to 0x53 rather than to the top-row 1 (0x12).
constexpr KeypadRow kKeypad[] = {
    {0x41, Qt::Key_Period}, {0x43, Qt::Key_Asterisk}, {0x45, Qt::Key_Plus}, {0x4B, Qt::Key_Slash},
    {0x4E, Qt::Key_Minus}, {0x51, Qt::Key_Equal}, {0x52, Qt::Key_0}, {0x53, Qt::Key_1},
    {0x54, Qt::Key_2}, {0x55, Qt::Key_3}, {0x56, Qt::Key_4}, {0x57, Qt::Key_5},
    {0x58, Qt::Key_6}, {0x59, Qt::Key_7}, {0x5B, Qt::Key_8}, {0x5C, Qt::Key_9}, {0x5F, Qt::Key_Comma},
};

// Linear search answering the first row with that code, or null for a code the table lacks.
const KeyRow *rowOfCode(int code) {
  for (const KeyRow &r : kRows)
    if (r.code == code) return &r;
  return nullptr;
}

}  // namespace

// First row with that scancode, e.g. 30 gives 0x00; -1 matches no row and answers nothing.
std::optional<int> fromEvdev(int scancode) {
  for (const KeyRow &r : kRows)
    if (r.evdev == scancode) return r.code;
  return std::nullopt;
}

// X11 keycode 38 becomes evdev 30, which gives code 0x00. Keycodes of 8 and below have no evdev
// counterpart.
std::optional<int> fromX11Keycode(int keycode) { return keycode > 8 ? fromEvdev(keycode - 8) : std::nullopt; }

std::optional<int> toX11Keycode(int code) {
  const KeyRow *r = rowOfCode(code);
  // Escape (0x35) has evdev 1, so its grab keycode is 9.
  if (!r || r->evdev < 0) return std::nullopt;
  return r->evdev + 8;
}

// Keypad codes are answered from kKeypad first. Modifier and keypad rows of kRows carry 0 and
// answer nothing, e.g. left Shift (0x38).
std::optional<Qt::Key> toQtKey(int code) {
  for (const KeypadRow &k : kKeypad)
    if (k.code == code) return static_cast<Qt::Key>(k.qtKey);
  const KeyRow *r = rowOfCode(code);
  if (!r || r->qtKey == 0) return std::nullopt;
  return static_cast<Qt::Key>(r->qtKey);
}

// Folds a shifted symbol back to the unshifted key on the same US-layout key, then searches kRows.
// Key_Exclam becomes Key_1 and gives 0x12; Backtab (Shift+Tab) gives 0x30. Keypad events are not
// recognised here, because their kRows rows carry no Qt key; codeOfEvent handles them before
// calling this. The row of code 0x5E is never answered.
std::optional<int> fromQtKey(int qtKey) {
  // Letters arrive upper-case whatever Shift says; shifted digits arrive as their symbols,
  // which a US layout puts on the digit keys.
  static constexpr std::array<std::pair<int, int>, 21> kShifted = {{
      {Qt::Key_Exclam, Qt::Key_1}, {Qt::Key_At, Qt::Key_2}, {Qt::Key_NumberSign, Qt::Key_3},
      {Qt::Key_Dollar, Qt::Key_4}, {Qt::Key_Percent, Qt::Key_5}, {Qt::Key_AsciiCircum, Qt::Key_6},
      {Qt::Key_Ampersand, Qt::Key_7}, {Qt::Key_Asterisk, Qt::Key_8}, {Qt::Key_ParenLeft, Qt::Key_9},
      {Qt::Key_ParenRight, Qt::Key_0}, {Qt::Key_Underscore, Qt::Key_Minus}, {Qt::Key_Plus, Qt::Key_Equal},
      {Qt::Key_BraceLeft, Qt::Key_BracketLeft}, {Qt::Key_BraceRight, Qt::Key_BracketRight},
      {Qt::Key_Bar, Qt::Key_Backslash}, {Qt::Key_Colon, Qt::Key_Semicolon}, {Qt::Key_QuoteDbl, Qt::Key_Apostrophe},
      {Qt::Key_Less, Qt::Key_Comma}, {Qt::Key_Greater, Qt::Key_Period}, {Qt::Key_Question, Qt::Key_Slash},
      {Qt::Key_AsciiTilde, Qt::Key_QuoteLeft},
  }};
  // There is no break, but no base key is also a shifted symbol, so at most one substitution takes
  // place.
  for (auto [shifted, base] : kShifted)
    if (shifted == qtKey) qtKey = base;
  if (qtKey == Qt::Key_Backtab) qtKey = Qt::Key_Tab;
  for (const KeyRow &r : kRows)
    if (r.qtKey != 0 && r.qtKey == qtKey && r.code != 0x5E) return r.code;
  return std::nullopt;
}

std::optional<int> codeOfEvent(const QKeyEvent &event) {
  // On xcb the native scan code is the X11 keycode; a keycode unknown to the table falls through
  // to the Qt-key paths.
  if (QGuiApplication::platformName() == QStringLiteral("xcb"))
    if (auto code = fromX11Keycode(static_cast<int>(event.nativeScanCode()))) return code;
  if (event.modifiers() & Qt::KeypadModifier)
    for (const KeypadRow &k : kKeypad)
      if (k.qtKey == event.key()) return k.code;
  // The US-layout mapping of the Qt key, which names a different physical key on other layouts.
  return fromQtKey(event.key());
}

namespace {

// One modifier in each of its four spellings.
struct ModifierRow {
  uint32_t flag;
  Qt::KeyboardModifier qt;
  uint32_t hotKey;
  uint16_t x11;
};
// Command is Qt's Ctrl and X11 Control; Control is Qt's Meta and X11 Mod4. Caps Lock, numeric-pad
// and function flags have no row: each function below adds them itself or drops them.
constexpr ModifierRow kModifiers[] = {
    {kShiftFlag, Qt::ShiftModifier, kHotKeyShift, kX11Shift},
    {kCommandFlag, Qt::ControlModifier, kHotKeyCommand, kX11Control},
    {kControlFlag, Qt::MetaModifier, kHotKeyControl, kX11Mod4},
    {kOptionFlag, Qt::AltModifier, kHotKeyOption, kX11Mod1},
};

// ORs the target bit of every row whose source bit is set. The cast is needed because uint16_t
// operands promote to int. Example: kShiftFlag|kCommandFlag gives hot-key bits 0x200|0x100 =
// 0x300.
template <typename From, typename To>
To convert(From value, From ModifierRow::*from, To ModifierRow::*to) {
  To out{};
  for (const ModifierRow &row : kModifiers)
    if (value & row.*from) out = static_cast<To>(out | row.*to);
  return out;
}

}  // namespace

// Qt Ctrl+Shift gives kCommandFlag|kShiftFlag = 0x120000; the keypad modifier adds
// kNumericPadFlag.
uint32_t flagsFromQt(Qt::KeyboardModifiers m) {
  uint32_t f = 0;
  for (const ModifierRow &row : kModifiers)
    if (m & row.qt) f |= row.flag;
  return m & Qt::KeypadModifier ? f | kNumericPadFlag : f;
}

Qt::KeyboardModifiers qtFromFlags(uint32_t f) {
  Qt::KeyboardModifiers m;
  for (const ModifierRow &row : kModifiers)
    if (f & row.flag) m |= row.qt;
  // Caps Lock and function flags have no Qt counterpart and are dropped.
  return f & kNumericPadFlag ? m | Qt::KeypadModifier : m;
}

uint32_t hotKeyBitsFromFlags(uint32_t f) { return convert(f, &ModifierRow::flag, &ModifierRow::hotKey); }
uint32_t flagsFromHotKeyBits(uint32_t b) { return convert(b, &ModifierRow::hotKey, &ModifierRow::flag); }
// Only the four modifiers reach the mask; Lock and Mod2 are never set.
uint16_t x11MaskFromFlags(uint32_t f) { return convert(f, &ModifierRow::flag, &ModifierRow::x11); }

// Mod2 (Num Lock) and any unlisted bits are ignored.
uint32_t flagsFromX11Mask(uint16_t m) {
  uint32_t f = convert(m, &ModifierRow::x11, &ModifierRow::flag);
  return m & kX11Lock ? f | kCapsLockFlag : f;
}

// Returns an empty sequence for a code without a Qt key. The mask keeps only the four shortcut
// modifiers, so a caps-lock or numeric-pad flag copied from an event never shows. The keypad
// modifier is derived from the code instead.
QKeySequence sequenceOf(int code, uint32_t flags) {
  auto key = toQtKey(code);
  if (!key) return QKeySequence();
  bool keypad = false;
  for (const KeypadRow &k : kKeypad) keypad |= k.code == code;
  Qt::KeyboardModifiers m = qtFromFlags(flags & kShortcutFlagsMask);
  if (keypad) m |= Qt::KeypadModifier;
  return QKeySequence(QKeyCombination(m, *key));
}

// The order is fixed (Ctrl, Alt, Shift, Super) whatever the bit order; no modifiers give an empty
// string.
QString modifierNames(uint32_t flags) {
  QString out;
  if (flags & kCommandFlag) out += QStringLiteral("Ctrl+");
  if (flags & kOptionFlag) out += QStringLiteral("Alt+");
  if (flags & kShiftFlag) out += QStringLiteral("Shift+");
  if (flags & kControlFlag) out += QStringLiteral("Super+");
  return out;
}

QString displayText(int code, uint32_t flags) { return sequenceOf(code, flags).toString(QKeySequence::NativeText); }

QString charactersIgnoringModifiers(const QKeyEvent &event) {
  // Qt's key already carries the Shift level of the layout, except that letters are always
  // upper-case; the event's text is a control character while Ctrl is held.
  int key = event.key();
  // Qt key values from 0x20 to 0x7E equal their ASCII characters. Letter keys are cased by Shift;
  // other printable keys already carry the Shift level, e.g. Ctrl+Shift+= arrives as Key_Plus and
  // answers "+".
  if (key >= 0x20 && key <= 0x7E) {
    QChar c(key);
    if (c.isLetter()) return event.modifiers() & Qt::ShiftModifier ? QString(c.toUpper()) : QString(c.toLower());
    return QString(c);
  }
  // Outside that range the event text is used. Any non-printable character in it, such as the
  // control character Ctrl produces, empties the whole answer.
  QString text = event.text();
  for (QChar c : text)
    if (!c.isPrint()) return QString();
  return text;
}

}  // namespace qs::platform::keys

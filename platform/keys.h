// Keys and modifiers in the numbers the application's rules are written in. Canonical key codes
// are the virtual key codes of the reference keyboard the rules name (A is 0, 1 is 18, Escape 53),
// mapped from the physical key (the X11 keycode, evdev scancode + 8), so a binding means the
// same key on every keyboard layout. Modifiers follow Qt's cross-platform convention: the
// rules' Command is Ctrl here, their Control is Super, Option is Alt, Shift is Shift.
#pragma once

#include <QKeySequence>
#include <QString>
#include <Qt>
#include <cstdint>
#include <optional>

class QKeyEvent;

namespace qs::platform::keys {

// Event modifier flags.
inline constexpr uint32_t kCapsLockFlag = 0x10000;
inline constexpr uint32_t kShiftFlag = 0x20000;
inline constexpr uint32_t kControlFlag = 0x40000;   // Super on Linux
inline constexpr uint32_t kOptionFlag = 0x80000;    // Alt
inline constexpr uint32_t kCommandFlag = 0x100000;  // Ctrl
inline constexpr uint32_t kNumericPadFlag = 0x200000;
inline constexpr uint32_t kFunctionFlag = 0x800000;
inline constexpr uint32_t kDeviceIndependentFlagsMask = 0xFFFF0000;
inline constexpr uint32_t kShortcutFlagsMask = kShiftFlag | kControlFlag | kOptionFlag | kCommandFlag;

// Hot-key modifier bits.
inline constexpr uint32_t kHotKeyCommand = 0x100;
inline constexpr uint32_t kHotKeyShift = 0x200;
inline constexpr uint32_t kHotKeyOption = 0x800;
inline constexpr uint32_t kHotKeyControl = 0x1000;

// X11 modifier masks of a key event's state and of a key grab.
inline constexpr uint16_t kX11Shift = 1;
inline constexpr uint16_t kX11Lock = 2;
inline constexpr uint16_t kX11Control = 4;
inline constexpr uint16_t kX11Mod1 = 8;   // Alt
inline constexpr uint16_t kX11Mod2 = 16;  // Num Lock
inline constexpr uint16_t kX11Mod4 = 64;  // Super

// A few canonical key codes the shell names directly.
enum Code : int {
  kA = 0, kC = 8, kV = 9, kX = 7, kZ = 6, kH = 4, kP = 35, kQ = 12,
  k1 = 18, k2 = 19, k3 = 20,
  kReturn = 36, kTab = 48, kSpace = 49, kDelete = 51, kEscape = 53,
  kComma = 43, kEqual = 24, kMinus = 27,
  kForwardDelete = 117, kLeftArrow = 123, kRightArrow = 124, kDownArrow = 125, kUpArrow = 126,
  kKeypadEnter = 76,
};

// Physical key → canonical code; nothing for keys the reference keyboard lacks.
std::optional<int> fromEvdev(int scancode);
std::optional<int> fromX11Keycode(int keycode);  // evdev + 8
// Canonical code → the physical key, for key grabs.
std::optional<int> toX11Keycode(int code);
// Canonical code → the Qt key it produces on a US layout (names the key in shown text).
std::optional<Qt::Key> toQtKey(int code);
// The canonical code of a key event: the physical key when the platform reports one, else the
// US-layout code of its Qt key (Qt's offscreen platform in tests).
std::optional<int> codeOfEvent(const QKeyEvent &event);
std::optional<int> fromQtKey(int qtKey);

uint32_t flagsFromQt(Qt::KeyboardModifiers modifiers);
Qt::KeyboardModifiers qtFromFlags(uint32_t flags);
uint32_t hotKeyBitsFromFlags(uint32_t flags);
uint32_t flagsFromHotKeyBits(uint32_t bits);
uint16_t x11MaskFromFlags(uint32_t flags);
uint32_t flagsFromX11Mask(uint16_t mask);

// Qt's native text of a combination ("Ctrl+Shift+1"); empty for a code without a Qt key.
QKeySequence sequenceOf(int code, uint32_t flags);
QString displayText(int code, uint32_t flags);

// The modifiers of a combination by their Linux names, each followed by "+": "Ctrl+Alt+Shift+Super+".
QString modifierNames(uint32_t flags);
// The character the physical key types on the current keyboard layout without modifiers,
// upper-cased ("A" for the key of code 12 on a French layout); null when the platform cannot
// tell or the key types no printable character.
QString layoutKeyLabel(int code);

// The characters a key event types with Shift applied and every other modifier ignored ("Z" for
// Ctrl+Shift+Z, "+" for Ctrl+Shift+=); empty for keys that type nothing.
QString charactersIgnoringModifiers(const QKeyEvent &event);

}  // namespace qs::platform::keys

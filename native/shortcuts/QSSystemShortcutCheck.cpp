/*
 * Decides whether a key code and modifier flags collide with a desktop shortcut, answering a
 * message or a null string. The flags become hot-key bits, and the published symbolic hot-key list
 * is searched first. Only when no enabled entry matches is the service asked whether another
 * client holds the combination.
 */
#include "native/shortcuts/QSSystemShortcutCheck.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/hot_keys.h"
#include "platform/keys.h"
#include "platform/main_thread.h"

using namespace qs::platform;

namespace {

constexpr uint32_t kFunctionKeyBit = 0x20000;
constexpr uint32_t kComparedBits = 0x1B00;  // Command, Shift, Option, Control
// F1 to F20: the Function modifier is part of the key there, so it is not compared.
constexpr std::array<int, 20> kFunctionKeys = {64, 79, 80, 90, 96, 97, 98, 99, 100, 101,
                                               103, 105, 106, 107, 109, 111, 113, 118, 120, 122};

std::optional<int64_t> integerOf(const Json *value) {
  if (!value || !value->is_number()) return std::nullopt;
  double n = value->as_number();
  // The range check rejects NaN and values too large for int64_t, whose cast would be undefined;
  // fractions are truncated.
  if (!(n >= -9.2e18 && n <= 9.2e18)) return std::nullopt;
  return static_cast<int64_t>(n);
}

bool listedInSystemShortcuts(const Json &list, uint16_t keyCode, uint32_t bits, uint32_t mask) {
  if (!list.is_array()) return false;
  for (const Json &entry : list.as_array()) {
    const Json *enabled = entry.find(u"kHISymbolicHotKeyEnabled");
    if (!enabled || !enabled->is_bool() || !enabled->as_bool()) continue;
    auto code = integerOf(entry.find(u"kHISymbolicHotKeyCode"));
    auto modifiers = integerOf(entry.find(u"kHISymbolicHotKeyModifiers"));
    // Entries are skipped, not treated as errors, when they are disabled, lack a code or
    // modifiers, name another key, or carry negative modifiers.
    if (!code || !modifiers || *code != keyCode || *code > 65534 || *modifiers < 0) continue;
    if (((static_cast<uint64_t>(bits) ^ static_cast<uint64_t>(*modifiers)) & mask) == 0) return true;
  }
  return false;
}

}  // namespace

QString QSSystemShortcutConflict(HotKeyService &hotKeys, uint16_t keyCode, uint32_t modifiers) {
  requireMainThread("System shortcut checks must run on the main thread.");
  uint32_t bits = keys::hotKeyBitsFromFlags(modifiers);
  if (modifiers & keys::kFunctionFlag) bits |= kFunctionKeyBit;
  bool functionKey = std::find(kFunctionKeys.begin(), kFunctionKeys.end(), keyCode) != kFunctionKeys.end();
  // For the listed keys the Function bit is dropped from the mask, so an entry matches with or
  // without it; for any other key a difference in that bit means no match.
  uint32_t mask = functionKey ? kComparedBits : kComparedBits | kFunctionKeyBit;
  if (listedInSystemShortcuts(hotKeys.symbolicHotKeys(), keyCode, bits, mask))
    return QStringLiteral("此组合已用于系统快捷键，请选择其他组合。");
  // On X another client's key grab is what takes a combination away.
  if (hotKeys.heldElsewhere(keyCode, bits & kComparedBits)) return QStringLiteral("此组合已被其他应用占用，请选择其他组合。");
  return QString();
}

// System-wide hot keys: a combination registered here fires while any other application is in
// front. Registrations carry a four-character signature and an id, and a press reaches the
// installed handlers, newest first, until one of them handles it (answers anything but
// kHotKeyNotHandled), so the global hot keys and the pins' recovery keys share the service.
// Key codes are canonical codes and modifiers the hot-key bits of platform/keys.h. Statuses are
// the numbers the shortcut rules were written against.
//
// X11HotKeyService grabs the keys on the X server; ScriptedHotKeyService is a world a test
// controls (another application holding a combination, a refused install, a press).
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "platform/json.h"

namespace qs::platform {

inline constexpr int32_t kHotKeyNoError = 0;
inline constexpr int32_t kHotKeyBadKey = -50;          // no physical key for the code
inline constexpr int32_t kHotKeyInternal = -9868;      // the service cannot work (no X server) or the grab failed
inline constexpr int32_t kHotKeyNotHandled = -9874;
inline constexpr int32_t kHotKeyExists = -9878;        // another client, or this one, holds it already

// "QBSN" ↔ 0x5142534E.
constexpr uint32_t fourCharCode(const char (&code)[5]) {
  return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) | (uint32_t(uint8_t(code[2])) << 8) |
         uint32_t(uint8_t(code[3]));
}
QString fourCharText(uint32_t code);

struct HotKeyRegistration {
  uint32_t signature;
  uint32_t id;
  int keyCode;
  uint32_t modifiers;  // hot-key bits
};

class HotKeyService {
 public:
  using Ref = uint64_t;  // 0 is no reference
  using Handler = std::function<int32_t(uint32_t signature, uint32_t id)>;

  virtual ~HotKeyService() = default;

  // Installs a press handler; the first one starts listening, which can fail.
  int32_t installHandler(Handler handler, Ref *ref);
  void removeHandler(Ref ref);

  // Registers a combination exclusively: kHotKeyExists when anyone (this program included)
  // holds it. Modifier bits other than Command, Shift, Option and Control are dropped.
  int32_t registerHotKey(int keyCode, uint32_t modifiers, uint32_t signature, uint32_t id, Ref *ref);
  // Releases exactly what the registration took.
  int32_t unregisterHotKey(Ref ref);
  std::vector<HotKeyRegistration> registrations() const;

  // True when another client holds the combination, found by taking and releasing it at once.
  // A combination this program holds is its own, never "held elsewhere".
  bool heldElsewhere(int keyCode, uint32_t modifiers);
  // The desktop's own list of shortcuts, as entries {"kHISymbolicHotKeyEnabled",
  // "kHISymbolicHotKeyCode", "kHISymbolicHotKeyModifiers"}; null when there is none.
  virtual Json symbolicHotKeys() const { return Json(); }

  // Hands a press to the handlers, newest first; the first answer other than kHotKeyNotHandled.
  int32_t dispatch(uint32_t signature, uint32_t id);

 protected:
  // A press of a combination: dispatched when one of the registrations holds it.
  void combinationPressed(int keyCode, uint32_t modifiers);

  virtual int32_t startListening() { return kHotKeyNoError; }
  virtual void stopListening() {}
  virtual int32_t grab(int keyCode, uint32_t modifiers) = 0;
  virtual void ungrab(int keyCode, uint32_t modifiers) = 0;
  // True when another client refuses the combination to this one.
  virtual bool probe(int keyCode, uint32_t modifiers) = 0;

 private:
  bool holds(int keyCode, uint32_t modifiers) const;
  Ref next_ = 1;
  bool listening_ = false;
  std::map<Ref, Handler> handlers_;
  std::map<Ref, HotKeyRegistration> registrations_;
};

// The scripted world of unit tests.
class ScriptedHotKeyService final : public HotKeyService {
 public:
  // "Another application" takes or gives back a combination.
  void reserve(int keyCode, uint32_t modifiers) { reserved_.insert({keyCode, modifiers}); }
  void unreserve(int keyCode, uint32_t modifiers) { reserved_.erase({keyCode, modifiers}); }
  // The next start of listening answers this status (0: succeeds again).
  void failInstall(int32_t status) { installStatus_ = status; }
  // Grabs of this combination answer the status (0: succeed again).
  void failGrab(int keyCode, uint32_t modifiers, int32_t status) { grabFailures_[{keyCode, modifiers}] = status; }
  void setSymbolicHotKeys(Json list) { symbolic_ = std::move(list); }
  Json symbolicHotKeys() const override { return symbolic_; }

  // A press of the combination on the keyboard.
  void press(int keyCode, uint32_t modifiers) { combinationPressed(keyCode, modifiers); }

  // What the "server" holds for this program now, and how often a probe took something.
  const std::set<std::pair<int, uint32_t>> &grabbed() const { return grabbed_; }
  int probes() const { return probes_; }
  bool listening() const { return started_; }

 protected:
  int32_t startListening() override;
  void stopListening() override { started_ = false; }
  int32_t grab(int keyCode, uint32_t modifiers) override;
  void ungrab(int keyCode, uint32_t modifiers) override;
  bool probe(int keyCode, uint32_t modifiers) override;

 private:
  std::set<std::pair<int, uint32_t>> reserved_;
  std::set<std::pair<int, uint32_t>> grabbed_;
  std::map<std::pair<int, uint32_t>, int32_t> grabFailures_;
  Json symbolic_;
  int32_t installStatus_ = kHotKeyNoError;
  bool started_ = false;
  int probes_ = 0;
};

}  // namespace qs::platform

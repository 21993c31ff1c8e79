/*
 * Implements the hot-key bookkeeping shared by every backend: handlers and registrations live in
 * two maps keyed by references from one counter starting at 1, so no reference repeats and 0 is
 * never issued. The base class decides exclusivity and dispatch, while grab, ungrab, probe and the
 * listening hooks belong to the backend; the first installed handler starts listening and removing
 * the last stops it. A backend reports presses through combinationPressed, which finds the
 * registration and hands its signature and id to the handlers. ScriptedHotKeyService plays the
 * server with sets that tests fill.
 */
#include "platform/hot_keys.h"

#include "platform/keys.h"

namespace qs::platform {

namespace {
// Only these four bits take part in matching; everything else is stripped before any check or
// grab.
constexpr uint32_t kHotKeyModifierMask = keys::kHotKeyCommand | keys::kHotKeyShift | keys::kHotKeyOption | keys::kHotKeyControl;
}

QString fourCharText(uint32_t code) {
  QString text;
  // Highest byte first, each byte as one character: 0x5142534E gives QBSN.
  for (int shift = 24; shift >= 0; shift -= 8) text += QChar(static_cast<char16_t>((code >> shift) & 0xFF));
  return text;
}

int32_t HotKeyService::installHandler(Handler handler, Ref *ref) {
  if (ref) *ref = 0;
  if (!listening_) {
    int32_t status = startListening();
    // A failed start leaves no handler installed, ref at 0 and listening_ unset, so the next
    // install tries again.
    if (status != kHotKeyNoError) return status;
    listening_ = true;
  }
  Ref r = next_++;
  handlers_.emplace(r, std::move(handler));
  if (ref) *ref = r;
  return kHotKeyNoError;
}

void HotKeyService::removeHandler(Ref ref) {
  handlers_.erase(ref);
  // Listening stops with the last handler; registrations are untouched.
  if (handlers_.empty() && listening_) {
    stopListening();
    listening_ = false;
  }
}

bool HotKeyService::holds(int keyCode, uint32_t modifiers) const {
  for (const auto &[ref, r] : registrations_)
    if (r.keyCode == keyCode && r.modifiers == modifiers) return true;
  return false;
}

int32_t HotKeyService::registerHotKey(int keyCode, uint32_t modifiers, uint32_t signature, uint32_t id, Ref *ref) {
  if (ref) *ref = 0;
  modifiers &= kHotKeyModifierMask;
  // Two registrations of one combination would share one grab, and releasing either would
  // silently disarm the other.
  if (holds(keyCode, modifiers)) return kHotKeyExists;
  int32_t status = grab(keyCode, modifiers);
  if (status != kHotKeyNoError) return status;
  Ref r = next_++;
  registrations_.emplace(r, HotKeyRegistration{signature, id, keyCode, modifiers});
  if (ref) *ref = r;
  return kHotKeyNoError;
}

int32_t HotKeyService::unregisterHotKey(Ref ref) {
  auto it = registrations_.find(ref);
  // An unknown ref returns kHotKeyNotHandled without touching the server.
  if (it == registrations_.end()) return kHotKeyNotHandled;
  ungrab(it->second.keyCode, it->second.modifiers);
  registrations_.erase(it);
  return kHotKeyNoError;
}

std::vector<HotKeyRegistration> HotKeyService::registrations() const {
  std::vector<HotKeyRegistration> out;
  for (const auto &[ref, r] : registrations_) out.push_back(r);
  return out;
}

bool HotKeyService::heldElsewhere(int keyCode, uint32_t modifiers) {
  modifiers &= kHotKeyModifierMask;
  // Taking and releasing a combination this program holds would release its own grab.
  if (holds(keyCode, modifiers)) return false;
  return probe(keyCode, modifiers);
}

int32_t HotKeyService::dispatch(uint32_t signature, uint32_t id) {
  // A handler may remove itself or others; walk a copy, newest first.
  std::vector<std::pair<Ref, Handler>> handlers(handlers_.rbegin(), handlers_.rend());
  for (const auto &[ref, handler] : handlers) {
    if (!handlers_.count(ref)) continue;
    int32_t status = handler(signature, id);
    if (status != kHotKeyNotHandled) return status;
  }
  return kHotKeyNotHandled;
}

void HotKeyService::combinationPressed(int keyCode, uint32_t modifiers) {
  modifiers &= kHotKeyModifierMask;
  // registerHotKey keeps combinations unique, so the first match is the only one.
  for (const auto &[ref, r] : registrations_)
    if (r.keyCode == keyCode && r.modifiers == modifiers) {
      dispatch(r.signature, r.id);
      return;
    }
}

// ---- scripted

int32_t ScriptedHotKeyService::startListening() {
  if (installStatus_ != kHotKeyNoError) return installStatus_;
  started_ = true;
  return kHotKeyNoError;
}

int32_t ScriptedHotKeyService::grab(int keyCode, uint32_t modifiers) {
  auto failure = grabFailures_.find({keyCode, modifiers});
  // A scripted status of 0 counts as no failure.
  if (failure != grabFailures_.end() && failure->second != kHotKeyNoError) return failure->second;
  if (reserved_.count({keyCode, modifiers})) return kHotKeyExists;
  grabbed_.insert({keyCode, modifiers});
  return kHotKeyNoError;
}

void ScriptedHotKeyService::ungrab(int keyCode, uint32_t modifiers) { grabbed_.erase({keyCode, modifiers}); }

bool ScriptedHotKeyService::probe(int keyCode, uint32_t modifiers) {
  // Counted whether or not the combination is reserved.
  ++probes_;
  return reserved_.count({keyCode, modifiers}) > 0;
}

}  // namespace qs::platform

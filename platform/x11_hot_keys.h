// Hot keys on an X server: a registration is a passive key grab on the root window of every
// screen, once for each state of the lock modifiers (Caps Lock, Num Lock), so a binding fires
// whatever the lock state. The grab uses Qt's own connection, so presses arrive through Qt's
// native event filter; a combination another client grabbed first is refused (BadAccess).
// Without an X server (Qt's offscreen platform) listening and grabbing fail.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <map>
#include <set>
#include <vector>

#include "platform/hot_keys.h"

namespace qs::platform {

class X11HotKeyService final : public HotKeyService, private QAbstractNativeEventFilter {
 public:
  X11HotKeyService() = default;
  ~X11HotKeyService() override;

 protected:
  int32_t startListening() override;
  void stopListening() override;
  int32_t grab(int keyCode, uint32_t modifiers) override;
  void ungrab(int keyCode, uint32_t modifiers) override;
  bool probe(int keyCode, uint32_t modifiers) override;

 private:
  struct Grab {
    uint32_t root;
    uint16_t modifiers;  // X11 mask, lock bits included
  };
  bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
  // Takes every grab of the combination; on a refusal releases what it took. The status of
  // the refusal, or kHotKeyNoError with the grabs in taken.
  int32_t take(int keyCode, uint32_t modifiers, std::vector<Grab> *taken);
  void release(int keyCode, const std::vector<Grab> &grabs);

  QObject context_;  // queued presses end with the service
  bool filtering_ = false;
  std::map<std::pair<int, uint32_t>, std::vector<Grab>> grabs_;
  std::set<uint8_t> down_;  // grabbed keys held down: their auto-repeat fires nothing
  std::map<uint8_t, uint32_t> released_;  // when each grabbed key was last let go (server time)
};

}  // namespace qs::platform

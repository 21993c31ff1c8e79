// The services the shell stands on, handed as one aggregate to QSNativeHost and on to its
// controllers, so a test can swap any of them (a manual clock, a scripted presenter, fixed
// process facts, scripted hot keys). Later services (screen capture, recognition) join it here.
#pragma once

#include "platform/bundle_facts.h"
#include "platform/environment.h"

namespace qs::platform {

class Clock;
class Presenter;
class NotificationCenter;
class ProcessFacts;
class Desktop;
class HotKeyService;
class ScreenCapture;
class ScreenRecorder;

struct Platform {
  Clock &clock;
  Presenter &presenter;
  NotificationCenter &notifications;
  ProcessFacts &process;
  Desktop &desktop;
  const BundleFacts &bundle;
  const Environment &environment;
  HotKeyService &hotKeys;
  // Screen capture and the window list (the X server, or a fake desktop in test identities);
  // null where the program runs without one (unit tests of other parts).
  ScreenCapture *screenCapture = nullptr;
  // Screen recording streams; null where the program records nothing (unit tests of other parts).
  ScreenRecorder *screenRecorder = nullptr;
  // True in a test identity (any bundle identifier but the released one).
  bool testIdentity() const { return !bundle.isReleasedIdentity(); }
};

}  // namespace qs::platform

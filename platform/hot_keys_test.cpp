/*
 * Exercises the scripted hot key service in three separate scenarios: exclusive registration and
 * exact release, delivery of presses and dispatched events to installed handlers, and a failed
 * handler install. Each test builds its own ScriptedHotKeyService, so no state carries between
 * them. The tests read back what the service records (grabbed combinations, registrations, probe
 * counts, listening) to check each step.
 */
#include "platform/hot_keys.h"

#include <gtest/gtest.h>

#include "platform/keys.h"

using namespace qs::platform;

namespace {
// The combination every test uses, so that only the key code varies between registrations.
constexpr uint32_t kShiftCommand = keys::kHotKeyShift | keys::kHotKeyCommand;
constexpr uint32_t kQBSN = fourCharCode("QBSN");
constexpr uint32_t kQBPN = fourCharCode("QBPN");
}  // namespace

TEST(HotKeyService, RegistrationsAreExclusiveAndReleaseExactlyWhatTheyTook) {
  ScriptedHotKeyService service;
  HotKeyService::Ref a = 0, b = 0, c = 0;
  // Bits beyond the four modifiers are not part of the combination.
  EXPECT_EQ(service.registerHotKey(18, kShiftCommand | 0x20000, kQBSN, 1, &a), kHotKeyNoError);
  // Same key and modifiers as a, differing only in signature: the combination is already taken, so
  // the call fails and b stays 0.
  EXPECT_EQ(service.registerHotKey(18, kShiftCommand, kQBPN, 1, &b), kHotKeyExists);
  EXPECT_EQ(b, 0u);
  // After reserve, the combination counts as held outside this service, so registering it reports
  // kHotKeyExists and it never shows in grabbed().
  service.reserve(19, kShiftCommand);
  EXPECT_EQ(service.registerHotKey(19, kShiftCommand, kQBSN, 2, &c), kHotKeyExists);
  // Only the first registration is grabbed, stored with the extra 0x20000 bit stripped, as the
  // next checks confirm.
  EXPECT_EQ(service.grabbed(), (std::set<std::pair<int, uint32_t>>{{18, kShiftCommand}}));
  ASSERT_EQ(service.registrations().size(), 1u);
  EXPECT_EQ(service.registrations()[0].modifiers, kShiftCommand);

  // Its own combination is never probed: taking and releasing it would drop the live grab.
  EXPECT_FALSE(service.heldElsewhere(18, kShiftCommand));
  // probes() counts real attempts to take a combination; zero shows the registered one was
  // answered from the service's own records.
  EXPECT_EQ(service.probes(), 0);
  EXPECT_TRUE(service.heldElsewhere(19, kShiftCommand));
  EXPECT_FALSE(service.heldElsewhere(20, kShiftCommand));

  EXPECT_EQ(service.unregisterHotKey(a), kHotKeyNoError);
  // A second release of the same ref finds nothing left to release.
  EXPECT_EQ(service.unregisterHotKey(a), kHotKeyNotHandled);
  EXPECT_TRUE(service.grabbed().empty());
  EXPECT_TRUE(service.registrations().empty());
}

TEST(HotKeyService, PressesReachHandlersNewestFirstUntilOneHandlesThem) {
  ScriptedHotKeyService service;
  std::vector<std::string> calls;
  HotKeyService::Ref global = 0, pins = 0, key = 0;
  service.installHandler(
      [&](uint32_t signature, uint32_t id) {
        calls.push_back("global " + std::to_string(id));
        return signature == kQBSN ? kHotKeyNoError : kHotKeyNotHandled;
      },
      &global);
  service.installHandler(
      [&](uint32_t signature, uint32_t id) {
        calls.push_back("pins " + std::to_string(id));
        return signature == kQBPN ? kHotKeyNoError : kHotKeyNotHandled;
      },
      &pins);
  service.registerHotKey(4, kShiftCommand, kQBSN, 3, &key);
  // The press reaches the handlers with signature kQBSN and id 3, newest first: pins declines it,
  // so global runs and handles it.
  service.press(4, kShiftCommand);
  service.press(5, kShiftCommand);  // not registered: nothing
  // pins handles kQBPN itself, so global is never called for this event.
  EXPECT_EQ(service.dispatch(kQBPN, 1), kHotKeyNoError);
  // No handler takes an unknown signature, so both run and the result is kHotKeyNotHandled.
  EXPECT_EQ(service.dispatch(fourCharCode("ABCD"), 1), kHotKeyNotHandled);
  // Trace: the press gives "pins 3", "global 3"; kQBPN stops at "pins 1"; ABCD gives "pins 1",
  // "global 1"; the unregistered press adds nothing.
  EXPECT_EQ(calls, (std::vector<std::string>{"pins 3", "global 3", "pins 1", "pins 1", "global 1"}));

  service.removeHandler(pins);
  service.removeHandler(global);
  // With both handlers removed the service stops listening.
  EXPECT_FALSE(service.listening());
}

TEST(HotKeyService, AFailedStartInstallsNoHandler) {
  ScriptedHotKeyService service;
  service.failInstall(kHotKeyInternal);
  HotKeyService::Ref ref = 7;
  EXPECT_EQ(service.installHandler([](uint32_t, uint32_t) { return kHotKeyNoError; }, &ref), kHotKeyInternal);
  // A failed install resets the caller's ref to 0, even though it held 7 before.
  EXPECT_EQ(ref, 0u);
  // With no handler installed, any dispatched event is reported unhandled.
  EXPECT_EQ(service.dispatch(kQBSN, 1), kHotKeyNotHandled);
  EXPECT_EQ(fourCharText(kQBSN), QStringLiteral("QBSN"));
}

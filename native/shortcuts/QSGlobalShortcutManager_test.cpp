// The global hot keys on a scripted hot-key service: registration from the stored bindings,
// the status message, re-registration on changes, stepping aside, and which presses count.
#include <QCoreApplication>
#include <gtest/gtest.h>
#include <thread>

#include "native/shortcuts/QSGlobalShortcutManager.h"
#include "native/shortcuts/QSShortcutStore.h"
#include "native/shortcuts/QSShortcutTestSupport.h"
#include "platform/keys.h"

using namespace qs::platform;
namespace keys = qs::platform::keys;

namespace {

// Shift plus Command in hot-key bits, the modifiers used by every default binding.
constexpr uint32_t kShiftCommandBits = keys::kHotKeyShift | keys::kHotKeyCommand;  // 0x300
constexpr uint32_t kQBSN = QSGlobalShortcutManager::kSignature;

// Each test gets a fresh scripted world. Capture's callback comes through the constructor, while
// record and stop come through the public members, and every call and status is logged. manager is
// declared last, so it is destroyed before the world it refers to.
class GlobalHotKeys : public ::testing::Test {
 protected:
  GlobalHotKeys() {
    manager.onRecord = [this] { calls.push_back("record"); };
    manager.onStop = [this] { calls.push_back("stop"); };
    manager.onStatusChanged = [this](const QString &m) { statuses << m; };
  }
  // {id, keyCode, modifiers} of the live registrations.
  std::vector<std::array<int, 3>> registered() const {
    std::vector<std::array<int, 3>> out;
    for (const HotKeyRegistration &r : world.hotKeys.registrations()) {
      // Every live registration must carry the manager's signature; the list is sorted by id for
      // comparison.
      EXPECT_EQ(r.signature, kQBSN);
      out.push_back({int(r.id), r.keyCode, int(r.modifiers)});
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  QSShortcutStore store() { return QSShortcutStore(world.context); }

  QSShortcutWorld world;
  std::vector<std::string> calls;
  QStringList statuses;
  QSGlobalShortcutManager manager{world.context, [this] { calls.push_back("capture"); }};
};

// The default bindings as {id, keyCode, modifiers}, all with Shift and Command.
const std::vector<std::array<int, 3>> kDefaults = {{1, 18, 0x300}, {2, 19, 0x300}, {3, 7, 0x300}};

}  // namespace

TEST_F(GlobalHotKeys, StartRegistersTheStoredBindingsOnceAndPressesCallTheActions) {
  EXPECT_TRUE(registered().empty());
  manager.start();
  // The second start must not register again or publish a second status.
  manager.start();
  EXPECT_EQ(registered(), kDefaults);
  EXPECT_EQ(world.hotKeys.grabbed().size(), 3u);
  // A single publication, a null string, from the one registration pass.
  EXPECT_EQ(statuses, QStringList{QString()});
  EXPECT_TRUE(manager.registrationError().isNull());
  EXPECT_TRUE(manager.isRegistered());
  world.hotKeys.press(18, kShiftCommandBits);
  world.hotKeys.press(7, kShiftCommandBits);
  // The same key without Shift matches no registration.
  world.hotKeys.press(7, keys::kHotKeyCommand);
  EXPECT_EQ(calls, (std::vector<std::string>{"capture", "stop"}));
}

TEST_F(GlobalHotKeys, EachFailingBindingAddsOneLineInActionOrder) {
  // A system hot key on 18 with modifiers 768 blocks capture, record's grab fails as taken and
  // stop's fails with an internal error, giving three lines in kActions order.
  world.hotKeys.setSymbolicHotKeys(*parseJson(QStringLiteral(
      R"([{"kHISymbolicHotKeyEnabled": true, "kHISymbolicHotKeyCode": 18, "kHISymbolicHotKeyModifiers": 768}])")));
  world.hotKeys.failGrab(19, kShiftCommandBits, kHotKeyExists);
  world.hotKeys.failGrab(7, kShiftCommandBits, kHotKeyInternal);
  manager.start();
  EXPECT_TRUE(registered().empty());
  EXPECT_EQ(manager.registrationError(),
            QStringLiteral("截图快捷键未启用：此组合已用于系统快捷键，请选择其他组合。\n"
                           "开始录屏快捷键已被其他应用占用，请换一个组合。\n"
                           "停止录屏快捷键注册失败（错误 -9868），请重新设置。"));
  // Another client holding a combination is a conflict too; the others still register.
  world.hotKeys.setSymbolicHotKeys(Json());
  // With the grab failures cleared and 19 reserved by another client, only record is reported,
  // through the conflict check.
  world.hotKeys.failGrab(19, kShiftCommandBits, kHotKeyNoError);
  world.hotKeys.failGrab(7, kShiftCommandBits, kHotKeyNoError);
  world.hotKeys.reserve(19, kShiftCommandBits);
  manager.registerShortcuts();
  EXPECT_EQ(registered(), (std::vector<std::array<int, 3>>{{1, 18, 0x300}, {3, 7, 0x300}}));
  EXPECT_EQ(statuses.last(), QStringLiteral("开始录屏快捷键未启用：此组合已被其他应用占用，请选择其他组合。"));
}

TEST_F(GlobalHotKeys, StoreChangesReRegisterAtOnceUnlessSuspended) {
  manager.start();
  // Removing the stop binding re-registers at once through the store's notification.
  ASSERT_TRUE(store().setShortcut(std::nullopt, "stop"));
  EXPECT_EQ(registered(), (std::vector<std::array<int, 3>>{{1, 18, 0x300}, {2, 19, 0x300}}));
  EXPECT_TRUE(statuses.last().isNull());
  world.hotKeys.press(7, kShiftCommandBits);
  EXPECT_TRUE(calls.empty());

  manager.suspend();
  EXPECT_TRUE(registered().empty());
  EXPECT_TRUE(world.hotKeys.grabbed().empty());
  // Store changes while suspended must neither register nor publish.
  int published = int(statuses.size());
  ASSERT_TRUE(store().setShortcut(QSShortcut{20, keys::kShiftFlag | keys::kCommandFlag, "3"}, "capture"));
  EXPECT_TRUE(registered().empty());
  // With the slot empty, the press is not handled.
  EXPECT_EQ(world.hotKeys.dispatch(kQBSN, 1), kHotKeyNotHandled);
  EXPECT_EQ(int(statuses.size()), published);
  manager.resume();
  EXPECT_EQ(registered(), (std::vector<std::array<int, 3>>{{1, 20, 0x300}, {2, 19, 0x300}}));
  // After resume the old capture key 18 no longer fires, while the new key 20 does.
  world.hotKeys.press(18, kShiftCommandBits);
  world.hotKeys.press(20, kShiftCommandBits);
  EXPECT_EQ(calls, std::vector<std::string>{"capture"});
}

TEST_F(GlobalHotKeys, AChangeFromAnotherThreadIsAppliedOnTheMainLoop) {
  manager.start();
  world.defaults.set(QSShortcutStore::kDefaultsKey, *parseJson(QStringLiteral(R"({"record": {}})")), false);
  // The post comes from another thread, so the change is queued and shows only after
  // processEvents.
  std::thread([this] { world.notifications.post(notifications::kShortcutsDidChange, &world.defaults); }).join();
  EXPECT_EQ(registered(), kDefaults);
  QCoreApplication::processEvents();
  EXPECT_EQ(registered(), (std::vector<std::array<int, 3>>{{1, 18, 0x300}, {3, 7, 0x300}}));
  // Another suite's notification is not ours.
  DefaultsSuite other(QStringLiteral("other"), world.dir.path());
  world.defaults.set(QSShortcutStore::kDefaultsKey, Json(JsonObject()), false);
  world.notifications.post(notifications::kShortcutsDidChange, &other);
  EXPECT_EQ(registered().size(), 2u);
}

TEST_F(GlobalHotKeys, OnlyOwnPressesOfRegisteredActionsAreHandled) {
  manager.start();
  // Wrong signature, id 0 and id 4 are all rejected.
  for (auto [signature, id] : std::vector<std::pair<uint32_t, uint32_t>>{
           {fourCharCode("ABCD"), 1}, {kQBSN, 0}, {kQBSN, 4}})
    EXPECT_EQ(manager.handleEvent(signature, id), kHotKeyNotHandled);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(manager.handleEvent(kQBSN, 2), kHotKeyNoError);
  EXPECT_EQ(calls, std::vector<std::string>{"record"});
}

TEST_F(GlobalHotKeys, AnActionWithoutCallbackIsNeitherRegisteredNorDispatched) {
  // Without a record callback, id 2 is neither registered nor handled.
  manager.onRecord = nullptr;
  manager.start();
  EXPECT_EQ(registered(), (std::vector<std::array<int, 3>>{{1, 18, 0x300}, {3, 7, 0x300}}));
  EXPECT_EQ(manager.handleEvent(kQBSN, 2), kHotKeyNotHandled);
}

TEST_F(GlobalHotKeys, AFailedInstallRegistersNothingUntilStartedAgain) {
  world.hotKeys.failInstall(kHotKeyInternal);
  manager.start();
  EXPECT_EQ(manager.registrationError(), QStringLiteral("无法启动全局快捷键监听（错误 -9868）。"));
  EXPECT_TRUE(registered().empty());
  // With no event handler installed, a change notification registers nothing.
  world.notifications.post(notifications::kShortcutsDidChange, &world.defaults);
  EXPECT_TRUE(registered().empty());
  // invalidate clears started_, which lets the next start install the handler again.
  manager.invalidate();
  world.hotKeys.failInstall(kHotKeyNoError);
  manager.start();
  EXPECT_EQ(registered(), kDefaults);
  // After invalidate there must be no keys, no grab, no listening handler and no observer left.
  manager.invalidate();
  EXPECT_TRUE(registered().empty());
  EXPECT_TRUE(world.hotKeys.grabbed().empty());
  EXPECT_FALSE(world.hotKeys.listening());
  EXPECT_EQ(world.notifications.observerCount(notifications::kShortcutsDidChange), 0u);
}

TEST(GlobalHotKeysDeathTest, AreManagedOnTheMainThreadOnly) {
  // The threadsafe style re-runs the test binary for the death check, which suits a test that
  // starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QSShortcutWorld world;
  QSGlobalShortcutManager manager(world.context, [] {});
  EXPECT_DEATH(std::thread([&] { manager.start(); }).join(), "Global shortcuts must be managed on the main thread\\.");
}

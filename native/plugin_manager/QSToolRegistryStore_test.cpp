// The tool-registry store over the real core: loading the saved layout, the pin migration,
// local commands with their host blocks, managed publications, and the reading of core replies.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "native/plugin_manager/QSToolRegistryStore.h"
#include "platform/defaults_suite.h"
#include "platform/notification_center.h"

using namespace qs::platform;

namespace {

// Fixture for each test: a fresh suite in a temporary folder and one notification center shared by
// the suite and the stores. calls logs the host-block calls in the order they run, once watch()
// has installed them.
struct StoreTest : ::testing::Test {
  QTemporaryDir dir;
  NotificationCenter notifications;
  std::unique_ptr<DefaultsSuite> suite = std::make_unique<DefaultsSuite>(QStringLiteral("test.suite"), dir.path(), &notifications);
  std::vector<QString> calls;

  // Counts only the tool-registry change name, so other names posted to the same center do not
  // count. Each comparison adds 1 or 0.
  size_t changes() const {
    size_t n = 0;
    for (const QString &name : notifications.postedNames()) n += name == notifications::kToolRegistryDidChange;
    return n;
  }
  // The installed blocks only log their order. prepare always agrees, so any command that reaches
  // the blocks goes through to apply.
  void watch(QSToolRegistryStore &store) {
    store.prepareChange = [this](const QSJson &, QSError *) {
      calls.push_back(QStringLiteral("prepare"));
      return true;
    };
    store.applyChange = [this](const QSJson &) { calls.push_back(QStringLiteral("apply")); };
    store.discardChange = [this] { calls.push_back(QStringLiteral("discard")); };
  }
  // Looks only in the "screenshot" group, so a tool listed elsewhere reads as missing (nothing). A
  // listed tool must carry "enabled" for member(...) to be read.
  static std::optional<bool> enabledOf(const QSToolRegistryStore &store, const QString &tool) {
    const QSJson tools = store.toolsForGroup(QStringLiteral("screenshot"));
    for (const QSJson &t : tools.as_array())
      if (stringOf(t, u"id") == tool) return member(t, u"enabled")->as_bool();
    return std::nullopt;
  }
  // Picks the tool at position 1, which is not already last, so a move to the end visibly changes
  // the order.
  static QString secondToolOf(const QSToolRegistryStore &store) {
    return stringOf(store.toolsForGroup(QStringLiteral("screenshot")).as_array().at(1), u"id");
  }
};

// The pin tool, the one tool whose flag the old pin key mirrors.
const QString kPin = QStringLiteral("builtin.image.pin");

// Construction over an empty suite only reads. The "nothing" group gives an empty list, and no
// manifests are loaded.
TEST_F(StoreTest, EmptySuiteGivesTheDefaultLayoutAndWritesNothing) {
  QSToolRegistryStore store(*suite, &notifications);
  EXPECT_FALSE(store.loadError());
  EXPECT_TRUE(member(store.snapshot(), u"layout")->is_object());
  EXPECT_FALSE(store.toolsForGroup(QStringLiteral("screenshot")).as_array().empty());
  EXPECT_TRUE(store.toolsForGroup(QStringLiteral("nothing")).as_array().empty());
  EXPECT_TRUE(store.pluginManifests().as_array().empty());
  EXPECT_TRUE(suite->keys().isEmpty());
  EXPECT_TRUE(notifications.postedNames().empty());
}

// Two refusals: a layout object of the wrong version, and a saved value that is not a layout
// object at all. Each gives its own message.
TEST_F(StoreTest, UnusableSavedLayoutsGiveTheDefaultLayoutAndAReason) {
  struct Case {
    Json saved;
    QString message;
  } cases[] = {
      {Json(JsonObject{{u"version", Json(2)}, {u"groups", Json(JsonObject())}}), QStringLiteral("Expected tool layout version 1")},
      {json("text"), QStringLiteral("已保存的工具设置不是有效的布局数据。")},
  };
  // The reference default snapshot comes from a separate suite in a subfolder, built with no
  // notification center, which the store accepts.
  DefaultsSuite empty(QStringLiteral("empty"), dir.path() + "/empty");
  const QSJson defaults = QSToolRegistryStore(empty, nullptr).snapshot();
  for (const Case &c : cases) {
    suite->set(kQSToolLayoutKey, c.saved, false);
    QSToolRegistryStore store(*suite, &notifications);
    ASSERT_TRUE(store.loadError());
    EXPECT_EQ(store.loadError()->message, c.message);
    EXPECT_EQ(store.loadError()->domain, kQSToolRegistryErrorDomain);
    EXPECT_EQ(store.snapshot(), defaults);
    EXPECT_EQ(*suite->value(kQSToolLayoutKey), c.saved) << "the refused layout stays until a change replaces it";

    // The next change replaces the saved layout and clears the reason.
    QSError error;
    // Disabling the pin differs from the default (the default has it enabled; see the next tests),
    // so this is a real change that is published and saved.
    ASSERT_TRUE(store.setToolEnabled(kPin, false, &error)) << error.message.toStdString();
    EXPECT_FALSE(store.loadError());
    // The saved layout becomes the snapshot's "layout" member, and the pin key follows the pin
    // tool's new flag.
    EXPECT_EQ(*suite->value(kQSToolLayoutKey), *member(store.snapshot(), u"layout"));
    EXPECT_EQ(suite->boolValue(kQSPinEnabledKey), false);
    // Both keys are cleared so the next case starts with only its own saved value.
    suite->remove(kQSToolLayoutKey, false);
    suite->remove(kQSPinEnabledKey, false);
  }
}

// A false pin key alone turns the pin tool off in the default layout. Once a saved layout lists
// the pin tool, its own flag wins over the key.
TEST_F(StoreTest, OldPinSwitchAppliesOnlyToLayoutsWithoutThePinTool) {
  suite->set(kQSPinEnabledKey, Json(false), false);
  {
    QSToolRegistryStore store(*suite, &notifications);
    EXPECT_EQ(enabledOf(store, kPin), false);
    EXPECT_FALSE(store.loadError());
    EXPECT_FALSE(suite->contains(kQSToolLayoutKey)) << "the migration is not written";
  }
  // A saved layout that lists the pin tool as enabled, while the pin key still says false.
  suite->set(kQSToolLayoutKey,
             Json(JsonObject{{u"version", Json(1)},
                             {u"groups", Json(JsonObject{{u"screenshot", Json(JsonArray{Json(JsonObject{
                                                                              {u"id", json(kPin)}, {u"enabled", Json(true)}})})}})}}),
             false);
  QSToolRegistryStore store(*suite, &notifications);
  EXPECT_EQ(enabledOf(store, kPin), true);
}

// A command that changes nothing runs no block, posts nothing and writes nothing. A real change
// runs prepare then apply, posts once and saves.
TEST_F(StoreTest, CommandsPublishInOrderAndUnchangedOnesDoNothing) {
  QSToolRegistryStore store(*suite, &notifications);
  watch(store);
  QSError error;
  // The pin is enabled by default, so enabling it again is unchanged.
  ASSERT_TRUE(store.setToolEnabled(kPin, true, &error));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(changes(), 0u);
  EXPECT_TRUE(suite->keys().isEmpty());

  ASSERT_TRUE(store.setToolEnabled(kPin, false, &error));
  // prepare before apply, and no discard on success.
  EXPECT_EQ(calls, (std::vector<QString>{QStringLiteral("prepare"), QStringLiteral("apply")}));
  EXPECT_EQ(changes(), 1u);
  EXPECT_EQ(enabledOf(store, kPin), false);
  EXPECT_EQ(suite->boolValue(kQSPinEnabledKey), false);

  // A move to the end (no tool to stand before) reaches the core as "beforeId": null.
  QString second = secondToolOf(store);
  ASSERT_TRUE(store.moveTool(second, QStringLiteral("screenshot"), std::nullopt, &error)) << error.message.toStdString();
  const JsonArray &tools = store.toolsForGroup(QStringLiteral("screenshot")).as_array();
  bool last = false;
  for (size_t i = 0; i < tools.size(); ++i)
    if (stringOf(tools[i], u"id") == second) {
      last = true;
      // An index above 1 means the tool left its old place at 1 and went further down.
      EXPECT_GT(i, 1u);
    }
  EXPECT_TRUE(last);
}

// Three refusals, each leaving snapshot, suite and notifications untouched.
TEST_F(StoreTest, VetoesAndReentrantCommandsLeaveEverythingAsItWas) {
  QSToolRegistryStore store(*suite, &notifications);
  QSJson before = store.snapshot();
  QSError error;
  // A veto that sets no error text gets the store's own fixed message.
  store.prepareChange = [](const QSJson &, QSError *) { return false; };
  EXPECT_FALSE(store.setToolEnabled(kPin, false, &error));
  EXPECT_EQ(error.message, QStringLiteral("请先完成当前编辑，再修改工具设置。"));
  // A veto that fills in its own error is passed on as is, code 7 here.
  store.prepareChange = [](const QSJson &, QSError *e) {
    *e = QSError{QStringLiteral("dev.quobisnap.capture"), 7, QStringLiteral("editing")};
    return false;
  };
  EXPECT_FALSE(store.setToolEnabled(kPin, false, &error));
  EXPECT_EQ(error.code, 7);

  QSError inner;
  bool innerResult = true;
  // A command issued from inside prepare is refused, because the store is still publishing the
  // outer one. The outer command is then vetoed too.
  store.prepareChange = [&](const QSJson &, QSError *) {
    innerResult = store.setToolEnabled(kPin, true, &inner);
    return false;
  };
  EXPECT_FALSE(store.setToolEnabled(kPin, false, &error));
  EXPECT_FALSE(innerResult);
  EXPECT_EQ(inner.message, QStringLiteral("工具设置正在更新，请稍后重试。"));
  EXPECT_FALSE(store.isPublishing());
  EXPECT_EQ(store.snapshot(), before);
  EXPECT_TRUE(suite->keys().isEmpty());
  EXPECT_EQ(changes(), 0u);
}

// A store with a managedCommand block hands commands to it as JSON instead of changing and saving
// locally. Managed publications go through the blocks but leave the suite alone.
TEST_F(StoreTest, ManagedCommandsAndPublicationsBypassTheSuite) {
  // Version 2 is refused on load, so the store starts with a loadError.
  suite->set(kQSToolLayoutKey, Json(JsonObject{{u"version", Json(2)}}), false);
  QSToolRegistryStore store(*suite, &notifications);
  ASSERT_TRUE(store.loadError());
  watch(store);
  QSJson sent;
  // The block logs what it is sent and tries a nested command while the first is still in flight.
  store.managedCommand = [&](const QSJson &command, QSError *error) {
    sent = command;
    EXPECT_FALSE(store.setToolEnabled(kPin, true, error)) << "a command from the block is refused as busy";
    return true;
  };
  QSError error;
  // "a" is not a default tool, yet the move succeeds: the store forwards it to the block without
  // judging it.
  ASSERT_TRUE(store.moveTool(QStringLiteral("a"), QStringLiteral("screenshot"), std::nullopt, &error));
  EXPECT_EQ(toText(sent), QStringLiteral(R"({"type":"move","id":"a","group":"screenshot","beforeId":null})"));

  // The managed document is the current snapshot plus a manifests array. Preparing then publishing
  // it runs prepare and apply, clears loadError and posts once.
  QSJson document = store.snapshot();
  JsonArray manifests{Json(JsonObject{{u"pluginId", json("a.b")}, {u"name", json("AB")}})};
  document.set(u"manifests", Json(manifests));
  ASSERT_TRUE(store.prepareManagedSnapshot(document, &error));
  store.publishManagedSnapshot(document);
  EXPECT_EQ(calls, (std::vector<QString>{QStringLiteral("prepare"), QStringLiteral("apply")}));
  EXPECT_FALSE(store.loadError());
  EXPECT_EQ(store.pluginManifests(), Json(manifests));
  EXPECT_EQ(changes(), 1u);
  EXPECT_EQ(*suite->value(kQSToolLayoutKey), Json(JsonObject{{u"version", Json(2)}})) << "the index keeps managed layouts";
  EXPECT_FALSE(suite->contains(kQSPinEnabledKey));
}

// Fake core reply: core_make_string makes a string of the given number of UTF-16 units, and the
// text is copied into them.
CoreString reply(const char16_t *text) {
  std::u16string_view units(text);
  CoreString s = core_make_string(static_cast<int32_t>(units.size()));
  std::copy(units.begin(), units.end(), reinterpret_cast<char16_t *>(s));
  return s;
}

// Every malformed or failing reply is refused with a specific message, with or without an error
// pointer.
TEST(ToolRegistryCall, RepliesAreReadStrictly) {
  struct Case {
    CoreString (*operation)(CoreString);
    QString message;
  } cases[] = {
      {[](CoreString) -> CoreString { return nullptr; }, QStringLiteral("无法读取工具设置。")},
      {[](CoreString) { return reply(u"[1]"); }, QStringLiteral("工具设置返回了无效结果。")},
      {[](CoreString) { return reply(u"{\"ok\":"); }, QStringLiteral("工具设置返回了无效结果。")},
      {[](CoreString) { return reply(u"{\"ok\":true,\"layout\":{}}"); }, QStringLiteral("工具设置缺少布局数据。")},
      {[](CoreString) { return reply(u"{\"ok\":1,\"layout\":[],\"groups\":{}}"); }, QStringLiteral("工具设置缺少布局数据。")},
      {[](CoreString) { return reply(u"{\"ok\":false}"); }, QStringLiteral("无法修改工具设置。")},
      {[](CoreString) { return reply(u"{\"ok\":\"yes\",\"layout\":{},\"groups\":{}}"); }, QStringLiteral("无法修改工具设置。")},
      {[](CoreString) { return reply(u"{\"ok\":false,\"error\":{\"message\":\"no\"}}"); }, QStringLiteral("no")},
      {[](CoreString) { return reply(u"{\"ok\":0,\"error\":{\"message\":3}}"); }, QStringLiteral("无法修改工具设置。")},
  };
  for (const Case &c : cases) {
    QSError error;
    // The same reply is checked again with no error pointer, which must still refuse.
    EXPECT_FALSE(QSCallToolRegistry(c.operation, QStringLiteral("{}"), &error));
    EXPECT_EQ(error.message, c.message);
    EXPECT_FALSE(QSCallToolRegistry(c.operation, QStringLiteral("{}"), nullptr));
  }
  QSError error;
  // ok of 1 counts as success, while "yes" above does not. The request text may be empty.
  auto ok = QSCallToolRegistry([](CoreString) { return reply(u"{\"ok\":1,\"layout\":{},\"groups\":{}}"); }, QString(), &error);
  ASSERT_TRUE(ok);
  // A success returns the parsed reply itself, ok member included.
  EXPECT_EQ(toText(*ok), QStringLiteral(R"({"ok":1,"layout":{},"groups":{}})"));

  // A plain string is neither array nor object.
  EXPECT_FALSE(QSToolJSON(json("a"), &error));
  EXPECT_EQ(error.message, QStringLiteral("已保存的工具设置不是有效的布局数据。"));
  // An array of mixed values is written back compactly.
  EXPECT_EQ(QSToolJSON(Json(JsonArray{Json(1), json("x")}), &error), QStringLiteral(R"([1,"x"])"));
}

}  // namespace

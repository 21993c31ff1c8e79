// Shortcut records, the two stores over a real settings suite and the core's resolution, and
// the system conflict check against a scripted desktop.
#include <QFile>
#include <QProcess>
#include <QKeyEvent>
#include <gtest/gtest.h>
#include <cerrno>
#include <cstring>
#include <thread>

#include "native/shortcuts/QSPinShortcutStore.h"
#include "native/shortcuts/QSShortcutStore.h"
#include "platform/files.h"
#include "native/shortcuts/QSShortcutTestSupport.h"
#include "native/shortcuts/QSSystemShortcutCheck.h"
#include "platform/keys.h"

using namespace qs::platform;
namespace keys = qs::platform::keys;

namespace {

constexpr uint32_t kShift = keys::kShiftFlag, kCommand = keys::kCommandFlag, kOption = keys::kOptionFlag,
                   kControl = keys::kControlFlag;
constexpr uint32_t kShiftCommand = kShift | kCommand;

QSShortcut shortcut(int code, uint32_t flags, const QString &label) { return QSShortcut{code, flags, label}; }

// Each test gets a fresh QSShortcutWorld: a settings suite in its own folder, a notification log,
// and a hot-key service that tests can reserve combinations in. Both stores share it through
// world.context.
class ShortcutStores : public ::testing::Test {
 protected:
  // Every call builds a new store, which reads and resolves the suite afresh; that is how a test
  // sees what was saved.
  QSShortcutStore global() { return QSShortcutStore(world.context); }
  QSPinShortcutStore pins() { return QSPinShortcutStore(world.context); }
  QByteArray suiteBytes() {
    QFile f(world.defaults.filePath());
    // Returns empty bytes while the settings file does not exist.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  int posted(const QString &name) {
    int n = 0;
    // Counts how often one notification name was posted.
    for (const QString &p : world.notifications.postedNames()) n += p == name;
    return n;
  }
  // Writes raw JSON straight into the suite, bypassing the stores, so the text must parse.
  void store(const QString &key, const QString &jsonText) { world.defaults.set(key, *parseJson(jsonText)); }

  QSShortcutWorld world;
};

}  // namespace

TEST(ShortcutRecords, KeyLabelTableHasTheBindableKeysOnly) {
  int labelled = 0;
  // Scans codes 0 to 199 and counts those that have a label; 99 of them are bindable.
  for (int code = 0; code < 200; ++code) labelled += !QSKeyLabel(code).isNull();
  EXPECT_EQ(labelled, 99);
  EXPECT_EQ(QSKeyLabel(27), QStringLiteral("\u2212"));
  EXPECT_EQ(QSKeyLabel(78), QStringLiteral("小键盘 \u2212"));
  EXPECT_EQ(QSKeyLabel(49), QStringLiteral("空格"));
  // Code 48 is Tab and 53 is Escape, as the cases below show. None of these codes has a label.
  for (int unbound : {48, 51, 53, 117, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 66, 68, 70, 77, 102, 110, 127})
    EXPECT_TRUE(QSKeyLabel(unbound).isNull()) << unbound;
}

TEST(ShortcutRecords, GlobalAndPinRecordsOfKeysAndModifiers) {
  struct Case {
    bool pin;
    int code;
    uint32_t flags;
    QSShortcutBinding expected;
  };
  // Global records need Control, Option or Command. Pin records take plain keys, turn keypad plus,
  // Shift with plus and keypad minus into the main-row keys 24 and 27, and keep Command.
  const Case cases[] = {
      {false, 18, kShift, std::nullopt},                                   // Shift is not enough
      {false, 48, kCommand, std::nullopt},                                 // Tab cannot be bound
      {false, 18, kControl, shortcut(18, kControl, "1")},
      {false, 0, kShiftCommand | keys::kCapsLockFlag | keys::kNumericPadFlag, shortcut(0, kShiftCommand, "A")},
      {false, 7, kOption, shortcut(7, kOption, "X")},
      {true, 69, kShift, shortcut(24, 0, "+")},                            // keypad plus is "+"
      {true, 81, kShiftCommand, shortcut(24, kCommand, "+")},
      {true, 24, kShift, shortcut(24, 0, "+")},
      {true, 78, 0, shortcut(27, 0, "\u2212")},
      {true, 0, 0, shortcut(0, 0, "A")},
      {true, 53, 0, std::nullopt},
  };
  for (const Case &c : cases) {
    // Names the failing case by its key code.
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.pin ? QSPinShortcutStore::shortcutWithKeyCode(c.code, c.flags)
                    : QSShortcutStore::shortcutWithKeyCode(c.code, c.flags),
              c.expected);
  }
}

TEST_F(ShortcutStores, AFreshSuiteGivesTheDefaultsInDisplayText) {
  QSShortcutStore g = global();
  QStringList shown;
  for (const QString &a : QSShortcutStore::actions()) shown << QSShortcutStore::displayStringForShortcut(g.shortcutForAction(a));
  // Command shows as Ctrl, so the Shift+Command defaults read as Ctrl+Shift.
  EXPECT_EQ(shown, (QStringList{"Ctrl+Shift+1", "Ctrl+Shift+2", "Ctrl+Shift+X"}));
  QSPinShortcutStore p = pins();
  QStringList labels;
  shown.clear();
  for (const QString &a : QSPinShortcutStore::actions()) {
    QSShortcutBinding b = p.shortcutForAction(a);
    ASSERT_TRUE(b) << a.toStdString();
    labels << b->keyLabel;
    shown << QSPinShortcutStore::displayStringForShortcut(b);
  }
  // The pins' defaults in action order: the first two keys are plain, the next two add Command,
  // and the recovery keys use Shift+Command.
  EXPECT_EQ(labels, (QStringList{"+", "\u2212", "+", "\u2212", "H", "P"}));
  EXPECT_EQ(shown, (QStringList{"+", "−", "Ctrl++", "Ctrl+−", "Ctrl+Shift+H", "Ctrl+Shift+P"}));
  EXPECT_EQ(QSShortcutStore::displayStringForShortcut(std::nullopt), QStringLiteral("未设置"));
  // The stored label is what the key cap shows (the key of code 12 types "A" on a French
  // layout); keys that type no character keep their names, and every modifier its Linux name.
  const std::pair<QSShortcut, const char *> records[] = {
      {shortcut(12, kShiftCommand, "A"), "Ctrl+Shift+A"},
      {shortcut(12, kShiftCommand, ""), "Ctrl+Shift+Q"},
      {shortcut(96, kControl | kOption, "F5"), "Alt+Super+F5"},
      {shortcut(49, kCommand, "空格"), "Ctrl+Space"},
  };
  // An empty label falls back to the key's own name, here Q for code 12. Space is shown by its
  // name, not by its stored label.
  for (const auto &[record, text] : records)
    EXPECT_EQ(QSShortcutStore::displayStringForShortcut(record), QString::fromUtf8(text)) << text;
  // Reading never writes.
  EXPECT_FALSE(QFile::exists(world.defaults.filePath()));
}

TEST_F(ShortcutStores, MalformedSavedEntriesFallBackToTheDefaultAndAreNotRewritten) {
  // Three broken entries: the unbindable code 127, modifiers given as a boolean, and a label
  // longer than allowed.
  store(QSShortcutStore::kDefaultsKey, QStringLiteral(R"({
    "capture": {"keyCode": 127, "modifiers": 1179648, "keyLabel": "?"},
    "record": {"keyCode": 20, "modifiers": true, "keyLabel": "3"},
    "stop": {"keyCode": 20, "modifiers": 1179648, "keyLabel": "12345678901234567"}})"));
  QByteArray before = suiteBytes();
  QSShortcutStore g = global();
  // Loading leaves the stored bytes untouched.
  EXPECT_EQ(suiteBytes(), before);
  // Capture and record fall back to their defaults. Stop keeps its saved code 20 and the
  // Shift+Command stored as 1179648, but takes the label 3 from the key table.
  EXPECT_EQ(g.shortcutForAction("capture"), shortcut(18, kShiftCommand, "1"));
  EXPECT_EQ(g.shortcutForAction("record"), shortcut(19, kShiftCommand, "2"));
  EXPECT_EQ(g.shortcutForAction("stop"), shortcut(20, kShiftCommand, "3"));  // label too long: the table's
  // Whatever the shape of the whole value or of single entries, capture still reads as its
  // default.
  for (const char *value : {"[1]", "\"x\"", "null", R"({"capture": 5, "record": {"keyCode": 1.5, "modifiers": 0}})"}) {
    store(QSShortcutStore::kDefaultsKey, QString::fromUtf8(value));
    EXPECT_EQ(global().shortcutForAction("capture"), shortcut(18, kShiftCommand, "1")) << value;
  }
  // A saved label of the user's layout is kept; the pins' "+" is never relabelled.
  store(QSShortcutStore::kDefaultsKey, QStringLiteral(R"({"capture": {"keyCode": 12, "modifiers": 1048576, "keyLabel": "A"}})"));
  EXPECT_EQ(global().shortcutForAction("capture"), shortcut(12, kCommand, "A"));
  store(QSPinShortcutStore::kDefaultsKey, QStringLiteral(R"({"zoomIn": {"keyCode": 24, "modifiers": 0, "keyLabel": "="}})"));
  // The pins replace the saved label = with + for code 24.
  EXPECT_EQ(pins().shortcutForAction("zoomIn"), shortcut(24, 0, "+"));
}

TEST_F(ShortcutStores, SavingWritesTheWholeSetAndAnnouncesIt) {
  QSShortcutStore g = global();
  QString message = QStringLiteral("stale");
  // Caps Lock is dropped, and the message is cleared on success even though it held text before.
  EXPECT_TRUE(g.setShortcut(shortcut(20, kShiftCommand | keys::kCapsLockFlag, "3"), "capture", &message));
  EXPECT_TRUE(message.isEmpty());
  EXPECT_TRUE(g.setShortcut(std::nullopt, "stop", &message));
  EXPECT_EQ(posted(notifications::kShortcutsDidChange), 2);
  Json saved = *world.defaults.value(QSShortcutStore::kDefaultsKey);
  // The whole set is written in action order: capture as changed, record still at its default, and
  // stop cleared as an empty object. 1179648 is the stored form of Shift+Command.
  EXPECT_EQ(toText(saved), QStringLiteral(R"({"capture":{"keyCode":20,"modifiers":1179648,"keyLabel":"3"},)"
                                          R"("record":{"keyCode":19,"modifiers":1179648,"keyLabel":"2"},"stop":{}})"));
  // A later store sees the cleared action unset, not defaulted.
  QSShortcutStore later = global();
  EXPECT_EQ(later.shortcutForAction("stop"), std::nullopt);
  EXPECT_EQ(QSShortcutStore::displayStringForShortcut(later.shortcutForAction("stop")), QStringLiteral("未设置"));
  EXPECT_EQ(later.shortcutForAction("capture"), shortcut(20, kShiftCommand, "3"));
}

TEST_F(ShortcutStores, RefusalsChangeNothingAndSayWhy) {
  QSPinShortcutStore p = pins();
  struct Case {
    bool pin;
    QString action;
    QSShortcutBinding record;
    QString message;
  };
  // Global refusals come first: a combination another global action has, one the pins' visibility
  // toggle holds, Shift without a main modifier (refused before the core, hence the invalid-record
  // text), and an unknown action (shown with cannotSave). The pin refusals after them use the pin
  // store's own texts.
  const Case cases[] = {
      {false, "capture", shortcut(19, kShiftCommand, "2"), "这个组合已用于“开始录屏”，请选择其他按键。"},
      {false, "record", shortcut(4, kShiftCommand, "H"), "这个组合已用于贴图隐藏或鼠标穿透，请选择其他按键。"},
      {false, "record", shortcut(4, kShift, "H"), "请使用 Ctrl、Alt 或 Super 加一个按键，可同时按住 Shift。"},
      {false, "nothing", shortcut(4, kCommand, "H"), "无法保存这个快捷键操作。"},
      {true, "visibilityToggle", shortcut(4, 0, "H"), "隐藏和鼠标穿透需要组合键，以便切换应用后恢复贴图。"},
      {true, "zoomOut", shortcut(24, kCommand, "+"), "此按键已用于“提高不透明度”，请选择其他按键。"},
      {true, "clickThroughToggle", shortcut(18, kShiftCommand, "1"), "此组合键已用于截图或录屏。"},
      {true, "zoomIn", shortcut(53, 0, "Esc"), "请按一个普通按键，可同时按住 Ctrl、Super、Alt 或 Shift。"},
      {true, "nothing", shortcut(0, 0, "A"), "无法识别这个贴图操作。"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message.toStdString());
    QString message;
    // Each case uses a fresh global store, and comparing it with yet another fresh store shows
    // that nothing reached the suite.
    QSShortcutStore g = global();
    EXPECT_FALSE(c.pin ? p.setShortcut(c.record, c.action, &message) : g.setShortcut(c.record, c.action, &message));
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(g.shortcuts(), global().shortcuts());
  }
  // No refusal wrote the settings file or posted anything.
  EXPECT_TRUE(world.notifications.postedNames().empty());
  EXPECT_FALSE(QFile::exists(world.defaults.filePath()));
}

TEST_F(ShortcutStores, OnlyTheTwoRecoveryKeysMeetTheGlobalSet) {
  QString message;
  // A local pin key may repeat a global combination; a recovery key may not.
  EXPECT_TRUE(pins().setShortcut(shortcut(18, kShiftCommand, "1"), "zoomIn", &message)) << message.toStdString();
  EXPECT_TRUE(pins().setShortcut(shortcut(4, 0, "H"), "zoomOut", &message)) << message.toStdString();
  // Both changes succeed, and each posts the pins' notification once.
  EXPECT_EQ(posted(notifications::kPinShortcutsDidChange), 2);
  EXPECT_EQ(pins().shortcutForAction("zoomIn"), shortcut(18, kShiftCommand, "1"));
}

TEST_F(ShortcutStores, PinActionsMatchPressedKeys) {
  QSPinShortcutStore p = pins();
  // Shift with + and the keypad keys match the plain + and − bindings, while Command with + is a
  // different action, and Command+H alone matches nothing.
  EXPECT_EQ(p.actionForKeyCode(24, kShift), QStringLiteral("zoomIn"));       // "+" with Shift
  EXPECT_EQ(p.actionForKeyCode(69, 0), QStringLiteral("zoomIn"));            // keypad "+"
  EXPECT_EQ(p.actionForKeyCode(78, 0), QStringLiteral("zoomOut"));           // keypad "−"
  EXPECT_EQ(p.actionForKeyCode(24, kCommand), QStringLiteral("opacityUp"));
  EXPECT_EQ(p.actionForKeyCode(4, kShiftCommand), QStringLiteral("visibilityToggle"));
  EXPECT_TRUE(p.actionForKeyCode(4, kCommand).isNull());
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Plus, Qt::ShiftModifier, QStringLiteral("+"));
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Plus, Qt::ShiftModifier, QStringLiteral("+"));
  // Only key presses match; a release of the same key and a mouse event both give a null action.
  EXPECT_EQ(p.actionForEvent(&press), QStringLiteral("zoomIn"));
  EXPECT_TRUE(p.actionForEvent(&release).isNull());
  QEvent mouse(QEvent::MouseButtonPress);
  EXPECT_TRUE(p.actionForEvent(&mouse).isNull());
  // An unset action never matches.
  EXPECT_TRUE(p.setShortcut(std::nullopt, "zoomOut"));
  // After zoomOut is cleared, its default key 27 matches no action.
  EXPECT_TRUE(p.actionForKeyCode(27, 0).isNull());
}

TEST_F(ShortcutStores, RestoringDefaultsChecksThePinsAndTheDesktop) {
  QSShortcutStore g = global();
  ASSERT_TRUE(g.setShortcut(shortcut(20, kShiftCommand, "3"), "capture"));
  // The pins' recovery key now holds the default of "capture".
  ASSERT_TRUE(pins().setShortcut(shortcut(18, kShiftCommand, "1"), "visibilityToggle"));
  QString message;
  // Restoring would give capture the combination the pins' recovery key now holds, so the global
  // restore is refused with defaultsRefused and nothing changes.
  EXPECT_FALSE(g.restoreDefaults(&message));
  EXPECT_EQ(message, QStringLiteral("默认组合与贴图快捷键冲突，原设置已保留。"));
  EXPECT_TRUE(pins().restoreDefaults(&message)) << message.toStdString();
  // With code 7 (X) held by another app under Shift+Command, stop's default fails the desktop
  // check. The message is the set's prefix followed by the desktop's text.
  world.hotKeys.reserve(7, keys::hotKeyBitsFromFlags(kShiftCommand));
  EXPECT_FALSE(g.restoreDefaults(&message));
  EXPECT_EQ(message, QStringLiteral("默认快捷键与系统设置冲突。此组合已被其他应用占用，请选择其他组合。"));
  EXPECT_EQ(global().shortcutForAction("capture"), shortcut(20, kShiftCommand, "3"));
  world.hotKeys.unreserve(7, keys::hotKeyBitsFromFlags(kShiftCommand));
  // Once the combination is released, the restore succeeds and a later store reads exactly the
  // defaults.
  EXPECT_TRUE(g.restoreDefaults(&message));
  EXPECT_EQ(global().shortcuts(), QSDefaultShortcuts());
  // A recovery default that the desktop holds keeps the pins as they are.
  ASSERT_TRUE(pins().setShortcut(shortcut(4, kOption, "H"), "visibilityToggle"));
  world.hotKeys.reserve(35, keys::hotKeyBitsFromFlags(kShiftCommand));
  EXPECT_FALSE(pins().restoreDefaults(&message));
  EXPECT_EQ(message, QStringLiteral("此组合已被其他应用占用，请选择其他组合。"));
  EXPECT_EQ(pins().shortcutForAction("visibilityToggle"), shortcut(4, kOption, "H"));
}

TEST_F(ShortcutStores, ACombinationTheDesktopHoldsIsNotSaved) {
  // The desktop holds code 20 with Shift+Command before any save.
  world.hotKeys.reserve(20, keys::hotKeyBitsFromFlags(kShiftCommand));
  QString message;
  EXPECT_FALSE(global().setShortcut(shortcut(20, kShiftCommand, "3"), "capture", &message));
  EXPECT_EQ(message, QStringLiteral("此组合已被其他应用占用，请选择其他组合。"));
  // Pin keys that are not global hot keys are never checked against the desktop.
  EXPECT_TRUE(pins().setShortcut(shortcut(20, kShiftCommand, "3"), "zoomIn", &message));
  // clickThroughToggle is checked against the desktop and refused. The global key was never
  // written, since only pin saves succeeded.
  EXPECT_FALSE(pins().setShortcut(shortcut(20, kShiftCommand, "3"), "clickThroughToggle", &message));
  EXPECT_FALSE(world.defaults.contains(QSShortcutStore::kDefaultsKey));
}

// ---- the system check

TEST(SystemShortcutConflict, ComparesEnabledListEntriesAndWhatOthersHold) {
  ScriptedHotKeyService desktop;
  // The scripted list has one disabled entry, some valid ones, and several malformed ones that the
  // check must skip: a number as the enabled flag, a string code, negative modifiers and a bare
  // number.
  desktop.setSymbolicHotKeys(*parseJson(QStringLiteral(R"([
    {"kHISymbolicHotKeyEnabled": false, "kHISymbolicHotKeyCode": 4, "kHISymbolicHotKeyModifiers": 768},
    {"kHISymbolicHotKeyEnabled": true, "kHISymbolicHotKeyCode": 96, "kHISymbolicHotKeyModifiers": 131328},
    {"kHISymbolicHotKeyEnabled": true, "kHISymbolicHotKeyCode": 4, "kHISymbolicHotKeyModifiers": 131328},
    {"kHISymbolicHotKeyEnabled": 1, "kHISymbolicHotKeyCode": 1, "kHISymbolicHotKeyModifiers": 256},
    {"kHISymbolicHotKeyEnabled": true, "kHISymbolicHotKeyCode": "2", "kHISymbolicHotKeyModifiers": 256},
    {"kHISymbolicHotKeyEnabled": true, "kHISymbolicHotKeyCode": 3, "kHISymbolicHotKeyModifiers": -1},
    {"kHISymbolicHotKeyEnabled": true, "kHISymbolicHotKeyCode": 5, "kHISymbolicHotKeyModifiers": 2560},
    7
  ])")));
  const QString conflict = QStringLiteral("此组合已用于系统快捷键，请选择其他组合。");
  struct Case {
    int code;
    uint32_t flags;
    bool conflicts;
  };
  const Case cases[] = {
      {4, kShiftCommand, false},             // disabled entry
      {96, kCommand, true},                  // F5: the Function bit is not compared
      {4, kCommand, false},                  // H: it is
      {4, kCommand | keys::kFunctionFlag, true},
      {1, kCommand, false},                  // malformed entries are skipped
      {2, kCommand, false},
      {3, 0, false},
      {5, kShift | kOption, true},
      {5, kShift | kOption | keys::kCapsLockFlag, true},  // Caps Lock changes nothing
  };
  // Each case compares the returned text with the system-shortcut text, or with the null string
  // when there is no conflict.
  for (const Case &c : cases)
    EXPECT_EQ(QSSystemShortcutConflict(desktop, static_cast<uint16_t>(c.code), c.flags), c.conflicts ? conflict : QString())
        << c.code << " " << c.flags;
  // A combination another app reserved gives the other text, with Caps Lock ignored, and the check
  // leaves nothing grabbed on the scripted desktop.
  desktop.reserve(6, keys::hotKeyBitsFromFlags(kShiftCommand));
  EXPECT_EQ(QSSystemShortcutConflict(desktop, 6, kShiftCommand | keys::kCapsLockFlag), QStringLiteral("此组合已被其他应用占用，请选择其他组合。"));
  EXPECT_TRUE(desktop.grabbed().empty());
}

TEST(SystemShortcutConflictDeathTest, RunsOnTheMainThreadOnly) {
  // The threadsafe style re-runs the test in a child process, so the abort raised from the worker
  // thread can be observed.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScriptedHotKeyService desktop;
  EXPECT_DEATH(std::thread([&] { QSSystemShortcutConflict(desktop, 0, kCommand); }).join(),
               "System shortcut checks must run on the main thread\\.");
}

// Makes a folder refuse new files for as long as it lives: without write permission, or, for
// root, which writes anyway, as an immutable folder.
class RefusingFolder {
 public:
  // Drops the folder to owner read and execute. If writes still succeed, as for root, it falls
  // back to chattr +i and remembers whether that worked.
  explicit RefusingFolder(const QString &path) : path_(path), before_(QFile::permissions(path)) {
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
    if (refuses()) return;
    immutable_ = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) == 0;
  }
  ~RefusingFolder() {
    // Clears the immutable flag before putting the permissions back, since an immutable folder
    // would refuse the change.
    if (immutable_) QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path_});
    QFile::setPermissions(path_, before_);
  }
  bool refuses() const {
    QFile probe(path_ + QStringLiteral("/probe"));
    // A refused write shows as the probe file failing to open; a probe that did open is removed
    // again.
    if (!probe.open(QIODevice::WriteOnly)) return true;
    probe.remove();
    return false;
  }

 private:
  QString path_;
  QFile::Permissions before_;
  bool immutable_ = false;
};

// A settings folder that refuses the write: both stores say why, keep what was in force and
// announce nothing, in memory as in a later store.
TEST_F(ShortcutStores, AWriteTheFolderRefusesKeepsTheOldBindingAndSaysWhy) {
  RefusingFolder folder(world.dir.path());
  // Skips the test where neither way makes the folder refuse writes.
  if (!folder.refuses()) GTEST_SKIP() << "cannot make a folder refuse writes here";
  QSShortcutStore g = global();
  QSPinShortcutStore p = pins();
  QString message;
  EXPECT_FALSE(g.setShortcut(shortcut(20, kShiftCommand, "3"), "capture", &message));
  EXPECT_TRUE(message.startsWith(QStringLiteral("无法写入设置文件（"))) << message.toStdString();
  // The reason is the system's text either for permission denied or for the operation not being
  // permitted, depending on which way the folder refuses.
  EXPECT_TRUE(message.contains(qs::platform::fileErrorText(EACCES)) ||
              message.contains(qs::platform::fileErrorText(EPERM)))
      << message.toStdString();
  EXPECT_EQ(g.shortcutForAction("capture"), shortcut(18, kShiftCommand, "1"));
  message.clear();
  // The pin store refuses too, and neither restore can write; memory and a later store still hold
  // the defaults.
  EXPECT_FALSE(p.setShortcut(shortcut(0, 0, "A"), "zoomIn", &message));
  EXPECT_FALSE(message.isEmpty());
  EXPECT_FALSE(g.restoreDefaults(&message));
  EXPECT_FALSE(p.restoreDefaults(&message));
  EXPECT_EQ(p.shortcutForAction("zoomIn"), shortcut(24, 0, "+"));
  EXPECT_EQ(global().shortcutForAction("capture"), shortcut(18, kShiftCommand, "1"));
  // Nothing was written under the global key, and nothing was announced.
  EXPECT_FALSE(world.defaults.contains(QSShortcutStore::kDefaultsKey));
  EXPECT_TRUE(world.notifications.postedNames().empty());
}

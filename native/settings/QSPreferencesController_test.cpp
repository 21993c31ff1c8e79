// The settings window on Qt's offscreen platform: its geometry and pages, appearance, the pin
// switch with and without a tool store, the About details, the life cycle, the shortcut pages
// with real stores, and the updates page over a fake update controller.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

#include "native/settings/QSPreferencesController.h"
#include "native/settings/QSPreferencesLayout.h"
#include "native/shortcuts/QSShortcutRecorder.h"
#include "native/shortcuts/QSShortcutTestSupport.h"
#include "platform/appearance.h"
#include "platform/keys.h"
#include "platform/notification_center.h"

using namespace qs::platform;

namespace {

// Stands in for the tool registry. Only the "screenshot" group has tools: an always-enabled OCR
// entry and the pin entry, whose enabled flag follows pinEnabled. Any other group answers an empty
// array. Switching either refuses with the configured text or stores the new flag and posts the
// registry-change notification.
struct FakeStore final : QSToolRegistryStoring {
  // Must point at a live center before any accepted setToolEnabled, because the post dereferences
  // it; the fixture constructor wires it to the world's center.
  NotificationCenter *notifications = nullptr;
  bool pinEnabled = true;
  // When refuse is set, setToolEnabled leaves pinEnabled untouched and reports refusal as the
  // error message; an empty refusal exercises the controller's own fallback text.
  bool refuse = false;
  QString refusal;
  QSJson snapshot() const override { return QSJson(JsonObject()); }
  // The array is rebuilt on each call, so a later change to pinEnabled is seen by the next read
  // without any cached copy.
  QSJson toolsForGroup(const QString &group) const override {
    if (group != QStringLiteral("screenshot")) return QSJson(JsonArray());
    return QSJson(JsonArray{QSJson(JsonObject{{u"id", json("builtin.capture.ocr")}, {u"enabled", QSJson(true)}}),
                            QSJson(JsonObject{{u"id", json("builtin.image.pin")}, {u"enabled", QSJson(pinEnabled)}})});
  }
  bool setToolEnabled(const QString &tool, bool enabled, QSError *error) override {
    // Only the pin tool may be switched from the settings window; a request for any other tool
    // fails the test but still proceeds below.
    EXPECT_EQ(tool, QStringLiteral("builtin.image.pin"));
    if (refuse) {
      // The error is filled only when the caller passes a pointer; the direct call later in the
      // tests passes null and must not crash here.
      if (error) *error = QSError{QStringLiteral("dev.quobisnap.tool-registry"), 1, refusal};
      return false;
    }
    pinEnabled = enabled;
    // Posted with the object cast to the store interface, the same pointer type the controller
    // received through setToolRegistryStore. A refusal posts nothing, so the switch must fall back
    // to the store's state by itself.
    notifications->post(notifications::kToolRegistryDidChange, static_cast<QSToolRegistryStoring *>(this));
    return true;
  }
};

// Stands in for the update controller: each getter returns a plain field the test sets, and every
// action the page triggers appends a word to calls, so a test can check both which buttons did
// something and in what order.
struct FakeUpdates final : QSUpdateControlling {
  NotificationCenter *notifications = nullptr;
  // All flags start false, so a freshly opened page shows the not-yet-available state the updates
  // test checks first.
  bool isAvailable = false, automatic = false, canCheck = false, checking = false, uninstallable = false;
  QString page, status, target, reason;
  bool moveResult = false;
  QString moveError;
  QStringList calls;
  bool installationPending() const override { return false; }
  void operationStateDidChange() override {}
  void start() override {}
  bool available() const override { return isAvailable; }
  bool automaticallyChecksForUpdates() const override { return automatic; }
  // Records the change as well as storing it, so the test sees the checkbox reached the controller
  // and that the box then reads back checked.
  void setAutomaticallyChecksForUpdates(bool on) override {
    automatic = on;
    calls << QStringLiteral("automatic");
  }
  bool canCheckForUpdates() const override { return canCheck; }
  bool checkingSource() const override { return checking; }
  QString releasePageURL() const override { return page; }
  QString statusText() const override { return status; }
  QString uninstallTargetPath() const override { return target; }
  QString uninstallUnavailableReason() const override { return reason; }
  bool canUninstall() const override { return uninstallable; }
  // Records the path it was asked to trash, then fails unless moveResult is set; on failure the
  // error carries moveError, which the uninstall test expects in the failure alert verbatim.
  bool moveInstallationToTrash(const QString &path, QSError *error) override {
    calls << QStringLiteral("trash ") + path;
    if (!moveResult && error) *error = QSError{QStringLiteral("QuobiSnapUpdate"), 2, moveError};
    return moveResult;
  }
  void checkForUpdates() override { calls << QStringLiteral("check"); }
  void cancelCheck() override { calls << QStringLiteral("cancel"); }
  void openReleasePage() override { calls << QStringLiteral("open"); }
  // Writing the fields alone changes nothing on screen; tests set fields first and then call this
  // to post the update-state notification the page listens for.
  void changed() { notifications->post(notifications::kUpdateStateDidChange, static_cast<QSUpdateControlling *>(this)); }
};

constexpr uint32_t kShiftCommand = keys::kShiftFlag | keys::kCommandFlag;

// Five rounds rather than one, so work posted while handling events (deferred deletion of the
// closed window, queued resizes, alert presentation) also runs before the next check.
void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

class Preferences : public ::testing::Test {
 protected:
  // Both fakes share the world's notification center, wired before any controller exists so no
  // post can reach a null center.
  Preferences() {
    store.notifications = &world.notifications;
    updates.notifications = &world.notifications;
  }
  // The controller goes first and settle then runs its deferred deletions while world, store and
  // updates are still alive; members are destroyed only after this body, in reverse order.
  ~Preferences() override {
    controller.reset();
    settle();
  }
  // Builds a fresh controller with core version "0.9.1" and a diagnostics object marked passed,
  // both shown on the About page. A null registry sends the pin switch through the defaults
  // instead of a store; withRecordingCallback false leaves onStartRecording unset.
  void open(QSToolRegistryStoring *registry = nullptr, bool withRecordingCallback = true) {
    controller = std::make_unique<QSPreferencesController>(world.context, QStringLiteral("0.9.1"),
                                                           QSJson(JsonObject{{u"passed", QSJson(true)}}));
    // Set before show, because the general page is built at show and reads the pin state from
    // whichever source is set here.
    controller->setToolRegistryStore(registry);
    // Each callback appends one word to events, so tests compare exact event sequences, including
    // how many idle reports a close produces.
    controller->onClose = [this] { events << QStringLiteral("close"); };
    controller->onShortcutRecordingChanged = [this](bool r) { events << (r ? QStringLiteral("recording") : QStringLiteral("idle")); };
    controller->onPinningEnabledChanged = [this](bool e) { events << (e ? QStringLiteral("pins on") : QStringLiteral("pins off")); };
    if (withRecordingCallback) controller->onStartRecording = [this] { events << QStringLiteral("start recording"); };
    controller->onTerminate = [this] { events << QStringLiteral("terminate"); };
    // Also set before show, so the updates page is built against the fake rather than in its
    // no-controller state.
    controller->setUpdateController(&updates);
    controller->show();
    settle();
    events.clear();  // the first page selection reports that nothing records
  }
  template <typename T>
  T *find(const QString &name) const {
    T *w = controller->window()->findChild<T *>(name);
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
  }
  QLabel *label(const QString &name) const { return find<QLabel>(name); }
  // Recorders are named after their action plus "Recorder", e.g. "capture" gives
  // "captureRecorder"; the clear buttons carry the bare action name.
  QSShortcutRecorder *recorder(const QString &action) const { return find<QSShortcutRecorder>(action + QStringLiteral("Recorder")); }
  void key(int qtKey, Qt::KeyboardModifiers modifiers = {}, const QString &text = QString()) {
    // A recorder that started recording holds focus, so the press goes to it; with nothing focused
    // the window gets it. Only a press is sent, never a release.
    QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : controller->window();
    QKeyEvent press(QEvent::KeyPress, qtKey, modifiers, text);
    // sendEvent delivers synchronously, so the recorder has already accepted or refused the key
    // when key() returns.
    QApplication::sendEvent(target, &press);
  }

  // Declared before controller, so the world outlives it even if the destructor body did not reset
  // it first.
  QSShortcutWorld world;
  FakeStore store;
  FakeUpdates updates;
  std::unique_ptr<QSPreferencesController> controller;
  QStringList events;
};

}  // namespace

// The content keeps its 560 width on every page while its height follows the shown page; the
// window's top edge stays put, so resizing grows or shrinks it downward only.
TEST_F(Preferences, TheWindowItsPagesAndTheirHeights) {
  open();
  QMainWindow *window = controller->window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Quobi Snap 设置"));
  EXPECT_EQ(window->metaObject()->className(), QByteArray("QSPreferencesWindow"));
  EXPECT_EQ(controller->contentSize(), QSize(560, 340));
  EXPECT_EQ(controller->selectedPage(), QStringLiteral("general"));
  QToolBar *toolbar = find<QToolBar>(QStringLiteral("QuobiSnapPreferences"));
  QStringList labels;
  for (QAction *a : toolbar->actions()) labels << a->objectName() + QLatin1Char(':') + a->text();
  EXPECT_EQ(labels, (QStringList{"general:通用", "shortcuts:快捷键", "plugins:插件管理", "about:关于", "updates:更新"}));
  EXPECT_NE(controller->windowNumber(), 0u);

  struct Step {
    const char *page;
    int height;
  };
  const int top = window->geometry().top();
  // Expected heights: plugins 500, shortcuts 420, updates 344, about and general 340. The unknown
  // identifier "nonsense" leaves the content at 340.
  for (const Step &s : {Step{"plugins", 500}, Step{"shortcuts", 420}, Step{"updates", 344}, Step{"about", 340},
                        Step{"nonsense", 340}, Step{"general", 340}}) {
    controller->selectPage(QString::fromLatin1(s.page));
    settle();
    EXPECT_EQ(controller->contentSize(), QSize(560, s.height)) << s.page;
    EXPECT_EQ(window->geometry().top(), top) << s.page;
  }
  EXPECT_EQ(controller->selectedPage(), QStringLiteral("general"));
  // The toolbar switches too; the pin group makes the shortcut page taller.
  toolbar->actions()[1]->trigger();
  find<QTabBar>(QStringLiteral("shortcutScope"))->setCurrentIndex(1);
  settle();
  EXPECT_EQ(controller->selectedPage(), QStringLiteral("shortcuts"));
  EXPECT_EQ(controller->contentSize(), QSize(560, 500));
  // Showing again only brings the same window forward.
  controller->show();
  EXPECT_EQ(controller->window(), window);
}

TEST_F(Preferences, AppearanceIsStoredAndAppliedAtOnce) {
  open();
  QComboBox *popup = find<QComboBox>(QStringLiteral("appearancePopup"));
  EXPECT_EQ(popup->currentText(), QStringLiteral("跟随系统"));
  popup->setCurrentIndex(2);
  // setCurrentIndex alone does not emit activated, which Qt sends only for user choices, so the
  // test emits it by hand to imitate a pick of the third entry.
  emit popup->activated(2);
  EXPECT_EQ(world.defaults.stringValue(QStringLiteral("appearance")), QStringLiteral("dark"));
  EXPECT_TRUE(isDark(QApplication::palette()));
  // An unknown choice is ignored, so the stored "dark" stays in effect.
  controller->setAppearanceChoice(QStringLiteral("sepia"));
  EXPECT_EQ(controller->appearanceChoice(), QStringLiteral("dark"));
  controller->setAppearanceChoice(QStringLiteral("system"));
  EXPECT_EQ(world.defaults.stringValue(QStringLiteral("appearance")), QStringLiteral("system"));
  EXPECT_EQ(popup->currentText(), QStringLiteral("跟随系统"));
  EXPECT_EQ(currentAppearanceChoice(), QStringLiteral("system"));

  // A stored value outside the three shows as following the system.
  world.defaults.set(QStringLiteral("appearance"), json("blue"));
  controller.reset();
  open();
  EXPECT_EQ(find<QComboBox>(QStringLiteral("appearancePopup"))->currentText(), QStringLiteral("跟随系统"));
}

// Without a tool store the switch writes the "feature.pin.enabled" default itself and tells the
// host directly through onPinningEnabledChanged.
TEST_F(Preferences, ThePinSwitchWithoutAToolStore) {
  open();
  QCheckBox *box = find<QCheckBox>(QStringLiteral("pinningCheckbox"));
  EXPECT_TRUE(box->isChecked());
  box->click();
  EXPECT_EQ(world.defaults.boolValue(QStringLiteral("feature.pin.enabled")), std::optional<bool>(false));
  EXPECT_EQ(events, QStringList{QStringLiteral("pins off")});
  EXPECT_FALSE(controller->pinningEnabled());
}

// With a store the store owns the flag: no default is written and the host gets no callback. A
// refusal puts the box back to the store's state and shows the refusal in red, or a fixed text
// when the refusal is empty.
TEST_F(Preferences, ThePinSwitchThroughTheToolStoreAndItsRefusal) {
  open(&store);
  QCheckBox *box = find<QCheckBox>(QStringLiteral("pinningCheckbox"));
  QLabel *description = label(QStringLiteral("pinningDescription"));
  EXPECT_TRUE(box->isChecked());
  box->click();
  EXPECT_FALSE(store.pinEnabled);
  EXPECT_FALSE(box->isChecked());
  EXPECT_TRUE(events.isEmpty());  // the host hears it from the store
  EXPECT_FALSE(world.defaults.contains(QStringLiteral("feature.pin.enabled")));

  store.refuse = true;
  for (const QString &refusal : {QStringLiteral("请先关闭截图编辑器。"), QString()}) {
    store.refusal = refusal;
    box->click();
    EXPECT_FALSE(box->isChecked());  // back to the store's state
    EXPECT_EQ(description->text(), refusal.isEmpty() ? QStringLiteral("无法修改贴图设置，请先完成当前编辑。") : refusal);
    EXPECT_EQ(QSLabelToneOf(description), QSLabelTone::Red);
  }
  // A change from elsewhere refreshes the switch and the standard description.
  store.refuse = false;
  // Called directly, as code outside the window would; the resulting notification must re-check
  // the box and restore the standard description in the secondary tone.
  store.setToolEnabled(QStringLiteral("builtin.image.pin"), true, nullptr);
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(description->text(), QStringLiteral("将截图固定在屏幕上。关闭后会关闭所有贴图并释放贴图快捷键。"));
  EXPECT_EQ(QSLabelToneOf(description), QSLabelTone::Secondary);
}

// The disclosure button and toggleTechnicalDetails flip the same state, and both keep the button's
// checked state and accessible name in step. The details list the core version passed to open and
// a line from the passing diagnostics.
TEST_F(Preferences, TechnicalDetailsToggle) {
  open();
  controller->selectPage(QStringLiteral("about"));
  QToolButton *disclosure = find<QToolButton>(QStringLiteral("disclosure"));
  EXPECT_FALSE(controller->technicalDetailsVisible());
  disclosure->click();
  EXPECT_TRUE(controller->technicalDetailsVisible());
  EXPECT_EQ(disclosure->accessibleName(), QStringLiteral("收起技术信息"));
  QStringList values;
  for (QLabel *l : find<QWidget>(QStringLiteral("technicalDetails"))->findChildren<QLabel *>()) values << l->text();
  EXPECT_TRUE(values.contains(QStringLiteral("libquobi_core · 0.9.1")));
  EXPECT_TRUE(values.contains(QStringLiteral("核心连接正常")));
  controller->toggleTechnicalDetails();
  EXPECT_FALSE(controller->technicalDetailsVisible());
  EXPECT_EQ(disclosure->accessibleName(), QStringLiteral("展开技术信息"));
  EXPECT_FALSE(disclosure->isChecked());
}

// Closing while a field records first ends the recording, then reports the close; the window is
// detached at once but deleted only after pending events run.
TEST_F(Preferences, ClosingEndsRecordingThenDestroysTheWindow) {
  open();
  controller->selectPage(QStringLiteral("shortcuts"));
  recorder(QStringLiteral("stop"))->click();
  ASSERT_TRUE(recorder(QStringLiteral("stop"))->isRecording());
  events.clear();
  QPointer<QMainWindow> window = controller->window();
  window->close();
  // Exactly two idle reports precede close; this sequence is checked as a whole, so any extra
  // report fails it.
  EXPECT_EQ(events, (QStringList{QStringLiteral("idle"), QStringLiteral("idle"), QStringLiteral("close")}));
  EXPECT_EQ(controller->window(), nullptr);
  EXPECT_EQ(controller->windowNumber(), 0u);
  EXPECT_FALSE(window->isVisible());
  settle();
  EXPECT_TRUE(window.isNull());
  // The next show builds everything anew.
  controller->show();
  EXPECT_NE(controller->window(), nullptr);
  EXPECT_EQ(controller->selectedPage(), QStringLiteral("general"));
}

// The capture row starts at its default Ctrl+Shift+1. A combination owned by another action is
// refused in red and recording continues; an accepted one is written into the "shortcuts.v1"
// default under the action, recording ends and the feedback line is hidden.
TEST_F(Preferences, GlobalShortcutRowsStoreWhatTheStoreAccepts) {
  open();
  controller->selectPage(QStringLiteral("shortcuts"));
  QLabel *feedback = label(QStringLiteral("shortcutFeedback"));
  EXPECT_TRUE(feedback->isHidden());
  QSShortcutRecorder *capture = recorder(QStringLiteral("capture"));
  EXPECT_EQ(capture->text(), QStringLiteral("Ctrl+Shift+1"));
  events.clear();
  capture->click();
  EXPECT_EQ(events, QStringList{QStringLiteral("recording")});
  EXPECT_EQ(feedback->text(), QStringLiteral("按下组合键；Esc 取消，Delete 清除。"));
  EXPECT_FALSE(feedback->isHidden());

  // The record combination is taken.
  key(Qt::Key_2, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("@"));
  EXPECT_EQ(feedback->text(), QStringLiteral("这个组合已用于“开始录屏”，请选择其他按键。"));
  EXPECT_EQ(QSLabelToneOf(feedback), QSLabelTone::Red);
  EXPECT_FALSE(feedback->isHidden());
  EXPECT_TRUE(capture->isRecording());

  key(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("a"));
  EXPECT_FALSE(capture->isRecording());
  // The stored entry keeps keyCode, modifiers and keyLabel together; the label is what the
  // recorder shows.
  EXPECT_EQ(toText(*world.defaults.value(QStringLiteral("shortcuts.v1"))->find(u"capture")),
            QStringLiteral(R"({"keyCode":0,"modifiers":1179648,"keyLabel":"A"})"));
  EXPECT_EQ(feedback->text(), QStringLiteral("快捷键已保存。"));
  EXPECT_TRUE(feedback->isHidden());
  EXPECT_EQ(events.back(), QStringLiteral("idle"));

  // Esc after a refusal: the error gives way to the ending line, hidden.
  capture->click();
  key(Qt::Key_2, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("@"));
  key(Qt::Key_Escape);
  EXPECT_EQ(feedback->text(), QStringLiteral("录入已结束，未更改的快捷键保持原样。"));
  EXPECT_TRUE(feedback->isHidden());

  // Starting another field ends the first; the prompt stays.
  capture->click();
  recorder(QStringLiteral("stop"))->click();
  EXPECT_FALSE(capture->isRecording());
  EXPECT_TRUE(recorder(QStringLiteral("stop"))->isRecording());
  EXPECT_EQ(feedback->text(), QStringLiteral("按下组合键；Esc 取消，Delete 清除。"));
  EXPECT_EQ(events.back(), QStringLiteral("recording"));

  // Clear, then restore: every clear button is enabled again.
  find<QToolButton>(QStringLiteral("record"))->click();
  EXPECT_FALSE(recorder(QStringLiteral("stop"))->isRecording());
  EXPECT_EQ(recorder(QStringLiteral("record"))->text(), QStringLiteral("未设置"));
  EXPECT_FALSE(find<QToolButton>(QStringLiteral("record"))->isEnabled());
  EXPECT_EQ(feedback->text(), QStringLiteral("已清除这个快捷键。"));
  // Reset restores every default, so every clear button is enabled again and capture reads
  // Ctrl+Shift+1 once more.
  find<QPushButton>(QStringLiteral("resetShortcuts"))->click();
  for (const QString &action : QSPreferencesController::globalActions())
    EXPECT_TRUE(find<QToolButton>(action)->isEnabled()) << action.toStdString();
  EXPECT_EQ(capture->text(), QStringLiteral("Ctrl+Shift+1"));
  EXPECT_EQ(feedback->text(), QStringLiteral("已恢复默认快捷键。"));
}

TEST_F(Preferences, RegistrationLinesAndTheStartRecordingButton) {
  // Drops the controller built by a previous open, if any, so the one below is the only one alive.
  controller = nullptr;
  open(nullptr, false);
  controller->selectPage(QStringLiteral("shortcuts"));
  // With no onStartRecording callback the start-recording button stays disabled.
  EXPECT_FALSE(find<QPushButton>(QStringLiteral("startRecordingButton"))->isEnabled());
  QLabel *availability = label(QStringLiteral("shortcutAvailability"));
  EXPECT_TRUE(availability->isHidden());
  // A non-empty registration error shows the availability line in red with the text as given; an
  // empty one hides the line again.
  controller->setShortcutRegistrationError(QStringLiteral("截图快捷键未启用：已被其他应用占用。"));
  EXPECT_FALSE(availability->isHidden());
  EXPECT_EQ(availability->text(), QStringLiteral("截图快捷键未启用：已被其他应用占用。"));
  EXPECT_EQ(QSLabelToneOf(availability), QSLabelTone::Red);
  controller->setShortcutRegistrationError(QString(""));
  EXPECT_TRUE(availability->isHidden());

  QLabel *pinLine = label(QStringLiteral("pinShortcutFeedback"));
  EXPECT_EQ(pinLine->text(), QStringLiteral("缩放可用单键；隐藏/穿透需要组合键，设置会自动保存。"));
  controller->setPinShortcutRegistrationError(QStringLiteral("贴图恢复快捷键未启用。"));
  EXPECT_EQ(QSLabelToneOf(pinLine), QSLabelTone::Red);
  // The pin line treats a null string and an empty one differently: null shows the ready text in
  // the secondary tone, while an empty but non-null string leaves the line blank.
  controller->setPinShortcutRegistrationError(QString());
  EXPECT_EQ(pinLine->text(), QStringLiteral("贴图快捷键已就绪。"));
  EXPECT_EQ(QSLabelToneOf(pinLine), QSLabelTone::Secondary);
  controller->setPinShortcutRegistrationError(QString(""));
  EXPECT_EQ(pinLine->text(), QString());
}

// The pin group lives on tab 1 and saves into the "pinShortcuts.v1" default. Switching to the
// global group ends a pin recording; clearing disables that row's button, and reset restores every
// row to QSPinDefaults.
TEST_F(Preferences, PinShortcutRowsAndTheirButtons) {
  open();
  controller->selectPage(QStringLiteral("shortcuts"));
  controller->selectShortcutGroup(1);
  QLabel *line = label(QStringLiteral("pinShortcutFeedback"));
  QSShortcutRecorder *zoomIn = recorder(QStringLiteral("zoomIn"));
  events.clear();
  zoomIn->click();
  EXPECT_EQ(line->text(), QStringLiteral("按下按键；Esc 取消，Delete 清除。"));
  EXPECT_EQ(events, QStringList{QStringLiteral("recording")});
  // A plain key without modifiers is accepted here, whereas global rows ask for a combination.
  key(Qt::Key_Z, {}, QStringLiteral("z"));
  EXPECT_EQ(line->text(), QStringLiteral("已保存，选中贴图时生效。"));
  EXPECT_EQ(world.defaults.value(QStringLiteral("pinShortcuts.v1"))->find(u"zoomIn")->find(u"keyCode")->as_number(), 6);
  // Ending without a change.
  zoomIn->click();
  key(Qt::Key_Escape);
  EXPECT_EQ(line->text(), QStringLiteral("录入已结束，原有设置保持不变。"));
  // A global recording ends a pin recording.
  zoomIn->click();
  controller->selectShortcutGroup(0);
  EXPECT_FALSE(zoomIn->isRecording());

  controller->selectShortcutGroup(1);
  find<QToolButton>(QStringLiteral("opacityUp"))->click();
  EXPECT_EQ(line->text(), QStringLiteral("已清除这个贴图快捷键。"));
  EXPECT_FALSE(find<QToolButton>(QStringLiteral("opacityUp"))->isEnabled());
  find<QPushButton>(QStringLiteral("resetPinShortcuts"))->click();
  EXPECT_EQ(line->text(), QStringLiteral("已恢复默认贴图快捷键。"));
  for (const QString &action : QSPreferencesController::pinActions())
    EXPECT_TRUE(find<QToolButton>(action)->isEnabled()) << action.toStdString();
  EXPECT_EQ(zoomIn->shortcut(), QSPinDefaults().at(QStringLiteral("zoomIn")));
}

// The page mirrors the fake: before any change it shows the preparing text with everything
// disabled or hidden. Content height is 310 plus the status box height, e.g. 310 + 34 = 344 at
// first and 310 + 100 = 410 once a long status caps the box at 100.
TEST_F(Preferences, TheUpdatesPageFollowsTheController) {
  open();
  controller->selectPage(QStringLiteral("updates"));
  auto *status = find<QTextEdit>(QStringLiteral("updateStatus"));
  auto *check = find<QPushButton>(QStringLiteral("checkUpdatesButton"));
  auto *cancel = find<QPushButton>(QStringLiteral("cancelUpdatesButton"));
  auto *page = find<QPushButton>(QStringLiteral("releasePageButton"));
  auto *automatic = find<QCheckBox>(QStringLiteral("automaticUpdatesCheckbox"));
  auto *uninstall = find<QPushButton>(QStringLiteral("uninstallButton"));
  // Nothing from the controller yet.
  EXPECT_EQ(status->toPlainText(), QStringLiteral("正在准备更新服务。"));
  EXPECT_FALSE(check->isEnabled());
  EXPECT_FALSE(automatic->isEnabled());
  EXPECT_TRUE(cancel->isHidden());
  EXPECT_TRUE(page->isHidden());
  EXPECT_FALSE(uninstall->isEnabled());
  EXPECT_EQ(uninstall->toolTip(), QStringLiteral("请从安装文件夹（quobi-snap）打开 Quobi Snap 后卸载。"));
  EXPECT_EQ(controller->updateStatusHeight(), 34);
  EXPECT_EQ(controller->contentSize(), QSize(560, 344));

  // Available and checking: the check button is disabled and relabelled, cancel and the spinner
  // appear, the automatic checkbox turns on, and the uninstall tooltip shows the fake's reason
  // instead of the default hint.
  updates.isAvailable = updates.checking = true;
  updates.status = QStringLiteral("正在检查更新…");
  updates.reason = QStringLiteral("Quobi Snap 安装在共用目录 /usr 中，无法整体移到废纸篓。请用安装它的方式卸载。");
  updates.changed();
  EXPECT_EQ(check->text(), QStringLiteral("正在检查…"));
  EXPECT_FALSE(check->isEnabled());
  EXPECT_FALSE(cancel->isHidden());
  EXPECT_FALSE(find<QSSpinner>(QStringLiteral("updateProgress"))->isHidden());
  EXPECT_TRUE(find<QSSpinner>(QStringLiteral("updateProgress"))->isSpinning());
  EXPECT_TRUE(automatic->isEnabled());
  EXPECT_EQ(uninstall->toolTip(), updates.reason);
  cancel->click();
  EXPECT_EQ(updates.calls.back(), QStringLiteral("cancel"));

  updates.checking = false;
  updates.canCheck = true;
  updates.page = QStringLiteral("https://code.example.org/quobi/quobi-snap/releases/tag/v1.3.0");
  updates.status = QString(400, QChar(0x66f4));  // a long text is capped and scrolls
  updates.changed();
  EXPECT_EQ(check->text(), QStringLiteral("检查更新"));
  EXPECT_TRUE(check->isEnabled());
  EXPECT_TRUE(cancel->isHidden());
  EXPECT_FALSE(find<QSSpinner>(QStringLiteral("updateProgress"))->isSpinning());
  EXPECT_FALSE(page->isHidden());
  EXPECT_EQ(controller->updateStatusHeight(), 100);
  EXPECT_EQ(controller->contentSize(), QSize(560, 410));
  page->click();
  check->click();
  automatic->click();
  // mid(1) skips the earlier "cancel" from clicking the cancel button while checking.
  EXPECT_EQ(updates.calls.mid(1), (QStringList{"open", "check", "automatic"}));
  EXPECT_TRUE(automatic->isChecked());
}

TEST_F(Preferences, UninstallAsksFirstAndReportsAFailure) {
  // Set before open so the page is built already able to uninstall, with the readiness tooltip
  // instead of the folder hint.
  updates.target = QStringLiteral("/opt/quobi-snap");
  updates.uninstallable = true;
  open();
  controller->selectPage(QStringLiteral("updates"));
  auto *uninstall = find<QPushButton>(QStringLiteral("uninstallButton"));
  EXPECT_TRUE(uninstall->isEnabled());
  EXPECT_EQ(uninstall->toolTip(), QStringLiteral("完成当前截图、录屏编辑和更新后可卸载。"));

  // No answer queued: the default button, "取消".
  uninstall->click();
  // While the confirmation is up a second click adds nothing: one alert, answered 0, the default
  // "取消", and the fake is never asked to trash.
  uninstall->click();  // a sheet is up: nothing more
  settle();
  ASSERT_EQ(world.presenter.alerts().size(), 1u);
  const AlertRecord &ask = world.presenter.alerts()[0];
  EXPECT_EQ(ask.message, QStringLiteral("卸载 Quobi Snap？"));
  EXPECT_EQ(ask.informative, QStringLiteral("应用将移到废纸篓并退出。设置、插件和录屏草稿会保留。\n\n/opt/quobi-snap"));
  EXPECT_EQ(ask.buttons, (QStringList{"取消", "移到废纸篓并退出"}));
  EXPECT_EQ(ask.answer, 0);
  EXPECT_TRUE(updates.calls.isEmpty());

  updates.moveError = QStringLiteral("无法将 /opt/quobi-snap 移到废纸篓：Permission denied");
  // Answering 1 confirms, so the target path is trashed; the move fails, a failure alert shows the
  // fake's error text, and the app does not terminate.
  world.presenter.queueAlertAnswer(1);
  uninstall->click();
  settle();
  EXPECT_EQ(updates.calls, QStringList{QStringLiteral("trash /opt/quobi-snap")});
  // Three alerts by now: the first confirmation, the second confirmation and the failure report.
  ASSERT_EQ(world.presenter.alerts().size(), 3u);
  EXPECT_EQ(world.presenter.alerts()[2].message, QStringLiteral("无法卸载 Quobi Snap"));
  EXPECT_EQ(world.presenter.alerts()[2].informative, updates.moveError);
  EXPECT_FALSE(events.contains(QStringLiteral("terminate")));

  // Once the move succeeds, the confirmed uninstall ends by calling onTerminate.
  updates.moveResult = true;
  world.presenter.queueAlertAnswer(1);
  uninstall->click();
  settle();
  EXPECT_EQ(events.back(), QStringLiteral("terminate"));
}

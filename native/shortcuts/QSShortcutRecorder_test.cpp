// The recorder button in a shown window on Qt's offscreen platform: keys pass through its
// application-wide monitor as the user's would.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "native/shortcuts/QSShortcutRecorder.h"
#include "platform/keys.h"

namespace keys = qs::platform::keys;

namespace {

// Builds a shown, activated window with a plain button on each side of the recorder, so Tab,
// Backtab and clicks have somewhere else to go. The three callbacks log every proposal, error and
// recording change, and onChange answers with accept, so a test sets accept to false to make the
// owner refuse.
class Recorder : public ::testing::Test {
 protected:
  Recorder() {
    auto *layout = new QVBoxLayout(&window);
    before = new QPushButton(QStringLiteral("before"), &window);
    recorder = new QSShortcutRecorder(&window);
    after = new QPushButton(QStringLiteral("after"), &window);
    layout->addWidget(before);
    layout->addWidget(recorder);
    layout->addWidget(after);
    recorder->onChange = [this](const QSShortcutBinding &proposed) {
      proposals.push_back(proposed);
      return accept;
    };
    recorder->onError = [this](const QString &m) { errors << m; };
    recorder->onRecordingChanged = [this](bool r) { transitions.push_back(r); };
    window.show();
    window.activateWindow();
    QApplication::processEvents();
  }
  // A key as the keyboard delivers it: through the application to the focused widget.
  void key(int qtKey, Qt::KeyboardModifiers modifiers = {}, const QString &text = QString(), bool repeat = false) {
    // Falls back to the recorder when no widget has focus, so the press always has a target.
    QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : recorder;
    QKeyEvent press(QEvent::KeyPress, qtKey, modifiers, text, repeat);
    QApplication::sendEvent(target, &press);
  }
  void clickOn(QWidget *widget) {
    // Press and release at the widget's centre, with global positions from mapToGlobal, so the
    // click lands on the widget the way a real one would.
    QPointF local(widget->width() / 2.0, widget->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, local, widget->mapToGlobal(local), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, widget->mapToGlobal(local), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(widget, &release);
  }

  QWidget window;
  QPushButton *before;
  QSShortcutRecorder *recorder;
  QPushButton *after;
  bool accept = true;
  std::vector<QSShortcutBinding> proposals;
  QStringList errors;
  std::vector<bool> transitions;
};

constexpr uint32_t kShiftCommand = keys::kShiftFlag | keys::kCommandFlag;

}  // namespace

TEST_F(Recorder, ShowsTheBindingAndRecordsAGlobalCombination) {
  EXPECT_EQ(recorder->text(), QStringLiteral("未设置"));
  EXPECT_EQ(recorder->toolTip(), QStringLiteral("点按后输入快捷键；Esc 取消，Delete 清除。"));
  // Key code 18 with Shift and Command shows as Ctrl+Shift+1, because Command is shown as Ctrl.
  recorder->setShortcut(QSShortcut{18, kShiftCommand, "1"});
  EXPECT_EQ(recorder->text(), QStringLiteral("Ctrl+Shift+1"));
  EXPECT_EQ(recorder->accessibilityValue(), QStringLiteral("Ctrl+Shift+1"));

  clickOn(recorder);
  ASSERT_TRUE(recorder->isRecording());
  EXPECT_EQ(recorder->text(), QStringLiteral("按下快捷键…"));
  EXPECT_EQ(recorder->accessibilityValue(), QStringLiteral("正在录入快捷键"));
  EXPECT_TRUE(recorder->hasFocus());

  key(Qt::Key_Shift, Qt::ShiftModifier);  // a modifier alone forms nothing yet
  key(Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A"));
  // Shift alone is not enough for the global set. The refusal goes to onError with the global
  // set's invalid-record text, and recording goes on without a proposal.
  EXPECT_EQ(errors, QStringList{QStringLiteral("请使用 Ctrl、Alt 或 Super 加一个按键，可同时按住 Shift。")});
  EXPECT_TRUE(recorder->isRecording());
  key(Qt::Key_A, Qt::ShiftModifier | Qt::ControlModifier, QStringLiteral("\x01"));
  ASSERT_EQ(proposals.size(), 1u);
  // Qt's Key_A becomes key code 0 with label A, and Control arrives as the Command flag, so the
  // proposal is Shift+Command+A.
  EXPECT_EQ(proposals[0], (QSShortcut{0, kShiftCommand, "A"}));
  EXPECT_FALSE(recorder->isRecording());
  EXPECT_EQ(recorder->text(), QStringLiteral("Ctrl+Shift+A"));
  // One recording reports true when it starts and false when it ends.
  EXPECT_EQ(transitions, (std::vector<bool>{true, false}));
}

// A pin recorder takes keys that have no modifier. Shift with Plus and keypad Plus both propose
// code 24 with no flags and label +, F18 becomes code 79, and Tab ends the recording without an
// error.
TEST_F(Recorder, PinRecordersTakePlainKeysAndKeepThePlusLabel) {
  recorder->setRecordsPinShortcut(true);
  recorder->beginRecording();
  key(Qt::Key_Plus, Qt::ShiftModifier, QStringLiteral("+"));
  recorder->beginRecording();
  key(Qt::Key_Plus, Qt::KeypadModifier, QStringLiteral("+"));
  recorder->beginRecording();
  key(Qt::Key_Escape);  // Escape never proposes
  recorder->beginRecording();
  key(Qt::Key_F18);
  EXPECT_EQ(proposals, (std::vector<QSShortcutBinding>{QSShortcut{24, 0, "+"}, QSShortcut{24, 0, "+"}, QSShortcut{79, 0, "F18"}}));
  recorder->beginRecording();
  key(Qt::Key_Tab);  // not a key a pin binding can use: Tab moves on instead
  EXPECT_FALSE(recorder->isRecording());
  EXPECT_TRUE(errors.isEmpty());
}

TEST_F(Recorder, EscapeDeleteAndRefusalsKeepOrChangeTheBindingAsTheOwnerSays) {
  recorder->setShortcut(QSShortcut{18, kShiftCommand, "1"});
  recorder->beginRecording();
  key(Qt::Key_Escape);
  EXPECT_FALSE(recorder->isRecording());
  EXPECT_EQ(recorder->shortcut(), (QSShortcut{18, kShiftCommand, "1"}));

  // With the owner refusing, Backspace proposes a clear and Ctrl+B proposes a record. Both are
  // refused, so recording goes on and the binding stays.
  accept = false;
  recorder->beginRecording();
  key(Qt::Key_Backspace);
  EXPECT_TRUE(recorder->isRecording());
  key(Qt::Key_B, Qt::ControlModifier);
  EXPECT_TRUE(recorder->isRecording());
  EXPECT_EQ(recorder->shortcut(), (QSShortcut{18, kShiftCommand, "1"}));
  // Holding a key proposes it once.
  key(Qt::Key_B, Qt::ControlModifier, QString(), true);
  // There are two proposals so far, the refused clear and Ctrl+B; the auto-repeated press added
  // none.
  EXPECT_EQ(proposals.size(), 2u);

  accept = true;
  // Delete proposes the clear again. This time it is accepted, so recording ends and the text
  // returns to the unset label.
  key(Qt::Key_Delete);
  EXPECT_EQ(proposals.back(), std::nullopt);
  EXPECT_FALSE(recorder->isRecording());
  EXPECT_EQ(recorder->shortcut(), std::nullopt);
  EXPECT_EQ(recorder->text(), QStringLiteral("未设置"));
}

TEST_F(Recorder, ClicksElsewhereTabAndFocusLossEndTheRecordingWithoutAChange) {
  recorder->beginRecording();
  clickOn(after);
  EXPECT_FALSE(recorder->isRecording());
  // A click on the recording button itself ends it too.
  recorder->beginRecording();
  clickOn(recorder);
  EXPECT_FALSE(recorder->isRecording());

  recorder->beginRecording();
  // Backtab ends recording and moves focus to the previous button; Tab moves it to the next one.
  key(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_FALSE(recorder->isRecording());
  EXPECT_TRUE(before->hasFocus());
  recorder->beginRecording();
  key(Qt::Key_Tab);
  EXPECT_TRUE(after->hasFocus());

  recorder->beginRecording();
  after->setFocus();
  EXPECT_FALSE(recorder->isRecording());

  // Space or Return on the focused button begins.
  recorder->setFocus();
  key(Qt::Key_Space, {}, QStringLiteral(" "));
  EXPECT_TRUE(recorder->isRecording());
  // Activating another window ends the recording, because the recorder's window loses focus.
  QWidget other;
  other.show();
  other.activateWindow();
  QApplication::processEvents();
  EXPECT_FALSE(recorder->isRecording());
  EXPECT_TRUE(proposals.empty());
  // Six recordings each report a start and an end, which gives twelve transitions, and none of the
  // ways out produced a proposal.
  EXPECT_EQ(transitions.size(), 12u);
}

TEST_F(Recorder, AHiddenButtonDoesNotRecord) {
  // While hidden, the button does not begin recording, so not even a start is reported.
  window.hide();
  recorder->beginRecording();
  EXPECT_FALSE(recorder->isRecording());
  EXPECT_TRUE(transitions.empty());
}

// The "快捷键" page: the global hot keys and the keys of pinned images, each edited in a recorder
// field whose proposals the stores validate; feedback lines tell what happened.
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "native/settings/QSPreferencesController.h"
#include "native/settings/QSPreferencesLayout.h"
#include "native/shortcuts/QSShortcutRecorder.h"

namespace {

// Both prompts begin with 按下; setShortcutFeedback and the recording callbacks test that prefix to
// tell a prompt from other feedback, so a new prompt must keep it.
const QString kGlobalPrompt = QStringLiteral("按下组合键；Esc 取消，Delete 清除。");
const QString kPinPrompt = QStringLiteral("按下按键；Esc 取消，Delete 清除。");

// Any action other than capture and record, including an unknown one, gets the stop label.
QString globalLabel(const QString &action) {
  if (action == QStringLiteral("capture")) return QStringLiteral("开始截图");
  if (action == QStringLiteral("record")) return QStringLiteral("开始录屏");
  return QStringLiteral("停止录屏");
}

QString pinLabel(const QString &action) {
  static const QHash<QString, QString> labels = {
      {QStringLiteral("zoomIn"), QStringLiteral("放大")},
      {QStringLiteral("zoomOut"), QStringLiteral("缩小")},
      {QStringLiteral("opacityUp"), QStringLiteral("更不透明")},
      {QStringLiteral("opacityDown"), QStringLiteral("更透明")},
      {QStringLiteral("visibilityToggle"), QStringLiteral("隐藏/恢复")},
      {QStringLiteral("clickThroughToggle"), QStringLiteral("鼠标穿透")},
  };
  // An action missing from the table gets an empty label.
  return labels.value(action);
}

// The object name is the action itself; the recorder uses the same action with a suffix. The fixed
// 24-point width is the last slot of the 512-point global row.
QToolButton *clearButton(const QString &action, const QString &toolTip, const QString &accessibleName) {
  auto *button = new QToolButton;
  button->setObjectName(action);
  button->setAutoRaise(true);
  button->setIcon(QSSymbolIcon(QStringLiteral("edit-clear"), QStyle::SP_LineEditClearButton));
  button->setFixedWidth(24);
  button->setToolTip(toolTip);
  button->setAccessibleName(accessibleName);
  button->setAccessibleDescription(QStringLiteral("清除"));
  return button;
}

QPushButton *roundedButton(const QString &title, const QString &objectName) {
  auto *button = new QPushButton(title);
  button->setObjectName(objectName);
  return button;
}

}  // namespace

// restoreBindings walks the global rows in this order.
const QStringList &QSPreferencesController::globalActions() {
  static const QStringList actions = {QStringLiteral("capture"), QStringLiteral("record"), QStringLiteral("stop")};
  return actions;
}

// This order sets the pin grid's rows, one per action starting at row 0.
const QStringList &QSPreferencesController::pinActions() {
  static const QStringList actions = {QStringLiteral("zoomIn"),      QStringLiteral("zoomOut"),
                                      QStringLiteral("opacityUp"),   QStringLiteral("opacityDown"),
                                      QStringLiteral("visibilityToggle"), QStringLiteral("clickThroughToggle")};
  return actions;
}

// The tab bar and the stacked widget share indices: tab 0 shows the global shortcuts and tab 1 the
// pin shortcuts, kept in step by selectShortcutGroup.
QWidget *QSPreferencesController::shortcutsPage() {
  auto *page = new QWidget;
  page->setObjectName(QStringLiteral("shortcutsPage"));
  auto *layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 20, 0, 0);
  layout->setSpacing(2);
  auto *scope = new QTabBar;
  scope->setObjectName(QStringLiteral("shortcutScope"));
  scope->addTab(QStringLiteral("截图与录屏"));
  scope->addTab(QStringLiteral("贴图"));
  scope->setAccessibleName(QStringLiteral("快捷键范围"));
  scope->setDrawBase(false);
  scope->setExpanding(false);
  shortcutScope_ = scope;
  layout->addWidget(scope, 0, Qt::AlignHCenter);
  auto *groups = new QStackedWidget;
  groups->setObjectName(QStringLiteral("shortcutGroups"));
  shortcutGroups_ = groups;
  groups->addWidget(globalShortcutsPage());
  groups->addWidget(pinShortcutsPage());
  layout->addWidget(groups, 1);
  // Every tab change goes through selectShortcutGroup, which cancels any recording in progress
  // before the group switches.
  connect(scope, &QTabBar::currentChanged, this, [this](int index) { selectShortcutGroup(index); });
  return page;
}

// Builds one global row and registers its recorder and clear button under action; the callbacks
// below and the clear and reset methods find them again through those maps.
QWidget *QSPreferencesController::shortcutRow(const QString &action, const QString &label) {
  auto *row = new QWidget;
  // 72 for the name, 392 for the recorder and 24 for the clear button, plus two 12-point gaps,
  // make the fixed 512.
  row->setFixedWidth(512);
  auto *layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  QLabel *name = QSWrappingLabel(label, 13);
  name->setFixedWidth(72);
  auto *recorder = new QSShortcutRecorder;
  recorder->setObjectName(action + QStringLiteral("Recorder"));
  recorder->setFixedSize(392, 28);
  // The stored binding also decides the clear button's first state: it is enabled only when a
  // binding exists.
  recorder->setShortcut(shortcutStore_.shortcutForAction(action));
  recorder->setAccessibleName(label + QStringLiteral("快捷键"));
  QToolButton *clear = clearButton(action, QStringLiteral("清除") + label, label + QStringLiteral("：清除快捷键"));
  clear->setEnabled(recorder->shortcut().has_value());
  connect(clear, &QToolButton::clicked, this, [this, action] { clearShortcut(action); });
  layout->addWidget(name, 0, Qt::AlignVCenter);
  layout->addWidget(recorder, 0, Qt::AlignVCenter);
  layout->addWidget(clear, 0, Qt::AlignVCenter);
  shortcutRecorders_.insert(action, recorder);
  shortcutClearButtons_.insert(action, clear);

  // The recorder proposes a binding, or none for a clear, and the store decides; the return value
  // tells the recorder whether the store accepted it. Only on acceptance do the clear button and
  // the availability line change.
  recorder->onChange = [this, action](const QSShortcutBinding &proposed) {
    QString message;
    if (shortcutStore_.setShortcut(proposed, action, &message)) {
      if (QToolButton *button = shortcutClearButtons_.value(action)) button->setEnabled(proposed.has_value());
      updateShortcutAvailability();
      setShortcutFeedback(proposed ? QStringLiteral("快捷键已保存。") : QStringLiteral("已清除这个快捷键。"), false);
      return true;
    }
    // The store's own message is preferred; the generic text covers a refusal that gave no reason.
    setShortcutFeedback(message.isEmpty() ? QStringLiteral("无法保存这个快捷键。") : message, true);
    return false;
  };
  recorder->onError = [this](const QString &message) { setShortcutFeedback(message, true); };
  // Starting a recording cancels every other recorder on both pages, so at most one records at a
  // time.
  recorder->onRecordingChanged = [this, action](bool recording) {
    if (recording) {
      for (auto it = shortcutRecorders_.begin(); it != shortcutRecorders_.end(); ++it)
        if (it.key() != action && it.value()) it.value()->cancelRecording();
      for (const QPointer<QSShortcutRecorder> &other : pinShortcutRecorders_)
        if (other) other->cancelRecording();
      // The host is told the combined state before the prompt is shown, and told again when
      // recording ends.
      notifyShortcutRecordingState();
      setShortcutFeedback(kGlobalPrompt, false);
      return;
    }
    notifyShortcutRecordingState();
    // On end, a prompt still showing or a red error is replaced with a neutral note; a
    // confirmation written by onChange during the recording is left alone.
    if (shortcutFeedback_ && (shortcutFeedback_->text().startsWith(QStringLiteral("按下")) ||
                              QSLabelToneOf(shortcutFeedback_) == QSLabelTone::Red))
      setShortcutFeedback(QStringLiteral("录入已结束，未更改的快捷键保持原样。"), false);
  };
  return row;
}

QWidget *QSPreferencesController::globalShortcutsPage() {
  auto *page = new QWidget;
  page->setObjectName(QStringLiteral("globalShortcuts"));
  QVBoxLayout *column = QSPinnedStack(page, 12);
  column->addWidget(QSWrappingLabel(QStringLiteral("在任意应用中使用；点按按键框可修改组合键。"), 12, QSLabelTone::Secondary));
  column->addWidget(QSHeading(QStringLiteral("截图")));
  column->addWidget(shortcutRow(QStringLiteral("capture"), globalLabel(QStringLiteral("capture"))));
  // The column's 12-point spacing already applies, so 8 more makes a 20-point gap before the
  // recording section.
  column->addSpacing(20 - 12);

  auto *header = new QHBoxLayout;
  header->setSpacing(8);
  header->addWidget(QSHeading(QStringLiteral("录屏")), 0, Qt::AlignVCenter);
  header->addStretch(1);
  QPushButton *start = roundedButton(QStringLiteral("开始录屏…"), QStringLiteral("startRecordingButton"));
  start->setIcon(QSSymbolIcon(QStringLiteral("media-record"), QStyle::SP_MediaPlay));
  start->setToolTip(QStringLiteral("拖拽框选或单击窗口；系统声音可选，不录麦克风"));
  // The button is enabled only if onStartRecording is already set when the page is built.
  start->setEnabled(static_cast<bool>(onStartRecording));
  connect(start, &QPushButton::clicked, this, [this] { startRecording(); });
  startRecordingButton_ = start;
  header->addWidget(start, 0, Qt::AlignVCenter);
  column->addLayout(header);

  auto *recording = new QVBoxLayout;
  recording->setSpacing(10);
  for (const QString &action : {QStringLiteral("record"), QStringLiteral("stop")})
    recording->addWidget(shortcutRow(action, globalLabel(action)));
  column->addLayout(recording);

  QLabel *feedback = QSWrappingLabel(QStringLiteral("Esc 取消录入，Delete 清除。设置会自动保存。"), 12, QSLabelTone::Secondary);
  feedback->setObjectName(QStringLiteral("shortcutFeedback"));
  // Starts hidden; setShortcutFeedback shows it for errors and for the recording prompt.
  feedback->setHidden(true);
  shortcutFeedback_ = feedback;
  column->addWidget(feedback);

  auto *footer = new QHBoxLayout;
  footer->setSpacing(0);
  footer->addStretch(1);
  QPushButton *reset = roundedButton(QStringLiteral("恢复默认"), QStringLiteral("resetShortcuts"));
  reset->setAccessibleName(QStringLiteral("恢复全局快捷键为默认值"));
  connect(reset, &QPushButton::clicked, this, [this] { resetShortcuts(); });
  footer->addWidget(reset, 0, Qt::AlignVCenter);
  column->addLayout(footer);

  // Red line for shortcutRegistrationError_; updateShortcutAvailability fills it and hides it
  // while the error is empty.
  QLabel *availability = QSWrappingLabel(QString(), 11, QSLabelTone::Red);
  availability->setObjectName(QStringLiteral("shortcutAvailability"));
  shortcutAvailability_ = availability;
  column->addWidget(availability);
  updateShortcutAvailability();
  return page;
}

// Pin rows share one grid instead of each having a row widget; the columns are label, recorder and
// clear button.
void QSPreferencesController::pinShortcutRow(const QString &action, const QString &label, QGridLayout *grid, int row) {
  auto *recorder = new QSShortcutRecorder;
  recorder->setRecordsPinShortcut(true);
  recorder->setObjectName(action + QStringLiteral("Recorder"));
  recorder->setFixedSize(320, 28);
  recorder->setShortcut(pinShortcutStore_.shortcutForAction(action));
  recorder->setAccessibleName(QStringLiteral("贴图") + label + QStringLiteral("快捷键"));
  QString tip = QStringLiteral("清除贴图") + label;
  QToolButton *clear = clearButton(action, tip, tip + QStringLiteral("快捷键"));
  clear->setEnabled(recorder->shortcut().has_value());
  connect(clear, &QToolButton::clicked, this, [this, action] { clearPinShortcut(action); });
  grid->addWidget(QSWrappingLabel(label, 13), row, 0, Qt::AlignLeading | Qt::AlignVCenter);
  grid->addWidget(recorder, row, 1, Qt::AlignLeading | Qt::AlignVCenter);
  grid->addWidget(clear, row, 2, Qt::AlignLeading | Qt::AlignVCenter);
  pinShortcutRecorders_.insert(action, recorder);
  pinShortcutClearButtons_.insert(action, clear);

  // Same contract as the global row's onChange, but against pinShortcutStore_ and without touching
  // the availability line.
  recorder->onChange = [this, action](const QSShortcutBinding &proposed) {
    QString message;
    if (pinShortcutStore_.setShortcut(proposed, action, &message)) {
      if (QToolButton *button = pinShortcutClearButtons_.value(action)) button->setEnabled(proposed.has_value());
      setPinShortcutFeedback(proposed ? QStringLiteral("已保存，选中贴图时生效。") : QStringLiteral("已清除这个贴图快捷键。"), false);
      return true;
    }
    setPinShortcutFeedback(message.isEmpty() ? QStringLiteral("无法保存贴图快捷键。") : message, true);
    return false;
  };
  recorder->onError = [this](const QString &message) { setPinShortcutFeedback(message, true); };
  // Mirrors the global callback, except that a red error stays on screen when recording ends, and
  // the host is notified after the feedback is written in both cases.
  recorder->onRecordingChanged = [this, action](bool recording) {
    if (recording) {
      for (const QPointer<QSShortcutRecorder> &other : shortcutRecorders_)
        if (other) other->cancelRecording();
      for (auto it = pinShortcutRecorders_.begin(); it != pinShortcutRecorders_.end(); ++it)
        if (it.key() != action && it.value()) it.value()->cancelRecording();
      setPinShortcutFeedback(kPinPrompt, false);
    } else if (pinShortcutFeedback_ && pinShortcutFeedback_->text().startsWith(QStringLiteral("按下"))) {
      setPinShortcutFeedback(QStringLiteral("录入已结束，原有设置保持不变。"), false);
    }
    notifyShortcutRecordingState();
  };
}

QWidget *QSPreferencesController::pinShortcutsPage() {
  auto *page = new QWidget;
  page->setObjectName(QStringLiteral("pinShortcuts"));
  QVBoxLayout *column = QSPinnedStack(page, 12);
  column->addWidget(QSHeading(QStringLiteral("贴图内快捷键")));
  column->addWidget(QSWrappingLabel(QStringLiteral("缩放与透明度作用于选中的贴图。隐藏/穿透使用全局组合键。\n"
                                                   "双击或 Esc 关闭；系统托盘可恢复隐藏、解除穿透。"),
                                    12, QSLabelTone::Secondary));
  auto *grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setVerticalSpacing(8);
  grid->setHorizontalSpacing(12);
  // Column 0 gets at least the 72 points the global rows give their names; the stretch on column 2
  // puts the extra width right of the clear buttons.
  grid->setColumnMinimumWidth(0, 72);
  grid->setColumnStretch(2, 1);
  int row = 0;
  for (const QString &action : pinActions()) pinShortcutRow(action, pinLabel(action), grid, row++);
  column->addLayout(grid);

  QLabel *feedback = QSWrappingLabel(QStringLiteral("缩放可用单键；隐藏/穿透需要组合键，设置会自动保存。"), 12, QSLabelTone::Secondary);
  feedback->setObjectName(QStringLiteral("pinShortcutFeedback"));
  // Unlike the global feedback line, this one is never hidden, and it keeps at least 30 points of
  // height whatever its text.
  feedback->setMinimumHeight(30);
  pinShortcutFeedback_ = feedback;
  column->addWidget(feedback);
  // A registration error reported before this page was built is shown as soon as the line exists.
  if (!pinShortcutRegistrationError_.isEmpty()) setPinShortcutFeedback(pinShortcutRegistrationError_, true);

  auto *footer = new QHBoxLayout;
  footer->setSpacing(0);
  footer->addStretch(1);
  QPushButton *reset = roundedButton(QStringLiteral("恢复默认"), QStringLiteral("resetPinShortcuts"));
  reset->setAccessibleName(QStringLiteral("恢复贴图内快捷键为默认值"));
  connect(reset, &QPushButton::clicked, this, [this] { resetPinShortcuts(); });
  footer->addWidget(reset, 0, Qt::AlignVCenter);
  column->addLayout(footer);
  return page;
}

void QSPreferencesController::selectShortcutGroup(int index) {
  // Only indices 0 and 1 exist; anything else, or a page not yet built, is ignored.
  if (!shortcutGroups_ || index < 0 || index > 1) return;
  cancelShortcutRecording();
  shortcutGroups_->setCurrentIndex(index);
  // The tab bar is synced only for calls that did not come from it; the blocker stops that sync
  // from emitting currentChanged and re-entering this method.
  if (shortcutScope_ && shortcutScope_->currentIndex() != index) {
    QSignalBlocker quiet(shortcutScope_);
    shortcutScope_->setCurrentIndex(index);
  }
  resizeSelectedPage();
}

bool QSPreferencesController::anyShortcutRecording() const {
  // QPointer entries become null when their recorder is destroyed, so each is tested before use.
  for (auto *recorders : {&shortcutRecorders_, &pinShortcutRecorders_})
    for (const QPointer<QSShortcutRecorder> &recorder : *recorders)
      if (recorder && recorder->isRecording()) return true;
  return false;
}

void QSPreferencesController::cancelShortcutRecording() {
  for (auto *recorders : {&shortcutRecorders_, &pinShortcutRecorders_})
    for (const QPointer<QSShortcutRecorder> &recorder : *recorders)
      if (recorder) recorder->cancelRecording();
}

void QSPreferencesController::notifyShortcutRecordingState() {
  // Reports the combined state of both pages' recorders, not just the one that changed.
  if (onShortcutRecordingChanged) onShortcutRecordingChanged(anyShortcutRecording());
}

void QSPreferencesController::setShortcutFeedback(const QString &text, bool error) {
  if (!shortcutFeedback_) return;
  shortcutFeedback_->setText(text);
  // An error turns the line red, shows it and announces it; any other text turns it secondary.
  if (error) {
    QSSetLabelTone(shortcutFeedback_, QSLabelTone::Red);
    shortcutFeedback_->setHidden(false);
    QSAnnounceValue(shortcutFeedback_, text);
    return;
  }
  QSSetLabelTone(shortcutFeedback_, QSLabelTone::Secondary);
  // Only the recording prompt stays on screen; confirmations are read by assistive tools.
  shortcutFeedback_->setHidden(!text.startsWith(QStringLiteral("按下")));
}

void QSPreferencesController::setPinShortcutFeedback(const QString &text, bool error) {
  if (!pinShortcutFeedback_) return;
  pinShortcutFeedback_->setText(text);
  QSSetLabelTone(pinShortcutFeedback_, error ? QSLabelTone::Red : QSLabelTone::Secondary);
  if (error) QSAnnounceValue(pinShortcutFeedback_, text);
}

void QSPreferencesController::setShortcutRegistrationError(const QString &message) {
  // Stored even before the page exists; globalShortcutsPage calls updateShortcutAvailability, so
  // the message appears once the label is built.
  shortcutRegistrationError_ = message;
  updateShortcutAvailability();
}

void QSPreferencesController::updateShortcutAvailability() {
  if (!shortcutAvailability_) return;
  shortcutAvailability_->setText(shortcutRegistrationError_.isNull() ? QString() : shortcutRegistrationError_);
  QSSetLabelTone(shortcutAvailability_, QSLabelTone::Red);
  // An empty or null message hides the line.
  shortcutAvailability_->setHidden(shortcutRegistrationError_.isEmpty());
}

void QSPreferencesController::setPinShortcutRegistrationError(const QString &message) {
  pinShortcutRegistrationError_ = message;
  // Without the page only the stored message changes; pinShortcutsPage shows it later if it is
  // non-empty.
  if (!pinShortcutFeedback_) return;
  // Three cases: a non-empty message is an error, a null string means registration is ready, and
  // an empty non-null string blanks the line.
  if (!message.isEmpty())
    setPinShortcutFeedback(message, true);
  else if (message.isNull())
    setPinShortcutFeedback(QStringLiteral("贴图快捷键已就绪。"), false);
  else
    setPinShortcutFeedback(QString(), false);
}

namespace {

using Recorders = QHash<QString, QPointer<QSShortcutRecorder>>;
using ClearButtons = QHash<QString, QPointer<QToolButton>>;

// Removes one binding of either store and shows it in the row; false with the store's reason.
template <typename Store>
bool clearBinding(Store &store, const QString &action, const Recorders &recorders, const ClearButtons &buttons,
                  QString *message) {
  // A refused clear returns before any widget changes, so the row keeps showing the binding the
  // store still holds.
  if (!store.setShortcut(std::nullopt, action, message)) return false;
  // The lookups yield null for an unknown action or a destroyed widget, and those steps are then
  // skipped.
  if (QSShortcutRecorder *recorder = recorders.value(action)) recorder->setShortcut(std::nullopt);
  if (QToolButton *button = buttons.value(action)) button->setEnabled(false);
  return true;
}

// Restores a store's defaults into its rows (every default is set, so every clear button).
template <typename Store>
bool restoreBindings(Store &store, const QStringList &actions, const Recorders &recorders, const ClearButtons &buttons,
                     QString *message) {
  // A failed restore leaves every row as it was.
  if (!store.restoreDefaults(message)) return false;
  for (const QString &action : actions) {
    // Each recorder is reloaded from the store after the restore, so the rows show exactly what
    // the store now holds.
    if (QSShortcutRecorder *recorder = recorders.value(action)) recorder->setShortcut(store.shortcutForAction(action));
    if (QToolButton *button = buttons.value(action)) button->setEnabled(true);
  }
  return true;
}

}  // namespace

void QSPreferencesController::clearShortcut(const QString &action) {
  // Cancelling first keeps a recorder from staying in recording mode while its binding is cleared
  // underneath it.
  cancelShortcutRecording();
  QString message;
  if (!clearBinding(shortcutStore_, action, shortcutRecorders_, shortcutClearButtons_, &message))
    return setShortcutFeedback(message.isEmpty() ? QStringLiteral("无法清除快捷键。") : message, true);
  // As in onChange, the availability line is refreshed only after the store accepted the change.
  updateShortcutAvailability();
  setShortcutFeedback(QStringLiteral("已清除这个快捷键。"), false);
}

void QSPreferencesController::resetShortcuts() {
  // Any recording in progress ends before the defaults are written into the rows.
  cancelShortcutRecording();
  QString message;
  if (!restoreBindings(shortcutStore_, globalActions(), shortcutRecorders_, shortcutClearButtons_, &message))
    return setShortcutFeedback(message.isEmpty() ? QStringLiteral("无法恢复默认快捷键。") : message, true);
  updateShortcutAvailability();
  setShortcutFeedback(QStringLiteral("已恢复默认快捷键。"), false);
}

void QSPreferencesController::clearPinShortcut(const QString &action) {
  cancelShortcutRecording();
  QString message;
  // A refusal is shown like the global page's, never swallowed.
  if (!clearBinding(pinShortcutStore_, action, pinShortcutRecorders_, pinShortcutClearButtons_, &message))
    return setPinShortcutFeedback(message.isEmpty() ? QStringLiteral("无法清除贴图快捷键。") : message, true);
  setPinShortcutFeedback(QStringLiteral("已清除这个贴图快捷键。"), false);
}

void QSPreferencesController::resetPinShortcuts() {
  cancelShortcutRecording();
  QString message;
  if (!restoreBindings(pinShortcutStore_, pinActions(), pinShortcutRecorders_, pinShortcutClearButtons_, &message))
    return setPinShortcutFeedback(message.isEmpty() ? QStringLiteral("无法恢复默认贴图快捷键。") : message, true);
  setPinShortcutFeedback(QStringLiteral("已恢复默认贴图快捷键。"), false);
}

void QSPreferencesController::startRecording() {
  // Any shortcut recording in progress is cancelled before the host callback runs.
  cancelShortcutRecording();
  if (onStartRecording) onStartRecording();
}

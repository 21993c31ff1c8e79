#include "native/shortcuts/QSShortcutRecorder.h"

#include <QAccessible>
#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

#include "native/shortcuts/QSPinShortcutStore.h"
#include "native/shortcuts/QSShortcutStore.h"
#include "platform/keys.h"

namespace keys = qs::platform::keys;

namespace {

bool isModifierKey(int qtKey) {
  switch (qtKey) {
    case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Meta: case Qt::Key_Alt: case Qt::Key_AltGr:
    case Qt::Key_CapsLock: case Qt::Key_NumLock: case Qt::Key_Super_L: case Qt::Key_Super_R:
    case Qt::Key_Hyper_L: case Qt::Key_Hyper_R:
      return true;
    default:
      return false;
  }
}

// The character the key types on the current layout with Shift as held and without Control,
// Option or Command: Qt's key, which those modifiers leave alone.
QString charactersIgnoringModifiers(const QKeyEvent &event) {
  int key = event.key();
  if (key <= 0 || key >= Qt::Key_Escape) return QString();
  return QString::fromUcs4(reinterpret_cast<const char32_t *>(&key), 1);
}

bool hasControlCharacter(const QString &text) {
  for (QChar c : text)
    if (c.category() == QChar::Other_Control) return true;
  return false;
}

}  // namespace

// Sees key and mouse-down events of the whole application while the button records, as a
// local event monitor would: keys reach the button, clicks elsewhere end the recording.
class QSShortcutRecorder::Monitor final : public QObject {
 public:
  explicit Monitor(QSShortcutRecorder *button) : button_(button) {}

  bool eventFilter(QObject *watched, QEvent *event) override {
    QEvent::Type type = event->type();
    bool key = type == QEvent::KeyPress || type == QEvent::ShortcutOverride;
    bool mouse = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
    if ((!key && !mouse) || !button_ || !button_->isRecording()) return false;
    // Key events pass a window before its focus widget; the widget's copy is the one to take.
    auto *target = qobject_cast<QWidget *>(watched);
    if (!target) return false;
    if (target->window() != button_->window()) {
      button_->cancelRecording();
      return false;
    }
    if (key) {
      // Accepting the override keeps window shortcuts from taking the combination.
      event->accept();
      if (type == QEvent::KeyPress) button_->receiveKeyEvent(static_cast<QKeyEvent *>(event));
      return true;
    }
    QPoint at = button_->mapFromGlobal(static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
    // A click on the button itself reaches toggleRecording, which ends the recording.
    if (!button_->rect().contains(at)) button_->cancelRecording();
    return false;
  }

 private:
  QPointer<QSShortcutRecorder> button_;
};

QSShortcutRecorder::QSShortcutRecorder(QWidget *parent) : QPushButton(parent) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(13);
  font.setWeight(QFont::Medium);
  setFont(font);
  setText(QStringLiteral("未设置"));
  setToolTip(QStringLiteral("点按后输入快捷键；Esc 取消，Delete 清除。"));
  setAccessibleDescription(QStringLiteral("点按后输入组合键。Escape 取消，Delete 清除，Tab 移到下一项。"));
  setFocusPolicy(Qt::StrongFocus);
  connect(this, &QPushButton::clicked, this, &QSShortcutRecorder::toggleRecording);
  if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
    connect(gui, &QGuiApplication::focusWindowChanged, this, &QSShortcutRecorder::windowResigned);
}

QSShortcutRecorder::~QSShortcutRecorder() {
  if (monitor_) {
    QCoreApplication::instance()->removeEventFilter(monitor_);
    delete monitor_;
  }
}

void QSShortcutRecorder::setShortcut(const QSShortcutBinding &shortcut) {
  shortcut_ = shortcut;
  updateTitle();
}

QString QSShortcutRecorder::accessibilityValue() const {
  return recording_ ? QStringLiteral("正在录入快捷键") : QSShortcutStore::displayStringForShortcut(shortcut_);
}

void QSShortcutRecorder::updateTitle() {
  if (recording_) {
    setText(QStringLiteral("按下快捷键…"));
    QPalette tinted = palette();
    tinted.setColor(QPalette::ButtonText, tinted.color(QPalette::Highlight));
    setPalette(tinted);
  } else {
    setText(QSShortcutStore::displayStringForShortcut(shortcut_));
    setPalette(QPalette());
  }
  QAccessibleValueChangeEvent changed(this, accessibilityValue());
  QAccessible::updateAccessibility(&changed);
}

void QSShortcutRecorder::toggleRecording() {
  if (recording_)
    cancelRecording();
  else
    beginRecording();
}

void QSShortcutRecorder::beginRecording() {
  if (recording_ || !isVisible()) return;
  setFocus(Qt::OtherFocusReason);
  recording_ = true;
  recordingWindow_ = window();
  updateTitle();
  if (onRecordingChanged) onRecordingChanged(true);
  // The owner may have ended the recording from its callback.
  if (!recording_ || monitor_) return;
  monitor_ = new Monitor(this);
  QCoreApplication::instance()->installEventFilter(monitor_);
}

void QSShortcutRecorder::cancelRecording() {
  if (monitor_) {
    QCoreApplication::instance()->removeEventFilter(monitor_);
    // Cancelling may happen inside the monitor's own filter call.
    monitor_->deleteLater();
    monitor_ = nullptr;
  }
  bool was = recording_;
  recording_ = false;
  recordingWindow_ = nullptr;
  updateTitle();
  if (was && onRecordingChanged) onRecordingChanged(false);
}

void QSShortcutRecorder::receiveKeyEvent(QKeyEvent *event) {
  // Modifier keys alone are part of a combination still being formed.
  if (!recording_ || event->isAutoRepeat() || isModifierKey(event->key())) return;
  int code = keys::codeOfEvent(*event).value_or(-1);
  uint32_t flags = keys::flagsFromQt(event->modifiers());
  if (code == keys::kEscape) {
    cancelRecording();
    return;
  }
  if (code == keys::kTab) {
    cancelRecording();
    focusNextPrevChild(!(flags & keys::kShiftFlag));
    return;
  }
  if (code == keys::kDelete || code == keys::kForwardDelete) {
    if (onChange && !onChange(std::nullopt)) return;
    shortcut_ = std::nullopt;
    cancelRecording();
    return;
  }
  QSShortcutBinding record = recordsPin_ ? QSPinShortcutStore::shortcutWithKeyCode(code, flags)
                                         : QSShortcutStore::shortcutWithKeyCode(code, flags);
  if (!record) {
    if (onError)
      onError(recordsPin_ ? QStringLiteral("请按一个普通按键，可同时使用修饰键。")
                          : QStringLiteral("请使用 Ctrl、Alt 或 Super 加一个按键，可同时按住 Shift。"));
    return;
  }
  // Character keys take the label of what they type on the user's layout; the pins' "+" and
  // "−" keep theirs.
  bool fixedLabel = recordsPin_ && (record->keyCode == keys::kEqual || record->keyCode == keys::kMinus);
  if (!fixedLabel && code <= 50 && code != keys::kReturn && code != keys::kSpace) {
    QString characters = charactersIgnoringModifiers(*event);
    if (!characters.isEmpty() && !hasControlCharacter(characters)) record->keyLabel = characters.toUpper();
  }
  if (onChange && !onChange(record)) return;
  shortcut_ = record;
  cancelRecording();
}

void QSShortcutRecorder::keyPressEvent(QKeyEvent *event) {
  if (recording_) {
    receiveKeyEvent(event);
    return;
  }
  auto code = keys::codeOfEvent(*event);
  if (code == keys::kSpace || code == keys::kReturn) {
    beginRecording();
    return;
  }
  QPushButton::keyPressEvent(event);
}

void QSShortcutRecorder::focusOutEvent(QFocusEvent *event) {
  cancelRecording();
  QPushButton::focusOutEvent(event);
}

bool QSShortcutRecorder::event(QEvent *event) {
  if (event->type() == QEvent::ParentChange && recording_ && window() != recordingWindow_) cancelRecording();
  return QPushButton::event(event);
}

void QSShortcutRecorder::windowResigned(QWindow *focusWindow) {
  if (!recording_) return;
  QWindow *own = window()->windowHandle();
  if (own && focusWindow != own) cancelRecording();
}

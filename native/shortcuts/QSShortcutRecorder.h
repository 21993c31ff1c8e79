// The button of the shortcut settings that shows one binding and records a new one from the
// keyboard. It saves nothing itself: it proposes the record (or a clear) to its owner through
// onChange and shows it only when the owner accepted. Recording ends with an accepted key,
// Escape, Tab, a click anywhere but on the recording itself, or the window losing focus.
#pragma once

#include <QPointer>
#include <QPushButton>
#include <functional>

#include "native/shortcuts/QSShortcutRecord.h"

class QKeyEvent;

class QSShortcutRecorder final : public QPushButton {
  Q_OBJECT
 public:
  explicit QSShortcutRecorder(QWidget *parent = nullptr);
  ~QSShortcutRecorder() override;

  const QSShortcutBinding &shortcut() const { return shortcut_; }
  void setShortcut(const QSShortcutBinding &shortcut);
  bool isRecording() const { return recording_; }
  // Global set (false) or pinned-image set (true): the validating store and the error text.
  bool recordsPinShortcut() const { return recordsPin_; }
  void setRecordsPinShortcut(bool pin) { recordsPin_ = pin; }
  // What assistive technologies read as the button's value.
  QString accessibilityValue() const;

  // The proposed record, unset for a clear; true when the owner accepted and stored it.
  std::function<bool(const QSShortcutBinding &proposed)> onChange;
  std::function<void(const QString &message)> onError;
  std::function<void(bool recording)> onRecordingChanged;

  void toggleRecording();
  void beginRecording();
  void cancelRecording();
  void receiveKeyEvent(QKeyEvent *event);

 protected:
  void keyPressEvent(QKeyEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;
  bool event(QEvent *event) override;

 private:
  class Monitor;
  void updateTitle();
  void windowResigned(QWindow *focusWindow);

  QSShortcutBinding shortcut_;
  bool recording_ = false;
  bool recordsPin_ = false;
  QPointer<QWidget> recordingWindow_;
  Monitor *monitor_ = nullptr;  // the application-wide event filter while recording
};

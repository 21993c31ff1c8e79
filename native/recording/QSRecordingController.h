// The recording controller: what the application asks of the recording side. Here it opens
// recording drafts in video editor windows, answers the editor's part of the status texts and
// window numbers, routes termination through the open editor, and runs the recording editor
// self-test. The recording flow itself (selection, countdown, capture) joins these same methods.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "native/app/QSControllerFactory.h"

class QSVideoEditor;

// "QuobiSnap.Recording", code 1.
QSError QSRecordingError(const QString &text);

class QSRecordingController final : public QObject, public QSRecordingControlling {
  Q_OBJECT
 public:
  explicit QSRecordingController(QSHostContext &context);
  ~QSRecordingController() override;

  // QSRecordingControlling
  bool busy() const override;
  bool captureInProgress() const override;
  bool canStop() const override;
  QString stopActionTitle() const override;
  QString statusItemTitle() const override;
  QString statusText() const override;
  QSWindowNumbers visibleEditorWindowNumbers() const override;
  void startRecording() override;
  void stopRecording() override;
  void resumeLastDraft() override;
  void requestTermination(std::function<void(std::optional<QSError>)> done) override;

  bool prepareForTermination(QSError *error);
  bool exporting() const;
  // Opens the draft folder in an editor, or tells why it cannot.
  void openDraft(const QString &directory);
  void presentEditor(std::shared_ptr<QSVideoEditor> editor);
  QSVideoEditor *editor() const { return editor_.get(); }

  // "--recording-smoke": the video editor's self-test in directory.
  static bool runSmokeInDirectory(const QString &directory, QSError *error);

  // Every editor this controller opened, closed ones included (test runs keep them for the dump).
  const std::vector<std::shared_ptr<QSVideoEditor>> &openedEditors() const { return opened_; }

 private:
  void changed();
  void presentAlert(const QString &title, const std::optional<QSError> &error);

  QSHostContext &context_;
  std::shared_ptr<QSVideoEditor> editor_;
  std::vector<std::shared_ptr<QSVideoEditor>> opened_;
};

// The recording controller: a screen recording from the user's command to the open video
// editor. It opens the core's recording flow and feeds it, hides the ordinary windows, shows a
// selection panel per display over its frozen image, the countdown panel, runs the recording
// stream into "source.mp4" of a new draft, watches start and finalisation, and opens the draft
// in a video editor. Recovery of drafts, termination and the status texts live here as well.
// Main thread only; callbacks of the stream arrive on the main loop and are matched to the
// stream, output and request that caused them.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "native/app/QSControllerFactory.h"
#include "platform/clock.h"
#include "platform/screen_capture.h"
#include "platform/screen_recorder.h"

class QSVideoEditor;
class QSSelectionWindow;
class QSRecordingSelectionView;
class QSRecordingCountdownView;
class QSRecordingOverlayPanel;
class QWidget;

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
  void finishForSessionEnd(std::function<void()> done) override;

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

  // ---- drafts
  QString draftsDirectory() const;
  std::shared_ptr<QSVideoEditor> latestRecoverableDraft(QSError *error);

  // ---- state, for the host's tests and the driver
  int32_t phase() const;
  bool selecting() const { return phase() == 1; }
  bool countingDown() const { return phase() == 2; }
  bool starting() const { return phase() == 3; }
  bool recording() const { return phase() == 4; }
  bool stopping() const { return phase() == 5; }
  bool selectionPreparing() const { return selectionPreparing_; }
  bool captureAudio() const { return captureAudio_; }
  const QString &draft() const { return draft_; }
  const std::optional<QSJson> &capturePlan() const { return capturePlan_; }
  std::vector<QSRecordingSelectionView *> selectionViews() const;
  QSRecordingCountdownView *countdownView() const { return countdownView_; }
  QWidget *countdownPanel() const;
  qs::platform::RecordingStream *stream() const { return stream_.get(); }
  QString audioSource() const;  // "pulse", "tone", "none"; empty without a recorder
  // The display arrangement changed: cancels a recording that is selecting or counting down.
  void screenParametersChanged();

 private:
  struct Panel {
    QSSelectionWindow *window;
    QSRecordingSelectionView *view;
    qs::platform::CaptureDisplay display;
  };

  // flow
  double flowNow() const;
  int32_t sendFlowEvent(int32_t event);
  QString flowText() const;
  void releaseFlow();
  bool beginFlow();
  void changed();
  void refuseWithBeep();
  void flowTick();
  void startTimer(double interval);
  void cancelTimer();
  void after(double seconds, std::function<void()> block);

  // failure and teardown
  void fail(const QSError &error);
  void fail(const QString &text) { fail(QSRecordingError(text)); }
  void finishFailureForStream(qs::platform::RecordingStream *stream);
  void presentFailure(const QSError &error);
  void presentAlert(const QString &title, const std::optional<QSError> &error);

  // windows and focus
  void hideOrdinaryWindows();
  void restoreOrdinaryWindows();
  void restorePreviousFocusIfUnchanged();

  // selection and countdown
  void requestSelectionContent();
  void showSelectionWithContent(const qs::platform::ShareableContent &content);
  void presentSelection();
  void confirmSelection(uint64_t generation, const qs::platform::CaptureDisplay &display,
                        const QHash<quint64, qs::platform::CaptureWindow> &windows, std::optional<quint64> windowId,
                        bool includesAudio, const QRectF &rect);
  void selectFilter(const qs::platform::RecordingFilter &filter);
  void showCountdown();
  void closeSelection();
  void closeCountdown();

  // capture
  void beginCaptureWithFilter(const qs::platform::RecordingFilter &filter);
  qs::platform::RecordingSettings streamConfiguration() const;
  void captureStarted(qs::platform::RecordingStream *stream, std::optional<QSError> error);
  void requestNativeStop(qs::platform::RecordingStream *stream);
  void watchFinalization(qs::platform::RecordingStream *stream);
  void finishPendingMediaIfReady();
  void outputDidStart(qs::platform::RecordingStream *output);
  void outputDidFinish(qs::platform::RecordingStream *output);
  void outputDidFail(qs::platform::RecordingStream *output, const QSError &error);
  void streamDidStop(qs::platform::RecordingStream *stream, const QSError &error);

  QSHostContext &context_;
  qs::platform::ScreenCapture *screen_;
  qs::platform::ScreenRecorder *recorder_;
  std::shared_ptr<QSVideoEditor> editor_;
  std::vector<std::shared_ptr<QSVideoEditor>> opened_;

  int32_t flowHandle_ = 0;
  uint64_t generation_ = 0, stopRequestGeneration_ = 0, panelsGeneration_ = 0;
  std::optional<QSError> pendingFailure_;
  bool awaitingStartCallback_ = false, stopAcknowledged_ = false, outputAttached_ = false, outputStarted_ = false,
       outputFinished_ = false, captureAudio_ = true, discardOnFinish_ = false, selectionPreparing_ = false;
  std::shared_ptr<qs::platform::RecordingStream> stream_;
  qs::platform::RecordingStream *output_ = nullptr;
  std::optional<qs::platform::RecordingFilter> pendingFilter_;
  std::optional<QSJson> capturePlan_;
  QString draft_;
  QSRecordingOverlayPanel *countdownPanel_ = nullptr;
  QSRecordingCountdownView *countdownView_ = nullptr;
  std::vector<Panel> selectionPanels_;
  std::optional<qs::platform::CaptureDisplay> selectionScreen_;
  QRectF captureRegion_;
  qs::platform::Clock::TimerId timer_ = 0;
  double timerInterval_ = 0;
  std::vector<QPointer<QWidget>> hiddenWindows_;
  std::optional<qs::platform::FrontApplication> previousApplication_;
  // Waiting for the recording to end because the session ends.
  std::vector<std::function<void()>> sessionEndWaiters_;
};

// The video editor window: one recording draft, one core video editor whose UI frames the
// shared canvas draws, and the effect pump that performs the core's effects (load media, save
// draft, seek, play, preview rate, choose destination, export, cancel export, close) with the
// media engine and acknowledges each one. The window also feeds the core a 1/30 s clock and the
// source's waveform. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "native/app/controllers/QSHostTypes.h"
#include "native/video_editor/QSAudioWaveform.h"
#include "native/video_editor/QSVideoMedia.h"

class QSSharedCanvasView;
class QSVideoEditor;
namespace qs::platform {
class Presenter;
}

// The editor's top-level window; its close button asks the editor first.
class QSVideoEditorWindow final : public QWidget {
  Q_OBJECT
 public:
  explicit QSVideoEditorWindow(QSVideoEditor *editor);

 protected:
  void closeEvent(QCloseEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  QPointer<QSVideoEditor> editor_;
};

class QSVideoEditor final : public QObject, public std::enable_shared_from_this<QSVideoEditor> {
  Q_OBJECT
 public:
  using ExportCompletion = std::function<void(std::optional<QString> written, std::optional<QSError> error)>;
  using TerminationCompletion = std::function<void(std::optional<QSError> error)>;
  enum class WaveformState { None, Reading, Done, Failed };

  // Opens the source and validates the draft; nothing and the reason on failure. Panels and
  // alerts go through presenter.
  static std::shared_ptr<QSVideoEditor> open(const QString &directory, qs::platform::Presenter &presenter, QSError *error);
  ~QSVideoEditor() override;

  void show();
  void buildWindow();
  bool openRoot();
  void render();
  void sendUIEvent(const QSJson &event);
  void pump();
  void tick();

  // Exports the current edit to destination without a panel.
  void exportToURL(const QString &destination, bool copyToPasteboard, ExportCompletion completion);
  // The window's close button: YES only once closed.
  bool windowShouldClose();
  void requestTermination(TerminationCompletion completion);
  bool prepareForTermination(QSError *error);
  bool saveDraft(QSError *error);
  QString defaultExportName() const;

  QSJson state() const;
  bool draftDirty() const;
  bool mediaSynchronized() const;
  bool exporting() const;
  bool pendingSeek() const { return !seekTickets_.isEmpty(); }
  QSWindowNumbers visibleWindowNumbers() const;
  bool closed() const { return closed_; }
  const std::optional<QSError> &lastError() const { return lastError_; }
  const QString &directory() const { return directory_; }
  QWidget *window() const { return window_; }
  QSSharedCanvasView *canvas() const { return canvas_; }
  QSVideoMedia *media() const { return media_.get(); }
  bool choosingDestination() const { return chooserTicket_ != 0; }
  WaveformState waveformState() const { return waveformState_; }
  const std::vector<float> &waveformPeaks() const { return waveformPeaks_; }

  std::function<void()> onClose;
  std::function<void()> onStateChange;

 private:
  QSVideoEditor(QString directory, std::unique_ptr<QSVideoMedia> media, qs::platform::Presenter &presenter);

  void perform(int32_t ticket);
  void ack(int32_t ticket, std::optional<QSError> error);
  void ackCloseIfDrained();
  void changed();
  void finishClose();
  void chooseExportDestination(std::function<void(std::optional<QString>)> completion);
  void completeChooser(int32_t ticket, std::optional<QString> destination);
  void cancelChooser();
  void exportEnded(std::optional<QString> written, std::optional<QSError> error);
  bool confirmCancelExport();
  void requestCloseAndPump(bool force);

  QString directory_;
  std::unique_ptr<QSVideoMedia> media_;
  qs::platform::Presenter &presenter_;
  std::shared_ptr<QSAudioWaveform> waveformTask_;
  QPointer<QSSharedCanvasView> canvas_;
  QPointer<QSVideoEditorWindow> window_;
  QTimer timer_;
  int32_t editor_ = 0;
  int32_t chooserTicket_ = 0, exportTicket_ = 0, closeTicket_ = 0;
  int32_t appliedGeneration_ = 0;
  QSJson initialState_;
  std::optional<QSJson> executionPlan_;
  QString initialDraft_;
  bool initialUnsaved_ = false;
  bool closed_ = false;
  bool pumping_ = false, refreshAgain_ = false;
  bool lastNotifiedBusy_ = false;
  bool clockDelivered_ = false, lastClockPlaying_ = false;
  double lastClockOutput_ = 0;
  bool mediaDrained_ = false, waveformDrained_ = false;
  QSet<int32_t> seekTickets_;
  std::optional<QSError> lastError_;
  std::shared_ptr<const QSError> reportedPreviewError_;
  std::optional<QString> directExportURL_;
  uint64_t savePanel_ = 0, nextPanel_ = 0;  // the chooser's panel, 0 when none
  bool panelPresented_ = false;
  std::function<void(std::optional<QString>)> panelCompletion_;
  std::function<void()> afterChooser_;
  bool copyExport_ = false;
  bool suppressPresentationCompletion_ = false;
  ExportCompletion exportCompletion_;
  TerminationCompletion terminationCompletion_;
  std::shared_ptr<QSVideoEditor> lifetime_;
  WaveformState waveformState_ = WaveformState::None;
  std::vector<float> waveformPeaks_;
};

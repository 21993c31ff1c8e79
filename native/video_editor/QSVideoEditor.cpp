/*
 * Runs the video editor window over a core editor session. UI events from the shared canvas go to
 * the core, which answers with effects that pump takes one by one and perform carries out against
 * the media object; each ends in an ack reporting success, failure or cancellation, which pumps
 * again. A 30 Hz timer pushes export progress, preview failures and the playback clock to the
 * core. Closing, termination and exports asked for from outside also go through the core: the
 * editor requests the close, waits for media and waveform work to drain, and finishClose releases
 * the session once the core reports it closed, while lifetime_ keeps the editor alive until then.
 */
#include "native/video_editor/QSVideoEditor.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLocale>
#include <QMimeData>
#include <QScreen>
#include <QUrl>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>

#include "native/canvas/QSSharedCanvas.h"
#include "native/video_editor/QSVideoDraft.h"
#include "platform/appearance.h"
#include "platform/files.h"
#include "platform/presenter.h"
#include "platform/window_levels.h"
#include "quobi/core.h"

using namespace qs::platform;

namespace {

// perform compares these with video_editor_effect_kind; any other kind is acked as unknown.
enum EffectKind { kLoad = 1, kSave, kSeek, kPlay, kRate, kChoose, kExport, kCancelExport, kClose };
// Bounds one pass of pump at 64 effects; effects beyond that wait for the next pump unless a
// nested pump set refreshAgain_.
constexpr int kPassLimit = 64;

// One core call with a text argument made and released around it.
template <class F>
auto withText(const QString &text, F call) {
  CoreString s = QSVideoString(text);
  auto result = call(s);
  core_release(s);
  return result;
}

}  // namespace

// ---- the window ----

QSVideoEditorWindow::QSVideoEditorWindow(QSVideoEditor *editor)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                           Qt::WindowMaximizeButtonHint | Qt::CustomizeWindowHint),
      editor_(editor) {
  setWindowTitle(QStringLiteral("编辑录屏 · Quobi Snap"));
  resize(1040, 720);
  setMinimumSize(720, 480);
}

void QSVideoEditorWindow::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  // The canvas is the whole content.
  if (auto *canvas = findChild<QSSharedCanvasView *>(QString(), Qt::FindDirectChildrenOnly)) canvas->setGeometry(rect());
}

void QSVideoEditorWindow::closeEvent(QCloseEvent *event) {
  // windowShouldClose answers true only once the editor is closed; otherwise it starts a close
  // through the core and the event is ignored, leaving finishClose to hide the window.
  if (!editor_ || editor_->windowShouldClose())
    event->accept();
  else
    event->ignore();
}

// ---- opening ----

QSVideoEditor::QSVideoEditor(QString directory, std::unique_ptr<QSVideoMedia> media, Presenter &presenter)
    : directory_(std::move(directory)), media_(std::move(media)), presenter_(presenter) {
  // 1000 / 30 is 33 ms in integer division, so tick runs about 30 times a second; the timer starts
  // only once buildWindow has opened the session.
  timer_.setInterval(1000 / 30);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

std::shared_ptr<QSVideoEditor> QSVideoEditor::open(const QString &directory, Presenter &presenter, QSError *error) {
  // Media and draft are opened before the editor exists, so a failure leaves error set and returns
  // no editor; the core session itself opens later in openRoot.
  std::unique_ptr<QSVideoMedia> media = QSVideoMedia::open(directory + QStringLiteral("/source.mp4"), error);
  if (!media) return nullptr;
  std::optional<QSOpenedDraft> draft = QSOpenDraft(directory, media->metadata(), error);
  if (!draft) return nullptr;
  std::shared_ptr<QSVideoEditor> editor(new QSVideoEditor(directory, std::move(media), presenter));
  editor->initialDraft_ = draft->initialDraft;
  editor->initialUnsaved_ = draft->initialUnsaved;
  editor->initialState_ = draft->initialState;
  return editor;
}

QSVideoEditor::~QSVideoEditor() {
  timer_.stop();
  media_->close();
  if (waveformTask_) waveformTask_->cancel();
  if (canvas_) {
    // Canvas callbacks and the player are cut before the window, and the canvas with it, is
    // deleted.
    canvas_->setOnEvent(nullptr);
    canvas_->setOnFrameNeeded(nullptr);
    canvas_->setVideoPlayer(nullptr);
  }
  delete window_.data();
}

bool QSVideoEditor::openRoot() {
  // Opens the core session at most once; a nonzero editor_ short-cuts every later call.
  // initialUnsaved_ chooses video_editor_open_unsaved over video_editor_open.
  if (editor_) return true;
  if (closed_) return false;
  CoreString path = QSVideoString(media_->sourcePath());
  CoreString source = QSVideoString(QSVideoJSON(media_->metadata()));
  CoreString draft = QSVideoString(initialDraft_);
  editor_ = initialUnsaved_ ? video_editor_open_unsaved(path, source, draft) : video_editor_open(path, source, draft);
  core_release(path);
  core_release(source);
  core_release(draft);
  // On success the opening state and draft are dropped, since state() now asks the core, and
  // lifetime_ holds a shared reference to the editor until finishClose hands it to a queued call.
  if (editor_ != 0) {
    initialState_ = QSJson();
    initialDraft_.clear();
    lifetime_ = shared_from_this();
    return true;
  }
  lastError_ = QSVideoError(QStringLiteral("无法初始化共享编辑会话，草稿已保留。"));
  return false;
}

void QSVideoEditor::buildWindow() {
  if (closed_ || window_) return;
  if (!openRoot()) return;
  window_ = new QSVideoEditorWindow(this);
  canvas_ = new QSSharedCanvasView(window_);
  canvas_->setGeometry(0, 0, 1040, 720);
  // Callbacks hold a QPointer, so a canvas event or frame request after the editor is gone does
  // nothing.
  QPointer<QSVideoEditor> weak(this);
  canvas_->setOnEvent([weak](const QSJson &event) {
    if (weak) weak->sendUIEvent(event);
  });
  canvas_->setOnFrameNeeded([weak](double, double) {
    if (weak) weak->render();
  });
  // The core hears the palette's light or dark mode as its first UI event.
  sendUIEvent(QSJson(JsonObject{{u"type", QSJson(u"appearance")},
                                {u"mode", QSJson(isDark(canvas_->palette()) ? u"dark" : u"light")}}));
  if (QScreen *screen = QGuiApplication::primaryScreen())
    window_->move(screen->availableGeometry().center() - window_->rect().center());
  const QSJson &metadata = media_->metadata();
  // metadata must hold hasAudio; only then is a waveform read, and its callback checks both the
  // QPointer and editor_ so a result after close is dropped.
  if (metadata.find(u"hasAudio")->as_bool()) {
    const double durationMs = metadata.find(u"durationMs")->as_number();
    waveformState_ = WaveformState::Reading;
    waveformTask_ = QSAudioWaveform::read(media_->sourcePath(), durationMs,
                                          [weak, durationMs](std::optional<std::vector<float>> peaks, std::optional<QSError> error) {
                                            if (!weak || !weak->editor_) return;
                                            weak->waveformTask_.reset();
                                            if (error) logLine(QStringLiteral("Audio waveform unavailable: %1").arg(error->message));
                                            JsonArray levels;
                                            if (peaks)
                                              for (float p : *peaks) levels.push_back(QSJson(static_cast<double>(p)));
                                            // A failed read still sends a waveform event, with an
                                            // empty peak list, and the state becomes Failed.
                                            weak->waveformState_ = peaks ? WaveformState::Done : WaveformState::Failed;
                                            if (peaks) weak->waveformPeaks_ = *peaks;
                                            QSJson status(JsonObject{{u"type", QSJson(u"waveform")},
                                                                     {u"durationMs", QSJson(durationMs)},
                                                                     {u"peaks", QSJson(std::move(levels))}});
                                            withText(QSVideoJSON(status), [&](CoreString t) { return video_editor_waveform(weak->editor_, t); });
                                            weak->render();
                                          });
  }
  // The clock starts only after the session opened; tick does nothing without editor_.
  timer_.start();
}

void QSVideoEditor::show() {
  if (closed_) return;
  buildWindow();
  // buildWindow leaves window_ null when the session could not open, and lastError_ then holds the
  // reason.
  if (!window_) return;
  window_->show();
  window_->raise();
  window_->activateWindow();
  canvas_->setFocus(Qt::OtherFocusReason);
}

// ---- drawing and input ----

void QSVideoEditor::render() {
  if (!editor_ || closed_ || !canvas_) return;
  // The core draws at the canvas's current size; the frame text is released once the canvas has
  // taken it.
  CoreString frame = video_editor_frame(editor_, canvas_->width(), canvas_->height());
  canvas_->setFrameJSON(frame);
  core_release(frame);
}

void QSVideoEditor::sendUIEvent(const QSJson &event) {
  if (!editor_ || closed_) return;
  withText(QSVideoJSON(event), [&](CoreString t) { return video_editor_event(editor_, t); });
  // Pumping right after the event runs whatever effects the event raised at once.
  pump();
}

// ---- the effect pump ----

void QSVideoEditor::pump() {
  if (!editor_ || closed_) return;
  // A pump started from inside perform, through ack or an event, only flags refreshAgain_; the
  // outer pump loops again, so effects are never performed re-entrantly.
  if (pumping_) {
    refreshAgain_ = true;
    return;
  }
  pumping_ = true;
  do {
    refreshAgain_ = false;
    for (int handled = 0; handled < kPassLimit && editor_; ++handled) {
      int32_t ticket = video_editor_take_effect(editor_);
      if (ticket == 0) break;
      perform(ticket);
    }
  } while (refreshAgain_ && editor_);
  pumping_ = false;
  if (!editor_) return;
  // Core text 2 is taken as the current error message; an empty one clears lastError_.
  QString message = QSTakeString(video_editor_text(editor_, 2));
  lastError_ = message.isEmpty() ? std::nullopt : std::optional<QSError>(QSVideoError(message));
  changed();
  // When the core's value 0 reads 3, finishClose releases the session, and nothing below runs on
  // it.
  if (video_editor_value(editor_, 0) == 3) {
    finishClose();
    return;
  }
  if (terminationCompletion_ && video_editor_value(editor_, 0) == 1) {
    // The close that a termination asked for was abandoned.
    TerminationCompletion done = std::exchange(terminationCompletion_, nullptr);
    done(lastError_ ? *lastError_ : QSVideoError(QStringLiteral("编辑器未能关闭，原片和草稿已保留。")));
  }
  // An export asked for through exportToURL that the core no longer runs, whose completion
  // exportEnded did not take, ends here with the last error or a cancellation; directExportURL_ is
  // dropped so a later chooser opens a panel.
  if (editor_ && !exporting() && exportCompletion_) {
    ExportCompletion done = std::exchange(exportCompletion_, nullptr);
    directExportURL_.reset();
    if (!suppressPresentationCompletion_) done(std::nullopt, lastError_ ? *lastError_ : userCancelledError());
  }
  if (!editor_ || !canvas_) return;
  // The canvas gets the media player only while the core reports the media synchronized.
  canvas_->setVideoPlayer(mediaSynchronized() ? media_->player() : nullptr);
  render();
}

void QSVideoEditor::perform(int32_t ticket) {
  const int kind = video_editor_effect_kind(editor_, ticket);
  const int32_t generation = video_editor_effect_generation(editor_, ticket);
  const double number = video_editor_effect_number(editor_, ticket);
  QPointer<QSVideoEditor> weak(this);
  switch (kind) {
    // A plan is kept, with its generation, only once the media applied it; clockDelivered_ is
    // cleared so the next tick reports the clock under the new generation. On failure playback
    // pauses, and the media's message is used only when the plan itself was valid.
    case kLoad: {
      std::optional<QSJson> plan = QSExecutionPlan(video_editor_effect_plan(editor_, ticket), media_->metadata());
      QSError error;
      if (plan && media_->applyPlan(*plan, &error)) {
        executionPlan_ = plan;
        appliedGeneration_ = generation;
        clockDelivered_ = false;
        ack(ticket, std::nullopt);
      } else {
        media_->pause();
        ack(ticket, plan && !error.message.isEmpty() ? error : QSVideoError(QStringLiteral("无法复制媒体计划。")));
      }
      break;
    }
    case kSave: {
      QString document = QSTakeString(video_editor_effect_text(editor_, ticket));
      QSError error;
      bool ok = QSWriteDraft(directory_, document, &error);
      ack(ticket, ok ? std::nullopt : std::optional<QSError>(error));
      break;
    }
    case kSeek: {
      // seekTickets_ holds each seek until its callback removes it.
      seekTickets_.insert(ticket);
      // Clamped to [0, duration − 1] ms: for a 5000 ms output, 7000 becomes 4999 and −20 becomes
      // 0. An unfinished seek is acked as a cancellation.
      double target = std::max(std::min(number, media_->outputDurationMilliseconds() - 1), 0.0);
      media_->seekOutputMilliseconds(target, [weak, ticket](bool finished) {
        if (!weak) return;
        weak->seekTickets_.remove(ticket);
        weak->ack(ticket, finished ? std::nullopt : std::optional<QSError>(userCancelledError()));
      });
      break;
    }
    case kPlay:
      // A number of 0 pauses and acks at once; any other number acks only when playWithCompletion
      // reports, with or without an error.
      if (number == 0) {
        media_->pause();
        ack(ticket, std::nullopt);
      } else {
        media_->playWithCompletion([weak, ticket](std::optional<QSError> error) {
          if (weak) weak->ack(ticket, std::move(error));
        });
      }
      break;
    case kRate: {
      QSError error;
      bool ok = media_->setPreviewRate(number, &error);
      ack(ticket, ok ? std::nullopt : std::optional<QSError>(error));
      break;
    }
    case kChoose:
      // chooserTicket_ is set before either path so completeChooser accepts this ticket; a
      // destination stored by exportToURL answers at once without a panel.
      chooserTicket_ = ticket;
      changed();
      if (directExportURL_) {
        std::optional<QString> destination = std::exchange(directExportURL_, std::nullopt);
        completeChooser(ticket, destination);
      } else {
        chooseExportDestination([weak, ticket](std::optional<QString> destination) {
          if (weak) weak->completeChooser(ticket, std::move(destination));
        });
      }
      break;
    case kExport: {
      std::optional<QSJson> plan = QSExecutionPlan(video_editor_effect_plan(editor_, ticket), media_->metadata());
      // Exports only when the plan asked for equals the one last applied, at the same generation,
      // so the export uses the plan the media already holds.
      if (appliedGeneration_ == generation && plan && executionPlan_ && *plan == *executionPlan_) {
        // The ack waits for exportEnded; meanwhile exportTicket_ lets tick report progress.
        exportTicket_ = ticket;
        media_->exportTo(QSTakeString(video_editor_effect_text(editor_, ticket)),
                         [weak](std::optional<QString> written, std::optional<QSError> error) {
                           if (weak) weak->exportEnded(std::move(written), std::move(error));
                         });
      } else {
        ack(ticket, QSVideoError(QStringLiteral("预览计划尚未同步，无法导出旧计划。")));
      }
      break;
    }
    case kCancelExport:
      media_->cancelExport();
      ack(ticket, std::nullopt);
      break;
    case kClose:
      // The close is acked only when both the media close and any waveform read have finished, in
      // either order; with no waveform task that side counts as drained at once.
      closeTicket_ = ticket;
      if (canvas_) canvas_->setVideoPlayer(nullptr);
      waveformDrained_ = !waveformTask_;
      mediaDrained_ = false;
      if (waveformTask_) {
        waveformTask_->cancelWithCompletion([weak] {
          if (!weak) return;
          weak->waveformTask_.reset();
          weak->waveformDrained_ = true;
          weak->ackCloseIfDrained();
        });
      }
      media_->closeWithCompletion([weak] {
        if (!weak) return;
        weak->mediaDrained_ = true;
        weak->ackCloseIfDrained();
      });
      break;
    default:
      ack(ticket, QSVideoError(QStringLiteral("未知的编辑器媒体操作。")));
      break;
  }
}

void QSVideoEditor::ack(int32_t ticket, std::optional<QSError> error) {
  if (!editor_) return;
  // Any error with code 3072 counts as a cancellation, whatever its domain.
  int status = !error ? 0 : error->code == kUserCancelledCode ? 2 : 1;
  withText(error ? error->message : QString(), [&](CoreString m) { return video_editor_ack(editor_, ticket, status, m); });
  // Cleared so the next tick reports the clock again; the pump then runs the effects the ack
  // released.
  clockDelivered_ = false;
  pump();
}

void QSVideoEditor::ackCloseIfDrained() {
  // A closeTicket_ of 0 means no close is waiting; exchanging it before the ack keeps a second
  // drain callback from acking twice.
  if (closeTicket_ == 0 || !mediaDrained_ || !waveformDrained_) return;
  int32_t ticket = std::exchange(closeTicket_, 0);
  ack(ticket, std::nullopt);
}

void QSVideoEditor::changed() {
  bool busy = exporting();
  // onStateChange fires only when exporting() flips, not on every pump.
  if (busy == lastNotifiedBusy_) return;
  lastNotifiedBusy_ = busy;
  if (onStateChange) onStateChange();
}

// ---- the clock ----

void QSVideoEditor::tick() {
  if (!editor_ || closed_) return;
  bool pumpAfter = false;
  // Progress is pushed only while an export ticket is held; a reply of 1 from the core makes tick
  // pump afterwards.
  if (exportTicket_ != 0 && video_editor_export_progress(editor_, exportTicket_, media_->exportProgress()) == 1)
    pumpAfter = true;
  std::shared_ptr<const QSError> failure = media_->previewPlaybackError();
  // Errors are compared by pointer, so each distinct failure reaches the core once, only when
  // previewFailed also holds, and under the applied plan's generation.
  if (failure != reportedPreviewError_) {
    reportedPreviewError_ = failure;
    if (failure && media_->previewFailed()) {
      withText(failure->message, [&](CoreString m) { return video_editor_media_failed(editor_, appliedGeneration_, m); });
      pumpAfter = true;
    }
  }
  const double position = media_->currentOutputMilliseconds();
  const bool playing = media_->playbackRequested();
  // The clock is sent when not delivered since the last ack or plan, when play state changed, or
  // when the position moved 0.5 ms or more; only a reply of 1 records it, so a refused report is
  // retried next tick. Example: last sent 1000.0 ms, now 1000.3 ms and still playing, nothing is
  // sent.
  if (!clockDelivered_ || playing != lastClockPlaying_ || std::fabs(position - lastClockOutput_) >= 0.5) {
    if (video_editor_playback(editor_, appliedGeneration_, playing ? 1 : 0, position) == 1) {
      clockDelivered_ = true;
      lastClockPlaying_ = playing;
      lastClockOutput_ = position;
      pump();
      // The pump here already covers any pumpAfter request.
      return;
    }
  }
  if (pumpAfter) pump();
}

// ---- the destination ----

QString QSVideoEditor::defaultExportName() const {
  // Uses the source file's birth time when the file system reports one, else the current time,
  // formatted in the C locale: quobisnap_yyyyMMdd_HHmmss.mp4.
  QDateTime when = QDateTime::currentDateTime();
  struct statx info{};
  QByteArray path = QFile::encodeName(media_->sourcePath());
  if (::statx(AT_FDCWD, path.constData(), 0, STATX_BTIME, &info) == 0 && (info.stx_mask & STATX_BTIME))
    when = QDateTime::fromSecsSinceEpoch(info.stx_btime.tv_sec);
  return QStringLiteral("quobisnap_%1.mp4").arg(QLocale::c().toString(when, QStringLiteral("yyyyMMdd_HHmmss")));
}

void QSVideoEditor::chooseExportDestination(std::function<void(std::optional<QString>)> completion) {
  // Each request gets a new panel number held in savePanel_, so a presentation or answer carrying
  // an older number is ignored.
  const uint64_t panel = ++nextPanel_;
  savePanel_ = panel;
  panelCompletion_ = std::move(completion);
  panelPresented_ = false;
  QPointer<QSVideoEditor> weak(this);
  // Presented on a later turn of the main loop, unless dropped before.
  QMetaObject::invokeMethod(
      this,
      [weak, panel] {
        if (!weak || weak->savePanel_ != panel || !weak->panelCompletion_) return;
        weak->panelPresented_ = true;
        PanelRequest request;
        request.kind = PanelRequest::Kind::Save;
        request.prompt = QStringLiteral("保存视频");
        request.proposedName = weak->defaultExportName();
        request.nameFilters = {QStringLiteral("MPEG-4 影片 (*.mp4)")};
        // The panel is parented to the window only while it is visible.
        request.parent = weak->window_ && weak->window_->isVisible() ? weak->window_.data() : nullptr;
        weak->presenter_.showPanel(request, [weak, panel](std::optional<QString> path) {
          if (!weak || weak->savePanel_ != panel) return;
          // The completion is exchanged out before it runs, so each panel's answer is delivered
          // once.
          auto done = std::exchange(weak->panelCompletion_, nullptr);
          weak->savePanel_ = 0;
          weak->panelPresented_ = false;
          if (done) done(std::move(path));
        });
      },
      Qt::QueuedConnection);
}

void QSVideoEditor::cancelChooser() {
  if (savePanel_ == 0) return;
  if (panelPresented_) {
    // A presented panel is dismissed; its end delivers no destination.
    if (window_)
      for (QFileDialog *dialog : window_->findChildren<QFileDialog *>()) dialog->reject();
    return;
  }
  // A panel not yet presented is dropped: its queued presentation finds savePanel_ changed and
  // does nothing, and the completion hears no destination.
  auto done = std::exchange(panelCompletion_, nullptr);
  savePanel_ = 0;
  if (done) done(std::nullopt);
}

void QSVideoEditor::completeChooser(int32_t ticket, std::optional<QString> destination) {
  // Only the ticket the core is waiting on is answered. With a close or termination queued in
  // afterChooser_, the destination is thrown away and the core hears a cancellation (status 2)
  // before that queued step runs.
  if (!editor_ || ticket != chooserTicket_) return;
  chooserTicket_ = 0;
  if (afterChooser_) destination.reset();
  withText(destination.value_or(QString()),
           [&](CoreString m) { return video_editor_ack(editor_, ticket, destination ? 0 : 2, m); });
  if (auto after = std::exchange(afterChooser_, nullptr)) after();
  pump();
}

// ---- exporting on request ----

void QSVideoEditor::exportToURL(const QString &destination, bool copyToPasteboard, ExportCompletion completion) {
  // The pump runs pending effects before the destination is stored; the export activate event is
  // then sent with directExportURL_ set, so a kChoose effect it raises answers with that path
  // instead of a panel.
  if (openRoot() && !exporting() && !closed_) {
    pump();
    directExportURL_ = destination;
    copyExport_ = copyToPasteboard;
    exportCompletion_ = std::move(completion);
    sendUIEvent(QSJson(JsonObject{{u"type", QSJson(u"activate")}, {u"id", QSJson(u"export")}}));
    return;
  }
  completion(std::nullopt, QSVideoError(QStringLiteral("编辑器已关闭或正在保存。")));
}

void QSVideoEditor::exportEnded(std::optional<QString> written, std::optional<QSError> error) {
  // Ticket and completion are both taken before ack, because ack pumps and pump would otherwise
  // end exportCompletion_ as a cancellation.
  const int32_t ticket = std::exchange(exportTicket_, 0);
  ExportCompletion done = std::exchange(exportCompletion_, nullptr);
  const bool suppressed = suppressPresentationCompletion_;
  // Copying to the clipboard turns a successful export into an error when there is no clipboard or
  // no written path.
  if (!error && copyExport_) {
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard && written) {
      clipboard->clear();
      auto *data = new QMimeData;
      data->setUrls({QUrl::fromLocalFile(*written)});
      clipboard->setMimeData(data);
    } else {
      error = QSVideoError(QStringLiteral("视频已保存，但复制文件失败。"));
    }
  }
  copyExport_ = false;
  ack(ticket, error);
  // The caller gets the path only when there is no error, and nothing when the completion is
  // suppressed.
  if (done && !suppressed) done(error ? std::nullopt : written, error);
}

// ---- closing ----

bool QSVideoEditor::confirmCancelExport() {
  AlertRequest alert;
  alert.message = QStringLiteral("正在保存视频");
  alert.informative = QStringLiteral("停止保存会保留原片与编辑草稿。");
  alert.buttons = {QStringLiteral("继续保存"), QStringLiteral("停止保存并关闭")};
  alert.parent = window_;
  return presenter_.runAlert(alert) == 1;
}

void QSVideoEditor::requestCloseAndPump(bool force) {
  if (!editor_) return;
  // force is 1 only when the user agreed to stop a running export.
  video_editor_request_close(editor_, force ? 1 : 0);
  pump();
}

bool QSVideoEditor::windowShouldClose() {
  if (closed_) return true;
  // Never lets the window close before closed_: it queues a close behind an open chooser, confirms
  // a running export, and otherwise asks the core, whose later finishClose hides the window.
  if (afterChooser_) return false;
  QPointer<QSVideoEditor> weak(this);
  if (chooserTicket_ != 0) {
    afterChooser_ = [weak] {
      if (weak) weak->requestCloseAndPump(false);
    };
    cancelChooser();
    return false;
  }
  const bool wasExporting = exporting();
  if (wasExporting) {
    const int32_t noted = exportTicket_;
    if (!confirmCancelExport()) return false;
    // A different export that started while the alert ran is not covered by the confirmation, so
    // the close is dropped.
    if (exportTicket_ != 0 && exportTicket_ != noted) return false;
  }
  requestCloseAndPump(wasExporting);
  return false;
}

void QSVideoEditor::finishClose() {
  // Runs only once the core's value 0 reads 3. Callbacks are cut, the session released and the
  // window deleted later; onClose and the termination completion run after all state is cleared,
  // so a callback that drops its reference finds the editor already closed.
  if (!editor_ || video_editor_value(editor_, 0) != 3) return;
  closed_ = true;
  timer_.stop();
  if (canvas_) {
    canvas_->setOnEvent(nullptr);
    canvas_->setOnFrameNeeded(nullptr);
    canvas_->setVideoPlayer(nullptr);
  }
  video_editor_release(editor_);
  editor_ = 0;
  if (window_) {
    window_->hide();
    window_->deleteLater();
  }
  window_ = nullptr;
  canvas_ = nullptr;
  TerminationCompletion termination = std::exchange(terminationCompletion_, nullptr);
  std::function<void()> closedBlock = std::exchange(onClose, nullptr);
  onStateChange = nullptr;
  if (closedBlock) closedBlock();
  if (termination) termination(std::nullopt);
  // Let go of ourselves on a later turn, never in the middle of our own call.
  QMetaObject::invokeMethod(qApp, [keep = std::move(lifetime_)] {}, Qt::QueuedConnection);
}

// ---- termination ----

void QSVideoEditor::requestTermination(TerminationCompletion completion) {
  // Answers at once when already closed, when a termination is already pending, or when the core
  // refuses the close; an open chooser is cancelled first and the request retried from
  // afterChooser_. Success arrives through finishClose, an abandoned close through pump.
  if (closed_ || !editor_) {
    completion(std::nullopt);
    return;
  }
  if (terminationCompletion_) {
    completion(QSVideoError(QStringLiteral("正在关闭编辑器。")));
    return;
  }
  if (chooserTicket_ != 0) {
    if (afterChooser_) {
      completion(QSVideoError(QStringLiteral("正在关闭保存对话框，请稍后重试退出。")));
      return;
    }
    QPointer<QSVideoEditor> weak(this);
    afterChooser_ = [weak, completion] {
      if (weak)
        weak->requestTermination(completion);
      else
        completion(std::nullopt);
    };
    cancelChooser();
    return;
  }
  if (video_editor_request_close(editor_, 0) == 1) {
    terminationCompletion_ = std::move(completion);
    pump();
  } else {
    completion(QSVideoError(QStringLiteral("请先结束保存视频。")));
  }
}

bool QSVideoEditor::prepareForTermination(QSError *error) {
  if (closed_ || !editor_) return true;
  // Refuses while exporting; otherwise sends a cancel UI event and saves the draft before
  // returning.
  if (exporting()) {
    if (error) *error = QSVideoError(QStringLiteral("视频仍在保存，请等待完成或取消后退出。"));
    return false;
  }
  sendUIEvent(QSJson(JsonObject{{u"type", QSJson(u"cancel")}}));
  return saveDraft(error);
}

bool QSVideoEditor::saveDraft(QSError *error) {
  if (!openRoot()) {
    if (error && lastError_) *error = *lastError_;
    return false;
  }
  // Success is judged by draftDirty after the pump, not by the retry call itself.
  video_editor_retry(editor_);
  pump();
  if (!draftDirty()) return true;
  if (error) *error = lastError_ ? *lastError_ : QSVideoError(QStringLiteral("草稿保存失败，编辑仍在内存中。"));
  return false;
}

// ---- state ----

QSJson QSVideoEditor::state() const {
  // Before the session opens, the state decoded in QSOpenDraft is returned; after, the core's live
  // state.
  if (!editor_) return initialState_;
  return QSVideoDecode(video_editor_state(editor_));
}

// Before the session opens, dirtiness is whether the draft was opened unsaved.
bool QSVideoEditor::draftDirty() const { return editor_ ? video_editor_value(editor_, 1) == 1 : initialUnsaved_; }
bool QSVideoEditor::mediaSynchronized() const { return editor_ && video_editor_value(editor_, 2) == 1; }
bool QSVideoEditor::exporting() const { return editor_ && video_editor_value(editor_, 3) == 1; }

QSWindowNumbers QSVideoEditor::visibleWindowNumbers() const {
  // Only a shown, unminimized window with a positive native number is listed.
  if (closed_ || !window_ || !window_->isVisible() || window_->isMinimized()) return {};
  quint64 number = windowNumber(window_);
  return number > 0 ? QSWindowNumbers{number} : QSWindowNumbers{};
}

/*
 * Drives one screen recording from the user's command to an open video editor. A core recording
 * flow, reached through a numeric handle, holds the phase and answers each event with a result
 * code, and this controller carries out what those results ask for. Starting hides ordinary
 * windows, waits for the shortcut keys to be released and shows one selection panel per display
 * over its snapshot. Confirming builds a filter and a size plan and shows the countdown; on
 * kStartCapture a draft directory is created and a stream writes source.mp4 into it. Asynchronous
 * replies are checked against generation counters and the current stream pointer, so stale ones do
 * nothing. Stops and failures all end in finishPendingMediaIfReady, which discards the draft,
 * opens it in an editor or reports the failure.
 */
#include "native/recording/QSRecordingController.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "native/app/QSCoreText.h"
#include "native/app/QSRuntimeConfig.h"
#include "native/app/QSTestDriver.h"
#include "native/capture/QSDesktopSnapshot.h"
#include "native/capture/QSSelection.h"
#include "native/recording/QSRecordingCountdownView.h"
#include "native/recording/QSRecordingDrafts.h"
#include "native/recording/QSRecordingSelectionView.h"
#include "native/video_editor/QSVideoEditor.h"
#include "native/video_editor/QSVideoEditorDriver.h"
#include "native/video_editor/QSVideoSelfTest.h"
#include "platform/desktop.h"
#include "platform/images.h"
#include "platform/platform.h"
#include "platform/presenter.h"
#include "platform/window_levels.h"
#include "quobi/core.h"

using namespace qs::platform;

// Registers the recording steps with the test driver; the constructor calls it only when a driver
// exists.
void QSRegisterRecordingDriver(QSTestDriver &driver, QSRecordingController &controller);

// Every recording error shares this domain and code 1, so callers can tell them apart only by
// message.
QSError QSRecordingError(const QString &text) { return QSError{QStringLiteral("QuobiSnap.Recording"), 1, text}; }

namespace {

// Flow events and results.
enum : int32_t { kBegin = 1, kSelected = 2, kTick = 3, kStarted = 4, kStop = 5, kFinished = 6, kFailed = 7 };
// Result codes returned by recording_flow_event. Callers compare against these, and selectFilter
// and outputDidStart treat a negative result as a refused event.
enum : int32_t { kStartCapture = 2, kStopCapture = 3, kDiscarded = 4, kOpenDraft = 5 };

// Name of the recorded file inside each draft; whether it exists decides if finishFailureForStream
// deletes a failed draft.
const QString kSourceFile = QStringLiteral("source.mp4");

// Deletes a whole draft tree and swallows any error, so a partly removed directory is left without
// notice.
void removeDirectory(const QString &path) {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(path.toStdString()), ignored);
}

}  // namespace

// Borrows the capture and recorder services from the host context; either may be null and is
// checked on the entry paths before use.
QSRecordingController::QSRecordingController(QSHostContext &context)
    : context_(context), screen_(context.platform.screenCapture), recorder_(context.platform.screenRecorder) {
  // A display change while selecting or counting down cancels the session through
  // screenParametersChanged.
  if (screen_) connect(screen_, &ScreenCapture::displaysChanged, this, [this] { screenParametersChanged(); });
  // The same driver check makes presentEditor keep every opened editor in opened_.
  if (context_.driver) {
    QSRegisterVideoEditorSteps(*context_.driver, *this);
    QSRegisterRecordingDriver(*context_.driver, *this);
  }
}

// Tears down without going through the flow: the timer is cancelled first so no tick runs during
// destruction, and panels are deleted directly instead of with deleteLater.
QSRecordingController::~QSRecordingController() {
  cancelTimer();
  for (Panel &p : selectionPanels_) delete p.window;
  selectionPanels_.clear();
  delete countdownPanel_;
  // The stream's callbacks are cleared before the stream is released, so the stream no longer
  // holds any callback into this controller.
  if (stream_) {
    stream_->onOutputStarted = nullptr;
    stream_->onOutputFinished = nullptr;
    stream_->onOutputFailed = nullptr;
    stream_->onStopped = nullptr;
  }
  stream_.reset();
  // Closes the flow directly, without releaseFlow's check of the close result.
  if (flowHandle_) recording_flow_close(flowHandle_);
}

// ---- queries

int32_t QSRecordingController::phase() const { return flowHandle_ ? std::max(recording_flow_value(flowHandle_, 0), 0) : 0; }

// The core reports this through value slot 3; it is false whenever no flow handle is held. busy,
// fail and finishForSessionEnd all depend on it.
bool QSRecordingController::captureInProgress() const {
  return flowHandle_ && recording_flow_value(flowHandle_, 3) == 1;
}

// Stopping is possible when the core sets slot 4 or slot 5 to 1; stopRecording and fail check this
// before sending kStop.
bool QSRecordingController::canStop() const {
  return flowHandle_ && (recording_flow_value(flowHandle_, 4) == 1 || recording_flow_value(flowHandle_, 5) == 1);
}

// An open editor also counts as busy, so startRecording brings the editor forward instead of
// starting a second session.
bool QSRecordingController::busy() const { return captureInProgress() || editor_ != nullptr; }
bool QSRecordingController::exporting() const { return editor_ && editor_->exporting(); }

// The menu title follows the phase: phase 4 offers stop-and-edit, phase 5 shows progress, and
// every other phase offers cancel.
QString QSRecordingController::stopActionTitle() const {
  switch (phase()) {
    case 4:
      return QStringLiteral("停止录屏并编辑");
    case 5:
      return QStringLiteral("正在结束录屏…");
    default:
      return QStringLiteral("取消录屏");
  }
}

// Phases 2 and 4 embed the core's UI text, for example the countdown seconds in phase 2; phases 0
// and 1 give an empty title.
QString QSRecordingController::statusItemTitle() const {
  switch (phase()) {
    case 2:
      return QStringLiteral(" %1…").arg(flowText());
    case 3:
      return QStringLiteral(" 准备…");
    case 4:
      return QStringLiteral(" ● ") + flowText();
    case 5:
      return QStringLiteral(" 保存…");
    default:
      return QString();
  }
}

// Phase texts apply only while a capture is in progress. Otherwise the export or editing state of
// the editor is shown, then the app name.
QString QSRecordingController::statusText() const {
  switch (captureInProgress() ? phase() : 0) {
    case 1:
      return QStringLiteral("拖拽框选或单击窗口，回车开始录制");
    case 2:
      return QStringLiteral("%1 秒后开始录屏").arg(flowText());
    case 3:
      return QStringLiteral("正在开始录屏…");
    case 4:
      // captureAudio_ already reflects selectFilter's downgrade, so a recording with no usable
      // audio source is labelled silent.
      return QStringLiteral("录制中 %1 · %2").arg(flowText(), captureAudio_ ? QStringLiteral("含系统声音") : QStringLiteral("无声"));
    case 5:
      return QStringLiteral("正在保存录屏，请稍候…");
    default:
      break;
  }
  if (exporting()) return QStringLiteral("正在导出录屏…");
  if (editor_) return QStringLiteral("正在编辑录屏");
  return QStringLiteral("Quobi Snap");
}

QSWindowNumbers QSRecordingController::visibleEditorWindowNumbers() const {
  return editor_ ? editor_->visibleWindowNumbers() : QSWindowNumbers{};
}

// Non-owning pointers; each view is a child of its panel window, and closeSelection schedules
// those windows for deletion.
std::vector<QSRecordingSelectionView *> QSRecordingController::selectionViews() const {
  std::vector<QSRecordingSelectionView *> views;
  for (const Panel &p : selectionPanels_) views.push_back(p.view);
  return views;
}

QWidget *QSRecordingController::countdownPanel() const { return countdownPanel_; }

// Empty when there is no recorder, which selectFilter treats as having no audio source.
QString QSRecordingController::audioSource() const { return recorder_ ? recorder_->audioSource() : QString(); }

// ---- flow

double QSRecordingController::flowNow() const { return context_.platform.clock.now() * 1000.0; }

// Every event is stamped with the platform clock in milliseconds.
int32_t QSRecordingController::sendFlowEvent(int32_t event) { return recording_flow_event(flowHandle_, event, flowNow()); }

// Reads the core's text for the current phase, which the status strings above embed.
QString QSRecordingController::flowText() const { return QSTakeString(recording_ui_text(flowHandle_)); }

// The handle is forgotten only when the core confirms the close with 1. Otherwise it stays set,
// and beginFlow then refuses to open a new flow.
void QSRecordingController::releaseFlow() {
  if (flowHandle_ && recording_flow_close(flowHandle_) == 1) flowHandle_ = 0;
}

// Resets every per-stream flag and any pending failure before opening, so a previous session's
// state cannot leak in. Returns false if the old flow would not close, the open failed or the core
// rejected kBegin.
bool QSRecordingController::beginFlow() {
  releaseFlow();
  if (flowHandle_) return false;
  awaitingStartCallback_ = stopAcknowledged_ = outputAttached_ = outputStarted_ = outputFinished_ = false;
  pendingFailure_.reset();
  flowHandle_ = recording_flow_open();
  return flowHandle_ != 0 && sendFlowEvent(kBegin) == 1;
}

// The recording takes the system's sound: while a stream runs the application stays silent.
void QSRecordingController::refuseWithBeep() {
  // Used when a start or resume is refused because a capture or editor is busy.
  if (!stream_) context_.platform.desktop.beep();
}

// Notifies the host first. Then, once no capture is in progress, it hands each session-end waiter
// to the event loop.
void QSRecordingController::changed() {
  if (onStateChange) onStateChange();
  if (!sessionEndWaiters_.empty() && !captureInProgress()) {
    std::vector<std::function<void()>> waiters;
    // Swapping empties the list before any waiter runs, so a waiter that calls finishForSessionEnd
    // starts a fresh list. Queued invocation keeps the waiters out of the current call stack.
    waiters.swap(sessionEndWaiters_);
    for (auto &done : waiters) QMetaObject::invokeMethod(this, std::move(done), Qt::QueuedConnection);
  }
}

void QSRecordingController::after(double seconds, std::function<void()> block) {
  context_.platform.clock.after(seconds, this, std::move(block));
}

// A repeating timer made of one-shot clock timers; the next one is armed before the tick runs,
// so a tick may cancel it.
void QSRecordingController::startTimer(double interval) {
  // Cancelling first lets a new call replace a running timer; the countdown uses 0.1 seconds and
  // recording uses 1.0.
  cancelTimer();
  timerInterval_ = interval;
  timer_ = context_.platform.clock.after(interval, this, [this] {
    // The spent id is cleared before re-arming, so cancelTimer never cancels a timer that has
    // already fired.
    timer_ = 0;
    startTimer(timerInterval_);
    flowTick();
  });
}

// Can be called with no timer armed; in that case it only clears the id.
void QSRecordingController::cancelTimer() {
  if (timer_) context_.platform.clock.cancel(timer_);
  timer_ = 0;
}

// Each tick advances the core. Only a kStartCapture result moves on: it closes the countdown,
// returns focus and starts the capture 0.2 seconds later.
void QSRecordingController::flowTick() {
  if (!captureInProgress()) return;
  int32_t result = sendFlowEvent(kTick);
  if (countdownView_) countdownView_->refresh();
  changed();
  if (result != kStartCapture) return;
  closeCountdown();
  restorePreviousFocusIfUnchanged();
  // The delayed block re-checks the generation, the flow handle and the starting phase, so a stop
  // or failure within those 0.2 seconds drops it.
  uint64_t generation = generation_;
  int32_t flow = flowHandle_;
  QPointer<QSRecordingController> self(this);
  after(0.2, [self, generation, flow] {
    if (!self || self->generation_ != generation || self->flowHandle_ != flow || !self->starting()) return;
    // pendingFilter_ was set by selectFilter; beginCaptureWithFilter clears it.
    if (self->pendingFilter_) self->beginCaptureWithFilter(*self->pendingFilter_);
  });
}

// ---- start, stop

void QSRecordingController::startRecording() {
  // While busy, an open editor is brought forward; a capture in progress gets a refusal instead.
  if (busy()) {
    if (editor_)
      editor_->show();
    else
      refuseWithBeep();
    return;
  }
  if (!beginFlow()) return;
  // Remembered so that restorePreviousFocusIfUnchanged can reactivate this application when the
  // countdown ends.
  previousApplication_ = screen_ ? screen_->frontmostApplication() : std::nullopt;
  // Bumping the generation makes every callback scheduled by an earlier session return early.
  ++generation_;
  discardOnFinish_ = false;
  changed();
  // Audio starts out requested; the selection view's choice and selectFilter may turn it off.
  captureAudio_ = true;
  captureRegion_ = QRectF();
  selectionScreen_.reset();
  hideOrdinaryWindows();
  // Cleared once all display snapshots have arrived or the selection closes. The 15-second timeout
  // below fails the session only while this is still set.
  selectionPreparing_ = true;

  uint64_t generation = generation_;
  QPointer<QSRecordingController> self(this);
  // isCurrent ends the key-release wait once the session has moved past selection or been
  // replaced.
  auto isCurrent = [self, generation] { return self && self->generation_ == generation && self->selecting(); };
  auto modifiers = [self]() -> uint32_t { return self && self->screen_ ? self->screen_->modifierFlags() : 0; };
  auto scheduler = [self](double seconds, std::function<void()> block) {
    if (self) self->after(seconds, std::move(block));
  };
  after(15, [self, generation] {
    if (self && self->generation_ == generation && self->selecting() && self->selectionPreparing_)
      self->fail(QStringLiteral("读取屏幕超时，请重新录屏。"));
  });
  // Selection begins only after the shortcut keys are released; if they are not, the session fails
  // and asks the user to let go.
  QSSelectionWhenKeysReleased(
      0, isCurrent, modifiers,
      [self](bool released) {
        if (!self) return;
        if (released)
          self->requestSelectionContent();
        else
          self->fail(QStringLiteral("请松开快捷键后再试一次。"));
      },
      scheduler);
}

// discardOnFinish_ is true only when stopping from the starting phase, so a recording cancelled
// before it began is thrown away at the end.
void QSRecordingController::stopRecording() {
  if (!canStop()) return;
  discardOnFinish_ = starting();
  int32_t result = sendFlowEvent(kStop);
  // kStopCapture with a live stream asks the stream to stop and bounds the wait;
  // finishPendingMediaIfReady completes the session later.
  if (result == kStopCapture && stream_) {
    cancelTimer();
    changed();
    RecordingStream *s = stream_.get();
    requestNativeStop(s);
    watchFinalization(s);
  } else if (result == kDiscarded || result == kStopCapture) {
    // With no stream (selecting, counting down, or starting before the stream exists) the session
    // is torn down at once. The new generation drops any pending 0.2-second start and any snapshot
    // replies.
    ++generation_;
    pendingFilter_.reset();
    capturePlan_.reset();
    closeCountdown();
    closeSelection();
    restoreOrdinaryWindows();
    // The core is told the session finished before its handle is released.
    sendFlowEvent(kFinished);
    releaseFlow();
    changed();
  }
}

// Once capture has started, display changes are left to the stream's own callbacks.
void QSRecordingController::screenParametersChanged() {
  if (selecting() || countingDown()) stopRecording();
}

// ---- failure

void QSRecordingController::fail(const QSError &error) {
  // Only the first failure of a session counts, and only while a capture is in progress; errors
  // raised later during teardown are dropped.
  if (pendingFailure_) return;
  if (!captureInProgress()) return;
  pendingFailure_ = error;
  // The generation bump cancels pending starts and selection replies.
  ++generation_;
  pendingFilter_.reset();
  if (canStop()) sendFlowEvent(kStop);
  closeSelection();
  closeCountdown();
  changed();
  // With no stream, the failure finishes at once; with a stream, it waits until the stream stops
  // and its output ends.
  if (!stream_) return finishFailureForStream(nullptr);
  RecordingStream *s = stream_.get();
  // The wait for a stopped stream is bounded whenever a failure stops it.
  watchFinalization(s);
  // If the stream has already acknowledged a stop, no new stop is sent; otherwise the reply to
  // requestNativeStop drives completion.
  if (stopAcknowledged_)
    finishPendingMediaIfReady();
  else
    requestNativeStop(s);
}

// A stream argument that differs from stream_ means the failure belongs to another stream, and the
// call does nothing. A nullptr matches when no stream exists.
void QSRecordingController::finishFailureForStream(RecordingStream *stream) {
  if (!pendingFailure_ || stream != stream_.get()) return;
  QSError error = *pendingFailure_;
  pendingFailure_.reset();
  // Copied before teardown; startRecording resets the flag for the next session.
  bool discard = discardOnFinish_;
  stream_.reset();
  output_ = nullptr;
  pendingFilter_.reset();
  capturePlan_.reset();
  cancelTimer();
  // The draft is deleted only if no source.mp4 was written, so a partial recording stays for
  // recovery.
  if (!draft_.isEmpty() && !QFileInfo::exists(draft_ + QLatin1Char('/') + kSourceFile)) removeDirectory(draft_);
  draft_.clear();
  restoreOrdinaryWindows();
  sendFlowEvent(kFailed);
  releaseFlow();
  // A session that ends shows nothing more: the draft (if anything was written) stays.
  const bool quiet = discard || !sessionEndWaiters_.empty();
  changed();
  if (quiet) return;
  // An empty message falls back to a generic retry text.
  QString text = error.message.isEmpty() ? QStringLiteral("请重试。") : error.message;
  // A declined screen-recording permission gets a specific explanation in place of the stream's
  // message.
  if (error.domain == kScreenStreamErrorDomain && error.code == kStreamUserDeclinedCode)
    text = QStringLiteral("未获得屏幕录制权限。请在系统设置的“隐私与安全性 → 屏幕与系统音频录制”允许当前应用，按系统提示重新打开后再试。");
  presentFailure(QSRecordingError(text));
}

void QSRecordingController::presentFailure(const QSError &error) { presentAlert(QStringLiteral("录屏未能完成"), error); }

// Every alert has a single button. The informative text falls back to a retry hint when there is
// no error or its message is empty.
void QSRecordingController::presentAlert(const QString &title, const std::optional<QSError> &error) {
  AlertRequest alert;
  alert.message = title;
  alert.informative = error && !error->message.isEmpty() ? error->message : QStringLiteral("请重试。");
  alert.buttons = {QStringLiteral("好")};
  context_.platform.presenter.runAlert(alert);
}

// ---- windows and focus

void QSRecordingController::hideOrdinaryWindows() {
  // Only visible plain top-level windows are hidden. The active modal dialog, frameless windows
  // and stay-on-top windows stay visible, so overlay panels are not affected.
  hiddenWindows_.clear();
  QWidget *modal = QApplication::activeModalWidget();
  for (QWidget *w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || w == modal || w->windowType() != Qt::Window) continue;
    if (w->windowFlags() & (Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)) continue;
    // Held as QPointer, so windows destroyed in the meantime are skipped on restore.
    hiddenWindows_.emplace_back(w);
    w->hide();
  }
}

void QSRecordingController::restoreOrdinaryWindows() {
  // Windows the user has already shown again are left alone.
  for (const QPointer<QWidget> &w : hiddenWindows_)
    if (w && !w->isVisible()) w->show();
  hiddenWindows_.clear();
  // previousApplication_ is dropped here as well, so focus is returned at most once per session.
  previousApplication_.reset();
}

// Returns focus to the application that was in front before recording, but only if this process is
// in front now, meaning the user has not switched elsewhere.
void QSRecordingController::restorePreviousFocusIfUnchanged() {
  if (!previousApplication_ || !screen_) return;
  const int64_t self = QCoreApplication::applicationPid();
  // A pid of 0, or this process's own pid, leaves nothing else to return to.
  if (previousApplication_->pid == self || previousApplication_->pid == 0) return;
  std::optional<FrontApplication> front = screen_->frontmostApplication();
  if (front && front->pid == self) screen_->reactivate(*previousApplication_);
}

// ---- selection

void QSRecordingController::requestSelectionContent() {
  // With no capture service, the session fails at once.
  if (!screen_) return fail(QStringLiteral("无法读取桌面内容。"));
  uint64_t generation = generation_;
  QPointer<QSRecordingController> self(this);
  // The reply is passed through QSSelectionPerformOnMain and dropped if the session changed or has
  // left selection.
  screen_->requestShareableContent([self, generation](std::optional<ShareableContent> content, std::optional<QSError> error) {
    QSSelectionPerformOnMain([self, generation, content = std::move(content), error = std::move(error)] {
      if (!self || self->generation_ != generation || !self->selecting()) return;
      if (error) return self->fail(*error);
      if (!content) return self->fail(QStringLiteral("无法读取桌面内容。"));
      self->showSelectionWithContent(*content);
    });
  });
}

void QSRecordingController::showSelectionWithContent(const ShareableContent &content) {
  QHash<quint64, CaptureWindow> windows;
  for (const CaptureWindow &w : content.windows) windows.insert(w.number, w);
  // Windows are indexed by number for the view's candidates and for confirmSelection's lookup.
  std::vector<CaptureWindow> ordered = QSDesktopOrderedWindows(*screen_);
  std::vector<Panel> panels;
  const uint64_t generation = generation_;
  // One panel is built for each current screen, matched to the captured displays by id.
  for (const CaptureDisplay &screen : screen_->screens()) {
    auto found = std::find_if(content.displays.begin(), content.displays.end(),
                              [&](const CaptureDisplay &d) { return d.id == screen.id; });
    // A screen missing from the content fails the session. The panels built so far are stored
    // first, so fail's closeSelection hides and deletes them.
    if (found == content.displays.end()) {
      selectionPanels_ = std::move(panels);
      ++panelsGeneration_;
      return fail(QStringLiteral("显示器已断开或暂时无法采集，请重新录屏。"));
    }
    // Copied by value because the confirm lambda outlives this loop.
    const CaptureDisplay display = *found;
    auto *window = new QSSelectionWindow();
    window->setWindowTitle(QStringLiteral("Quobi Snap 录屏选区"));
    window->configureForScreenFrame(display.root);
    auto *view = new QSRecordingSelectionView(QRectF(QPointF(), display.root.size()), window);
    view->setWindowCandidates(QSDesktopWindowCandidates(windows, ordered, nullptr, display.root));
    QPointer<QSRecordingController> self(this);
    view->onCancel = [self] {
      if (self) self->stopRecording();
    };
    // Starting a drag on one display clears the selection on all the others, so only one region
    // can be confirmed.
    view->onBeginSelection = [self, view] {
      if (!self) return;
      for (const Panel &p : self->selectionPanels_)
        if (p.view != view) p.view->resetSelection();
    };
    // The generation, display and windows are captured by value, so confirmSelection sees the
    // state at panel creation and rejects a stale confirm.
    view->onConfirm = [self, generation, display, windows](std::optional<quint64> windowId, bool audio, QRectF rect) {
      if (self) self->confirmSelection(generation, display, windows, windowId, audio, rect);
    };
    panels.push_back(Panel{window, view, display});
  }
  selectionPanels_ = std::move(panels);
  // This separate generation lets each snapshot reply tell whether these panels are still the ones
  // on screen.
  const uint64_t panelsGeneration = ++panelsGeneration_;
  if (selectionPanels_.empty()) return fail(QStringLiteral("没有可录制的显示器。"));

  // A shared count of snapshots still awaited. With two displays it starts at 2, and the selection
  // is presented when the second one arrives.
  auto remaining = std::make_shared<size_t>(selectionPanels_.size());
  for (size_t i = 0; i < selectionPanels_.size(); ++i) {
    QPointer<QSRecordingController> self(this);
    QSDesktopSnapshot(*screen_, selectionPanels_[i].display, {}, {},
                      [self, generation, panelsGeneration, i, remaining](std::optional<QByteArray> png, QImage pixels,
                                                                         std::optional<QSError> error) {
                        QSSelectionPerformOnMain([self, generation, panelsGeneration, i, remaining, png = std::move(png),
                                                  pixels = std::move(pixels), error = std::move(error)]() mutable {
                          if (!self || self->generation_ != generation || !self->selecting() ||
                              self->panelsGeneration_ != panelsGeneration || i >= self->selectionPanels_.size())
                            return;
                          // When only PNG bytes arrive, they are decoded within the display size
                          // and pixel limits.
                          if (pixels.isNull() && png) {
                            std::optional<QImage> decoded = decodeImage(*png, ImageLimits{kQSDisplayMaxSide, kQSDisplayMaxPixels});
                            if (decoded) pixels = *decoded;
                          }
                          // Any display without an image fails the whole session.
                          if (error || !png || pixels.isNull())
                            return self->fail(error ? *error : QSRecordingError(QStringLiteral("无法生成桌面选区，请重试。")));
                          QSRecordingSelectionView *view = self->selectionPanels_[i].view;
                          // A second reply for the same panel is ignored, so it cannot decrement
                          // the counter twice.
                          if (!view->backdrop.isNull()) return;
                          view->backdrop = pixels;
                          if (--*remaining == 0) {
                            self->selectionPreparing_ = false;
                            self->presentSelection();
                          }
                        });
                      });
  }
}

// Every panel is shown; the one under the pointer, or else the first one, gets keyboard focus so
// typed keys reach it.
void QSRecordingController::presentSelection() {
  QPointF pointer = screen_ ? screen_->mouseLocation() : QPointF();
  Panel *key = nullptr;
  for (Panel &p : selectionPanels_) {
    p.window->showAndFocus();
    if (p.display.root.contains(pointer)) key = &p;
  }
  if (!key && !selectionPanels_.empty()) key = &selectionPanels_.front();
  if (key) {
    key->window->raise();
    key->window->activateWindow();
    key->view->setFocus(Qt::OtherFocusReason);
  }
  changed();
}

void QSRecordingController::confirmSelection(uint64_t generation, const CaptureDisplay &display,
                                             const QHash<quint64, CaptureWindow> &windows,
                                             std::optional<quint64> windowId, bool includesAudio, const QRectF &rect) {
  // A confirm from an earlier session, or one arriving after selection ended, is ignored.
  if (generation_ != generation || !selecting()) return;
  captureAudio_ = includesAudio;
  selectionScreen_ = display;
  RecordingFilter filter;
  filter.displayId = display.id;
  filter.displayRoot = display.root;
  filter.scale = display.scale;
  // A clicked window that is still in the content is captured alone with no crop; otherwise the
  // dragged rect becomes a crop region of the whole display.
  if (windowId && windows.contains(*windowId)) {
    captureRegion_ = QRectF();
    filter.windowId = *windowId;
    filter.windowRoot = windows.value(*windowId).root;
  } else {
    captureRegion_ = rect;
  }
  // Panels close before selectFilter runs, so a failure there finds nothing left to close.
  closeSelection();
  selectFilter(filter);
}

void QSRecordingController::selectFilter(const RecordingFilter &filter) {
  // Refused if a stream already exists.
  if (!selecting() || stream_) return;
  // The pixel size is the region (or the filter's content size) times the display scale. For
  // example, 800x600 at scale 2 asks the core for 1600x1200; a non-finite or non-positive value,
  // or more than 32768 on a side, fails.
  QSizeF size = !captureRegion_.isEmpty() ? captureRegion_.size() : filter.contentSize();
  double scale = filter.scale;
  auto usable = [](double v) { return std::isfinite(v) && v > 0; };
  if (!usable(size.width()) || !usable(size.height()) || !usable(scale) || size.width() * scale > 32768 ||
      size.height() * scale > 32768)
    return fail(QStringLiteral("所选内容没有可录制的画面，请重新选择。"));
  // Without a source of system audio the recording is silent, and says so.
  if (captureAudio_ && audioSource() != QStringLiteral("pulse") && audioSource() != QStringLiteral("tone"))
    captureAudio_ = false;
  JsonObject request{{u"width", Json(std::floor(size.width() * scale))},
                     {u"height", Json(std::floor(size.height() * scale))},
                     {u"systemAudio", Json(captureAudio_)}};
  // The core's plan must answer ok:true; the whole plan is kept for streamConfiguration.
  capturePlan_ = QSCallCoreJSON(recording_plan, Json(std::move(request)));
  const Json *ok = capturePlan_ ? member(*capturePlan_, u"ok") : nullptr;
  if (!ok || !ok->is_bool() || !ok->as_bool()) return fail(QStringLiteral("所选画面太小或尺寸无效，请重新选择。"));
  // If the core rejects kSelected, the method returns here without an alert or any teardown.
  if (sendFlowEvent(kSelected) < 0) return;
  pendingFilter_ = filter;
  showCountdown();
  changed();
  // Ticks every 0.1 seconds drive the countdown display and watch for kStartCapture.
  startTimer(0.1);
}

// A fixed 240x208 panel; the view reads the flow directly through the handle given to it below.
void QSRecordingController::showCountdown() {
  countdownPanel_ = new QSRecordingOverlayPanel();
  countdownPanel_->setObjectName(QStringLiteral("recordingCountdownPanel"));
  countdownView_ = new QSRecordingCountdownView(countdownPanel_);
  countdownView_->setObjectName(QStringLiteral("recordingCountdownView"));
  countdownView_->setGeometry(0, 0, 240, 208);
  countdownPanel_->resize(240, 208);
  countdownView_->setFlowHandle(flowHandle_);
  QPointer<QSRecordingController> self(this);
  // Only action codes 5 and 8 from the view stop the recording.
  countdownView_->onAction = [self](int32_t code) {
    if (self && (code == 5 || code == 8)) self->stopRecording();
  };
  // Falls back from the selected display to the first capture screen, then to Qt's primary screen.
  QRectF screen = selectionScreen_ ? selectionScreen_->root : QRectF();
  if (screen.isEmpty() && screen_ && !screen_->screens().empty()) screen = screen_->screens().front().root;
  if (screen.isEmpty()) screen = QGuiApplication::primaryScreen() ? QRectF(QGuiApplication::primaryScreen()->geometry()) : QRectF();
  // 120 and 104 are half the panel's width and height, so the panel is centred on the screen.
  countdownPanel_->move(static_cast<int>(std::lround(screen.center().x() - 120)),
                        static_cast<int>(std::lround(screen.center().y() - 104)));
  countdownPanel_->show();
  countdownPanel_->raise();
  countdownPanel_->activateWindow();
  countdownView_->setFocus(Qt::OtherFocusReason);
}

void QSRecordingController::closeSelection() {
  // Callbacks are cleared before the windows go, so a late event from a closing view cannot reach
  // the controller.
  for (Panel &p : selectionPanels_) {
    p.view->onCancel = nullptr;
    p.view->onConfirm = nullptr;
    p.view->onBeginSelection = nullptr;
    p.window->hide();
    p.window->close();
    // deleteLater is used because this can run from inside a view's own callback, as in
    // confirmSelection.
    p.window->deleteLater();
  }
  // Bumped only when panels existed, which invalidates their pending snapshot replies.
  if (!selectionPanels_.empty()) ++panelsGeneration_;
  selectionPanels_.clear();
  selectionPreparing_ = false;
}

void QSRecordingController::closeCountdown() {
  // Also cancels the tick timer, whichever interval it was running at.
  cancelTimer();
  if (countdownPanel_) {
    countdownView_->onAction = nullptr;
    countdownPanel_->hide();
    countdownPanel_->close();
    countdownPanel_->deleteLater();
  }
  countdownPanel_ = nullptr;
  countdownView_ = nullptr;
}

// ---- capture

RecordingSettings QSRecordingController::streamConfiguration() const {
  // Width, height and frame rate come from the core's plan; a missing or non-positive frame rate
  // keeps the settings' default.
  RecordingSettings s;
  if (capturePlan_) {
    if (const Json *w = member(*capturePlan_, u"width")) s.width = static_cast<int>(w->as_number());
    if (const Json *h = member(*capturePlan_, u"height")) s.height = static_cast<int>(h->as_number());
    if (const Json *f = member(*capturePlan_, u"framesPerSecond"); f && f->as_number() > 0)
      s.framesPerSecond = f->as_number();
  }
  s.showsCursor = true;
  // A crop is set only for region selections; window captures leave sourceRect at its default.
  if (!captureRegion_.isEmpty()) s.sourceRect = captureRegion_;
  s.capturesAudio = captureAudio_;
  s.streamName = QStringLiteral("Quobi Snap 录屏");
  return s;
}

// Runs 0.2 seconds after kStartCapture. It creates a fresh draft directory, makes the stream,
// wires its callbacks, attaches the source.mp4 output and starts the stream.
void QSRecordingController::beginCaptureWithFilter(const RecordingFilter &filter) {
  pendingFilter_.reset();
  QString directory = draftsDirectory() + QLatin1Char('/') + QSNewDraftName();
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(directory.toStdString()), ec);
  // A creation error fails before draft_ is set, so no directory is recorded for cleanup.
  if (ec)
    return fail(QSRecordingError(QStringLiteral("无法创建录屏草稿目录 %1：%2").arg(directory, QString::fromLocal8Bit(ec.message().c_str()))));
  draft_ = directory;
  // A missing recorder fails after draft_ is set, so finishFailureForStream removes the empty
  // draft.
  if (!recorder_) return fail(QStringLiteral("此环境无法录制屏幕。"));
  stream_ = recorder_->makeStream(filter, streamConfiguration());
  // output_ is the same object as the stream; output callbacks are matched against it, and it is
  // cleared when the session ends.
  output_ = stream_.get();
  RecordingStream *s = stream_.get();
  QPointer<QSRecordingController> self(this);
  // Each callback carries its own stream pointer, so callbacks from a replaced stream are ignored.
  s->onOutputStarted = [self, s] {
    if (self) self->outputDidStart(s);
  };
  s->onOutputFinished = [self, s] {
    if (self) self->outputDidFinish(s);
  };
  s->onOutputFailed = [self, s](QSError e) {
    if (self) self->outputDidFail(s, e);
  };
  s->onStopped = [self, s](QSError e) {
    if (self) self->streamDidStop(s, e);
  };
  QSError addError;
  // If the output cannot be added, the stream never started. The stop therefore counts as
  // acknowledged and the failure completes at once.
  if (!s->addOutput(directory + QLatin1Char('/') + kSourceFile, &addError)) {
    stopAcknowledged_ = true;
    return fail(addError);
  }
  outputAttached_ = true;
  // Completion waits for the start callback; finishPendingMediaIfReady checks this flag.
  awaitingStartCallback_ = true;
  std::weak_ptr<RecordingStream> weak = stream_;
  s->start([self, s, weak](std::optional<QSError> error) {
    if (self && self->stream_.get() == s) return self->captureStarted(s, std::move(error));
    // A stream nobody waits for any more is stopped once it runs.
    if (!error)
      if (auto stale = weak.lock()) stale->stop(nullptr);
  });
  // Start timeout: if the same stream is still in the starting phase after 15 seconds, the session
  // fails.
  after(15, [self, s] {
    if (self && self->stream_.get() == s && self->starting())
      self->fail(QStringLiteral("录屏启动超时。请检查屏幕录制权限，然后重试。"));
  });
}

void QSRecordingController::captureStarted(RecordingStream *stream, std::optional<QSError> error) {
  if (stream != stream_.get()) return;
  awaitingStartCallback_ = false;
  if (error) {
    // A failed start means no stop reply will come, and if the output never started, no output end
    // will come either. Both are marked so completion is not blocked.
    stopAcknowledged_ = true;
    if (!outputStarted_) outputFinished_ = true;
    fail(*error);
    finishPendingMediaIfReady();
  } else if (stopping()) {
    // A stop requested while the start was pending is sent now that the stream runs.
    requestNativeStop(stream);
  }
}

void QSRecordingController::outputDidStart(RecordingStream *output) {
  if (output != output_) return;
  outputStarted_ = true;
  // The first output start moves the flow to recording and switches ticks to one per second for
  // the elapsed time.
  if (starting() && sendFlowEvent(kStarted) >= 0) {
    changed();
    startTimer(1.0);
  }
}

void QSRecordingController::requestNativeStop(RecordingStream *stream) {
  if (!stream) return;
  // Reset so that completion waits for this stop's reply.
  stopAcknowledged_ = false;
  // Each request is numbered, and only the reply to the latest one is acted on.
  const uint64_t request = ++stopRequestGeneration_;
  QPointer<QSRecordingController> self(this);
  stream->stop([self, stream, request](std::optional<QSError> error) {
    QSSelectionPerformOnMain([self, stream, request, error] {
      if (!self || self->stream_.get() != stream || self->stopRequestGeneration_ != request) return;
      // A stop error is ignored when a stop was already acknowledged or a failure is pending;
      // otherwise it becomes the session's failure.
      if (!error) {
        self->stopAcknowledged_ = true;
        self->finishPendingMediaIfReady();
      } else if (self->stopAcknowledged_ || self->pendingFailure_) {
        self->finishPendingMediaIfReady();
      } else {
        self->fail(*error);
      }
    });
  });
}

// Limits finalisation to 20 seconds, and acts only if the same stream is still stopping.
void QSRecordingController::watchFinalization(RecordingStream *stream) {
  QPointer<QSRecordingController> self(this);
  after(20, [self, stream] {
    if (!self || self->stream_.get() != stream || !self->stopping()) return;
    // fail records the timeout first; the flags set below then let finishPendingMediaIfReady
    // complete it.
    self->fail(QStringLiteral("录屏保存超时，已有文件保留在草稿目录。请稍后尝试继续编辑。"));
    // Waited long enough: the stream counts as stopped and the output as ended.
    self->awaitingStartCallback_ = false;
    self->stopAcknowledged_ = true;
    self->outputFinished_ = true;
    self->finishPendingMediaIfReady();
  });
}

// An output that ends by itself while recording moves the flow to stopping and stops the stream.
void QSRecordingController::outputDidFinish(RecordingStream *output) {
  if (output != output_) return;
  outputFinished_ = true;
  if (!stopping()) {
    sendFlowEvent(kStop);
    requestNativeStop(stream_.get());
  }
  finishPendingMediaIfReady();
}

// Marks the output as ended, so the failure is not held back waiting for it.
void QSRecordingController::outputDidFail(RecordingStream *output, const QSError &error) {
  if (output != output_) return;
  outputFinished_ = true;
  fail(error);
  finishPendingMediaIfReady();
}

void QSRecordingController::streamDidStop(RecordingStream *stream, const QSError &error) {
  if (stream != stream_.get()) return;
  stopAcknowledged_ = true;
  // A stop by the source is treated as a normal end: the recording is kept and finalised rather
  // than failed.
  if (error.domain == kScreenStreamErrorDomain && error.code == kStreamStoppedBySourceCode) {
    if (!stopping()) sendFlowEvent(kStop);
    cancelTimer();
    changed();
    finishPendingMediaIfReady();
    // finishPendingMediaIfReady may already have released the stream; a timeout is armed only if
    // the stream is still there.
    if (stream_.get() == stream) watchFinalization(stream);
    return;
  }
  fail(error);
  finishPendingMediaIfReady();
}

void QSRecordingController::finishPendingMediaIfReady() {
  // Completion needs a stream and a flow, no pending start callback, and an acknowledged stop.
  if (!stream_ || !flowHandle_ || awaitingStartCallback_ || !stopAcknowledged_) return;
  if (pendingFailure_) {
    // A failure waits for an attached output to end, so a partly written file is complete before
    // the draft is judged.
    if (outputAttached_ && !outputFinished_) return;
    return finishFailureForStream(stream_.get());
  }
  // Success also needs the output to have finished.
  if (!outputFinished_) return;
  // Copied out first because the teardown below clears these values.
  QString directory = draft_;
  bool discard = discardOnFinish_;
  closeSelection();
  closeCountdown();
  stream_.reset();
  output_ = nullptr;
  draft_.clear();
  capturePlan_.reset();
  restoreOrdinaryWindows();
  int32_t result = sendFlowEvent(kFinished);
  releaseFlow();
  // Discarded sessions (stopped while starting) remove their draft directory.
  if (discard) {
    if (!directory.isEmpty()) removeDirectory(directory);
    changed();
  } else if (result == kOpenDraft && sessionEndWaiters_.empty()) {
    // The editor opens only if the core answers kOpenDraft and no session end is waiting;
    // otherwise the draft stays for later recovery.
    openDraft(directory);
  } else {
    changed();
  }
}

// ---- drafts and the editor

QString QSRecordingController::draftsDirectory() const {
  return QSDraftsRoot(context_.platform.bundle, context_.platform.environment);
}

// Tries candidates in the order QSRecoverableDrafts returns them and opens the first that
// succeeds; open errors for single drafts are ignored.
std::shared_ptr<QSVideoEditor> QSRecordingController::latestRecoverableDraft(QSError *error) {
  QSError listing;
  std::optional<std::vector<QSDraftCandidate>> candidates = QSRecoverableDrafts(draftsDirectory(), &listing);
  if (!candidates) {
    if (error) *error = listing;
    return nullptr;
  }
  for (const QSDraftCandidate &c : *candidates) {
    QSError ignored;
    if (std::shared_ptr<QSVideoEditor> editor = QSVideoEditor::open(c.directory, context_.platform.presenter, &ignored))
      return editor;
  }
  // The message distinguishes having no drafts at all from having drafts that all failed to open.
  if (error)
    *error = QSRecordingError(candidates->empty()
                                  ? QStringLiteral("结束录屏后可以编辑；关闭编辑器会保留草稿。")
                                  : QStringLiteral("未找到可以打开的录屏草稿。原片和编辑文件均已保留，请稍后重试。"));
  return nullptr;
}

// An open editor is shown, and a busy capture is refused. Otherwise the first draft that opens is
// presented, or an alert says why none could be.
void QSRecordingController::resumeLastDraft() {
  if (editor_) return editor_->show();
  if (busy()) return refuseWithBeep();
  QSError error;
  if (std::shared_ptr<QSVideoEditor> editor = latestRecoverableDraft(&error)) return presentEditor(std::move(editor));
  presentAlert(QStringLiteral("没有可恢复的录屏"), error);
}

// The path is made absolute before the editor opens it.
void QSRecordingController::openDraft(const QString &directory) {
  QSError error;
  std::shared_ptr<QSVideoEditor> editor =
      QSVideoEditor::open(QDir(directory).absolutePath(), context_.platform.presenter, &error);
  if (!editor) {
    presentAlert(QStringLiteral("无法打开录屏"), error);
    changed();
    return;
  }
  presentEditor(std::move(editor));
}

void QSRecordingController::presentEditor(std::shared_ptr<QSVideoEditor> editor) {
  editor_ = editor;
  if (context_.driver) opened_.push_back(editor);
  QPointer<QSRecordingController> self(this);
  QSVideoEditor *opened = editor.get();
  editor->onClose = [self, opened] {
    if (!self) return;
    // Only the current editor is tracked; closing an older one leaves editor_ untouched.
    if (self->editor_.get() == opened) self->editor_.reset();
    self->changed();
  };
  editor->onStateChange = [self] {
    if (self) self->changed();
  };
  editor->show();
  changed();
}

// ---- termination

void QSRecordingController::requestTermination(std::function<void(std::optional<QSError>)> done) {
  // Refused while capturing; with no editor it succeeds at once. Otherwise the editor decides, and
  // it is shown again if it refuses.
  if (captureInProgress()) {
    done(QSRecordingError(QStringLiteral("请先结束录屏。")));
    return;
  }
  if (!editor_) {
    done(std::nullopt);
    return;
  }
  // A weak pointer, so the callback does not keep a closed editor alive.
  std::weak_ptr<QSVideoEditor> weak = editor_;
  editor_->requestTermination([weak, done = std::move(done)](std::optional<QSError> error) {
    if (error)
      if (auto editor = weak.lock()) editor->show();
    done(std::move(error));
  });
}

// done always runs queued: right away when idle, otherwise from changed() once no capture is in
// progress.
void QSRecordingController::finishForSessionEnd(std::function<void()> done) {
  if (!captureInProgress()) {
    QMetaObject::invokeMethod(this, std::move(done), Qt::QueuedConnection);
    return;
  }
  // The waiter is queued before stopping, so a stop that completes synchronously already finds it
  // and stays quiet.
  sessionEndWaiters_.push_back(std::move(done));
  // Selecting or counting down: cancelled; recording: stopped and finalised, the draft kept
  // (it opens at the next "继续编辑上次录屏…"); stopping: the running finalisation is awaited.
  if (canStop()) stopRecording();
  changed();
}

// Synchronous counterpart of requestTermination that also refuses during an export, and shows the
// editor again if it declines.
bool QSRecordingController::prepareForTermination(QSError *error) {
  if (captureInProgress() || exporting()) {
    if (error) *error = QSRecordingError(QStringLiteral("请先结束录屏或导出。"));
    return false;
  }
  if (!editor_) return true;
  if (editor_->prepareForTermination(error)) return true;
  editor_->show();
  return false;
}

// Static; it only forwards to the video editor's self-test and touches no recording state.
bool QSRecordingController::runSmokeInDirectory(const QString &directory, QSError *error) {
  return QSVideoEditorSmoke(directory, error);
}

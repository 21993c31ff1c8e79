/*
 * Runs the screen capture command and owns the image editors it leads to. A capture takes a
 * session id and hides the application's other windows. It then waits for the shortcut keys to be
 * released, reads the shareable content once, snapshots every display and shows one frozen-screen
 * overlay editor per display. Each asynchronous step first checks that its session is still
 * current; failSession and cancelCapture end a session by releasing the overlays, restoring hidden
 * windows and reactivating the previous front application. Apart from the overlays there is at
 * most one normal editor (editor_), refused while a capture runs. Callbacks and tool configuration
 * reach every overlay and that editor alike.
 */
#include "native/capture/QSCaptureController.h"

#include <cstring>

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMenu>
#include <QUrl>
#include <QUuid>
#include <set>

#include "native/app/QSTestDriver.h"
#include "native/capture/QSEditorCore.h"
#include "native/capture/QSImageEditorController.h"
#include "native/capture/QSSelection.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/main_thread.h"
#include "platform/platform.h"
#include "platform/presenter.h"
#include "platform/screen_capture.h"
#include "platform/window_levels.h"

using namespace qs::platform;

void QSRegisterCaptureDriver(QSTestDriver &driver, QSCaptureController &controller, ScreenCapture &capture);

namespace {

// Every capture failure built from a message shares this domain and code 1.
QSError captureError(const QString &message) { return QSError{QStringLiteral("dev.quobisnap.capture"), 1, message}; }

// Editors are deleted on a later loop turn: one may be closing itself right now.
void release(QSImageEditorController *editor) {
  if (editor) editor->deleteLater();
}

}  // namespace

QSCaptureController::QSCaptureController(QSHostContext &context, ScreenCapture &capture)
    : context_(context), screen_(capture) {
  // The default reads the modifier keys from the screen capture service; the key-release wait asks
  // it through captureModifierFlags.
  captureModifierFlags = [this] { return screen_.modifierFlags(); };
  // A display change during a capture ends it with an error.
  connect(&screen_, &ScreenCapture::displaysChanged, this, [this] { screenParametersChanged(); });
  if (context_.driver) QSRegisterCaptureDriver(*context_.driver, *this, screen_);
}

QSCaptureController::~QSCaptureController() {
  // The host may be half gone by now: its callbacks are not called any more.
  for (Overlay &o : overlays_) {
    o.editor->onClose = nullptr;
    o.editor->onPluginContextClosed = nullptr;
    o.editor->cancel();
    delete o.editor;
  }
  overlays_.clear();
  if (editor_) {
    editor_->onClose = nullptr;
    editor_->onPluginContextClosed = nullptr;
    delete editor_;
  }
}

void QSCaptureController::changed() {
  if (onStateChange) onStateChange();
}

void QSCaptureController::after(double seconds, std::function<void()> block) {
  context_.platform.clock.after(seconds, this, std::move(block));
}

// ---- the capture command

void QSCaptureController::capture() {
  // When a normal editor is open, it is brought forward instead of starting a capture. While a
  // session runs or the permission help is up, the command is ignored.
  requireMainThread("Capture is a main-thread operation");
  if (editor_) {
    editor_->show();
    return;
  }
  if (!captureSession_.isNull() || showingPermissionHelp_) return;
  if (!screen_.preflightPermission()) {
    // The first missing permission in this run asks the system. Later attempts explain instead,
    // since asking again does nothing.
    if (requestedScreenAccess_) return showPermissionHelp();
    requestedScreenAccess_ = true;
    if (!screen_.requestPermission()) return;
  }
  QString session = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  std::optional<FrontApplication> front = screen_.frontmostApplication();
  // Only another application is remembered for reactivation; our own process is not.
  previousApplication_ = front && front->pid != QCoreApplication::applicationPid() ? front : std::nullopt;
  captureSession_ = session;
  captureWindowNumbers_ = includedWindowNumbers ? includedWindowNumbers() : QSWindowNumbers();
  // Stays true until the overlays are shown or the session ends. The watchdog and
  // suspendCaptureForEditor read it.
  snapshotsPending_ = true;
  changed();
  prepareCaptureFocus();
  captureWhenKeysReleased(session);
}

void QSCaptureController::showPermissionHelp() {
  // Set while the alert runs so that capture() ignores repeated commands meanwhile.
  showingPermissionHelp_ = true;
  int answer = context_.platform.presenter.runAlert(AlertRequest{
      QStringLiteral("屏幕录制权限尚未生效"),
      QStringLiteral("请先处理系统的授权窗口，允许后完全退出 Quobi Snap，再重新打开。\n\n"
                     "如果开关已经打开仍无法截图，列表可能关联了旧版本：移除旧条目，再添加当前应用。"
                     "可用“显示当前应用”确认安装位置。"),
      {QStringLiteral("打开系统设置"), QStringLiteral("显示当前应用"), QStringLiteral("取消")},
      AlertRequest::Style::Warning,
      -1,
      nullptr});
  showingPermissionHelp_ = false;
  // Answer 0 opens the permission settings and answer 1 reveals the application file; any other
  // answer does nothing.
  if (answer == 0) {
    context_.platform.desktop.openUrl(screen_.permissionSettingsAddress());
  } else if (answer == 1) {
    context_.platform.desktop.revealFile(QCoreApplication::applicationFilePath());
  }
}

// The tray icon's window (an embedded XEmbed client on X) is the status item, not a window of
// the application: hiding it takes it out of the tray for good.
static bool isStatusItemWindow(const QWidget *w) {
  // The check compares the widget's runtime class name.
  return std::strcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0;
}

void QSCaptureController::prepareCaptureFocus() {
  // Visible top-level windows are hidden so they do not appear in the snapshot. Skipped are the
  // desktop, the tray item, and windows the caller asked to include.
  for (QWidget *w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || w->windowType() == Qt::Desktop || isStatusItemWindow(w)) continue;
    if (captureWindowNumbers_.contains(windowNumber(w))) continue;
    // An open menu closes for the capture and stays closed.
    if (w->windowType() != Qt::Popup) hiddenForCapture_.emplace_back(w, w->geometry());
    w->hide();
  }
}

void QSCaptureController::restoreHiddenWindows() {
  // Moved out and cleared, so the list is empty even if showing a window starts another capture.
  std::vector<std::pair<QPointer<QWidget>, QRect>> hidden = std::move(hiddenForCapture_);
  hiddenForCapture_.clear();
  for (auto &[w, geometry] : hidden) {
    // Windows deleted meanwhile (null pointer) or shown again elsewhere are skipped. The saved
    // geometry is set before show.
    if (!w || w->isVisible()) continue;
    w->setGeometry(geometry);
    w->show();
  }
}

void QSCaptureController::captureWhenKeysReleased(const QString &session) {
  QPointer<QSCaptureController> self(this);
  // Each callback holds a guarded pointer and the session id, so one outliving the controller or
  // its session does nothing.
  auto isCurrent = [self, session] { return self && self->captureSession_ == session; };
  auto modifiers = [self]() -> uint32_t { return self && self->captureModifierFlags ? self->captureModifierFlags() : 0; };
  auto scheduler = [self](double seconds, std::function<void()> block) {
    if (self) self->after(seconds, std::move(block));
  };
  // The watchdog's 15 s include the key wait.
  after(15, [self, session] {
    if (self && self->captureSession_ == session && self->snapshotsPending_)
      self->failSession(session, QStringLiteral("读取屏幕超时，请重新截图。"));
  });
  QSSelectionWhenKeysReleased(
      0, isCurrent, modifiers,
      [self, session](bool released) {
        if (!self) return;
        if (released)
          self->captureDisplaysForSession(session);
        else
          self->failSession(session, QStringLiteral("请松开快捷键后再试一次。"));
      },
      scheduler);
}

void QSCaptureController::captureDisplaysForSession(const QString &session) {
  // A stale session is ignored.
  if (captureSession_ != session) return;
  if (screen_.screens().empty()) return failSession(session, QStringLiteral("没有可用的显示器。"));
  QPointer<QSCaptureController> self(this);
  screen_.requestShareableContent([self, session](std::optional<ShareableContent> content, std::optional<QSError> error) {
    // The content callback may arrive off the main thread. It is moved to the main thread before
    // touching state, and the session is checked again there.
    QSSelectionPerformOnMain([self, session, content = std::move(content), error = std::move(error)]() mutable {
      if (self && self->captureSession_ == session) self->contentArrived(session, std::move(content), std::move(error));
    });
  });
}

void QSCaptureController::contentArrived(const QString &session, std::optional<ShareableContent> content,
                                         std::optional<QSError> error) {
  // Neither content nor error counts as a failure too, with its own message.
  if (!content && !error)
    return failSession(session, QStringLiteral("无法读取屏幕，请检查屏幕录制权限并重新打开应用。"));
  if (error) return failSession(session, *error);
  std::vector<CaptureDisplay> descriptors = screen_.screens();
  std::vector<CaptureDisplay> matched;
  // Each display the screen service lists must be found by id in the content. If any is missing,
  // the capture fails rather than showing a partial desktop.
  for (const CaptureDisplay &d : descriptors) {
    auto found = std::find_if(content->displays.begin(), content->displays.end(),
                              [&](const CaptureDisplay &c) { return c.id == d.id; });
    if (found == content->displays.end())
      return failSession(session, QStringLiteral("显示器已断开或暂时无法采集，请重新截图。"));
    matched.push_back(*found);
  }
  const int64_t self = QCoreApplication::applicationPid();
  std::vector<int64_t> excluded;
  // Our own process is excluded from the pixels only when the content lists it as an application.
  for (int64_t pid : content->applications)
    if (pid == self) excluded.push_back(pid);
  std::vector<uint64_t> excepted;
  QHash<quint64, CaptureWindow> byNumber;
  for (const CaptureWindow &w : content->windows) {
    byNumber.insert(w.number, w);
    // Our windows that the caller asked to include are excepted from that exclusion.
    if (w.pid == self && captureWindowNumbers_.contains(w.number)) excepted.push_back(w.number);
  }
  // The content's windows are the window list, front to back, read once for this capture and
  // shared by every display (a second read costs a round trip per window).
  const std::vector<CaptureWindow> &ordered = content->windows;
  // Shared by every display's callback: filled has one slot per display, in display order, and
  // remaining counts the displays still missing.
  struct Pending {
    std::vector<std::optional<QSDisplaySnapshot>> filled;
    size_t remaining;
  };
  auto pending = std::make_shared<Pending>(Pending{std::vector<std::optional<QSDisplaySnapshot>>(matched.size()), matched.size()});
  QPointer<QSCaptureController> controller(this);
  for (size_t i = 0; i < matched.size(); ++i) {
    QSDisplaySnapshot base;
    base.display = matched[i];
    base.windows = QSDesktopWindowCandidates(byNumber, ordered, &captureWindowNumbers_, matched[i].root);
    // Pixels only: the overlay is made from them at once, and the PNG is encoded when asked for.
    QSDesktopSnapshotPixels(screen_, matched[i], excluded, excepted,
                            [controller, session, pending, i, base](QImage pixels, std::optional<QSError> error) mutable {
                              QSSelectionPerformOnMain([controller, session, pending, i, base = std::move(base),
                                                        pixels = std::move(pixels), error = std::move(error)]() mutable {
                                // Snapshots of a cancelled or replaced session are dropped.
                                if (!controller || controller->captureSession_ != session) return;
                                if (error) return controller->failSession(session, *error);
                                if (pixels.isNull())
                                  return controller->failSession(session, QStringLiteral("无法生成屏幕快照。"));
                                // A second delivery for an already filled display returns before
                                // the countdown, so each display counts once.
                                if (pending->filled[i]) return;
                                base.image = std::move(pixels);
                                pending->filled[i] = std::move(base);
                                // Only the last display to arrive assembles the snapshots, in the
                                // order of matched, and shows them.
                                if (--pending->remaining > 0) return;
                                std::vector<QSDisplaySnapshot> snapshots;
                                for (auto &one : pending->filled) snapshots.push_back(std::move(*one));
                                controller->showFrozenScreens(std::move(snapshots), session);
                              });
                            });
  }
}

void QSCaptureController::showFrozenScreens(std::vector<QSDisplaySnapshot> snapshots, const QString &session) {
  if (captureSession_ != session) return;
  std::vector<Overlay> editors;
  QPointF mouse = screen_.mouseLocation();
  // Index of the first display whose frame contains the pointer; −1 when none does.
  int remembered = -1;
  QPointer<QSCaptureController> self(this);
  for (QSDisplaySnapshot &snapshot : snapshots) {
    QSError error;
    std::unique_ptr<QSImageEditorController> editor = QSImageEditorController::createFromImage(snapshot.image, &error);
    // One editor that cannot be made aborts all of them. The ones already made are cancelled with
    // onClose cleared, so cancelling them cannot re-enter cancelCapture.
    if (!editor) {
      for (Overlay &o : editors) {
        o.editor->onClose = nullptr;
        o.editor->cancel();
        release(o.editor);
      }
      return failSession(session, error);
    }
    editor->setDesktop(&context_.platform.desktop);
    editor->setPresenter(&context_.platform.presenter);
    // A tool configuration applied earlier is given to every new editor.
    if (hasToolConfiguration_) editor->applyToolConfiguration(toolConfiguration_);
    configureUserActionsForEditor(editor.get());
    editor->prepareOverlayInFrame(snapshot.display.root);
    editor->setWindowCandidates(snapshot.windows);
    // Closing any overlay of the current session cancels the whole capture, every other display's
    // overlay with it.
    editor->onClose = [self, session] {
      if (self && self->captureSession_ == session) self->cancelCapture();
    };
    configurePinActionForEditor(editor.get());
    if (remembered < 0 && snapshot.display.root.contains(mouse)) remembered = static_cast<int>(editors.size());
    // The editor shares the pixels (nothing is copied); the snapshot keeps them for its PNG.
    editors.push_back(Overlay{editor.release(), std::move(snapshot), -1});
  }
  // The overlays are stored before snapshotsPending_ is cleared, so the watchdog can no longer
  // fire for this session.
  overlays_ = std::move(editors);
  snapshotsPending_ = false;
  // A capture started from an open menu closes it.
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *menu = qobject_cast<QMenu *>(w); menu && menu->isVisible()) menu->close();
  // The overlay under the pointer is shown last, so its display has the key window.
  int shown = 0;
  // shownIndex records the order in which overlays were shown. The one under the pointer is
  // skipped here and shown last, below.
  for (size_t i = 0; i < overlays_.size(); ++i) {
    if (static_cast<int>(i) == remembered) continue;
    overlays_[i].shownIndex = shown++;
    overlays_[i].editor->show();
  }
  if (remembered >= 0) {
    overlays_[static_cast<size_t>(remembered)].shownIndex = shown++;
    overlays_[static_cast<size_t>(remembered)].editor->show();
  }
  changed();
}

void QSCaptureController::failSession(const QString &session, const QString &message) {
  failSession(session, captureError(message));
}

void QSCaptureController::failSession(const QString &session, const QSError &error) {
  // A failure for a session that is no longer current, for example a late watchdog, is ignored.
  if (captureSession_ != session) return;
  cancelCapture();
  showError(error);
}

void QSCaptureController::showError(const std::optional<QSError> &error) {
  // An error with an empty message gets the generic text.
  QString text = error && !error->message.isEmpty() ? error->message : QStringLiteral("无法冻结屏幕，请重试。");
  context_.platform.presenter.runAlert(
      AlertRequest{QStringLiteral("截图未完成"), text, {QStringLiteral("知道了")}, AlertRequest::Style::Warning, -1, nullptr});
}

void QSCaptureController::cancelCapture() {
  // Whether a session was running decides below whether windows are restored and the previous
  // application is reactivated.
  bool running = !captureSession_.isNull();
  captureSession_ = QString();
  captureWindowNumbers_.clear();
  snapshotsPending_ = false;
  overlaysSuspended_ = false;
  suspendedEditor_ = nullptr;
  // The overlays are moved out and the state cleared before any editor is cancelled, so the cancel
  // sees no session. onClose is cleared for the same reason.
  std::vector<Overlay> overlays = std::move(overlays_);
  overlays_.clear();
  for (Overlay &o : overlays) {
    o.editor->onClose = nullptr;
    o.editor->cancel();
    release(o.editor);
  }
  // The remembered application is taken and cleared even when no session was running.
  std::optional<FrontApplication> previous = std::move(previousApplication_);
  previousApplication_.reset();
  if (!running) return;
  restoreHiddenWindows();
  if (previous) screen_.reactivate(*previous);
  changed();
}

void QSCaptureController::screenParametersChanged() {
  if (!captureSession_.isNull()) failSession(captureSession_, QStringLiteral("显示器配置已变化，请重新截图。"));
}

// ---- normal editors

bool QSCaptureController::showEditorForPNGFile(const QString &path, QSError *error) {
  return showEditorMadeBy([&path](QSError *e) { return QSImageEditorController::createFromFile(path, e); }, error);
}

bool QSCaptureController::showEditorForPNGData(const QByteArray &data, QSError *error) {
  return showEditorMadeBy([&data](QSError *e) { return QSImageEditorController::create(data, e); }, error);
}

bool QSCaptureController::showEditorMadeBy(
    const std::function<std::unique_ptr<QSImageEditorController>(QSError *)> &make, QSError *error) {
  // An open editor is brought forward and counts as success; make is not called.
  if (editor_) {
    editor_->show();
    return true;
  }
  if (!captureSession_.isNull()) {
    if (error) *error = captureError(QStringLiteral("请先完成或取消当前截图。"));
    return false;
  }
  std::unique_ptr<QSImageEditorController> editor = make(error);
  if (!editor) return false;
  presentImageEditor(std::move(editor));
  return true;
}

void QSCaptureController::presentImageEditor(std::unique_ptr<QSImageEditorController> editor) {
  // The controller owns the editor as a raw pointer until onClose releases it.
  editor_ = editor.release();
  editor_->setDesktop(&context_.platform.desktop);
  editor_->setPresenter(&context_.platform.presenter);
  if (hasToolConfiguration_) editor_->applyToolConfiguration(toolConfiguration_);
  configurePinActionForEditor(editor_);
  configureUserActionsForEditor(editor_);
  QPointer<QSCaptureController> self(this);
  QSImageEditorController *mine = editor_;
  // The closed editor is compared with editor_, so a late close from an editor that was replaced
  // cannot clear the current one.
  editor_->onClose = [self, mine] {
    if (!self || self->editor_ != mine) return;
    self->editor_ = nullptr;
    release(mine);
    self->changed();
  };
  editor_->show();
  changed();
}

void QSCaptureController::showEditingNotice(const QString &text) {
  for (QSImageEditorController *e : toolConfigurationEditors()) e->showPluginMessage(text);
}

// ---- callbacks

void QSCaptureController::configureUserActionsForEditor(QSImageEditorController *e) {
  e->onUserToolV2 = onUserToolV2;
  e->onOCR = onOCR;
  e->onTranslate = onTranslate;
  e->onScrollCapture = onScrollCapture;
  e->onPluginContextClosed = onPluginContextClosed;
  e->setPluginIcons(pluginIcons_);
}

void QSCaptureController::configurePinActionForEditor(QSImageEditorController *e) {
  // Without a host callback, pinning is switched off on the editor.
  if (!onPinPNGData) {
    e->onPinPNGData = nullptr;
    return;
  }
  QPointer<QSCaptureController> self(this);
  QPointer<QSImageEditorController> editor(e);
  // Guarded pointers make the action return false once the controller or editor is gone, or the
  // host callback is cleared.
  e->onPinPNGData = [self, editor](const QByteArray &png) {
    if (!self || !editor || !self->onPinPNGData) return false;
    return self->onPinPNGData(png, editor->pinScreenFrame());
  };
}

void QSCaptureController::setPluginIcons(const QSPluginIcons &icons) {
  pluginIcons_ = icons;
  callbacksChanged();
}

// Pushes the current callbacks and plugin icons again to every overlay and the normal editor.
void QSCaptureController::callbacksChanged() {
  for (QSImageEditorController *e : toolConfigurationEditors()) {
    configureUserActionsForEditor(e);
    configurePinActionForEditor(e);
  }
}

// ---- tool configuration, two phases

std::vector<QSImageEditorController *> QSCaptureController::toolConfigurationEditors() const {
  std::vector<QSImageEditorController *> out;
  for (const Overlay &o : overlays_) out.push_back(o.editor);
  // The normal editor comes after the overlays and is listed once even if it is also an overlay.
  if (editor_ && std::find(out.begin(), out.end(), editor_) == out.end()) out.push_back(editor_);
  return out;
}

bool QSCaptureController::canApplyToolConfiguration(const QSJson &document, QSError *error) {
  requireMainThread("Tool configuration must be applied on the main thread");
  for (QSImageEditorController *e : toolConfigurationEditors())
    if (!e->canApplyToolConfiguration(document, error)) return false;
  return true;
}

void QSCaptureController::applyToolConfiguration(const QSJson &document) {
  requireMainThread("Tool configuration must be applied on the main thread");
  std::vector<QSImageEditorController *> editors = toolConfigurationEditors();
  JsonArray staged;
  // Phase one: each editor prepares its publication. One refusal discards the prepared ones on
  // every editor, and nothing is committed.
  for (QSImageEditorController *e : editors) {
    std::optional<Json> answer = e->preparedToolConfigurationPublication(document, nullptr);
    if (!answer) {
      // An editor that cannot take the change stops it for every editor.
      for (QSImageEditorController *other : editors) other->discardToolConfigurationPublication();
      return;
    }
    staged.push_back(*answer);
  }
  if (!staged.empty()) {
    CoreString request = QSEditJSON(Json(std::move(staged)));
    // Phase two: all staged answers go to the core in one request. The request is released after
    // the call, and only a result of 1 counts as committed.
    int32_t committed = capture_toolbar_config_commit_many(request);
    core_release(request);
    if (committed != 1) {
      for (QSImageEditorController *e : editors) e->discardToolConfigurationPublication();
      return;
    }
  }
  // Only after a commit, or when no editor staged anything, does every editor complete. The
  // document is then kept for editors made later.
  for (QSImageEditorController *e : editors) e->completeToolConfigurationPublication(document);
  toolConfiguration_ = document;
  hasToolConfiguration_ = true;
}

void QSCaptureController::discardToolConfigurationPublication() {
  for (QSImageEditorController *e : toolConfigurationEditors()) e->discardToolConfigurationPublication();
}

// ---- scrolling hand-off

bool QSCaptureController::suspendCaptureForEditor(QSImageEditing *editing, QSError *error) {
  auto *editor = editing ? qobject_cast<QSImageEditorController *>(editing->editorObject()) : nullptr;
  bool ours = editor && std::any_of(overlays_.begin(), overlays_.end(), [editor](const Overlay &o) { return o.editor == editor; });
  // Only an overlay editor of the current session may suspend it, once snapshots are shown and
  // while nothing is suspended yet.
  if (captureSession_.isNull() || snapshotsPending_ || overlaysSuspended_ || !ours) {
    if (error) *error = captureError(QStringLiteral("请先选择一个截图区域，再开始滚动截图。"));
    return false;
  }
  overlaysSuspended_ = true;
  suspendedEditor_ = editor;
  for (Overlay &o : overlays_)
    if (QWidget *w = o.editor->window()) w->hide();
  if (previousApplication_) screen_.reactivate(*previousApplication_);
  return true;
}

void QSCaptureController::resumeSuspendedCapture() {
  if (!overlaysSuspended_) return;
  overlaysSuspended_ = false;
  // The suspension is cleared before the session check, so a call after the capture ended only
  // resets it.
  auto *suspended = qobject_cast<QSImageEditorController *>(suspendedEditor_.data());
  suspendedEditor_ = nullptr;
  if (captureSession_.isNull()) return;
  for (Overlay &o : overlays_)
    if (o.editor != suspended)
      if (QWidget *w = o.editor->window()) w->show();
  // The suspended editor is shown after the others so it ends up in front.
  if (suspended) suspended->show();
}

bool QSCaptureController::completeSuspendedCaptureWithPNGData(const QByteArray &png, QSError *error) {
  // The result replaces the capture only while that capture is still running and suspended.
  if (captureSession_.isNull() || !overlaysSuspended_) {
    if (error) *error = captureError(QStringLiteral("原截图已经结束，滚动结果未替换当前编辑。"));
    return false;
  }
  // The new editor is made first, so undecodable PNG data leaves the suspended capture as it was.
  std::unique_ptr<QSImageEditorController> editor = QSImageEditorController::create(png, error);
  if (!editor) return false;
  if (editor_) {
    // An open normal editor is closed without its onClose, making room for the single normal
    // editor.
    editor_->onClose = nullptr;
    editor_->cancel();
    release(editor_);
    editor_ = nullptr;
  }
  // Ends the capture: releases the overlays, restores hidden windows and reactivates the previous
  // application, then shows the result.
  cancelCapture();
  presentImageEditor(std::move(editor));
  return true;
}

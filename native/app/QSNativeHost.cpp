/*
 * Runs the tray application's lifetime: applicationDidFinishLaunching builds every controller from
 * the factory in a fixed order, wires their callbacks back to the host through weak pointers, runs
 * the core self-check and shows the status menu. Most commands log a command and sender pair, then
 * pass gates on a pending quit, a pending update installation, a busy capture or an open file
 * panel before reaching a controller. Menu enablement is recomputed in updateRecordingState and
 * updatePinCapability whenever capture, recording or pin state changes. Quitting is staged: the
 * recording side answers first, then plug-ins shut down, under a deadline so a silent stage cannot
 * block every later quit.
 */
#include "native/app/QSNativeHost.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QThread>
#include <QTimer>

#include "native/app/QSCoreSelfCheck.h"
#include "native/app/QSStatusIcon.h"
#include "native/app/QSTestDriver.h"
#include "native/settings/QSSettingsSmoke.h"
#include "platform/appearance.h"
#include "platform/clock.h"
#include "platform/defaults_suite.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/notification_center.h"
#include "platform/platform.h"
#include "platform/presenter.h"
#include "platform/status_item.h"
#include "platform/window_levels.h"

using namespace qs::platform;

// One quit attempt and its two completions.
struct QSTerminationAttempt {
  // Set by endAttempt; once set, late completions of the plug-in stage do nothing.
  bool finished = false;
  // The verdict returned directly when both stages complete inside applicationShouldTerminate.
  bool allowed = false;
  // Set once applicationShouldTerminate has returned Later, so the completions must call
  // replyToTermination themselves.
  bool answeredLater = false;
  bool recordingAnswered = false;  // the plug-in stage has started
  bool givenUp = false;            // overdue: whatever answers now is ignored
  // The clock timer of the overdue check; 0 means none is pending, and endAttempt cancels it.
  Clock::TimerId deadline = 0;
};

// Called only from the constructor, and only when a test driver is given.
void QSRegisterHostDriverHooks(QSTestDriver &driver, QSNativeHost &host);

// Only stores its inputs; no controller exists until applicationDidFinishLaunching, which is why
// launched_ gates quit handling.
QSNativeHost::QSNativeHost(Platform &platform, QSControllerFactory factory, QSLaunchFlags flags, QSTestDriver *driver,
                           QObject *parent)
    : QObject(parent), platform_(platform), factory_(std::move(factory)), flags_(std::move(flags)), driver_(driver) {
  if (driver_) QSRegisterHostDriverHooks(*driver_, *this);
}

// Removing both observations keeps notifications from calling into a destroyed host.
QSNativeHost::~QSNativeHost() {
  platform_.notifications.remove(updateObservation_);
  platform_.notifications.remove(pluginsObservation_);
}

// commands_ keeps each logged command and its sender in arrival order, including commands that are
// later refused.
void QSNativeHost::record(const QString &command, const QString &sender) { commands_.push_back({command, sender}); }

// A warning alert with one button and no completion, used by the quit and draft-save paths.
void QSNativeHost::runAlert(const QString &message, const QString &informative, const QString &button) {
  platform_.presenter.runAlert(AlertRequest{message, informative, {button}, AlertRequest::Style::Warning, -1, nullptr});
}

// ---- start-up

void QSNativeHost::applicationDidFinishLaunching() {
  // The numbered steps depend on their order: the settings suite and context exist before any
  // controller, and every controller exists before installCallbacks reads them.
  const Environment &env = platform_.environment;
  // 1-2. A tray application: closing its last window never quits it.
  QCoreApplication *app = QCoreApplication::instance();
  if (auto *gui = qobject_cast<QGuiApplication *>(app)) gui->setQuitOnLastWindowClosed(false);

  // 3. The one settings suite.
  defaultsDomain_ = QSRuntimeDefaultsDomain(platform_.bundle, env);
  // context_ holds references to platform_ and *defaults_, so the suite must be created before the
  // context and kept while controllers use it.
  defaults_ = std::make_unique<DefaultsSuite>(defaultsDomain_, QSSuiteFolder(env), &platform_.notifications);
  context_ = std::make_unique<QSHostContext>(QSHostContext{platform_, *defaults_, driver_});

  // 4. Pinned images, capture, tool registry.
  pinned_ = factory_.pinnedImages(*context_);
  capture_ = factory_.captureController(*context_);
  registry_ = factory_.toolRegistry(*context_);
  // The capture controller takes the registry's current snapshot now; later changes reach it
  // through registry_->applyChange, set in installCallbacks.
  capture_->applyToolConfiguration(registry_->snapshot());
  // Needs pinned_, registry_ and capture_ already built: it reads the registry and, through
  // updatePinCapability, writes a capture_ callback.
  applyPinToolConfiguration();

  // 5. Recording and updates.
  recording_ = factory_.recording(*context_);
  updates_ = factory_.updates(*context_);
  QPointer<QSNativeHost> self(this);
  // Runs fn at once on the host's thread or queues it there from any other thread, and runs
  // nothing once the host is gone, so observer callbacks touch host state only on its thread.
  auto onMain = [self](std::function<void()> fn) {
    if (!self) return;
    if (QThread::currentThread() == self->thread())
      fn();
    else
      QMetaObject::invokeMethod(self, std::move(fn), Qt::QueuedConnection);
  };
  // A change of update state recomputes the menu, since a pending update installation disables the
  // capture, open image and recording items.
  updateObservation_ = platform_.notifications.observe(notifications::kUpdateStateDidChange, updates_.get(), this,
                                                       [self, onMain](const Notification &) {
                                                         onMain([self] {
                                                           if (self) self->updateRecordingState();
                                                         });
                                                       });

  // 6. Plug-ins and text tools.
  pluginRoot_ = QSPluginRoot(platform_.bundle, env);
  draftsRoot_ = QSDraftsRoot(platform_.bundle, env);
  workerPath_ = platform_.bundle.workerPath();
  // Built against *registry_, so the registry from step 4 must already exist.
  plugins_ = factory_.userPlugins(*context_, *registry_, pluginRoot_, workerPath_);
  textTools_ = factory_.textTools(*context_);
  // From here applicationShouldTerminate and endSession treat the controllers as present; quits
  // arriving earlier finish at once.
  launched_ = true;

  // 7. Callbacks, each holding the host weakly.
  installCallbacks();
  pluginsObservation_ = platform_.notifications.observe(notifications::kUserPluginsDidChange, plugins_.get(), this,
                                                        [self, onMain](const Notification &) {
                                                          onMain([self] {
                                                            if (self) self->userPluginsChanged();
                                                          });
                                                        });

  // 8-9. Updates and hot keys start unless the settings self-test runs.
  if (!flags_.smoke) updates_->start();
  // Hot-key capture goes through capture(), so the same gates as the menu apply, and the sender
  // "hotKey" marks it in commands_.
  shortcuts_ = factory_.globalShortcuts(*context_, [self] {
    if (self) self->capture(QStringLiteral("hotKey"));
  });
  shortcuts_->onRecord = [self] {
    if (self) self->startRecording(QStringLiteral("hotKey"));
  };
  shortcuts_->onStop = [self] {
    if (self) self->stopRecording(QStringLiteral("hotKey"));
  };
  // Registration errors reach the settings window only while it exists; showPreferences copies the
  // current error in when it creates one.
  shortcuts_->onStatusChanged = [self](const QString &message) {
    if (self && self->preferences_) self->preferences_->setShortcutRegistrationError(message);
  };
  if (!flags_.smoke) shortcuts_->start();

  // 10. The saved appearance.
  applyAppearance(defaults_->stringValue(QStringLiteral("appearance"), QStringLiteral("system")), &platform_.notifications);

  // 11-12. Core self-check and the report.
  diagnostics_ = QSRunCoreSelfCheck();
  report_ = Json(JsonObject{{u"coreAction", diagnostics_}, {u"defaultsDomain", json(defaultsDomain_)}});
  // An unset variable gives a null path and skips folder creation; an empty value still tries
  // makeFolders, but writeReport then writes nothing because it checks isEmpty.
  outputDirectory_ = env.value(QStringLiteral("QUOBISNAP_NATIVE_OUTPUT"));
  if (!outputDirectory_.isNull()) {
    QString error;
    // Failure is only logged; launch continues, and writeReport still tries the same directory
    // later.
    if (!makeFolders(outputDirectory_, &error))
      logLine(QStringLiteral("The self-test output folder cannot be created (%1); no report will be written.").arg(error));
  }

  // 13-14. The status item and its menu.
  buildStatusMenu();
  updatePinCapability();
  updateRecordingState();

  // 15. The first load of the installed plug-ins.
  plugins_->loadInstalledPlugins([](std::optional<QSError> error) {
    if (error) logLine(QStringLiteral("Unable to load all user plugins: %1").arg(error->message));
  });

  // 16. The settings self-test, or one launch action.
  if (flags_.smoke) {
    if (factory_.settingsSmoke) factory_.settingsSmoke(*this);
  } else {
    performLaunchAction(flags_, QStringLiteral("launch"));
  }
  // The driver starts last, after the launch action, so its script sees a fully built host.
  if (driver_) driver_->start();
}

// Each callback captures a QPointer and does nothing once the host is destroyed.
void QSNativeHost::installCallbacks() {
  QPointer<QSNativeHost> self(this);
  plugins_->windowForCapture = [self](int session) -> QWidget * {
    if (!self) return nullptr;
    // The raw editor pointer is used only while the matching entry in pluginEditorObjects_ is
    // still non-null.
    QSImageEditing *editor = self->pluginEditorObjects_.value(session) ? self->pluginEditors_.value(session) : nullptr;
    return editor ? editor->window() : nullptr;
  };
  plugins_->documentChanged = [self](int session) {
    if (!self || !self->pluginEditorObjects_.value(session)) return;
    QSImageEditing *editor = self->pluginEditors_.value(session);
    // The completion message appears only when the editor reports that it refreshed its document
    // for this session.
    if (editor && editor->refreshPluginDocumentForSession(session)) editor->showPluginMessage(QStringLiteral("插件处理完成。"));
  };
  // The result is in its own window: "插件正在处理…" no longer holds.
  plugins_->resultArrived = [self](int session) {
    if (!self || !self->pluginEditorObjects_.value(session)) return;
    if (QSImageEditing *editor = self->pluginEditors_.value(session)) editor->showPluginMessage(QString());
  };
  // Returns whether the plug-in accepted the tool, and false once the host is gone.
  capture_->onUserToolV2 = [self](QSImageEditing *editor, const QString &tool, const QString &payload, int session) {
    return self ? self->runUserTool(tool, payload, session, editor) : false;
  };
  capture_->onOCR = [self](QSImageEditing *editor) {
    if (self) self->runTextToolInEditor(editor, false);
  };
  capture_->onTranslate = [self](QSImageEditing *editor) {
    if (self) self->runTextToolInEditor(editor, true);
  };
  // No editor offers scrolling capture: the host gives no callback for it.
  capture_->onScrollCapture = nullptr;
  // A closing plug-in context ends the plug-in capture bound to it and drops its entries from all
  // three maps, then cancels text tools owned by the context even when no plug-in session was
  // bound.
  capture_->onPluginContextClosed = [self](const QString &context) {
    if (!self) return;
    auto it = self->pluginCaptures_.find(context);
    if (it != self->pluginCaptures_.end()) {
      int session = it.value();
      self->plugins_->closeCapture(session);
      self->pluginEditors_.remove(session);
      self->pluginEditorObjects_.remove(session);
      self->pluginCaptures_.erase(it);
    }
    self->textTools_->cancelForOwner(context);
  };
  // Registry changes are two-phase: capture_ vets the candidate first, then either discards its
  // prepared publication or applies the snapshot, and the pin switch follows the same snapshot.
  registry_->prepareChange = [self](const QSJson &candidate, QSError *error) {
    return self ? self->capture_->canApplyToolConfiguration(candidate, error) : false;
  };
  registry_->discardChange = [self] {
    if (self) self->capture_->discardToolConfigurationPublication();
  };
  registry_->applyChange = [self](const QSJson &snapshot) {
    if (!self) return;
    self->capture_->applyToolConfiguration(snapshot);
    self->applyPinToolConfiguration();
  };
  // Lets the update controller ask whether a capture, recording, file panel, plug-in or scroll
  // capture is in progress.
  updates_->isOperationBusy = [self] { return self ? self->isOperationBusy() : false; };
  pinned_->onShortcutStatus = [self](const QString &message) {
    if (self && self->preferences_) self->preferences_->setPinShortcutRegistrationError(message);
  };
  // The windows a capture includes: the visible pins plus the visible recording editors, re-read
  // on each call.
  capture_->includedWindowNumbers = [self] {
    QSWindowNumbers numbers;
    if (!self) return numbers;
    numbers.unite(self->pinned_->visibleWindowNumbers());
    numbers.unite(self->recording_->visibleEditorWindowNumbers());
    return numbers;
  };
  // On each capture state change the menu is refreshed, a scroll capture is cancelled once capture
  // is no longer busy, and pins and updates learn the new state.
  capture_->onStateChange = [self] {
    if (!self) return;
    self->updateRecordingState();
    if (!self->capture_->busy() && self->scrollCapture_) self->scrollCapture_->cancel();
    self->pinned_->setCaptureActive(self->capture_->busy());
    self->updates_->operationStateDidChange();
  };
  // updatePinCapability already ran in step 4; running it again calls capture_->callbacksChanged
  // after the callbacks above are in place.
  updatePinCapability();
  recording_->onStateChange = [self] {
    if (!self) return;
    self->updateRecordingState();
    self->updates_->operationStateDidChange();
  };
}

// Each item calls its command with the sender "menu"; the member pointer lets one lambda shape
// serve every void command.
QAction *QSNativeHost::addMenuItem(const QString &title, void (QSNativeHost::*command)(const QString &)) {
  QAction *action = menu_->addAction(title);
  connect(action, &QAction::triggered, this, [this, command] { (this->*command)(QStringLiteral("menu")); });
  return action;
}

void QSNativeHost::buildStatusMenu() {
  statusItem_ = std::make_unique<StatusItem>();
  statusItem_->setIcon(QSStatusIcon());
  statusItem_->setAccessibleName(QStringLiteral("Quobi Snap"));
  statusItem_->setToolTip(QStringLiteral("Quobi Snap"));
  menu_ = std::make_unique<QMenu>();
  menu_->setTitle(QStringLiteral("Quobi Snap"));
  menu_->setObjectName(QStringLiteral("statusMenu"));

  // The actions kept in members are the ones updateRecordingState enables and retitles.
  captureMenuItem_ = addMenuItem(QStringLiteral("截图…"), &QSNativeHost::capture);
  menu_->addSeparator();
  openImageMenuItem_ = addMenuItem(QStringLiteral("打开图片标注…"), &QSNativeHost::openImage);
  menu_->addSeparator();
  // kQSPinMenuTag in the action data marks the four pin items that updatePinCapability enables or
  // disables together.
  addMenuItem(QStringLiteral("隐藏/恢复贴图"), &QSNativeHost::togglePinnedImages)->setData(kQSPinMenuTag);
  addMenuItem(QStringLiteral("恢复所有隐藏贴图"), &QSNativeHost::restorePinnedImages)->setData(kQSPinMenuTag);
  addMenuItem(QStringLiteral("解除贴图鼠标穿透"), &QSNativeHost::unlockPinnedImages)->setData(kQSPinMenuTag);
  addMenuItem(QStringLiteral("关闭所有贴图"), &QSNativeHost::closePinnedImages)->setData(kQSPinMenuTag);
  menu_->addSeparator();
  recordMenuItem_ = addMenuItem(QStringLiteral("开始录屏…"), &QSNativeHost::startRecording);
  stopMenuItem_ = addMenuItem(QStringLiteral("停止录屏并编辑"), &QSNativeHost::stopRecording);
  resumeMenuItem_ = addMenuItem(QStringLiteral("继续编辑上次录屏…"), &QSNativeHost::resumeRecordingDraft);
  menu_->addSeparator();
  addMenuItem(QStringLiteral("设置…"), &QSNativeHost::showPreferences)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  menu_->addSeparator();
  // Quit is added directly because terminate returns a reply and so does not fit addMenuItem's
  // command type.
  QAction *quit = menu_->addAction(QStringLiteral("退出 Quobi Snap"));
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(quit, &QAction::triggered, this, [this] { terminate(QStringLiteral("menu")); });
  // Makes Ctrl+, and Ctrl+Q appear next to their items in the tray menu.
  for (QAction *action : menu_->actions()) action->setShortcutVisibleInContextMenu(true);

  statusItem_->setMenu(menu_.get());
  statusItem_->show();
}

// Runs at most one action, in the priority open image, capture, resume recording, settings; with
// no flag set it does nothing.
void QSNativeHost::performLaunchAction(const QSLaunchFlags &flags, const QString &sender) {
  if (flags.openImage) {
    // "--open-image" wins even without a path; then nothing opens.
    if (flags.openImagePath.isNull()) return;
    QSError error;
    if (!capture_->showEditorForPNGFile(flags.openImagePath, &error))
      platform_.presenter.runAlert(AlertRequest{error.message, QString(), {QStringLiteral("好")}, AlertRequest::Style::Warning, -1, nullptr});
  } else if (flags.capture) {
    capture(sender);
  } else if (flags.resumeRecording) {
    resumeRecordingDraft(sender);
  } else if (flags.preferences) {
    showPreferences(sender);
  }
}

// A second launch without action flags shows the settings window, as reopening the application
// does.
void QSNativeHost::handleSecondLaunch(const QStringList &arguments) {
  QSLaunchFlags flags = QSLaunchFlags::parse(arguments);
  if (flags.anyLaunchAction())
    performLaunchAction(flags, QStringLiteral("launch"));
  else
    applicationShouldHandleReopen();
}

void QSNativeHost::applicationShouldHandleReopen() { showPreferences(QStringLiteral("launch")); }

// ---- commands

void QSNativeHost::capture(const QString &sender) {
  record(QStringLiteral("capture:"), sender);
  // The command is logged even when refused; a pending quit, a pending update installation or a
  // running scroll capture drops it silently.
  if (terminationPending_ || updateInstallationPending() || scrollCaptureBusy()) return;
  capture_->capture();
}

void QSNativeHost::openImage(const QString &sender) {
  record(QStringLiteral("openImage:"), sender);
  if (terminationPending_ || updateInstallationPending() || scrollCaptureBusy()) return;
  // choosingImage_ holds while the panel is open, disabling the recording items and counting as
  // busy for updates; it is cleared again below.
  choosingImage_ = true;
  updateRecordingState();
  updates_->operationStateDidChange();
  PanelRequest request;
  request.kind = PanelRequest::Kind::Open;
  request.title = QStringLiteral("打开图片标注");
  request.prompt = QStringLiteral("标注图片");
  request.nameFilters = {QStringLiteral("图片 (*.png *.jpg *.jpeg *.PNG *.JPG *.JPEG)")};
  std::optional<QString> path = platform_.presenter.runPanel(request);
  // The gates are checked again because a quit or update installation may have begun while the
  // panel was open.
  if (path && !terminationPending_ && !updateInstallationPending()) {
    QSError error;
    if (!capture_->showEditorForPNGFile(*path, &error))
      platform_.presenter.runAlert(AlertRequest{error.message, QString(), {QStringLiteral("好")}, AlertRequest::Style::Warning, -1, nullptr});
  }
  choosingImage_ = false;
  updateRecordingState();
  updates_->operationStateDidChange();
}

// Shared gate for starting or resuming a recording; only a busy capture gets a visible notice, the
// other refusals are silent.
bool QSNativeHost::canOpenRecording() {
  if (terminationPending_ || updateInstallationPending() || choosingImage_) return false;
  if (capture_->busy()) {
    capture_->showEditingNotice(QStringLiteral("请先完成或取消当前截图，再打开录屏。"));
    return false;
  }
  return true;
}

void QSNativeHost::startRecording(const QString &sender) {
  record(QStringLiteral("startRecording:"), sender);
  if (!canOpenRecording()) return;
  recording_->startRecording();
}

void QSNativeHost::resumeRecordingDraft(const QString &sender) {
  record(QStringLiteral("resumeRecordingDraft:"), sender);
  if (!canOpenRecording()) return;
  recording_->resumeLastDraft();
}

// Not gated, so a recording can be stopped even while a quit or update installation is pending.
void QSNativeHost::stopRecording(const QString &sender) {
  record(QStringLiteral("stopRecording:"), sender);
  recording_->stopRecording();
}

void QSNativeHost::closePinnedImages(const QString &sender) {
  record(QStringLiteral("closePinnedImages:"), sender);
  pinned_->closeAll();
}

void QSNativeHost::togglePinnedImages(const QString &sender) {
  record(QStringLiteral("togglePinnedImages:"), sender);
  pinned_->toggleVisibility();
}

void QSNativeHost::restorePinnedImages(const QString &sender) {
  record(QStringLiteral("restorePinnedImages:"), sender);
  pinned_->restoreHiddenPins();
}

void QSNativeHost::unlockPinnedImages(const QString &sender) {
  record(QStringLiteral("unlockPinnedImages:"), sender);
  pinned_->disableClickThrough();
}

void QSNativeHost::showPreferences(const QString &sender) {
  record(QStringLiteral("showPreferences:"), sender);
  // Does nothing while quitting or when the factory supplies no settings window.
  if (terminationPending_ || !factory_.preferences) return;
  // The window controller is created once and reused; it is released only from its own onClose.
  if (!preferences_) {
    // The core version comes from the bundle info, with a fixed label when the key is absent.
    QString coreVersion = platform_.bundle.infoString(QStringLiteral("QuobiSnapCoreVersion")).value_or(QStringLiteral("开发版本"));
    preferences_ = factory_.preferences(*context_, coreVersion, diagnostics_);
    preferences_->setToolRegistryStore(registry_.get());
    preferences_->setUserPluginManager(plugins_.get());
    QPointer<QSNativeHost> self(this);
    preferences_->onClose = [self] {
      if (!self) return;
      self->shortcuts_->resume();
      self->pinned_->setShortcutsSuspended(false);
      // The controller is running this callback: release it on the next loop turn.
      if (QSPreferencesControlling *closing = self->preferences_.release())
        QTimer::singleShot(0, [closing] { delete closing; });
    };
    preferences_->onStartRecording = [self] {
      if (self) self->startRecording(QStringLiteral("menu"));
    };
    // While a shortcut is being recorded in the settings, both the global and the pin shortcuts
    // are suspended, and both resume when recording ends.
    preferences_->onShortcutRecordingChanged = [self](bool recording) {
      if (!self) return;
      if (recording)
        self->shortcuts_->suspend();
      else
        self->shortcuts_->resume();
      self->pinned_->setShortcutsSuspended(recording);
    };
    preferences_->onTerminate = [self] {
      if (self) self->terminate(QStringLiteral("menu"));
    };
    preferences_->onPinningEnabledChanged = [self](bool enabled) {
      if (!self) return;
      self->pinned_->setEnabled(enabled);
      self->updatePinCapability();
    };
    // Seeds errors reported before the window existed, since onStatusChanged forwards only while
    // preferences_ is set.
    preferences_->setShortcutRegistrationError(shortcuts_->registrationError());
    preferences_->setPinShortcutRegistrationError(pinned_->shortcutRegistrationError());
    preferences_->setUpdateController(updates_.get());
  }
  preferences_->show();
  // Each showing stores the window number in the report and rewrites the report.
  report_.set(u"windowNumber", Json(static_cast<double>(preferences_->windowNumber())));
  writeReport();
}

void QSNativeHost::writeReport() {
  // No output directory, unset or empty, means no report is written.
  if (outputDirectory_.isEmpty()) return;
  QSWriteSettingsReport(outputDirectory_, report_);
}

// ---- menu state

void QSNativeHost::updateRecordingState() {
  // Before buildStatusMenu there are no items to update.
  if (!menu_) return;
  bool installing = updateInstallationPending();
  // Example: with a capture busy, mayStart is false, so record and resume are disabled while
  // capture and open image stay enabled unless an update is installing.
  bool mayStart = !terminationPending_ && !capture_->busy() && !choosingImage_ && !installing;
  recordMenuItem_->setEnabled(mayStart && !recording_->busy());
  // While a recording is in progress the record item shows the recording's status text instead of
  // its label.
  recordMenuItem_->setText(recording_->captureInProgress() ? recording_->statusText() : QStringLiteral("开始录屏…"));
  stopMenuItem_->setEnabled(recording_->canStop());
  stopMenuItem_->setText(recording_->stopActionTitle());
  statusItem_->setToolTip(recording_->statusText());
  statusItem_->setTitle(recording_->statusItemTitle());
  resumeMenuItem_->setEnabled(!recording_->captureInProgress() && mayStart);
  captureMenuItem_->setEnabled(!installing);
  openImageMenuItem_->setEnabled(!installing);
}

// Takes the pin switch from the registry when it keeps the tool layout, otherwise from the
// settings suite, then passes it on to the capture callback and the pin menu items.
void QSNativeHost::applyPinToolConfiguration() {
  if (!registry_->keepsToolLayout()) {
    // No store keeps the tool layout yet: the settings keep the pin switch in the suite.
    pinned_->setEnabled(defaults_->boolValue(QStringLiteral("feature.pin.enabled")).value_or(true));
    updatePinCapability();
    return;
  }
  QSJson tools = registry_->toolsForGroup(QStringLiteral("screenshot"));
  if (tools.is_array()) {
    for (const QSJson &tool : tools.as_array()) {
      // Only the built-in pin tool counts; a missing enabled field turns pinning off, and when the
      // tool is not listed the current state is kept.
      if (stringOf(tool, u"id") != QStringLiteral("builtin.image.pin")) continue;
      const QSJson *enabled = tool.find(u"enabled");
      pinned_->setEnabled(enabled && enabled->as_bool());
      break;
    }
  }
  updatePinCapability();
}

// Capture can pin only while pinning is enabled: the PNG callback is set or cleared, capture_ is
// told its callbacks changed, then the tagged menu items follow.
void QSNativeHost::updatePinCapability() {
  if (pinned_->isEnabled()) {
    QPointer<QSNativeHost> self(this);
    capture_->onPinPNGData = [self](const QByteArray &png, const QRectF &frame) {
      if (!self) return false;
      QSError error;
      bool ok = self->pinned_->pinPNGData(png, frame, &error);
      // A pin failure is only logged, and false goes back to the capture controller.
      if (!ok) logLine(QStringLiteral("Unable to create pinned image: %1").arg(error.message));
      return ok;
    };
  } else {
    capture_->onPinPNGData = nullptr;
  }
  capture_->callbacksChanged();
  if (!menu_) return;
  for (QAction *action : menu_->actions())
    if (action->data().toInt() == kQSPinMenuTag) action->setEnabled(pinned_->isEnabled());
}

// Rebuilds the tool id to icon map from screenshot tools that name a plug-in, and hands it to
// capture only when it differs from the current one.
void QSNativeHost::userPluginsChanged() {
  QSPluginIcons icons;
  QSJson tools = registry_->toolsForGroup(QStringLiteral("screenshot"));
  if (tools.is_array()) {
    for (const QSJson &tool : tools.as_array()) {
      QString pluginId = stringOf(tool, u"pluginId");
      // Tools without a pluginId are skipped, and a plug-in without an icon gets no entry.
      if (pluginId.isNull()) continue;
      QImage icon = plugins_->iconForPlugin(pluginId);
      if (!icon.isNull()) icons.insert(stringOf(tool, u"id"), icon);
    }
  }
  if (capture_->pluginIcons() != icons) capture_->setPluginIcons(icons);
  updates_->operationStateDidChange();
}

// The update controller reaches this through isOperationBusy, so any of these activities counts as
// busy for it.
bool QSNativeHost::isOperationBusy() const {
  return capture_->busy() || recording_->busy() || choosingImage_ || plugins_->isBusy() || scrollCaptureBusy();
}

// ---- editor requests

bool QSNativeHost::runUserTool(const QString &tool, const QString &payload, int session, QSImageEditing *editor) {
  // The three maps are filled before invoking, so later plug-in callbacks and the closing of the
  // context can find the editor; the entries stay even when invocation fails.
  if (terminationPending_ || updateInstallationPending() || !editor) return false;
  pluginCaptures_.insert(editor->pluginContextIdentifier(), session);
  pluginEditors_.insert(session, editor);
  pluginEditorObjects_.insert(session, editor->editorObject());
  if (plugins_->invokeTool(tool, payload, session)) {
    editor->showPluginMessage(QStringLiteral("插件正在处理…"));
    return true;
  }
  // On refusal the editor shows the plug-in manager's status message.
  editor->showPluginMessage(plugins_->statusMessage());
  return false;
}

void QSNativeHost::runTextToolInEditor(QSImageEditing *editor, bool translate) {
  if (terminationPending_ || updateInstallationPending() || scrollCaptureBusy() || !editor) return;
  std::optional<QSError> error;
  // A PNG is required first; without one the editor shows its own error or a prompt to select an
  // area.
  std::optional<QByteArray> png = editor->capturePNGData(&error);
  if (!png) {
    editor->showPluginMessage(error ? error->message : QStringLiteral("请先选择截图区域。"));
    return;
  }
  // The snapshot taken now is what isCurrent compares against later.
  std::optional<QSJson> snapshot = editor->captureContentSnapshot();
  if (!snapshot) {
    editor->showPluginMessage(QStringLiteral("请先完成当前输入或标注操作。"));
    return;
  }
  QPointer<QObject> weakEditor(editor->editorObject());
  QSJson taken = *snapshot;
  // Tells the text tool whether its result still matches the editor: false once the editor object
  // is gone or its content differs from the snapshot taken here.
  auto isCurrent = [weakEditor, editor, taken] {
    if (!weakEditor) return false;
    std::optional<QSJson> now = editor->captureContentSnapshot();
    return now && *now == taken;
  };
  // Results belong to the editor's context, so onPluginContextClosed and scroll capture can cancel
  // them through cancelForOwner.
  textTools_->openPNGData(*png, editor->pluginContextIdentifier(), editor->window(), isCurrent, translate);
}

// Suspends the editor's capture, cancels the text tools and plug-in capture on its context, then
// hands the frame to a new scroll capture controller.
void QSNativeHost::startScrollingFromEditor(QSImageEditing *editor) {
  if (terminationPending_ || updateInstallationPending() || scrollCaptureBusy() || !editor || !factory_.scrollCapture) return;
  QRectF frame = editor->captureScreenFrame();
  std::optional<QSError> pngError;
  std::optional<QByteArray> png = editor->capturePNGData(&pngError);
  QSError error;
  // An empty frame, no PNG or a refused suspension all end here; the message prefers the
  // suspension error, then the PNG error, then a fixed prompt.
  if (frame.isEmpty() || !png || !capture_->suspendCaptureForEditor(editor, &error)) {
    QString message = !error.message.isEmpty() ? error.message : pngError ? pngError->message : QString();
    editor->showPluginMessage(message.isEmpty() ? QStringLiteral("请先选择截图区域。") : message);
    return;
  }
  QString context = editor->pluginContextIdentifier();
  textTools_->cancelForOwner(context);
  if (pluginCaptures_.contains(context)) plugins_->closeCapture(pluginCaptures_.value(context));
  QPointer<QSNativeHost> self(this);
  // Included windows here are the visible pins only, unlike capture's includedWindowNumbers, which
  // also adds recording editors.
  scrollCapture_ = factory_.scrollCapture(*context_, frame, [self] {
    return self ? self->pinned_->visibleWindowNumbers() : QSWindowNumbers();
  });
  // A null controller means the screen cannot be read: the suspended capture resumes and nothing
  // else changes.
  if (!scrollCapture_) {
    capture_->resumeSuspendedCapture();
    return;
  }
  QSScrollCaptureControlling *controller = scrollCapture_.get();
  controller->onStateChange = [self] {
    if (self) self->updates_->operationStateDidChange();
  };
  QPointer<QObject> weakEditor(editor->editorObject());
  controller->onCompletion = [self, controller, weakEditor, editor](std::optional<QByteArray> data,
                                                                    std::optional<QSError> failure) {
    // Ignores completions from a controller that is no longer the current one, such as one
    // detached during a quit.
    if (!self || self->scrollCapture_.get() != controller) return;
    // The controller is running this callback: release it on a later loop turn.
    QSScrollCaptureControlling *finished = self->scrollCapture_.release();
    QTimer::singleShot(0, [finished] { delete finished; });
    QSError completionError;
    // A result the capture accepts replaces the suspended capture; any other outcome resumes the
    // original capture.
    if (data && self->capture_->completeSuspendedCaptureWithPNGData(*data, &completionError)) return;
    self->capture_->resumeSuspendedCapture();
    // Failures show a message only while the editor object lives, and a failure in
    // NSCocoaErrorDomain with code 3072 shows none.
    if (failure && !(failure->domain == QStringLiteral("NSCocoaErrorDomain") && failure->code == 3072) && weakEditor)
      editor->showPluginMessage(failure->message.isEmpty() ? QStringLiteral("滚动截图未完成，已保留原截图。")
                                                           : failure->message);
    self->updates_->operationStateDidChange();
  };
  controller->start();
}

// ---- termination

QSNativeHost::TerminateReply QSNativeHost::terminate(const QString &sender) {
  // Now finishes at once; Later leaves finishing to the staged completions; Cancel keeps the
  // application running.
  record(QStringLiteral("terminate:"), sender);
  TerminateReply reply = applicationShouldTerminate();
  if (reply == TerminateReply::Now) finishTermination();
  return reply;
}

void QSNativeHost::endSession(const QString &sender) {
  // A session end is handled once; without launched controllers or a recording in progress it is
  // an ordinary quit.
  if (terminated_ || sessionEnding_) return;
  if (!launched_ || !recording_->captureInProgress()) {
    terminate(sender);
    return;
  }
  record(QStringLiteral("endSession:"), sender);
  sessionEnding_ = true;
  QPointer<QSNativeHost> self(this);
  // Runs from whichever comes first, the recording finishing or the 4 s timer, and sessionEnding_
  // makes the second call do nothing; if the recording still runs or terminate refuses, it forces
  // finishTermination, while a Later reply waits for the staged protocol.
  auto quit = [self, sender] {
    if (!self || !self->sessionEnding_) return;
    self->sessionEnding_ = false;
    // Past the deadline nothing waits any more: no alert, no editor, the quit goes through.
    if (self->recording_->captureInProgress() || self->terminate(sender) == TerminateReply::Cancel)
      self->finishTermination();
  };
  recording_->finishForSessionEnd(quit);
  // The session waits about five seconds before it kills what is left; the file is written in
  // fragments, so what the recording wrote so far stays readable even if its end is cut short.
  QTimer::singleShot(4000, this, quit);
}

QSNativeHost::TerminateReply QSNativeHost::applicationShouldTerminate() {
  // Once terminated every further request answers Now, and finishTermination's own guard keeps it
  // from running twice.
  if (terminated_) return TerminateReply::Now;
  // A quit that arrives before start-up has created the controllers: nothing is open yet.
  if (!launched_) return TerminateReply::Now;
  // An update installation with a capture or recording busy refuses the quit with an alert.
  if (updateInstallationPending() && (capture_->busy() || recording_->busy())) {
    runAlert(QStringLiteral("请先完成当前编辑"), QStringLiteral("完成或关闭截图、录屏编辑后，再安装更新。当前内容会保留。"),
             QStringLiteral("继续使用"));
    return TerminateReply::Cancel;
  }
  if (recording_->captureInProgress()) {
    runAlert(QStringLiteral("录屏还未完成"),
             QStringLiteral("请先停止录屏，或等待视频导出完成，再退出 Quobi Snap，以免损坏视频文件。"),
             QStringLiteral("继续使用"));
    return TerminateReply::Cancel;
  }
  // A request during a running attempt answers Later without starting another.
  if (terminationPending_) return TerminateReply::Later;
  terminationPending_ = true;
  updateRecordingState();
  // The attempt is shared by the completion closures and the deadline, and attempt_ marks the
  // current one so terminationOverdue ignores older attempts.
  auto attempt = std::make_shared<QSTerminationAttempt>();
  attempt_ = attempt;
  QPointer<QSNativeHost> self(this);
  // Stage one, the recording side: an error cancels the quit, and success cancels the scroll
  // capture and text tools and starts stage two, the plug-in shutdown.
  recording_->requestTermination([self, attempt](std::optional<QSError> error) {
    if (!self) return;
    if (attempt->givenUp) {
      // The quit was given up and the user told so; what the late answer says still counts.
      if (error) self->showVideoDraftSaveError(error);
      else logLine(QStringLiteral("The video editor answered the quit late: its draft is saved. Quit again to quit."));
      return;
    }
    if (error) {
      self->terminationPending_ = false;
      self->updateRecordingState();
      self->showVideoDraftSaveError(error);
      self->endAttempt(*attempt);
      if (attempt->answeredLater) self->replyToTermination(false);
      return;
    }
    attempt->recordingAnswered = true;
    if (self->scrollCapture_) {
      // Callbacks are cleared first so the cancel runs no completion handling in the host before
      // the controller is reset.
      self->scrollCapture_->onCompletion = nullptr;
      self->scrollCapture_->onStateChange = nullptr;
      self->scrollCapture_->cancel();
      self->scrollCapture_.reset();
    }
    self->textTools_->cancelAll();
    self->plugins_->shutdown([self, attempt] {
      // A plug-in stop that arrives after the attempt has ended is ignored.
      if (attempt->finished) return;
      attempt->allowed = true;
      if (!self) return;
      self->endAttempt(*attempt);
      if (attempt->answeredLater) self->replyToTermination(true);
    });
  });
  // Both stages may complete inside requestTermination, leaving finished already set: an immediate
  // recording error returns Cancel, and two immediate successes return Now.
  if (attempt->finished) return attempt->allowed ? TerminateReply::Now : TerminateReply::Cancel;
  // From here the completions reply for themselves through replyToTermination.
  attempt->answeredLater = true;
  // The later reply is bounded: a stage that never reports must not leave the application
  // refusing every further quit.
  attempt->deadline = platform_.clock.after(kQSTerminationReplySeconds, this, [self, attempt] {
    attempt->deadline = 0;
    if (self) self->terminationOverdue(attempt);
  });
  return TerminateReply::Later;
}

// Exchanging the timer id for 0 makes the deadline be cancelled at most once.
void QSNativeHost::endAttempt(QSTerminationAttempt &attempt) {
  attempt.finished = true;
  if (attempt.deadline) platform_.clock.cancel(std::exchange(attempt.deadline, 0));
}

void QSNativeHost::terminationOverdue(const std::shared_ptr<QSTerminationAttempt> &attempt) {
  // Only the current, unfinished attempt counts.
  if (attempt != attempt_ || attempt->finished) return;
  if (attempt->recordingAnswered) {
    // The recording side has let go (its draft is saved): only the plug-ins are late.
    logLine(QStringLiteral("The plug-ins did not stop within %1 s of the quit; quitting without them.")
                .arg(kQSTerminationReplySeconds));
    attempt->allowed = true;
    endAttempt(*attempt);
    replyToTermination(true);
    return;
  }
  // Nothing says yet whether the video draft is saved: the quit is given up, the alert says the
  // answer is late (not that saving failed), and the next quit asks again.
  logLine(QStringLiteral("The video editor did not answer the quit within %1 s; the quit is given up.")
              .arg(kQSTerminationReplySeconds));
  // givenUp lets a late recording answer still report a draft error without affecting quitting any
  // more.
  attempt->givenUp = true;
  endAttempt(*attempt);
  attempt_.reset();
  terminationPending_ = false;
  updateRecordingState();
  runAlert(QStringLiteral("退出未完成"),
           QStringLiteral("录屏编辑器在 %1 秒内没有回应退出请求，Quobi Snap 继续运行，当前编辑仍保留在窗口中。请稍后再退出。")
               .arg(kQSTerminationReplySeconds),
           QStringLiteral("继续使用"));
  // A refusal does nothing further: the quit simply stays cancelled and the next one asks again.
  replyToTermination(false);
}

// Only an allowed reply acts; a refusal leaves the application running.
void QSNativeHost::replyToTermination(bool allowed) {
  if (allowed) finishTermination();
}

// Uses the error's message when it has one, otherwise a fixed prompt.
void QSNativeHost::showVideoDraftSaveError(const std::optional<QSError> &error) {
  QString informative = error && !error->message.isEmpty() ? error->message
                                                           : QStringLiteral("请完成保存后再退出，当前编辑仍保留在窗口中。");
  runAlert(QStringLiteral("录屏草稿尚未保存"), informative, QStringLiteral("继续编辑"));
}

// Runs once: shortcuts and the status item are released, and the exit status is 0, or in smoke
// mode 1 unless the report's smokePassed is true.
void QSNativeHost::finishTermination() {
  if (terminated_) return;
  terminated_ = true;
  applicationWillTerminate();
  int status = 0;
  if (flags_.smoke) {
    const QSJson *passed = report_.find(u"smokePassed");
    status = passed && passed->as_bool() ? 0 : 1;
  }
  // terminated is emitted before the event loop is asked to exit with the same status.
  emit terminated(status);
  QCoreApplication::exit(status);
}

// Unregisters hot keys and removes the tray icon; either may be absent if the quit came before
// start-up built them.
void QSNativeHost::applicationWillTerminate() {
  if (shortcuts_) shortcuts_->invalidate();
  if (statusItem_) statusItem_->remove();
}

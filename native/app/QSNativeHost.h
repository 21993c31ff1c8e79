// The application's delegate: start-up in its fixed order, the status menu, command routing
// with its gates, and the termination protocol.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <vector>

#include "native/app/QSControllerFactory.h"
#include "native/app/QSRuntimeConfig.h"
#include "native/app/controllers/QSImageEditing.h"
#include "native/app/controllers/QSScrollCaptureControlling.h"

class QAction;
class QMenu;
class QSTestDriver;
namespace qs::platform {
class DefaultsSuite;
class StatusItem;
}  // namespace qs::platform

// The tag of the pinned-image menu items.
inline constexpr int kQSPinMenuTag = 1001;
// How long a quit answered "later" waits for its reply, on the platform clock.
inline constexpr double kQSTerminationReplySeconds = 10;

struct QSTerminationAttempt;

class QSNativeHost : public QObject {
  Q_OBJECT
 public:
  enum class TerminateReply { Cancel, Now, Later };
  struct CommandRecord {
    QString command;
    QString sender;  // "menu", "hotKey", "launch", "script" or "system"
  };

  QSNativeHost(qs::platform::Platform &platform, QSControllerFactory factory, QSLaunchFlags flags,
               QSTestDriver *driver = nullptr, QObject *parent = nullptr);
  ~QSNativeHost() override;

  // Start-up, once the event loop runs.
  void applicationDidFinishLaunching();
  // A second launch of the program handed over its arguments.
  void handleSecondLaunch(const QStringList &arguments);
  // The reopen of a running application: the settings window.
  void applicationShouldHandleReopen();

  // Commands. sender names where the command came from; the gates refuse silently.
  void capture(const QString &sender);
  void openImage(const QString &sender);
  void startRecording(const QString &sender);
  void resumeRecordingDraft(const QString &sender);
  void stopRecording(const QString &sender);
  void closePinnedImages(const QString &sender);
  void togglePinnedImages(const QString &sender);
  void restorePinnedImages(const QString &sender);
  void unlockPinnedImages(const QString &sender);
  void showPreferences(const QString &sender);
  // The quit command: asks applicationShouldTerminate and ends the application when allowed,
  // at once or when the later reply comes. Answers the first reply.
  TerminateReply terminate(const QString &sender);
  // The session ends (SIGTERM at a logout or shutdown): a running recording is stopped and its
  // draft kept, then the quit goes on as terminate; bounded so the application is gone before
  // the session gives up waiting for it.
  void endSession(const QString &sender);

  bool canOpenRecording();
  void updateRecordingState();
  void updatePinCapability();
  void applyPinToolConfiguration();
  void userPluginsChanged();
  bool isOperationBusy() const;

  // Editor requests (through the capture controller's callbacks).
  bool runUserTool(const QString &tool, const QString &payload, int session, QSImageEditing *editor);
  void runTextToolInEditor(QSImageEditing *editor, bool translate);
  // Reachable only by a direct call: no editor offers scrolling capture.
  void startScrollingFromEditor(QSImageEditing *editor);
  QSScrollCaptureControlling *scrollCapture() const { return scrollCapture_.get(); }

  // Termination.
  TerminateReply applicationShouldTerminate();
  void showVideoDraftSaveError(const std::optional<QSError> &error);
  void applicationWillTerminate();

  // What the test driver and the self-tests read.
  QMenu *statusMenu() const { return menu_.get(); }
  qs::platform::StatusItem *statusItem() const { return statusItem_.get(); }
  qs::platform::DefaultsSuite &defaults() const { return *defaults_; }
  qs::platform::Platform &platform() const { return platform_; }
  const QSJson &diagnostics() const { return diagnostics_; }
  QSJson &report() { return report_; }
  const QString &defaultsDomain() const { return defaultsDomain_; }
  const QString &pluginRoot() const { return pluginRoot_; }
  const QString &draftsRoot() const { return draftsRoot_; }
  const QString &workerPath() const { return workerPath_; }
  const QString &outputDirectory() const { return outputDirectory_; }
  const std::vector<CommandRecord> &commands() const { return commands_; }
  bool terminationPending() const { return terminationPending_; }
  bool smoke() const { return flags_.smoke; }
  // Writes the self-test report to the output folder when one is set.
  void writeReport();

  QSCaptureControlling *captureController() const { return capture_.get(); }
  QSPinnedImagesControlling *pinnedImages() const { return pinned_.get(); }
  QSRecordingControlling *recordingController() const { return recording_.get(); }
  QSUpdateControlling *updateController() const { return updates_.get(); }
  QSUserPluginManaging *userPlugins() const { return plugins_.get(); }
  QSToolRegistryStoring *toolRegistry() const { return registry_.get(); }
  QSGlobalShortcutsControlling *globalShortcuts() const { return shortcuts_.get(); }
  QSPreferencesControlling *preferences() const { return preferences_.get(); }

 signals:
  // The application is about to end with this status (after applicationWillTerminate).
  void terminated(int status);

 private:
  void installCallbacks();
  void buildStatusMenu();
  void performLaunchAction(const QSLaunchFlags &flags, const QString &sender);
  void record(const QString &command, const QString &sender);
  void replyToTermination(bool allowed);
  void endAttempt(QSTerminationAttempt &attempt);
  void terminationOverdue(const std::shared_ptr<QSTerminationAttempt> &attempt);
  void finishTermination();
  void runAlert(const QString &message, const QString &informative, const QString &button);
  bool scrollCaptureBusy() const { return scrollCapture_ && scrollCapture_->busy(); }
  bool updateInstallationPending() const { return updates_ && updates_->installationPending(); }
  QAction *addMenuItem(const QString &title, void (QSNativeHost::*command)(const QString &));

  qs::platform::Platform &platform_;
  QSControllerFactory factory_;
  QSLaunchFlags flags_;
  QSTestDriver *driver_;

  bool choosingImage_ = false;
  bool launched_ = false;
  bool terminationPending_ = false;
  bool terminated_ = false;
  bool sessionEnding_ = false;
  QString defaultsDomain_, pluginRoot_, draftsRoot_, workerPath_, outputDirectory_;
  std::unique_ptr<qs::platform::DefaultsSuite> defaults_;
  std::unique_ptr<QSHostContext> context_;
  std::unique_ptr<qs::platform::StatusItem> statusItem_;
  std::unique_ptr<QMenu> menu_;
  QAction *captureMenuItem_ = nullptr;
  QAction *openImageMenuItem_ = nullptr;
  QAction *recordMenuItem_ = nullptr;
  QAction *stopMenuItem_ = nullptr;
  QAction *resumeMenuItem_ = nullptr;

  std::unique_ptr<QSPinnedImagesControlling> pinned_;
  std::unique_ptr<QSCaptureControlling> capture_;
  std::unique_ptr<QSToolRegistryStoring> registry_;
  std::unique_ptr<QSRecordingControlling> recording_;
  std::unique_ptr<QSUpdateControlling> updates_;
  std::unique_ptr<QSUserPluginManaging> plugins_;
  std::unique_ptr<QSTextToolsControlling> textTools_;
  std::unique_ptr<QSGlobalShortcutsControlling> shortcuts_;
  std::unique_ptr<QSPreferencesControlling> preferences_;
  std::unique_ptr<QSScrollCaptureControlling> scrollCapture_;

  QHash<QString, int> pluginCaptures_;
  QHash<int, QPointer<QObject>> pluginEditorObjects_;
  QHash<int, QSImageEditing *> pluginEditors_;

  QSJson diagnostics_;
  QSJson report_;
  std::vector<CommandRecord> commands_;
  uint64_t updateObservation_ = 0;
  uint64_t pluginsObservation_ = 0;
  // The termination in progress: whether its first reply was "later".
  std::shared_ptr<QSTerminationAttempt> attempt_;
};

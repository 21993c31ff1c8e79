#include "native/app/QSStandIns.h"


#include "native/app/QSNativeHost.h"
#include "native/capture/QSCaptureController.h"
#include "native/plugin_manager/QSPluginDriver.h"
#include "native/plugin_manager/QSPluginManagementController.h"
#include "native/plugin_manager/QSToolRegistryStore.h"
#include "native/plugin_manager/QSUserPluginManager.h"
#include "native/capture/QSImageEditorController.h"
#include "native/recording/QSRecordingController.h"
#include "native/capture_tools/QSPinnedImageController.h"
#include "native/capture_tools/QSScrollCaptureController.h"
#include "native/capture_tools/QSTextToolsController.h"
#include "native/settings/QSPreferencesController.h"
#include "native/settings/QSSettingsSmoke.h"
#include "native/shortcuts/QSGlobalShortcutManager.h"
#include "native/updates/QSUpdateController.h"
#include "platform/files.h"
#include "platform/platform.h"

bool QSIdleCaptureController::showEditorForPNGFile(const QString &, QSError *error) {
  if (error) *error = QSError{QStringLiteral("dev.quobisnap.capture"), 1, QStringLiteral("此版本尚不能打开图片标注。")};
  return false;
}

bool QSUnavailableSelfTest(const QString &name, const QString &directory, QSError *error) {
  if (error)
    *error = QSError{QStringLiteral("dev.quobisnap.self-test"), 1,
                     QStringLiteral("The %1 self-test is not available in this build (directory %2).").arg(name, directory)};
  return false;
}

QSControllerFactory QSApplicationControllers() {
  QSControllerFactory f;
  f.pinnedImages = [](QSHostContext &ctx) { return std::make_unique<QSPinnedImageController>(ctx); };
  f.captureController = [](QSHostContext &ctx) -> std::unique_ptr<QSCaptureControlling> {
    if (ctx.platform.screenCapture) return std::make_unique<QSCaptureController>(ctx, *ctx.platform.screenCapture);
    return std::make_unique<QSIdleCaptureController>();
  };
  f.toolRegistry = [](QSHostContext &ctx) -> std::unique_ptr<QSToolRegistryStoring> {
    auto store = std::make_unique<QSToolRegistryStore>(ctx.defaults, &ctx.platform.notifications);
    if (ctx.driver) store->attachDriver(*ctx.driver);
    return store;
  };
  f.recording = [](QSHostContext &ctx) { return std::make_unique<QSRecordingController>(ctx); };
  f.updates = [](QSHostContext &ctx) { return QSMakeUpdateController(ctx); };
  f.userPlugins = [](QSHostContext &ctx, QSToolRegistryStoring &registry, const QString &root,
                      const QString &worker) -> std::unique_ptr<QSUserPluginManaging> {
    auto manager = std::make_unique<QSUserPluginManager>(registry, root, worker, &ctx.platform.notifications);
    if (ctx.driver) QSAttachPluginDriver(*ctx.driver, *manager, registry);
    return manager;
  };
  f.textTools = [](QSHostContext &ctx) { return std::make_unique<QSTextToolsController>(&ctx); };
  f.scrollCapture = [](QSHostContext &ctx, const QRectF &frame,
                       std::function<QSWindowNumbers()> included) -> std::unique_ptr<QSScrollCaptureControlling> {
    if (!ctx.platform.screenCapture) return nullptr;
    return std::make_unique<QSScrollCaptureController>(*ctx.platform.screenCapture, frame, std::move(included));
  };
  f.globalShortcuts = [](QSHostContext &ctx, std::function<void()> onCapture) {
    return std::make_unique<QSGlobalShortcutManager>(ctx, std::move(onCapture));
  };
  f.preferences = [](QSHostContext &ctx, const QString &coreVersion, const QSJson &diagnostics) {
    auto controller = std::make_unique<QSPreferencesController>(ctx, coreVersion, diagnostics);
    controller->setPluginPageFactory(QSPluginManagementPageFactory());
    return controller;
  };
  f.settingsSmoke = [](QSNativeHost &host) { QSRunSettingsSmoke(host); };
  f.recordingSmoke = QSRecordingController::runSmokeInDirectory;
  f.captureSmoke = [](const QString &dir, QSError *error) {
    return QSImageEditorController::runSmokeInDirectory(dir, error);
  };
  return f;
}

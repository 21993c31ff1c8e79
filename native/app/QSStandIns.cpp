/*
 * Builds the factory the host uses to create each of its controllers, and gives the out-of-line
 * bodies of the idle controllers declared beside it. Each factory field is a lambda that builds
 * its controller from the host context when the host asks for it. Capture and scroll capture
 * depend on the platform offering screen capture: without it, capture falls back to the idle
 * controller and scroll capture yields none. The idle members either fail with error code 1 under
 * their own error domain or report success with nothing done.
 */
#include "native/app/QSStandIns.h"

#include <QTimer>

#include "native/app/QSNativeHost.h"
#include "native/capture/QSCaptureController.h"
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

// Always fails. The error is written only when the caller passes a pointer, so a null pointer just
// gets false back.
bool QSIdleCaptureController::showEditorForPNGFile(const QString &, QSError *error) {
  if (error) *error = QSError{QStringLiteral("dev.quobisnap.capture"), 1, QStringLiteral("此版本尚不能打开图片标注。")};
  return false;
}

// Answers an object with all three members present but empty (layout null, groups an empty object,
// manifests an empty array), so a reader finds no tools rather than missing members.
QSJson QSEmptyToolRegistry::snapshot() const {
  using namespace qs::platform;
  return Json(JsonObject{{u"layout", Json()}, {u"groups", Json(JsonObject())}, {u"manifests", Json(JsonArray())}});
}

QSJson QSEmptyToolRegistry::toolsForGroup(const QString &) const { return QSJson(qs::platform::JsonArray()); }

// Refuses every change, whatever the tool or state, with code 1 under the tool-registry domain.
bool QSEmptyToolRegistry::setToolEnabled(const QString &, bool, QSError *error) {
  if (error) *error = QSError{QStringLiteral("dev.quobisnap.tool-registry"), 1, QStringLiteral("请先完成当前编辑，再修改工具设置。")};
  return false;
}

// Because done runs on a later loop turn, the caller's code after this call always runs before its
// completion does.
void QSNoUserPlugins::loadInstalledPlugins(std::function<void(std::optional<QSError>)> done) {
  // Completions of a load arrive later on the main thread, as the real manager's do.
  QTimer::singleShot(0, [done = std::move(done)] { done(std::nullopt); });
}

// The message fills %1 with the test's name and %2 with its directory. The error is set only when
// a pointer is given; the result is always false.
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
    // When the platform offers screen capture, the real controller is built on it; otherwise the
    // idle controller is returned, so this factory never yields null.
    if (ctx.platform.screenCapture) return std::make_unique<QSCaptureController>(ctx, *ctx.platform.screenCapture);
    return std::make_unique<QSIdleCaptureController>();
  };
  f.toolRegistry = [](QSHostContext &) { return std::make_unique<QSEmptyToolRegistry>(); };
  f.recording = [](QSHostContext &ctx) { return std::make_unique<QSRecordingController>(ctx); };
  f.updates = [](QSHostContext &ctx) { return QSMakeUpdateController(ctx); };
  f.userPlugins = [](QSHostContext &, QSToolRegistryStoring &, const QString &, const QString &) {
    return std::make_unique<QSNoUserPlugins>();
  };
  f.textTools = [](QSHostContext &ctx) { return std::make_unique<QSTextToolsController>(&ctx); };
  f.scrollCapture = [](QSHostContext &ctx, const QRectF &frame,
                       std::function<QSWindowNumbers()> included) -> std::unique_ptr<QSScrollCaptureControlling> {
    // Unlike the capture factory above, this one yields null without screen capture, so callers
    // must check the result before using it.
    if (!ctx.platform.screenCapture) return nullptr;
    return std::make_unique<QSScrollCaptureController>(*ctx.platform.screenCapture, frame, std::move(included));
  };
  f.globalShortcuts = [](QSHostContext &ctx, std::function<void()> onCapture) {
    return std::make_unique<QSGlobalShortcutManager>(ctx, std::move(onCapture));
  };
  f.preferences = [](QSHostContext &ctx, const QString &coreVersion, const QSJson &diagnostics) {
    return std::make_unique<QSPreferencesController>(ctx, coreVersion, diagnostics);
  };
  f.settingsSmoke = [](QSNativeHost &host) { QSRunSettingsSmoke(host); };
  // The recording self-test is the static function itself, while the capture self-test wraps its
  // static function in a lambda with the same two arguments.
  f.recordingSmoke = QSRecordingController::runSmokeInDirectory;
  f.captureSmoke = [](const QString &dir, QSError *error) {
    return QSImageEditorController::runSmokeInDirectory(dir, error);
  };
  return f;
}

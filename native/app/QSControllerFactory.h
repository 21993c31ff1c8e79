// How QSNativeHost obtains its long-lived controllers. Each later feature replaces its stand-in
// here with the real controller (QSApplicationControllers), and tests build hosts with fakes.
#pragma once

#include <functional>
#include <memory>

#include "native/app/controllers/QSCaptureControlling.h"
#include "native/app/controllers/QSGlobalShortcutsControlling.h"
#include "native/app/controllers/QSPinnedImagesControlling.h"
#include "native/app/controllers/QSPreferencesControlling.h"
#include "native/app/controllers/QSRecordingControlling.h"
#include "native/app/controllers/QSScrollCaptureControlling.h"
#include "native/app/controllers/QSTextToolsControlling.h"
#include "native/app/controllers/QSToolRegistryStoring.h"
#include "native/app/controllers/QSUpdateControlling.h"
#include "native/app/controllers/QSUserPluginManaging.h"

namespace qs::platform {
struct Platform;
class DefaultsSuite;
}  // namespace qs::platform
class QSNativeHost;
class QSTestDriver;

// What every controller is built with: the platform, the one settings suite, and the test
// driver (null unless a script runs) to which it may add its steps and dump keys.
struct QSHostContext {
  qs::platform::Platform &platform;
  qs::platform::DefaultsSuite &defaults;
  QSTestDriver *driver;
};

struct QSControllerFactory {
  std::function<std::unique_ptr<QSPinnedImagesControlling>(QSHostContext &)> pinnedImages;
  std::function<std::unique_ptr<QSCaptureControlling>(QSHostContext &)> captureController;
  std::function<std::unique_ptr<QSToolRegistryStoring>(QSHostContext &)> toolRegistry;
  std::function<std::unique_ptr<QSRecordingControlling>(QSHostContext &)> recording;
  std::function<std::unique_ptr<QSUpdateControlling>(QSHostContext &)> updates;
  std::function<std::unique_ptr<QSUserPluginManaging>(QSHostContext &, QSToolRegistryStoring &registry,
                                                      const QString &rootPath, const QString &workerPath)>
      userPlugins;
  std::function<std::unique_ptr<QSTextToolsControlling>(QSHostContext &)> textTools;
  // A scrolling capture of a screen rectangle (y-up global points) whose frames keep the
  // windows that included names; null where the program cannot read the screen.
  std::function<std::unique_ptr<QSScrollCaptureControlling>(QSHostContext &, const QRectF &frame,
                                                            std::function<QSWindowNumbers()> included)>
      scrollCapture;
  std::function<std::unique_ptr<QSGlobalShortcutsControlling>(QSHostContext &, std::function<void()> onCapture)>
      globalShortcuts;
  // Null while the application has no settings window.
  std::function<std::unique_ptr<QSPreferencesControlling>(QSHostContext &, const QString &coreVersion,
                                                          const QSJson &diagnostics)>
      preferences;
  // "--smoke": runs inside the application; ends it through the termination protocol with the
  // report's "smokePassed" as its verdict.
  std::function<void(QSNativeHost &)> settingsSmoke;
  // The headless self-tests, run by the entry without a host or an event loop.
  std::function<bool(const QString &directory, QSError *error)> recordingSmoke;
  std::function<bool(const QString &directory, QSError *error)> captureSmoke;
};

// The controllers of the application as built.
QSControllerFactory QSApplicationControllers();

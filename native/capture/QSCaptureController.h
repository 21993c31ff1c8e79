// Capture sessions: on the capture command, check the permission to read the screen, hide this
// application's windows, wait until the shortcut's modifier keys are up, freeze every display
// and open one overlay editor per display; open image files in a normal editor; publish tool
// configurations to every editor in two phases; forward the host's callbacks to the editors;
// hold the hand-off of a scrolling capture. Main thread only.
#pragma once

#include <functional>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "native/app/QSControllerFactory.h"
#include "native/capture/QSDesktopSnapshot.h"

class QSImageEditorController;
namespace qs::platform {
class ScreenCapture;
}

class QSCaptureController final : public QObject, public QSCaptureControlling {
  Q_OBJECT
 public:
  explicit QSCaptureController(QSHostContext &context, qs::platform::ScreenCapture &capture);
  ~QSCaptureController() override;

  // The host's view.
  void capture() override;
  bool busy() const override { return !captureSession_.isNull() || editor_; }
  bool showEditorForPNGFile(const QString &path, QSError *error) override;
  void showEditingNotice(const QString &text) override;
  const QSPluginIcons &pluginIcons() const override { return pluginIcons_; }
  void setPluginIcons(const QSPluginIcons &icons) override;
  void applyToolConfiguration(const QSJson &document) override;
  bool canApplyToolConfiguration(const QSJson &document, QSError *error) override;
  void discardToolConfigurationPublication() override;
  void callbacksChanged() override;

  bool showEditorForPNGData(const QByteArray &data, QSError *error);
  void cancelCapture();

  // The scrolling-capture hand-off.
  bool suspendCaptureForEditor(QSImageEditing *editor, QSError *error) override;
  void resumeSuspendedCapture() override;
  bool completeSuspendedCaptureWithPNGData(const QByteArray &png, QSError *error) override;

  // State the driver and tests read.
  struct Overlay {
    QSImageEditorController *editor;  // owned; deleted later once closed
    QSDisplaySnapshot snapshot;       // shares its pixels with the editor
    int shownIndex;
  };
  const QString &captureSession() const { return captureSession_; }
  bool snapshotsPending() const { return snapshotsPending_; }
  const std::vector<Overlay> &overlays() const { return overlays_; }
  QSImageEditorController *editor() const { return editor_; }
  const QSJson &toolConfiguration() const { return toolConfiguration_; }
  // The modifier keys the key wait reads (the server's, unless a test replaces them).
  std::function<uint32_t()> captureModifierFlags;

 private:
  void changed();
  void prepareCaptureFocus();
  void restoreHiddenWindows();
  void captureWhenKeysReleased(const QString &session);
  void captureDisplaysForSession(const QString &session);
  void contentArrived(const QString &session, std::optional<qs::platform::ShareableContent> content,
                      std::optional<QSError> error);
  void showFrozenScreens(std::vector<QSDisplaySnapshot> snapshots, const QString &session);
  void failSession(const QString &session, const QString &message);
  void failSession(const QString &session, const QSError &error);
  void showError(const std::optional<QSError> &error);
  void showPermissionHelp();
  // Shows the one normal editor, made by make when none is open (refused during a capture).
  bool showEditorMadeBy(const std::function<std::unique_ptr<QSImageEditorController>(QSError *)> &make,
                        QSError *error);
  void presentImageEditor(std::unique_ptr<QSImageEditorController> editor);
  void configureUserActionsForEditor(QSImageEditorController *editor);
  void configurePinActionForEditor(QSImageEditorController *editor);
  std::vector<QSImageEditorController *> toolConfigurationEditors() const;
  void screenParametersChanged();
  void after(double seconds, std::function<void()> block);
  void registerDriver(QSTestDriver &driver);

  QSHostContext &context_;
  qs::platform::ScreenCapture &screen_;
  QSJson toolConfiguration_;
  bool hasToolConfiguration_ = false;
  QSPluginIcons pluginIcons_;
  QSImageEditorController *editor_ = nullptr;  // owned
  std::vector<Overlay> overlays_;
  QString captureSession_;
  std::optional<qs::platform::FrontApplication> previousApplication_;
  QSWindowNumbers captureWindowNumbers_;
  // Own windows hidden for the grab, with where they were; shown again when the session ends.
  std::vector<std::pair<QPointer<QWidget>, QRect>> hiddenForCapture_;
  bool snapshotsPending_ = false;
  bool requestedScreenAccess_ = false;
  bool showingPermissionHelp_ = false;
  bool overlaysSuspended_ = false;
  QPointer<QObject> suspendedEditor_;
};

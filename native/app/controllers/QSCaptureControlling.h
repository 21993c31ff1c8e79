// The capture controller as the host sees it: capture sessions and their editors.
#pragma once

#include "native/app/controllers/QSHostTypes.h"

class QSImageEditing;
class QWidget;

class QSCaptureControlling {
 public:
  virtual ~QSCaptureControlling() = default;
  virtual void capture() = 0;
  // A capture session or an image editor exists.
  virtual bool busy() const = 0;
  virtual bool showEditorForPNGFile(const QString &path, QSError *error) = 0;
  virtual void showEditingNotice(const QString &text) = 0;
  virtual const QSPluginIcons &pluginIcons() const = 0;
  virtual void setPluginIcons(const QSPluginIcons &icons) = 0;
  virtual void applyToolConfiguration(const QSJson &snapshot) = 0;
  virtual bool canApplyToolConfiguration(const QSJson &candidate, QSError *error) = 0;
  virtual void discardToolConfigurationPublication() = 0;
  // The host changed a callback below after start-up (the pin callback follows the pin
  // feature): open editors take the new one.
  virtual void callbacksChanged() {}
  // The scrolling-capture hand-off: the editor's capture steps aside while a scrolling capture
  // runs, then takes the stitched image or comes back as it was.
  virtual bool suspendCaptureForEditor(QSImageEditing *editor, QSError *error) {
    (void)editor;
    if (error) *error = QSError{QStringLiteral("dev.quobisnap.capture"), 1, QStringLiteral("请先选择截图区域。")};
    return false;
  }
  virtual bool completeSuspendedCaptureWithPNGData(const QByteArray &png, QSError *error) {
    (void)png;
    (void)error;
    return false;
  }
  virtual void resumeSuspendedCapture() {}

  // Callbacks the host installs at start-up; each holds the host weakly.
  std::function<bool(QSImageEditing *, const QString &tool, const QString &payload, int session)> onUserToolV2;
  std::function<void(QSImageEditing *)> onOCR;
  std::function<void(QSImageEditing *)> onTranslate;
  std::function<void(QSImageEditing *)> onScrollCapture;  // never installed: no editor offers it
  std::function<void(const QString &contextIdentifier)> onPluginContextClosed;
  std::function<QSWindowNumbers()> includedWindowNumbers;
  std::function<void()> onStateChange;
  std::function<bool(const QByteArray &png, const QRectF &screenFrame)> onPinPNGData;
};

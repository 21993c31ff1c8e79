// What the host asks of an image editor (the capture controller's editors) when the editor
// requests a plug-in run, a text tool or a scrolling capture.
#pragma once

#include "native/app/controllers/QSHostTypes.h"

class QObject;
class QWidget;

class QSImageEditing {
 public:
  virtual ~QSImageEditing() = default;
  virtual QObject *editorObject() = 0;  // for weak references
  virtual QString pluginContextIdentifier() const = 0;
  virtual QWidget *window() const = 0;
  // The PNG of the selected region with the open edit as if committed, or nothing with the
  // reason (an overlay without a region, or a drag in progress, has one too).
  virtual std::optional<QByteArray> capturePNGData(std::optional<QSError> *error) = 0;
  // The content as it would be with its open edit committed; nothing while a gesture is open.
  virtual std::optional<QSJson> captureContentSnapshot() = 0;
  virtual QRectF captureScreenFrame() const = 0;  // y-up global; empty when none
  virtual void showPluginMessage(const QString &message) = 0;
  virtual bool refreshPluginDocumentForSession(int session) = 0;
};

// The image editor: one per captured display while a capture session runs (an overlay over the
// frozen display) and one for an opened image (a titled window). It owns the core handles of
// one editing session (image session, editor style, capture UI session, capture toolbar), its
// window and image canvas; the core owns every rule of the document, and the editor reads the
// document back after each accepted change and redraws.
//
// This is the editor's creation and close, its two window forms, the capture region, annotation
// commands and refresh. The toolbar, text and property editing, tool configuration and output
// grow on it.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "native/app/controllers/QSImageEditing.h"
#include "native/capture/QSImageCanvas.h"

class QSSelectionWindow;
namespace qs::platform {
class Desktop;
}

// Images the editor opens: each side 1 to 32,768 pixels, at most 80,000,000 pixels.
inline constexpr int kQSEditorMaxSide = 32768;
inline constexpr qint64 kQSEditorMaxPixels = 80000000;
// Shown for an image that cannot be read or is too large.
extern const char *const kQSUnreadableImage;

class QSImageEditorController final : public QObject, public QSImageCanvasEditor, public QSImageEditing {
  Q_OBJECT
 public:
  // Creation from image bytes (PNG or JPEG), from a file (its header is checked before the file
  // is read), or from pixels already decoded (a frozen display). Nothing with an error when
  // refused; every handle opened on the way is closed again.
  static std::unique_ptr<QSImageEditorController> create(const QByteArray &data, QSError *error);
  static std::unique_ptr<QSImageEditorController> createFromFile(const QString &path, QSError *error);
  static std::unique_ptr<QSImageEditorController> createFromImage(QImage image, QSError *error);
  ~QSImageEditorController() override;

  // Windows.
  void prepareOverlayInFrame(const QRectF &rootFrame);
  void setWindowCandidates(std::vector<QSWindowCandidate> candidates);
  void show();
  void cancel() override;
  QSSelectionWindow *editorWindow() const { return window_; }

  // Editing.
  bool setCaptureRegion(const QRectF &imageRect) override;
  bool applyCommand(const qs::platform::Json &command) override;
  bool applyAnnotation(const qs::platform::Json &annotation);
  void refresh() override;
  void showError(const std::optional<QSError> &error);
  void showPluginMessage(const QString &message) override;
  const QString &statusText() const { return statusText_; }

  // Tool configuration (two phases, with the capture controller).
  bool canApplyToolConfiguration(const qs::platform::Json &document, QSError *error);
  // Nothing stops the publication; null is an editor with nothing to publish; else
  // {"toolbar", "candidate"}.
  std::optional<qs::platform::Json> preparedToolConfigurationPublication(const qs::platform::Json &document,
                                                                        QSError *error);
  void completeToolConfigurationPublication(const qs::platform::Json &document);
  void discardToolConfigurationPublication();
  void applyToolConfiguration(const qs::platform::Json &document);
  void setPluginIcons(const QSPluginIcons &icons) { pluginIcons_ = icons; }
  QRectF pinScreenFrame() const;

  // Handles and state others read.
  int imageSession() const override { return imageSession_; }
  int styleHandle() const { return styleHandle_; }
  int captureUIHandle() const { return captureUIHandle_; }
  int toolbarHandle() const { return toolbarHandle_; }
  QSImageCanvas *canvas() const { return canvas_; }
  void setDesktop(qs::platform::Desktop *desktop) { desktop_ = desktop; }

  // The canvas's editor.
  QObject *editorObject() override { return this; }
  bool overlayMode() const override { return overlayMode_; }
  bool hasCaptureRegion() const override { return hasCaptureRegion_; }
  const qs::platform::Json &document() const override { return document_; }
  const QImage &image() const override { return image_; }
  int activeTool() const override { return 0; }
  bool isToolEnabled(int) const override { return false; }
  bool beginTextTransaction(int, const qs::platform::Json &) override { return false; }
  int textEdit() const override { return textEdit_; }
  bool finishSharedText(bool) override { return true; }
  bool sendTextEvent(const qs::platform::Json &) override { return false; }
  void syncSharedText() override {}
  void syncTextControls() override {}
  QWidget *floatingToolbar() const override { return nullptr; }
  void positionFloatingToolbar() override {}
  void addTextAtPoint(const QPointF &) override {}
  std::optional<qs::platform::Json> shapeEvent(const QString &, const QPointF &) override { return std::nullopt; }
  void confirm() override {}
  QWidget *toolbar() const override { return nullptr; }
  void handleToolbarEvent(const qs::platform::Json &) override {}
  void activateToolbarItem(const QString &) override {}

  // The host's view.
  QString pluginContextIdentifier() const override { return pluginContextIdentifier_; }
  QWidget *window() const override;
  std::optional<QByteArray> capturePNGData(std::optional<QSError> *error) override;
  std::optional<QSJson> captureContentSnapshot() override;
  QRectF captureScreenFrame() const override;
  bool refreshPluginDocumentForSession(int session) override;

  // Host callbacks.
  std::function<bool(QSImageEditing *, const QString &, const QString &, int)> onUserToolV2;
  std::function<void(QSImageEditing *, const QString &)> onUserTool;
  std::function<void(QSImageEditing *)> onOCR;
  std::function<void(QSImageEditing *)> onTranslate;
  std::function<void(QSImageEditing *)> onScrollCapture;
  std::function<bool(const QByteArray &)> onPinPNGData;
  std::function<void(const QString &)> onPluginContextClosed;
  // Called once when the editor has closed by itself.
  std::function<void()> onClose;

 private:
  explicit QSImageEditorController(QImage image);
  bool open(QSError *error);
  void prepareWindow();
  void windowWillClose();
  void reloadDocument();
  void beep();

  bool overlayMode_ = false;
  bool hasCaptureRegion_ = false;
  bool closed_ = false;
  int toolbarHandle_ = 0;
  int styleHandle_ = 0;
  int captureUIHandle_ = 0;
  int imageSession_ = 0;
  int textEdit_ = 0;
  QPointer<QSSelectionWindow> window_;
  QPointer<QSImageCanvas> canvas_;
  qs::platform::Json document_;
  QImage image_;
  QString pluginContextIdentifier_;
  QSPluginIcons pluginIcons_;
  qs::platform::Json toolConfiguration_;
  QString statusText_;
  qs::platform::Desktop *desktop_ = nullptr;
};

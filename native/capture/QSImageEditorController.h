// The image editor: one per captured display while a capture session runs (an overlay over the
// frozen display) and one for an opened image (a titled window). It owns the core handles of
// one editing session (image session, editor style, capture UI session, capture toolbar), its
// window and image canvas; the core owns every rule of the document, and the editor reads the
// document back after each accepted change and redraws.
//
// The toolbar is a core object drawn by a shared canvas; text and property edits are core edits
// mirrored into native inputs; output renders the finalised document to PNG.
#pragma once

#include <QHash>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "native/app/controllers/QSImageEditing.h"
#include "native/canvas/QSSharedCanvas.h"
#include "native/canvas/QSSharedTextInput.h"
#include "native/canvas/QSSystemColorPanel.h"
#include "native/capture/QSImageCanvas.h"

class QMimeData;
class QSSelectionWindow;
namespace qs::platform {
class Desktop;
class Presenter;
}

// Images the editor opens: each side 1 to 32,768 pixels, at most 80,000,000 pixels.
inline constexpr int kQSEditorMaxSide = 32768;
inline constexpr qint64 kQSEditorMaxPixels = 80000000;
// Shown for an image that cannot be read or is too large.
extern const char *const kQSUnreadableImage;

// A tool-registry snapshot of a configuration (package manifests, else first-generation ones),
// with every host capability; 0 when refused. The caller closes it.
int QSImageToolSnapshot(const qs::platform::Json &configuration);

// Where the editor's PNG goes: the desktop's clipboard, or a private board of the self-test.
class QSPasteboard {
 public:
  virtual ~QSPasteboard() = default;
  // Clears the board and puts the one item on it; false when refused.
  virtual bool writeItem(std::unique_ptr<QMimeData> item) = 0;
};

// The X11 CLIPBOARD through QClipboard.
class QSGeneralPasteboard final : public QSPasteboard {
 public:
  bool writeItem(std::unique_ptr<QMimeData> item) override;
};

// An in-memory board: the user's clipboard stays untouched.
class QSPrivatePasteboard final : public QSPasteboard {
 public:
  bool writeItem(std::unique_ptr<QMimeData> item) override;
  QByteArray dataForType(const QString &mime) const { return data_.value(mime); }
  QStringList formats() const { return data_.keys(); }

 private:
  QMap<QString, QByteArray> data_;
};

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

  // The self-test of "--capture-smoke": a whole editor without a user, writing annotated.png and
  // editor.png into directory (nothing written for an empty path).
  static bool runSmokeInDirectory(const QString &directory, QSError *error);

  // Windows.
  void prepareOverlayInFrame(const QRectF &rootFrame);
  void setWindowCandidates(std::vector<QSWindowCandidate> candidates);
  void show();
  QSSelectionWindow *editorWindow() const { return window_; }
  // The toolbar's items "host.cancel", "host.confirm", "host.undo", "host.redo" and
  // "builtin.image.pin".
  void cancel() override;
  void confirm() override;
  void undo();
  void redo();
  void pinImage();

  // Editing.
  bool setCaptureRegion(const QRectF &imageRect) override;
  bool applyCommand(const qs::platform::Json &command) override;
  bool applyAnnotation(const qs::platform::Json &annotation);
  std::optional<qs::platform::Json> shapeEvent(const QString &phase, const QPointF &imagePoint) override;
  void refresh() override;
  void showError(const std::optional<QSError> &error);
  void showPluginMessage(const QString &message) override;
  QString statusText() const;
  bool statusVisible() const;

  // Toolbar.
  bool syncToolbarContext();
  void updateToolbarFrame(double width);
  void positionFloatingToolbar() override;
  void activateToolbarItem(const QString &identifier) override;
  bool activateToolbarItemAnswer(const QString &identifier);
  void handleToolbarEvent(const qs::platform::Json &event) override;
  void handleToolbarEffect();
  int activeTool() const override;
  QString activeCommand() const;
  QString activeToolIdentifier() const;
  bool isToolEnabled(int kind) const override;
  const qs::platform::Json &toolbarContext() const { return toolbarContext_; }
  // The ids of the toolbar frame's entries, in order.
  QStringList toolbarItems() const;
  QWidget *toolbar() const override;
  QWidget *floatingToolbar() const override;
  QSSharedCanvasView *toolbarCanvas() const { return toolbar_; }
  QSSharedCanvasView *propertiesCanvas() const { return textPropertiesCanvas_; }
  QWidget *statusLabel() const;

  // Text and property edits.
  bool beginTextTransaction(int mode, const qs::platform::Json &annotation) override;
  bool beginPropertyTransaction(const std::optional<qs::platform::Json> &annotation);
  bool sendTextEvent(const qs::platform::Json &event) override;
  bool handleSharedTextUIEvent(const qs::platform::Json &event);
  void syncSharedText() override;
  void syncTextControls() override;
  void endNativeTextInput();
  bool finishSharedText(bool commit) override;
  void sharedColorPicked(const QColor &color);
  bool nativeFieldFocused() const;
  void addTextAtPoint(const QPointF &imagePoint) override;
  QString colorHex() const;
  int textEdit() const override { return textEdit_; }
  const std::optional<qs::platform::Json> &textSnapshot() const { return textSnapshot_; }
  QStringList textPropertyInputIds() const { return textPropertyInputs_.keys(); }
  QSSharedTextInputView *textPropertyInput(const QString &id) const;
  QSSystemColorPanelLease *textColorLease() const { return textColorLease_.get(); }

  // Tool configuration (two phases, with the capture controller).
  bool openToolbar();
  bool canApplyToolConfiguration(const qs::platform::Json &document, QSError *error);
  // {"toolbar", "candidate"}, or nothing with the reason (none when the context failed).
  std::optional<qs::platform::Json> preparedToolConfigurationPublication(const qs::platform::Json &document,
                                                                        QSError *error);
  void completeToolConfigurationPublication(const qs::platform::Json &document);
  void discardToolConfigurationPublication();
  void applyToolConfiguration(const qs::platform::Json &document);
  void setPluginIcons(const QSPluginIcons &icons);
  const QMap<QString, QString> &toolbarAssetIDs() const { return toolbarAssetIDs_; }
  int configurationTicket() const { return configurationTicket_; }

  // Output.
  std::optional<QByteArray> renderDocumentPNGData(const qs::platform::Json &document, QSError *error);
  std::optional<QByteArray> renderPNGData(QSError *error);
  std::optional<QByteArray> capturePNGData(std::optional<QSError> *error) override;
  bool copyToPasteboard(QSPasteboard &pasteboard, QSError *error);
  static bool writePNGToPasteboard(const std::optional<QByteArray> &png, QSPasteboard &pasteboard, QSError *error);
  // {"ticket", "document"}; purpose 0 previews, 1 commits. The caller closes the ticket.
  std::optional<qs::platform::Json> pendingEditCommitPlan(int purpose, QSError *error);
  std::optional<QSJson> captureContentSnapshot() override;
  QRectF pinScreenFrame() const;
  QRectF captureScreenFrame() const override;
  bool refreshPluginDocumentForSession(int session) override;
  std::optional<qs::platform::Json> pluginCaptureMetadata() const;

  // Handles and state others read.
  int imageSession() const override { return imageSession_; }
  int styleHandle() const { return styleHandle_; }
  int captureUIHandle() const { return captureUIHandle_; }
  int toolbarHandle() const { return toolbarHandle_; }
  QSImageCanvas *canvas() const { return canvas_; }
  void setDesktop(qs::platform::Desktop *desktop) { desktop_ = desktop; }
  void setPresenter(qs::platform::Presenter *presenter) { presenter_ = presenter; }
  // The window content's size, the frames of its parts (content points, top-left; empty when
  // hidden).
  QSize contentSize() const;
  QRectF contentFrameOf(const QWidget *view) const;

  // The canvas's editor.
  QObject *editorObject() override { return this; }
  bool overlayMode() const override { return overlayMode_; }
  bool hasCaptureRegion() const override { return hasCaptureRegion_; }
  const qs::platform::Json &document() const override { return document_; }
  const QImage &image() const override { return image_; }

  // The host's view.
  QString pluginContextIdentifier() const override { return pluginContextIdentifier_; }
  QWidget *window() const override;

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

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  explicit QSImageEditorController(QImage image);
  bool open(QSError *error);
  void prepareWindow();
  void layoutNormalWindow();
  void windowWillClose();
  void closeWindow();
  void reloadDocument();
  void beep();
  void setStatus(const QString &text, bool visible);
  void performEffect(int kind, int toolbar, int ticket, const QString &item, const QString &payload,
                     int candidate);
  void acknowledge(int toolbar, int ticket, int kind, const QString &item, bool ok,
                   const std::optional<QSError> &error);
  void saveScreenshotForToolbar(int toolbar, int ticket);
  void chooseScreenshotDestination(std::function<void(std::optional<QString>)> done);
  std::optional<QByteArray> renderCandidate(int candidate, QSError *error);
  int textValue(int field) const;
  bool dark() const;
  double textMeasurement() const;
  void openColorPanel();
  void reconcilePropertyInputs(const qs::platform::Json &frame);
  QSSharedTextInputView *makePropertyInput(const QString &id);
  void propertyInputAction(const QString &action);

  bool syncingText_ = false;
  bool endingText_ = false;
  bool overlayMode_ = false;
  bool hasCaptureRegion_ = false;
  bool closed_ = false;
  bool saveSheetOpen_ = false;
  int toolbarHandle_ = 0;
  int toolbarGeneration_ = 0;
  int styleHandle_ = 0;
  int captureUIHandle_ = 0;
  int imageSession_ = 0;
  int textEdit_ = 0;
  int configurationTicket_ = 0;
  QPointer<QSSelectionWindow> window_;
  QPointer<QSImageCanvas> canvas_;
  QPointer<QSSharedCanvasView> toolbar_;
  QPointer<QSSharedCanvasView> textPropertiesCanvas_;
  QPointer<QScrollArea> propertiesScroll_;
  QPointer<QWidget> floatingToolbar_;
  QPointer<QLabel> propertyStatus_;
  qs::platform::Json document_;
  QImage image_;
  QString pluginContextIdentifier_;
  QSPluginIcons pluginIcons_;
  QMap<QString, QString> toolbarAssetIDs_;
  std::optional<qs::platform::Json> toolConfiguration_;
  std::optional<qs::platform::Json> configurationCandidate_;
  qs::platform::Json toolbarContext_;
  std::optional<qs::platform::Json> textSnapshot_;
  QMap<QString, QPointer<QSSharedTextInputView>> textPropertyInputs_;
  std::unique_ptr<QSSystemColorPanelLease> textColorLease_;
  std::optional<QString> gestureCommand_;
  double gestureRevision_ = 0;
  QString statusText_;
  bool statusVisible_ = false;
  qs::platform::Desktop *desktop_ = nullptr;
  qs::platform::Presenter *presenter_ = nullptr;
};

/*
 * Hosts an image annotation editor on top of a core library that is reached through integer
 * handles: an image session, a style, a capture UI, a toolbar and, while text or properties are
 * being edited, one edit transaction. Opening decodes and normalises the image, then opens those
 * handles. prepareWindow then builds a window with a canvas, a toolbar view, a property strip and
 * a status label; in overlay mode the last three are moved into a floating panel placed beside the
 * selection. Canvas gestures go through shapeEvent, and toolbar activations return an effect that
 * performEffect runs and acknowledge reports back to the toolbar. After each core change,
 * document_ is reloaded as a JSON copy of the session document. windowWillClose releases the core
 * handles once, and the output methods render the finalised document to PNG.
 */
#include "native/capture/QSImageEditorController.h"

#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUuid>
#include <QWheelEvent>
#include <QSet>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "native/app/QSCoreText.h"
#include "native/canvas/QSSharedCanvas.h"
#include "native/canvas/QSSharedTextInput.h"
#include "native/canvas/QSSystemColorPanel.h"
#include "native/capture/QSAnnotationRenderer.h"
#include "native/capture/QSEditorCore.h"
#include "platform/appearance.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/images.h"
#include "platform/main_thread.h"
#include "platform/presenter.h"
#include "platform/screen_geometry.h"
#include "platform/window_levels.h"

using namespace qs::platform;

// The message used whenever an image cannot be decoded, breaks the editor limits, cannot be
// converted, or yields no readable session document.
const char *const kQSUnreadableImage = "截图无法读取，或图片尺寸过大。";

namespace {

// Reported by open when the session, style, capture UI or toolbar handle cannot be created.
const char *const kCapacity = "无法创建标注样式，请关闭其他编辑窗口后重试。";
const char *const kNeedRegion = "请先框选截图范围。";
// The same limits bound decoding in create, createFromFile and createFromImage, and the output
// size in renderDocumentPNGData.
constexpr ImageLimits kEditorLimits{kQSEditorMaxSide, kQSEditorMaxPixels};
// The tool kind that shapeEvent refuses to draw with; it starts a text transaction instead, and
// its style fields size new text boxes.
constexpr int kTextTool = 3;
// The band above the canvas of the normal window: toolbar, properties strip and status line.
constexpr int kChromeHeight = 104;
// Toolbar effects.
enum Effect { kRefresh = 1, kCopy, kClose, kPin, kRecognize, kTranslate, kScroll, kPlugin, kSave };

// Reads a numeric member, giving 0.0 when the key is missing or not a number, so absent geometry
// counts as zero.
double num(const Json &a, std::u16string_view key) {
  const Json *v = a.find(key);
  return v && v->is_number() ? v->as_number() : 0.0;
}

// Reads a string member, giving an empty QString when the key is missing or holds another type.
QString str(const Json &a, std::u16string_view key) {
  const Json *v = a.find(key);
  return v && v->is_string() ? qstring(v->as_string()) : QString();
}

// Fills the error only when the caller passed one, and returns false so callers can write return
// fail(...).
bool fail(QSError *error, const QString &message) {
  if (error) *error = QSEditorError(message);
  return false;
}

// Upper-case UUID without braces; it names the plugin context, canvas gestures and new text
// annotations.
QString newUUID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// Keeps the low 24 bits and zero-pads to six hex digits: 0xff0000 gives "#ff0000" and 255 gives
// "#0000ff".
QString hexColor(int rgb) { return QStringLiteral("#%1").arg(rgb & 0xffffff, 6, 16, QLatin1Char('0')); }

// A core text for the length of one call.
class CoreText {
 public:
  explicit CoreText(const QString &text) : text_(QSReleaseString(text)) {}
  explicit CoreText(const Json &value) : text_(QSEditJSON(value)) {}
  ~CoreText() { core_release(text_); }
  CoreText(const CoreText &) = delete;
  CoreText &operator=(const CoreText &) = delete;
  operator CoreString() const { return text_; }

 private:
  CoreString text_;
};

// Gives an empty rectangle when the document has no viewport object; missing members read as zero.
QRectF rectOfViewport(const Json &document) {
  const Json *v = document.find(u"viewport");
  if (!v || !v->is_object()) return QRectF();
  return QRectF(num(*v, u"x"), num(*v, u"y"), num(*v, u"width"), num(*v, u"height"));
}

// Hides the shared colour panel when the router hands one back for panel(false).
void hideColorPanel() {
  if (QColorDialog *panel = QSSystemColorPanelRouter::shared().panel(false)) panel->hide();
}

// The overlay's floating panel: the palette's window colour with rounded corners.
class QSFloatingPanel final : public QWidget {
 public:
  explicit QSFloatingPanel(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("editorFloatingToolbar"));
    setAttribute(Qt::WA_TranslucentBackground, false);
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    // The application's palette: the overlay window itself is black.
    p.fillPath(path, QApplication::palette().color(QPalette::Window));
  }
  void resizeEvent(QResizeEvent *) override {
    // Children are clipped to the rounded shape.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    // The rounded path is turned into a polygon because setMask needs a QRegion.
    setMask(QRegion(path.toFillPolygon().toPolygon()));
  }
};

}  // namespace

// ---- pasteboards

bool QSGeneralPasteboard::writeItem(std::unique_ptr<QMimeData> item) {
  // Ownership of the item moves to the clipboard through release; with no clipboard the function
  // returns false and the unique_ptr deletes the item.
  QClipboard *clipboard = QGuiApplication::clipboard();
  if (!clipboard) return false;
  clipboard->setMimeData(item.release());
  return true;
}

// Replaces the earlier contents with a copy of the bytes for each format the item offers, and
// always reports success.
bool QSPrivatePasteboard::writeItem(std::unique_ptr<QMimeData> item) {
  data_.clear();
  for (const QString &format : item->formats()) data_.insert(format, item->data(format));
  return true;
}

// ---- creation

std::unique_ptr<QSImageEditorController> QSImageEditorController::create(const QByteArray &data, QSError *error) {
  // Decodes under the editor limits; any decoding failure becomes the generic unreadable message.
  std::optional<QImage> image = decodeImage(data, kEditorLimits);
  if (!image) {
    fail(error, QString::fromUtf8(kQSUnreadableImage));
    return nullptr;
  }
  return createFromImage(std::move(*image), error);
}

// When the decoder gives no I/O text, the generic message is used. Otherwise the file is probed: a
// missing file is reported with the ENOENT text, an unreadable one with the EACCES text, and
// anything else with the decoder's own text.
std::unique_ptr<QSImageEditorController> QSImageEditorController::createFromFile(const QString &path, QSError *error) {
  QString ioError;
  std::optional<QImage> image = decodeImageFile(path, kEditorLimits, &ioError);
  if (!image) {
    if (error && ioError.isEmpty()) *error = QSEditorError(QString::fromUtf8(kQSUnreadableImage));
    if (error && !ioError.isEmpty()) {
      // The reason in the program's language, with the file it concerns.
      QFileInfo info(path);
      QString reason = !info.exists() ? fileErrorText(ENOENT) : !info.isReadable() ? fileErrorText(EACCES) : ioError;
      *error = QSError{QStringLiteral("NSCocoaErrorDomain"), 260, QStringLiteral("无法读取图片 %1：%2").arg(path, reason)};
    }
    return nullptr;
  }
  return createFromImage(std::move(*image), error);
}

// Null images and images outside the editor limits are refused before any handle is opened.
std::unique_ptr<QSImageEditorController> QSImageEditorController::createFromImage(QImage image, QSError *error) {
  if (image.isNull() || !kEditorLimits.accepts(image.width(), image.height())) {
    fail(error, QString::fromUtf8(kQSUnreadableImage));
    return nullptr;
  }
  // Only these five 32-bit layouts are kept as they are; every other format is converted, keeping
  // alpha when the source has it.
  switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBX8888:
      break;
    default:
      // Palette, grey and 16-bit images are kept as 8-bit RGBA.
      image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
      if (image.isNull()) {
        fail(error, QString::fromUtf8(kQSUnreadableImage));
        return nullptr;
      }
  }
  std::unique_ptr<QSImageEditorController> editor(new QSImageEditorController(std::move(image)));
  // A refusal leaves nothing open: the destructor closes what open() managed to open.
  if (!editor->open(error)) return nullptr;
  return editor;
}

QSImageEditorController::QSImageEditorController(QImage image) : image_(std::move(image)) {}

// The order matters: openToolbar needs both imageSession_ and styleHandle_. Every failure returns
// false and leaves whatever was opened for the destructor to release.
bool QSImageEditorController::open(QSError *error) {
  int w = image_.width(), h = image_.height();
  imageSession_ = image_session_create(w, h);
  if (!imageSession_) return fail(error, QString::fromUtf8(kCapacity));
  // The new session's document becomes document_, the cache that every later reader uses until
  // reloadDocument replaces it.
  std::optional<Json> document = QSEditRead(image_session_document(imageSession_));
  if (!document || !document->is_object()) return fail(error, QString::fromUtf8(kQSUnreadableImage));
  document_ = *document;
  // Each opened editor gets a fresh plugin context identifier, which windowWillClose reports to
  // onPluginContextClosed.
  pluginContextIdentifier_ = newUUID();
  pluginIcons_.clear();
  styleHandle_ = editor_style_create();
  captureUIHandle_ = capture_ui_open(w, h);
  if (!styleHandle_ || !captureUIHandle_ || !openToolbar()) return fail(error, QString::fromUtf8(kCapacity));
  return true;
}

// Releases only the handles that are still non-zero; windowWillClose zeroes the toolbar, session,
// capture UI and staged configuration, so after a close the destructor mostly disposes the style.
QSImageEditorController::~QSImageEditorController() {
  if (textColorLease_) textColorLease_->invalidate();
  if (configurationTicket_) capture_toolbar_config_close(configurationTicket_);
  if (toolbarHandle_) capture_toolbar_close(toolbarHandle_);
  if (imageSession_) image_session_dispose(imageSession_);
  if (styleHandle_) editor_style_dispose(styleHandle_);
  if (captureUIHandle_) capture_ui_close(captureUIHandle_);
  // onClose is cleared and the window disconnected before the delete, so destroying the window
  // cannot call back into this half-destroyed controller.
  onClose = nullptr;
  if (window_) {
    window_->removeEventFilter(this);
    window_->disconnect(this);
    delete window_.data();
  }
}

// ---- windows

void QSImageEditorController::prepareWindow() {
  // The widgets are built only on the first call; every call ends in refresh.
  if (!window_) {
    // After windowWillClose zeroed the capture UI, it is reopened at the document's size.
    if (!captureUIHandle_) captureUIHandle_ = capture_ui_open(num(document_, u"width"), num(document_, u"height"));
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty()) screen = QGuiApplication::screens().front();
    // Without any screen the window is sized against a 1280x800 area and is not centred.
    QRect visible = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    // The window is capped at 1100x760 and leaves a margin. An available area of 1920x1040 gives
    // min(1840, 1100) = 1100 by min(940, 760) = 760.
    int w = std::min(visible.width() - 80, 1100), h = std::min(visible.height() - 100, 760);
    window_ = new QSSelectionWindow;
    window_->setObjectName(QStringLiteral("imageEditorWindow"));
    window_->setWindowTitle(QStringLiteral("Quobi Snap · 标注截图"));
    window_->setMinimumSize(540, 400);
    window_->resize(w, h);
    connect(window_, &QSSelectionWindow::closing, this, [this] { windowWillClose(); });
    // The callbacks given to child views hold this QPointer, so once the controller is gone they
    // do nothing.
    QPointer<QSImageEditorController> self(this);

    canvas_ = new QSImageCanvas(window_);
    canvas_->setObjectName(QStringLiteral("imageCanvas"));
    canvas_->setAccessibleName(QStringLiteral("截图标注画布"));
    canvas_->setEditor(this);

    toolbar_ = new QSSharedCanvasView(window_);
    toolbar_->setObjectName(QStringLiteral("editorToolbar"));
    toolbar_->setAccessibleName(QStringLiteral("截图工具"));
    toolbar_->setOnEvent([self](const Json &event) {
      if (self) self->handleToolbarEvent(event);
    });
    // A press on the toolbar keeps the keyboard focus while a shared text input field has it.
    toolbar_->setPreserveFocusOnPress([self] { return self && self->nativeFieldFocused(); });
    // Frame requests are ignored in overlay mode, where positionFloatingToolbar chooses the
    // toolbar width.
    toolbar_->setOnFrameNeeded([self](double width, double) {
      if (self && !self->overlayMode_) self->updateToolbarFrame(width);
    });

    propertyStatus_ = new QLabel(window_);
    propertyStatus_->setObjectName(QStringLiteral("editorStatus"));
    QFont font = propertyStatus_->font();
    font.setPointSizeF(11);
    propertyStatus_->setFont(font);
    QPalette palette = propertyStatus_->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    propertyStatus_->setPalette(palette);
    propertyStatus_->hide();

    // The input map is emptied because the property strip it belonged to is being created anew.
    textPropertyInputs_.clear();
    textPropertiesCanvas_ = new QSSharedCanvasView(window_);
    textPropertiesCanvas_->setObjectName(QStringLiteral("editorProperties"));
    textPropertiesCanvas_->hide();
    textPropertiesCanvas_->setOnEvent([self](const Json &event) {
      if (self) self->handleSharedTextUIEvent(event);
    });
    textPropertiesCanvas_->setPreserveFocusOnPress([self] { return self && self->nativeFieldFocused(); });

    window_->installEventFilter(this);
    layoutNormalWindow();
    setPluginIcons(pluginIcons_);
    updateToolbarFrame(toolbar_->width());
    // When tool kind 1 is enabled, the rectangle item is selected as the starting tool.
    if (isToolEnabled(1)) activateToolbarItem(QStringLiteral("builtin.image.rectangle"));
    if (screen) window_->move(visible.center() - QPoint(window_->width() / 2, window_->height() / 2));
  }
  refresh();
}

// In overlay mode the canvas fills the window and the floating panel is placed elsewhere;
// otherwise the fixed chrome band is laid out above the canvas.
void QSImageEditorController::layoutNormalWindow() {
  if (!window_) return;
  int W = window_->width(), H = window_->height();
  if (overlayMode_) {
    if (canvas_) canvas_->setGeometry(0, 0, W, H);
    return;
  }
  if (canvas_) canvas_->setGeometry(0, kChromeHeight, W, std::max(H - kChromeHeight, 0));
  if (toolbar_) toolbar_->setGeometry(18, 14, std::max(W - 36, 0), 32);
  if (propertyStatus_) propertyStatus_->setGeometry(24, 86, std::max(W - 48, 0), 18);
  if (textPropertiesCanvas_) {
    // The strip's bottom stays on the status line when it takes the panel's height.
    int height = textEdit_ ? std::max(textValue(14), 0) : 34;
    if (!textEdit_ || height <= 0) height = 34;
    textPropertiesCanvas_->setGeometry(24, 86 - height, std::max(W - 48, 0), height);
  }
}

// Relayouts on every window resize, and in overlay mode also moves the floating panel. The event
// is always passed on.
bool QSImageEditorController::eventFilter(QObject *watched, QEvent *event) {
  if (watched == window_ && event->type() == QEvent::Resize) {
    layoutNormalWindow();
    if (overlayMode_) positionFloatingToolbar();
  }
  return QObject::eventFilter(watched, event);
}

// Turns the prepared window into a screen overlay. The toolbar, a horizontally scrolling holder
// for the property strip, and the status label are reparented into a floating panel. The panel
// stays hidden until positionFloatingToolbar finds a capture region.
void QSImageEditorController::prepareOverlayInFrame(const QRectF &rootFrame) {
  prepareWindow();
  overlayMode_ = true;
  hasCaptureRegion_ = false;
  window_->configureForScreenFrame(rootFrame);
  floatingToolbar_ = new QSFloatingPanel(window_);
  floatingToolbar_->setPalette(QApplication::palette());
  floatingToolbar_->hide();
  toolbar_->setParent(floatingToolbar_);
  toolbar_->show();
  propertiesScroll_ = new QScrollArea(floatingToolbar_);
  propertiesScroll_->setObjectName(QStringLiteral("editorPropertiesScroll"));
  propertiesScroll_->setFrameShape(QFrame::NoFrame);
  propertiesScroll_->setWidgetResizable(false);
  propertiesScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The strip scrolls sideways only; its height is set exactly by positionFloatingToolbar.
  propertiesScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  propertiesScroll_->viewport()->setAutoFillBackground(false);
  propertiesScroll_->setAutoFillBackground(false);
  propertiesScroll_->setWidget(textPropertiesCanvas_);
  // setWidget turns background filling on, which would paint the overlay window's black behind
  // the strip; the strip is drawn over the floating panel instead.
  textPropertiesCanvas_->setAutoFillBackground(false);
  textPropertiesCanvas_->show();
  propertiesScroll_->hide();
  propertyStatus_->setParent(floatingToolbar_);
  propertyStatus_->setVisible(statusVisible_);
  layoutNormalWindow();
  positionFloatingToolbar();
  // The colour panel is raised one level above the overlay so it stays visible; windowWillClose
  // puts it back to the floating level.
  if (QColorDialog *panel = QSSystemColorPanelRouter::shared().panel(false))
    setLevel(panel, kOverlayWindowLevel + 1);
  canvas_->update();
}

// The window is created on demand because the candidates live on the canvas.
void QSImageEditorController::setWindowCandidates(std::vector<QSWindowCandidate> candidates) {
  if (!window_) prepareWindow();
  canvas_->setWindowCandidates(std::move(candidates));
  canvas_->update();
}

// Hover is updated from the current cursor position so a window candidate under the pointer is
// highlighted before any mouse move.
void QSImageEditorController::show() {
  if (!window_) prepareWindow();
  window_->showAndFocus();
  canvas_->setFocus(Qt::ActiveWindowFocusReason);
  canvas_->updateWindowHover(canvas_->mapFromGlobal(QCursor::pos()));
}

QWidget *QSImageEditorController::window() const { return window_; }
QWidget *QSImageEditorController::toolbar() const { return toolbar_; }
QWidget *QSImageEditorController::floatingToolbar() const { return floatingToolbar_; }
QWidget *QSImageEditorController::statusLabel() const { return propertyStatus_; }

QSize QSImageEditorController::contentSize() const { return window_ ? window_->size() : QSize(); }

// Gives an empty rectangle when there is no window or view, or when the view is hidden inside the
// window; otherwise gives the view's frame in window coordinates.
QRectF QSImageEditorController::contentFrameOf(const QWidget *view) const {
  if (!window_ || !view || !view->isVisibleTo(window_)) return QRectF();
  return QRectF(QPointF(view->mapTo(window_, QPoint(0, 0))), QSizeF(view->size()));
}

// Host commands go through toolbar activation so they share the toolbar's ticket and
// acknowledgement path.
void QSImageEditorController::cancel() { activateToolbarItem(QStringLiteral("host.cancel")); }
void QSImageEditorController::confirm() { activateToolbarItem(QStringLiteral("host.confirm")); }
void QSImageEditorController::undo() { activateToolbarItem(QStringLiteral("host.undo")); }
void QSImageEditorController::redo() { activateToolbarItem(QStringLiteral("host.redo")); }
void QSImageEditorController::pinImage() { activateToolbarItem(QStringLiteral("builtin.image.pin")); }

// With a window, closing it emits closing, which reaches windowWillClose; without one, the
// teardown runs directly.
void QSImageEditorController::closeWindow() {
  if (window_)
    window_->close();
  else
    windowWillClose();
}

// Runs at most once, guarded by closed_. It first drops the staged configuration and cancels any
// open edit, then closes and zeroes the core handles, detaches every view callback, and schedules
// the window for deletion. onClose runs last, after all of the controller's own state is torn
// down.
void QSImageEditorController::windowWillClose() {
  if (closed_) return;
  closed_ = true;
  discardToolConfigurationPublication();
  if (textEdit_) {
    capture_text_cancel(imageSession_, textEdit_, textValue(0));
    endNativeTextInput();
  }
  if (toolbarHandle_) capture_toolbar_close(toolbarHandle_);
  if (imageSession_) image_session_dispose(imageSession_);
  if (captureUIHandle_) capture_ui_close(captureUIHandle_);
  toolbarHandle_ = imageSession_ = captureUIHandle_ = 0;
  // onClose is moved out and cleared so a second close, or the destructor, cannot run it again.
  std::function<void()> closed = std::move(onClose);
  onClose = nullptr;
  if (onPluginContextClosed && !pluginContextIdentifier_.isEmpty()) onPluginContextClosed(pluginContextIdentifier_);
  if (window_) {
    window_->removeEventFilter(this);
    window_->disconnect(this);
    if (canvas_) canvas_->setEditor(nullptr);
    if (toolbar_) {
      toolbar_->setOnEvent(nullptr);
      toolbar_->setOnFrameNeeded(nullptr);
    }
    if (textPropertiesCanvas_) textPropertiesCanvas_->setOnEvent(nullptr);
    window_->hide();
    // deleteLater is used because this can run from inside the window's own closing signal.
    window_->deleteLater();
  }
  window_ = nullptr;
  canvas_ = nullptr;
  if (QColorDialog *panel = QSSystemColorPanelRouter::shared().panel(false)) {
    panel->hide();
    setLevel(panel, kFloatingWindowLevel);
  }
  if (closed) closed();
}

// ---- editing

void QSImageEditorController::reloadDocument() {
  if (!imageSession_) return;
  if (std::optional<Json> d = QSEditRead(image_session_document(imageSession_)); d && d->is_object()) document_ = *d;
}

// Snaps the region outward to whole pixels, clamped to the document's right and bottom edges. With
// a 1920x1080 document, (10.4, 20.6, 100.2, 50) gives x 10, y 20, right ceil(110.6) = 111 so width
// 101, and bottom ceil(70.6) = 71 so height 51.
bool QSImageEditorController::setCaptureRegion(const QRectF &r) {
  double docW = num(document_, u"width"), docH = num(document_, u"height");
  double x = std::floor(r.x()), y = std::floor(r.y());
  double w = std::min(docW, std::ceil(r.x() + r.width())) - x;
  double h = std::min(docH, std::ceil(r.y() + r.height())) - y;
  Json region(JsonObject{{u"x", Json(x)}, {u"y", Json(y)}, {u"width", Json(w)}, {u"height", Json(h)}});
  // Once a region exists, an identical viewport is a no-op that returns true, and any other region
  // is applied as a crop command.
  if (hasCaptureRegion_) {
    const Json *viewport = document_.find(u"viewport");
    if (viewport && *viewport == region) return true;
    bool ok = applyCommand(Json(JsonObject{{u"type", Json(u"crop")}, {u"rect", region}}));
    if (ok) {
      refresh();
      positionFloatingToolbar();
    }
    return ok;
  }
  // The first region replaces the session with a viewport session over the full document, and the
  // toolbar is reopened against it. If the toolbar cannot open, the old session and toolbar
  // handles are restored and the new session is disposed.
  int session = image_session_create_viewport(static_cast<int32_t>(docW), static_cast<int32_t>(docH),
                                              static_cast<int32_t>(x), static_cast<int32_t>(y),
                                              static_cast<int32_t>(w), static_cast<int32_t>(h));
  if (!session) {
    showError(QSEditorError(QStringLiteral("无法创建截图选区。")));
    return false;
  }
  int oldSession = imageSession_, oldToolbar = toolbarHandle_;
  imageSession_ = session;
  toolbarHandle_ = 0;
  if (!openToolbar()) {
    imageSession_ = oldSession;
    toolbarHandle_ = oldToolbar;
    image_session_dispose(session);
    return false;
  }
  // The old toolbar's staged configuration goes with it.
  configurationTicket_ = 0;
  configurationCandidate_.reset();
  // Any open edit belonged to the old session, so its local input is torn down before that session
  // is disposed.
  endNativeTextInput();
  if (oldToolbar) capture_toolbar_close(oldToolbar);
  if (oldSession) image_session_dispose(oldSession);
  reloadDocument();
  hasCaptureRegion_ = true;
  refresh();
  positionFloatingToolbar();
  return true;
}

// An open text edit is committed first, and failing that the command is not sent. The session's
// current revision goes with the command as the expected one. A refusal shows kQSAnnotationRefused
// and leaves document_ as it was.
bool QSImageEditorController::applyCommand(const Json &command) {
  if (textEdit_ && !finishSharedText(true)) return false;
  CoreText text(command);
  int32_t accepted = image_session_command(imageSession_, text, image_session_revision(imageSession_));
  if (!accepted) {
    showError(QSEditorError(QString::fromUtf8(kQSAnnotationRefused)));
    return false;
  }
  reloadDocument();
  refresh();
  return true;
}

// Wraps one annotation in an add command with a single-element list.
bool QSImageEditorController::applyAnnotation(const Json &annotation) {
  return applyCommand(Json(JsonObject{{u"type", Json(u"add")}, {u"annotations", Json(JsonArray{annotation})}}));
}

// A plugin.run gesture is driven through the session's own tool calls and gives a core-built
// preview. Every other gesture goes through capture_ui_event as JSON. The answer carries active,
// preview and command; nullopt means the phase was refused.
std::optional<Json> QSImageEditorController::shapeEvent(const QString &phase, const QPointF &point) {
  const QString pluginRun = QStringLiteral("plugin.run");
  bool begin = phase == QStringLiteral("begin");
  // On begin the path follows the toolbar's active command. Later phases follow the command
  // recorded at begin, so a tool change during a drag does not switch paths.
  if ((begin && activeCommand() == pluginRun) || (!begin && gestureCommand_ == pluginRun)) {
    if (begin) {
      if (!finishSharedText(true) || !syncToolbarContext()) return std::nullopt;
      int tool = activeTool();
      CoreText command(pluginRun);
      // Style fields as used here and in the JSON branch: 0 colour, 1 opacity, 2 stroke, 5 block
      // size.
      int32_t ok = image_session_tool_begin(imageSession_, command,
                                            static_cast<int32_t>(editor_style_get(styleHandle_, tool, 0)), 0,
                                            point.x(), point.y(), editor_style_get(styleHandle_, tool, 2),
                                            editor_style_get(styleHandle_, tool, 1), editor_style_get(styleHandle_, tool, 5));
      if (!ok) {
        gestureCommand_.reset();
        return std::nullopt;
      }
      gestureCommand_ = pluginRun;
      return Json(JsonObject{{u"active", Json(true)}, {u"command", Json()}, {u"preview", Json()}});
    }
    // Phases map to move 0, end 1 and cancel 2; an unknown phase returns nullopt without touching
    // the gesture.
    int code = phase == QStringLiteral("move") ? 0 : phase == QStringLiteral("end") ? 1 : phase == QStringLiteral("cancel") ? 2 : -1;
    if (code < 0) return std::nullopt;
    int32_t accepted = image_session_shape_event(imageSession_, code, point.x(), point.y());
    if (accepted && code == 0) {
      Json preview;
      // Preview field 0 equal to 1 marks a rectangle preview, read from fields 1 to 4 for
      // geometry, 5 for colour, 6 for stroke and 8 for opacity.
      if (image_session_preview_value(imageSession_, 0) == 1) {
        auto f = [&](int field) { return Json(image_session_preview_value(imageSession_, field)); };
        preview = Json(JsonObject{{u"type", Json(u"rect")}, {u"x", f(1)}, {u"y", f(2)}, {u"width", f(3)}, {u"height", f(4)},
                                  {u"color", json(hexColor(static_cast<int>(image_session_preview_value(imageSession_, 5))))},
                                  {u"stroke", f(6)}, {u"opacity", f(8)}});
      }
      return Json(JsonObject{{u"active", Json(1)}, {u"preview", preview}, {u"command", Json()}});
    }
    // A refused move or end is followed by a cancel (code 2), so the core drops the gesture too.
    if (!accepted) image_session_shape_event(imageSession_, 2, 0, 0);
    gestureCommand_.reset();
    gestureRevision_ = 0;
    if (canvas_) canvas_->clearPendingAnnotation();
    // After an accepted end, a pending effect kind in toolbar value 5 is run at once.
    if (accepted && code == 1 && capture_toolbar_value(toolbarHandle_, 5) != 0) handleToolbarEffect();
    if (!accepted) return std::nullopt;
    return Json(JsonObject{{u"active", Json(0)}, {u"preview", Json()}, {u"command", Json()}});
  }

  Json event(JsonObject{{u"session", Json(captureUIHandle_)}, {u"type", json(phase)}, {u"x", Json(point.x())}, {u"y", Json(point.y())}});
  if (begin) {
    int tool = activeTool();
    QString command = activeCommand();
    // Begin is refused when an open text edit cannot be committed, when there is no tool, when the
    // tool is the text tool, or when a built-in tool (no command) is disabled.
    if (!finishSharedText(true) || tool == 0 || tool == kTextTool || (command.isEmpty() && !isToolEnabled(tool)))
      return std::nullopt;
    gestureCommand_ = command;
    // The revision is recorded so that end can tell whether the document changed during the drag.
    gestureRevision_ = num(document_, u"revision");
    event.set(u"id", json(newUUID()));
    event.set(u"kind", Json(tool));
    event.set(u"stroke", Json(editor_style_get(styleHandle_, tool, 2)));
    event.set(u"opacity", Json(editor_style_get(styleHandle_, tool, 1)));
    event.set(u"color", json(colorHex()));
    // Only built-in tools send their shape style (field 4); command gestures send 0.
    event.set(u"shape", Json(command.isEmpty() ? editor_style_get(styleHandle_, tool, 4) : 0.0));
    event.set(u"blockSize", Json(editor_style_get(styleHandle_, tool, 5)));
  }
  std::optional<Json> answer = QSCallCore(capture_ui_event, event, nullptr);
  bool ends = phase == QStringLiteral("end") || phase == QStringLiteral("cancel");
  if (phase == QStringLiteral("end") && answer) {
    const Json *command = answer->find(u"command");
    if (command && command->is_object()) {
      // If the document moved on during the drag, the answer is dropped and nothing is committed.
      if (gestureRevision_ != num(document_, u"revision")) {
        answer.reset();
      } else if (gestureCommand_ && !gestureCommand_->isEmpty()) {
        const Json *annotations = command->find(u"annotations");
        Json rectangle = annotations && annotations->is_array() && !annotations->as_array().empty()
                             ? annotations->as_array().front()
                             : Json();
        QSError error;
        std::optional<Json> reply = QSCallCore(image_contribution_command,
                                               Json(JsonObject{{u"document", document_},
                                                               {u"expectedRevision", Json(gestureRevision_)},
                                                               {u"command", json(*gestureCommand_)},
                                                               {u"rectangle", rectangle}}),
                                               &error);
        if (reply) {
          const Json *contributed = reply->find(u"command");
          answer->set(u"command", contributed ? *contributed : Json());
        } else {
          showError(error);
          answer.reset();
        }
      }
    }
  }
  // End and cancel always clear the gesture state, whether or not anything was committed.
  if (ends) {
    gestureCommand_.reset();
    gestureRevision_ = 0;
  }
  return answer;
}

// A selection whose annotation no longer exists is cleared before redrawing and resyncing the text
// controls.
void QSImageEditorController::refresh() {
  if (!canvas_) return;
  if (!canvas_->selectedID().isEmpty() && !canvas_->selectedAnnotation()) canvas_->setSelectedID(QString());
  canvas_->update();
  canvas_->updateTextFrame();
  syncTextControls();
  positionFloatingToolbar();
}

void QSImageEditorController::beep() {
  if (desktop_)
    desktop_->beep();
  else
    QApplication::beep();
}

// The text and flag are stored even without a label, because overlay layout measures statusText_.
// The label shows the text elided to its width (at least 1) and keeps the full text as a tooltip.
void QSImageEditorController::setStatus(const QString &text, bool visible) {
  statusText_ = text;
  statusVisible_ = visible;
  if (propertyStatus_) {
    int width = std::max(propertyStatus_->width(), 1);
    propertyStatus_->setText(propertyStatus_->fontMetrics().elidedText(text, Qt::ElideRight, width));
    propertyStatus_->setToolTip(text);
    propertyStatus_->setVisible(visible);
  }
}

QString QSImageEditorController::statusText() const { return statusText_; }
bool QSImageEditorController::statusVisible() const { return statusVisible_; }

// A nullopt or empty message hides the status line, but the beep still sounds.
void QSImageEditorController::showError(const std::optional<QSError> &error) {
  QString text = error ? error->message : QString();
  setStatus(text, !text.isEmpty());
  positionFloatingToolbar();
  beep();
}

void QSImageEditorController::showPluginMessage(const QString &message) {
  // An empty message takes the line away.
  setStatus(message, !message.isEmpty());
  positionFloatingToolbar();
}

// ---- toolbar

int QSImageEditorController::activeTool() const {
  // No toolbar or a negative kind both give 0, the no-tool value.
  if (!toolbarHandle_) return 0;
  double kind = capture_toolbar_value(toolbarHandle_, 0);
  return kind < 0 ? 0 : static_cast<int>(kind);
}

QString QSImageEditorController::activeCommand() const {
  return toolbarHandle_ ? QSTakeString(capture_toolbar_text(toolbarHandle_, 1)) : QString();
}

QString QSImageEditorController::activeToolIdentifier() const {
  return toolbarHandle_ ? QSTakeString(capture_toolbar_text(toolbarHandle_, 0)) : QString();
}

// A tool counts as enabled only when the core answers exactly 1.
bool QSImageEditorController::isToolEnabled(int kind) const {
  return toolbarHandle_ && capture_toolbar_tool_enabled(toolbarHandle_, kind) == 1;
}

// Collects semantic text 0 of each item in the toolbar's current frame, skipping empty
// identifiers.
QStringList QSImageEditorController::toolbarItems() const {
  QStringList ids;
  if (!toolbar_) return ids;
  int32_t frame = toolbar_->frameHandle();
  for (int32_t i = 0; frame && i < ui_frame_semantic_count(frame); ++i) {
    QString id = QSTakeString(ui_frame_semantic_text(frame, i, 0));
    if (!id.isEmpty()) ids << id;
  }
  return ids;
}

// The application's appearance: an overlay window's own palette is black whatever it is.
bool QSImageEditorController::dark() const { return isDark(QApplication::palette()); }

// Rebuilds the whole context on each call. Capability bits are 1 for OCR, 2 for translate, 4 for
// scroll capture (overlay only), 8 always, and 16 for a user tool; OCR plus a V2 user tool in a
// normal window gives 1|8|16 = 25. Returns true only when the core accepts with 1, and false
// without a toolbar.
bool QSImageEditorController::syncToolbarContext() {
  if (!toolbarHandle_) return false;
  int capabilities = (onOCR ? 1 : 0) | (onTranslate ? 2 : 0) | (overlayMode_ && onScrollCapture ? 4 : 0) | 8 |
                     (onUserToolV2 || onUserTool ? 16 : 0);
  JsonObject assets;
  for (auto it = toolbarAssetIDs_.constBegin(); it != toolbarAssetIDs_.constEnd(); ++it) assets.set(units(it.key()), json(it.value()));
  // The toolbar is blocked while the save dialog is up or while a shape or region drag is in
  // progress.
  bool blocked = saveSheetOpen_ || (canvas_ && (canvas_->dragging() || canvas_->regionDragging()));
  QWidget *focus = window_ ? window_->focusWidget() : nullptr;
  JsonObject context;
  // A normal window always counts as having a region; an overlay has one only after
  // setCaptureRegion succeeds.
  context.append(u"hasRegion", Json(overlayMode_ ? hasCaptureRegion_ : true));
  context.append(u"blocked", Json(blocked));
  context.append(u"fieldFocused", Json(nativeFieldFocused()));
  context.append(u"pinAvailable", Json(static_cast<bool>(onPinPNGData)));
  context.append(u"toolbarFocused", Json(toolbar_ && focus == toolbar_));
  context.append(u"bodyEditing", Json(canvas_ && canvas_->textView()));
  context.append(u"capabilities", Json(capabilities));
  context.append(u"assets", Json(std::move(assets)));
  context.append(u"edit", Json(textEdit_));
  context.append(u"editVersion", Json(textEdit_ ? textValue(0) : 0));
  context.append(u"measuredHeight", Json(textMeasurement()));
  toolbarContext_ = Json(std::move(context));
  CoreText text(toolbarContext_);
  return capture_toolbar_context(toolbarHandle_, text) == 1;
}

// Widths under 32 are ignored. The toolbar generation is stored only when the frame is applied, so
// toolbar events are matched to the frame that is actually drawn.
void QSImageEditorController::updateToolbarFrame(double width) {
  if (width < 32 || !toolbar_ || !syncToolbarContext()) return;
  CoreString frame = capture_toolbar_frame(toolbarHandle_, dark() ? 1 : 0, width);
  if (toolbar_->setFrameJSON(frame)) toolbarGeneration_ = static_cast<int>(capture_toolbar_value(toolbarHandle_, 2));
  core_release(frame);
}

// Without an overlay this only relayouts and redraws the toolbar at its width. In overlay mode the
// panel hides while there is no region or the region is being dragged.
void QSImageEditorController::positionFloatingToolbar() {
  if (!overlayMode_ || !floatingToolbar_) {
    layoutNormalWindow();
    if (toolbar_) updateToolbarFrame(toolbar_->width());
    return;
  }
  bool hidden = !hasCaptureRegion_ || !canvas_ || canvas_->regionDragging();
  floatingToolbar_->setVisible(!hidden);
  if (hidden) return;
  QRectF viewRect = canvas_->viewRectForImageRect(rectOfViewport(document_));
  QRectF selection = viewRect.translated(QPointF(canvas_->mapTo(window_, QPoint(0, 0))));
  double W = window_->width(), H = window_->height();
  // m is the outer margin, a the usable width, p the panel padding, and t the width offered to the
  // toolbar; a 1920-wide window gives m 8, a 1904, p 4, t 1896.
  double m = std::min(W / 8, 8.0), a = std::max(W - 2 * m, 1.0), p = std::min(a / 8, 4.0), t = std::max(a - 2 * p, 1.0);
  updateToolbarFrame(t);
  // Toolbar values 3 and 4 give the size the toolbar measured after the frame was laid out.
  double tw = std::max(capture_toolbar_value(toolbarHandle_, 3), 0.0), th = std::max(capture_toolbar_value(toolbarHandle_, 4), 0.0);
  double pw = textEdit_ ? std::max(textValue(13), 0) : 0, ph = textEdit_ ? std::max(textValue(14), 0) : 0;
  double s = statusVisible_ ? 20 : 0;
  double sw = statusVisible_ ? std::min<double>(t, propertyStatus_->fontMetrics().horizontalAdvance(statusText_) + 4) : 0;
  // The width covers the widest of toolbar, strip and status plus padding on both sides. The
  // height adds 8, plus the strip and 2 while editing, plus 20 for a visible status. A 600x32
  // toolbar with nothing else gives 608x40.
  double panelWidth = 2 * p + std::max({tw, pw, sw});
  double panelHeight = th + 8 + (textEdit_ ? ph + 2 : 0) + s;
  // The core chooses where the panel goes relative to the selection, given in window coordinates.
  CoreDoubleArray r = capture_ui_measured_toolbar_frame(W, H, selection.x(), selection.y(), selection.width(),
                                                        selection.height(), panelWidth, panelHeight);
  if (!r) return;
  // The array's count sits in the 4 bytes before its payload.
  int32_t count = 0;
  std::memcpy(&count, reinterpret_cast<const char *>(r) - 4, sizeof count);
  // With fewer than four values the frame is empty and the panel keeps its last placement.
  QRectF frame = count >= 4 ? QRectF(r[0], r[1], r[2], r[3]) : QRectF();
  core_release(r);
  if (frame.isEmpty()) return;
  double w = frame.width(), h = frame.height(), i = std::max(w - 2 * p, 1.0);
  floatingToolbar_->setGeometry(frame.toRect());
  // Inside the panel the toolbar sits at padding p, 4 from the top; the status sits 4 from the
  // bottom, and the strip sits directly above the status.
  toolbar_->setGeometry(QRectF(p, 4, std::min(tw, i), th).toRect());
  propertiesScroll_->setVisible(textEdit_ != 0);
  propertiesScroll_->setGeometry(QRectF(p, h - (s + 4) - ph, i, ph).toRect());
  textPropertiesCanvas_->setGeometry(QRectF(0, 0, std::max(pw, 1.0), ph).toRect());
  propertyStatus_->setGeometry(QRectF(p, h - 4 - s, i, s).toRect());
  propertyStatus_->setVisible(statusVisible_);
  floatingToolbar_->raise();
  floatingToolbar_->update();
}

// The generation is read from the toolbar at call time rather than from the last drawn frame, so
// programmatic activation does not depend on a redraw. Success runs the effect; a failure shows
// the core's message when there is one.
bool QSImageEditorController::activateToolbarItemAnswer(const QString &identifier) {
  // While the save dialog is up nothing on the toolbar acts: one click, one dialog.
  if (saveSheetOpen_) return false;
  if (!syncToolbarContext()) {
    // Without a toolbar (a closed editor) nothing can be activated.
    return false;
  }
  CoreText id(identifier);
  int generation = static_cast<int>(capture_toolbar_value(toolbarHandle_, 2));
  if (capture_toolbar_activate(toolbarHandle_, generation, id) == 1) {
    handleToolbarEffect();
    return true;
  }
  QString message = QSTakeString(capture_toolbar_text(toolbarHandle_, 4));
  if (!message.isEmpty()) showError(QSEditorError(message));
  return false;
}

void QSImageEditorController::activateToolbarItem(const QString &identifier) { activateToolbarItemAnswer(identifier); }

// Appearance changes only relayout. Other events carry the generation of the last applied frame,
// so the core can reject events from an outdated frame.
void QSImageEditorController::handleToolbarEvent(const Json &event) {
  if (str(event, u"type") == QStringLiteral("appearance")) return positionFloatingToolbar();
  if (saveSheetOpen_ || !syncToolbarContext()) return;
  CoreText text(event);
  if (capture_toolbar_event(toolbarHandle_, toolbarGeneration_, text) == 1)
    handleToolbarEffect();
  else
    positionFloatingToolbar();
}

// Reads the pending effect from the toolbar: value 5 is the kind, 6 the ticket and 7 the
// candidate; text 2 is the item, 3 the payload and 4 the status. A kind of zero or less means no
// effect, so only the status or a relayout follows.
void QSImageEditorController::handleToolbarEffect() {
  int T = toolbarHandle_;
  if (!T) return;
  int kind = static_cast<int>(capture_toolbar_value(T, 5));
  int ticket = static_cast<int>(capture_toolbar_value(T, 6));
  int candidate = static_cast<int>(capture_toolbar_value(T, 7));
  QString item = QSTakeString(capture_toolbar_text(T, 2));
  QString payload = QSTakeString(capture_toolbar_text(T, 3));
  QString status = QSTakeString(capture_toolbar_text(T, 4));
  if (kind <= 0) {
    if (!status.isEmpty())
      showError(QSEditorError(status));
    else
      positionFloatingToolbar();
    return;
  }
  // When the core reports field 0 below zero for the open edit, the local text input is torn down
  // before the effect runs.
  if (textEdit_ && textValue(0) < 0) endNativeTextInput();
  reloadDocument();
  performEffect(kind, T, ticket, item, payload, candidate);
}

// Each kind sets ok and error, then acknowledge reports back with the same ticket. The QPointer
// guards the callbacks that may destroy this controller, in which case no acknowledgement is sent.
// Save returns early because its dialog acknowledges later.
void QSImageEditorController::performEffect(int kind, int T, int ticket, const QString &item, const QString &payload,
                                            int candidate) {
  bool ok = false;
  std::optional<QSError> error;
  QPointer<QSImageEditorController> self(this);
  switch (kind) {
    case kRefresh:
    case kClose:
      ok = true;
      break;
    case kCopy: {
      QSError e;
      QSGeneralPasteboard board;
      // Copy renders the current document_, not the toolbar's candidate.
      ok = writePNGToPasteboard(renderDocumentPNGData(document_, &e), board, &e);
      if (!ok) error = e;
      break;
    }
    case kPin: {
      QSError e;
      // Pin renders the toolbar's candidate document when there is one, and falls back to a fixed
      // message when the render or callback gives no error text.
      std::optional<QByteArray> png = renderCandidate(candidate, &e);
      if (png && onPinPNGData) ok = onPinPNGData(*png);
      if (!self) return;
      if (!ok) error = !e.message.isEmpty() ? e : QSEditorError(QStringLiteral("贴图未能创建，已保留当前编辑。"));
      break;
    }
    case kRecognize:
      ok = static_cast<bool>(onOCR);
      if (onOCR) onOCR(this);
      break;
    case kTranslate:
      ok = static_cast<bool>(onTranslate);
      if (onTranslate) onTranslate(this);
      break;
    case kScroll:
      ok = static_cast<bool>(onScrollCapture);
      if (onScrollCapture) onScrollCapture(this);
      break;
    case kPlugin:
      if (onUserToolV2)
        ok = onUserToolV2(this, item, payload, imageSession_);
      else if (onUserTool) {
        onUserTool(this, item);
        ok = true;
      }
      break;
    case kSave:
      if (saveSheetOpen_) break;  // refused: a dialog is already up
      saveScreenshotForToolbar(T, ticket);
      return;
    default:
      break;
  }
  if (!self) return;
  acknowledge(T, ticket, kind, item, ok, error);
}

// When the toolbar was replaced after the effect began (setCaptureRegion reopens it), nothing is
// acknowledged and only the error is shown. An accepted success closes the window for copy, close
// and pin. A refresh clears selection, focus and gesture unless it came from undo or redo.
void QSImageEditorController::acknowledge(int T, int ticket, int kind, const QString &item, bool ok,
                                          const std::optional<QSError> &error) {
  if (toolbarHandle_ != T || !T) {
    if (error) showError(error);
    return;
  }
  CoreText message(error ? error->message : QString());
  int32_t accepted = capture_toolbar_ack(T, ticket, ok ? 1 : 0, message);
  reloadDocument();
  if (accepted == 1 && ok) {
    if (kind == kCopy || kind == kClose || kind == kPin) return closeWindow();
    if (kind == kRefresh) {
      if (canvas_ && item != QStringLiteral("host.undo") && item != QStringLiteral("host.redo")) {
        canvas_->setSelectedID(QString());
        canvas_->setFocus(Qt::OtherFocusReason);
        canvas_->cancelGesture();
      }
      refresh();
      return;
    }
    positionFloatingToolbar();
    return;
  }
  if (error)
    showError(error);
  else
    positionFloatingToolbar();
}

// Candidate 0, or a candidate whose document cannot be read as an object, renders the current
// document_ instead.
std::optional<QByteArray> QSImageEditorController::renderCandidate(int candidate, QSError *error) {
  std::optional<Json> document = candidate ? QSEditRead(capture_candidate_document(candidate)) : std::nullopt;
  return renderDocumentPNGData(document && document->is_object() ? *document : document_, error);
}

// Without a presenter, done receives nullopt at once, the same as a cancelled dialog. The proposed
// name carries a C-locale timestamp in yyyyMMdd_HHmmss form.
void QSImageEditorController::chooseScreenshotDestination(std::function<void(std::optional<QString>)> done) {
  if (!presenter_) return done(std::nullopt);
  PanelRequest request;
  request.kind = PanelRequest::Kind::Save;
  request.title = QStringLiteral("保存截图");
  request.proposedName =
      QStringLiteral("quobisnap_%1.png").arg(QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyyMMdd_HHmmss")));
  request.nameFilters = QStringList{QStringLiteral("PNG 图片 (*.png)")};
  request.defaultSuffix = QStringLiteral(".png");
  request.parent = window_;
  presenter_->showPanel(request, [done = std::move(done)](std::optional<QString> path) {
    // ".png" is appended when the chosen name lacks it, ignoring case: "shot" becomes "shot.png"
    // and "a.PNG" is kept.
    if (path && !path->endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) *path += QStringLiteral(".png");
    done(path);
  });
}

// saveSheetOpen_ blocks toolbar input and a second save while the panel is up. The completion is
// dropped if the controller is gone, the toolbar was replaced, or the toolbar's current ticket
// changed. A cancelled dialog is acknowledged as not done, with no error.
void QSImageEditorController::saveScreenshotForToolbar(int T, int ticket) {
  saveSheetOpen_ = true;
  QPointer<QSImageEditorController> self(this);
  chooseScreenshotDestination([self, T, ticket](std::optional<QString> path) {
    if (!self) return;
    self->saveSheetOpen_ = false;
    // The flag is cleared before the staleness check, so a stale completion still unblocks the
    // toolbar.
    if (self->toolbarHandle_ != T || static_cast<int>(capture_toolbar_value(T, 6)) != ticket) return;
    bool ok = false;
    std::optional<QSError> error;
    if (path) {
      QSError e;
      // The candidate is read again from the toolbar at completion time rather than when the
      // dialog opened.
      std::optional<QByteArray> png = self->renderCandidate(static_cast<int>(capture_toolbar_value(T, 7)), &e);
      QString writeError;
      if (png && writeFileAtomically(*path, *png, &writeError))
        ok = true;
      else
        error = png ? QSEditorError(QStringLiteral("截图未能保存：%1").arg(writeError.isEmpty() ? QStringLiteral("写入失败") : writeError))
                    : e;
    }
    CoreText message(error ? error->message : QString());
    int32_t accepted = capture_toolbar_ack(T, ticket, ok ? 1 : 0, message);
    self->reloadDocument();
    if (accepted == 1 && ok) return self->closeWindow();
    self->positionFloatingToolbar();
    if (error) self->showError(error);
  });
}

// ---- text and property edits

int QSImageEditorController::textValue(int field) const {
  if (!textEdit_) return -1;
  return static_cast<int>(capture_text_value(imageSession_, textEdit_, field));
}

// The height of a text preview from the last snapshot; 0 when there is no snapshot or the preview
// is not text.
double QSImageEditorController::textMeasurement() const {
  if (!textSnapshot_) return 0;
  const Json *preview = textSnapshot_->find(u"previewAnnotation");
  if (!preview || !preview->is_object() || str(*preview, u"type") != QStringLiteral("text")) return 0;
  return QSTextHeight(*preview);
}

// Mode 2 edits the annotation whose id is given; other modes pass an empty id. An open edit is
// committed first, and failing that no new one begins.
bool QSImageEditorController::beginTextTransaction(int mode, const Json &annotation) {
  if (textEdit_ && !finishSharedText(true)) return false;
  CoreText id(mode == 2 ? str(annotation, u"id") : QString());
  textEdit_ = capture_text_begin(imageSession_, styleHandle_, mode, id, image_session_revision(imageSession_),
                                 num(annotation, u"x"), num(annotation, u"y"), num(annotation, u"width"),
                                 num(annotation, u"height"));
  return textEdit_ != 0;
}

// Text annotations, or the text tool with nothing selected, start a text transaction. Rect and
// ellipse map to kind 1, arrow to 2, and redact and mosaic to 4; other types get no transaction.
// With nothing selected, the active tool and its command are edited instead.
bool QSImageEditorController::beginPropertyTransaction(const std::optional<Json> &annotation) {
  QString type = annotation ? str(*annotation, u"type") : QString();
  if (annotation && type == QStringLiteral("text")) return beginTextTransaction(2, *annotation);
  if (!annotation && activeTool() == kTextTool) return beginTextTransaction(0, Json(JsonObject{}));
  if (textEdit_ && !finishSharedText(true)) return false;
  int kind;
  if (!annotation) {
    kind = activeTool();
    if (!kind) return false;
  } else if (type == QStringLiteral("rect") || type == QStringLiteral("ellipse")) {
    kind = 1;
  } else if (type == QStringLiteral("arrow")) {
    kind = 2;
  } else if (type == QStringLiteral("redact") || type == QStringLiteral("mosaic")) {
    kind = 4;
  } else {
    return false;
  }
  CoreText id(annotation ? str(*annotation, u"id") : QString());
  CoreText command(annotation ? QString() : activeCommand());
  textEdit_ = capture_properties_begin(imageSession_, styleHandle_, kind, id, command, image_session_revision(imageSession_));
  return textEdit_ != 0;
}

// Refused while an edit is being torn down. The resync runs only if the event left the same edit
// open.
bool QSImageEditorController::sendTextEvent(const Json &event) {
  if (!textEdit_ || endingText_) return false;
  int edit = textEdit_;
  CoreText text(event);
  int32_t result = capture_text_event_json(imageSession_, edit, textValue(0), text);
  if (textEdit_ == edit) syncSharedText();
  return result != 0;
}

// A result of 2 asks for the colour panel; any non-zero result counts as handled.
bool QSImageEditorController::handleSharedTextUIEvent(const Json &event) {
  if (!textEdit_) return false;
  CoreText text(event);
  int32_t result = capture_text_ui_event(imageSession_, textEdit_, textValue(0), text, textValue(13), textValue(14));
  syncSharedText();
  if (result == 2) openColorPanel();
  return result != 0;
}

// The lease callback checks the session and edit captured here, so a colour picked after the edit
// changed is dropped.
void QSImageEditorController::openColorPanel() {
  if (!textEdit_) return;
  QPointer<QSImageEditorController> self(this);
  int session = imageSession_, edit = textEdit_;
  QColor color = QSAnnotationColor(Json(JsonObject{{u"color", json(hexColor(textValue(2)))}, {u"opacity", Json(1)}}));
  if (textColorLease_) textColorLease_->invalidate();
  textColorLease_ = QSSystemColorPanelLease::begin(this, color, false, [self, session, edit](QObject *, const QColor &c) {
    if (self && self->imageSession_ == session && self->textEdit_ == edit) self->sharedColorPicked(c);
  });
  if (QColorDialog *panel = QSSystemColorPanelRouter::shared().panel()) {
    if (window_) presentAbove(panel, window_);
    else panel->show();
  }
}

void QSImageEditorController::sharedColorPicked(const QColor &color) {
  QColor rgb = color.toRgb();
  if (!rgb.isValid() || !textEdit_) return;
  // Packs 0xRRGGBB from rounded channels: (1.0, 0.5, 0) gives 255*65536 + 128*256 + 0 = 16744448,
  // since lround(127.5) is 128.
  int value = static_cast<int>(std::lround(rgb.redF() * 255)) * 65536 + static_cast<int>(std::lround(rgb.greenF() * 255)) * 256 +
              static_cast<int>(std::lround(rgb.blueF() * 255));
  sendTextEvent(Json(JsonObject{{u"type", Json(u"color")}, {u"rgb", Json(value)}}));
}

// True only when the window's focus widget is a shared text input view.
bool QSImageEditorController::nativeFieldFocused() const {
  QWidget *focus = window_ ? window_->focusWidget() : nullptr;
  return qobject_cast<QSSharedTextInputView *>(focus) != nullptr;
}

QSSharedTextInputView *QSImageEditorController::textPropertyInput(const QString &id) const {
  return textPropertyInputs_.value(id);
}

// syncingText_ stops re-entry from callbacks fired while views are updated; the Reset guard clears
// it on every return path. A snapshot is used only when its ok member is true.
void QSImageEditorController::syncSharedText() {
  if (!textEdit_ || syncingText_ || endingText_) return;
  syncingText_ = true;
  struct Reset {
    bool &flag;
    ~Reset() { flag = false; }
  } reset{syncingText_};
  std::optional<Json> snapshot = QSEditRead(capture_text_snapshot(imageSession_, textEdit_));
  const Json *ok = snapshot ? snapshot->find(u"ok") : nullptr;
  if (!ok || !ok->is_bool() || !ok->as_bool()) return;
  textSnapshot_ = snapshot;
  // Bit 0 of field 19 keeps an open colour panel following the edit's colour; without it the lease
  // ends and the panel hides.
  if (textColorLease_ && textColorLease_->isActive()) {
    if (textValue(19) & 1) {
      textColorLease_->updateColor(QColor::fromRgb(static_cast<QRgb>(textValue(2) & 0xffffff)));
    } else {
      textColorLease_->invalidate();
      textColorLease_.reset();
      hideColorPanel();
    }
  }
  std::optional<Json> preview;
  if (const Json *p = snapshot->find(u"previewAnnotation"); p && p->is_object()) preview = *p;
  if (preview && str(*preview, u"type") == QStringLiteral("text")) {
    // A positive measured height replaces the preview's height so the draft is drawn at its
    // measured size.
    double h = capture_text_measured_height(imageSession_, textEdit_, static_cast<int32_t>(num(*snapshot, u"version")),
                                            textMeasurement());
    if (h > 0) preview->set(u"height", Json(h));
  }
  bool isDarkNow = dark();
  if (canvas_) {
    canvas_->setTextDraft(preview);
    auto *textView = qobject_cast<QSSharedTextInputView *>(canvas_->textView());
    if (textView && preview) {
      // Frame mode 1 describes the in-canvas text view at the canvas scale; mode 0, below,
      // describes the property strip at scale 1.
      std::optional<Json> frame = QSEditRead(capture_text_frame(imageSession_, textEdit_, 1, isDarkNow ? 1 : 0,
                                                                textView->width(), textView->height(),
                                                                canvas_->viewScale()));
      const Json *fields = frame ? frame->find(u"editableFields") : nullptr;
      if (fields && fields->is_array() && !fields->as_array().empty()) textView->applyFieldDescription(fields->as_array().front());
      canvas_->updateTextFrame();
    }
  }
  // The strip frame is built only when both reported dimensions are positive.
  int w = textValue(13), h = textValue(14);
  if (w > 0 && h > 0 && textPropertiesCanvas_) {
    std::optional<Json> frame = QSEditRead(capture_text_frame(imageSession_, textEdit_, 0, isDarkNow ? 1 : 0, w, h, 1));
    if (frame && frame->is_object()) {
      textPropertiesCanvas_->setFrameDescription(*frame);
      reconcilePropertyInputs(*frame);
    }
  }
  if (canvas_) canvas_->update();
  positionFloatingToolbar();
}

// Inputs are keyed by field id: missing ones are created, listed ones are repositioned and
// updated, and any no longer listed are invalidated and deleted later. Fields without an id are
// skipped.
void QSImageEditorController::reconcilePropertyInputs(const Json &frame) {
  QSet<QString> listed;
  const Json *fields = frame.find(u"editableFields");
  if (fields && fields->is_array()) {
    for (const Json &field : fields->as_array()) {
      QString id = str(field, u"id");
      if (id.isEmpty()) continue;
      listed.insert(id);
      QSSharedTextInputView *input = textPropertyInputs_.value(id);
      if (!input) {
        input = makePropertyInput(id);
        textPropertyInputs_.insert(id, input);
      }
      input->setGeometry(QRectF(num(field, u"x"), num(field, u"y"), num(field, u"width"), num(field, u"height")).toRect());
      input->applyFieldDescription(field);
      input->show();
    }
  }
  for (auto it = textPropertyInputs_.begin(); it != textPropertyInputs_.end();) {
    if (listed.contains(it.key())) {
      ++it;
      continue;
    }
    if (QSSharedTextInputView *input = it.value()) {
      input->invalidate();
      input->hide();
      input->deleteLater();
    }
    it = textPropertyInputs_.erase(it);
  }
}

// Every callback reaches the controller through a QPointer, so an input that outlives the
// controller does nothing.
QSSharedTextInputView *QSImageEditorController::makePropertyInput(const QString &id) {
  auto *input = new QSSharedTextInputView(textPropertiesCanvas_);
  input->setObjectName(QStringLiteral("editorField:") + id);
  QPointer<QSImageEditorController> self(this);
  QPointer<QSSharedTextInputView> weakInput(input);
  input->setOnEdit([self](const Json &event) { return self ? self->sendTextEvent(event) : false; });
  input->setOnKey([self](const Json &event) { return self ? self->handleSharedTextUIEvent(event) : false; });
  input->setOnScroll([self, weakInput](const QWheelEvent &event) {
    if (!self || !self->textPropertiesCanvas_ || !self->textEdit_ || !weakInput) return false;
    QPointF at = weakInput->mapTo(self->textPropertiesCanvas_.data(), event.position().toPoint());
    bool precise = !event.pixelDelta().isNull();
    // Pixel deltas are sent as they are; angle deltas are converted to notches, so one 120-unit
    // mouse step becomes 1.0.
    QPointF delta = precise ? QPointF(event.pixelDelta()) : QPointF(event.angleDelta()) / 120.0;
    return self->handleSharedTextUIEvent(Json(JsonObject{{u"type", Json(u"scroll")}, {u"x", Json(at.x())}, {u"y", Json(at.y())},
                                                         {u"deltaX", Json(delta.x())}, {u"deltaY", Json(delta.y())},
                                                         {u"precise", Json(precise)},
                                                         {u"shift", Json(event.modifiers().testFlag(Qt::ShiftModifier))},
                                                         {u"mod", Json(event.modifiers().testFlag(Qt::ControlModifier))}}));
  });
  // The input may give up focus when the controller is gone, the edit is ending, or no edit is
  // open; otherwise only when field 12 equals 1.
  input->setShouldResign([self] {
    if (!self || self->endingText_ || !self->textEdit_) return true;
    return self->textValue(12) == 1;
  });
  input->setOnAction([self](const QString &action) {
    if (self) self->propertyInputAction(action);
  });
  return input;
}

// Ignored during a sync or teardown. Cancel discards the edit and refreshes. Commit runs only when
// field 1 is 0, and then starts the next transaction through syncTextControls.
void QSImageEditorController::propertyInputAction(const QString &action) {
  if (syncingText_ || endingText_) return;
  if (action == QStringLiteral("cancel")) {
    if (finishSharedText(false)) refresh();
  } else if (action == QStringLiteral("commit")) {
    if (textValue(1) == 0 && finishSharedText(true)) syncTextControls();
  } else if (action == QStringLiteral("blur")) {
    // One turn later: a click that moved the focus into the panel or the toolbar keeps the edit.
    int edit = textEdit_;
    QPointer<QSImageEditorController> self(this);
    QTimer::singleShot(0, this, [self, edit] {
      if (!self || !self->window_ || !self->textEdit_ || self->textEdit_ != edit) return;
      QWidget *focus = self->window_->focusWidget();
      if (focus && (focus == self->toolbar_ ||
                    (self->textPropertiesCanvas_ && self->textPropertiesCanvas_->isAncestorOf(focus))))
        return;
      if (self->textValue(1) != 0) return;
      if (self->finishSharedText(true)) self->syncTextControls();
    });
  }
}

// Returns true when no edit is open. A commit syncs, prepares a candidate (purpose 1) and commits
// it; a refused candidate is closed. On failure the edit's error text is shown and the edit stays
// open. Cancel always ends the edit.
bool QSImageEditorController::finishSharedText(bool commit) {
  if (!textEdit_) return true;
  int session = imageSession_, edit = textEdit_;
  if (commit) {
    syncSharedText();
    int32_t candidate = capture_text_prepare(session, edit, textValue(0), 1, textMeasurement());
    bool ok = false;
    if (candidate) {
      if (capture_candidate_commit(session, candidate) == 1) {
        ok = true;
        reloadDocument();
      } else {
        capture_candidate_close(candidate);
      }
    }
    if (!ok) {
      showError(QSEditorError(QSTakeString(capture_text_text(session, edit, 2))));
      return false;
    }
  } else {
    capture_text_cancel(session, edit, textValue(0));
  }
  endNativeTextInput();
  if (canvas_) {
    canvas_->setFocus(Qt::OtherFocusReason);
    canvas_->update();
    canvas_->updateTextFrame();
  }
  return true;
}

// endingText_ makes sendTextEvent, syncSharedText and the resign check ignore callbacks raised
// while the views are invalidated. Only local state is reset here; this method sends nothing to
// the core about the edit.
void QSImageEditorController::endNativeTextInput() {
  endingText_ = true;
  textEdit_ = 0;
  textSnapshot_.reset();
  if (canvas_) {
    if (auto *view = qobject_cast<QSSharedTextInputView *>(canvas_->textView())) view->invalidate();
  }
  for (QSSharedTextInputView *input : std::as_const(textPropertyInputs_)) {
    if (!input) continue;
    input->invalidate();
    input->hide();
    input->deleteLater();
  }
  textPropertyInputs_.clear();
  if (canvas_) {
    canvas_->removeTextView();
    canvas_->setTextDraft(std::nullopt);
  }
  if (textColorLease_) {
    bool active = textColorLease_->isActive();
    textColorLease_->invalidate();
    textColorLease_.reset();
    if (active) hideColorPanel();
  }
  endingText_ = false;
}

// Clears the status. When idle and not dragging, it opens a property transaction for the selected
// annotation, or for the active tool when nothing is selected. In a normal window the strip is
// visible exactly while an edit is open.
void QSImageEditorController::syncTextControls() {
  setStatus(QString(), false);
  if (!textEdit_ && !endingText_ && canvas_ && !canvas_->dragging() && !canvas_->regionDragging())
    beginPropertyTransaction(canvas_->selectedAnnotation());
  if (textPropertiesCanvas_ && !overlayMode_) textPropertiesCanvas_->setVisible(textEdit_ != 0);
  if (textEdit_) {
    syncSharedText();
    if (!overlayMode_) layoutNormalWindow();
  }
  positionFloatingToolbar();
}

QString QSImageEditorController::colorHex() const {
  return hexColor(static_cast<int>(editor_style_get(styleHandle_, activeTool(), 0)));
}

// Places a text box at the click, kept inside the document or the overlay region. With bounds
// 1000x600, font 20 and a click at (950, 590): b is 280 and height 30, x is min(950, 920) = 920, y
// is min(590, 570) = 570, and width is min(280, 80) = 80.
void QSImageEditorController::addTextAtPoint(const QPointF &point) {
  if (!isToolEnabled(kTextTool) || !finishSharedText(true) || !canvas_) return;
  double f = editor_style_get(styleHandle_, kTextTool, 3);
  QRectF bounds(0, 0, num(document_, u"width"), num(document_, u"height"));
  if (overlayMode_ && hasCaptureRegion_) bounds = rectOfViewport(document_);
  double b = std::min(bounds.width(), 280.0);
  double height = std::min(std::ceil(1.5 * f), bounds.height());
  double x = std::max(bounds.x(), std::min(point.x(), bounds.x() + bounds.width() - std::min(b, 80.0)));
  double y = std::max(bounds.y(), std::min(point.y(), bounds.y() + bounds.height() - height));
  double width = std::min(b, bounds.x() + bounds.width() - x);
  canvas_->beginEditingText(Json(JsonObject{{u"id", json(newUUID())},
                                            {u"type", Json(u"text")},
                                            {u"text", Json(u"")},
                                            {u"x", Json(x)},
                                            {u"y", Json(y)},
                                            {u"width", Json(width)},
                                            {u"height", Json(height)},
                                            {u"fontSize", Json(f)},
                                            {u"stroke", Json(editor_style_default(2))},
                                            {u"opacity", Json(editor_style_get(styleHandle_, kTextTool, 1))},
                                            {u"color", json(colorHex())}}));
}

// ---- tool configuration

namespace {

// The configuration of editors that never had one published: the registry resolved from an
// empty layout and no manifests, once per process.
std::optional<Json> &defaultConfiguration() {
  // Resolved lazily by openToolbar; if the resolve fails it stays empty and is tried again next
  // time.
  static std::optional<Json> configuration;
  return configuration;
}

}  // namespace

// Tries the package-aware snapshot first and the plain one second, both with 31. A non-object
// configuration or two failures give 0.
int QSImageToolSnapshot(const Json &configuration) {
  if (!configuration.is_object()) return 0;
  CoreText text(configuration);
  int snapshot = tool_registry_snapshot_open_packages(text, 31);
  if (!snapshot) snapshot = tool_registry_snapshot_open(text, 31);
  return snapshot;
}

// Uses the published configuration, or the shared default. The snapshot is closed once the toolbar
// has opened from it, and a negative handle is stored as 0.
bool QSImageEditorController::openToolbar() {
  const Json *configuration = toolConfiguration_ ? &*toolConfiguration_ : nullptr;
  if (!configuration) {
    std::optional<Json> &fallback = defaultConfiguration();
    if (!fallback)
      fallback = QSCallCore(tool_registry_resolve,
                            Json(JsonObject{{u"layout", Json()}, {u"manifests", Json(JsonArray{})}}), nullptr);
    if (!fallback) return false;
    configuration = &*fallback;
  }
  int snapshot = QSImageToolSnapshot(*configuration);
  if (!snapshot) return false;
  toolbarHandle_ = capture_toolbar_open(imageSession_, styleHandle_, snapshot);
  tool_registry_snapshot_close(snapshot);
  if (toolbarHandle_ < 0) toolbarHandle_ = 0;
  return toolbarHandle_ > 0;
}

// Reuses the staged ticket when it was prepared for an equal configuration and the core still
// reports it ready; otherwise the old ticket is closed and a new one prepared. Success gives the
// toolbar and ticket pair that capture_toolbar_config_commit_many expects.
std::optional<Json> QSImageEditorController::preparedToolConfigurationPublication(const Json &configuration,
                                                                                 QSError *error) {
  if (!syncToolbarContext()) return std::nullopt;
  int snapshot = QSImageToolSnapshot(configuration);
  if (!snapshot) {
    fail(error, QStringLiteral("无法读取截图工具配置。"));
    return std::nullopt;
  }
  if (!(configurationTicket_ && configurationCandidate_ && *configurationCandidate_ == configuration &&
        capture_toolbar_config_ready(toolbarHandle_, configurationTicket_) == 1)) {
    if (configurationTicket_) capture_toolbar_config_close(configurationTicket_);
    configurationTicket_ = std::max(capture_toolbar_config_prepare(toolbarHandle_, snapshot), 0);
    if (configurationTicket_)
      configurationCandidate_ = configuration;
    else
      configurationCandidate_.reset();
  }
  tool_registry_snapshot_close(snapshot);
  if (configurationTicket_)
    return Json(JsonObject{{u"toolbar", Json(toolbarHandle_)}, {u"candidate", Json(configurationTicket_)}});
  QString message = QSTakeString(capture_toolbar_text(toolbarHandle_, 4));
  fail(error, message.isEmpty() ? QStringLiteral("请先完成当前截图输入再调整工具。") : message);
  return std::nullopt;
}

// A successful check leaves the ticket staged, so a later publication of the same configuration
// reuses it.
bool QSImageEditorController::canApplyToolConfiguration(const Json &configuration, QSError *error) {
  requireMainThread("Tool configuration must be applied on the main thread");
  return preparedToolConfigurationPublication(configuration, error).has_value();
}

void QSImageEditorController::discardToolConfigurationPublication() {
  if (configurationTicket_) capture_toolbar_config_close(configurationTicket_);
  configurationTicket_ = 0;
  configurationCandidate_.reset();
}

void QSImageEditorController::completeToolConfigurationPublication(const Json &configuration) {
  // The commit consumed the ticket, so it is zeroed without a close.
  configurationTicket_ = 0;
  configurationCandidate_.reset();
  toolConfiguration_ = configuration;
  // A core-ended edit (field 0 below zero) is torn down locally, and the selection and gesture are
  // reset.
  if (textEdit_ && textValue(0) < 0) {
    reloadDocument();
    endNativeTextInput();
    if (canvas_) {
      canvas_->setSelectedID(QString());
      canvas_->setFocus(Qt::OtherFocusReason);
      canvas_->cancelGesture();
    }
  }
  refresh();
}

// Commits this editor's publication alone; on refusal the ticket stays staged.
void QSImageEditorController::applyToolConfiguration(const Json &configuration) {
  std::optional<Json> publication = preparedToolConfigurationPublication(configuration, nullptr);
  if (!publication) return;
  CoreText request(Json(JsonArray{*publication}));
  if (capture_toolbar_config_commit_many(request) == 1) completeToolConfigurationPublication(configuration);
}

void QSImageEditorController::setPluginIcons(const QSPluginIcons &icons) {
  pluginIcons_ = icons;
  QStringList ids = icons.keys();
  // Sorting makes the asset names follow the identifiers, not hash order: icons "b" and "a" become
  // plugin-icon-1 and plugin-icon-0.
  std::sort(ids.begin(), ids.end());  // QString orders by UTF-16 units
  toolbarAssetIDs_.clear();
  QHash<QString, QImage> assets;
  for (qsizetype n = 0; n < ids.size(); ++n) {
    QString asset = QStringLiteral("plugin-icon-%1").arg(n);
    toolbarAssetIDs_.insert(ids[n], asset);
    assets.insert(asset, icons.value(ids[n]));
  }
  if (toolbar_) toolbar_->setImageAssets(assets);
  positionFloatingToolbar();
}

// ---- output

std::optional<QByteArray> QSImageEditorController::renderDocumentPNGData(const Json &document, QSError *error) {
  // An overlay without a region cannot render.
  if (overlayMode_ && !hasCaptureRegion_) {
    fail(error, QString::fromUtf8(kNeedRegion));
    return std::nullopt;
  }
  std::optional<Json> reply = QSCallCore(image_finalize, Json(JsonObject{{u"document", document}}), error);
  const Json *finalised = reply ? reply->find(u"document") : nullptr;
  if (!finalised || !finalised->is_object()) return std::nullopt;
  double fw = num(*finalised, u"width"), fh = num(*finalised, u"height");
  // Sizes are clamped to 1e9 before the int casts, so a huge finalised size is refused by the
  // limits rather than wrapping.
  if (!kEditorLimits.accepts(static_cast<int>(std::min(fw, 1e9)), static_cast<int>(std::min(fh, 1e9)))) {
    fail(error, QStringLiteral("内存不足，无法生成截图。"));
    return std::nullopt;
  }
  QImage out(static_cast<int>(fw), static_cast<int>(fh), QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) {
    fail(error, QStringLiteral("内存不足，无法生成截图。"));
    return std::nullopt;
  }
  out.fill(Qt::transparent);
  {
    QPainter painter(&out);
    if (!painter.isActive()) {
      fail(error, QStringLiteral("无法创建图片画布。"));
      return std::nullopt;
    }
    QRectF viewport = rectOfViewport(document);
    // Shifting by the viewport origin puts the cropped region's top-left at the image's (0, 0).
    painter.translate(-viewport.x(), -viewport.y());
    QSDrawImage(painter, image_, document, nullptr, QRectF());
  }
  std::optional<QByteArray> png = encodePng(out);
  if (!png) fail(error, QStringLiteral("无法编码 PNG 图片。"));
  return png;
}

// Pending canvas text is committed before rendering; if that fails, nothing is rendered.
std::optional<QByteArray> QSImageEditorController::renderPNGData(QSError *error) {
  if (overlayMode_ && !hasCaptureRegion_) {
    fail(error, QString::fromUtf8(kNeedRegion));
    return std::nullopt;
  }
  if (canvas_ && !canvas_->finishTextEditing(true)) {
    fail(error, QStringLiteral("文字尚未保存，请检查后重试。"));
    return std::nullopt;
  }
  return renderDocumentPNGData(document_, error);
}

// Renders what a commit would produce without committing it, and closes the candidate afterwards.
std::optional<QByteArray> QSImageEditorController::capturePNGData(std::optional<QSError> *error) {
  if ((canvas_ && (canvas_->dragging() || canvas_->regionDragging())) || (overlayMode_ && !hasCaptureRegion_)) {
    if (error) *error = QSEditorError(QStringLiteral("请先完成当前截图选区或标注操作。"));
    return std::nullopt;
  }
  QSError e;
  std::optional<Json> plan = pendingEditCommitPlan(0, &e);
  if (!plan) {
    if (error && !e.message.isEmpty()) *error = e;
    return std::nullopt;
  }
  const Json *document = plan->find(u"document");
  std::optional<QByteArray> png = renderDocumentPNGData(document && document->is_object() ? *document : document_, &e);
  capture_candidate_close(static_cast<int32_t>(num(*plan, u"ticket")));
  if (!png && error) *error = e;
  return png;
}

bool QSImageEditorController::writePNGToPasteboard(const std::optional<QByteArray> &png, QSPasteboard &pasteboard,
                                                   QSError *error) {
  // An absent or empty PNG returns false without setting an error. The item carries the PNG bytes
  // and, when they decode, the image as well.
  if (!png || png->isEmpty()) return false;
  auto item = std::make_unique<QMimeData>();
  item->setData(QStringLiteral("image/png"), *png);
  QImage image;
  if (image.loadFromData(*png, "PNG")) item->setImageData(image);
  if (!pasteboard.writeItem(std::move(item))) return fail(error, QStringLiteral("图片未能写入剪贴板，请重试。"));
  return true;
}

bool QSImageEditorController::copyToPasteboard(QSPasteboard &pasteboard, QSError *error) {
  return writePNGToPasteboard(renderPNGData(error), pasteboard, error);
}

// Returns the candidate ticket with its document; the caller must close the ticket. With a text
// edit open, the snapshot is refreshed first so the measurement used for the candidate is current;
// otherwise a command with null payloads is prepared at the current revision.
std::optional<Json> QSImageEditorController::pendingEditCommitPlan(int purpose, QSError *error) {
  int32_t candidate;
  if (textEdit_) {
    std::optional<Json> snapshot = QSEditRead(capture_text_snapshot(imageSession_, textEdit_));
    if (const Json *ok = snapshot ? snapshot->find(u"ok") : nullptr; ok && ok->is_bool() && ok->as_bool())
      textSnapshot_ = snapshot;
    candidate = capture_text_prepare(imageSession_, textEdit_, textValue(0), purpose, textMeasurement());
    if (!candidate) {
      fail(error, QSTakeString(capture_text_text(imageSession_, textEdit_, 2)));
      return std::nullopt;
    }
  } else {
    CoreText none{Json()};
    candidate = image_session_prepare_command(imageSession_, styleHandle_, none, none, image_session_revision(imageSession_));
    if (!candidate) {
      fail(error, QStringLiteral("无法准备当前截图，请重试。"));
      return std::nullopt;
    }
  }
  std::optional<Json> document = QSEditRead(capture_candidate_document(candidate));
  if (!document || !document->is_object()) {
    capture_candidate_close(candidate);
    return std::nullopt;
  }
  return Json(JsonObject{{u"ticket", Json(candidate)}, {u"document", *document}});
}

// Describes the pending document for plugins without committing it. Refused while dragging,
// without a window, or in an overlay with no region.
std::optional<QSJson> QSImageEditorController::captureContentSnapshot() {
  requireMainThread("Capture content snapshots belong to the editor's main thread");
  if (!window_ || !canvas_ || canvas_->dragging() || canvas_->regionDragging() || (overlayMode_ && !hasCaptureRegion_))
    return std::nullopt;
  std::optional<Json> plan = pendingEditCommitPlan(0, nullptr);
  if (!plan) return std::nullopt;
  const Json *planned = plan->find(u"document");
  const Json &document = planned && planned->is_object() ? *planned : document_;
  const Json *viewport = document.find(u"viewport");
  JsonArray annotations;
  if (const Json *list = document.find(u"annotations"); list && list->is_array())
    for (const Json &a : list->as_array()) annotations.push_back(a.is_object() ? a : Json(JsonObject{}));
  Json snapshot(JsonObject{{u"context", json(pluginContextIdentifier_)},
                           {u"width", Json(num(document, u"width"))},
                           {u"height", Json(num(document, u"height"))},
                           {u"viewport", viewport && viewport->is_object() ? *viewport : Json(JsonObject{})},
                           {u"annotations", Json(std::move(annotations))}});
  // The plan's candidate is only read, and is closed once the snapshot is built.
  capture_candidate_close(static_cast<int32_t>(num(*plan, u"ticket")));
  return snapshot;
}

// Maps the viewport from image coordinates to canvas view coordinates, then to global coordinates,
// then through toGlobalUp; gives an empty rectangle without a window or canvas.
QRectF QSImageEditorController::pinScreenFrame() const {
  if (!window_ || !canvas_) return QRectF();
  QRectF view = canvas_->viewRectForImageRect(rectOfViewport(document_));
  QPoint origin = canvas_->mapToGlobal(QPoint(0, 0));
  return toGlobalUp(view.translated(QPointF(origin)));
}

QRectF QSImageEditorController::captureScreenFrame() const {
  if (overlayMode_ && !hasCaptureRegion_) return QRectF();
  return pinScreenFrame();
}

// Only the session this editor currently holds is refreshed; ids of zero or less, or of a replaced
// session, give false.
bool QSImageEditorController::refreshPluginDocumentForSession(int session) {
  requireMainThread("Plugin document refresh belongs to the main thread");
  if (!window_ || session <= 0 || session != imageSession_) return false;
  std::optional<Json> document = QSEditRead(image_session_document(imageSession_));
  if (!document || !document->is_object()) return false;
  document_ = *document;
  refresh();
  return true;
}

// Reports the viewport size with the document revision; nothing while there is no window, or in an
// overlay with no region.
std::optional<Json> QSImageEditorController::pluginCaptureMetadata() const {
  if (!window_ || (overlayMode_ && !hasCaptureRegion_)) return std::nullopt;
  QRectF viewport = rectOfViewport(document_);
  return Json(JsonObject{{u"width", Json(viewport.width())},
                         {u"height", Json(viewport.height())},
                         {u"format", Json(u"png")},
                         {u"revision", Json(num(document_, u"revision"))}});
}

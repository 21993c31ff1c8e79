#include "native/capture/QSImageEditorController.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QUuid>
#include <QVBoxLayout>
#include <cmath>

#include "native/capture/QSEditorCore.h"
#include "platform/desktop.h"
#include "platform/images.h"
#include "platform/screen_geometry.h"

using namespace qs::platform;

const char *const kQSUnreadableImage = "截图无法读取，或图片尺寸过大。";

namespace {

const char *const kCapacity = "无法创建标注样式，请关闭其他编辑窗口后重试。";
constexpr ImageLimits kEditorLimits{kQSEditorMaxSide, kQSEditorMaxPixels};
// The band above the canvas of the normal window, where the toolbar and status lines go.
constexpr int kChromeHeight = 104;

double num(const Json &a, std::u16string_view key) {
  const Json *v = a.find(key);
  return v && v->is_number() ? v->as_number() : 0.0;
}

bool fail(QSError *error, const QString &message) {
  if (error) *error = QSEditorError(message);
  return false;
}

}  // namespace

std::unique_ptr<QSImageEditorController> QSImageEditorController::create(const QByteArray &data, QSError *error) {
  std::optional<QImage> image = decodeImage(data, kEditorLimits);
  if (!image) {
    fail(error, QString::fromUtf8(kQSUnreadableImage));
    return nullptr;
  }
  return createFromImage(std::move(*image), error);
}

std::unique_ptr<QSImageEditorController> QSImageEditorController::createFromFile(const QString &path, QSError *error) {
  QString ioError;
  std::optional<QImage> image = decodeImageFile(path, kEditorLimits, &ioError);
  if (!image) {
    if (error)
      *error = ioError.isEmpty() ? QSEditorError(QString::fromUtf8(kQSUnreadableImage))
                                 : QSError{QStringLiteral("NSCocoaErrorDomain"), 260, ioError};
    return nullptr;
  }
  return createFromImage(std::move(*image), error);
}

std::unique_ptr<QSImageEditorController> QSImageEditorController::createFromImage(QImage image, QSError *error) {
  if (image.isNull() || !kEditorLimits.accepts(image.width(), image.height())) {
    fail(error, QString::fromUtf8(kQSUnreadableImage));
    return nullptr;
  }
  std::unique_ptr<QSImageEditorController> editor(new QSImageEditorController(std::move(image)));
  // A refusal leaves nothing open: the destructor closes what open() managed to open.
  if (!editor->open(error)) return nullptr;
  return editor;
}

QSImageEditorController::QSImageEditorController(QImage image) : image_(std::move(image)) {}

bool QSImageEditorController::open(QSError *error) {
  int w = image_.width(), h = image_.height();
  imageSession_ = image_session_create(w, h);
  if (!imageSession_) return fail(error, QString::fromUtf8(kCapacity));
  std::optional<Json> document = QSEditRead(image_session_document(imageSession_));
  if (!document || !document->is_object()) return fail(error, QString::fromUtf8(kQSUnreadableImage));
  document_ = *document;
  pluginContextIdentifier_ = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  pluginIcons_.clear();
  styleHandle_ = editor_style_create();
  captureUIHandle_ = capture_ui_open(w, h);
  if (!styleHandle_ || !captureUIHandle_) return fail(error, QString::fromUtf8(kCapacity));
  return true;
}

QSImageEditorController::~QSImageEditorController() {
  if (toolbarHandle_) capture_toolbar_close(toolbarHandle_);
  if (imageSession_) image_session_dispose(imageSession_);
  if (styleHandle_) editor_style_dispose(styleHandle_);
  if (captureUIHandle_) capture_ui_close(captureUIHandle_);
  onClose = nullptr;
  if (window_) {
    window_->disconnect(this);
    delete window_.data();
  }
}

// ---- windows

void QSImageEditorController::prepareWindow() {
  if (window_) return;
  if (!captureUIHandle_) captureUIHandle_ = capture_ui_open(num(document_, u"width"), num(document_, u"height"));
  QScreen *screen = QGuiApplication::primaryScreen();
  if (!screen && !QGuiApplication::screens().isEmpty()) screen = QGuiApplication::screens().front();
  QRect visible = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
  int w = std::min(visible.width() - 80, 1100), h = std::min(visible.height() - 100, 760);
  window_ = new QSSelectionWindow;
  window_->setWindowTitle(QStringLiteral("Quobi Snap · 标注截图"));
  window_->setMinimumSize(540, 400);
  window_->resize(std::max(w, 540), std::max(h, 400));
  connect(window_, &QSSelectionWindow::closing, this, [this] { windowWillClose(); });
  auto *layout = new QVBoxLayout(window_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto *chrome = new QWidget(window_);
  chrome->setObjectName(QStringLiteral("editorChrome"));
  chrome->setFixedHeight(kChromeHeight);
  layout->addWidget(chrome);
  canvas_ = new QSImageCanvas(window_);
  canvas_->setObjectName(QStringLiteral("imageCanvas"));
  canvas_->setAccessibleName(QStringLiteral("截图标注画布"));
  canvas_->setEditor(this);
  layout->addWidget(canvas_, 1);
  if (screen) window_->move(visible.center() - QPoint(window_->width() / 2, window_->height() / 2));
  refresh();
}

void QSImageEditorController::prepareOverlayInFrame(const QRectF &rootFrame) {
  prepareWindow();
  overlayMode_ = true;
  hasCaptureRegion_ = false;
  window_->configureForScreenFrame(rootFrame);
  if (QWidget *chrome = window_->findChild<QWidget *>(QStringLiteral("editorChrome"))) chrome->hide();
  canvas_->update();
}

void QSImageEditorController::setWindowCandidates(std::vector<QSWindowCandidate> candidates) {
  if (!window_) prepareWindow();
  canvas_->setWindowCandidates(std::move(candidates));
  canvas_->update();
}

void QSImageEditorController::show() {
  if (!window_) prepareWindow();
  window_->showAndFocus();
  canvas_->setFocus(Qt::ActiveWindowFocusReason);
  canvas_->updateWindowHover(canvas_->mapFromGlobal(QCursor::pos()));
}

QWidget *QSImageEditorController::window() const { return window_; }

void QSImageEditorController::cancel() {
  // Until the toolbar's "host.cancel" exists, cancelling closes the editor directly.
  if (closed_) return;
  if (window_)
    window_->close();
  else
    windowWillClose();
}

void QSImageEditorController::windowWillClose() {
  if (closed_) return;
  closed_ = true;
  if (toolbarHandle_) capture_toolbar_close(toolbarHandle_);
  if (imageSession_) image_session_dispose(imageSession_);
  if (captureUIHandle_) capture_ui_close(captureUIHandle_);
  toolbarHandle_ = imageSession_ = captureUIHandle_ = 0;
  std::function<void()> closed = std::move(onClose);
  onClose = nullptr;
  if (onPluginContextClosed) onPluginContextClosed(pluginContextIdentifier_);
  if (window_) {
    window_->disconnect(this);
    window_->hide();
    window_->deleteLater();
  }
  window_ = nullptr;
  canvas_ = nullptr;
  if (closed) closed();
}

// ---- editing

void QSImageEditorController::reloadDocument() {
  if (std::optional<Json> d = QSEditRead(image_session_document(imageSession_)); d && d->is_object()) document_ = *d;
}

bool QSImageEditorController::setCaptureRegion(const QRectF &r) {
  double docW = num(document_, u"width"), docH = num(document_, u"height");
  double x = std::floor(r.x()), y = std::floor(r.y());
  double w = std::min(docW, std::ceil(r.x() + r.width())) - x;
  double h = std::min(docH, std::ceil(r.y() + r.height())) - y;
  Json region(JsonObject{{u"x", Json(x)}, {u"y", Json(y)}, {u"width", Json(w)}, {u"height", Json(h)}});
  if (hasCaptureRegion_) {
    const Json *viewport = document_.find(u"viewport");
    if (viewport && *viewport == region) return true;
    bool ok = applyCommand(Json(JsonObject{{u"type", Json(u"crop")}, {u"rect", region}}));
    if (ok) refresh();
    return ok;
  }
  int session = image_session_create_viewport(static_cast<int32_t>(docW), static_cast<int32_t>(docH),
                                              static_cast<int32_t>(x), static_cast<int32_t>(y),
                                              static_cast<int32_t>(w), static_cast<int32_t>(h));
  if (!session) {
    showError(QSEditorError(QStringLiteral("无法创建截图选区。")));
    return false;
  }
  int oldSession = imageSession_;
  imageSession_ = session;
  if (oldSession) image_session_dispose(oldSession);
  reloadDocument();
  hasCaptureRegion_ = true;
  refresh();
  positionFloatingToolbar();
  return true;
}

bool QSImageEditorController::applyCommand(const Json &command) {
  if (textEdit_ && !finishSharedText(true)) return false;
  CoreString text = QSEditJSON(command);
  int32_t accepted = image_session_command(imageSession_, text, image_session_revision(imageSession_));
  core_release(text);
  if (!accepted) {
    showError(QSEditorError(QString::fromUtf8(kQSAnnotationRefused)));
    return false;
  }
  reloadDocument();
  refresh();
  return true;
}

bool QSImageEditorController::applyAnnotation(const Json &annotation) {
  return applyCommand(Json(JsonObject{{u"type", Json(u"add")}, {u"annotations", Json(JsonArray{annotation})}}));
}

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

void QSImageEditorController::showError(const std::optional<QSError> &error) {
  statusText_ = error ? error->message : QString();
  positionFloatingToolbar();
  beep();
}

void QSImageEditorController::showPluginMessage(const QString &message) {
  statusText_ = message;
  positionFloatingToolbar();
}

// ---- tool configuration: the toolbar takes part once it exists

bool QSImageEditorController::canApplyToolConfiguration(const Json &, QSError *) { return true; }

std::optional<Json> QSImageEditorController::preparedToolConfigurationPublication(const Json &, QSError *) {
  return Json();
}

void QSImageEditorController::completeToolConfigurationPublication(const Json &document) { toolConfiguration_ = document; }

void QSImageEditorController::discardToolConfigurationPublication() {}

void QSImageEditorController::applyToolConfiguration(const Json &document) { toolConfiguration_ = document; }

// ---- output: the editor's output grows here

QRectF QSImageEditorController::pinScreenFrame() const { return QRectF(); }

std::optional<QByteArray> QSImageEditorController::capturePNGData(std::optional<QSError> *) { return std::nullopt; }

std::optional<QSJson> QSImageEditorController::captureContentSnapshot() { return std::nullopt; }

QRectF QSImageEditorController::captureScreenFrame() const { return QRectF(); }

bool QSImageEditorController::refreshPluginDocumentForSession(int session) {
  if (session != imageSession_ || !imageSession_) return false;
  reloadDocument();
  refresh();
  return true;
}

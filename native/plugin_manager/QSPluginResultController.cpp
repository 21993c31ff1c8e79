/*
 * Shows a plug-in's text result in a window with a read-only text view, a copy button and a
 * feedback line. The controller creates the window and watches it through a guarded pointer. The
 * window calls windowWillClose both on an accepted close and on its own destruction, and the open_
 * flag makes the first of these calls the only one that counts, so onClose runs at most once.
 * attachTo may reparent the window to a capture window before show, which then presents it above
 * that window. The destructor clears onClose and cuts the window's link to the controller before
 * deleting the window.
 */
#include "native/plugin_manager/QSPluginResultController.h"

#include "platform/window_levels.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

// The placeholder-text palette role draws the text dimmed; the header and the feedback line both
// use it.
QLabel *QSSecondaryLabel(const QString &text, int pointSize, QWidget *parent) {
  auto *label = new QLabel(text, parent);
  QFont font = label->font();
  font.setPointSize(pointSize);
  label->setFont(font);
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

// The window tells its controller when it closes, however that happens.
class QSPluginResultWindow final : public QWidget {
 public:
  // A null parent with Qt::Window makes this a top-level window until attachTo reparents it.
  explicit QSPluginResultWindow(QSPluginResultController *owner) : QWidget(nullptr, Qt::Window), owner_(owner) {}
  ~QSPluginResultWindow() override {
    // Covers deletion without a close event, as when the capture window it is parented to is
    // destroyed.
    if (owner_) owner_->windowWillClose();
  }
  // The controller calls this before deleting the window, so the destructor above does not call
  // back into it.
  void forget() { owner_ = nullptr; }

 protected:
  void closeEvent(QCloseEvent *event) override {
    QWidget::closeEvent(event);
    // Only an accepted close counts; an ignored close leaves the window open.
    if (event->isAccepted() && owner_) owner_->windowWillClose();
  }

 private:
  QPointer<QSPluginResultController> owner_;
};

QSPluginResultController::QSPluginResultController(const QString &title, const QString &text,
                                                   const QString &pluginName)
    : text_(text) {
  // The window has no parent here; the controller deletes it in its own destructor unless it is
  // already gone.
  auto *window = new QSPluginResultWindow(this);
  window_ = window;
  window->setObjectName(QStringLiteral("plugin-result"));
  window->setWindowTitle(title);
  window->resize(540, 360);
  window->setMinimumSize(430, 260);

  header_ = QSSecondaryLabel(QStringLiteral("来自插件 · %1").arg(pluginName), 12, window);
  textView_ = new QPlainTextEdit(window);
  textView_->setReadOnly(true);
  textView_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  textView_->setPlainText(text);
  textView_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Breaks long unbroken runs anywhere, so they do not force horizontal scrolling.
  textView_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  textView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setPointSize(13);
  textView_->setFont(fixed);
  textView_->document()->setDocumentMargin(12);
  copy_ = new QPushButton(QStringLiteral("复制文本"), window);
  copy_->setObjectName(QStringLiteral("plugin-result-copy"));
  copy_->setAccessibleName(QStringLiteral("复制文本"));
  feedback_ = QSSecondaryLabel(QStringLiteral("仅在点击复制后写入剪贴板。"), 11, window);
  // The clipboard is written only from this click.
  connect(copy_, &QPushButton::clicked, this, &QSPluginResultController::copyText);

  // Distances of the design: 18 above the header, 12 to the text, 16 to the button row, 16
  // below it, 20 at the sides.
  auto *layout = new QVBoxLayout(window);
  layout->setContentsMargins(20, 18, 20, 16);
  layout->setSpacing(0);
  layout->addWidget(header_);
  layout->addSpacing(12);
  layout->addWidget(textView_, 1);
  layout->addSpacing(16);
  auto *row = new QHBoxLayout();
  row->setSpacing(12);
  row->addWidget(feedback_, 1, Qt::AlignVCenter);
  row->addWidget(copy_, 0, Qt::AlignRight);
  layout->addLayout(row);

  if (QScreen *screen = QGuiApplication::primaryScreen()) {
    QRect frame = screen->availableGeometry();
    // 270 and 180 are half the initial 540×360 size, so the window starts centred in the primary
    // screen's available area.
    window->move(frame.center() - QPoint(270, 180));
  }
}

QSPluginResultController::~QSPluginResultController() {
  // Cleared first so no close callback runs during teardown.
  onClose = nullptr;
  if (window_) {
    static_cast<QSPluginResultWindow *>(window_.data())->forget();
    // Skipped if the window was already deleted, for example together with its capture window
    // parent.
    delete window_.data();
  }
}

void QSPluginResultController::attachTo(QWidget *captureWindow) {
  if (!window_ || !captureWindow) return;
  Qt::WindowFlags flags = Qt::Window;
  // Qt::Window keeps it a separate window while parented, and the copied stay-on-top hint keeps it
  // from falling behind a capture window that stays on top.
  if (captureWindow->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) flags |= Qt::WindowStaysOnTopHint;
  // A window parented to the capture window stays above it and goes with it.
  window_->setParent(captureWindow, flags);
}

void QSPluginResultController::show() {
  if (!window_ || !open_) return;
  // A parented window is presented above its capture window by the platform helper instead of the
  // plain show, raise and activate.
  if (QWidget *capture = window_->parentWidget()) {
    qs::platform::presentAbove(window_, capture);
    return;
  }
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void QSPluginResultController::close() {
  // Goes through closeEvent, which reaches windowWillClose.
  if (window_ && open_) window_->close();
}

void QSPluginResultController::copyText() { copyToClipboard(QGuiApplication::clipboard()); }

bool QSPluginResultController::copyToClipboard(QClipboard *clipboard) {
  bool ok = false;
  if (clipboard) {
    clipboard->clear();
    clipboard->setText(text_);
    // Clearing first and reading back means success is reported only when the clipboard returns
    // exactly this text; a null clipboard reports failure.
    ok = clipboard->text() == text_;
  }
  feedback_->setText(ok ? QStringLiteral("已复制") : QStringLiteral("复制失败，请重试。"));
  return ok;
}

// These accessors return empty values once the window is gone.
QString QSPluginResultController::title() const { return window_ ? window_->windowTitle() : QString(); }
QString QSPluginResultController::header() const { return header_ && window_ ? header_->text() : QString(); }
QString QSPluginResultController::feedback() const { return feedback_ && window_ ? feedback_->text() : QString(); }
QString QSPluginResultController::copyButtonTitle() const { return copy_ && window_ ? copy_->text() : QString(); }
QSize QSPluginResultController::minimumSize() const { return window_ ? window_->minimumSize() : QSize(); }

void QSPluginResultController::windowWillClose() {
  // A later call, such as destruction after a close, does nothing.
  if (!open_) return;
  open_ = false;
  if (window_ && window_->parentWidget()) {
    // Detached, so the capture window's end no longer takes the window with it.
    window_->hide();
  }
  // The handler is moved out and onClose set to null before calling, so a handler that re-enters
  // or replaces the callback finds nothing left to run.
  if (auto done = std::move(onClose)) {
    onClose = nullptr;
    done();
  }
}

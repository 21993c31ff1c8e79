/*
 * Opens and runs a "capture text" window for a screenshot, plus a registry that keeps at most one
 * such window per owner. Each window controller recognises the PNG and shows editable source text,
 * then translates it through QSTranslationBridge into a second, editable tab. A generation counter
 * drops callbacks from superseded work. A 200 ms lease timer closes the window once isCurrent
 * stops returning true, and the programmatic_ flag keeps the code's own text and tab changes from
 * counting as user edits. The registry places each window over its parent, closes it with that
 * parent, and removes entries through the controller's onClose. It also installs test-driver steps
 * that run standalone recognitions and operate the newest window.
 */
#include "native/capture_tools/QSTextToolsController.h"

#include "platform/window_levels.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStandardItemModel>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

#include "native/app/QSTestDriver.h"
#include "platform/main_thread.h"

using namespace qs::platform;

namespace {

// The window; tells its controller once when it closes.
class TextWindow final : public QWidget {
 public:
  // A top-level window parented to the capture window.
  explicit TextWindow(QWidget *parent) : QWidget(parent, Qt::Window) {}
  std::function<void()> onClose;

 protected:
  // The base handler runs first; onClose is cleared before the window is deleted outside a close.
  void closeEvent(QCloseEvent *event) override {
    QWidget::closeEvent(event);
    if (onClose) onClose();
  }
};

// Watches the parent window: its closing closes the text window.
class ParentWatch final : public QObject {
 public:
  ParentWatch(QObject *parent, std::function<void()> onClose) : QObject(parent), onClose_(std::move(onClose)) {}

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    // Deferred by a zero-delay timer so the parent finishes its own close first. The timer is
    // bound to this watcher, so the call is dropped if the watcher has been destroyed with its
    // controller.
    if (event->type() == QEvent::Close && onClose_) QTimer::singleShot(0, this, [fn = onClose_] { fn(); });
    // Never consumes the event, so the parent still closes.
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> onClose_;
};

QLabel *label(const QString &text, int points, bool secondary, QWidget *parent) {
  auto *l = new QLabel(text, parent);
  QFont f = l->font();
  f.setPointSizeF(points);
  l->setFont(f);
  // Secondary labels use the palette's placeholder colour for dimmer text.
  if (secondary) l->setForegroundRole(QPalette::PlaceholderText);
  return l;
}

// Builds one of the two editable text panes; the object name is what tests and tools use to find
// it.
QPlainTextEdit *textScroll(const QString &identifier, const QString &accessibleName, QWidget *parent) {
  auto *view = new QPlainTextEdit(parent);
  view->setObjectName(identifier);
  view->setAccessibleName(accessibleName);
  QFont f = view->font();
  f.setPointSizeF(14);
  view->setFont(f);
  view->setMinimumSize(200, 170);
  view->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid palette(mid); border-radius: 10px; padding: 14px; }"));
  return view;
}

}  // namespace

// ---- the window

std::function<void(QAccessibleEvent *)> QSTextResultWindowController::accessibilityEventsForTesting;

QSTextResultWindowController::QSTextResultWindowController(const QByteArray &png, std::function<bool()> isCurrent,
                                                           QWidget *parentWindow,
                                                           std::shared_ptr<QSTextRecognizing> recognizer)
    : png_(png), isCurrent_(std::move(isCurrent)), recognizer_(std::move(recognizer)), parent_(parentWindow) {
  // Without an injected recognizer a default service is created, which is how the registry passes
  // a null one through.
  if (!recognizer_) recognizer_ = std::make_shared<QSTextRecognitionService>();
  build(parentWindow);
  QPointer<QSTextResultWindowController> self(this);
  // The language list arrives asynchronously, so the QPointer and closed_ guard against a
  // controller that is gone or closed. Ids already in a menu are skipped, so the built-in Chinese
  // and English entries are not doubled.
  QSTranslationBridge::supportedLanguagesWithCompletion([self](std::vector<QSTranslationLanguage> list) {
    if (!self || self->closed_) return;
    for (QComboBox *box : {self->sourceLanguage_, self->targetLanguage_})
      for (const QSTranslationLanguage &language : list) {
        if (language.id.isEmpty() || box->findData(language.id) >= 0) continue;
        box->addItem(language.name.isEmpty() ? language.id : language.name, language.id);
      }
    self->showInstalledPairs(QSTranslationPairs(QSTranslationBridge::backend()));
    // While recognition runs the source text is still empty, and the recognition callback calls
    // chooseTarget itself.
    if (!self->recognizing_) self->chooseTarget();
  });
  // Polls the lease every 200 ms so a window whose capture is no longer current closes itself.
  leaseTimer_ = new QTimer(this);
  leaseTimer_->setInterval(200);
  connect(leaseTimer_, &QTimer::timeout, this, [this] { validateLease(); });
  leaseTimer_->start();
  refreshButtons();
}

QSTextResultWindowController::~QSTextResultWindowController() {
  if (leaseTimer_) leaseTimer_->stop();
  // Stops any running recognition so its callback does not outlive the controller.
  if (recognition_) recognition_->cancel();
  if (window_) {
    auto *w = static_cast<TextWindow *>(window_.data());
    // Cleared before deleting so that destroying the window cannot call back into this controller.
    w->onClose = nullptr;
    delete w;
  }
}

void QSTextResultWindowController::build(QWidget *parentWindow) {
  auto *w = new TextWindow(parentWindow);
  window_ = w;
  w->setWindowTitle(QStringLiteral("截图文字"));
  w->setMinimumSize(540, 490);
  w->resize(600, 530);
  // The window's close is the single entry into windowWillClose, which every close path reaches.
  w->onClose = [this] { windowWillClose(); };

  auto *layout = new QVBoxLayout(w);
  layout->setContentsMargins(24, 22, 24, 20);
  layout->setSpacing(6);
  layout->addWidget(label(QStringLiteral("截图文字"), 21, false, w));
  layout->addWidget(label(QStringLiteral("本机识别与翻译 · 首次翻译可能需要下载语言资源"), 11, true, w));

  auto *selectorRow = new QHBoxLayout;
  // Tab 0 is the recognised text and tab 1 the translation; the stacked pages are added in the
  // same order so the indices line up.
  contentSelector_ = new QTabBar(w);
  contentSelector_->setObjectName(QStringLiteral("capture-text-content"));
  contentSelector_->setAccessibleName(QStringLiteral("文字内容"));
  contentSelector_->addTab(QStringLiteral("原文"));
  contentSelector_->addTab(QStringLiteral("译文"));
  connect(contentSelector_, &QTabBar::currentChanged, this, [this](int i) {
    // Tab changes made by code are suppressed here; those callers set the page themselves.
    if (!programmatic_) selectContent(i);
  });
  retryButton_ = new QPushButton(QStringLiteral("重新识别"), w);
  retryButton_->setObjectName(QStringLiteral("capture-text-retry"));
  retryButton_->setFlat(true);
  connect(retryButton_, &QPushButton::clicked, this, [this] { retry(); });
  selectorRow->addWidget(contentSelector_);
  selectorRow->addStretch(1);
  selectorRow->addWidget(retryButton_);
  layout->addSpacing(14);
  layout->addLayout(selectorRow);

  contentPages_ = new QStackedWidget(w);
  sourceText_ = textScroll(QStringLiteral("capture-text-source"), QStringLiteral("识别原文，可编辑"), w);
  resultText_ = textScroll(QStringLiteral("capture-text-result"), QStringLiteral("翻译结果，可编辑"), w);
  contentPages_->addWidget(sourceText_);
  contentPages_->addWidget(resultText_);
  contentPages_->setMinimumHeight(180);
  // Only user edits go on to sourceTextChanged, which clears the translation and any running
  // translation.
  connect(sourceText_, &QPlainTextEdit::textChanged, this, [this] {
    if (!programmatic_) sourceTextChanged();
  });
  connect(resultText_, &QPlainTextEdit::textChanged, this, [this] {
    if (!programmatic_) refreshButtons();
  });
  layout->addWidget(contentPages_, 1);

  auto *languageRow = new QHBoxLayout;
  sourceLanguage_ = new QComboBox(w);
  sourceLanguage_->setObjectName(QStringLiteral("capture-text-source-language"));
  sourceLanguage_->setAccessibleName(QStringLiteral("原文语言"));
  // The automatic entry carries an empty id, which translate passes on as a null source language.
  sourceLanguage_->addItem(QStringLiteral("自动识别"), QString());
  sourceLanguage_->addItem(QStringLiteral("简体中文"), QStringLiteral("zh-Hans"));
  sourceLanguage_->addItem(QStringLiteral("English"), QStringLiteral("en"));
  targetLanguage_ = new QComboBox(w);
  targetLanguage_->setObjectName(QStringLiteral("capture-text-target-language"));
  targetLanguage_->setAccessibleName(QStringLiteral("目标语言"));
  targetLanguage_->addItem(QStringLiteral("简体中文"), QStringLiteral("zh-Hans"));
  targetLanguage_->addItem(QStringLiteral("English"), QStringLiteral("en"));
  for (QComboBox *box : {sourceLanguage_, targetLanguage_}) {
    box->setFixedWidth(150);
    // activated fires only for user choices. Choosing a target sets targetChosen_, after which
    // chooseTarget no longer overrides it.
    connect(box, &QComboBox::activated, this, [this, box](int) {
      if (box == targetLanguage_) targetChosen_ = true;
      languageChanged();
    });
  }
  translateButton_ = new QPushButton(QStringLiteral("翻译"), w);
  translateButton_->setObjectName(QStringLiteral("capture-text-translate"));
  connect(translateButton_, &QPushButton::clicked, this, [this] { translate(); });
  languageRow->addWidget(sourceLanguage_);
  languageRow->addSpacing(8);
  languageRow->addWidget(label(QStringLiteral("→"), 13, true, w));
  languageRow->addSpacing(8);
  languageRow->addWidget(targetLanguage_);
  languageRow->addStretch(1);
  languageRow->addWidget(translateButton_);
  layout->addSpacing(8);
  layout->addLayout(languageRow);

  auto *statusRow = new QHBoxLayout;
  progress_ = new QProgressBar(w);
  // A 0–0 range makes the bar an indeterminate busy indicator; refreshButtons shows it only while
  // work runs.
  progress_->setRange(0, 0);
  progress_->setFixedSize(16, 16);
  progress_->setTextVisible(false);
  status_ = label(QStringLiteral("正在识别截图中的文字…"), 12, true, w);
  status_->setObjectName(QStringLiteral("capture-text-status"));
  status_->setWordWrap(true);
  status_->setMinimumHeight(34);
  statusRow->addWidget(progress_, 0, Qt::AlignTop);
  statusRow->addWidget(status_, 1);
  layout->addSpacing(12);
  layout->addLayout(statusRow);

  auto *buttonRow = new QHBoxLayout;
  cancelButton_ = new QPushButton(QStringLiteral("取消"), w);
  cancelButton_->setObjectName(QStringLiteral("capture-text-cancel"));
  connect(cancelButton_, &QPushButton::clicked, this, [this] { cancelTask(); });
  copyButton_ = new QPushButton(QStringLiteral("复制原文"), w);
  copyButton_->setObjectName(QStringLiteral("capture-text-copy"));
  copyButton_->setToolTip(QStringLiteral("复制当前内容（Ctrl+Shift+C）"));
  connect(copyButton_, &QPushButton::clicked, this, [this] { copyCurrent(); });
  auto *copyKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), w);
  connect(copyKey, &QShortcut::activated, this, [this] { copyCurrent(); });
  buttonRow->addStretch(1);
  buttonRow->addWidget(cancelButton_);
  buttonRow->addWidget(copyButton_);
  layout->addSpacing(8);
  layout->addLayout(buttonRow);

  translator_ = new QSTranslationBridge(w);
  translator_->move(0, 0);
}

// Falls back to 0 (the source tab) when there is no selector.
int QSTextResultWindowController::segment() const { return contentSelector_ ? contentSelector_->currentIndex() : 0; }

// Restores the previous flag rather than clearing it, so a call nested inside an already-guarded
// block keeps the outer guard on.
void QSTextResultWindowController::setTextProgrammatically(QPlainTextEdit *view, const QString &text) {
  bool was = programmatic_;
  programmatic_ = true;
  view->setPlainText(text);
  programmatic_ = was;
}

// Returns false once closed. While open, a missing or false isCurrent closes the window, so every
// caller that checks the lease stops right there.
bool QSTextResultWindowController::validateLease() {
  if (closed_) return false;
  if (isCurrent_ && isCurrent_()) return true;
  close();
  return false;
}

// Bumping the generation makes every callback started earlier return early, even if it arrives
// after the cancel. Both kinds of work are stopped, so only one task runs at a time.
void QSTextResultWindowController::invalidateWork() {
  ++generation_;
  if (recognition_) recognition_->cancel();
  recognition_.reset();
  if (translator_) translator_->cancel();
  recognizing_ = false;
  translating_ = false;
}

void QSTextResultWindowController::recognizeAndTranslate(bool translateAfter) {
  if (!validateLease()) return;
  invalidateWork();
  // Captured by value so the callback can tell whether it is still the newest work.
  quint64 generation = generation_;
  recognizing_ = true;
  // Switches back to the source tab without triggering selectContent, then sets the page by hand.
  programmatic_ = true;
  contentSelector_->setCurrentIndex(0);
  programmatic_ = false;
  contentPages_->setCurrentIndex(0);
  setStatus(QStringLiteral("正在识别…"), false);
  refreshButtons();
  QPointer<QSTextResultWindowController> self(this);
  recognition_ = recognizer_->recognizePNGData(
      png_, [self, generation, translateAfter](std::optional<QString> text, std::optional<QSError> error) {
        // Stale, orphaned or lease-expired results are dropped without touching the window.
        if (!self || self->generation_ != generation || !self->validateLease()) return;
        self->recognition_.reset();
        self->recognizing_ = false;
        if (error) {
          self->setStatus(error->message, true);
          self->refreshButtons();
          return;
        }
        // A success with no text is treated as empty text, shown with a hint to type or reselect.
        QString recognised = text.value_or(QString());
        self->setTextProgrammatically(self->sourceText_, recognised);
        self->setTextProgrammatically(self->resultText_, QString());
        self->setStatus(recognised.isEmpty()
                            ? QStringLiteral("没有识别到文字。可以手动输入，或重新框选截图。")
                            : QStringLiteral("识别完成，可直接复制或修改原文。需要译文时，选择语言后点「翻译」。"),
                        false);
        self->chooseTarget();
        self->refreshButtons();
        // translateAfter chains straight into translation, but only when something was recognised.
        if (!recognised.isEmpty() && translateAfter) self->translate();
      });
}

void QSTextResultWindowController::retry() { recognizeAndTranslate(false); }

void QSTextResultWindowController::translate() {
  // Translation waits while recognition runs, because the source pane is still being filled.
  if (!validateLease() || recognizing_) return;
  QString source = sourceText_->toPlainText();
  if (source.trimmed().isEmpty()) {
    setStatus(QStringLiteral("请先输入或识别需要翻译的文字。"), true);
    return;
  }
  // Chosen before invalidateWork so the target fits the source text that is about to be sent.
  chooseTarget();
  invalidateWork();
  quint64 generation = generation_;
  translating_ = true;
  setTextProgrammatically(resultText_, QString());
  programmatic_ = true;
  contentSelector_->setCurrentIndex(1);
  programmatic_ = false;
  contentPages_->setCurrentIndex(1);
  setStatus(QStringLiteral("正在本机翻译…首次使用请确认系统的语言资源下载。"), false);
  refreshButtons();
  QString sourceId = sourceLanguage_->currentData().toString();
  QString targetId = targetLanguage_->currentData().toString();
  QPointer<QSTextResultWindowController> self(this);
  // An empty source id is passed as a null QString, the automatic-detection case.
  translator_->translateText(
      source, sourceId.isEmpty() ? QString() : sourceId, targetId,
      [self, generation](std::optional<QString> text, std::optional<QString>, std::optional<QSError> error) {
        if (!self || self->generation_ != generation || !self->validateLease()) return;
        self->translating_ = false;
        // Any text that arrives is shown even when an error is reported, and is cleared otherwise.
        self->setTextProgrammatically(self->resultText_, text.value_or(QString()));
        if (error)
          self->setStatus(error->message, true);
        else
          self->setStatus(QStringLiteral("翻译完成，可修改译文后复制。"), false);
        self->refreshButtons();
      });
}

// Keeps whatever text is already shown; only the running work and busy state are reset.
void QSTextResultWindowController::cancelTask() {
  invalidateWork();
  setStatus(QStringLiteral("已取消，可继续编辑或重试。"), false);
  refreshButtons();
}

void QSTextResultWindowController::languageChanged() {
  // A running recognition is left alone; only a translation for the old language pair is stopped,
  // and its output cleared.
  if (translating_) invalidateWork();
  setTextProgrammatically(resultText_, QString());
  if (!recognizing_) setStatus(QStringLiteral("语言已更改，点击「翻译」生成译文。"), false);
  refreshButtons();
}

void QSTextResultWindowController::sourceTextChanged() {
  // Text arriving from recognition must not clear the result or override the recognition status.
  if (recognizing_) return;
  if (translating_) invalidateWork();
  setTextProgrammatically(resultText_, QString());
  setStatus(QStringLiteral("原文已修改，可以复制或重新翻译。"), false);
  refreshButtons();
}

void QSTextResultWindowController::selectContent(int index) {
  contentPages_->setCurrentIndex(index == 1 ? 1 : 0);
  refreshButtons();
}

// Goes through the copy button's enabled state so the shortcut follows the same rules as the
// button.
void QSTextResultWindowController::copyCurrent() {
  QString text = segment() == 1 ? resultText_->toPlainText() : sourceText_->toPlainText();
  if (copyButton_->isEnabled()) copyText(text, QGuiApplication::clipboard());
}

// Clears the clipboard and then reads it back to confirm the copy. The QMimeData passes to the
// clipboard. Empty text or an expired lease copies nothing and returns false.
bool QSTextResultWindowController::copyText(const QString &text, QClipboard *clipboard) {
  if (!validateLease() || text.isEmpty()) return false;
  clipboard->clear();
  auto *data = new QMimeData;
  data->setText(text);
  clipboard->setMimeData(data);
  bool ok = clipboard->text() == text;
  if (ok)
    setStatus(QStringLiteral("已复制"), false);
  else
    setStatus(QStringLiteral("复制失败，请重试。"), true);
  return ok;
}

void QSTextResultWindowController::setStatus(const QString &text, bool error) {
  status_->setText(text);
  status_->setToolTip(text);
  statusError_ = error;
  QPalette p = status_->palette();
  if (error) {
    // Error text is drawn in red through the WindowText role; normal text returns to the
    // placeholder role.
    p.setColor(QPalette::WindowText, QColor(255, 59, 48));
    status_->setForegroundRole(QPalette::WindowText);
  } else {
    status_->setForegroundRole(QPalette::PlaceholderText);
  }
  status_->setPalette(p);
  if (error) {
    // Read out to assistive technology: the label's text is its value, and an alert so that a
    // screen reader speaks it without the focus moving there.
    QAccessibleValueChangeEvent changed(status_, text);
    QAccessibleEvent alert(status_, QAccessible::Alert);
    // The value change comes first, then the alert. The test hook sees each event before the
    // accessibility system does.
    for (QAccessibleEvent *event : {static_cast<QAccessibleEvent *>(&changed), &alert}) {
      if (accessibilityEventsForTesting) accessibilityEventsForTesting(event);
      QAccessible::updateAccessibility(event);
    }
  }
}

// Rebuilds the target menu with targets that appear in any installed pair first. If pairs lead to
// English only, zh-Hans and en become en, zh-Hans. Disabled items, such as the info lines added
// below, and items with empty ids are dropped, and the selection is restored where it is still
// selectable.
void QSTextResultWindowController::showInstalledPairs(const std::vector<QSTranslationPair> &pairs) {
  pairs_ = pairs;
  auto installedTarget = [&](const QString &id) {
    for (const QSTranslationPair &p : pairs_)
      if (QSSameLanguage(p.target, id)) return true;
    return false;
  };
  // Targets that can be reached come first, in their order; the rest keep theirs after them.
  QString selected = targetLanguage_->currentData().toString();
  std::vector<std::pair<QString, QString>> items, later;
  for (int i = 0; i < targetLanguage_->count(); ++i) {
    if (!(targetLanguage_->model()->flags(targetLanguage_->model()->index(i, 0)) & Qt::ItemIsEnabled)) continue;
    QString id = targetLanguage_->itemData(i).toString();
    if (id.isEmpty()) continue;
    (installedTarget(id) ? items : later).push_back({targetLanguage_->itemText(i), id});
  }
  items.insert(items.end(), later.begin(), later.end());
  programmatic_ = true;
  targetLanguage_->clear();
  for (const auto &[title, id] : items) targetLanguage_->addItem(title, id);
  selectLanguage(targetLanguage_, selected);
  // The installed pairs, named at the end of both menus; they cannot be chosen.
  for (QComboBox *box : {sourceLanguage_, targetLanguage_}) {
    // The info lines get the id "-" and no item flags, so selectLanguage, chooseTarget and
    // dumpJson all pass over them.
    box->insertSeparator(box->count());
    QStringList lines;
    for (const QSTranslationPair &p : pairs_)
      lines << QStringLiteral("已安装：%1 → %2").arg(QSTranslationLanguageName(p.source), QSTranslationLanguageName(p.target));
    if (lines.isEmpty()) lines << QStringLiteral("未安装翻译语言");
    for (const QString &line : lines) {
      box->addItem(line, QStringLiteral("-"));
      if (auto *model = qobject_cast<QStandardItemModel *>(box->model()))
        model->item(box->count() - 1)->setFlags(Qt::NoItemFlags);
    }
  }
  programmatic_ = false;
}

void QSTextResultWindowController::chooseTarget() {
  // A user's explicit choice, or having no installed pairs, leaves the target as it is.
  if (targetChosen_ || pairs_.empty()) return;
  QString from = sourceLanguage_->currentData().toString();
  // With the source on automatic, the language is detected from the current text; nothing is
  // changed if none is found.
  if (from.isEmpty()) from = QSDetectLanguage(sourceText_->toPlainText());
  if (from.isEmpty()) return;
  auto reachable = [&](const QString &target) {
    for (const QSTranslationPair &p : pairs_)
      if (QSSameLanguage(p.source, from) && QSSameLanguage(p.target, target)) return true;
    return false;
  };
  // The default stays whenever it can be reached; otherwise the first target that can.
  if (reachable(targetLanguage_->currentData().toString())) return;
  // Walks the menu in order, so after showInstalledPairs the first installed target that can be
  // reached from the source wins.
  for (int i = 0; i < targetLanguage_->count(); ++i) {
    QString id = targetLanguage_->itemData(i).toString();
    if ((targetLanguage_->model()->flags(targetLanguage_->model()->index(i, 0)) & Qt::ItemIsEnabled) && reachable(id)) {
      targetLanguage_->setCurrentIndex(i);
      return;
    }
  }
}

// Derives every control's state from the two texts and the busy flags. The translation tab stays
// enabled only while it has text or a translation is running; otherwise the view drops back to the
// source tab. Copy follows the visible tab, and the pane being written to is read-only while its
// work runs.
void QSTextResultWindowController::refreshButtons() {
  bool s = !sourceText_->toPlainText().isEmpty();
  bool t = !resultText_->toPlainText().isEmpty();
  bool busy = recognizing_ || translating_;
  contentSelector_->setTabEnabled(1, t || translating_);
  if (!t && !translating_ && segment() == 1) {
    programmatic_ = true;
    contentSelector_->setCurrentIndex(0);
    programmatic_ = false;
    contentPages_->setCurrentIndex(0);
  }
  translateButton_->setEnabled(s && !busy);
  retryButton_->setEnabled(!busy);
  bool onTranslation = segment() == 1;
  copyButton_->setText(onTranslation ? QStringLiteral("复制译文") : QStringLiteral("复制原文"));
  copyButton_->setEnabled(onTranslation ? (t && !translating_) : (s && !recognizing_));
  cancelButton_->setEnabled(busy);
  cancelButton_->setVisible(busy);
  progress_->setVisible(busy);
  sourceText_->setReadOnly(recognizing_);
  resultText_->setReadOnly(busy);
}

// A visible window goes through its closeEvent; a hidden or missing one goes straight to
// windowWillClose, so cleanup runs either way.
void QSTextResultWindowController::close() {
  if (window_ && window_->isVisible())
    window_->close();
  else
    windowWillClose();
}

void QSTextResultWindowController::parentWillClose() { close(); }

// Runs once. It stops work and the lease timer, hides the window and drops the screenshot and both
// texts. onClose is moved out before the call, so a nested close cannot run it twice. It runs last
// because the registry's handler schedules this controller's deletion.
void QSTextResultWindowController::windowWillClose() {
  if (closed_) return;
  closed_ = true;
  invalidateWork();
  if (leaseTimer_) {
    leaseTimer_->stop();
    leaseTimer_->deleteLater();
    leaseTimer_ = nullptr;
  }
  if (window_ && window_->isVisible()) window_->hide();
  isCurrent_ = nullptr;
  png_.clear();
  setTextProgrammatically(sourceText_, QString());
  setTextProgrammatically(resultText_, QString());
  std::function<void()> fn = std::move(onClose);
  onClose = nullptr;
  if (fn) fn();
}

bool QSTextResultWindowController::selectLanguage(QComboBox *box, const QString &id) {
  int i = box->findData(id);
  // Disabled entries, such as the info lines, count as not found, so their "-" id is never
  // selected.
  if (i >= 0 && !(box->model()->flags(box->model()->index(i, 0)) & Qt::ItemIsEnabled)) i = -1;
  if (i < 0) return false;
  box->setCurrentIndex(i);
  return true;
}

void QSTextResultWindowController::editSourceText(const QString &text) {
  if (sourceText_->isReadOnly()) return;
  // Not wrapped in the programmatic guard, so it takes the same path as typing into the pane.
  sourceText_->setPlainText(text);  // arrives as a user edit
}

bool QSTextResultWindowController::pressButton(const QString &name) {
  QPushButton *button = name == QStringLiteral("translate") ? translateButton_
                        : name == QStringLiteral("retry")   ? retryButton_
                        : name == QStringLiteral("cancel")  ? cancelButton_
                        : name == QStringLiteral("copy")    ? copyButton_
                                                            : nullptr;
  // Disabled buttons refuse, so the driver cannot do what the user could not.
  if (!button || !button->isEnabled()) return false;
  button->click();
  return true;
}

QSJson QSTextResultWindowController::dumpJson() const {
  // Lists only selectable ids, leaving out the info lines and anything disabled.
  auto ids = [](QComboBox *box) {
    JsonArray list;
    for (int i = 0; i < box->count(); ++i)
      if (box->model()->flags(box->model()->index(i, 0)) & Qt::ItemIsEnabled) list.push_back(json(box->itemData(i).toString()));
    return Json(list);
  };
  Json parent = parent_ ? json(parent_->windowTitle()) : Json();
  return Json(JsonObject{
      {u"parent", parent},
      {u"status", json(status_->text())},
      {u"statusError", Json(statusError_)},
      {u"source", json(sourceText_->toPlainText())},
      {u"translation", json(resultText_->toPlainText())},
      {u"segment", Json(static_cast<double>(segment()))},
      {u"sourceLanguage", json(sourceLanguage_->currentData().toString())},
      {u"targetLanguage", json(targetLanguage_->currentData().toString())},
      {u"sourceLanguages", ids(sourceLanguage_)},
      {u"targetLanguages", ids(targetLanguage_)},
      {u"enabled", Json(JsonObject{{u"translate", Json(translateButton_->isEnabled())},
                                   {u"retry", Json(retryButton_->isEnabled())},
                                   {u"cancel", Json(cancelButton_->isEnabled())},
                                   {u"copy", Json(copyButton_->isEnabled())},
                                   {u"translationSegment", Json(contentSelector_->isTabEnabled(1))}})},
      {u"copyTitle", json(copyButton_->text())},
      {u"installedPairs", Json(static_cast<double>(pairs_.size()))},
      {u"recognizing", Json(recognizing_)},
      {u"translating", Json(translating_)},
  });
}

// ---- the registry

QSTextToolsController::QSTextToolsController(QSHostContext *context) {
  if (context && context->driver) installDriver(*context);
}

// The entries are moved out and each onClose is cleared first, so closing does not erase from the
// list being iterated. Each controller is then deleted directly.
QSTextToolsController::~QSTextToolsController() {
  std::vector<Entry> entries = std::move(results_);
  results_.clear();
  for (Entry &e : entries) {
    e.controller->onClose = nullptr;
    e.controller->close();
    delete e.controller;
  }
  // Standalone driver recognitions are cancelled as well.
  for (auto &task : recognitionTasks_) task->cancel();
}

void QSTextToolsController::openPNGData(const QByteArray &png, const QString &owner, QWidget *parentWindow,
                                        std::function<bool()> isCurrent, bool translate) {
  requireMainThread("Text tools must be opened on the main thread");
  // Refuses silently when the screenshot, owner, parent or isCurrent is missing, or when the
  // capture is no longer current.
  if (png.isEmpty() || !isCurrent || !parentWindow || owner.isEmpty() || !isCurrent()) return;
  // Closing the owner's previous window first keeps at most one window per owner.
  cancelForOwner(owner);
  auto *controller = new QSTextResultWindowController(png, isCurrent, parentWindow, recognizer);
  QPointer<QSTextToolsController> self(this);
  // Removes the entry when the window closes and defers deletion, because this runs from inside
  // the controller's own close path.
  controller->onClose = [self, controller] {
    if (!self) return;
    auto &r = self->results_;
    for (auto it = r.begin(); it != r.end(); ++it)
      if (it->controller == controller) {
        r.erase(it);
        break;
      }
    controller->deleteLater();
  };
  results_.push_back({owner, controller});
  QWidget *w = controller->window();
  // Centres on the available area of the parent's screen.
  if (QScreen *screen = parentWindow->screen()) {
    QRect area = screen->availableGeometry();
    w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
  }
  // Above the overlay it came from, with the keyboard; closed, the keyboard goes back.
  qs::platform::presentAbove(w, parentWindow);
  // The watcher is a child of the controller, so it is destroyed with it, and the event filter
  // ends then as well.
  auto *watch = new ParentWatch(controller, [controller] { controller->parentWillClose(); });
  parentWindow->installEventFilter(watch);
  // Covers a parent destroyed without a close event.
  connect(parentWindow, &QObject::destroyed, controller, [controller] { controller->parentWillClose(); });
  controller->recognizeAndTranslate(translate);
}

// Returns right after the first close, because that close erases the entry and would invalidate
// the loop.
void QSTextToolsController::cancelForOwner(const QString &owner) {
  for (const Entry &e : results_)
    if (e.owner == owner) {
      e.controller->close();
      return;
    }
}

void QSTextToolsController::cancelAll() {
  // Iterates a copy, since each close removes its own entry from results_.
  std::vector<Entry> entries = results_;
  for (const Entry &e : entries) e.controller->close();
}

std::vector<QSTextResultWindowController *> QSTextToolsController::windows() const {
  std::vector<QSTextResultWindowController *> list;
  for (const Entry &e : results_) list.push_back(e.controller);
  return list;
}

QSTextResultWindowController *QSTextToolsController::windowForOwner(const QString &owner) const {
  for (const Entry &e : results_)
    if (e.owner == owner) return e.controller;
  return nullptr;
}

void QSTextToolsController::installDriver(QSHostContext &context) {
  QSTestDriver &driver = *context.driver;
  driver.addStep(QStringLiteral("recognize"), [this](const QSStep &s) {
    const Json &path = s.argument();
    Json id = s.companion(u"id");
    Json cancel = s.companion(u"cancel");
    // Needs a path, with optional string "id" and boolean "cancel"; any other shape fails.
    if (!path.is_string() || (!id.is_null() && !id.is_string()) || (!cancel.is_null() && !cancel.is_bool())) {
      s.fail(QStringLiteral("\"recognize\" takes a file, a text \"id\" and a boolean \"cancel\""));
      return;
    }
    QFile file(qstring(path.as_string()));
    if (!file.open(QIODevice::ReadOnly)) {
      s.fail(QStringLiteral("unreadable file"));
      return;
    }
    // Files over 64 MiB are refused before reading; smaller ones still face the service's own
    // limits.
    if (file.size() > 64 * 1024 * 1024) {
      s.fail(QStringLiteral("file larger than 64 MiB"));
      return;
    }
    QByteArray bytes = file.readAll();
    // Shared with the callback so the record outlives the step; the dump reads it later.
    auto record = std::make_shared<Recognition>();
    record->id = id.is_string() ? qstring(id.as_string()) : QString();
    recognitions_.push_back(record);
    QSTextRecognitionService service;
    std::shared_ptr<QSTextRecognitionTask> task =
        service.recognizePNGData(bytes, [record](std::optional<QString> text, std::optional<QSError> error) {
          record->text = text;
          record->error = error;
          ++record->completions;
        });
    // Pushed in the same step as its record, so recognitions_ and recognitionTasks_ share indices.
    recognitionTasks_.push_back(task);
    if (cancel.is_bool() && cancel.as_bool()) task->cancel();
    s.finish();
  });
  driver.addStep(QStringLiteral("cancelRecognition"), [this](const QSStep &s) {
    const Json &id = s.argument();
    if (!id.is_string()) {
      s.fail(QStringLiteral("\"cancelRecognition\" takes the id of a \"recognize\" step"));
      return;
    }
    bool found = false;
    // Every recognition with the id is cancelled, not only the first; one that is already done is
    // simply cancelled again.
    for (size_t i = 0; i < recognitions_.size() && i < recognitionTasks_.size(); ++i)
      if (recognitions_[i]->id == qstring(id.as_string())) {
        recognitionTasks_[i]->cancel();
        found = true;
      }
    if (!found) {
      s.fail(QStringLiteral("no recognition with that id"));
      return;
    }
    s.finish();
  });
  driver.addDumpKey(QStringLiteral("recognitions"), [this] {
    JsonArray list;
    for (const auto &r : recognitions_) {
      JsonObject o{{u"id", r->id.isNull() ? Json() : json(r->id)}};
      // A record shows either its error or its text, and null text while still running.
      if (r->error)
        o.append(u"error", Json(JsonObject{{u"domain", json(r->error->domain)},
                                                 {u"code", Json(static_cast<double>(r->error->code))},
                                                 {u"message", json(r->error->message)}}));
      else
        o.append(u"text", r->text ? json(*r->text) : Json());
      o.append(u"completions", Json(static_cast<double>(r->completions)));
      list.push_back(Json(std::move(o)));
    }
    return Json(list);
  });
  driver.addStep(QStringLiteral("textWindow"), [this](const QSStep &s) {
    if (results_.empty()) {
      s.fail(QStringLiteral("no text window"));
      return;
    }
    // Always acts on the most recently opened window.
    QSTextResultWindowController *w = results_.back().controller;
    const Json &a = s.argument();
    // Exactly one key is allowed; a known key with a value of the wrong type also falls through to
    // the failure below.
    if (!a.is_object() || a.as_object().size() != 1) {
      s.fail(QStringLiteral("\"textWindow\" takes one of press, sourceLanguage, targetLanguage, sourceText"));
      return;
    }
    const Json *press = a.find(u"press");
    const Json *source = a.find(u"sourceLanguage");
    const Json *target = a.find(u"targetLanguage");
    const Json *text = a.find(u"sourceText");
    if (press && press->is_string()) {
      if (!w->pressButton(qstring(press->as_string()))) s.fail(QStringLiteral("no such enabled button"));
    } else if ((source && source->is_string()) || (target && target->is_string())) {
      // A source key takes the source menu; otherwise the target menu.
      QComboBox *box = source ? w->sourceLanguage() : w->targetLanguage();
      if (!QSTextResultWindowController::selectLanguage(box, qstring((source ? source : target)->as_string()))) {
        s.fail(QStringLiteral("no such language"));
        return;
      }
      // A target set by the driver is then handled as the user's own choice, followed by the same
      // change handling as a user's pick.
      if (target) w->chooseTargetByUser();
      w->languageChanged();
    } else if (text && text->is_string()) {
      w->editSourceText(qstring(text->as_string()));
    } else {
      s.fail(QStringLiteral("\"textWindow\" takes one of press, sourceLanguage, targetLanguage, sourceText"));
      return;
    }
    s.finish();
  });
  driver.addDumpKey(QStringLiteral("textWindows"), [this] {
    JsonArray list;
    for (const Entry &e : results_)
      if (!e.controller->closed()) list.push_back(e.controller->dumpJson());
    return Json(list);
  });
}

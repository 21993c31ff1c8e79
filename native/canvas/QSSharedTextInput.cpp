/*
 * Mirrors a text field owned by the core in a QPlainTextEdit: applyFieldDescription takes the
 * core's field (id, token, version, raw text, selection, style, geometry) and synchronizeInput
 * makes the document and selection match it. Every user change (typing, composition, paste, drop,
 * context menu, accessibility edits, selection moves) becomes a JSON edit sent through sendEdit,
 * and the document changes only once the core answers with a newer version. The counters
 * applying_, writing_, explicitInput_ and callbackDepth_, plus pendingNative_, mark spans of the
 * view's own writes so the gate, selection reports and snap-back ignore them. A hidden Probe edit
 * runs keys first to learn the change they make.
 */
#include "native/canvas/QSSharedTextInput.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTimer>
#include <climits>
#include <cmath>

#include "platform/fonts.h"
#include "platform/keys.h"

using namespace qs::platform;

namespace {

// A missing or non-boolean value is neither true nor false. An absent "enabled" therefore means
// enabled, and an absent "readOnly" means writable.
bool isTrue(const Json *value) { return value && value->is_bool() && value->as_bool(); }
bool isFalse(const Json *value) { return value && value->is_bool() && !value->as_bool(); }
// The fallback covers both a missing member and one that is not a number.
double numberOf(const Json *value, double fallback = 0) { return value && value->is_number() ? value->as_number() : fallback; }

// An edit carrying only its type, as used for compositionCancel, undo and redo.
Json editOf(const char16_t *type) { return Json(JsonObject{{u"type", Json(type)}}); }

// The text of a document with line ends as the core keeps them.
QString lfText(const QTextDocument *document) {
  // Qt keeps paragraph and line separators in raw text; each becomes a single LF, so offsets and
  // lengths match the core's raw text one to one.
  QString text = document->toRawText();
  for (QChar &c : text)
    if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator) c = QLatin1Char('\n');
  return text;
}

// The anchor is placed first and the position with KeepAnchor, so an anchor after the position
// gives a backward selection.
void placeCursor(QPlainTextEdit *edit, int anchor, int position) {
  QTextCursor cursor = edit->textCursor();
  cursor.setPosition(anchor);
  cursor.setPosition(position, QTextCursor::KeepAnchor);
  edit->setTextCursor(cursor);
}

// What the accessibility of a text input reads and edits; every edit passes the view's gate.
class TextInputAccessible : public QAccessibleWidget,
                            public QAccessibleTextInterface,
                            public QAccessibleEditableTextInterface {
 public:
  // Exposes the view as EditableText. Reads come from the view's LF text and cursor, and every
  // text change goes through setString or insertText, so the core decides each one.
  explicit TextInputAccessible(QWidget *widget) : QAccessibleWidget(widget, QAccessible::EditableText) {}

  QString text(QAccessible::Text t) const override {
    // UserText is the object name, which applyFieldDescription sets to the field id.
    if (t == QAccessible::Value) return view()->nativeText();
    if (t == QAccessible::UserText) return view()->objectName();
    return QAccessibleWidget::text(t);
  }
  void setText(QAccessible::Text t, const QString &text) override {
    if (t != QAccessible::Value) return QAccessibleWidget::setText(t, text);
    // Setting the value is ignored while retired or composing; otherwise setString sends a
    // whole-text replace.
    if (!view()->retired() && !view()->hasMarkedText()) view()->setString(text);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.editable = view()->editable();
    s.readOnly = !view()->editable();
    s.multiLine = view()->multiline();
    s.selectableText = view()->selectable();
    return s;
  }
  void *interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface *>(this);
    if (type == QAccessible::EditableTextInterface) return static_cast<QAccessibleEditableTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  // At most one selection exists, index 0, and only when non-empty; every other case reports 0, 0.
  void selection(int index, int *start, int *end) const override {
    auto r = view()->selectedRange();
    *start = index == 0 && r.length > 0 ? r.location : 0;
    *end = index == 0 && r.length > 0 ? r.end() : 0;
  }
  int selectionCount() const override { return view()->selectedRange().length > 0 ? 1 : 0; }
  // Selections are placed directly on the view. The resulting signal reaches
  // nativeSelectionChanged, which reports the range to the core and snaps back if the core refuses
  // it.
  void addSelection(int start, int end) override { placeCursor(view(), start, end); }
  // Collapses the selection to the cursor position.
  void removeSelection(int) override { placeCursor(view(), view()->textCursor().position(), view()->textCursor().position()); }
  void setSelection(int, int start, int end) override { placeCursor(view(), start, end); }
  int cursorPosition() const override { return view()->textCursor().position(); }
  void setCursorPosition(int position) override { placeCursor(view(), position, position); }
  QString text(int start, int end) const override { return view()->nativeText().mid(start, end - start); }
  int characterCount() const override { return static_cast<int>(view()->nativeText().size()); }
  // The offset is clamped to 0..characterCount, and the cursor rectangle is mapped from viewport
  // to global coordinates.
  QRect characterRect(int offset) const override {
    QTextCursor cursor(view()->document());
    cursor.setPosition(std::clamp(offset, 0, characterCount()));
    QRect r = view()->cursorRect(cursor);
    return QRect(view()->viewport()->mapToGlobal(r.topLeft()), r.size());
  }
  // The global point is mapped into the viewport before asking for the nearest cursor position.
  int offsetAtPoint(const QPoint &point) const override {
    return view()->cursorForPosition(view()->viewport()->mapFromGlobal(point)).position();
  }
  // No scrolling is done and no attributes are reported; the attribute run is the empty span at
  // the offset.
  void scrollToSubstring(int, int) override {}
  QString attributes(int offset, int *start, int *end) const override {
    *start = *end = offset;
    return QString();
  }

  // Deletion is a replace with empty text over start..end, and insertion a zero-length replace at
  // the offset, all through the view's gated insertText.
  void deleteText(int start, int end) override { view()->insertText(QString(), {start, end - start}); }
  void insertText(int offset, const QString &text) override { view()->insertText(text, {offset, 0}); }
  void replaceText(int start, int end, const QString &text) override { view()->insertText(text, {start, end - start}); }

 private:
  // The cast holds because the factory creates this interface only for QSSharedTextInputView
  // widgets.
  QSSharedTextInputView *view() const { return static_cast<QSSharedTextInputView *>(widget()); }
};

// Matches on the class name and on the object being a widget. For anything else it returns null,
// leaving the object to other factories.
QAccessibleInterface *textInputFactory(const QString &className, QObject *object) {
  if (className == QLatin1String("QSSharedTextInputView") && object && object->isWidgetType())
    return new TextInputAccessible(static_cast<QWidget *>(object));
  return nullptr;
}

}  // namespace

// ---- helpers

Json QSInputSelection(int location, int length) {
  // The focus is location plus length. For example, (3, 2) gives anchor 3 and focus 5, and a caret
  // at 4 gives anchor 4 and focus 4.
  return Json(JsonObject{{u"kind", Json(u"undirected")}, {u"anchor", Json(location)}, {u"focus", Json(location + length)}});
}

QString QSInputLF(const QString &text) {
  // CR LF is collapsed before single characters are replaced, so each pair becomes one LF. For
  // example, "a\r\nb\rc" becomes "a\nb\nc".
  QString out = text;
  out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  for (QChar &c : out)
    if (c == QLatin1Char('\r') || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = QLatin1Char('\n');
  return out;
}

// Plain strings are taken as they are and document fragments as plain text; any other type gives
// an empty string.
QString QSInputString(const QVariant &value) {
  if (value.metaType() == QMetaType::fromType<QString>()) return value.toString();
  if (value.metaType() == QMetaType::fromType<QTextDocumentFragment>())
    return value.value<QTextDocumentFragment>().toPlainText();
  return QString();
}

bool QSSharedInputUndoManager::canUndo() const {
  // Undo is offered only with an input attached, no composition in progress and canUndo true in
  // the description.
  return input_ && !input_->hasMarkedText() && input_->boolMember(u"canUndo");
}

bool QSSharedInputUndoManager::canRedo() const {
  return input_ && !input_->hasMarkedText() && input_->boolMember(u"canRedo");
}

void QSSharedInputUndoManager::undo() {
  // Undo and redo never touch the native document directly; they are sent to the core.
  if (input_) input_->performSharedUndo();
}

void QSSharedInputUndoManager::redo() {
  if (input_) input_->performSharedRedo();
}

// A hidden text edit in the same state as the view: keys run there first, so the view learns
// which change a key would make before its own document changes.
class QSSharedTextInputView::Probe : public QPlainTextEdit {
 public:
  // A plain edit without undo or margins. Its contentsChange keeps the lowest changed position
  // since firstChange was last reset.
  Probe() {
    setUndoRedoEnabled(false);
    document()->setDocumentMargin(0);
    connect(document(), &QTextDocument::contentsChange, this,
            [this](int position, int, int) { firstChange = std::min(firstChange, position); });
  }
  using QPlainTextEdit::keyPressEvent;
  // INT_MAX means no change was seen; superclassKey resets it before each key.
  int firstChange = INT_MAX;
};

// ---- the view

QSSharedTextInputView::QSSharedTextInputView(QWidget *parent)
    : QPlainTextEdit(parent), undo_(this), probe_(std::make_unique<Probe>()) {
  // The accessibility factory is installed once per process, when the first view is built.
  static bool factoryInstalled = false;
  if (!factoryInstalled) {
    factoryInstalled = true;
    QAccessible::installFactory(textInputFactory);
  }
  // Plain text without insets, background, scroll bars or an undo stack of its own.
  setUndoRedoEnabled(false);
  setFrameStyle(QFrame::NoFrame);
  document()->setDocumentMargin(0);
  setBackgroundVisible(false);
  viewport()->setAutoFillBackground(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Text wraps at the widget width, breaking inside a word only when the word does not fit on a
  // line.
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // Tab reaches keyPressEvent instead of moving focus, so insertTab can decide between a tab
  // character and a focus move.
  setTabChangesFocus(false);
  // Cursor and selection signals both feed nativeSelectionChanged, which ignores a range it has
  // already seen.
  connect(this, &QPlainTextEdit::cursorPositionChanged, this, &QSSharedTextInputView::nativeSelectionChanged);
  connect(this, &QPlainTextEdit::selectionChanged, this, &QSSharedTextInputView::nativeSelectionChanged);
  // Every document change goes to documentChanged, which schedules a snap-back for writes made
  // outside writing_.
  connect(document(), &QTextDocument::contentsChange, this, &QSSharedTextInputView::documentChanged);
}

QSSharedTextInputView::~QSSharedTextInputView() = default;

QString QSSharedTextInputView::nativeText() const { return lfText(document()); }

// Location is the selection start and length its extent; the direction of the selection is lost.
QSSharedTextInputView::Range QSSharedTextInputView::selectedRange() const {
  QTextCursor cursor = textCursor();
  return Range{cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
}

bool QSSharedTextInputView::editable() const { return !isReadOnly(); }

// Read-only but enabled fields keep this flag, so they can still report selections.
bool QSSharedTextInputView::selectable() const { return textInteractionFlags() & Qt::TextSelectableByMouse; }

bool QSSharedTextInputView::multiline() const { return boolMember(u"multiline"); }

// Returns an empty string when there is no description, no such member or a non-string member.
QString QSSharedTextInputView::stringMember(std::u16string_view key) const {
  const Json *v = description_ ? description_->find(key) : nullptr;
  return v && v->is_string() ? qstring(v->as_string()) : QString();
}

bool QSSharedTextInputView::boolMember(std::u16string_view key) const {
  return description_ && isTrue(description_->find(key));
}

// Two descriptions name the same field only when both carry equal id strings and equal numeric
// tokens; a missing or mistyped member means a different field.
bool QSSharedTextInputView::sameField(const Json &a, const Json &b) const {
  const Json *ia = a.find(u"id"), *ib = b.find(u"id"), *ta = a.find(u"token"), *tb = b.find(u"token");
  return ia && ib && ia->is_string() && ib->is_string() && ia->as_string() == ib->as_string() && ta && tb &&
         ta->is_number() && tb->is_number() && ta->as_number() == tb->as_number();
}

// Synchronizing waits while retired, during the view's own applying, during an explicit input
// sequence, while a native edit awaits didChangeText, and inside the edit handler, so the core's
// state never overwrites a change in flight.
bool QSSharedTextInputView::canSynchronize() const {
  return !retired_ && applying_ == 0 && explicitInput_ == 0 && !pendingNative_ && callbackDepth_ == 0;
}

// ---- descriptions

bool QSSharedTextInputView::applyFieldDescription(const Json &d) {
  // A description needs a non-empty id, a raw string free of CR, a token of at least 1 and a
  // version of at least 0. Anything else is refused without change.
  if (retired_ || !d.is_object()) return false;
  const Json *id = d.find(u"id"), *raw = d.find(u"raw"), *token = d.find(u"token"), *version = d.find(u"version");
  if (!id || !id->is_string() || id->as_string().empty() || !raw || !raw->is_string()) return false;
  if (!token || !token->is_number() || token->as_number() < 1) return false;
  if (!version || !version->is_number() || version->as_number() < 0) return false;
  if (raw->as_string().find(u'\r') != std::u16string::npos) return false;

  // For the same field a lower version is stale and refused. An equal version is still applied for
  // style, geometry and focus, but the text and selection are not resynchronised.
  bool same = description_ && sameField(*description_, d);
  double current = same ? numberOf(description_->find(u"version")) : 0;
  if (same && version->as_number() < current) return false;
  bool sameVersion = same && version->as_number() == current;

  // A focus request is raised when focused turns true, or for a new field; it is cleared whenever
  // focused is not true. The same field staying focused leaves it as it is, so the request is not
  // repeated.
  if (!isTrue(d.find(u"focused")))
    focusPending_ = false;
  else if (!(same && boolMember(u"focused")))
    focusPending_ = true;

  // The description is stored before styling so stringMember reads the new values. applying_
  // covers the writes below so they pass shouldChangeText and are not reported.
  description_ = d;
  ++applying_;
  applyStyle();
  bool enabled = !isFalse(d.find(u"enabled"));
  bool canEdit = enabled && !isTrue(d.find(u"readOnly"));
  setReadOnly(!canEdit);
  // An editable field gets full editing. An enabled read-only field can only be selected, and a
  // disabled one has no interaction and no focus.
  setTextInteractionFlags(canEdit    ? Qt::TextEditorInteraction
                          : enabled ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                    : Qt::NoTextInteraction);
  setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
  setObjectName(stringMember(u"id"));
  setAccessibleName(stringMember(u"label"));
  QString error = stringMember(u"error");
  // The accessible description is the error when there is one, otherwise the tooltip.
  setAccessibleDescription(error.isEmpty() ? stringMember(u"tooltip") : error);
  setToolTip(stringMember(u"tooltip"));
  const Json *x = d.find(u"x"), *y = d.find(u"y"), *w = d.find(u"width"), *h = d.find(u"height");
  // Geometry changes only when all four members are numbers with non-negative size; otherwise the
  // previous geometry stays. toRect rounds to whole pixels.
  if (x && y && w && h && x->is_number() && y->is_number() && w->is_number() && h->is_number() &&
      w->as_number() >= 0 && h->as_number() >= 0)
    setGeometry(QRectF(x->as_number(), y->as_number(), w->as_number(), h->as_number()).toRect());
  updateTextOrigin();
  updateClip();
  --applying_;

  // The text and selection are taken from the core only when the version or the field changed.
  if (!sameVersion) synchronizeInput();
  viewport()->update();
  queueFocusRequest();
  return true;
}

void QSSharedTextInputView::applyStyle() {
  // The size falls back to 13 when missing, zero, negative or not finite. Unknown weight names
  // mean normal.
  double size = numberOf(description_->find(u"fontSize"));
  QString weightName = stringMember(u"weight");
  QFont::Weight weight = weightName == QLatin1String("bold")       ? QFont::Bold
                         : weightName == QLatin1String("semibold") ? QFont::DemiBold
                         : weightName == QLatin1String("medium")   ? QFont::Medium
                                                                   : QFont::Normal;
  QFont font = systemFont(size > 0 && std::isfinite(size) ? size : 13, weight, this);
  QString colorName = stringMember(u"color");
  bool hex = false;
  // The colour must be exactly "#" followed by six hex digits, for example "#3366cc" gives
  // 0x3366cc; anything else is black. An opacity outside 0..1 or missing means fully opaque.
  uint rgb = colorName.size() == 7 && colorName.startsWith(QLatin1Char('#')) ? colorName.mid(1).toUInt(&hex, 16) : 0;
  QColor color = QColor::fromRgb(hex ? rgb : 0);
  const Json *opacity = description_->find(u"opacity");
  double alpha = opacity && opacity->is_number() && opacity->as_number() >= 0 && opacity->as_number() <= 1
                     ? opacity->as_number()
                     : 1;
  color.setAlphaF(static_cast<float>(alpha));
  QTextCharFormat format;
  format.setFont(font);
  format.setForeground(color);
  // writing_ keeps the format change from looking like a foreign edit in documentChanged. An empty
  // document has no text to reformat, so only the current format is set.
  ++writing_;
  if (!document()->isEmpty()) {
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    all.setCharFormat(format);
  }
  setCurrentCharFormat(format);
  --writing_;
  setFont(font);
  // The caret in the label colour.
  QPalette p = palette();
  // The text palette follows the application's window text; glyph colour comes from the character
  // format instead.
  p.setColor(QPalette::Text, QApplication::palette().color(QPalette::WindowText));
  setPalette(p);
}

void QSSharedTextInputView::synchronizeInput() {
  // The core's description wins: the composition, text and selection are brought to match it.
  if (!canSynchronize() || !description_) return;
  ++applying_;
  const Json &d = *description_;
  const Json *marked = d.find(u"marked");
  // When the core no longer reports marked text, the local composition ends without telling the
  // core.
  if (marked_ && !(marked && marked->is_object())) endNativeComposition();
  QString raw = stringMember(u"raw");
  // Any difference in text ends the composition first, then replaces the whole document.
  if (nativeText() != raw) {
    endNativeComposition();
    setNativeText(raw);
  }
  const Json *selection = d.find(u"selection");
  std::optional<std::pair<double, double>> offsets;
  // A selection object counts unless its kind is "unknown"; without one, flat anchor and focus are
  // used when selectionKnown is true. Missing numbers read as 0.
  if (selection && selection->is_object()) {
    const Json *kind = selection->find(u"kind");
    if (!(kind && kind->is_string() && kind->as_string() == u"unknown"))
      offsets = std::pair(numberOf(selection->find(u"anchor")), numberOf(selection->find(u"focus")));
  } else if (isTrue(d.find(u"selectionKnown"))) {
    offsets = std::pair(numberOf(d.find(u"anchor")), numberOf(d.find(u"focus")));
  }
  if (offsets) {
    double start = std::min(offsets->first, offsets->second);
    double length = std::abs(offsets->second - offsets->first);
    double n = raw.size();
    Range range{static_cast<int>(start), static_cast<int>(length)};
    // The range is applied only when it fits inside the raw text. For example, raw "abc" with
    // anchor 4 and focus 1 gives start 1 and length 3, which exceeds the 2 left after start, so it
    // is ignored.
    if (start >= 0 && start <= n && length <= n - start && !(range == selectedRange())) setNativeSelection(range);
  }
  --applying_;
}

// The whole document is replaced under writing_ and keeps the current character format.
void QSSharedTextInputView::setNativeText(const QString &text) {
  ++writing_;
  QTextCursor all(document());
  all.select(QTextCursor::Document);
  all.insertText(text, currentCharFormat());
  --writing_;
}

void QSSharedTextInputView::setNativeSelection(Range range) {
  placeCursor(this, range.location, range.end());
  // Records the applied range, so the selection signal carrying this same range returns early in
  // nativeSelectionChanged.
  lastSelection_ = selectedRange();
}

// The range is replaced under writing_ through a cursor, and the requested selection is placed
// afterwards.
void QSSharedTextInputView::replaceNative(Range range, const QString &text, Range selection) {
  ++writing_;
  QTextCursor cursor(document());
  cursor.setPosition(range.location);
  cursor.setPosition(range.end(), QTextCursor::KeepAnchor);
  cursor.insertText(text, currentCharFormat());
  --writing_;
  setNativeSelection(selection);
}

void QSSharedTextInputView::documentChanged(int, int, int) {
  // A write that did not pass the gate (a drag that moved text out, for one): the core's text
  // is put back on the next turn.
  if (writing_ > 0 || snapBackQueued_) return;
  // A single queued resynchronisation serves any number of foreign writes in one turn.
  snapBackQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    snapBackQueued_ = false;
    synchronizeInput();
  });
}

// ---- edits

bool QSSharedTextInputView::sendEdit(const Json &edit) {
  // Wraps the edit with the id, token and current version as expectedVersion. It returns true only
  // when the handler accepts and the description afterwards names the same field at a higher
  // version. For example, version 7 before and 8 after is accepted, while an accepting handler
  // that leaves version 7 counts as refused.
  const Json *type = edit.find(u"type");
  bool select = type && type->is_string() && type->as_string() == u"select";
  // A select edit is allowed on a selectable read-only field; every other edit needs an editable
  // one.
  bool allowed = editable() || (select && selectable());
  // A nested call from inside the handler is refused.
  if (retired_ || callbackDepth_ > 0 || !allowed || !onEdit_ || !description_) return false;
  // A copy, because the handler may replace description_ while it runs.
  Json before = *description_;
  JsonObject event;
  event.append(u"type", Json(u"field"));
  event.append(u"id", *before.find(u"id"));
  event.append(u"token", *before.find(u"token"));
  event.append(u"expectedVersion", *before.find(u"version"));
  event.append(u"edit", edit);
  // The owner may retire the view or replace the handler while it answers.
  EditHandler handler = onEdit_;
  ++callbackDepth_;
  bool accepted = handler(Json(std::move(event)));
  --callbackDepth_;
  if (!accepted || retired_ || !description_) return false;
  return sameField(*description_, before) &&
         numberOf(description_->find(u"version")) > numberOf(before.find(u"version"));
}

// The gate for native edits. The view's own writes, during applying or explicit input, always
// pass.
bool QSSharedTextInputView::shouldChangeText(Range range, const QString &replacement) {
  if (retired_ || !editable()) return false;
  if (applying_ > 0 || explicitInput_ > 0) return true;
  // The range must lie in the text. With 5 characters, {4, 1} passes but {4, 2} is refused because
  // 2 exceeds the 1 left.
  int length = static_cast<int>(nativeText().size());
  if (range.location < 0 || range.location > length || range.length < 0 || range.length > length - range.location)
    return false;
  // Native edits are refused during a composition or when the replacement holds a CR.
  if (marked_ || replacement.contains(QLatin1Char('\r'))) return false;
  // pendingNative_ holds off selection reports and synchronizing until didChangeText. On refusal
  // it is cleared and the core's state restored at once.
  pendingNative_ = true;
  // The proposed caret sits just after the replacement.
  JsonObject edit{{u"type", Json(u"replace")},
                  {u"start", Json(range.location)},
                  {u"end", Json(range.end())},
                  {u"text", json(replacement)},
                  {u"selection", QSInputSelection(range.location + static_cast<int>(replacement.size()), 0)}};
  if (sendEdit(Json(std::move(edit)))) return true;
  pendingNative_ = false;
  synchronizeInput();
  return false;
}

void QSSharedTextInputView::didChangeText() {
  // Clears the pending native edit before synchronizing, since canSynchronize refuses while it is
  // set.
  pendingNative_ = false;
  // Whatever the core made of the edit (a shortened text, say) wins.
  synchronizeInput();
}

void QSSharedTextInputView::setString(const QString &text) {
  // A retired view accepts writes only from its own applying.
  if (retired_ && applying_ == 0) return;
  // During applying, or with no field yet, the text is written natively without any edit.
  if (applying_ > 0 || !description_) {
    setNativeText(text);
    return;
  }
  // Ignored during a composition. Otherwise the whole text is replaced with the LF-normalised text
  // and the caret at its end, then resynchronised on acceptance.
  if (retired_ || marked_) return;
  QString normalized = QSInputLF(text);
  JsonObject edit{{u"type", Json(u"replace")},
                  {u"start", Json(0)},
                  {u"end", Json(static_cast<int>(nativeText().size()))},
                  {u"text", json(normalized)},
                  {u"selection", QSInputSelection(static_cast<int>(normalized.size()), 0)}};
  if (sendEdit(Json(std::move(edit)))) synchronizeInput();
}

void QSSharedTextInputView::insertText(const QString &text, Range replacement) {
  if (retired_ || !editable()) return;
  QString normalized = QSInputLF(text);
  int count = static_cast<int>(normalized.size());
  // With text marked, the insertion commits the composition. A given replacement must equal the
  // marked range, and the committed text replaces that range with the caret after it.
  if (marked_) {
    if (replacement.found() && !(replacement == *marked_)) return;
    Range marked = *marked_;
    // explicitInput_ keeps the core's description, applied inside the handler, from being
    // synchronised before the local replacement; the sync after the decrement reconciles both.
    ++explicitInput_;
    JsonObject edit{{u"type", Json(u"compositionCommit")},
                    {u"text", json(normalized)},
                    {u"selection", QSInputSelection(marked.location + count, 0)}};
    if (sendEdit(Json(std::move(edit)))) {
      replaceNative(marked, normalized, {marked.location + count, 0});
      endNativeComposition();
    }
    --explicitInput_;
    synchronizeInput();
    return;
  }
  // Without a composition the replacement range, or else the selection, is gated and replaced. For
  // example, a selection {2, 3} with "xy" replaces 2..5 and leaves the caret at 4.
  Range range = replacement.found() ? replacement : selectedRange();
  if (shouldChangeText(range, normalized)) {
    replaceNative(range, normalized, {range.location + count, 0});
    didChangeText();
  }
}

void QSSharedTextInputView::setMarkedText(const QString &text, Range selected, Range replacement) {
  if (retired_ || !editable()) return;
  int size = static_cast<int>(text.size());
  // selected counts positions in the text as given, before CR LF pairs are collapsed.
  if (!selected.found() || selected.location > size || selected.length < 0 || selected.length > size - selected.location)
    return;
  QString normalized = QSInputLF(text);
  // Offsets move left by one for every CR LF pair whose LF lies before them.
  auto pairsBefore = [&](int limit) {
    int pairs = 0;
    for (int i = 0; i + 1 < size && i + 1 < limit; ++i)
      if (text[i] == QLatin1Char('\r') && text[i + 1] == QLatin1Char('\n')) ++pairs;
    return pairs;
  };
  int start = std::min(selected.location, size);
  int end = std::min(selected.end(), size);
  int startLF = start - pairsBefore(start);
  int lengthLF = end - pairsBefore(end) - startLF;

  // The target is the given replacement, else the current marked range, else the selection. It
  // must fit the text and, while composing, equal the marked range.
  Range target = replacement.found() ? replacement : marked_ ? *marked_ : selectedRange();
  int length = static_cast<int>(nativeText().size());
  if (target.location < 0 || target.location > length || target.length < 0 || target.length > length - target.location)
    return;
  if (marked_ && !(target == *marked_)) return;

  ++explicitInput_;
  std::optional<Json> before = description_;
  bool hadMarked = marked_.has_value();
  bool startRefused = false, updateRefusedAfterStart = false;
  // A new composition is started first; a refused start means no update is sent.
  if (!hadMarked) {
    JsonObject edit{{u"type", Json(u"compositionStart")},
                    {u"start", Json(target.location)},
                    {u"end", Json(target.end())},
                    {u"selection", QSInputSelection(target.location, target.length)}};
    startRefused = !sendEdit(Json(std::move(edit)));
  }
  if (!startRefused) {
    JsonObject edit{{u"type", Json(u"compositionUpdate")},
                    {u"text", json(normalized)},
                    {u"selection", QSInputSelection(target.location + startLF, lengthLF)}};
    if (sendEdit(Json(std::move(edit)))) {
      // On acceptance the target takes the normalised text, the selection lands inside it, and the
      // marked range now covers exactly the new text.
      replaceNative(target, normalized, {target.location + startLF, lengthLF});
      marked_ = Range{target.location, static_cast<int>(normalized.size())};
      updateMarkedUnderline();
    } else if (!hadMarked) {
      updateRefusedAfterStart = true;
    }
  }
  // When the start or the first update was refused, a compositionCancel follows, but only while
  // the description still names the same field as before.
  if ((startRefused || updateRefusedAfterStart) && before && description_ && sameField(*description_, *before))
    sendEdit(editOf(u"compositionCancel"));
  --explicitInput_;
  synchronizeInput();
}

void QSSharedTextInputView::unmarkText() {
  // During the view's own writes, or with no field, the composition just ends locally without
  // telling the core.
  if (applying_ > 0 || explicitInput_ > 0 || !description_) return endNativeComposition();
  if (retired_ || !marked_) return;
  Range marked = *marked_;
  QString text = nativeText();
  // A marked range reaching past the text is left alone.
  if (marked.end() > text.size()) return;
  ++explicitInput_;
  Range selection = selectedRange();
  // Commits the marked text as it now stands, with the current selection.
  JsonObject edit{{u"type", Json(u"compositionCommit")},
                  {u"text", json(text.mid(marked.location, marked.length))},
                  {u"selection", QSInputSelection(selection.location, selection.length)}};
  if (sendEdit(Json(std::move(edit)))) endNativeComposition();
  --explicitInput_;
  synchronizeInput();
}

void QSSharedTextInputView::endNativeComposition() {
  // Local only: clears the marked range and its underline without sending an edit.
  if (!marked_) return;
  marked_.reset();
  updateMarkedUnderline();
}

void QSSharedTextInputView::cancelComposition() {
  ++explicitInput_;
  // The local composition ends only if the core accepts the cancel; the sync afterwards restores
  // whatever the core keeps.
  if (sendEdit(editOf(u"compositionCancel"))) endNativeComposition();
  --explicitInput_;
  synchronizeInput();
}

void QSSharedTextInputView::cancelOperation() {
  // Escape cancels a composition when one is in progress, otherwise it reports "cancel" to the
  // owner.
  if (marked_) return cancelComposition();
  if (ActionHandler action = onAction_) action(QStringLiteral("cancel"));
}

void QSSharedTextInputView::performSharedUndo() {
  // Undo and redo go to the core, and the view resynchronises only if one is accepted.
  if (sendEdit(editOf(u"undo"))) synchronizeInput();
}

void QSSharedTextInputView::performSharedRedo() {
  if (sendEdit(editOf(u"redo"))) synchronizeInput();
}

void QSSharedTextInputView::paste() {
  const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
  // Only plain text is taken, and it goes through insertText, so the core decides.
  if (mime && mime->hasText()) insertText(mime->text());
}

void QSSharedTextInputView::cut() {
  // The copy is made before the gated deletion, so a refused deletion still leaves the text on the
  // clipboard.
  if (!editable() || selectedRange().length == 0) return;
  copy();
  deleteSelection();
}

void QSSharedTextInputView::deleteSelection() {
  Range range = selectedRange();
  if (range.length == 0) return;
  if (shouldChangeText(range, QString())) {
    replaceNative(range, QString(), {range.location, 0});
    didChangeText();
  }
}

void QSSharedTextInputView::invalidate() {
  // Retires the view: every handler is dropped, so later edits and actions go nowhere. The
  // composition ends under applying_, so nothing reaches the core. The field is made read-only and
  // the description cleared.
  retired_ = true;
  onEdit_ = nullptr;
  onAction_ = nullptr;
  onKey_ = nullptr;
  onScroll_ = nullptr;
  shouldResign_ = nullptr;
  focusPending_ = false;
  ++applying_;
  endNativeComposition();
  setReadOnly(true);
  setTextInteractionFlags(Qt::NoTextInteraction);
  --applying_;
  description_.reset();
}

void QSSharedTextInputView::nativeSelectionChanged() {
  // Only real changes of range are considered; repeated signals with the same range return early.
  Range range = selectedRange();
  if (range == lastSelection_) return;
  lastSelection_ = range;
  if (retired_ || applying_ > 0 || explicitInput_ > 0 || callbackDepth_ > 0 || pendingNative_ || !description_) return;
  // A range past the end of the text is not reported.
  if (range.end() > nativeText().size()) return;
  // A refused select falls back to the core's selection through the sync that follows.
  sendEdit(Json(JsonObject{{u"type", Json(u"select")}, {u"selection", QSInputSelection(range.location, range.length)}}));
  // A refused selection snaps back.
  synchronizeInput();
}

void QSSharedTextInputView::updateMarkedUnderline() {
  QList<QTextEdit::ExtraSelection> selections;
  // The marked range is shown as an underlined extra selection; an empty list removes it.
  if (marked_) {
    QTextEdit::ExtraSelection underline;
    underline.cursor = QTextCursor(document());
    underline.cursor.setPosition(marked_->location);
    underline.cursor.setPosition(marked_->end(), QTextCursor::KeepAnchor);
    underline.format.setFontUnderline(true);
    selections << underline;
  }
  setExtraSelections(selections);
}

// ---- focus

void QSSharedTextInputView::queueFocusRequest() {
  // At most one request is queued. None is queued while the focus is being applied, so the focus
  // change cannot queue another.
  if (retired_ || !focusPending_ || focusQueued_ || applyingFocus_) return;
  focusQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        focusQueued_ = false;
        // Everything is checked again when the request runs, since the description may have
        // changed meanwhile.
        if (retired_ || !focusPending_ || !description_) return;
        if (!isTrue(description_->find(u"focused")) || isFalse(description_->find(u"enabled"))) return;
        // A composition in progress, here or in another input of the window, is not interrupted.
        QWidget *current = window()->focusWidget();
        auto *other = qobject_cast<QSSharedTextInputView *>(current);
        if (marked_ || (other && other->hasMarkedText())) return;
        focusPending_ = false;
        applyingFocus_ = true;
        // applyingFocus_ keeps this focus change from queueing a further request.
        if (current != this) setFocus(Qt::OtherFocusReason);
        applyingFocus_ = false;
      },
      Qt::QueuedConnection);
}

void QSSharedTextInputView::becomeFirstResponder() {
  focusPending_ = false;
  // Tells the core the current selection on gaining focus, then reports "focus" to the owner.
  Range range = selectedRange();
  if (!retired_ && range.end() <= nativeText().size()) {
    sendEdit(Json(JsonObject{{u"type", Json(u"select")}, {u"selection", QSInputSelection(range.location, range.length)}}));
    synchronizeInput();
  }
  if (!retired_)
    if (ActionHandler action = onAction_) action(QStringLiteral("focus"));
}

void QSSharedTextInputView::focusInEvent(QFocusEvent *event) {
  QPlainTextEdit::focusInEvent(event);
  // The window coming back to the front gives the focus back; only a real move counts.
  if (firstResponder_) return;
  // firstResponder_ separates a real focus gain from the window returning to the front.
  firstResponder_ = true;
  becomeFirstResponder();
}

void QSSharedTextInputView::focusOutEvent(QFocusEvent *event) {
  // Still the window's focus: the window went to the back.
  if (!firstResponder_ || window()->focusWidget() == this) return QPlainTextEdit::focusOutEvent(event);
  // resigning_ keeps a nested focus-out during resignation from running the checks again.
  if (resigning_) return;
  resigning_ = true;
  // A retired view, or one with no shouldResign_ handler, always lets the focus go.
  bool allowed = retired_ || !shouldResign_ || shouldResign_();
  if (allowed) {
    firstResponder_ = false;
    if (marked_) {
      // A composition is committed and the input method reset before the focus leaves.
      unmarkText();
      QGuiApplication::inputMethod()->reset();
    }
    QPlainTextEdit::focusOutEvent(event);
    if (!retired_)
      if (ActionHandler action = onAction_) action(QStringLiteral("blur"));
  } else {
    // Qt cannot refuse a focus change; the focus comes back on the next turn.
    QPointer<QSSharedTextInputView> self(this);
    // QPointer guards against the view being deleted before the next turn.
    QTimer::singleShot(0, this, [self] {
      if (self && !self->retired_) self->setFocus(Qt::OtherFocusReason);
    });
  }
  resigning_ = false;
}

void QSSharedTextInputView::showEvent(QShowEvent *event) {
  QPlainTextEdit::showEvent(event);
  // A request that arrived while hidden can run once the view is shown.
  queueFocusRequest();
}

// ---- keys and the pointer

bool QSSharedTextInputView::performKeyEquivalent(QKeyEvent *event) {
  // Only called with the command flag. Z is undo and Shift+Z redo, and Return reports "commit";
  // during a composition these keys go on to the input method.
  if (marked_) return false;
  if (keys::charactersIgnoringModifiers(*event).toLower() == QLatin1String("z")) {
    if (event->modifiers() & Qt::ShiftModifier)
      performSharedRedo();
    else
      performSharedUndo();
    return true;
  }
  if (keys::codeOfEvent(*event) == keys::kReturn) {
    if (ActionHandler action = onAction_) action(QStringLiteral("commit"));
    return true;
  }
  return false;
}

void QSSharedTextInputView::keyPressEvent(QKeyEvent *event) {
  auto code = keys::codeOfEvent(*event);
  uint32_t flags = keys::flagsFromQt(event->modifiers());
  bool command = flags & keys::kCommandFlag;
  bool shift = flags & keys::kShiftFlag;
  if (command && performKeyEquivalent(event)) return event->accept();
  // In a single-line field, Up and Down are first offered to the owner's key handler. They are
  // consumed when handled, or when the handler retired the view or switched the field.
  if (!retired_ && !marked_ && !multiline() && onKey_ && (code == keys::kUpArrow || code == keys::kDownArrow)) {
    Json before = description_.value_or(Json());
    KeyHandler handler = onKey_;
    bool handled = handler(Json(JsonObject{{u"type", Json(u"key")},
                                           {u"key", Json(code == keys::kUpArrow ? u"ArrowUp" : u"ArrowDown")},
                                           {u"mod", Json(command)},
                                           {u"shift", Json(shift)}}));
    if (handled || retired_ || !description_ || !sameField(*description_, before)) return event->accept();
  }
  if (code == keys::kEscape) {
    cancelOperation();
    return event->accept();
  }
  // The standard editing shortcuts of the desktop, through the core.
  std::function<void()> standard;
  // The desktop's paste, cut, undo and redo shortcuts use the core's versions rather than the
  // native editing.
  if (event->matches(QKeySequence::Paste))
    standard = [this] { paste(); };
  else if (event->matches(QKeySequence::Cut))
    standard = [this] { cut(); };
  else if (event->matches(QKeySequence::Undo))
    standard = [this] { performSharedUndo(); };
  else if (event->matches(QKeySequence::Redo))
    standard = [this] { performSharedRedo(); };
  if (standard) {
    standard();
    return event->accept();
  }
  // Return and keypad Enter without the command flag go to insertNewline; Tab and Backtab without
  // command or option go to insertTab.
  if (!command && (code == keys::kReturn || code == keys::kKeypadEnter)) return insertNewline(event);
  if (!command && !(flags & keys::kOptionFlag) && (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab))
    return insertTab(event);
  superclassKey(event);
}

void QSSharedTextInputView::insertNewline(QKeyEvent *event) {
  // A single-line field outside a composition reports "commit" instead of inserting a line break.
  if (!multiline() && !marked_) {
    if (ActionHandler action = onAction_) action(QStringLiteral("commit"));
    return event->accept();
  }
  superclassKey(event);
}

void QSSharedTextInputView::insertTab(QKeyEvent *event) {
  if (!multiline() && !marked_) {
    // Tab without Shift moves the focus forward; Shift+Tab and Backtab move it back.
    QWidget::focusNextPrevChild(event->key() == Qt::Key_Tab && !(event->modifiers() & Qt::ShiftModifier));
    return event->accept();
  }
  superclassKey(event);
}

void QSSharedTextInputView::superclassKey(QKeyEvent *event) {
  // A read-only field, or a copy, runs Qt's own handling, since nothing in the text changes.
  if (!editable() || event->matches(QKeySequence::Copy)) return QPlainTextEdit::keyPressEvent(event);
  QString before = nativeText();
  QTextCursor cursor = textCursor();
  // The probe's text is reset only when it differs. The cursor, anchor and overwrite mode are
  // copied so the key acts exactly as it would here.
  if (lfText(probe_->document()) != before) probe_->setPlainText(before);
  probe_->setReadOnly(false);
  probe_->setOverwriteMode(overwriteMode());
  placeCursor(probe_.get(), cursor.anchor(), cursor.position());
  probe_->firstChange = INT_MAX;
  probe_->keyPressEvent(event);
  QString after = lfText(probe_->document());
  // An unchanged text means a cursor move, a selection or a copy, which the view performs
  // natively.
  if (after == before) {
    // Moving, selecting or copying: the view does it itself.
    event->setAccepted(true);
    return QPlainTextEdit::keyPressEvent(event);
  }
  // The smallest replacement that turns before into after, starting no later than the probe's
  // first change (which settles where a repeated letter was typed).
  qsizetype prefix = 0, limit = std::min({before.size(), after.size(), static_cast<qsizetype>(probe_->firstChange)});
  while (prefix < limit && before[prefix] == after[prefix]) ++prefix;
  qsizetype suffix = 0;
  while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
    ++suffix;
  Range range{static_cast<int>(prefix), static_cast<int>(before.size() - prefix - suffix)};
  QString text = after.mid(prefix, after.size() - prefix - suffix);
  if (shouldChangeText(range, text)) {
    replaceNative(range, text, {range.location + static_cast<int>(text.size()), 0});
    didChangeText();
  }
  event->accept();
}

bool QSSharedTextInputView::event(QEvent *event) {
  if (event->type() == QEvent::ShortcutOverride) {
    auto *key = static_cast<QKeyEvent *>(event);
    bool command = keys::flagsFromQt(key->modifiers()) & keys::kCommandFlag;
    // Command+Z and command+Return are claimed at the override stage outside a composition, so
    // they arrive as key presses here and do not trigger other shortcuts.
    if (command && !marked_ &&
        (keys::charactersIgnoringModifiers(*key).toLower() == QLatin1String("z") ||
         keys::codeOfEvent(*key) == keys::kReturn)) {
      event->accept();
      return true;
    }
  } else if (event->type() == QEvent::ParentChange) {
    // A new parent may change the window, so a pending focus request is tried again.
    queueFocusRequest();
  }
  return QPlainTextEdit::event(event);
}

void QSSharedTextInputView::inputMethodEvent(QInputMethodEvent *event) {
  // Qt's pre-edit is the marked text, its commit string inserted text; an event with neither
  // while text is marked cancels the composition.
  Range base = marked_ ? *marked_ : Range{selectedRange().location, 0};
  Range replacement;
  // The replacement is relative to the marked range's start, or to the caret when nothing is
  // marked. For example, marked {5, 2} with start -1 and length 1 gives {4, 1}.
  if (event->replacementLength() > 0 || event->replacementStart() != 0)
    replacement = Range{base.location + event->replacementStart(), event->replacementLength()};
  const QString &commit = event->commitString();
  const QString &preedit = event->preeditString();
  if (!commit.isEmpty()) insertText(commit, replacement);
  if (!preedit.isEmpty()) {
    // The pre-edit caret defaults to the end of the pre-edit; a Cursor attribute moves it.
    Range selected{static_cast<int>(preedit.size()), 0};
    for (const QInputMethodEvent::Attribute &a : event->attributes())
      if (a.type == QInputMethodEvent::Cursor) selected = Range{a.start, 0};
    // When the same event also committed text, the replacement was used by that commit, so the
    // pre-edit takes the current position.
    setMarkedText(preedit, selected, commit.isEmpty() ? replacement : Range{});
  } else if (commit.isEmpty() && marked_) {
    cancelComposition();
  }
  event->accept();
}

void QSSharedTextInputView::wheelEvent(QWheelEvent *event) {
  // An editable single-line field outside a composition first offers the wheel to the owner's
  // scroll handler, with the same consumption rules as the arrow keys.
  if (!retired_ && editable() && !marked_ && !multiline() && onScroll_) {
    Json before = description_.value_or(Json());
    ScrollHandler handler = onScroll_;
    bool handled = handler(*event);
    if (handled || retired_ || !description_ || !sameField(*description_, before)) return event->accept();
  }
  QPlainTextEdit::wheelEvent(event);
}

void QSSharedTextInputView::mousePressEvent(QMouseEvent *event) {
  // A click while composing ends the composition as the input method would.
  if (marked_) {
    unmarkText();
    QGuiApplication::inputMethod()->reset();
  }
  QPlainTextEdit::mousePressEvent(event);
}

void QSSharedTextInputView::contextMenuEvent(QContextMenuEvent *event) {
  // Qt's standard menu is kept, and its undo, redo, cut, paste and delete items, found by object
  // name, are rerouted through the core. Other items keep their native behaviour.
  QMenu *menu = createStandardContextMenu(event->pos());
  // The items that change the text or its history go through the core.
  for (QAction *action : menu->actions()) {
    QString name = action->objectName();
    std::function<void()> perform;
    bool enabled = action->isEnabled();
    if (name == QLatin1String("edit-undo")) {
      perform = [this] { performSharedUndo(); };
      // Undo and redo are enabled from the core's state rather than from the native document,
      // which keeps no undo stack.
      enabled = undo_.canUndo();
    } else if (name == QLatin1String("edit-redo")) {
      perform = [this] { performSharedRedo(); };
      enabled = undo_.canRedo();
    } else if (name == QLatin1String("edit-cut")) {
      perform = [this] { cut(); };
    } else if (name == QLatin1String("edit-paste")) {
      perform = [this] { paste(); };
    } else if (name == QLatin1String("edit-delete")) {
      perform = [this] { deleteSelection(); };
    } else {
      continue;
    }
    // Qt's own connections are removed, so triggering an item runs only the core route.
    QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
    connect(action, &QAction::triggered, this, perform);
    action->setEnabled(enabled);
  }
  // The menu deletes itself when closed, so nothing keeps it.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void QSSharedTextInputView::dropEvent(QDropEvent *event) {
  const QMimeData *mime = event->mimeData();
  if (retired_ || !editable() || !mime || !mime->hasText()) return event->ignore();
  // The drop lands at the text position under the pointer, as a zero-length insertion through the
  // gate.
  int position = cursorForPosition(event->position().toPoint()).position();
  // A copy: the text never leaves its source before the core accepted it here.
  event->setDropAction(Qt::CopyAction);
  event->accept();
  insertText(mime->text(), {position, 0});
}

void QSSharedTextInputView::insertFromMimeData(const QMimeData *source) {
  // Qt's internal insertions from mime data are routed through insertText at the selection.
  if (source && source->hasText()) insertText(source->text());
}

// ---- layout and drawing

void QSSharedTextInputView::resizeEvent(QResizeEvent *event) {
  // The text origin depends on the height and the clip on the size, so both are recomputed.
  QPlainTextEdit::resizeEvent(event);
  updateTextOrigin();
  updateClip();
}

void QSSharedTextInputView::moveEvent(QMoveEvent *event) {
  QPlainTextEdit::moveEvent(event);
  // The clip is given in parent coordinates, so moving the view changes its mask.
  updateClip();
}

void QSSharedTextInputView::updateTextOrigin() {
  // A single-line field centres its capitals vertically.
  int top = 0;
  // The capital height is centred in the field's height. For example, with cap 9, height 24 and
  // ascent 12, (9 + 24) / 2 − 12 = 4.5, which rounds to a 5-pixel top margin. Negative results
  // become 0.
  if (description_ && !multiline()) {
    QFontMetricsF metrics(font(), this);
    double cap = metrics.capHeight();
    double y = (cap + height()) * 0.5 - metrics.ascent();
    if (std::isfinite(y) && cap > 0 && std::isfinite(cap)) top = static_cast<int>(std::lround(std::max(0.0, y)));
  }
  setViewportMargins(0, top, 0, 0);
}

void QSSharedTextInputView::updateClip() {
  const Json *clip = description_ ? description_->find(u"clip") : nullptr;
  if (!clip || !clip->is_object()) return clearMask();
  // The clip is translated from parent coordinates into the view's own. For example, a view at
  // (100, 50) sized 80 × 20 with clip (90, 40, 50, 40) keeps (0, 0, 40, 20).
  QRectF r(numberOf(clip->find(u"x")) - x(), numberOf(clip->find(u"y")) - y(), numberOf(clip->find(u"width")),
           numberOf(clip->find(u"height")));
  QRect visible = r.intersected(QRectF(rect())).toAlignedRect();
  // An empty mask would mean no mask at all; a pixel outside the view hides everything.
  setMask(visible.isEmpty() ? QRegion(-2, -2, 1, 1) : QRegion(visible));
}

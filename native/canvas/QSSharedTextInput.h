// The native text input that mirrors one editable field of the core: the user gets the
// platform's typing, selection, input methods, pasting, undo items and accessibility, while
// the core stays the single source of truth. Every native change is first offered to the core
// as a field edit; only an accepted edit changes the native text, and after every exchange the
// view snaps its text and selection to the core's field description. Marked text (an input
// method's pre-edit) lives in the document like typed text, underlined, as the core holds it.
// Main thread only.
#pragma once

#include <QPlainTextEdit>
#include <QPointer>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

#include "platform/json.h"

class QSSharedTextInputView;

// A range of UTF-16 units; location -1 is "none".
struct QSInputRange {
  int location = -1;
  int length = 0;
  int end() const { return location + length; }
  bool found() const { return location >= 0; }
  friend bool operator==(const QSInputRange &, const QSInputRange &) = default;
};

// The Undo and Redo items of a text input act on the core field's history.
class QSSharedInputUndoManager {
 public:
  explicit QSSharedInputUndoManager(QSSharedTextInputView *input) : input_(input) {}
  // False while a composition is open, else the description's "canUndo" / "canRedo".
  bool canUndo() const;
  bool canRedo() const;
  void undo();
  void redo();

 private:
  QPointer<QSSharedTextInputView> input_;
};

// {"kind": "undirected", "anchor": location, "focus": location + length}.
qs::platform::Json QSInputSelection(int location, int length);
// Line ends as the core keeps them: CR LF, lone CR, U+2028 and U+2029 become LF.
QString QSInputLF(const QString &text);
// The plain string of a string or rich text; anything else is empty.
QString QSInputString(const QVariant &value);

class QSSharedTextInputView : public QPlainTextEdit {
  Q_OBJECT
 public:
  using EditHandler = std::function<bool(const qs::platform::Json &fieldEvent)>;
  using ActionHandler = std::function<void(const QString &action)>;
  using KeyHandler = std::function<bool(const qs::platform::Json &keyEvent)>;
  using ScrollHandler = std::function<bool(const QWheelEvent &event)>;
  using ResignPredicate = std::function<bool()>;

  using Range = QSInputRange;

  explicit QSSharedTextInputView(QWidget *parent = nullptr);
  ~QSSharedTextInputView() override;

  // onEdit submits the field event to the core, applies the core's new description with
  // applyFieldDescription before it returns, and answers whether the core accepted the edit.
  void setOnEdit(EditHandler handler) { onEdit_ = std::move(handler); }
  // "commit", "cancel", "focus" or "blur".
  void setOnAction(ActionHandler handler) { onAction_ = std::move(handler); }
  void setOnKey(KeyHandler handler) { onKey_ = std::move(handler); }
  void setOnScroll(ScrollHandler handler) { onScroll_ = std::move(handler); }
  void setShouldResign(ResignPredicate predicate) { shouldResign_ = std::move(predicate); }

  // Accepts a new description from the core; NO for a retired view, a malformed description
  // or a stale one (same field, lower version), which change nothing.
  bool applyFieldDescription(const qs::platform::Json &description);
  const std::optional<qs::platform::Json> &fieldDescription() const { return description_; }
  void queueFocusRequest();
  void synchronizeInput();
  bool sendEdit(const qs::platform::Json &edit);
  void performSharedUndo();
  void performSharedRedo();
  // Retires the view for good: no descriptions, no edits, no callbacks.
  void invalidate();
  bool retired() const { return retired_; }

  // The text view's operations, each passing the core before the text changes.
  void setString(const QString &text);
  void insertText(const QString &text, Range replacement = {});
  void setMarkedText(const QString &text, Range selected, Range replacement = {});
  void unmarkText();
  void cancelOperation();
  void paste();
  void cut();
  void deleteSelection();

  bool hasMarkedText() const { return marked_.has_value(); }
  Range markedRange() const { return marked_.value_or(Range{}); }
  Range selectedRange() const;
  // The native text with line ends as the core keeps them.
  QString nativeText() const;
  bool editable() const;
  bool selectable() const;
  bool multiline() const;
  QSSharedInputUndoManager &undoManager() { return undo_; }

 protected:
  bool event(QEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void inputMethodEvent(QInputMethodEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;
  void dropEvent(QDropEvent *event) override;
  void insertFromMimeData(const QMimeData *source) override;
  void resizeEvent(QResizeEvent *event) override;
  void moveEvent(QMoveEvent *event) override;
  void showEvent(QShowEvent *event) override;

 private:
  class Probe;
  friend class QSSharedInputUndoManager;

  bool canSynchronize() const;
  // The native replacement gate: YES lets the change happen (the caller performs it and then
  // runs didChangeText).
  bool shouldChangeText(Range range, const QString &replacement);
  void didChangeText();
  // Performs a change of the document as the text view itself would.
  void replaceNative(Range range, const QString &text, Range selection);
  void setNativeText(const QString &text);
  void setNativeSelection(Range range);
  void endNativeComposition();
  void cancelComposition();
  void nativeSelectionChanged();
  void documentChanged(int position, int removed, int added);
  // A key the text view handles itself: its text change goes through the gate first.
  void superclassKey(QKeyEvent *event);
  bool performKeyEquivalent(QKeyEvent *event);
  void insertNewline(QKeyEvent *event);
  void insertTab(QKeyEvent *event);
  void applyStyle();
  void updateTextOrigin();
  void updateClip();
  void updateMarkedUnderline();
  void becomeFirstResponder();
  bool sameField(const qs::platform::Json &a, const qs::platform::Json &b) const;
  QString stringMember(std::u16string_view key) const;
  bool boolMember(std::u16string_view key) const;

  EditHandler onEdit_;
  ActionHandler onAction_;
  KeyHandler onKey_;
  ScrollHandler onScroll_;
  ResignPredicate shouldResign_;

  std::optional<qs::platform::Json> description_;
  bool retired_ = false;
  unsigned applying_ = 0;
  unsigned explicitInput_ = 0;
  bool pendingNative_ = false;
  unsigned callbackDepth_ = 0;
  bool focusPending_ = false;
  bool focusQueued_ = false;
  bool applyingFocus_ = false;
  bool resigning_ = false;
  bool firstResponder_ = false;
  // Raised while the view itself writes its document; other writes are snapped back.
  unsigned writing_ = 0;
  bool snapBackQueued_ = false;
  std::optional<Range> marked_;
  Range lastSelection_{0, 0};
  QSSharedInputUndoManager undo_;
  std::unique_ptr<Probe> probe_;
};

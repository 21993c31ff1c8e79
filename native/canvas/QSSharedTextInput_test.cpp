// The shared text input on the offscreen platform, fed by the scripted field owner: every native
// change passes the owner first, and the native text always ends as the owner's.
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QAccessible>
#include <gtest/gtest.h>

#include "native/canvas/QSScriptedFieldOwner.h"
#include "native/canvas/QSSharedTextInput.h"

using namespace qs::platform;

// Readable failures: texts as texts.
inline void PrintTo(const QString &text, std::ostream *out) { *out << text.toStdString(); }

namespace {

// Builds a description of the field "annotation.text" with token 3: the given version, raw text
// and caret (an empty undirected selection), and a fixed 200 by 24 frame at the origin. Tests that
// need another field override "id" afterwards.
Json field(const char *raw, int version, int caret, bool multiline = false) {
  return Json(JsonObject{{u"id", Json(u"annotation.text")},
                         {u"token", Json(3)},
                         {u"version", Json(version)},
                         {u"raw", json(raw)},
                         {u"selection", QSInputSelection(caret, 0)},
                         {u"multiline", Json(multiline)},
                         {u"x", Json(0)},
                         {u"y", Json(0)},
                         {u"width", Json(200)},
                         {u"height", Json(24)},
                         {u"fontSize", Json(14)},
                         {u"color", Json(u"#202020")}});
}

// Keeps only the serialized "edit" member of a recorded field event, so expectations leave out id,
// token and expectedVersion; every recorded event must carry that member.
QString edit(const Json &fieldEvent) { return toText(*fieldEvent.find(u"edit")); }

// Member order matters: window is constructed before the input that becomes its child, and owner
// after input so it gets the pointer. On teardown the owner goes before window, and window deletes
// the input.
class TextInputTest : public ::testing::Test {
 protected:
  // The window is shown and activated so focus events can happen. Actions produced while showing
  // are dropped, so each test sees only its own.
  TextInputTest() : input(new QSSharedTextInputView(&window)), owner(input) {
    window.resize(300, 200);
    owner.attach();
    input->setOnAction([this](const QString &a) { actions << a; });
    window.show();
    window.activateWindow();
    QApplication::processEvents();
    actions.clear();
  }
  // Retires the input before the members go, so nothing calls back into the owner or the actions
  // list while they are destroyed.
  ~TextInputTest() override { input->invalidate(); }

  // Sends one key press synchronously, with no release, so its effects are visible as soon as this
  // returns.
  void type(int key, const QString &text, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(input, &press);
  }
  // A non-empty pre-edit gets a visible cursor at its end. An empty pre-edit with no commit string
  // makes an empty event, which the view treats as cancelling the composition.
  void compose(const QString &preedit, const QString &commit = QString()) {
    QList<QInputMethodEvent::Attribute> attributes;
    if (!preedit.isEmpty()) attributes << QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, static_cast<int>(preedit.size()), 1);
    QInputMethodEvent event(preedit, attributes);
    if (!commit.isEmpty()) event.setCommitString(commit);
    QApplication::sendEvent(input, &event);
  }
  // Collects the inner edits recorded from index first onward, so a check ignores earlier edits.
  QStringList editsSince(size_t first) const {
    QStringList out;
    for (size_t i = first; i < owner.edits().size(); ++i) out << edit(owner.edits()[i]);
    return out;
  }
  // Each accepted edit raises the owner's version by one, for example 4 to 5 after one typed key.
  int version() const { return static_cast<int>(owner.field().find(u"version")->as_number()); }

  QWidget window;
  QSSharedTextInputView *input;
  QSScriptedFieldOwner owner;
  QStringList actions;
};

}  // namespace

// CR LF counts as a single LF, so "a\r\nb" becomes "a\nb". A length of 3 at 2 gives focus 5. A
// number is neither string nor rich text, so it yields an empty string.
TEST(TextInputHelpers, LineEndsSelectionsAndStrings) {
  EXPECT_EQ(QSInputLF(QStringLiteral("a\r\nb\rc\u2028d\u2029e\n")), QStringLiteral("a\nb\nc\nd\ne\n"));
  EXPECT_EQ(toText(QSInputSelection(2, 3)), QStringLiteral(R"({"kind":"undirected","anchor":2,"focus":5})"));
  EXPECT_EQ(QSInputString(QStringLiteral("x")), QStringLiteral("x"));
  EXPECT_EQ(QSInputString(QVariant::fromValue(QTextDocumentFragment::fromPlainText(QStringLiteral("y")))), QStringLiteral("y"));
  EXPECT_EQ(QSInputString(QVariant(5)), QString());
}

TEST_F(TextInputTest, TypingIsOfferedToTheOwnerBeforeTheTextChanges) {
  ASSERT_TRUE(owner.applyDescription(field("abc", 4, 3)));
  EXPECT_EQ(input->nativeText(), QStringLiteral("abc"));
  EXPECT_EQ(input->selectedRange(), (QSInputRange{3, 0}));
  size_t first = owner.edits().size();
  // With the caret at 3 in "abc" and version 4, typing "a" is offered as replace 3..3 with the
  // caret moved to 4 and expectedVersion 4, before the native text changes.
  type(Qt::Key_A, QStringLiteral("a"));
  ASSERT_EQ(owner.edits().size(), first + 1);
  EXPECT_EQ(toText(owner.edits()[first]),
            QStringLiteral(R"({"type":"field","id":"annotation.text","token":3,"expectedVersion":4,"edit":{"type":"replace","start":3,"end":3,"text":"a","selection":{"kind":"undirected","anchor":4,"focus":4}}})"));
  EXPECT_EQ(version(), 5);
  EXPECT_EQ(input->nativeText(), QStringLiteral("abca"));

  // The owner keeps four units: the accepted edit ends as the owner's text.
  owner.setMaxLength(4);
  // "abca" already holds four units, so the owner keeps the text as it is, and the snap to its
  // description undoes the native "d".
  type(Qt::Key_D, QStringLiteral("d"));
  EXPECT_EQ(input->nativeText(), QStringLiteral("abca"));
  // Backspace and a caret move are edits too.
  type(Qt::Key_Backspace, QString());
  type(Qt::Key_Left, QString());
  // Skipping two entries passes over the "a" and the "d", which shows the refused "d" was still
  // sent. Backspace at caret 4 removes 3..4, and Left becomes a select edit at 2.
  EXPECT_EQ(editsSince(first + 2), (QStringList{
                                        R"({"type":"replace","start":3,"end":4,"text":"","selection":{"kind":"undirected","anchor":3,"focus":3}})",
                                        R"({"type":"select","selection":{"kind":"undirected","anchor":2,"focus":2}})"}));
  EXPECT_EQ(input->nativeText(), QStringLiteral("abc"));
  EXPECT_EQ(input->selectedRange(), (QSInputRange{2, 0}));
}

TEST_F(TextInputTest, ARefusedEditLeavesTheTextAsTheOwnerHasIt) {
  ASSERT_TRUE(owner.applyDescription(field("abc", 4, 3)));
  // Replaces the owner's handler with one that refuses everything, so both the typed key and
  // setString end with the owner's "abc".
  input->setOnEdit([](const Json &) { return false; });
  type(Qt::Key_X, QStringLiteral("x"));
  input->setString(QStringLiteral("replaced"));
  EXPECT_EQ(input->nativeText(), QStringLiteral("abc"));
  // An edit the owner calls accepted without a newer version in place counts as refused too.
  input->setOnEdit([](const Json &) { return true; });
  // Here the owner is never asked, so the description's version stays the same and sendEdit
  // reports false even though the handler said yes.
  EXPECT_FALSE(input->sendEdit(Json(JsonObject{{u"type", Json(u"undo")}})));
  // Attaching again reinstalls the owner's handler. The CR LF in setString reaches the owner, and
  // the text ends as a single LF.
  owner.attach();
  input->setString(QStringLiteral("one\r\ntwo"));
  EXPECT_EQ(input->nativeText(), QStringLiteral("one\ntwo"));
}

TEST_F(TextInputTest, StaleAndMalformedDescriptionsAreRefused) {
  ASSERT_TRUE(owner.applyDescription(field("abc", 4, 1)));
  // Same field with version 3, lower than the held 4, so the description is stale.
  EXPECT_FALSE(input->applyFieldDescription(field("old", 3, 0)));
  EXPECT_EQ(input->nativeText(), QStringLiteral("abc"));
  // The raw text carries a lone CR, which the core never keeps, so the description is malformed.
  Json bad = field("a\rb", 9, 0);
  EXPECT_FALSE(input->applyFieldDescription(bad));
  bad = field("ok", 9, 0);
  // Token 0 makes an otherwise valid description fail.
  bad.set(u"token", Json(0));
  EXPECT_FALSE(input->applyFieldDescription(bad));
  EXPECT_FALSE(input->applyFieldDescription(Json(u"text")));
  // A native selection the owner refuses snaps back.
  QTextCursor cursor = input->textCursor();
  input->setOnEdit([](const Json &) { return false; });
  // The description put the caret at 1. Moving it to 0 is offered as a select edit, and the
  // refusal snaps it back to 1.
  cursor.setPosition(0);
  input->setTextCursor(cursor);
  EXPECT_EQ(input->selectedRange(), (QSInputRange{1, 0}));
  // The same version again changes neither text nor selection.
  EXPECT_TRUE(input->applyFieldDescription(field("zzz", 4, 2)));
  EXPECT_EQ(input->nativeText(), QStringLiteral("abc"));
  // Another field replaces the identity without a staleness check.
  Json other = field("new", 0, 0);
  other.set(u"id", Json(u"other"));
  // Version 0 is accepted despite being lower than 4, because the id differs.
  EXPECT_TRUE(input->applyFieldDescription(other));
  EXPECT_EQ(input->nativeText(), QStringLiteral("new"));
}

TEST_F(TextInputTest, PastedLineEndsReachTheOwnerAsLineFeeds) {
  ASSERT_TRUE(owner.applyDescription(field("", 0, 0, true)));
  QGuiApplication::clipboard()->setText(QStringLiteral("x\r\ny"));
  size_t first = owner.edits().size();
  // Ctrl+V reads the clipboard. "x\r\ny" goes to the owner as "x\ny", three units, so the caret
  // lands at 3.
  type(Qt::Key_V, QString(), Qt::ControlModifier);
  EXPECT_EQ(editsSince(first), QStringList{R"({"type":"replace","start":0,"end":0,"text":"x\ny","selection":{"kind":"undirected","anchor":3,"focus":3}})"});
  EXPECT_EQ(input->nativeText(), QStringLiteral("x\ny"));
  // Return in a multi-line field is a line feed; Ctrl+Return commits.
  type(Qt::Key_Return, QStringLiteral("\r"));
  EXPECT_EQ(input->nativeText(), QStringLiteral("x\ny\n"));
  type(Qt::Key_Return, QString(), Qt::ControlModifier);
  EXPECT_EQ(actions, QStringList{"commit"});
}

TEST_F(TextInputTest, ReturnCommitsAndEscapeCancelsASingleLine) {
  ASSERT_TRUE(owner.applyDescription(field("abc", 0, 3)));
  // In a single-line field Return and Ctrl+Return both commit, and Escape cancels. None of them
  // changes the text.
  type(Qt::Key_Return, QStringLiteral("\r"));
  type(Qt::Key_Return, QString(), Qt::ControlModifier);
  type(Qt::Key_Escape, QString());
  EXPECT_EQ(actions, (QStringList{"commit", "commit", "cancel"}));
  EXPECT_EQ(input->nativeText(), QStringLiteral("abc"));
}

TEST_F(TextInputTest, UpAndDownGoToTheOwnerFirst) {
  ASSERT_TRUE(owner.applyDescription(field("abc", 0, 3)));
  QStringList keys;
  bool handled = true;
  // The handler records each key event as JSON; its return value decides whether the owner
  // consumed the key.
  input->setOnKey([&](const Json &key) {
    keys << toText(key);
    return handled;
  });
  // The owner takes Shift+Up, so the view does not extend the selection and it stays at 3.
  type(Qt::Key_Up, QString(), Qt::ShiftModifier);
  EXPECT_EQ(input->selectedRange(), (QSInputRange{3, 0}));
  handled = false;
  type(Qt::Key_Up, QString());
  type(Qt::Key_Down, QString());
  EXPECT_EQ(keys, (QStringList{R"({"type":"key","key":"ArrowUp","mod":false,"shift":true})",
                               R"({"type":"key","key":"ArrowUp","mod":false,"shift":false})",
                               R"({"type":"key","key":"ArrowDown","mod":false,"shift":false})"}));
  EXPECT_EQ(input->nativeText(), QStringLiteral("abc"));
}

TEST_F(TextInputTest, ACompositionIsStartedUpdatedAndCommitted) {
  ASSERT_TRUE(owner.applyDescription(field("", 0, 0)));
  Json described = owner.field();
  // The description claims an undo step exists, to show that the open composition hides it.
  described.set(u"canUndo", Json(true));
  ASSERT_TRUE(owner.applyDescription(described));
  size_t first = owner.edits().size();
  compose(QStringLiteral("ni"));
  EXPECT_TRUE(input->hasMarkedText());
  EXPECT_EQ(input->markedRange(), (QSInputRange{0, 2}));
  EXPECT_FALSE(input->undoManager().canUndo());
  // An event with a commit string and no pre-edit ends the composition. The edits seen are start
  // at 0..0, update to "ni" and commit of "ni", each with the caret at 2.
  compose(QString(), QStringLiteral("ni"));
  EXPECT_FALSE(input->hasMarkedText());
  EXPECT_EQ(editsSince(first),
            (QStringList{R"({"type":"compositionStart","start":0,"end":0,"selection":{"kind":"undirected","anchor":0,"focus":0}})",
                         R"({"type":"compositionUpdate","text":"ni","selection":{"kind":"undirected","anchor":2,"focus":2}})",
                         R"({"type":"compositionCommit","text":"ni","selection":{"kind":"undirected","anchor":2,"focus":2}})"}));
  EXPECT_EQ(input->nativeText(), QStringLiteral("ni"));
  // Once committed, canUndo comes from the description again.
  EXPECT_TRUE(input->undoManager().canUndo());
  // The owner's history through the shared undo.
  type(Qt::Key_Z, QString(), Qt::ControlModifier);
  EXPECT_EQ(input->nativeText(), QString());
  type(Qt::Key_Z, QString(), Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(input->nativeText(), QStringLiteral("ni"));
}

TEST_F(TextInputTest, EscapeAndAnEmptyEventCancelAComposition) {
  ASSERT_TRUE(owner.applyDescription(field("ab", 0, 2)));
  size_t first = owner.edits().size();
  compose(QStringLiteral("x"));
  // Escape during a composition cancels only the composition; no "cancel" action follows.
  type(Qt::Key_Escape, QString());
  compose(QStringLiteral("y"));
  compose(QString());
  EXPECT_EQ(editsSince(first).filter(QStringLiteral("compositionCancel")).size(), 2);
  EXPECT_TRUE(actions.isEmpty());
  EXPECT_EQ(input->nativeText(), QStringLiteral("ab"));
  EXPECT_FALSE(input->hasMarkedText());
  // Typing over marked text is refused until the composition ends.
  compose(QStringLiteral("z"));
  // The pre-edit "z" is already in the document, so the text is "abz" while the typed "q" is
  // refused.
  type(Qt::Key_Q, QStringLiteral("q"));
  EXPECT_EQ(input->nativeText(), QStringLiteral("abz"));
  // Unmarking keeps the marked text as committed text.
  input->unmarkText();
  EXPECT_FALSE(input->hasMarkedText());
  EXPECT_EQ(input->nativeText(), QStringLiteral("abz"));
}

TEST_F(TextInputTest, AMarkedLineBreakMovesTheSelectionLeft) {
  ASSERT_TRUE(owner.applyDescription(field("", 0, 0, true)));
  size_t first = owner.edits().size();
  // Location 4 counts the units of "a\r\nb". After CR LF becomes one LF the string has 3 units, so
  // the caret is sent as 3.
  input->setMarkedText(QStringLiteral("a\r\nb"), {4, 0});
  EXPECT_EQ(editsSince(first).last(),
            QStringLiteral(R"({"type":"compositionUpdate","text":"a\nb","selection":{"kind":"undirected","anchor":3,"focus":3}})"));
  // A selection outside the marked string is ignored.
  first = owner.edits().size();
  // "ab" has 2 units, so a selection at 3 lies outside it and nothing is sent.
  input->setMarkedText(QStringLiteral("ab"), {3, 0});
  EXPECT_EQ(owner.edits().size(), first);
}

TEST_F(TextInputTest, FocusFollowsTheOwnerUnlessAnotherInputIsComposing) {
  auto *other = new QSSharedTextInputView(&window);
  QSScriptedFieldOwner otherOwner(other);
  otherOwner.attach();
  other->show();
  Json otherField = field("", 0, 0);
  otherField.set(u"id", Json(u"other"));
  otherField.set(u"focused", Json(true));
  // A focused description asks for focus through a queued request, so it takes effect only once
  // events are processed.
  ASSERT_TRUE(otherOwner.applyDescription(otherField));
  QApplication::processEvents();
  ASSERT_TRUE(other->hasFocus());
  QInputMethodEvent composing(QStringLiteral("k"), {});
  QApplication::sendEvent(other, &composing);
  ASSERT_TRUE(other->hasMarkedText());
  actions.clear();

  Json mine = field("abc", 0, 3);
  mine.set(u"focused", Json(true));
  // This field also asks for focus, but the other view is composing, so it keeps focus.
  ASSERT_TRUE(owner.applyDescription(mine));
  QApplication::processEvents();
  EXPECT_TRUE(other->hasFocus());
  other->unmarkText();
  // With the composition over, a new request moves focus, and the input reports only "focus".
  input->queueFocusRequest();
  QApplication::processEvents();
  EXPECT_TRUE(input->hasFocus());
  EXPECT_EQ(actions, QStringList{"focus"});

  // A view that may not resign keeps the focus and says nothing.
  input->setShouldResign([] { return false; });
  other->setFocus();
  QApplication::processEvents();
  EXPECT_TRUE(input->hasFocus());
  EXPECT_EQ(actions, QStringList{"focus"});
  // With no predicate the view may resign; "blur" is reported at once, with no event processing
  // needed.
  input->setShouldResign(nullptr);
  other->setFocus();
  EXPECT_EQ(actions, (QStringList{"focus", "blur"}));
  // Retires the other view before its owner on the stack is destroyed; the window deletes it
  // later.
  other->invalidate();
}

TEST_F(TextInputTest, ARetiredViewSendsNothingAndRefusesDescriptions) {
  ASSERT_TRUE(owner.applyDescription(field("abc", 0, 3)));
  size_t first = owner.edits().size();
  input->invalidate();
  // After invalidate, the key, setString and the newer description are all ignored, so no edit is
  // recorded and the text stays "abc".
  type(Qt::Key_A, QStringLiteral("a"));
  input->setString(QStringLiteral("x"));
  EXPECT_FALSE(input->applyFieldDescription(field("abc", 1, 0)));
  EXPECT_EQ(owner.edits().size(), first);
  EXPECT_EQ(input->nativeText(), QStringLiteral("abc"));
}

TEST_F(TextInputTest, WritesThatBypassTheOwnerAreUndone) {
  ASSERT_TRUE(owner.applyDescription(field("abc", 0, 3)));
  QTextCursor direct(input->document());
  // Writes through a cursor on the document that bypass the view are snapped back once events are
  // processed.
  direct.insertText(QStringLiteral("zz"));
  QApplication::processEvents();
  EXPECT_EQ(input->nativeText(), QStringLiteral("abc"));
  // Accessibility edits go through the owner.
  auto *editable = QAccessible::queryAccessibleInterface(input)->editableTextInterface();
  ASSERT_NE(editable, nullptr);
  // Accessible inserts are offered to the owner like typing, and it accepts this one.
  editable->insertText(0, QStringLiteral(">"));
  EXPECT_EQ(input->nativeText(), QStringLiteral(">abc"));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(input)->role(), QAccessible::EditableText);
}

/*
 * Tests image sessions through their C interface and in memory. They cover handle numbering and
 * the cap, size and viewport checks, the revision and parse checks on commands, and the text
 * limits. They also check that the annotation-id set follows each kind of change and the order
 * disposal reaches the hooks. A comparison test requires the in-memory command path to agree with
 * the text reducer, document for document. Another shows that a session may grow past the request
 * text limit and still take commands.
 */
#include "features/capture/image_session.h"

#include <string>
#include <vector>

#include "features/capture/candidate.h"
#include "features/capture/core/reducer.h"
#include "features/capture/session_hooks.h"
#include "features/capture/session_test_support.h"
#include "features/capture/ui/capture_ui.h"

namespace qs::features::capture {
namespace {

using shared::protocol::to_json;
using testing::CoreTest;
using testing::document_text;
using testing::parse;
using testing::take;
using testing::Text;

using ImageSessionTest = CoreTest;

// Handles 1 to 16 fill the cap and the 17th create is refused. Disposing 16 frees a slot, but the
// next handle is 17, not 16, and the registry is full again at once.
TEST_F(ImageSessionTest, CapAndNumberingNeverReuseAHandle) {
  for (int i = 1; i <= 16; ++i) ASSERT_EQ(::image_session_create(320, 200), i);
  EXPECT_EQ(::image_session_create(320, 200), 0);
  EXPECT_EQ(::image_session_dispose(16), 0);
  EXPECT_EQ(::image_session_create(320, 200), 17);
  EXPECT_EQ(::image_session_create(320, 200), 0);
}

// Width 0, width 40000 and height 32769 are refused, and so are a viewport that runs past the
// image (300 + 100 > 320) and one with negative x. The first accepted create is still handle 1, so
// these refusals used up no number.
TEST_F(ImageSessionTest, InvalidSizesAndViewportsDoNotMoveTheCounter) {
  EXPECT_EQ(::image_session_create(0, 100), 0);
  EXPECT_EQ(::image_session_create(40000, 10), 0);
  EXPECT_EQ(::image_session_create(100, 32769), 0);
  EXPECT_EQ(::image_session_create_viewport(320, 200, 300, 0, 100, 10), 0);
  EXPECT_EQ(::image_session_create_viewport(320, 200, -1, 0, 10, 10), 0);
  EXPECT_EQ(::image_session_create(32768, 32768), 1);
  int32_t h = ::image_session_create_viewport(320, 200, 10, 20, 100, 50);
  EXPECT_EQ(h, 2);
  const double viewport[] = {10, 20, 100, 50};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(::image_session_viewport_value(h, i), viewport[i]);
  // An index outside 0 to 3 reads 0 rather than failing.
  EXPECT_EQ(::image_session_viewport_value(h, 4), 0);
  EXPECT_EQ(::image_session_viewport_value(h, -1), 0);
}

// With all 64 capture UI sessions in use, the create is refused after its document was built and
// handle 1 reserved. Once one UI session is closed, the next create gets 2.
TEST_F(ImageSessionTest, RefusalAfterTheDocumentWasBuiltUsesUpItsNumber) {
  for (int i = 0; i < 64; ++i) ASSERT_NE(::capture_ui_open(10, 10), 0);
  EXPECT_EQ(::image_session_create(320, 200), 0);
  EXPECT_EQ(::capture_ui_close(1), 0);
  EXPECT_EQ(::image_session_create(320, 200), 2);
}

// The preset handle is handed out once; after it the counter refuses.
TEST_F(ImageSessionTest, ExhaustedCounterRefuses) {
  image_session_preset_counter_for_testing(2147483646);
  EXPECT_EQ(::image_session_create(10, 10), 2147483646);
  EXPECT_EQ(::image_session_create(10, 10), 0);
}

// A fresh document lists its members in this fixed order, with the viewport equal to the whole
// image.
TEST_F(ImageSessionTest, NewDocumentAndGetters) {
  int32_t h = ::image_session_create(320, 200);
  EXPECT_EQ(document_text(h),
            u"{\"schemaVersion\":1,\"width\":320,\"height\":200,\"revision\":0,\"viewport\":{\"x\":0,\"y\":0,"
            u"\"width\":320,\"height\":200},\"annotations\":[],\"undo\":[],\"redo\":[]}");
  EXPECT_EQ(::image_session_revision(h), 0);
  EXPECT_EQ(::image_session_count(h), 0);
  EXPECT_EQ(take(::image_session_annotation_id(h, 0)), u"");
  Text add(uR"({"type":"add","annotations":[{"id":"t","type":"text","x":1,"y":2,"width":3,"height":4,"text":"hi"},
               {"id":"r","type":"rect","x":1,"y":2,"width":3,"height":4}]})");
  EXPECT_EQ(::image_session_command(h, add, 0), 1);
  EXPECT_EQ(::image_session_count(h), 2);
  EXPECT_EQ(take(::image_session_annotation_id(h, 1)), u"r");
  EXPECT_EQ(take(::image_session_text(h, 0)), u"hi");
  // A rect has no text, so its text reads as empty. Ids out of range, high or negative, read as
  // empty too.
  EXPECT_EQ(take(::image_session_text(h, 1)), u"");
  EXPECT_EQ(take(::image_session_annotation_id(h, 2)), u"");
  EXPECT_EQ(take(::image_session_annotation_id(h, -1)), u"");
}

TEST_F(ImageSessionTest, CommandChecksRevisionAndText) {
  int32_t h = ::image_session_create(320, 200);
  // An undo with an empty history is accepted but leaves the revision at 0.
  EXPECT_EQ(::image_session_command(h, Text(uR"({"type":"undo"})"), 0), 1);
  EXPECT_EQ(::image_session_revision(h), 0);
  EXPECT_EQ(::image_session_command(h, Text(uR"({"type":"undo"})"), 1), 0);
  EXPECT_EQ(::image_session_command(h, Text(uR"({"type":"undo"})"), 0.5), 0);
  // Texts that are not an object, that repeat a member, or that use a wrong-cased type are all
  // refused.
  for (const char16_t *bad : {u"[]", u"null", u"", u"{", uR"({"type":"undo","type":"undo"})", uR"({"type":"Undo"})"}) {
    EXPECT_EQ(::image_session_command(h, Text(bad), 0), 0) << testing::utf8(bad);
  }
  EXPECT_EQ(::image_session_command(99, Text(uR"({"type":"undo"})"), 0), 0);
  EXPECT_EQ(::image_session_revision(h), 0);
  Text crop(uR"({"type":"crop","rect":{"x":1,"y":1,"width":10,"height":10}})");
  EXPECT_EQ(::image_session_command(h, crop, 0), 1);
  EXPECT_EQ(::image_session_revision(h), 1);
  // The crop moved the revision to 1, so repeating it with 0 is stale.
  EXPECT_EQ(::image_session_command(h, crop, 0), 0);
}

TEST_F(ImageSessionTest, CommandTextLimits) {
  int32_t h = ::image_session_create(320, 200);
  std::u16string command = uR"({"type":"undo"})";
  // Padding to exactly 33554432 units is accepted; one more unit is refused.
  std::u16string padded = command + std::u16string(33554432 - command.size(), u' ');
  EXPECT_EQ(::image_session_command(h, Text(padded), 0), 1);
  padded.push_back(u' ');
  EXPECT_EQ(::image_session_command(h, Text(padded), 0), 0);

  // Example: nested(3) is {"type":"undo","x":[[0]]}, the object plus two arrays, so three levels.
  // 32 levels pass and 33 do not.
  auto nested = [](int levels) {  // the command object counts as the first level
    std::u16string text = uR"({"type":"undo","x":)";
    for (int i = 2; i <= levels; ++i) text += u"[";
    text += u"0";
    for (int i = 2; i <= levels; ++i) text += u"]";
    return text + u"}";
  };
  EXPECT_EQ(::image_session_command(h, Text(nested(32)), 0), 1);
  EXPECT_EQ(::image_session_command(h, Text(nested(33)), 0), 0);
}

TEST_F(ImageSessionTest, AnnotationIdsFollowEveryChangeOfTheDocument) {
  // Typed adds, JSON adds with ids of their own, removals, changes that keep every id, crops,
  // undo and redo (also of several steps and of removals) and published candidates: after each,
  // the session's ids are those of its document, and an add whose id is taken is refused.
  const int32_t h = ::image_session_create(320, 200);
  NativeImageSession *s = image_session(h);
  // Compares the session's incremental id set with one rebuilt from scratch from the same
  // annotations.
  auto check = [&](const char *step) {
    core::AnnotationIds fresh;
    fresh.rebuild(native_image_annotations(h).as_array());
    ASSERT_EQ(s->ids.size(), fresh.size()) << step;
    for (const Value &a : native_image_annotations(h).as_array()) EXPECT_TRUE(s->ids.contains(a.find(u"id")->text())) << step;
  };
  auto command = [&](const char16_t *text) { return ::image_session_command(h, Text(text), ::image_session_revision(h)); };
  for (int i = 0; i < 5; ++i) ASSERT_EQ(::image_session_add(h, 1, 10 * i, 10, 20, 20, 0, 3), 1);
  check("typed adds");
  ASSERT_EQ(command(uR"({"type":"add","annotations":[{"id":"own","type":"rect","x":1,"y":1,"width":5,"height":5}]})"), 1);
  // Refused because one of the typed adds already holds this id.
  EXPECT_EQ(command(uR"({"type":"add","annotations":[{"id":"native-2","type":"rect","x":1,"y":1,"width":5,"height":5}]})"), 0);
  EXPECT_EQ(command(uR"({"type":"add","annotations":[{"id":"own","type":"rect","x":1,"y":1,"width":5,"height":5}]})"), 0);
  check("a JSON add and refused repeats");
  ASSERT_EQ(command(uR"({"type":"remove","ids":["native-2","own"]})"), 1);
  check("remove");
  ASSERT_EQ(command(uR"({"type":"move","id":"native-3","dx":4,"dy":4})"), 1);
  ASSERT_EQ(command(uR"({"type":"crop","rect":{"x":0,"y":0,"width":100,"height":100}})"), 1);
  check("move and crop");
  // Undoing the removal brings "native-2" and "own" back, which is why re-adding "own" is refused
  // just after.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(::image_session_undo(h), 1);
  check("undo of crop, move and remove");
  EXPECT_EQ(command(uR"({"type":"add","annotations":[{"id":"own","type":"rect","x":1,"y":1,"width":5,"height":5}]})"), 0);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(::image_session_redo(h), 1);
  check("redo");
  // These undos take back move, remove, the JSON add and one typed add.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(::image_session_undo(h), 1);
  ASSERT_EQ(::image_session_add(h, 2, 0, 0, 30, 30, 0, 3), 1);  // over the undone adds
  check("undo of adds, then an add");
  int32_t c = ::image_session_prepare_command(
      h, 0, Text(uR"({"type":"add","annotations":[{"id":"from-candidate","type":"rect","x":2,"y":2,"width":5,"height":5}]})"),
      Text(u"null"), ::image_session_revision(h));
  ASSERT_NE(c, 0);
  // Committing the candidate replaces the document through the candidate path, not through a
  // command call.
  ASSERT_EQ(::capture_candidate_commit(h, c), 1);
  check("published candidate");
  // The id that came in through the candidate now blocks a JSON add.
  EXPECT_EQ(command(uR"({"type":"add","annotations":[{"id":"from-candidate","type":"rect","x":1,"y":1,"width":5,"height":5}]})"), 0);
}

TEST_F(ImageSessionTest, DisposeAnswersZeroAndLeavesNeutralGetters) {
  int32_t h = ::image_session_create(320, 200);
  int32_t ui_session = image_session(h)->ui_session;
  EXPECT_TRUE(ui::find(ui_session) != nullptr);
  // Disposal answers 0 for a live handle, for a repeat and for handle 0. The capture UI session is
  // gone afterwards.
  EXPECT_EQ(::image_session_dispose(h), 0);
  EXPECT_EQ(::image_session_dispose(h), 0);
  EXPECT_EQ(::image_session_dispose(0), 0);
  EXPECT_EQ(ui::find(ui_session), nullptr);
  // Every getter falls back to its neutral value: an empty text, -1 revision, 0 count, 0 viewport,
  // and commands refused.
  EXPECT_EQ(document_text(h), u"");
  EXPECT_EQ(::image_session_revision(h), -1);
  EXPECT_EQ(::image_session_count(h), 0);
  EXPECT_EQ(::image_session_viewport_value(h, 2), 0);
  EXPECT_EQ(::image_session_command(h, Text(uR"({"type":"undo"})"), 0), 0);
}

// Records the order in which disposal reaches the packages above sessions.
std::vector<std::string> g_calls;

// Swaps in recording hooks and restores the saved ones in TearDown, so that other tests see the
// real hooks. open_edit reports edit 77 for session 1 only.
class DisposeHooksTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    saved_ = session_hooks();
    g_calls.clear();
    session_hooks().close_toolbar = [](int32_t s) { g_calls.push_back("toolbar " + std::to_string(s)); };
    session_hooks().open_edit = [](int32_t s) { return s == 1 ? 77 : 0; };
    session_hooks().retire_edit = [](int32_t e) {
      g_calls.push_back("edit " + std::to_string(e));
      // Records whether the candidate still exists when the edit is retired, which proves the edit
      // goes first.
      g_calls.push_back(session_candidate(1) != 0 ? "candidate still live" : "candidate gone");
    };
  }
  void TearDown() override { session_hooks() = saved_; }

 private:
  SessionHooks saved_;
};

TEST_F(DisposeHooksTest, ClosesToolbarThenEditThenCandidateThenCaptureUI) {
  int32_t h = ::image_session_create(320, 200);
  // open_edit is cleared so that preparing the candidate does not run into the open edit reported
  // for session 1.
  session_hooks().open_edit = nullptr;  // no edit while the candidate is prepared
  ASSERT_NE(::image_session_prepare_command(h, 0, Text(u"null"), Text(u"null"), 0), 0);
  session_hooks().open_edit = [](int32_t s) { return s == 1 ? 77 : 0; };
  ::image_session_dispose(h);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"toolbar 1", "edit 77", "candidate still live"}));
  EXPECT_EQ(session_candidate(h), 0);
  EXPECT_EQ(image_session(h), nullptr);

  // An unknown handle still reaches the hooks, which find nothing of theirs.
  g_calls.clear();
  ::image_session_dispose(5);
  // open_edit gives 0 for session 5, so only the toolbar hook runs.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"toolbar 5"}));
}

// Runs the same commands through a session and through the text reducer and compares every
// answer: the in-memory road must give exactly what the text road gives.
TEST_F(ImageSessionTest, InMemoryCommandsMatchTheTextRoad) {
  // A viewport smaller than the image is used so that the document differs from the default.
  int32_t h = ::image_session_create_viewport(320, 200, 10, 10, 200, 150);
  std::u16string document = document_text(h);
  const char16_t *commands[] = {
      uR"({"type":"add","annotations":[{"id":"a","type":"rect","x":0,"y":0,"width":10,"height":5,"extra":{"k":[1,2]}}]})",
      uR"({"type":"add","annotations":[{"id":"b","type":"redact","x":5,"y":5,"width":10,"height":5,"shape":"ellipse"},
           {"id":"c","type":"pencil","x":0,"y":0,"points":[{"x":0,"y":0,"p":1},{"x":3,"y":4}]}]})",
      uR"({"type":"add","annotations":[{"id":"a","type":"rect","x":0,"y":0,"width":10,"height":5}]})",
      uR"({"type":"move","id":"c","dx":10,"dy":-5})",
      uR"({"type":"update","id":"a","patch":{"x":5,"id":"z","type":"arrow","color":"#ABCDEF"}})",
      uR"({"type":"setShape","id":"b","shape":2})",
      uR"({"type":"style","id":"a","patch":{"stroke":2.5},"shape":1})",
      uR"({"type":"style","id":"a","patch":{"x":4}})",
      uR"({"type":"order","id":"a","position":"back"})",
      uR"({"type":"order","id":"b"})",
      uR"({"type":"resize","id":"a","rect":{"width":40,"height":30}})",
      uR"({"type":"crop","rect":{"x":0,"y":0,"width":320,"height":200}})",
      uR"({"type":"undo"})",
      uR"({"type":"undo"})",
      uR"({"type":"redo"})",
      uR"({"type":"remove","ids":["c",5,"nope"]})",
      uR"({"type":"remove","ids":["nope"]})",
      uR"({"type":"add","annotations":[{"id":"n","type":"text","x":1,"y":1,"width":2,"height":2,"text":"文本","fontSize":7}]})",
      uR"({"type":"zoom"})",
      uR"({"type":"redo"})",
  };
  for (const char16_t *command : commands) {
    // Wraps the reducer's current document, its revision and the command into one text request for
    // image_apply_text.
    std::u16string request = u"{\"document\":" + document + u",\"expectedRevision\":" +
                             shared::protocol::number_text(::image_session_revision(h)) + u",\"command\":" +
                             command + u"}";
    Value reply = parse(core::image_apply_text(request));
    bool accepted = reply.find(u"ok")->as_bool();
    EXPECT_EQ(::image_session_command(h, Text(command), ::image_session_revision(h)), accepted ? 1 : 0)
        << testing::utf8(command);
    // Only accepted answers move the expected document on; a refused one must leave both paths
    // unchanged.
    if (accepted) document = to_json(*reply.find(u"document"));
    EXPECT_EQ(document_text(h), document) << testing::utf8(command);
  }
  // Pins how many steps counted as changes over the whole sequence, accepted undos and redos
  // included.
  EXPECT_EQ(::image_session_revision(h), 13);
}

// A session whose text has outgrown the whole-document request limit keeps working, undo
// included; the limit applies to texts that cross the C interface.
TEST_F(ImageSessionTest, SessionsOutgrowTheRequestTextLimit) {
  // Uses native_image_command directly, so the 10000-unit texts never cross the C interface limit.
  int32_t h = ::image_session_create(320, 200);
  std::u16string long_text(10000, u'x');
  for (int i = 0; i < 100; ++i) {
    Value add = parse(uR"({"type":"add","annotations":[{"type":"text","x":1,"y":1,"width":2,"height":2}]})");
    Value annotation = add.find(u"annotations")->as_array()[0];
    // Ids are "t" followed by one unit from 'A' upward: one distinct id for each of the 100 adds.
    annotation.set(u"id", Value(u"t" + std::u16string(1, static_cast<char16_t>(u'A' + i))));
    annotation.set(u"text", Value(long_text));
    add.set(u"annotations", Value(shared::protocol::Array{annotation}));
    ASSERT_TRUE(native_image_command(*image_session(h), add)) << i;
  }
  // Every history entry repeats its annotations in the text, so the text is longer than the
  // sum of the texts of all listed annotations.
  const Value &document = image_session(h)->document;
  size_t listed = document.find(u"annotations")->as_array().size();
  for (const Value &entry : document.find(u"undo")->as_array()) listed += entry.find(u"annotations")->as_array().size();
  // Shows that the document as a text would exceed the request limit of 33554432 units.
  EXPECT_GT(listed * long_text.size(), 33554432u);
  // Revision 100 after 100 adds; the undo is accepted, and the revision becomes 101, as the
  // following move relies on.
  EXPECT_EQ(::image_session_command(h, Text(uR"({"type":"undo"})"), 100), 1);
  EXPECT_EQ(::image_session_count(h), 99);
  // "tA" came from the first add, so it survives the undo of the last one.
  EXPECT_EQ(::image_session_command(h, Text(uR"({"type":"move","id":"tA","dx":1})"), 101), 1);
}

// " [1] " is exactly 5 units and passes at a limit of 5; "[1]   " is 6 units and gets
// invalid_input. A repeated key gets invalid_json. 33 nested arrays fail; substr(1, 64) keeps 32
// of each bracket and passes.
TEST(TextJsonTest, LimitsAndMessages) {
  auto ok = text_json(u" [1] ", 5);
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(ok->is_array());
  auto large = text_json(u"[1]   ", 5);
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error().code, u"invalid_input");
  EXPECT_EQ(large.error().message, u"Request is too large");
  auto invalid = text_json(uR"({"a":1,"a":1})", 100);
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().code, u"invalid_json");
  EXPECT_EQ(invalid.error().message, u"Expected valid JSON");
  std::u16string deep(33, u'[');
  deep += std::u16string(33, u']');
  EXPECT_FALSE(text_json(deep, 1000).ok());
  EXPECT_TRUE(text_json(deep.substr(1, 64), 1000).ok());
}

}  // namespace
}  // namespace qs::features::capture

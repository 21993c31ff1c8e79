/*
 * Exercises edit candidates end to end through the C interface: each test prepares a candidate on
 * a fixture image session and style session, then checks readiness, publication, closing and the
 * getters that read the frozen document. A candidate stays live until it is committed, replaced by
 * a newer one for the same session, or its session is disposed; after that its getters return
 * empty text or zero. Several tests replace session hooks with lambdas to simulate an open text
 * edit, so the fixture saves the hooks before each test and restores them after it.
 */
#include "features/capture/candidate.h"

#include <optional>
#include <string>
#include <vector>

#include "features/capture/editor_style.h"
#include "features/capture/image_session.h"
#include "features/capture/session_hooks.h"
#include "features/capture/session_test_support.h"
#include "features/capture/ui/capture_ui.h"

namespace qs::features::capture {
namespace {

using testing::CoreTest;
using testing::document_text;
using testing::take;
using testing::Text;

const char16_t kAddRect[] = uR"({"type":"add","annotations":[{"id":"r","type":"rect","x":1,"y":2,"width":3,"height":4,"text":"t"}]})";

class CandidateTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // Copied before any test installs its own hooks; TearDown writes this copy back so a lambda
    // from one test cannot leak into the next.
    saved_ = session_hooks();
    h = ::image_session_create_viewport(320, 200, 10, 20, 30, 40);
    style = ::editor_style_create();
  }
  void TearDown() override { session_hooks() = saved_; }

  // Prepares on the fixture's session with the fixture's style session unless another is named.
  int32_t prepare(const char16_t *command, const char16_t *patch = u"null", std::optional<int32_t> with_style = {}) {
    // Passes the session's current revision as the expected one, so a prepare is refused only for
    // the reason a test sets up.
    return ::image_session_prepare_command(h, with_style.value_or(style), Text(command), Text(patch),
                                           ::image_session_revision(h));
  }

  int32_t h = 0;
  int32_t style = 0;

 private:
  SessionHooks saved_;
};

TEST_F(CandidateTest, NullCommandFreezesTheCurrentDocument) {
  int32_t c = prepare(u"null");
  ASSERT_NE(c, 0);
  EXPECT_EQ(take(::capture_candidate_document(c)), document_text(h));
  EXPECT_EQ(::capture_candidate_ready(h, c), 1);
  EXPECT_EQ(::capture_candidate_commit(h, c), 1);
  // Publishing an unchanged document leaves the revision at 0, unlike the rect candidate below,
  // which moves it to 1.
  EXPECT_EQ(::image_session_revision(h), 0);
  // After commit the handle is no longer live: its document reads as empty text and closing it
  // reports 0.
  EXPECT_EQ(take(::capture_candidate_document(c)), u"");
  EXPECT_EQ(::capture_candidate_close(c), 0);
}

TEST_F(CandidateTest, CommandCandidateAndItsGetters) {
  int32_t c = prepare(kAddRect);
  ASSERT_NE(c, 0);
  EXPECT_EQ(::image_session_count(h), 0);
  EXPECT_EQ(::capture_candidate_count(c), 1);
  // Field 0 reads 1 and field 4 reads 4 from the rect; an index past the end or a negative one
  // reads 0 rather than failing.
  EXPECT_EQ(::capture_candidate_value(c, 0, 0), 1);
  EXPECT_EQ(::capture_candidate_value(c, 0, 4), 4);
  EXPECT_EQ(::capture_candidate_value(c, 1, 0), 0);
  EXPECT_EQ(::capture_candidate_value(c, -1, 0), 0);
  EXPECT_EQ(take(::capture_candidate_text(c, 0)), u"t");
  EXPECT_EQ(take(::capture_candidate_text(c, 1)), u"");
  const double viewport[] = {10, 20, 30, 40};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(::capture_candidate_viewport_value(c, i), viewport[i]);
  EXPECT_EQ(::capture_candidate_viewport_value(c, 4), 0);
  EXPECT_EQ(::capture_candidate_viewport_value(c, -1), 0);
  EXPECT_EQ(::capture_candidate_count(c + 1), 0);
  EXPECT_EQ(take(::capture_candidate_document(c + 1)), u"");

  std::u16string staged = take(::capture_candidate_document(c));
  EXPECT_EQ(::capture_candidate_commit(h, c), 1);
  EXPECT_EQ(document_text(h), staged);
  EXPECT_EQ(::image_session_revision(h), 1);
}

TEST_F(CandidateTest, AnyCommandMakesItStaleButReadable) {
  int32_t c = prepare(kAddRect);
  std::u16string staged = take(::capture_candidate_document(c));
  // The crop moves the session's revision, so the candidate loses readiness but stays live and
  // keeps its frozen document until closed.
  ASSERT_EQ(::image_session_command(h, Text(uR"({"type":"crop","rect":{"x":0,"y":0,"width":5,"height":5}})"), 0), 1);
  EXPECT_EQ(::capture_candidate_ready(h, c), 0);
  EXPECT_EQ(::capture_candidate_commit(h, c), 0);
  EXPECT_EQ(take(::capture_candidate_document(c)), staged);
  EXPECT_EQ(::image_session_count(h), 0);
  EXPECT_EQ(::capture_candidate_close(c), 1);
  EXPECT_EQ(::capture_candidate_close(c), 0);
}

TEST_F(CandidateTest, OneLiveCandidatePerSessionAndWrongSession) {
  int32_t first = prepare(u"null");
  int32_t second = prepare(kAddRect);
  // The second prepare replaces the first and takes the next handle number; the first becomes
  // unreadable at once.
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(take(::capture_candidate_document(first)), u"");
  EXPECT_EQ(::capture_candidate_ready(h, first), 0);
  int32_t other = ::image_session_create(10, 10);
  EXPECT_EQ(::capture_candidate_ready(other, second), 0);
  EXPECT_EQ(::capture_candidate_commit(other, second), 0);
  EXPECT_EQ(::capture_candidate_ready(h, second), 1);
  ::image_session_dispose(h);
  EXPECT_EQ(take(::capture_candidate_document(second)), u"");
}

TEST_F(CandidateTest, PrepareRefusals) {
  const char16_t *commands[] = {u"[]", u"", u"5", uR"({"type":"zoom"})", uR"({"a":1,"a":2})"};
  // Each command text here, including an array, empty text, a bare number and an object with a
  // duplicated key, must yield handle 0.
  for (const char16_t *command : commands) EXPECT_EQ(prepare(command), 0) << testing::utf8(command);
  // Expected revision 1 while the session is still at 0, so the candidate would be stale from the
  // start.
  EXPECT_EQ(::image_session_prepare_command(h, style, Text(u"null"), Text(u"null"), 1), 0);
  EXPECT_EQ(::image_session_prepare_command(99, style, Text(u"null"), Text(u"null"), 0), 0);
  EXPECT_EQ(prepare(u"null", u"null", style + 1), 0);
  EXPECT_EQ(prepare(u"null", u"null", -3), 0);
  // 33554433 units is one more than 2^25; a command text of this length must be refused.
  std::u16string long_command = u"null" + std::u16string(33554433 - 4, u' ');
  EXPECT_EQ(prepare(long_command.c_str()), 0);

  const char16_t *patches[] = {
      u"[]",
      uR"({"tool":5,"values":{}})",
      uR"({"tool":1})",
      uR"({"tool":1,"values":{"6":1}})",
      uR"({"tool":1,"values":{"00":1}})",
      uR"({"tool":1,"values":{"a":1}})",
      uR"({"tool":1,"values":{"0":16777216}})",
      uR"({"tool":1,"values":{"0":"1"}})",
      uR"({"tool":1,"values":{"3":20}})",
      uR"({"tool":1,"values":{"4":2}})",
      uR"({"tool":0,"values":{"0":1}})",
      uR"({"tool":4,"values":{"5":4.5}})",
  };
  for (const char16_t *patch : patches) EXPECT_EQ(prepare(u"null", patch), 0) << testing::utf8(patch);
  EXPECT_EQ(prepare(u"null", uR"({"tool":1,"values":{"2":5}})", 0), 0);  // a patch needs a style session
  std::u16string long_patch = uR"({"tool":1,"values":{}})";
  // Padding brings the patch to exactly 65536 units, which is still accepted; the single extra
  // space below makes it one over and refused.
  long_patch += std::u16string(65536 - long_patch.size(), u' ');
  EXPECT_NE(prepare(u"null", long_patch.c_str()), 0);
  long_patch.push_back(u' ');
  EXPECT_EQ(prepare(u"null", long_patch.c_str()), 0);

  // A nonzero open_edit result stands for a text edit open on the session; a command prepared
  // without that edit is refused.
  session_hooks().open_edit = [](int32_t) { return 4; };
  EXPECT_EQ(prepare(u"null"), 0);
}

TEST_F(CandidateTest, StylePatchPublication) {
  int32_t same = prepare(u"null", uR"({"tool":4,"values":{"0":1118481,"4":0}})");
  ASSERT_NE(same, 0);
  // The patch only repeats the style session's current values, so the candidate carries no patch
  // and publishing leaves the style version at 0.
  EXPECT_FALSE(candidate(same)->style_patch.has_value());
  EXPECT_EQ(::capture_candidate_commit(h, same), 1);
  EXPECT_EQ(editor_style_session(style)->version, 0);

  int32_t c = prepare(kAddRect, uR"({"tool":4,"values":{"0":255,"4":2,"5":20}})");
  ASSERT_NE(c, 0);
  EXPECT_EQ(::capture_candidate_commit(h, c), 1);
  EXPECT_EQ(::editor_style_get(style, 4, 0), 255);
  EXPECT_EQ(::editor_style_get(style, 4, 4), 2);
  EXPECT_EQ(::editor_style_get(style, 4, 5), 20);
  EXPECT_EQ(editor_style_session(style)->version, 1);
  EXPECT_EQ(::image_session_count(h), 1);

  // With the style version at the int32 maximum, the patch that changes property 0 to 256 is
  // refused, while the one repeating the current 255 is still prepared.
  editor_style_session(style)->version = 2147483647;
  EXPECT_EQ(prepare(u"null", uR"({"tool":4,"values":{"0":256}})"), 0);
  EXPECT_NE(prepare(u"null", uR"({"tool":4,"values":{"0":255}})"), 0);
}

TEST_F(CandidateTest, StyleChangesAndGesturesHoldReadiness) {
  int32_t c = prepare(u"null");
  // Any change to the style session after preparing moves its version, so the candidate computed
  // from the old version is no longer ready; disposing the style session has the same effect.
  ASSERT_EQ(::editor_style_set(style, 1, 2, 9), 1);
  EXPECT_EQ(::capture_candidate_ready(h, c), 0);
  c = prepare(u"null");
  ::editor_style_dispose(style);
  EXPECT_EQ(::capture_candidate_ready(h, c), 0);

  c = prepare(u"null", u"null", 0);
  int32_t ui_session = ::capture_ui_open(100, 100);
  candidate_guard(c, ui_session);
  // An active gesture in the guarding UI session holds readiness back until it is cleared.
  ui::find(ui_session)->gesture = ui::Gesture{};
  EXPECT_EQ(::capture_candidate_ready(h, c), 0);
  ui::find(ui_session)->gesture.reset();
  EXPECT_EQ(::capture_candidate_ready(h, c), 1);
  ::capture_ui_close(ui_session);
  EXPECT_EQ(::capture_candidate_commit(h, c), 1);
}

// Records calls from candidates to the edit package.
std::vector<int32_t> g_retired;

TEST_F(CandidateTest, EditCandidatesFollowTheEditAndPreviewsNeverPublish) {
  // A preview (purpose 0) stored directly is ready but never publishes, alone or through
  // commit_many.
  TextCandidate preview;
  preview.session = h;
  preview.document = image_session(h)->document;
  preview.purpose = 0;
  int32_t c = candidate_store(preview);
  EXPECT_EQ(::capture_candidate_ready(h, c), 1);
  EXPECT_EQ(::capture_candidate_commit(h, c), 0);
  // Handles are written as single digit characters, so this request is well formed only while both
  // are 0 to 9.
  std::u16string many = u"[{\"session\":" + std::u16string(1, static_cast<char16_t>(u'0' + h)) +
                        u",\"candidate\":" + std::u16string(1, static_cast<char16_t>(u'0' + c)) + u"}]";
  EXPECT_EQ(::capture_candidate_commit_many(Text(many)), 0);

  session_hooks().open_edit = [](int32_t) { return 8; };
  // edit_ready accepts only edit 8 at version 3, so the candidate frozen at version 2 is not ready
  // while the one at version 3 is.
  session_hooks().edit_ready = [](int32_t, int32_t edit, int32_t version) { return edit == 8 && version == 3; };
  session_hooks().retire_edit = [](int32_t edit) { g_retired.push_back(edit); };
  TextCandidate edit;
  edit.session = h;
  edit.base_revision = 0;
  edit.text_edit = 8;
  edit.text_version = 2;
  edit.document = image_session(h)->document;
  c = candidate_store(edit);
  EXPECT_EQ(::capture_candidate_ready(h, c), 0);
  edit.text_version = 3;
  c = candidate_store(edit);
  EXPECT_EQ(::capture_candidate_ready(h, c), 1);
  g_retired.clear();
  EXPECT_EQ(::capture_candidate_commit(h, c), 1);
  // Publishing an edit candidate hands its edit to retire_edit exactly once.
  EXPECT_EQ(g_retired, std::vector<int32_t>{8});

  // A candidate without an edit is not ready while the session has one open.
  edit.text_edit = 0;
  c = candidate_store(edit);
  EXPECT_EQ(::capture_candidate_ready(h, c), 0);
}

TEST_F(CandidateTest, CommitManyPublishesAllOrNothing) {
  int32_t h2 = ::image_session_create(50, 50);
  int32_t a = prepare(kAddRect);
  int32_t b = ::image_session_prepare_command(h2, 0, Text(kAddRect), Text(u"null"), 0);
  auto entry = [](int32_t s, int32_t c) {
    std::string text = "{\"session\":" + std::to_string(s) + ",\"candidate\":" + std::to_string(c) + "}";
    return std::u16string(text.begin(), text.end());
  };
  std::u16string seventeen = u"[";
  for (int i = 0; i < 17; ++i) seventeen += (i ? u"," : u"") + entry(h, a);
  seventeen += u"]";
  // Refused requests: empty, seventeen entries, a repeated entry, a candidate named under the
  // wrong session, a non-object element, an entry without a candidate, candidate 0, a bare object
  // and unterminated JSON.
  const std::u16string refused[] = {
      u"[]",
      seventeen,
      u"[" + entry(h, a) + u"," + entry(h, a) + u"]",
      u"[" + entry(h, a) + u"," + entry(h2, a) + u"]",
      u"[" + entry(h, a) + u",5]",
      u"[" + entry(h, a) + u",{\"session\":" + std::u16string(1, static_cast<char16_t>(u'0' + h2)) + u"}]",
      u"[" + entry(h, a) + u"," + entry(h2, 0) + u"]",
      u"{\"session\":1,\"candidate\":1}",
      u"[" + entry(h, a),
  };
  for (const std::u16string &request : refused) {
    EXPECT_EQ(::capture_candidate_commit_many(Text(request)), 0) << testing::utf8(request);
  }
  EXPECT_EQ(::image_session_count(h), 0);
  EXPECT_EQ(::image_session_count(h2), 0);
  EXPECT_EQ(::capture_candidate_commit_many(Text(u"[" + entry(h, a) + u"," + entry(h2, b) + u"]")), 1);
  EXPECT_EQ(::image_session_count(h), 1);
  EXPECT_EQ(::image_session_count(h2), 1);
}

TEST_F(CandidateTest, CommitManyRefusesTwoPatchesOfOneStyleSession) {
  int32_t h2 = ::image_session_create(50, 50);
  // Both candidates carry patches for the same style session, so publishing them together is
  // refused as a whole.
  int32_t a = prepare(u"null", uR"({"tool":1,"values":{"2":9}})");
  int32_t b = ::image_session_prepare_command(h2, style, Text(u"null"), Text(uR"({"tool":2,"values":{"2":9}})"), 0);
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  std::string request = "[{\"session\":" + std::to_string(h) + ",\"candidate\":" + std::to_string(a) +
                        "},{\"session\":" + std::to_string(h2) + ",\"candidate\":" + std::to_string(b) + "}]";
  EXPECT_EQ(::capture_candidate_commit_many(Text(std::u16string(request.begin(), request.end()))), 0);
  EXPECT_EQ(editor_style_session(style)->version, 0);
  EXPECT_EQ(::capture_candidate_commit(h, a), 1);
  EXPECT_EQ(::capture_candidate_ready(h2, b), 0);  // the first publication moved the style version
}

TEST_F(CandidateTest, ExhaustedCounterRefuses) {
  candidate_preset_counter_for_testing(2147483646);
  // The counter yields 2147483646 once and then refuses, leaving no handle for a further prepare.
  EXPECT_EQ(prepare(u"null"), 2147483646);
  EXPECT_EQ(prepare(u"null"), 0);
  EXPECT_NE(candidate(2147483646), nullptr);  // the live one is kept
}

TEST_F(CandidateTest, LiveCandidatesAreCappedButASessionMayReplaceItsOwn) {
  // Stored directly: the public operations cannot keep more candidates than image sessions.
  auto record = [](int32_t session) {
    TextCandidate c;
    c.session = session;
    return c;
  };
  // Sixty-four candidates for distinct sessions take handles 1 through 64 and fill the cap.
  for (size_t i = 0; i < kMaxCandidates; ++i) {
    ASSERT_EQ(candidate_store(record(1000 + static_cast<int32_t>(i))), static_cast<int32_t>(i) + 1);
  }
  EXPECT_EQ(candidate_store(record(5000)), 0);
  EXPECT_EQ(prepare(u"null"), 0);
  // Replacing a session's own candidate keeps the count: the refusals above used no number.
  const int32_t replaced = candidate_store(record(1000));
  // Handle 1 for session 1000 is replaced by handle 65, and the number of live candidates stays at
  // 64.
  EXPECT_EQ(replaced, static_cast<int32_t>(kMaxCandidates) + 1);
  EXPECT_EQ(candidate(1), nullptr);
  EXPECT_EQ(session_candidate(1000), replaced);
  EXPECT_TRUE(candidate_close(replaced));
  EXPECT_EQ(prepare(u"null"), replaced + 1);
}

}  // namespace
}  // namespace qs::features::capture

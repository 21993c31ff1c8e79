/*
 * Tests the legacy video-editing session API through its public calls: open on a source with an
 * optional draft, run JSON commands, snapshot, seek, map output time back to source time, and
 * dispose. Each test starts from a reset core state, so session numbers begin at 0. The fixture
 * helpers turn replies into comparable text, and the tests compare whole JSON documents, error
 * codes and messages, and undo/redo flags. Together they pin down numbering, draft merging, edit
 * commands, refusals that leave state alone, a 100-step history, and time mapping through the
 * retained segments.
 */
#include "features/video_editor/core/legacy_document/session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "runtime/state.h"

namespace qs::features::video_editor::core::legacy_document {
namespace {

using shared::protocol::Result;
using shared::protocol::to_json;
using shared::protocol::utf16;
using shared::protocol::utf8;
using shared::protocol::Value;

// Source metadata shared by every test: 6,000 ms at 640×480 with audio. Every draft and command is
// checked against these bounds.
const char16_t kSource[] = uR"({"durationMs":6000,"width":640,"height":480,"hasAudio":true})";

class LegacySession : public ::testing::Test {
 protected:
  // Runs before each test so that numbering restarts. OpensFromZeroWithTheDefaultDocument expects
  // its first session to be 0.
  void SetUp() override { runtime::reset_core_state(); }

  // An empty draft opens the default document. The session number comes back as a JSON number,
  // hence the cast.
  static int32_t open(std::u16string_view draft = {}) {
    auto reply = video_open(kSource, draft);
    EXPECT_TRUE(reply.ok()) << utf8(reply.error().message);
    return static_cast<int32_t>(reply->find(u"session")->as_number());
  }
  // On a refused command this records the failure and returns a default Value, so the loop or test
  // still runs to its other checks.
  static Value run(int32_t session, const std::string &command) {
    auto reply = video_command(session, utf16(command));
    EXPECT_TRUE(reply.ok()) << command << ": " << utf8(reply.error().message);
    return reply.ok() ? *reply : Value();
  }
  // A success maps to "(accepted)", so an EXPECT_EQ against an expected error shows a readable
  // mismatch instead of touching an empty error.
  static std::string error(const Result<Value> &reply) {
    return reply.ok() ? "(accepted)" : utf8(reply.error().code + u" " + reply.error().message);
  }
  // These three helpers dereference the snapshot without checking it, so they are only used on
  // sessions that are still open.
  static std::u16string document(int32_t session) { return to_json(*video_snapshot(session)->find(u"document")); }
  static bool can_undo(int32_t session) { return video_snapshot(session)->find(u"canUndo")->as_bool(); }
  static bool can_redo(int32_t session) { return video_snapshot(session)->find(u"canRedo")->as_bool(); }
};

TEST_F(LegacySession, OpensFromZeroWithTheDefaultDocument) {
  auto reply = video_open(kSource, {});
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(to_json(*reply),
            uR"({"ok":true,"session":0,"document":{"schemaVersion":1,"source":{"durationMs":6000,"width":640,"height":480,"hasAudio":true},)"
            uR"("trim":{"startMs":0,"endMs":6000},"cuts":[],"crop":null,"muted":false,"preset":"share"},)"
            uR"("plan":{"ok":true,"segments":[{"sourceStartMs":0,"sourceEndMs":6000,"outputStartMs":0,"outputEndMs":6000}],)"
            uR"("outputDurationMs":6000,"crop":null,"muted":false,"profile":{"ok":true,"videoBitrateKbps":691,)"
            uR"("audioBitrateKbps":96,"maxWidth":1280,"estimatedBytes":619763,"fitsTarget":true}},"canUndo":false,"canRedo":false})");
  // The open at 45 took 0. After 1 is disposed, the next open gets 2, not 1.
  EXPECT_EQ(open(), 1);
  video_dispose(1);
  EXPECT_EQ(open(), 2);  // numbers are never reused
}

// The draft's own source is replaced by kSource. Its unknown top-level key "note" survives, while
// the crop keeps only x, y, width and height, so "extra" is dropped.
TEST_F(LegacySession, DraftsKeepTheirEditsButTakeTheOpenedSource) {
  const std::u16string draft =
      uR"({"schemaVersion":1,"source":{"durationMs":1,"width":2,"height":2,"hasAudio":false},"note":"x",)"
      uR"("trim":{"startMs":1000,"endMs":5000},"crop":{"x":2,"y":4,"width":100,"height":50,"extra":1},"muted":true,"preset":"quality"})";
  int32_t session = open(draft);
  EXPECT_EQ(document(session),
            uR"({"schemaVersion":1,"source":{"durationMs":6000,"width":640,"height":480,"hasAudio":true},"note":"x",)"
            uR"("trim":{"startMs":1000,"endMs":5000},"crop":{"x":2,"y":4,"width":100,"height":50},"muted":true,"preset":"quality"})");

  // Each of these four refused opens consumes no number, which 74 confirms: the session at 62 took
  // 0, so the next open is 1.
  EXPECT_EQ(error(video_open(kSource, uR"({"schemaVersion":2})")),
            "invalid_input schemaVersion must be an integer between 1 and 1");
  // A single space is not an empty draft, so it is parsed, and it fails as JSON.
  EXPECT_EQ(error(video_open(kSource, u" ")), "invalid_json Expected a valid JSON object");
  // The trim bound comes from the opened source's 6,000 ms, so 7,000 is refused.
  EXPECT_EQ(error(video_open(kSource, uR"({"schemaVersion":1,"trim":{"startMs":0,"endMs":7000},"muted":false,"preset":"share"})")),
            "invalid_input endMs must be an integer between 0 and 6000");
  EXPECT_EQ(error(video_open(uR"({"durationMs":6000,"width":640,"height":480})", {})),
            "invalid_input hasAudio must be a boolean");
  EXPECT_EQ(open(), 1);  // refused opens used no number
}

TEST_F(LegacySession, EditsChangeTheDocumentThroughThePlan) {
  int32_t session = open();
  run(session, R"({"type":"trim","trim":{"startMs":500,"endMs":5500}})");
  run(session, R"({"type":"cut","cut":{"startMs":1000,"endMs":2000}})");
  run(session, R"({"type":"cut","cut":{"startMs":3000,"endMs":4000}})");
  // As 85 shows, the stored crop keeps only its four known fields, so "drop" is lost.
  run(session, R"({"type":"crop","crop":{"x":10,"y":10,"width":100,"height":100,"drop":1}})");
  run(session, R"({"type":"mute","muted":true})");
  Value reply = run(session, R"({"type":"preset","preset":"quality"})");
  EXPECT_EQ(to_json(*reply.find(u"document")),
            uR"({"schemaVersion":1,"source":{"durationMs":6000,"width":640,"height":480,"hasAudio":true},)"
            uR"("trim":{"startMs":500,"endMs":5500},"cuts":[{"startMs":1000,"endMs":2000},{"startMs":3000,"endMs":4000}],)"
            uR"("crop":{"x":10,"y":10,"width":100,"height":100},"muted":true,"preset":"quality"})");
  // Trim 500–5,500 keeps 5,000 ms, and the two 1,000 ms cuts inside it leave 3,000.
  EXPECT_EQ(reply.find(u"plan")->find(u"outputDurationMs")->as_number(), 3000);

  Value cleared = run(session, R"({"type":"clearCuts"})");
  // Without the cuts only the trim remains, giving 5,500 − 500 = 5,000.
  EXPECT_EQ(cleared.find(u"plan")->find(u"outputDurationMs")->as_number(), 5000);
  // A crop command with no crop field clears the crop to null.
  run(session, R"({"type":"crop"})");
  EXPECT_TRUE(video_snapshot(session)->find(u"document")->find(u"crop")->is_null());

  Value reset = run(session, R"({"type":"reset"})");
  // After reset, the document equals a freshly opened default document, so the trim is back to
  // 0–6,000.
  EXPECT_EQ(to_json(*reset.find(u"document")), to_json(*video_open(kSource, {})->find(u"document")));
}

// The draft carries a single top-level "cut" rather than a "cuts" array. The plan honours it, so
// 6,000 − 1,000 = 5,000 before the command, and both commands remove the key, giving back 6,000.
TEST_F(LegacySession, ClearAndResetAlsoDropTheSingleCutOfADraft) {
  const std::u16string draft =
      uR"({"schemaVersion":1,"trim":{"startMs":0,"endMs":6000},"cut":{"startMs":0,"endMs":1000},"muted":false,"preset":"share"})";
  for (const char *command : {R"({"type":"clearCuts"})", R"({"type":"reset"})"}) {
    // Each command gets its own fresh session, so reset is not tested on an already-cleared
    // document.
    int32_t session = open(draft);
    EXPECT_EQ(video_snapshot(session)->find(u"plan")->find(u"outputDurationMs")->as_number(), 5000);
    Value reply = run(session, command);
    EXPECT_EQ(reply.find(u"document")->find(u"cut"), nullptr) << command;
    EXPECT_EQ(reply.find(u"plan")->find(u"outputDurationMs")->as_number(), 6000) << command;
  }
}

TEST_F(LegacySession, RefusedCommandsLeaveTheSessionAlone) {
  int32_t session = open();
  // One accepted edit first, so canUndo is true; the loop then proves that no refusal adds or
  // drops a history step.
  run(session, R"({"type":"mute","muted":true})");
  const std::u16string before = document(session);
  struct Case {
    const char *command;
    const char *error;
  };
  const Case cases[] = {
      {R"({"type":"spin"})", "invalid_command Unknown video edit command"},
      {R"({"kind":"trim"})", "invalid_input type must be text"},
      {R"({"type":"trim"})", "invalid_input trim must be an object"},
      {R"({"type":"trim","trim":{"startMs":3000,"endMs":3000}})", "invalid_range 起点必须早于终点"},
      {R"({"type":"cut","cut":null})", "invalid_input cut must be an object"},
      {R"({"type":"cut","cut":{"startMs":0,"endMs":6000}})", "empty_output 至少保留一段内容"},
      {R"({"type":"crop","crop":{"x":639,"y":0,"width":2,"height":2}})", "invalid_input x must be an integer between 0 and 638"},
      {R"({"type":"crop","crop":"all"})", "invalid_input Invalid crop"},
      {R"({"type":"mute","muted":1})", "invalid_input muted must be a boolean"},
      {R"({"type":"preset","preset":"fast"})", "invalid_input Unknown export preset"},
      {R"({"type":"preset"})", "invalid_input preset must be text"},
      {"[]", "invalid_input Expected a JSON object"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(error(video_command(session, utf16(c.command))), c.error) << c.command;
    EXPECT_EQ(document(session), before) << c.command;
    EXPECT_TRUE(can_undo(session));
    EXPECT_FALSE(can_redo(session));
  }
  // Both a number never given out and a negative number are reported as unknown sessions.
  EXPECT_EQ(error(video_command(7, u"{}")), "unknown_session 视频编辑会话已关闭");
  EXPECT_EQ(error(video_command(-1, u"{}")), "unknown_session 视频编辑会话已关闭");
  EXPECT_EQ(error(video_snapshot(7)), "unknown_session 视频编辑会话已关闭");
  EXPECT_EQ(error(video_seek(7, 0)), "unknown_session 视频编辑会话已关闭");
  video_dispose(session);
  // Disposing an already-closed session is accepted without effect, and later lookups still report
  // it unknown.
  video_dispose(session);
  EXPECT_EQ(error(video_snapshot(session)), "unknown_session 视频编辑会话已关闭");
}

TEST_F(LegacySession, UndoAndRedoWalkAHistoryOfAHundredSteps) {
  int32_t session = open();
  const std::u16string original = document(session);
  // Undo with an empty history still succeeds with ok true and leaves the document as it was.
  Value fresh = run(session, R"({"type":"undo"})");
  EXPECT_TRUE(fresh.find(u"ok")->as_bool());
  EXPECT_EQ(document(session), original);

  const std::string trim = R"({"type":"trim","trim":{"startMs":100,"endMs":6000}})";
  run(session, trim);
  const std::u16string trimmed = document(session);
  // The repeat is identical to the current state, so a single undo at 160 already reaches the
  // original and canUndo turns false.
  run(session, trim);  // the same text again adds no step
  run(session, R"({"type":"undo"})");
  EXPECT_EQ(document(session), original);
  EXPECT_FALSE(can_undo(session));
  EXPECT_TRUE(can_redo(session));
  run(session, R"({"type":"redo"})");
  EXPECT_EQ(document(session), trimmed);
  run(session, R"({"type":"undo"})");
  run(session, R"({"type":"mute","muted":true})");  // a new edit forgets what was undone
  EXPECT_FALSE(can_redo(session));
  // The mute at 167 dropped the undone trim, so redo cannot bring startMs 100 back.
  run(session, R"({"type":"redo"})");
  EXPECT_EQ(document(session).find(u"\"startMs\":100"), std::u16string::npos);

  // 101 different edits: the oldest falls out, 100 remain.
  for (int i = 0; i <= 100; ++i) {
    // startMs runs 1 to 101, so each edit differs from the state before it. Together with the
    // earlier mute, that gives 102 steps, of which 100 are kept.
    run(session, R"({"type":"trim","trim":{"startMs":)" + std::to_string(i + 1) + R"(,"endMs":6000}})");
  }
  int undone = 0;
  while (can_undo(session)) {
    run(session, R"({"type":"undo"})");
    ++undone;
  }
  EXPECT_EQ(undone, 100);
  // The 100 undos land on the state after the first loop edit. The trailing comma keeps
  // "startMs":1 from matching 10 or 100.
  EXPECT_NE(document(session).find(u"\"startMs\":1,"), std::u16string::npos);
  while (can_redo(session)) run(session, R"({"type":"redo"})");
  EXPECT_NE(document(session).find(u"\"startMs\":101,"), std::u16string::npos);
}

TEST_F(LegacySession, SeekAndSourceTimeMapThroughTheRetainedSegment) {
  // One segment: source [1,000, 5,000) at output [0, 4,000).
  int32_t session = open();
  run(session, R"({"type":"trim","trim":{"startMs":1000,"endMs":5000}})");
  struct Case {
    double source;
    const char16_t *reply;
  };
  // 500 lies before the segment and snaps to its start. 5,000 and 6,000 are at or past its end, so
  // they give the last retained ms, 4,999, with output 4,000 and atEnd set.
  const Case cases[] = {
      {500, uR"({"ok":true,"sourceMs":1000,"outputMs":0,"atEnd":false})"},
      {3000, uR"({"ok":true,"sourceMs":3000,"outputMs":2000,"atEnd":false})"},
      {3000.5, uR"({"ok":true,"sourceMs":3000.5,"outputMs":2000.5,"atEnd":false})"},
      {5000, uR"({"ok":true,"sourceMs":4999,"outputMs":4000,"atEnd":true})"},
      {6000, uR"({"ok":true,"sourceMs":4999,"outputMs":4000,"atEnd":true})"},
  };
  for (const Case &c : cases) EXPECT_EQ(to_json(*video_seek(session, c.source)), c.reply) << c.source;
  // Seek accepts only 0 to the source duration; NaN fails every comparison.
  for (double bad : {6001.0, -1.0, std::nan("")}) {
    EXPECT_EQ(error(video_seek(session, bad)), "invalid_input Invalid seek time");
  }

  EXPECT_EQ(video_source_time(session, 0), 1000);
  EXPECT_EQ(video_source_time(session, 2000), 3000);
  // Output 4,000 equals the output duration and maps to the last retained source ms, not to 5,000.
  EXPECT_EQ(video_source_time(session, 4000), 4999);
  EXPECT_EQ(video_source_time(session, -1), -1);
  EXPECT_EQ(video_source_time(session, 4001), -1);
  EXPECT_EQ(video_source_time(session, std::nan("")), -1);
  EXPECT_EQ(video_source_time(session + 1, 0), -1);

  // A time inside a cut moves on to the next retained segment.
  run(session, R"({"type":"cut","cut":{"startMs":2000,"endMs":3000}})");
  // After the cut the segments are [1,000, 2,000) at output 0 and [3,000, 5,000) at output 1,000.
  // So 2,500 snaps to 3,000, output 1,000.
  EXPECT_EQ(to_json(*video_seek(session, 2500)), uR"({"ok":true,"sourceMs":3000,"outputMs":1000,"atEnd":false})");
  EXPECT_EQ(video_source_time(session, 1000), 3000);
  // 999 is still in the first segment: 999 + 1,000 − 0 = 1,999.
  EXPECT_EQ(video_source_time(session, 999), 1999);
}

TEST_F(LegacySession, RefusesANewSessionOnceTheNumbersRunOut) {
  // Starts numbering just below the int32 maximum. The session numbered 2147483646 is the last one
  // given out, and size 1 shows the refused open stored nothing.
  video_sessions().preset_counter_for_testing(2147483646);
  EXPECT_EQ(open(), 2147483646);
  EXPECT_EQ(error(video_open(kSource, {})), "session_limit Session space exhausted");
  EXPECT_EQ(video_sessions().size(), 1u);
}

TEST_F(LegacySession, RefusesADocumentThatCouldNotBeReadBackAndKeepsTheOldOne) {
  int32_t session = open();
  // A cut nests one level deeper in the document than in the command.
  std::string deep = "1";
  for (int i = 0; i < 14; ++i) deep = "[" + deep + "]";
  // The note nests 14 levels inside the command. As the comment above says, in the stored document
  // the cut sits one level deeper.
  const std::string command = R"({"type":"cut","cut":{"startMs":0,"endMs":1,"note":)" + deep + "}}";
  const std::u16string before = document(session);
  EXPECT_EQ(error(video_command(session, utf16(command))), "invalid_json Expected a valid JSON object");
  EXPECT_EQ(document(session), before);
  // The refused cut leaves no undo step behind.
  EXPECT_FALSE(can_undo(session));

  // Text that grows past the request limit once written out again.
  std::string draft = R"({"schemaVersion":1,"trim":{"startMs":0,"endMs":6000},"muted":false,"preset":"share","pad":[)";
  while (draft.size() < 65000) draft += "1e15,";
  draft += "0]}";
  EXPECT_EQ(error(video_open(kSource, utf16(draft))), "invalid_input Request is too large");
  // Session 0 was taken at 230, and the refused open used no number.
  EXPECT_EQ(open(), 1);
}

}  // namespace
}  // namespace qs::features::video_editor::core::legacy_document

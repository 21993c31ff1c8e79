/*
 * Tests that drive project sessions through the open, command and snapshot entry points and
 * compare reply texts or error codes. They cover session numbering and capacity, receipt replay,
 * request shapes and all-or-nothing batches. They also cover bounded history, the revision ceiling
 * and migration of schema-1 drafts. Each test starts from a reset core state, so session numbers
 * begin at 0.
 */
#include "features/video_editor/core/session.h"

#include <gtest/gtest.h>

#include "features/video_editor/core/test_support.h"
#include "runtime/state.h"
#include "shared/protocol/json_io.h"

namespace qs::features::video_editor::core {
namespace {

using namespace testing;
using shared::protocol::parse_json;
using shared::protocol::Value;

class ProjectSessions : public ::testing::Test {
 protected:
  // Clearing the core state removes sessions left by earlier tests, so numbering restarts at 0.
  void SetUp() override { runtime::reset_core_state(); }

  // Opens a session and answers its number; -1 when refused.
  static int32_t open(std::u16string_view draft = {}, const std::string &source = kSource) {
    auto number = open_session(utf16(source), draft);
    return number ? *number : -1;
  }
  static std::string open_error(std::u16string_view draft, const std::string &source = kSource) {
    auto number = open_session(utf16(source), draft);
    return number ? "(opened)" : error_of(number.error());
  }
  // Goes through the text entry point, so parse errors and closed-session errors appear as reply
  // text.
  static std::u16string send(int32_t session, const std::string &request) {
    return project_command_text(session, utf16(request));
  }
  // Assumes the reply text is always valid JSON.
  static Value reply(int32_t session, const std::string &request) { return *parse_json(send(session, request), {}); }
  // Flattens a reply to "(accepted)" or to "code message" so the cases can compare plain strings.
  static std::string error(int32_t session, const std::string &request) {
    Value r = reply(session, request);
    if (r.find(u"ok")->as_bool()) return "(accepted)";
    const Value &e = *r.find(u"error");
    return utf8(e.find(u"code")->as_string() + u" " + e.find(u"message")->as_string());
  }
  static Value state(int32_t session) { return *snapshot(session); }
  static double revision(int32_t session) { return state(session).find(u"revision")->as_number(); }
  static std::string clips(int32_t session) { return clips_of(*state(session).find(u"document")); }
  static std::u16string snapshot_text(int32_t session) { return project_snapshot_text(session); }
  // Prints a revision as an integer so it can be placed in request text.
  static std::string at(double revision) { return std::to_string(static_cast<long long>(revision)); }
};

// A 2345 ms source is 211050 ticks, whose last whole frame ends at 70 × 3000 = 210000. So one
// linked pair covers 0..210000, and nextId is 2. The audio clip is listed first because a1 sorts
// before v1 at the same start.
TEST_F(ProjectSessions, NewProjectReply) {
  auto text = project_open_text(u"{\"durationMs\":2345,\"width\":800,\"height\":600,\"hasAudio\":true}", u"");
  const std::string clip_a = R"({"id":"a1","kind":"audio","sourceStartTicks":0,"sourceEndTicks":210000,"startTicks":0,"durationTicks":210000,"linkGroup":"g1"})";
  const std::string clip_v = R"({"id":"v1","kind":"video","sourceStartTicks":0,"sourceEndTicks":210000,"startTicks":0,"durationTicks":210000,"linkGroup":"g1"})";
  const std::string source = R"({"durationMs":2345,"width":800,"height":600,"hasAudio":true})";
  EXPECT_EQ(utf8(text),
            R"({"ok":true,"session":0,"revision":0,"document":{"schemaVersion":2,"timebase":90000,"frameRate":{"num":30,"den":1},"source":)" +
                source + R"(,"clips":[)" + clip_a + "," + clip_v +
                R"(],"crop":null,"muted":false,"preset":"share","nextId":2,"revision":0},"plan":{"schemaVersion":2,"timebase":90000,"frameRate":{"num":30,"den":1},"source":)" +
                source + R"(,"outputDurationTicks":210000,"video":[)" + clip_v + R"(],"audio":[)" + clip_a +
                R"(],"crop":null,"muted":false,"preset":"share"},"canUndo":false,"canRedo":false})");
  // The stored text is the reply's document, and a snapshot answers the same reply.
  ProjectSession *live = *session(0);
  // The stored document text must appear inside the reply text.
  EXPECT_NE(utf8(text).find(utf8(live->state->text)), std::string::npos);
  EXPECT_EQ(snapshot_text(0), text);
}

TEST_F(ProjectSessions, NumbersCountFromZeroAndRefusalsUseNone) {
  EXPECT_EQ(open(), 0);
  // Each refused open below takes no number, so the open after closing 0 gets 1.
  EXPECT_EQ(open_error(u"{\"schemaVersion\":3}"), "invalid_input schemaVersion must be an integer between 1 and 2");
  EXPECT_EQ(open_error({}, R"({"durationMs":33,"width":800,"height":600,"hasAudio":true})"),
            "invalid_input durationMs must be an integer between 34 and 604800000");
  EXPECT_EQ(open_error({}, R"({"durationMs":3000,"width":800,"height":600})"), "invalid_input hasAudio must be boolean");
  EXPECT_EQ(open_error({}, "[1]"), "invalid_input Expected a JSON object");
  close_session(0);
  EXPECT_EQ(open(), 1);
  EXPECT_EQ(error(0, R"({"expectedRevision":0,"type":"mute","muted":true})"),
            "unknown_session Project session has closed");

  // At most 64 live sessions; the refusal takes no number.
  for (int i = 2; i <= 64; ++i) ASSERT_EQ(open(), i);
  EXPECT_EQ(open_error({}), "session_limit Session space exhausted");
  close_session(30);
  // Closing 30 frees a slot. The new session still gets 65, since numbers are not reused.
  EXPECT_EQ(open(), 65);

  close_session(65);
  // With the counter at the largest int32, the open is refused even though a slot is free.
  preset_session_counter_for_testing(2147483647);
  EXPECT_EQ(open_error({}), "session_limit Session space exhausted");
}

TEST_F(ProjectSessions, ReceiptsReplayByValue) {
  int32_t s = open(document_text(
      "v1:g1:0-90000@0+90000 a1:g1:0-90000@0+90000", 2));
  const std::string split = R"({"requestId":"r1","expectedRevision":0,"op":{"type":"split","clipId":"v1","atTicks":45000}})";
  std::u16string first = send(s, split);
  // The second send is a replay, so it answers the identical text without splitting again.
  EXPECT_EQ(send(s, split), first);
  // Member order does not matter; the reply is the old one even after the session moved on.
  const std::string reordered = R"({"op":{"atTicks":45000,"clipId":"v1","type":"split"},"expectedRevision":0,"requestId":"r1"})";
  // The split produced revision 1, and this mute produces revision 2.
  EXPECT_EQ(send(s, R"({"expectedRevision":1,"type":"mute","muted":true})").substr(0, 10), u"{\"ok\":true");
  // The replay answers the revision-1 reply, and revision 2 is unchanged.
  EXPECT_EQ(send(s, reordered), first);
  EXPECT_EQ(revision(s), 2);
  // Reusing r1 with a different expectedRevision counts as a different payload.
  EXPECT_EQ(error(s, R"({"requestId":"r1","expectedRevision":2,"op":{"type":"split","clipId":"v1","atTicks":45000}})"),
            "request_id_conflict requestId was already used with a different payload");
  EXPECT_EQ(error(s, R"({"requestId":"","expectedRevision":2,"type":"mute","muted":false})"),
            "invalid_input requestId must contain 1 to 128 characters");
  EXPECT_EQ(error(s, R"({"requestId":")" + std::string(129, 'x') + R"(","expectedRevision":2,"type":"mute","muted":false})"),
            "invalid_input requestId must contain 1 to 128 characters");
  // A refused request leaves no receipt behind.
  EXPECT_EQ(error(s, R"({"requestId":"r2","expectedRevision":2,"type":"split","clipId":"v9","atTicks":0})"),
            "unknown_clip Clip v9 no longer exists");
  EXPECT_EQ(error(s, R"({"requestId":"r2","expectedRevision":2,"type":"mute","muted":false})"), "(accepted)");

  // 64 receipts are kept: after 64 more, "r1" is forgotten and its request is checked afresh.
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(error(s, R"({"requestId":"k)" + std::to_string(i) + R"(","expectedRevision":)" + at(revision(s)) +
                           R"(,"type":"mute","muted":)" + (i % 2 ? "false" : "true") + "}"),
              "(accepted)");
  }
  EXPECT_EQ(error(s, split), "revision_conflict 项目已更新，请读取最新版本后重试。");
}

TEST_F(ProjectSessions, RequestShapes) {
  int32_t s = open();
  std::string batch = R"({"expectedRevision":0,"operations":[)";
  // Builds 65 operations, one more than a batch allows.
  for (int i = 0; i < 65; ++i) batch += std::string(i ? "," : "") + R"({"type":"mute","muted":true})";
  batch += "]}";
  struct Case {
    std::string request;
    const char *expected;
  } cases[] = {
      {R"({"type":"mute","muted":true})", "invalid_input expectedRevision must be a number"},
      {R"({"expectedRevision":3,"type":"mute","muted":true})", "revision_conflict 项目已更新，请读取最新版本后重试。"},
      {R"({"expectedRevision":0})", "invalid_input Provide one operation or one operations array"},
      {R"({"expectedRevision":0,"type":"mute","op":{"type":"mute"}})", "invalid_input Provide one operation or one operations array"},
      {batch, "invalid_input Batch must contain 1 to 64 operations"},
      {R"({"expectedRevision":0,"operations":[]})", "invalid_input Batch must contain 1 to 64 operations"},
      {R"({"expectedRevision":0,"operations":[{"type":"mute","muted":true},5]})", "invalid_input Expected an object"},
      {R"({"expectedRevision":0,"op":5})", "invalid_input Expected an object"},
      {R"({"expectedRevision":0,"op":{"muted":true}})", "invalid_input type must be text"},
      {R"({"expectedRevision":0,"operations":[{"type":"undo"},{"type":"mute","muted":true}]})",
       "invalid_batch Undo and redo must be standalone transactions"},
      {R"({"expectedRevision":0,"operations":[{"type":"split","clipId":"v1","atTicks":45000},{"type":"undo"}]})",
       "invalid_batch History cannot be mixed with edits"},
      {R"({"expectedRevision":0,"operations":[{"type":"mute","muted":true},{"type":"split","clipId":"v1","atTicks":0}]})",
       "too_short Split must leave at least one output frame on both sides"},
      {R"({"expectedRevision":0,"type":"redo"})", "empty_history No history in this direction"},
      {"[]", "invalid_input Expected a JSON object"},
  };
  std::u16string before = snapshot_text(s);
  // Every refused case must leave the snapshot text exactly as before.
  for (const Case &c : cases) {
    EXPECT_EQ(error(s, c.request), c.expected) << c.request;
    EXPECT_EQ(snapshot_text(s), before) << c.request;
  }
  // A two-operation batch is one transaction and produces revision 1.
  EXPECT_EQ(error(s, R"({"expectedRevision":0,"operations":[{"type":"mute","muted":true},{"type":"crop","crop":{"x":0,"y":0,"width":8,"height":8}}]})"),
            "(accepted)");
  // A request holding only the revision and an inline undo is a valid history step; it brings
  // back the document, under a new revision.
  EXPECT_EQ(error(s, R"({"expectedRevision":1,"type":"undo"})"), "(accepted)");
  // The reply revision and the document revision both change from 0 to 2, and canRedo turns true.
  // canUndo stays false because the single entry moved to the redo stack.
  EXPECT_EQ(snapshot_text(s), [&] {
    std::u16string t = before;
    t.replace(t.find(u"\"revision\":0"), 12, u"\"revision\":2");
    t.replace(t.find(u"\"revision\":0"), 12, u"\"revision\":2");
    t.replace(t.find(u"\"canRedo\":false"), 15, u"\"canRedo\":true");
    return t;
  }());
}

TEST_F(ProjectSessions, HistoryKeepsIdentifiersAndRevisionsMoving) {
  int32_t s = open(document_text("v1:g1:0-90000@0+90000 a1:g1:0-90000@0+90000", 2));
  EXPECT_EQ(error(s, R"({"expectedRevision":0,"type":"split","clipId":"v1","atTicks":45000})"), "(accepted)");
  EXPECT_EQ(error(s, R"({"expectedRevision":1,"type":"undo"})"), "(accepted)");
  Value undone = state(s);
  EXPECT_EQ(clips_of(*undone.find(u"document")), "a1:g1:0-90000@0+90000 v1:g1:0-90000@0+90000");
  // The undo keeps nextId at 3, the value the split left.
  EXPECT_EQ(undone.find(u"document")->find(u"nextId")->as_number(), 3);
  EXPECT_EQ(undone.find(u"document")->find(u"revision")->as_number(), 2);
  EXPECT_TRUE(undone.find(u"canRedo")->as_bool());

  // A batch that changes nothing stores nothing: revision and redo stay.
  EXPECT_EQ(error(s, R"({"expectedRevision":2,"operations":[{"type":"mute","muted":true},{"type":"mute","muted":false}]})"),
            "(accepted)");
  EXPECT_EQ(revision(s), 2);
  EXPECT_TRUE(state(s).find(u"canRedo")->as_bool());

  EXPECT_EQ(error(s, R"({"expectedRevision":2,"type":"redo"})"), "(accepted)");
  EXPECT_EQ(revision(s), 3);
  // The redo brings the split back under revision 3.
  EXPECT_EQ(clips(s),
            "a1:g1:0-45000@0+45000 v1:g1:0-45000@0+45000 a2:g2:45000-90000@45000+45000 v2:g2:45000-90000@45000+45000");
  EXPECT_EQ(state(s).find(u"document")->find(u"nextId")->as_number(), 3);
  // The next split takes 3, never 2 again.
  EXPECT_EQ(error(s, R"({"expectedRevision":3,"type":"split","clipId":"v2","atTicks":60000})"), "(accepted)");
  EXPECT_NE(clips(s).find("v3:g3:60000-90000@60000+30000"), std::string::npos);
}

TEST_F(ProjectSessions, HundredStepsOfHistory) {
  int32_t s = open();
  // 101 edits, one more than the history can hold, produce revision 101.
  for (int i = 0; i < 101; ++i) {
    ASSERT_EQ(error(s, R"({"expectedRevision":)" + std::to_string(i) + R"(,"type":"mute","muted":)" +
                           (i % 2 ? "false" : "true") + "}"),
              "(accepted)");
  }
  int undone = 0;
  while (error(s, R"({"expectedRevision":)" + at(revision(s)) + R"(,"type":"undo"})") == "(accepted)") ++undone;
  // Exactly 100 undos succeed, each adding a revision: 101 + 100 = 201.
  EXPECT_EQ(undone, 100);
  EXPECT_EQ(revision(s), 201);
  // The oldest entry went: the project is back at the first edit's state, not the opening one.
  EXPECT_TRUE(state(s).find(u"document")->find(u"muted")->as_bool());
}

// Sets the stored revision to kMaxRevision before opening, so the first command hits the ceiling.
TEST_F(ProjectSessions, RevisionSpaceEnds) {
  std::u16string text = document_text("v1:-:0-90000@0+90000", 2);
  text.replace(text.find(u"\"revision\":0"), 12, u"\"revision\":9007199254740990");
  int32_t s = open(text);
  EXPECT_EQ(revision(s), 9007199254740990.0);
  EXPECT_EQ(error(s, R"({"expectedRevision":9007199254740990,"type":"mute","muted":true})"),
            "revision_limit Revision space exhausted");
  // History steps are refused at the ceiling too, since they also raise the revision.
  EXPECT_EQ(error(s, R"({"expectedRevision":9007199254740990,"type":"undo"})"), "revision_limit Revision space exhausted");
}

TEST_F(ProjectSessions, LegacyDraftsMigrate) {
  const std::string source = R"({"durationMs":3000,"width":640,"height":360,"hasAudio":true})";
  auto legacy = [](const std::string &members) {
    return utf16(R"({"schemaVersion":1,"source":{"durationMs":3000,"width":640,"height":360,"hasAudio":true},)" + members +
                 R"(,"crop":null,"muted":false,"preset":"share"})");
  };
  // Trim 100..2900 ms minus cut 1000..1500 leaves 100..1000 and 1500..2900 ms. At 90 ticks per ms
  // these are 9000..90000 and 135000..261000. On the output timeline they are placed at 0+81000
  // and 81000+126000.
  int32_t s = open(legacy(R"("trim":{"startMs":100,"endMs":2900},"cuts":[{"startMs":1000,"endMs":1500}])"), source);
  ASSERT_GE(s, 0);
  EXPECT_EQ(clips(s), "a1:g1:9000-90000@0+81000 v1:g1:9000-90000@0+81000 a2:g2:135000-261000@81000+126000 "
                      "v2:g2:135000-261000@81000+126000");
  EXPECT_EQ(state(s).find(u"document")->find(u"nextId")->as_number(), 3);
  EXPECT_EQ(revision(s), 0);

  // The opened media's duration replaces the draft's own.
  EXPECT_GE(open(legacy(R"("durationMs":1,"trim":{"startMs":0,"endMs":3000},"cuts":[])"), source), 0);
  // Both ends of [1000, 1016] fall on the same frame.
  EXPECT_EQ(open_error(legacy(R"("trim":{"startMs":1000,"endMs":1016},"cuts":[])"), source),
            "too_short A v1 retained interval is shorter than one v2 frame");
  // An end before the start cannot be migrated.
  EXPECT_EQ(open_error(legacy(R"("trim":{"startMs":1000,"endMs":900},"cuts":[])"), source),
            "invalid_legacy The v1 editing plan cannot be migrated");
  // Refused as text by the builder's reader, so refused here too.
  EXPECT_EQ(open_error(legacy(R"("note":")" + std::string(70000, 'x') + R"(","trim":{"startMs":0,"endMs":3000})"), source),
            "invalid_legacy The v1 editing plan cannot be migrated");
  EXPECT_EQ(open_error(utf16(R"({"schemaVersion":1,"trim":{"startMs":0,"endMs":3000},"muted":false,"preset":"web"})"), source),
            "invalid_input Unknown preset");

  // A segment ending at the source's last millisecond is cut back to the last whole frame.
  const std::string short_source = R"({"durationMs":1020,"width":640,"height":360,"hasAudio":false})";
  // 1020 ms is 91800 ticks, so the segment ends at the last whole frame, 90000. With no audio in
  // the source, only v1 is created.
  s = open(utf16(R"({"schemaVersion":1,"trim":{"startMs":0,"endMs":1020},"crop":{"x":2,"y":2,"width":100,"height":50},"muted":true,"preset":"quality"})"),
           short_source);
  ASSERT_GE(s, 0);
  EXPECT_EQ(clips(s), "v1:-:0-90000@0+90000");
  // The legacy crop is carried over unchanged.
  EXPECT_EQ(utf8(shared::protocol::to_json(*state(s).find(u"document")->find(u"crop"))),
            R"({"x":2,"y":2,"width":100,"height":50})");
}

}  // namespace
}  // namespace qs::features::video_editor::core

// Input events, the effects of UI replies and edit commits.
#include "features/video_editor/core/session.h"
#include "features/video_editor/editor_test_support.h"

namespace qs::features::video_editor::testing {
namespace {

using Kinds = std::vector<int32_t>;
using Strings = std::vector<std::string>;

// An input event whose type is on the accepted list, so editor_event hands it to the UI; what
// follows depends only on the reply each test sets.
constexpr char16_t kActivateMute[] = uR"({"type":"activate","id":"project-mute"})";
// One command effect: handle_effect wraps the inner command as "op" beside the current revision as
// expectedRevision and a requestId of editor-ui- plus the raised request counter, then commits it.
constexpr char kMuteReply[] =
    R"({"ok":true,"effects":[{"type":"command","command":{"type":"mute","muted":true}}],"capture":false})";

class EditorInput : public EditorTest {};

// An export the UI asks for begins with the choice of a destination; the sequence that
// follows is the effect queue's.
TEST_F(EditorInput, AnExportEffectBeginsTheExport) {
  const int32_t h = open();
  settle(h);
  ui.answer(R"({"ok":true,"effects":[{"type":"export"}],"capture":false})");
  ASSERT_TRUE(editor_event(h, uR"({"type":"activate","id":"export"})"));
  // Key 3 reads 1 once the export has begun, and even a forced close is expected to be refused
  // while it lasts.
  EXPECT_EQ(editor_value(h, 3), 1);
  EXPECT_FALSE(request_close(h, true));
  EXPECT_EQ(take_kinds(h), Kinds{6});
}

TEST_F(EditorInput, EventsTheHostRefusesNeverReachTheUi) {
  const int32_t h = open();
  // Each stops before the UI: a type off the input list, no type, a number where text_member wants
  // a string (read as empty), a snapshot event, an array, and a duplicated member that
  // request_object is expected to refuse.
  for (std::u16string_view refused :
       {std::u16string_view(uR"({"type":"field","id":"x"})"), std::u16string_view(uR"({"id":"play"})"),
        std::u16string_view(uR"({"type":1})"), std::u16string_view(uR"({"type":"snapshot","snapshot":{}})"),
        std::u16string_view(uR"(["key"])"), std::u16string_view(uR"({"type":"key","type":"key"})")}) {
    EXPECT_FALSE(editor_event(h, refused)) << utf8(refused);
  }
  // A key event padded with 65,536 spaces is refused as well, so length alone keeps an otherwise
  // accepted text away from the UI.
  std::u16string too_long = uR"({"type":"key","pad":")" + std::u16string(65536, u' ') + u"\"}";
  EXPECT_FALSE(editor_event(h, too_long));
  EXPECT_FALSE(editor_event(h + 1, uR"({"type":"key"})"));
  ui.sent();
  ASSERT_TRUE(request_close(h, false));
  ui.sent();
  EXPECT_FALSE(editor_event(h, uR"({"type":"key","key":"Space","mod":false,"shift":false})"));
  EXPECT_TRUE(ui.events.empty());
}

TEST_F(EditorInput, TheUiReplyDecidesTheAnswerAndTheCapture) {
  const int32_t h = open();
  const std::u16string event = uR"({"type":"pointerDown","x":1,"y":2})";
  ui.sent();
  EXPECT_TRUE(editor_event(h, event));
  EXPECT_EQ(ui.events, std::vector<std::u16string>{event});  // unchanged
  ui.answer(R"({"ok":true,"effects":[],"capture":true})");
  EXPECT_TRUE(editor_event(h, event));
  EXPECT_EQ(editor_value(h, 4), 1);
  // Effects as an object: capture is written false first, then the missing array fails the call.
  ui.answer(R"({"ok":true,"effects":{},"capture":false})");
  EXPECT_FALSE(editor_event(h, event));
  EXPECT_EQ(editor_value(h, 4), 0);  // the capture is taken before the effects are read
  ui.answer(R"({"ok":true,"capture":true})");
  EXPECT_FALSE(editor_event(h, event));
  // ok must be the boolean true; 1 fails passes before capture is read, so capture keeps the 1
  // from the reply without effects.
  ui.answer(R"({"ok":1,"effects":[],"capture":false})");
  EXPECT_FALSE(editor_event(h, event));
  EXPECT_EQ(editor_value(h, 4), 1);
  ui.replies.emplace_back(CoreError{u"missing_viewport", u"Call frame before pointer input"});
  EXPECT_FALSE(editor_event(h, event));
  EXPECT_EQ(editor_value(h, 4), 1);
}

TEST_F(EditorInput, ACommandEffectCommitsTheEditAndQueuesLoadSaveAndSeek) {
  const int32_t h = open();
  ui.sent();
  ui.answer(kMuteReply);
  ASSERT_TRUE(editor_event(h, kActivateMute));

  // The session answers the same request as a replay of the one the editor made.
  const Value request = json(R"({"expectedRevision":0,"requestId":"editor-ui-1","op":{"type":"mute","muted":true}})");
  // The session answers the same requestId as a replay and hands back the very node the editor
  // stored as its snapshot.
  Result<Value> replay = core::command(find_editor(h)->session, request);
  ASSERT_TRUE(replay.ok());
  EXPECT_TRUE(replay->same_node(find_editor(h)->snapshot));
  // Revision 1 from the session, generation raised from 1 to 2, dirty, and media not ready until
  // the new load is acknowledged.
  EXPECT_EQ(editor_number(h, 0), 1);
  EXPECT_EQ(editor_value(h, 6), 2);
  EXPECT_EQ(editor_value(h, 1), 1);
  EXPECT_EQ(editor_value(h, 2), 0);
  // synchronize queues LoadMedia, save queues SaveDraft and commit then queues Seek, giving this
  // order.
  EXPECT_EQ(queued_kinds(h), (Kinds{1, 2, 3}));
  EXPECT_EQ(open_plans(), 1);  // the first load's plan went with it

  // Of the three texts sent, the second is commit's snapshot event and the third the not-ready
  // mediaStatus from synchronize.
  const Strings sent = ui.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(utf16(sent[1]), u"{\"type\":\"snapshot\",\"snapshot\":" + core::project_snapshot_text(0) + u"}");
  EXPECT_EQ(sent[2], R"({"type":"mediaStatus","ready":false,"message":""})");
  EXPECT_NE(editor_text(h, 1).find(u"\"muted\":true"), std::u16string::npos);

  // The load and the save go out together, but the seek is held until the load is acknowledged.
  const Taken load = take(h);
  const Taken save = take(h);
  EXPECT_EQ(load.kind, 1);
  EXPECT_EQ(save.kind, 2);
  EXPECT_EQ(effect_revision(h, save.ticket), 1);
  EXPECT_EQ(take(h).ticket, 0);
  // Acknowledging the load releases the seek, which carries output_ms, still 0.
  ASSERT_TRUE(ack(h, load.ticket, kDone, u""));
  const Taken seek = take(h);
  EXPECT_EQ(seek.kind, 3);
  EXPECT_EQ(effect_number(h, seek.ticket), 0);

  // The next request carries the next number and the new revision.
  ui.answer(R"({"ok":true,"effects":[{"type":"command","command":{"type":"mute","muted":false}}],"capture":false})");
  ASSERT_TRUE(editor_event(h, kActivateMute));
  EXPECT_TRUE(core::command(find_editor(h)->session,
                            json(R"({"expectedRevision":1,"requestId":"editor-ui-2","op":{"type":"mute","muted":false}})"))
                  ->same_node(find_editor(h)->snapshot));
}

TEST_F(EditorInput, RefusedAndUnchangedEditsLeaveTheEditorAsItWas) {
  const int32_t h = open();
  const Value before = find_editor(h)->snapshot;
  ui.sent();
  // The session refuses removing a clip that does not exist: commit resends the unchanged snapshot
  // and then an error event with the session's message.
  ui.answer(R"({"ok":true,"effects":[{"type":"command","command":{"type":"remove","clipId":"v9"}}],"capture":false})");
  EXPECT_FALSE(editor_event(h, kActivateMute));
  EXPECT_EQ(editor_number(h, 0), 0);
  EXPECT_EQ(editor_value(h, 6), 1);
  EXPECT_EQ(queued_kinds(h), (Kinds{1, 2}));
  Strings sent = ui.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(utf16(sent[1]), u"{\"type\":\"snapshot\",\"snapshot\":" + shared::protocol::to_json(before) + u"}");
  EXPECT_EQ(sent[2], R"({"type":"error","message":"Clip v9 no longer exists"})");
  EXPECT_EQ(editor_text(h, 2), u"Clip v9 no longer exists");

  // Muting an unmuted project changes nothing: accepted, and nothing follows.
  ui.answer(R"({"ok":true,"effects":[{"type":"command","command":{"type":"mute","muted":false}}],"capture":false})");
  EXPECT_TRUE(editor_event(h, kActivateMute));
  EXPECT_EQ(ui.sent().size(), 1u);
  EXPECT_EQ(editor_number(h, 0), 0);
  EXPECT_EQ(editor_text(h, 2), u"Clip v9 no longer exists");

  // The command path: stale revisions, texts that are no request, replays.
  EXPECT_FALSE(editor_command(h, uR"({"expectedRevision":5,"type":"mute","muted":true})"));
  EXPECT_EQ(editor_text(h, 2), u"项目已更新，请读取最新版本后重试。");
  // A text that is no JSON object still goes through commit, which shows the parse error.
  EXPECT_FALSE(editor_command(h, u"mute"));
  EXPECT_EQ(editor_text(h, 2), u"Expected a valid JSON object");
  const std::u16string request = uR"({"expectedRevision":0,"requestId":"r","type":"mute","muted":true})";
  // An accepted edit clears the message; sending the identical request again returns a revision
  // not above the stored 1, so nothing is sent.
  EXPECT_TRUE(editor_command(h, request));
  EXPECT_EQ(editor_text(h, 2), u"");
  ui.sent();
  EXPECT_TRUE(editor_command(h, request));
  EXPECT_EQ(editor_number(h, 0), 1);
  EXPECT_EQ(ui.sent(), Strings{});
  EXPECT_FALSE(editor_command(h + 1, request));
}

TEST_F(EditorInput, EachEffectOfAReplyIsHandledAndOneFailureDoesNotStopTheRest) {
  const int32_t h = open();
  settle(h);
  ui.sent();
  // Three of these are unsupported (seek, restorePreview and the empty object), "skipped" is not
  // an object and is passed over silently, and the other four succeed.
  ui.answer(R"({"ok":true,"effects":[{"type":"seekOutput","outputMs":1500},"skipped",{"type":"seek","sourceMs":1},)"
            R"({"type":"play","playing":true},{"type":"previewRate","rate":1.5},{"type":"restorePreview"},{},)"
            R"({"type":"export"}],"capture":false})");
  EXPECT_FALSE(editor_event(h, kActivateMute));
  EXPECT_EQ(editor_number(h, 3), 1500);
  EXPECT_EQ(editor_value(h, 5), 1);
  EXPECT_EQ(editor_value(h, 3), 1);
  EXPECT_EQ(queued_kinds(h), (Kinds{3, 4, 5, 6}));
  EXPECT_EQ(editor_text(h, 2), u"Unsupported editor UI effect");
  const Strings sent = ui.sent();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), R"({"type":"error","message":"Unsupported editor UI effect"})"), 3);
  EXPECT_EQ(take_kinds(h), (Kinds{3, 6}));  // the play waits for the seek

  // Members of the wrong type read as -1 or false; all three effects succeed.
  ASSERT_TRUE(ack(h, pending_ticket(h, EffectKind::Seek), kDone, u""));
  // A string outputMs reads -1 through numeric, a numeric playing is expected to read false, and a
  // missing rate is queued as -1.
  ui.answer(R"({"ok":true,"effects":[{"type":"seekOutput","outputMs":"1"},{"type":"play","playing":1},)"
            R"({"type":"previewRate"}],"capture":false})");
  EXPECT_TRUE(editor_event(h, kActivateMute));
  EXPECT_EQ(editor_number(h, 3), -1);
  EXPECT_EQ(editor_value(h, 5), 0);
  const Taken seek = take(h);
  EXPECT_EQ(effect_number(h, seek.ticket), -1);

  // While exporting, commands are refused without a message, and so is a second export.
  find_editor(h)->message.clear();
  ui.answer(kMuteReply);
  EXPECT_FALSE(editor_event(h, kActivateMute));
  ui.answer(R"({"ok":true,"effects":[{"type":"export"}],"capture":false})");
  EXPECT_FALSE(editor_event(h, kActivateMute));
  EXPECT_EQ(editor_text(h, 2), u"");
  EXPECT_EQ(editor_number(h, 0), 0);
}

TEST_F(EditorInput, ExhaustedCountersAreShown) {
  const int32_t h = open();
  // At the limit handle_effect refuses before raising the counter or building a request.
  find_editor(h)->request_counter = kCounterLimit;
  ui.answer(kMuteReply);
  EXPECT_FALSE(editor_event(h, kActivateMute));
  EXPECT_EQ(editor_text(h, 2), u"Editor request space exhausted");
  EXPECT_EQ(editor_number(h, 0), 0);

  find_editor(h)->request_counter = kCounterLimit - 1;
  // The request counter still has room and is raised to the limit; commit then refuses on the
  // generation, and the revision stays 0.
  find_editor(h)->generation = kCounterLimit;
  ui.answer(kMuteReply);
  EXPECT_FALSE(editor_event(h, kActivateMute));
  EXPECT_EQ(editor_text(h, 2), u"Editor generation space exhausted");
  EXPECT_EQ(editor_number(h, 0), 0);
  EXPECT_EQ(find_editor(h)->request_counter, kCounterLimit);
}

}  // namespace
}  // namespace qs::features::video_editor::testing

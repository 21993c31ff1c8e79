// The editor host: opening, the value tables, the state, frames, reports and status events.
#include <cmath>
#include <limits>

#include "features/video_editor/core/session.h"
#include "features/video_editor/editor_test_support.h"

namespace qs::features::video_editor::testing {
namespace {

using Strings = std::vector<std::string>;

// A schemaVersion 1 draft; once opened it is migrated and must be saved as a schemaVersion 2
// document.
constexpr char kLegacyDraft[] =
    R"({"schemaVersion":1,"source":{"durationMs":3000,"width":640,"height":360,"hasAudio":true},)"
    R"("trim":{"startMs":0,"endMs":3000},"cuts":[],"crop":null,"muted":false,"preset":"share"})";

// Keys 0 through 7 of editor_value in order; an unknown editor is expected to answer -1 for each.
std::vector<int32_t> values(int32_t editor) {
  std::vector<int32_t> out;
  for (int32_t key = 0; key <= 7; ++key) out.push_back(editor_value(editor, key));
  return out;
}

std::vector<double> numbers(int32_t editor) {
  std::vector<double> out;
  for (int32_t key = 0; key <= 6; ++key) out.push_back(editor_number(editor, key));
  return out;
}

// Runs a close to its end: the save and the close effects acknowledged done.
void close_fully(int32_t editor) {
  ASSERT_TRUE(request_close(editor, false));
  // At most eight acknowledgements, stopping as soon as key 0, the phase, reads 3 for closed.
  for (int i = 0; i < 8 && editor_value(editor, 0) != 3; ++i) {
    const int32_t ticket = take_effect(editor);
    ASSERT_NE(ticket, 0);
    ASSERT_TRUE(ack(editor, ticket, kDone, u""));
  }
  ASSERT_EQ(editor_value(editor, 0), 3);
}

TEST_F(EditorTest, FirstOpenAnswersItsTablesAndQueuesTheLoadThenTheSave) {
  const int32_t h = open();
  ASSERT_EQ(h, 1);
  // Phase 1, dirty since nothing is saved yet, media not ready, and generation 1 at key 6.
  EXPECT_EQ(values(h), (std::vector<int32_t>{1, 1, 0, 0, 0, 0, 1, -1}));
  // Revision 0, no saved or loaded revision (-1), output at 0, preview rate 1 and no export
  // progress.
  EXPECT_EQ(numbers(h), (std::vector<double>{0, -1, -1, 0, 1, 0, -1}));
  EXPECT_EQ(editor_text(h, 0), kMedia);
  EXPECT_EQ(editor_text(h, 2), u"");
  EXPECT_EQ(editor_text(h, 3), u"");

  // The UI opened on the session's snapshot reply; the state is that reply without "session",
  // followed by the editor's own members.
  ASSERT_EQ(ui.opened.size(), 1u);
  std::u16string expected = core::project_snapshot_text(0);
  ASSERT_EQ(expected.find(u"\"session\":0,"), 11u);
  // Removing "session":0, takes 12 units at offset 11, right after {"ok":true,; the closing brace
  // goes too so the editor's members can follow.
  expected.erase(11, 12);
  expected.pop_back();
  expected += uR"(,"editor":1,"phase":1,"dirty":true,"mediaReady":false,"generation":1,"savedRevision":-1,)"
              uR"("mediaRevision":-1,"error":""})";
  // The UI was opened on the unedited reply, session member included.
  EXPECT_EQ(ui.opened[0], core::project_snapshot_text(0));
  EXPECT_EQ(editor_state(h), expected);
  // Text key 1 is the snapshot's document member written as JSON.
  EXPECT_EQ(editor_text(h, 1), shared::protocol::to_json(*json(ui.opened[0]).find(u"document")));
  EXPECT_EQ(ui.sent(), Strings{R"({"type":"mediaStatus","ready":false,"message":""})"});

  const Taken load = take(h);
  EXPECT_EQ(load.ticket, 1);
  EXPECT_EQ(load.kind, 1);
  EXPECT_EQ(effect_text(h, load.ticket), kMedia);
  EXPECT_EQ(effect_generation(h, load.ticket), 1);
  EXPECT_EQ(effect_revision(h, load.ticket), 0);
  EXPECT_EQ(effect_number(h, load.ticket), 0);
  // The plan stays open while the load is pending, so core can still read a value from it; after
  // the done acknowledgement it reads -1.
  const int32_t plan = effect_plan(h, load.ticket);
  EXPECT_EQ(core::media_plan_value(plan, 0), 640);
  const Taken draft = take(h);
  EXPECT_EQ(draft.ticket, 2);
  EXPECT_EQ(draft.kind, 2);
  // The save writes the same document text as text key 1 and carries no plan.
  EXPECT_EQ(effect_text(h, draft.ticket), editor_text(h, 1));
  EXPECT_EQ(effect_plan(h, draft.ticket), 0);
  EXPECT_EQ(take(h).ticket, 0);

  // Getters see pending tickets only; an unknown editor answers the neutral values.
  EXPECT_EQ(effect_kind(h, 3), 0);
  EXPECT_EQ(effect_generation(h, 3), 0);
  EXPECT_EQ(effect_revision(h, 3), -1);
  EXPECT_EQ(effect_plan(h, 3), 0);
  EXPECT_EQ(effect_text(h, 3), u"");
  EXPECT_EQ(effect_number(h, 3), -1);
  // Handle 2 is not open; its tables, state and texts answer -1 or empty.
  EXPECT_EQ(effect_kind(2, load.ticket), 0);
  EXPECT_EQ(values(2), std::vector<int32_t>(8, -1));
  EXPECT_EQ(editor_state(2), u"");
  EXPECT_EQ(editor_text(2, 0), u"");

  // A done load makes the media ready at revision 0, frees its plan and tells the UI.
  ASSERT_TRUE(ack(h, load.ticket, kDone, u""));
  EXPECT_EQ(editor_value(h, 2), 1);
  EXPECT_EQ(editor_number(h, 2), 0);
  EXPECT_EQ(core::media_plan_value(plan, 0), -1);
  EXPECT_EQ(ui.sent(), Strings{R"({"type":"mediaStatus","ready":true,"message":""})"});
  // A done save marks the editor clean and sends an empty persistence status.
  ASSERT_TRUE(ack(h, draft.ticket, kDone, u""));
  EXPECT_EQ(editor_value(h, 1), 0);
  EXPECT_EQ(ui.sent(), Strings{R"({"type":"persistenceStatus","message":""})"});
  EXPECT_EQ(open_plans(), 0);
}

TEST_F(EditorTest, RefusedOpensLeaveNothingBehind) {
  // A path of exactly 32,768 units is allowed; one unit more is refused, as are empty paths and
  // paths holding U+0000.
  const std::u16string longest(kMaxPathUnits, u'p');
  for (const std::u16string &path : {std::u16string(), std::u16string(u"a\0b", 3), longest + u"p"}) {
    EXPECT_EQ(open_editor(path, kSource, u"", false), 0);
  }
  EXPECT_TRUE(ui.opened.empty());
  // A source without the rest of its metadata is refused, and so is a draft with schemaVersion 3.
  EXPECT_EQ(open_editor(kMedia, u"{\"durationMs\":3000}", u"", false), 0);
  EXPECT_EQ(open_editor(kMedia, kSource, u"{\"schemaVersion\":3}", false), 0);
  // The UI refuses: the project session opened for it is closed again.
  ui.refuse_open = true;
  EXPECT_EQ(open(), 0);
  ui.refuse_open = false;
  EXPECT_FALSE(core::session(0).ok());

  // Session 0 is not reused, so this editor's project session is 1.
  EXPECT_EQ(open_editor(longest, kSource, u"", false), 1);
  EXPECT_EQ(find_editor(1)->session, 1);
  // Handles 2 to 16 fill the sixteen slots of kMaxEditors.
  for (int32_t expected = 2; expected <= 16; ++expected) EXPECT_EQ(open(), expected);
  EXPECT_EQ(open(), 0);  // closed editors count until released
  // A fully closed editor still holds its slot; only release frees it, and the freed handle is not
  // given out again.
  close_fully(16);
  EXPECT_EQ(open(), 0);
  EXPECT_TRUE(release_editor(16));
  EXPECT_EQ(open(), 17);

  // With the next handle preset to the counter limit, editor 17 is released first so capacity is
  // not the cause of the refusal.
  preset_editor_counter_for_testing(kCounterLimit);
  close_fully(17);
  EXPECT_TRUE(release_editor(17));
  EXPECT_EQ(open(), 0);
}

TEST_F(EditorTest, SavedDraftsOpenCleanUnlessOpenedAsUnsaved) {
  const int32_t fresh = open();
  const std::u16string document = editor_text(fresh, 1);

  // Opening on a document the editor would write itself starts clean at saved revision 0 with only
  // the load queued.
  const int32_t stored = open(document);
  EXPECT_EQ(editor_value(stored, 1), 0);
  EXPECT_EQ(editor_number(stored, 1), 0);
  EXPECT_EQ(take_kinds(stored), (std::vector<int32_t>{1}));

  // The unsaved flag makes the same document dirty and queues its save.
  const int32_t unsaved = open(document, true);
  EXPECT_EQ(editor_value(unsaved, 1), 1);
  EXPECT_EQ(take_kinds(unsaved), (std::vector<int32_t>{1, 2}));

  // A migrated legacy draft still has to be written as a project document.
  const int32_t legacy = open(utf16(kLegacyDraft));
  ASSERT_NE(legacy, 0);
  EXPECT_EQ(editor_value(legacy, 1), 1);
  EXPECT_EQ(take_kinds(legacy), (std::vector<int32_t>{1, 2}));
  EXPECT_NE(effect_text(legacy, pending_ticket(legacy, EffectKind::SaveDraft)).find(u"\"schemaVersion\":2"),
            std::u16string::npos);
}

TEST_F(EditorTest, ReleaseFreesOnlyClosedEditors) {
  const int32_t h = open();
  EXPECT_FALSE(release_editor(h));
  ASSERT_TRUE(request_close(h, false));
  EXPECT_FALSE(release_editor(h));
  // While the close is still running the phase is 2 and release is refused.
  EXPECT_EQ(editor_value(h, 0), 2);
  close_fully(h);
  EXPECT_EQ(editor_frame(h, 800, 600), u"");
  EXPECT_TRUE(release_editor(h));
  // Release closes UI session 0 and project session 0; the handle then reads -1 and a second
  // release is refused.
  EXPECT_EQ(ui.closed, (std::vector<int32_t>{0}));
  EXPECT_FALSE(core::session(0).ok());
  EXPECT_EQ(editor_value(h, 0), -1);
  EXPECT_FALSE(release_editor(h));
  EXPECT_EQ(open_plans(), 0);
}

TEST_F(EditorTest, FramesComeFromTheUi) {
  const int32_t h = open();
  // The frame is the UI's reply text, passed through even when the UI reports a bad width.
  EXPECT_EQ(utf8(editor_frame(h, 800, 600)), R"({"ok":true,"session":0,"width":800,"height":600})");
  EXPECT_EQ(utf8(editor_frame(h, 0, 600)), R"({"ok":false,"error":{"code":"invalid_input","message":"width must be finite"}})");
  EXPECT_EQ(editor_frame(9, 800, 600), u"");
}

TEST_F(EditorTest, TheSaveMessageOutranksTheEditorMessage) {
  const int32_t h = open();
  const Taken load = take(h);
  const Taken draft = take(h);
  // The save fails first, then the load; current_message prefers the persistence message, while
  // message keeps the load's failure.
  ASSERT_TRUE(ack(h, draft.ticket, kFailed, u"磁盘已满"));
  ASSERT_TRUE(ack(h, load.ticket, kFailed, u"cannot decode"));
  EXPECT_EQ(editor_text(h, 2), u"磁盘已满");
  EXPECT_NE(editor_state(h).find(u"\"error\":\"磁盘已满\"}"), std::u16string::npos);
  EXPECT_EQ(find_editor(h)->message, u"cannot decode");
  // A successful save of the current revision clears it.
  ASSERT_TRUE(retry(h));
  EXPECT_EQ(take_kinds(h), (std::vector<int32_t>{1, 2}));
  ASSERT_TRUE(ack(h, pending_ticket(h, EffectKind::SaveDraft), kDone, u""));
  EXPECT_EQ(editor_text(h, 2), u"");
}

TEST_F(EditorTest, PlaybackReportsAreAdmittedOnlyForTheCurrentPreview) {
  const int32_t h = open();
  EXPECT_FALSE(playback(h, 1, true, 100));  // LoadMedia queued, media not loaded
  settle(h);
  ui.sent();
  // An admitted report is stored as output and playing and forwarded as a playback event.
  EXPECT_TRUE(playback(h, 1, true, 1500));
  EXPECT_EQ(ui.sent(), Strings{R"({"type":"playback","outputMs":1500,"playing":true})"});
  EXPECT_EQ(editor_value(h, 5), 1);
  EXPECT_EQ(editor_number(h, 3), 1500);

  struct Case {
    const char *name;
    int32_t generation;
    double ms;
  };
  // Refused: a generation older than 1, an output 1 ms over kMaxOutputMs, a negative output and
  // NaN.
  for (const Case &c : {Case{"old generation", 0, 10}, Case{"past seven days", 1, 604800001}, Case{"negative", 1, -1},
                        Case{"not a number", 1, std::nan("")}}) {
    EXPECT_FALSE(playback(h, c.generation, false, c.ms)) << c.name;
  }
  // Exactly seven days, 604,800,000 ms, is still within range.
  EXPECT_TRUE(playback(h, 1, false, 604800000));
  ui.sent();

  // A queued seek, then the same seek pending, hold reports back; so does a queued play.
  ASSERT_TRUE(enqueue(*find_editor(h), EffectKind::Seek, {}, 20));
  EXPECT_FALSE(playback(h, 1, true, 10));
  const Taken seek = take(h);
  EXPECT_FALSE(playback(h, 1, true, 10));
  ASSERT_TRUE(ack(h, seek.ticket, kDone, u""));
  ASSERT_TRUE(enqueue(*find_editor(h), EffectKind::Play, {}, 1));
  EXPECT_FALSE(playback(h, 1, true, 10));
  EXPECT_EQ(ui.sent(), Strings{});
  settle(h);
  EXPECT_TRUE(playback(h, 1, true, 10));

  ASSERT_TRUE(request_close(h, false));
  EXPECT_FALSE(playback(h, 1, true, 10));
}

TEST_F(EditorTest, MediaFailuresRaiseTheGenerationAndDropTheQueuedMediaWork) {
  const int32_t h = open();
  settle(h);
  ASSERT_TRUE(enqueue(*find_editor(h), EffectKind::Seek, {}, 5));
  ASSERT_TRUE(enqueue(*find_editor(h), EffectKind::LoadMedia, kMedia, 0));
  ASSERT_TRUE(enqueue(*find_editor(h), EffectKind::PreviewRate, {}, 2));
  ui.sent();
  EXPECT_EQ(open_plans(), 1);

  // A message one unit over kMaxMessageUnits is refused, as is a report for generation 2, which
  // the editor has not reached.
  EXPECT_FALSE(media_failed(h, 1, std::u16string(kMaxMessageUnits + 1, u'x')));
  EXPECT_FALSE(media_failed(h, 2, u""));
  // Accepted: generation rises to 2, media is no longer ready with media revision -1, all queued
  // media work and its plan are dropped, and an empty message is shown as Media playback failed.
  ASSERT_TRUE(media_failed(h, 1, u""));
  EXPECT_EQ(editor_value(h, 6), 2);
  EXPECT_EQ(editor_value(h, 2), 0);
  EXPECT_EQ(editor_number(h, 2), -1);
  EXPECT_TRUE(queued_kinds(h).empty());
  EXPECT_EQ(open_plans(), 0);
  EXPECT_EQ(editor_text(h, 2), u"Media playback failed");
  EXPECT_EQ(ui.sent(), (Strings{R"({"type":"mediaStatus","ready":false,"message":"Media playback failed"})",
                                R"({"type":"error","message":"Media playback failed"})"}));
  // Generation 1 is now stale, so a second report is refused.
  EXPECT_FALSE(media_failed(h, 1, u"again"));
  // Nothing reloads by itself; a retry does.
  EXPECT_EQ(take(h).ticket, 0);
  ASSERT_TRUE(retry(h));
  EXPECT_EQ(editor_text(h, 2), u"");
  EXPECT_EQ(take_kinds(h), (std::vector<int32_t>{1}));
  EXPECT_EQ(effect_generation(h, pending_ticket(h, EffectKind::LoadMedia)), 2);

  // With the generation at the limit it cannot be raised, so the failure is refused.
  find_editor(h)->generation = kCounterLimit;
  EXPECT_FALSE(media_failed(h, kCounterLimit, u""));
}

TEST_F(EditorTest, AMediaFailureEndsAnExportStillWaitingForItsDestination) {
  const int32_t h = open();
  settle(h);
  ASSERT_TRUE(begin_export(*find_editor(h)));
  // Pending: the export waits for the user, and the failure leaves it alone.
  const Taken choose = take(h);
  ASSERT_EQ(choose.kind, 6);
  ASSERT_TRUE(media_failed(h, 1, u"gone"));
  // Key 3 still reads 1; only the cancelled acknowledgement ends the export.
  EXPECT_EQ(editor_value(h, 3), 1);
  ASSERT_TRUE(ack(h, choose.ticket, kCancelled, u""));
  EXPECT_EQ(editor_value(h, 3), 0);

  // Queued: the export ends with the failure as its error.
  ASSERT_TRUE(retry(h));
  settle(h);
  ASSERT_TRUE(begin_export(*find_editor(h)));
  ui.sent();
  // This time ChooseDestination is still queued, so the failure drops it and ends the export with
  // its message as an error.
  ASSERT_TRUE(media_failed(h, 2, u"gone again"));
  EXPECT_EQ(editor_value(h, 3), 0);
  EXPECT_TRUE(queued_kinds(h).empty());
  EXPECT_EQ(ui.sent().back(), R"({"type":"exportStatus","busy":false,"message":"gone again","error":true})");
}

TEST_F(EditorTest, RetryIsRefusedWhileClosingOrExporting) {
  const int32_t h = open();
  settle(h);
  find_editor(h)->message = u"old";
  // Retry is accepted and clears the message.
  ASSERT_TRUE(retry(h));
  EXPECT_EQ(editor_text(h, 2), u"");
  EXPECT_EQ(take(h).ticket, 0);  // in sync and saved: nothing to redo
  ASSERT_TRUE(begin_export(*find_editor(h)));
  // Refused while exporting, again once closing, and for an unknown handle.
  EXPECT_FALSE(retry(h));
  const Taken choose = take(h);
  ASSERT_TRUE(ack(h, choose.ticket, kCancelled, u""));
  ASSERT_TRUE(request_close(h, false));
  EXPECT_FALSE(retry(h));
  EXPECT_FALSE(retry(99));
}

TEST_F(EditorTest, WaveformTextsReachTheUiUnchanged) {
  const int32_t h = open();
  ui.sent();
  // Member order and number forms are the shell's own.
  const std::u16string text = uR"({"peaks":[0.50,1e-1],"durationMs":3000.0,"type":"waveform"})";
  EXPECT_TRUE(waveform(h, text));
  EXPECT_EQ(ui.events, std::vector<std::u16string>{text});
  ui.events.clear();
  // When the UI refuses the waveform, waveform returns false.
  ui.answer(R"({"ok":false,"error":{"code":"invalid_waveform","message":"Peak must be in [0,1]"}})");
  EXPECT_FALSE(waveform(h, text));
  ui.events.clear();
  // Nothing of the reply is kept.
  ui.answer(R"({"ok":true,"effects":[{"type":"seekOutput","outputMs":5}],"capture":true})");
  // The reply passes, but its capture and its seek effect are ignored: capture stays 0 and the
  // queue keeps LoadMedia and SaveDraft.
  EXPECT_TRUE(waveform(h, text));
  EXPECT_EQ(editor_value(h, 4), 0);
  EXPECT_TRUE(queued_kinds(h) == (std::vector<int32_t>{1, 2}));
  ui.events.clear();

  for (std::u16string_view refused :
       {std::u16string_view(uR"({"type":"playback"})"), std::u16string_view(uR"([{"type":"waveform"}])"),
        std::u16string_view(uR"({"type":"waveform","type":"waveform"})"), std::u16string_view(u"{")}) {
    // Refused without reaching the UI: another type, an array, a duplicated type and broken JSON.
    EXPECT_FALSE(waveform(h, refused)) << utf8(refused);
  }
  EXPECT_TRUE(ui.events.empty());
  ASSERT_TRUE(request_close(h, false));
  EXPECT_FALSE(waveform(h, text));
}

TEST_F(EditorTest, StatusEventRepliesQueueSeeksOnlyWhileTheMediaIsInSync) {
  const int32_t h = open();
  Editor &editor = *find_editor(h);
  ui.answer(R"({"ok":true,"effects":[{"type":"seekOutput","outputMs":700}],"capture":true})");
  // The media is not in sync, since LoadMedia is only queued, so the reply's seek is not queued
  // and output_ms stays 0.
  show_error(editor, u"x");
  EXPECT_TRUE(queued_kinds(h) == (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(editor.output_ms, 0);
  EXPECT_FALSE(editor.capture);  // show_error ends any capture after the event

  settle(h);
  ui.answer(R"({"ok":true,"effects":[{"type":"play","playing":true},{"type":"seekOutput"},"x"],"capture":true})");
  // In sync now: the play effect is ignored, the seekOutput without outputMs sets output to -1 and
  // queues one seek, the non-object x is skipped, and capture follows the reply.
  media_status(editor, true, u"");
  EXPECT_TRUE(editor.capture);
  EXPECT_EQ(editor.output_ms, -1);
  const Taken seek = take(h);
  EXPECT_EQ(seek.kind, 3);
  EXPECT_EQ(effect_number(h, seek.ticket), -1);
  EXPECT_EQ(take(h).ticket, 0);

  // A reply that does not pass leaves the capture flag alone.
  ui.answer(R"({"ok":"yes","effects":[{"type":"seekOutput","outputMs":1}],"capture":false})");
  persistence_status(editor, u"");
  EXPECT_TRUE(editor.capture);
  ui.replies.emplace_back(CoreError{u"unknown_session", u"Shared editor has closed"});
  // An error reply from the UI also leaves capture unchanged.
  cancel_event(editor);
  EXPECT_TRUE(editor.capture);
}

}  // namespace
}  // namespace qs::features::video_editor::testing

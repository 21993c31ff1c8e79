// The effect queue: admission, acknowledgements by kind, the export sequence and closing.
#include <cmath>

#include "features/video_editor/editor_test_support.h"

namespace qs::features::video_editor::testing {
namespace {

using Kinds = std::vector<int32_t>;
using Strings = std::vector<std::string>;

// Fixture helpers that bring an editor to a known point before a test; both drain the UI messages
// with ui.sent(), so later checks see only what the test itself causes.
class EffectQueue : public EditorTest {
 protected:
  // An editor whose media is loaded and whose draft is saved.
  int32_t settled() {
    const int32_t h = open();
    settle(h);
    ui.sent();
    return h;
  }
  // An export of a settled editor with its Export effect pending.
  int32_t exporting(Taken &export_effect) {
    // Builds on settled(): begins an export, answers the destination request (kind 6) with a path
    // and returns the Export effect (kind 7) that the answer releases, still unacknowledged.
    const int32_t h = settled();
    EXPECT_TRUE(begin_export(*find_editor(h)));
    const Taken choose = take(h);
    EXPECT_EQ(choose.kind, 6);
    // The path differs from kMedia, so the export goes on instead of ending with an error as it
    // does in ExportRunsFromDestinationToTheEnd.
    EXPECT_TRUE(ack(h, choose.ticket, kDone, u"/out/clip.mp4"));
    export_effect = take(h);
    EXPECT_EQ(export_effect.kind, 7);
    ui.sent();
    return h;
  }
};

// At first only the load (kind 1) is with the preview. The seeks and the play queued behind it
// must wait, but the draft save (kind 2) is handed out anyway.
TEST_F(EffectQueue, MediaOperationsRunOneAtATimeAndOnlyOnTheLoadedRevision) {
  const int32_t h = open();
  Editor &editor = *find_editor(h);
  const Taken load = take(h);
  ASSERT_EQ(load.kind, 1);
  // The last argument is each effect's number; for the seeks it is read back below through
  // effect_number.
  ASSERT_TRUE(enqueue(editor, EffectKind::Seek, {}, 10));
  ASSERT_TRUE(enqueue(editor, EffectKind::Seek, {}, 20));
  ASSERT_TRUE(enqueue(editor, EffectKind::Play, {}, 1));
  // The save passes the seek that waits for the load.
  EXPECT_EQ(take(h).kind, 2);
  // A ticket of 0 from take means nothing can be handed out yet.
  EXPECT_EQ(take(h).ticket, 0);
  ASSERT_TRUE(ack(h, load.ticket, kDone, u""));

  // Two seeks leave one, the second, under a new ticket; the play waits behind it.
  const Taken seek = take(h);
  EXPECT_EQ(seek.kind, 3);
  // The second seek has replaced the first: it carries the number 20, and the first seek's ticket,
  // 3, now names no effect.
  EXPECT_EQ(seek.ticket, 4);
  EXPECT_EQ(effect_number(h, seek.ticket), 20);
  EXPECT_EQ(effect_kind(h, 3), 0);
  EXPECT_EQ(take(h).ticket, 0);
  // A fresh load is queued behind the seek and the play.
  ASSERT_TRUE(enqueue(editor, EffectKind::LoadMedia, kMedia, 0));
  EXPECT_EQ(take(h).ticket, 0);  // no load while a seek is with the preview
  ASSERT_TRUE(ack(h, seek.ticket, kDone, u""));
  EXPECT_EQ(take(h).kind, 4);
  EXPECT_EQ(take(h).ticket, 0);  // no load while the play is with the preview
  // pending_ticket looks up the ticket of an effect already taken, so the play can be acknowledged
  // without its Taken.
  ASSERT_TRUE(ack(h, pending_ticket(h, EffectKind::Play), kDone, u""));
  EXPECT_EQ(take(h).kind, 1);

  // Out of sync, or closing, the preview gets nothing but loads.
  ASSERT_TRUE(enqueue(editor, EffectKind::PreviewRate, {}, 2));
  EXPECT_EQ(take(h).ticket, 0);
  // Acknowledging the load and the save brings the editor back in step before the close.
  ASSERT_TRUE(ack(h, pending_ticket(h, EffectKind::LoadMedia), kDone, u""));
  ASSERT_TRUE(ack(h, pending_ticket(h, EffectKind::SaveDraft), kDone, u""));
  ASSERT_TRUE(enqueue(editor, EffectKind::Seek, {}, 1));
  // A plain, unforced close; with no export running it is accepted at once.
  ASSERT_TRUE(request_close(h, false));
  EXPECT_EQ(take_kinds(h), Kinds{9});  // the close drops the queued media work
  // The seek enqueued just before the close is gone as well.
  EXPECT_TRUE(queued_kinds(h).empty());
}

// Every refused acknowledgement must leave the effects, the editor and the UI as they were; then a
// valid answer is accepted once.
TEST_F(EffectQueue, RefusedAcknowledgementsChangeNothing) {
  const int32_t h = settled();
  ASSERT_TRUE(begin_export(*find_editor(h)));
  const Taken choose = take(h);
  // The rate effect tests the status and message rules on an ordinary ticket, and the destination
  // request tests the path rules.
  ASSERT_TRUE(enqueue(*find_editor(h), EffectKind::PreviewRate, {}, 2));
  const Taken rate = take(h);
  struct Case {
    const char *name;
    int32_t ticket;
    int32_t status;
    std::u16string message;
  };
  // Statuses 3 and -1 are outside the accepted set, and ticket 99 was never issued. The message is
  // one unit over kMaxMessageUnits. A done destination needs a non-empty path with no U+0000, and
  // the explicit length of 11 keeps the embedded U+0000 inside the string.
  const Case cases[] = {
      {"status 3", rate.ticket, 3, u""},
      {"negative status", rate.ticket, -1, u""},
      {"unknown ticket", 99, kDone, u""},
      {"message too long", rate.ticket, kFailed, std::u16string(kMaxMessageUnits + 1, u'm')},
      {"no destination", choose.ticket, kDone, u""},
      {"destination with U+0000", choose.ticket, kDone, std::u16string(u"/out/a\0.mp4", 11)},
  };
  for (const Case &c : cases) EXPECT_FALSE(ack(h, c.ticket, c.status, c.message)) << c.name;
  // The right ticket under a handle that is not this editor is refused too.
  EXPECT_FALSE(ack(h + 1, rate.ticket, kDone, u""));
  // Both effects are still pending under their kinds, 5 and 6.
  EXPECT_EQ(effect_kind(h, rate.ticket), 5);
  EXPECT_EQ(effect_kind(h, choose.ticket), 6);
  EXPECT_EQ(editor_number(h, 4), 1);
  EXPECT_TRUE(ui.sent().size() == 1);  // the export's busy status only

  // The longest message is accepted; an acknowledged ticket is gone.
  EXPECT_TRUE(ack(h, rate.ticket, kFailed, std::u16string(kMaxMessageUnits, u'm')));
  EXPECT_FALSE(ack(h, rate.ticket, kFailed, u""));
}

// The mute makes a new revision while the first load is out. That load's acknowledgement then does
// nothing but close its own plan.
TEST_F(EffectQueue, AStaleLoadOnlyClosesItsPlan) {
  const int32_t h = open();
  const Taken load = take(h);
  const int32_t plan = effect_plan(h, load.ticket);
  ASSERT_TRUE(mute(h, true));
  EXPECT_EQ(editor_value(h, 6), 2);
  // Even a done status on the stale load leaves editor number 2 at -1, and its plan reads -1 once
  // it is closed.
  ASSERT_TRUE(ack(h, load.ticket, kDone, u""));
  EXPECT_EQ(editor_number(h, 2), -1);
  EXPECT_EQ(core::media_plan_value(plan, 0), -1);
  // A load for the muted revision takes its place, under generation 2.
  const Taken newer = take(h);
  EXPECT_EQ(newer.kind, 1);
  EXPECT_EQ(effect_generation(h, newer.ticket), 2);
  EXPECT_EQ(core::media_plan_value(effect_plan(h, newer.ticket), 5), 1);  // the muted revision
  // A failed stale load is ignored as well.
  ASSERT_TRUE(mute(h, false));
  ui.sent();
  ASSERT_TRUE(ack(h, newer.ticket, kFailed, u"decoder"));
  EXPECT_EQ(editor_text(h, 2), u"");
  EXPECT_EQ(ui.sent(), Strings{});
}

// A failed play that is still current stops playback. It reports an error and then the playback
// state, with its position unchanged and playing false.
TEST_F(EffectQueue, FailedSeeksAndPlaysStopThePreview) {
  const int32_t h = settled();
  Editor &editor = *find_editor(h);
  // Set directly so the playback message can be checked against known values.
  editor.output_ms = 1200;
  editor.playing = true;
  ASSERT_TRUE(enqueue(editor, EffectKind::Play, {}, 1));
  const Taken play = take(h);
  ASSERT_TRUE(ack(h, play.ticket, kFailed, u""));
  EXPECT_EQ(editor_value(h, 5), 0);
  EXPECT_EQ(editor_text(h, 2), u"The editor operation failed");
  EXPECT_EQ(ui.sent(), (Strings{R"({"type":"error","message":"The editor operation failed"})",
                                R"({"type":"playback","outputMs":1200,"playing":false})"}));

  // Superseded by a queued seek of its own kind, or stale: ignored.
  ASSERT_TRUE(enqueue(editor, EffectKind::Seek, {}, 1));
  const Taken seek = take(h);
  ASSERT_TRUE(enqueue(editor, EffectKind::Seek, {}, 2));
  ASSERT_TRUE(ack(h, seek.ticket, kCancelled, u"x"));
  const Taken second = take(h);
  ASSERT_TRUE(media_failed(h, 1, u"lost"));
  // Drains the messages that media_failed produced.
  ui.sent();
  ASSERT_TRUE(ack(h, second.ticket, kFailed, u"y"));
  EXPECT_EQ(editor_text(h, 2), u"lost");
  EXPECT_EQ(ui.sent(), Strings{});
}

// A current rate answer sends previewRateStatus. Success adopts the rate, and failure keeps the
// old rate and marks the message as an error.
TEST_F(EffectQueue, PreviewRateResultsAreReportedToTheUi) {
  const int32_t h = settled();
  Editor &editor = *find_editor(h);
  ASSERT_TRUE(enqueue(editor, EffectKind::PreviewRate, {}, 2));
  ASSERT_TRUE(ack(h, take(h).ticket, kDone, u""));
  EXPECT_EQ(editor_number(h, 4), 2);
  ASSERT_TRUE(enqueue(editor, EffectKind::PreviewRate, {}, 3));
  // The failed answer for 3 reports rate 2, the rate still held, not the one refused.
  ASSERT_TRUE(ack(h, take(h).ticket, kFailed, u"不支持"));
  EXPECT_EQ(editor_number(h, 4), 2);
  EXPECT_EQ(ui.sent(), (Strings{R"({"type":"previewRateStatus","rate":2,"message":"","error":false})",
                                R"({"type":"previewRateStatus","rate":2,"message":"不支持","error":true})"}));
  // A newer rate already queued makes the answer moot.
  ASSERT_TRUE(enqueue(editor, EffectKind::PreviewRate, {}, 0.5));
  const Taken first = take(h);
  // The 1.5 request is queued while 0.5 is still out, so the 0.5 answer changes nothing and sends
  // nothing.
  ASSERT_TRUE(enqueue(editor, EffectKind::PreviewRate, {}, 1.5));
  ASSERT_TRUE(ack(h, first.ticket, kDone, u""));
  EXPECT_EQ(editor_number(h, 4), 2);
  EXPECT_EQ(ui.sent(), Strings{});
}

// An export runs from the destination request (kind 6) through the Export (kind 7) and its
// progress to its acknowledgement. A second begin, and any close while the destination is being
// chosen, are refused.
TEST_F(EffectQueue, ExportRunsFromDestinationToTheEnd) {
  const int32_t h = settled();
  ASSERT_TRUE(begin_export(*find_editor(h)));
  EXPECT_FALSE(begin_export(*find_editor(h)));
  EXPECT_EQ(editor_value(h, 3), 1);
  EXPECT_FALSE(request_close(h, false));  // a destination is being chosen
  EXPECT_FALSE(request_close(h, true));
  Taken choose = take(h);
  EXPECT_FALSE(request_close(h, true));
  // A done destination with no path is refused and the request stays pending.
  EXPECT_FALSE(ack(h, choose.ticket, kDone, u""));
  // The recording's own path is accepted as an answer but ends the export with an error.
  ASSERT_TRUE(ack(h, choose.ticket, kDone, kMedia));
  EXPECT_EQ(editor_value(h, 3), 0);
  EXPECT_EQ(editor_text(h, 2), u"Choose a destination different from the original recording");
  EXPECT_EQ(ui.sent(),
            (Strings{R"({"type":"exportStatus","busy":true,"message":"","error":false})",
                     R"({"type":"exportStatus","busy":false,"message":"Choose a destination different from the original recording","error":true})"}));

  ASSERT_TRUE(begin_export(*find_editor(h)));
  choose = take(h);
  ASSERT_TRUE(ack(h, choose.ticket, kDone, u"/out/clip.mp4"));
  const Taken exported = take(h);
  ASSERT_EQ(exported.kind, 7);
  // The Export carries the chosen path and revision 0, the revision the export began on.
  EXPECT_EQ(effect_text(h, exported.ticket), u"/out/clip.mp4");
  EXPECT_EQ(effect_revision(h, exported.ticket), 0);
  EXPECT_EQ(core::media_plan_value(effect_plan(h, exported.ticket), 1), 360);
  // Progress must be a number from 0 to 1, so 1.5, -0.1 and NaN are refused; only the Export's
  // ticket takes progress.
  for (double refused : {1.5, -0.1, std::nan("")}) EXPECT_FALSE(export_progress(h, exported.ticket, refused));
  EXPECT_FALSE(export_progress(h, choose.ticket, 0.5));
  EXPECT_TRUE(export_progress(h, exported.ticket, 0.25));
  EXPECT_EQ(editor_number(h, 5), 0.25);
  ui.sent();
  ASSERT_TRUE(ack(h, exported.ticket, kDone, u""));
  EXPECT_EQ(editor_value(h, 3), 0);
  EXPECT_EQ(ui.sent(), Strings{R"({"type":"exportStatus","busy":false,"message":"","error":false})"});
  // No media plan stays open once the export has ended.
  EXPECT_EQ(open_plans(), 0);

  // A failed export shows its message; a cancelled destination ends the export quietly.
  Taken again{};
  const int32_t second = exporting(again);
  ASSERT_TRUE(ack(second, again.ticket, kFailed, u"写入失败"));
  EXPECT_EQ(editor_text(second, 2), u"写入失败");
  ASSERT_TRUE(begin_export(*find_editor(second)));
  // A cancelled destination request ends the export without a message.
  ASSERT_TRUE(ack(second, take(second).ticket, kCancelled, u""));
  EXPECT_EQ(editor_value(second, 3), 0);
  EXPECT_EQ(ui.sent().back(), R"({"type":"exportStatus","busy":false,"message":"","error":false})");
}

// Muting a settled editor queues a new load and a save. The destination request is handed out with
// them, but the Export waits until both are acknowledged.
TEST_F(EffectQueue, AnExportWaitsForTheSaveAndTheLoadOfTheCurrentRevision) {
  const int32_t h = settled();
  ASSERT_TRUE(mute(h, true));
  ASSERT_TRUE(begin_export(*find_editor(h)));
  EXPECT_EQ(take_kinds(h), (Kinds{1, 2, 6}));
  ASSERT_TRUE(ack(h, pending_ticket(h, EffectKind::ChooseDestination), kDone, u"/out/a.mp4"));
  ASSERT_TRUE(ack(h, pending_ticket(h, EffectKind::SaveDraft), kDone, u""));
  // The save and the destination are answered but the load is not, so nothing is handed out.
  EXPECT_EQ(take(h).ticket, 0);
  ASSERT_TRUE(ack(h, pending_ticket(h, EffectKind::LoadMedia), kDone, u""));
  // The load's acknowledgement releases a seek and the Export together.
  EXPECT_EQ(take_kinds(h), (Kinds{3, 7}));
  // The export is bound to the muted revision 1 and load generation 2, not to the state current
  // when it began.
  EXPECT_EQ(effect_revision(h, pending_ticket(h, EffectKind::Export)), 1);
  EXPECT_EQ(effect_generation(h, pending_ticket(h, EffectKind::Export)), 2);
}

// A forced close during an export first sends a cancel (kind 8) that names the export. The close
// (kind 9) is queued only after the export itself is answered.
TEST_F(EffectQueue, AForcedCloseCancelsTheRunningExportThenCloses) {
  Taken exported{};
  const int32_t h = exporting(exported);
  // An unforced close is refused while the export runs.
  EXPECT_FALSE(request_close(h, false));
  ASSERT_TRUE(request_close(h, true));
  EXPECT_EQ(editor_value(h, 0), 2);
  // Once the editor is closing, a further unforced request is accepted.
  EXPECT_TRUE(request_close(h, false));
  const Taken cancel = take(h);
  ASSERT_EQ(cancel.kind, 8);
  EXPECT_EQ(effect_number(h, cancel.ticket), exported.ticket);
  EXPECT_EQ(ui.sent(), Strings{R"({"type":"cancel"})"});
  ASSERT_TRUE(ack(h, cancel.ticket, kDone, u""));
  // Acknowledging the cancel is not enough; the export's own answer is still awaited.
  EXPECT_EQ(take(h).ticket, 0);
  ASSERT_TRUE(ack(h, exported.ticket, kCancelled, u""));
  const Taken close = take(h);
  ASSERT_EQ(close.kind, 9);
  ASSERT_TRUE(ack(h, close.ticket, kDone, u""));
  // Once the close is acknowledged, value 0 reads 3, nothing more is handed out, frames are empty
  // and progress is refused.
  EXPECT_EQ(editor_value(h, 0), 3);
  EXPECT_EQ(take(h).ticket, 0);
  EXPECT_EQ(editor_frame(h, 800, 600), u"");
  EXPECT_FALSE(export_progress(h, exported.ticket, 0.5));
  // Close and release still succeed on a closed editor, and no plan is left open.
  EXPECT_TRUE(request_close(h, true));
  EXPECT_TRUE(release_editor(h));
  EXPECT_EQ(open_plans(), 0);
}

// A forced close while the Export is still queued removes it, ends the export, closes its plan and
// queues the close directly.
TEST_F(EffectQueue, ACloseBeforeTheExportWasTakenEndsItAtOnce) {
  const int32_t h = settled();
  ASSERT_TRUE(begin_export(*find_editor(h)));
  ASSERT_TRUE(ack(h, take(h).ticket, kDone, u"/out/a.mp4"));
  EXPECT_EQ(queued_kinds(h), Kinds{7});
  ASSERT_TRUE(request_close(h, true));
  EXPECT_EQ(editor_value(h, 3), 0);
  EXPECT_EQ(queued_kinds(h), Kinds{9});
  EXPECT_EQ(open_plans(), 0);

  // The export ends before its cancel is taken: the cancel is dropped.
  Taken exported{};
  const int32_t second = exporting(exported);
  // This Export has been taken, so the close queues a cancel instead.
  ASSERT_TRUE(request_close(second, true));
  EXPECT_EQ(queued_kinds(second), Kinds{8});
  // The export finishing first makes the cancel moot, and the close replaces it.
  ASSERT_TRUE(ack(second, exported.ticket, kDone, u""));
  EXPECT_EQ(queued_kinds(second), Kinds{9});
}

// A failed cancel abandons the close: value 0 returns to 1 and the cancel's message becomes the
// editor's.
TEST_F(EffectQueue, AFailedCancelOfARunningExportReopensTheEditor) {
  Taken exported{};
  const int32_t h = exporting(exported);
  ASSERT_TRUE(request_close(h, true));
  ASSERT_TRUE(ack(h, take(h).ticket, kFailed, u"cannot stop"));
  EXPECT_EQ(editor_value(h, 0), 1);
  EXPECT_EQ(editor_text(h, 2), u"cannot stop");
  ASSERT_TRUE(ack(h, exported.ticket, kDone, u""));
  EXPECT_EQ(take(h).ticket, 0);  // no close any more
}

// Closing a changed editor hands out only the save. If the save fails, the close is abandoned and
// the held-back load is released.
TEST_F(EffectQueue, ClosingSavesTheDraftFirstAndAFailedSaveReopens) {
  const int32_t h = settled();
  ASSERT_TRUE(mute(h, true));
  ASSERT_TRUE(request_close(h, false));
  EXPECT_EQ(editor_value(h, 2), 0);
  EXPECT_EQ(take_kinds(h), Kinds{2});  // the load waits: a closing editor loads nothing
  ui.sent();
  ASSERT_TRUE(ack(h, pending_ticket(h, EffectKind::SaveDraft), kFailed, u"磁盘已满"));
  EXPECT_EQ(editor_value(h, 0), 1);
  EXPECT_EQ(editor_text(h, 2), u"磁盘已满");
  // The UI gets the save failure as persistenceStatus, then a cancel.
  EXPECT_EQ(ui.sent(), (Strings{R"({"type":"persistenceStatus","message":"磁盘已满"})", R"({"type":"cancel"})"}));
  EXPECT_EQ(take_kinds(h), Kinds{1});
  // The load's own failure does not replace the save's message.
  ASSERT_TRUE(ack(h, pending_ticket(h, EffectKind::LoadMedia), kFailed, u"decoder"));
  EXPECT_EQ(editor_text(h, 2), u"磁盘已满");

  // A new close request saves again and closes after the save.
  ASSERT_TRUE(request_close(h, false));
  EXPECT_EQ(take_kinds(h), Kinds{2});
  // Once the save succeeds, only the close is queued, and the earlier "decoder" failure becomes
  // the editor's text.
  ASSERT_TRUE(ack(h, pending_ticket(h, EffectKind::SaveDraft), kDone, u""));
  EXPECT_EQ(queued_kinds(h), Kinds{9});
  EXPECT_EQ(editor_text(h, 2), u"decoder");
}

// A failed close reopens the editor with editor number 2 at -1. The failure is shown as
// mediaStatus not ready and as an error.
TEST_F(EffectQueue, AFailedCloseReopensTheEditorWithoutItsMedia) {
  const int32_t h = settled();
  ASSERT_TRUE(request_close(h, false));
  const Taken close = take(h);
  ASSERT_EQ(close.kind, 9);
  ASSERT_TRUE(ack(h, close.ticket, kFailed, u"player busy"));
  EXPECT_EQ(editor_value(h, 0), 1);
  EXPECT_EQ(editor_number(h, 2), -1);
  EXPECT_EQ(editor_text(h, 2), u"player busy");
  EXPECT_EQ(ui.sent(), (Strings{R"({"type":"cancel"})", R"({"type":"mediaStatus","ready":false,"message":"player busy"})",
                                R"({"type":"error","message":"player busy"})"}));
}

TEST_F(EffectQueue, QueueingFailuresBecomeTheEditorsMessage) {
  // Ticket space: nothing more can be queued.
  int32_t h = settled();
  // At the counter limit no further effect can be queued.
  preset_effect_counter_for_testing(kCounterLimit);
  EXPECT_FALSE(begin_export(*find_editor(h)));
  EXPECT_EQ(editor_value(h, 3), 0);
  EXPECT_EQ(editor_text(h, 2), u"Editor effect space exhausted");
  // The request still returns true, although the close was not queued and the editor stays open.
  ASSERT_TRUE(request_close(h, false));
  EXPECT_EQ(editor_value(h, 0), 1);  // the close could not be queued

  // Plan space: the load and the export need a plan each.
  runtime::reset_core_state();
  // After the state reset the counter limit no longer applies.
  h = settled();
  ASSERT_TRUE(begin_export(*find_editor(h)));
  const Taken choose = take(h);
  std::vector<int32_t> plans;
  // Opens plans on the session until none is left, so the Export cannot retain one.
  for (int32_t p = core::media_plan_open(find_editor(h)->session); p != 0;
       p = core::media_plan_open(find_editor(h)->session)) {
    plans.push_back(p);
  }
  // The destination is valid, but the export ends with the plan error.
  ASSERT_TRUE(ack(h, choose.ticket, kDone, u"/out/a.mp4"));
  EXPECT_EQ(editor_value(h, 3), 0);
  EXPECT_EQ(editor_text(h, 2), u"Cannot retain the current media plan");
  EXPECT_EQ(ui.sent().back(),
            R"({"type":"exportStatus","busy":false,"message":"Cannot retain the current media plan","error":true})");
  // The mute queues a save and a seek but no load, which needs a plan too.
  ASSERT_TRUE(mute(h, true));
  EXPECT_EQ(queued_kinds(h), (Kinds{2, 3}));
  for (int32_t p : plans) core::media_plan_close(p);
  // With the plans closed again, retry leaves the queue as seek, load, save.
  ASSERT_TRUE(retry(h));
  EXPECT_EQ(queued_kinds(h), (Kinds{3, 1, 2}));
}

}  // namespace
}  // namespace qs::features::video_editor::testing

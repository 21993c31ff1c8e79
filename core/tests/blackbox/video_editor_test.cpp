// Video editors through the public interface, with the real editor UI behind them.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "blackbox.h"

using namespace blackbox;

namespace {

// Source description for every open here; the plan carried by the first load reads its width, 640,
// back.
const char16_t kSource[] = uR"({"durationMs":3000,"width":640,"height":360,"hasAudio":true})";
// Also offered as an export destination, where it is refused for matching the source.
const char16_t kMedia[] = u"/drafts/1/source.mp4";

// The helpers wrap each UTF-16 argument in a CoreString for the call and release it right after.
// Each test gets a fresh core, so editor numbers start at 1.
class VideoEditor : public ::testing::Test {
 protected:
  void SetUp() override { core_init(); }

  static int32_t open(std::u16string_view path, std::u16string_view draft = u"", bool unsaved = false) {
    CoreString p = text(path);
    CoreString s = text(kSource);
    CoreString d = text(draft);
    // unsaved picks video_editor_open_unsaved; an empty draft opens a fresh document.
    const int32_t editor = unsaved ? video_editor_open_unsaved(p, s, d) : video_editor_open(p, s, d);
    core_release(d);
    core_release(s);
    core_release(p);
    return editor;
  }
  // Status 0 acknowledges an effect as done; the tests also pass 1 with a failure message and 2
  // for the export.
  static int32_t ack(int32_t editor, int32_t ticket, int32_t status, std::u16string_view message = u"") {
    CoreString m = text(message);
    const int32_t answer = video_editor_ack(editor, ticket, status, m);
    core_release(m);
    return answer;
  }
  static int32_t event(int32_t editor, std::u16string_view json) {
    CoreString e = text(json);
    const int32_t answer = video_editor_event(editor, e);
    core_release(e);
    return answer;
  }
  static int32_t command(int32_t editor, std::u16string_view json) {
    CoreString r = text(json);
    const int32_t answer = video_editor_command(editor, r);
    core_release(r);
    return answer;
  }
  static int32_t media_failed(int32_t editor, int32_t generation, std::u16string_view message) {
    CoreString m = text(message);
    const int32_t answer = video_editor_media_failed(editor, generation, m);
    core_release(m);
    return answer;
  }
  static std::u16string editor_text(int32_t editor, int32_t key) { return take(video_editor_text(editor, key)); }
  static std::u16string effect_text(int32_t editor, int32_t ticket) {
    return take(video_editor_effect_text(editor, ticket));
  }
  // Takes the next effect; {ticket, kind}.
  static std::pair<int32_t, int32_t> next(int32_t editor) {
    // Ticket 0 means no effect is waiting.
    const int32_t ticket = video_editor_take_effect(editor);
    return {ticket, video_editor_effect_kind(editor, ticket)};
  }
  // Takes and acknowledges as done every effect that may run.
  static void settle(int32_t editor) {
    // The pair is rebound with std::tie each round, and the loop ends on ticket 0. An ASSERT
    // failure inside leaves only settle, since gtest's ASSERT returns from the current function.
    for (auto [ticket, kind] = next(editor); ticket != 0; std::tie(ticket, kind) = next(editor)) {
      ASSERT_EQ(ack(editor, ticket, 0), 1) << kind;
    }
  }
  // The project session after the editors' own, to see whether an open used one.
  static std::u16string next_project_session() {
    CoreString s = text(kSource);
    CoreString d = text(u"");
    // The project opened here is never closed, so each call takes a new session number.
    std::u16string reply = take(video_project_open(s, d));
    core_release(d);
    core_release(s);
    return reply;
  }
  static bool ends_with(const std::u16string &s, std::u16string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  }
};

TEST_F(VideoEditor, FirstOpenTablesAndEffects) {
  const int32_t h = open(kMedia);
  // The first editor after core_init is 1.
  ASSERT_EQ(h, 1);
  std::vector<int32_t> values;
  for (int32_t key = 0; key <= 6; ++key) values.push_back(video_editor_value(h, key));
  EXPECT_EQ(values, (std::vector<int32_t>{1, 1, 0, 0, 0, 0, 1}));
  std::vector<double> numbers;
  for (int32_t key = 0; key <= 5; ++key) numbers.push_back(video_editor_number(h, key));
  EXPECT_EQ(numbers, (std::vector<double>{0, -1, -1, 0, 1, 0}));
  const std::u16string state = take(video_editor_state(h));
  // The state text hides the project session and starts at revision 0.
  EXPECT_EQ(state.find(u"\"session\""), std::u16string::npos);
  EXPECT_EQ(state.rfind(u"{\"ok\":true,\"revision\":0,\"document\":", 0), 0u) << narrow(state);
  EXPECT_TRUE(ends_with(state, uR"(,"canUndo":false,"canRedo":false,"editor":1,"phase":1,"dirty":true,"mediaReady":false,)"
                               uR"("generation":1,"savedRevision":-1,"mediaRevision":-1,"error":""})"))
      << narrow(state);
  const std::u16string frame = take(video_editor_frame(h, 720, 480));
  EXPECT_EQ(frame.rfind(u"{\"ok\":true", 0), 0u) << narrow(frame.substr(0, 80));

  // A fresh open queues ticket 1 of kind 1 with the media path and ticket 2 of kind 2, and nothing
  // else.
  const auto [load, load_kind] = next(h);
  EXPECT_EQ(load, 1);
  EXPECT_EQ(load_kind, 1);
  EXPECT_EQ(effect_text(h, load), kMedia);
  const int32_t plan = video_editor_effect_plan(h, load);
  EXPECT_EQ(video_media_plan_value(plan, 0), 640);
  const auto [save, save_kind] = next(h);
  EXPECT_EQ(save, 2);
  EXPECT_EQ(save_kind, 2);
  // The kind 2 effect's text is the document given by editor text 1.
  EXPECT_EQ(effect_text(h, save), editor_text(h, 1));
  EXPECT_EQ(video_editor_take_effect(h), 0);

  // Refused acknowledgements: status 3, an unknown ticket, and a message of 32769 units.
  EXPECT_EQ(ack(h, load, 3), 0);
  EXPECT_EQ(ack(h, 99, 0), 0);
  EXPECT_EQ(ack(h, load, 1, std::u16string(32769, u'm')), 0);
  EXPECT_EQ(ack(h, load, 0), 1);
  // Value 2 turns 1 once the kind 1 effect is acknowledged, and the plan it carried no longer
  // reads.
  EXPECT_EQ(video_editor_value(h, 2), 1);
  EXPECT_EQ(video_media_plan_value(plan, 0), -1);
}

TEST_F(VideoEditor, CommittedEditsQueueLoadSaveAndThenTheSeek) {
  const int32_t h = open(kMedia);
  settle(h);
  // The expected revision must match the current one, 0 here; the commit moves the editor to
  // revision 1.
  ASSERT_EQ(command(h, uR"({"expectedRevision":0,"requestId":"editor-ui-1","op":{"type":"mute","muted":true}})"), 1);
  EXPECT_EQ(video_editor_number(h, 0), 1);
  EXPECT_EQ(video_editor_value(h, 6), 2);
  EXPECT_EQ(video_editor_value(h, 1), 1);
  // Value 2 drops back to 0 because the new revision's media is not loaded yet.
  EXPECT_EQ(video_editor_value(h, 2), 0);
  EXPECT_NE(editor_text(h, 1).find(u"\"muted\":true"), std::u16string::npos);
  const auto [load, load_kind] = next(h);
  const auto [save, save_kind] = next(h);
  EXPECT_EQ(load_kind, 1);
  EXPECT_EQ(save_kind, 2);
  // The kind 3 effect is not queued until the kind 1 effect for the new revision is acknowledged.
  EXPECT_EQ(video_editor_take_effect(h), 0);
  EXPECT_EQ(ack(h, load, 0), 1);
  const auto [seek, seek_kind] = next(h);
  EXPECT_EQ(seek_kind, 3);
  EXPECT_EQ(video_editor_effect_number(h, seek), 0);
  // A refused edit shows its reason and changes nothing.
  EXPECT_EQ(command(h, uR"({"expectedRevision":0,"type":"mute","muted":false})"), 0);
  EXPECT_EQ(editor_text(h, 2), u"项目已更新，请读取最新版本后重试。");
  EXPECT_EQ(video_editor_number(h, 0), 1);
}

TEST_F(VideoEditor, ProjectMuteActivationCommitsTheEdit) {
  const int32_t h = open(kMedia);
  settle(h);
  // The frame is rendered before the activation event, as in the export test.
  take(video_editor_frame(h, 720, 480));
  ASSERT_EQ(event(h, uR"({"type":"activate","id":"project-mute"})"), 1);
  ASSERT_EQ(video_editor_number(h, 0), 1);
  EXPECT_EQ(video_editor_value(h, 6), 2);
  // The project session (0) replays the very request the editor made: any other request
  // with expectedRevision 0 would now be refused.
  CoreString request = text(uR"({"expectedRevision":0,"requestId":"editor-ui-1","op":{"type":"mute","muted":true}})");
  // Session 0 is the project this editor opened, the first since core_init.
  const std::u16string replay = take(video_project_command(0, request));
  core_release(request);
  EXPECT_EQ(replay.rfind(u"{\"ok\":true,\"session\":0,\"revision\":1,", 0), 0u) << narrow(replay);
  const auto [load, load_kind] = next(h);
  EXPECT_EQ(load_kind, 1);
  // Again a kind 1 and a kind 2 effect are queued, and the kind 3 waits for the first to be
  // acknowledged.
  EXPECT_EQ(next(h).second, 2);
  EXPECT_EQ(video_editor_take_effect(h), 0);
  EXPECT_EQ(ack(h, load, 0), 1);
  const auto [seek, seek_kind] = next(h);
  EXPECT_EQ(seek_kind, 3);
  EXPECT_EQ(video_editor_effect_number(h, seek), 0);
}

TEST_F(VideoEditor, PlaybackReportsAndMediaFailures) {
  const int32_t h = open(kMedia);
  settle(h);
  // Accepted for generation 1, the one the open started with; value 5 then reads 1.
  EXPECT_EQ(video_editor_playback(h, 1, 1, 1500), 1);
  EXPECT_EQ(video_editor_value(h, 5), 1);
  // Generation 0 is not current and is refused, as is a position of 604800001.
  EXPECT_EQ(video_editor_playback(h, 0, 1, 10), 0);
  EXPECT_EQ(video_editor_playback(h, 1, 1, 604800001), 0);
  ASSERT_EQ(command(h, uR"({"expectedRevision":0,"type":"mute","muted":true})"), 1);
  EXPECT_EQ(video_editor_playback(h, 2, 1, 10), 0);  // the load of the new revision is queued
  settle(h);
  // After settle, the kind 1 effect for revision 1 is done and generation 2 is current.
  EXPECT_EQ(video_editor_playback(h, 2, 1, 10), 1);
  const std::u16string waveform = uR"({"type":"waveform","durationMs":3000,"peaks":[0.25,1]})";
  CoreString w = text(waveform);
  // A waveform whose durationMs matches the source's 3000 is accepted.
  EXPECT_EQ(video_editor_waveform(h, w), 1);
  core_release(w);
  w = text(uR"({"type":"waveform","durationMs":2999,"peaks":[]})");
  // 2999 ms with no peaks is refused.
  EXPECT_EQ(video_editor_waveform(h, w), 0);
  core_release(w);

  // An empty message is replaced by "Media playback failed", and value 6 becomes 3.
  EXPECT_EQ(media_failed(h, 2, u""), 1);
  EXPECT_EQ(editor_text(h, 2), u"Media playback failed");
  EXPECT_EQ(video_editor_value(h, 6), 3);
  // The same generation cannot fail twice, and the failure queues no effect.
  EXPECT_EQ(media_failed(h, 2, u""), 0);
  EXPECT_EQ(video_editor_take_effect(h), 0);
  // Retrying queues a new kind 1 effect.
  EXPECT_EQ(video_editor_retry(h), 1);
  EXPECT_EQ(next(h).second, 1);
}

TEST_F(VideoEditor, ExportActivationRunsTheExportAndAForcedCloseCancelsIt) {
  const int32_t h = open(kMedia);
  settle(h);
  take(video_editor_frame(h, 720, 480));
  ASSERT_EQ(event(h, uR"({"type":"activate","id":"export"})"), 1);
  // Value 3 reads 1 once the export has been activated.
  EXPECT_EQ(video_editor_value(h, 3), 1);
  // A forced close is refused while the export's kind 6 effect waits, both before and after it is
  // taken.
  EXPECT_EQ(video_editor_request_close(h, 1), 0);
  const auto [choose, choose_kind] = next(h);
  ASSERT_EQ(choose_kind, 6);
  EXPECT_EQ(video_editor_request_close(h, 1), 0);
  // An empty destination is refused; the source path is accepted as an answer but rejected with
  // the message below.
  EXPECT_EQ(ack(h, choose, 0, u""), 0);
  EXPECT_EQ(ack(h, choose, 0, kMedia), 1);
  EXPECT_EQ(editor_text(h, 2), u"Choose a destination different from the original recording");

  ASSERT_EQ(event(h, uR"({"type":"activate","id":"export"})"), 1);
  // Activating again and answering with another path queues the kind 7 export effect carrying that
  // path.
  EXPECT_EQ(ack(h, next(h).first, 0, u"/out/clip.mp4"), 1);
  const auto [exported, export_kind] = next(h);
  ASSERT_EQ(export_kind, 7);
  EXPECT_EQ(effect_text(h, exported), u"/out/clip.mp4");
  // Progress 1.5 is refused and 0.25 accepted.
  EXPECT_EQ(video_editor_export_progress(h, exported, 1.5), 0);
  EXPECT_EQ(video_editor_export_progress(h, exported, 0.25), 1);

  // With the export running, a forced close is accepted and queues a kind 8 effect naming the
  // export's ticket.
  EXPECT_EQ(video_editor_request_close(h, 1), 1);
  const auto [cancel, cancel_kind] = next(h);
  ASSERT_EQ(cancel_kind, 8);
  EXPECT_EQ(video_editor_effect_number(h, cancel), exported);
  EXPECT_EQ(ack(h, cancel, 0), 1);
  // The export is acknowledged with status 2 after its cancel.
  EXPECT_EQ(ack(h, exported, 2), 1);
  // Only then does the kind 9 close effect come; acknowledging it moves value 0 to 3.
  const auto [close, close_kind] = next(h);
  ASSERT_EQ(close_kind, 9);
  EXPECT_EQ(ack(h, close, 0), 1);
  EXPECT_EQ(video_editor_value(h, 0), 3);
  EXPECT_EQ(video_editor_take_effect(h), 0);
  // A closed editor renders an empty frame and can be released.
  EXPECT_EQ(take(video_editor_frame(h, 720, 480)), u"");
  EXPECT_EQ(video_editor_release(h), 1);
}

TEST_F(VideoEditor, DraftsSavesAndClosing) {
  const int32_t fresh = open(kMedia);
  // Editor text 1 is the document, reused below as a stored draft.
  const std::u16string document = editor_text(fresh, 1);

  const int32_t stored = open(kMedia, document);
  // Opening from the stored draft leaves value 1 at 0 and queues only the load, no save.
  EXPECT_EQ(video_editor_value(stored, 1), 0);
  EXPECT_EQ(next(stored).second, 1);
  EXPECT_EQ(video_editor_take_effect(stored), 0);

  const int32_t unsaved = open(kMedia, document, true);
  // The same draft opened as unsaved sets value 1 and queues a save as well.
  EXPECT_EQ(video_editor_value(unsaved, 1), 1);
  const auto [load, load_kind] = next(unsaved);
  EXPECT_EQ(load_kind, 1);
  const auto [save, save_kind] = next(unsaved);
  EXPECT_EQ(save_kind, 2);
  EXPECT_EQ(ack(unsaved, load, 0), 1);

  // A failed save during a close reopens the editor; its message outranks a later media one.
  EXPECT_EQ(video_editor_request_close(unsaved, 0), 1);
  EXPECT_EQ(video_editor_value(unsaved, 0), 2);
  // The failed save puts value 0 back to 1 and shows its message.
  EXPECT_EQ(ack(unsaved, save, 1, u"磁盘已满"), 1);
  EXPECT_EQ(video_editor_value(unsaved, 0), 1);
  EXPECT_EQ(editor_text(unsaved, 2), u"磁盘已满");
  // The later media failure is accepted but leaves the save's message in place.
  EXPECT_EQ(media_failed(unsaved, 1, u"decoder"), 1);
  EXPECT_EQ(editor_text(unsaved, 2), u"磁盘已满");
  const std::u16string state = take(video_editor_state(unsaved));
  EXPECT_TRUE(ends_with(state, u"\"error\":\"磁盘已满\"}"));

  // Closed once the save went through; then released.
  EXPECT_EQ(video_editor_release(unsaved), 0);
  EXPECT_EQ(video_editor_request_close(unsaved, 0), 1);
  // settle runs the save and the close effect, so the editor ends closed with value 1 back at 0.
  settle(unsaved);
  EXPECT_EQ(video_editor_value(unsaved, 0), 3);
  EXPECT_EQ(video_editor_value(unsaved, 1), 0);
  EXPECT_EQ(video_editor_release(unsaved), 1);
  // After release, the number no longer names an editor.
  EXPECT_EQ(video_editor_value(unsaved, 0), -1);
}

TEST_F(VideoEditor, PathsAndTheEditorCap) {
  // The length form of the constructor keeps the embedded NUL that a plain literal would stop at.
  // Refused: an empty path, one with a NUL, and one of 32769 units.
  for (const std::u16string &path : {std::u16string(), std::u16string(u"/a\0b", 4), std::u16string(32769, u'p')}) {
    EXPECT_EQ(open(path), 0);
  }
  // The refused opens took no project session, so this one is 0.
  EXPECT_EQ(next_project_session().rfind(u"{\"ok\":true,\"session\":0,", 0), 0u);
  // A path of 32768 units is accepted.
  EXPECT_EQ(open(std::u16string(32768, u'p')), 1);
  for (int32_t expected = 2; expected <= 16; ++expected) EXPECT_EQ(open(kMedia), expected);
  // Sixteen editors are live, so a seventeenth is refused.
  EXPECT_EQ(open(kMedia), 0);
  // Session 0 went to the probe above and 1 to 16 went to the editors, so the next is 17; the
  // refused open took none.
  EXPECT_EQ(next_project_session().rfind(u"{\"ok\":true,\"session\":17,", 0), 0u);
}

}  // namespace

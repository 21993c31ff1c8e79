// Video project sessions and media plans through the public interface.
#include <gtest/gtest.h>

#include <string>

#include "blackbox.h"

using namespace blackbox;

namespace {

// Widens each byte to one char16_t, so only ASCII text comes through unchanged; every JSON string
// these tests build passes through here.
std::u16string u16(const std::string &ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// One clip object; group "" for none.
std::u16string clip(const std::string &id, const std::string &group, long long source_start, long long source_end,
                    long long start, long long duration) {
  // The clip kind comes from the first character of the id: "a1" gives audio and anything else
  // gives video. An empty group writes JSON null. The id must not be empty, because id[0] is read.
  return u16("{\"id\":\"" + id + "\",\"kind\":\"" + (id[0] == 'a' ? "audio" : "video") + "\",\"sourceStartTicks\":" +
             std::to_string(source_start) + ",\"sourceEndTicks\":" + std::to_string(source_end) +
             ",\"startTicks\":" + std::to_string(start) + ",\"durationTicks\":" + std::to_string(duration) +
             ",\"linkGroup\":" + (group.empty() ? "null" : "\"" + group + "\"") + "}");
}

// A 100,000 ms, 1920 x 1080 source with audio, shared by most tests as both the opened source and
// the draft's embedded source.
const char16_t kSource[] = uR"({"durationMs":100000,"width":1920,"height":1080,"hasAudio":true})";

// Builds a schema 2 draft with a fixed 90,000 timebase, 30 fps and revision 0. At these settings
// one frame is 3,000 ticks. `muted` is spliced in unquoted, so it must already be a JSON literal.
std::u16string document(const std::u16string &clips, int next_id, std::u16string_view muted = u"false") {
  return uR"({"schemaVersion":2,"timebase":90000,"frameRate":{"num":30,"den":1},"source":)" + std::u16string(kSource) +
         u",\"clips\":[" + clips + u"],\"crop\":null,\"muted\":" + std::u16string(muted) +
         u",\"preset\":\"share\",\"nextId\":" + u16(std::to_string(next_id)) + u",\"revision\":0}";
}

// SetUp runs core_init before every test. Each test expects its first session to be 0 and its
// first media plan to be 1, so numbering restarts there.
class VideoProject : public ::testing::Test {
 protected:
  void SetUp() override { core_init(); }

  // Both arguments are wrapped as CoreStrings for the call and released only after the reply has
  // been taken.
  static std::u16string open(std::u16string_view source, std::u16string_view draft) {
    CoreString s = text(source);
    CoreString d = text(draft);
    std::u16string reply = take(video_project_open(s, d));
    core_release(d);
    core_release(s);
    return reply;
  }
  static std::u16string command(int32_t session, std::u16string_view request) {
    CoreString r = text(request);
    std::u16string reply = take(video_project_command(session, r));
    core_release(r);
    return reply;
  }
  static std::u16string snapshot(int32_t session) { return take(video_project_snapshot(session)); }
  // A substring test, used where a full reply is too long to spell out or only one part matters.
  static bool has(const std::u16string &reply, std::u16string_view part) {
    return reply.find(part) != std::u16string::npos;
  }
  // Builds the exact error envelope. Code and message are inserted without escaping, so neither
  // may contain a quote.
  static std::u16string failure(std::u16string_view code, std::u16string_view message) {
    return u"{\"ok\":false,\"error\":{\"code\":\"" + std::u16string(code) + u"\",\"message\":\"" +
           std::u16string(message) + u"\"}}";
  }
};

// An empty draft yields a default project: a linked a1/v1 pair over the whole source. 2,345 ms is
// 211,050 ticks, which is 70.35 frames of 3,000. The clips stop at 70 whole frames, 210,000. The
// plan lists video and audio apart, and nextId is 2.
TEST_F(VideoProject, NewProjectsAndSessionNumbers) {
  const std::u16string source = uR"({"durationMs":2345,"width":800,"height":600,"hasAudio":true})";
  const std::u16string a1 = clip("a1", "g1", 0, 210000, 0, 210000);
  const std::u16string v1 = clip("v1", "g1", 0, 210000, 0, 210000);
  EXPECT_EQ(open(source, u""),
            uR"({"ok":true,"session":0,"revision":0,"document":{"schemaVersion":2,"timebase":90000,"frameRate":{"num":30,"den":1},"source":)" +
                source + u",\"clips\":[" + a1 + u"," + v1 +
                uR"(],"crop":null,"muted":false,"preset":"share","nextId":2,"revision":0},"plan":{"schemaVersion":2,"timebase":90000,"frameRate":{"num":30,"den":1},"source":)" +
                source + uR"(,"outputDurationTicks":210000,"video":[)" + v1 + u"],\"audio\":[" + a1 +
                uR"(],"crop":null,"muted":false,"preset":"share"},"canUndo":false,"canRedo":false})");
  EXPECT_TRUE(has(open(source, u""), u"{\"ok\":true,\"session\":1,"));
  // A draft that lacks timebase is refused, and so is a source without width.
  EXPECT_EQ(open(source, u"{\"schemaVersion\":2}"), failure(u"invalid_input", u"timebase must be a number"));
  EXPECT_EQ(open(u"{\"durationMs\":2345}", u""), failure(u"invalid_input", u"width must be a number"));
  // The two refused opens used no number, so this open gets 2.
  EXPECT_TRUE(has(open(source, u""), u"{\"ok\":true,\"session\":2,"));
  // Closing the same session twice is accepted. Afterwards only an error comes back for it.
  video_project_close(2);
  video_project_close(2);
  EXPECT_EQ(snapshot(2), failure(u"unknown_session", u"Project session has closed"));
  // Closed numbers are not reused: the next open gets 3, not 2.
  EXPECT_TRUE(has(open(source, u""), u"{\"ok\":true,\"session\":3,"));
}

// The draft has reordered keys, unknown nested keys (note, codec, label) and clips out of order.
// The reply writes keys in fixed order, drops those nested keys and uses the source passed to
// open. Clips come back as a1, v1, v2, and revision 5 is kept.
TEST_F(VideoProject, DraftsAreAnsweredInNormalForm) {
  const std::u16string draft =
      uR"({"schemaVersion":2, "timebase":90000, "frameRate":{"den":1,"num":30,"note":"x"},)"
      uR"("source":{"hasAudio":true,"durationMs":100000,"width":1920,"height":1080,"codec":"h264"},)"
      uR"("clips":[)" + clip("v2", "", 90000, 180000, 90000, 90000) + u"," + clip("v1", "g1", 0, 90000, 0, 90000) + u"," +
      clip("a1", "g1", 0, 90000, 0, 90000) +
      uR"(],"crop":{"width":640,"height":360,"x":8,"y":6,"label":"a"},"muted":false,"preset":"quality","nextId":3,"revision":5})";
  std::u16string reply = open(kSource, draft);
  EXPECT_TRUE(has(reply, u"{\"ok\":true,\"session\":0,\"revision\":5,\"document\":{\"schemaVersion\":2,\"timebase\":90000,"
                         u"\"frameRate\":{\"num\":30,\"den\":1},\"source\":" + std::u16string(kSource) + u",\"clips\":[" +
                         clip("a1", "g1", 0, 90000, 0, 90000) + u"," + clip("v1", "g1", 0, 90000, 0, 90000) + u"," +
                         clip("v2", "", 90000, 180000, 90000, 90000) +
                         uR"(],"crop":{"x":8,"y":6,"width":640,"height":360},"muted":false,"preset":"quality","nextId":3,"revision":5},)"))
      << narrow(reply);

  // An unknown top-level field is refused with unsupported_field, unlike the unknown nested fields
  // above.
  std::u16string zeta = draft;
  zeta.insert(1, u"\"zeta\":1,");
  EXPECT_EQ(open(kSource, zeta), failure(u"unsupported_field", u"当前版本无法保留项目字段：zeta"));
  std::u16string large = draft;
  // Spaces are inserted right after the opening brace, which keeps the JSON valid. They pad the
  // draft to 524,289 UTF-16 units, one past 524,288, and that size is refused.
  large.insert(1, 524289 - draft.size(), u' ');
  EXPECT_EQ(open(kSource, large), failure(u"invalid_input", u"Project is too large"));
  // Refused opens used no number.
  EXPECT_TRUE(has(open(kSource, draft), u"\"session\":1,"));
}

TEST_F(VideoProject, EditOperations) {
  // Split: the cut rounds to the frame, the pieces share the next identifier.
  EXPECT_TRUE(has(open(kSource, document(clip("v1", "g1", 0, 120000, 0, 120000) + u"," +
                                             clip("a1", "g1", 0, 120000, 0, 120000) + u"," +
                                             clip("v2", "", 0, 12001, 120000, 12000),
                                         4)),
                  u"\"session\":0,"));
  // At 30 fps, 61,400 ticks is 20.47 frames, so the cut lands on frame 20, 60,000. The linked a1
  // is split too. Both new pieces take id number 4 and group g4.
  std::u16string split = command(0, uR"({"expectedRevision":0,"type":"split","clipId":"v1","atTicks":61400})");
  EXPECT_TRUE(has(split, u"{\"ok\":true,\"session\":0,\"revision\":1,"));
  EXPECT_TRUE(has(split, u"\"clips\":[" + clip("a1", "g1", 0, 60000, 0, 60000) + u"," + clip("v1", "g1", 0, 60000, 0, 60000) +
                             u"," + clip("a4", "g4", 60000, 120000, 60000, 60000) + u"," +
                             clip("v4", "g4", 60000, 120000, 60000, 60000) + u","))
      << narrow(split);
  // Each split uses one identifier number, so nextId goes from 4 to 5.
  EXPECT_TRUE(has(split, u"\"nextId\":5,"));
  // 12,001 source ticks over four frames, cut after two: 6,000.5 rounds up.
  EXPECT_TRUE(has(command(0, uR"({"expectedRevision":1,"type":"split","clipId":"v2","atTicks":126000})"),
                  clip("v2", "", 0, 6001, 120000, 6000) + u"," + clip("v5", "", 6001, 12001, 126000, 6000)));

  // setSpeed 3/4 on a speed-2 clip: 120,000 source ticks become 159,000 output ticks, and the
  // later clip moves by the difference, 99,000.
  EXPECT_TRUE(has(open(kSource, document(clip("v1", "", 0, 120000, 0, 60000) + u"," + clip("v2", "", 0, 30000, 60000, 30000), 3)),
                  u"\"session\":1,"));
  // This request wraps the operation in "op", while the others put "type" at top level; both
  // shapes are accepted. 120,000 × 4/3 is 160,000, which is 53.33 frames; it lands on 53 frames,
  // 159,000.
  std::u16string speed = command(1, uR"({"expectedRevision":0,"op":{"type":"setSpeed","clipId":"v1","rate":{"num":3,"den":4}}})");
  EXPECT_TRUE(has(speed, clip("v1", "", 0, 120000, 0, 159000) + u"," + clip("v2", "", 0, 30000, 159000, 30000))) << narrow(speed);
  // An undo is itself a new revision, 2, not a return to 0. It restores v1's 60,000-tick duration,
  // which the trim below relies on.
  EXPECT_TRUE(has(command(1, uR"({"expectedRevision":1,"type":"undo"})"), u"\"revision\":2,"));
  // Trim keeps the speed: 150,000 source ticks at speed 2 last 75,000 ticks.
  EXPECT_TRUE(has(command(1, uR"({"expectedRevision":2,"type":"trim","clipId":"v1","sourceStartTicks":0,"sourceEndTicks":150000})"),
                  clip("v1", "", 0, 150000, 0, 75000) + u"," + clip("v2", "", 0, 30000, 75000, 30000)));

  // removeGap refuses a gap that free audio still covers.
  EXPECT_TRUE(has(open(kSource, document(clip("v1", "", 0, 30000, 0, 30000) + u"," + clip("v2", "", 0, 30000, 60000, 30000) +
                                             u"," + clip("a3", "", 0, 30000, 15000, 30000),
                                         4)),
                  u"\"session\":2,"));
  // Gap 30,000..60,000 lies between v1 and v2, but a3 covers 15,000..45,000 of it, so the ripple
  // is refused.
  EXPECT_EQ(command(2, uR"({"expectedRevision":0,"type":"removeGap","startTicks":30000,"endTicks":60000})"),
            failure(u"ambiguous_ripple", u"空隙内仍有独立音频，请先调整音频位置。"));
}

TEST_F(VideoProject, TransactionsReplaysAndHistory) {
  open(kSource, document(clip("v1", "g1", 0, 90000, 0, 90000) + u"," + clip("a1", "g1", 0, 90000, 0, 90000), 2));
  const std::u16string request = uR"({"requestId":"edit-1","expectedRevision":0,"type":"mute","muted":true})";
  // The first use of requestId edit-1 takes revision 0 to 1.
  std::u16string first = command(0, request);
  EXPECT_TRUE(has(first, u"\"revision\":1,"));
  // Replaying the same requestId with the same payload returns the stored reply byte for byte,
  // even with keys reordered, and applies nothing again; the snapshot stays at revision 1.
  EXPECT_EQ(command(0, request), first);
  EXPECT_EQ(command(0, uR"({"muted":true,"type":"mute","expectedRevision":0,"requestId":"edit-1"})"), first);
  EXPECT_TRUE(has(snapshot(0), u"\"revision\":1,"));
  // The same requestId with a different payload is refused rather than replayed.
  EXPECT_EQ(command(0, uR"({"requestId":"edit-1","expectedRevision":0,"type":"mute","muted":false})"),
            failure(u"request_id_conflict", u"requestId was already used with a different payload"));

  // A batch whose second operation fails leaves nothing of the first.
  std::u16string before = snapshot(0);
  // The "operations" array is applied as one transaction: the split of v1 succeeds but v7 is
  // unknown, so the snapshot is unchanged.
  EXPECT_EQ(command(0, uR"({"expectedRevision":1,"operations":[{"type":"split","clipId":"v1","atTicks":45000},{"type":"remove","clipId":"v7"}]})"),
            failure(u"unknown_clip", u"Clip v7 no longer exists"));
  EXPECT_EQ(snapshot(0), before);
  // Revision is 1, so a request that still expects 0 is refused as stale.
  EXPECT_EQ(command(0, uR"({"expectedRevision":0,"type":"mute","muted":false})"),
            failure(u"revision_conflict", u"项目已更新，请读取最新版本后重试。"));

  // After 101 edits exactly 100 undos succeed.
  int revision = 1;
  // Each mute expects the current revision, which rises from 1 to 102 across the 101 edits. Mute
  // values alternate, starting with false after the earlier true.
  for (int i = 0; i < 101; ++i, ++revision) {
    std::u16string edit = u"{\"expectedRevision\":" + u16(std::to_string(revision)) + u",\"type\":\"mute\",\"muted\":" +
                          (i % 2 ? u"true" : u"false") + u"}";
    ASSERT_TRUE(has(command(0, edit), u"{\"ok\":true")) << i;
  }
  int undone = 0;
  // Undo until the first refusal. Each successful undo is itself a new revision, so the expected
  // revision keeps rising.
  while (has(command(0, u"{\"expectedRevision\":" + u16(std::to_string(revision)) + u",\"type\":\"undo\"}"), u"{\"ok\":true")) {
    ++undone;
    ++revision;
  }
  // History holds only the last 100 edits, although 101 were made.
  EXPECT_EQ(undone, 100);
  EXPECT_EQ(command(0, u"{\"expectedRevision\":" + u16(std::to_string(revision)) + u",\"type\":\"undo\"}"),
            failure(u"empty_history", u"No history in this direction"));
}

// In the schema 1 draft, trim 100..2,900 ms with cut 1,000..1,500 leaves two ranges. At 90 ticks
// per ms these are 9,000..90,000 and 135,000..261,000. They are laid end to end from 0 and 81,000,
// each as a linked pair g1 and g2, so nextId is 3.
TEST_F(VideoProject, LegacyDraftMigrates) {
  std::u16string reply = open(uR"({"durationMs":3000,"width":640,"height":360,"hasAudio":true})",
                              uR"({"schemaVersion":1,"source":{"durationMs":3000,"width":640,"height":360,"hasAudio":true},)"
                              uR"("trim":{"startMs":100,"endMs":2900},"cut":{"startMs":1000,"endMs":1500},"cuts":[],)"
                              uR"("crop":null,"muted":false,"preset":"share"})");
  EXPECT_TRUE(has(reply, u"\"clips\":[" + clip("a1", "g1", 9000, 90000, 0, 81000) + u"," +
                             clip("v1", "g1", 9000, 90000, 0, 81000) + u"," + clip("a2", "g2", 135000, 261000, 81000, 126000) +
                             u"," + clip("v2", "g2", 135000, 261000, 81000, 126000) + u"],"))
      << narrow(reply);
  EXPECT_TRUE(has(reply, u"\"nextId\":3,\"revision\":0},"));
  EXPECT_TRUE(has(reply, u"{\"ok\":true,\"session\":0,\"revision\":0,"));
}

TEST_F(VideoProject, MediaPlans) {
  open(kSource, document(clip("v1", "g1", 0, 90000, 0, 90000) + u"," + clip("a1", "g1", 0, 90000, 0, 90000) + u"," +
                             clip("v2", "", 0, 30000, 90000, 30000) + u"," + clip("a3", "", 0, 30000, 90000, 30000),
                         4));
  // The first plan handle is 1, because 0 is the refusal value (see the end of this test).
  int32_t plan = video_media_plan_open(0);
  EXPECT_EQ(plan, 1);
  // Two audio clips, a1 and a3, and slot 3 reads 2; output number 0 is 120,000, where v2 and a3
  // end.
  EXPECT_EQ(video_media_plan_value(plan, 3), 2);
  EXPECT_EQ(video_media_plan_number(plan, 0), 120000);
  ASSERT_TRUE(has(command(0, uR"({"expectedRevision":0,"operations":[{"type":"mute","muted":true},{"type":"remove","clipId":"v1"}]})"),
                  u"{\"ok\":true"))
      << narrow(snapshot(0));
  // The older plan still reads the clips it was made from.
  EXPECT_EQ(video_media_plan_value(plan, 2), 2);
  // The removed v1 still answers through the plan opened before the batch.
  EXPECT_EQ(video_media_plan_clip_number(plan, 0, 0, 3), 90000);
  EXPECT_EQ(video_media_plan_clip_number(plan, 1, 1, 0), 90000);

  // Muted: the project's free audio clip is not in the plan, but still counts for the output.
  int32_t muted = video_media_plan_open(0);
  // The second plan is built from the muted, v1-less project.
  EXPECT_EQ(muted, 2);
  EXPECT_EQ(video_media_plan_value(muted, 2), 1);
  EXPECT_EQ(video_media_plan_value(muted, 3), 0);
  EXPECT_EQ(video_media_plan_value(muted, 5), 1);
  // An index past the end of a list reads -1.
  EXPECT_EQ(video_media_plan_clip_number(muted, 1, 0, 0), -1);
  EXPECT_EQ(video_media_plan_clip_number(muted, 0, 0, 0), 0);
  EXPECT_EQ(video_media_plan_number(muted, 0), 30000);
  // 1920 matches kSource's width.
  EXPECT_EQ(video_media_plan_number(muted, 4), 1920);

  // Plans 1 to 64 are all open, so a 65th open is refused with 0.
  for (int32_t next = 3; next <= 64; ++next) ASSERT_EQ(video_media_plan_open(0), next);
  EXPECT_EQ(video_media_plan_open(0), 0);
  // A double close is accepted; the closed handle then reads -1.
  video_media_plan_close(plan);
  video_media_plan_close(plan);
  EXPECT_EQ(video_media_plan_value(plan, 0), -1);
  // Closing one plan makes room, but the new handle is 65, not a reused number.
  EXPECT_EQ(video_media_plan_open(0), 65);
  // Asking for a plan of a session that was never opened returns 0.
  EXPECT_EQ(video_media_plan_open(7), 0);
}

}  // namespace

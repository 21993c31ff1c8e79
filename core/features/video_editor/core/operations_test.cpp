/*
 * Table-driven tests of apply_operation. Each Case builds a project from a compact clip list,
 * applies a JSON array of operations in order, and compares either the clips in time order or the
 * first refusal, given as "code message". Clip text reads
 * id:link:sourceStart-sourceEnd@start+duration, with "-" for no link. run also checks the
 * identifier counter when a case gives one.
 */
#include "features/video_editor/core/operations.h"

#include <gtest/gtest.h>

#include "features/video_editor/core/test_support.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"

namespace qs::features::video_editor::core {
namespace {

using namespace testing;
using shared::protocol::Value;

struct Case {
  const char *name;
  const char *clips;
  // The project's identifier counter, handed to document_text when the fixture is built.
  int next_id;
  const char *operations;  // a JSON array, applied in order
  const char *expected;    // clips in time order, or "code message"
  int cell = 0;            // the identifier counter afterwards, when not 0
  // A case may give its own source JSON, as "rounds past the source" does to shorten the source.
  const char *source = kSource;
};

// Applies the operations to the project of the clips; answers the clips or the first refusal.
std::string outcome(const Case &c, int64_t *cell) {
  // The source, the document and the loaded project are built the same way a real load would build
  // them.
  auto source_object = shared::protocol::request_object(utf16(c.source));
  auto source = source_metadata(*source_object);
  auto document = document_object(document_text(c.clips, c.next_id, c.source));
  auto loaded = read_project(*source, *document);
  // A fixture that fails to load is reported as text, so the case fails with the reason.
  if (!loaded) return "bad fixture: " + error_of(loaded.error());
  *cell = loaded->next_id;
  auto operations = shared::protocol::parse_json(utf16(c.operations), {});
  if (!operations) return "bad operations";
  // Operations apply in order on one project. The first refusal ends the case, and the text
  // returned is only its error.
  for (const Value &operation : operations->as_array()) {
    if (auto refused = apply_operation(loaded->project, operation, *cell)) return error_of(*refused);
  }
  return clips_of(loaded->project);
}

void run(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    int64_t cell = 0;
    EXPECT_EQ(outcome(c, &cell), c.expected) << c.name;
    // A cell of 0 means the case does not check the counter.
    if (c.cell != 0) {
      EXPECT_EQ(cell, c.cell) << c.name;
    }
  }
}

// One linked video and audio pair covering 0–90000.
const char kPair[] = "v1:g1:0-90000@0+90000 a1:g1:0-90000@0+90000";
// Two linked pairs back to back, each 30000 long.
const char kTwoPairs[] =
    "v1:g1:0-30000@0+30000 a1:g1:0-30000@0+30000 v2:g2:30000-60000@30000+30000 a2:g2:30000-60000@30000+30000";
// Three unlinked video clips back to back.
const char kThree[] = "v1:-:0-30000@0+30000 v2:-:30000-60000@30000+30000 v3:-:60000-90000@60000+30000";

TEST(EditOperations, Split) {
  // When audio and video share a start, audio is listed first in time order.
  const char *halves =
      "a1:g1:0-45000@0+45000 v1:g1:0-45000@0+45000 a2:g2:45000-90000@45000+45000 v2:g2:45000-90000@45000+45000";
  // The split point is rounded: 44000 goes to 45000, 2999 to 3000, 61400 to 60000, while 1400 goes
  // to 0 and leaves nothing before the cut. One counter value names both new pieces and their new
  // group (4 here), and the counter goes from 4 to 5. At speed 2, the cut at output 30000 falls at
  // source 60000. An odd source length of 12001 puts the source cut at 6001.
  run({
      {"linked pair", kPair, 2, R"([{"type":"split","clipId":"v1","atTicks":45000}])", halves, 3},
      {"rounded to the frame", kPair, 2, R"([{"type":"split","clipId":"a1","atTicks":44000}])", halves, 3},
      {"2999 rounds to one frame", kPair, 2, R"([{"type":"split","clipId":"v1","atTicks":2999}])",
       "a1:g1:0-3000@0+3000 v1:g1:0-3000@0+3000 a2:g2:3000-90000@3000+87000 v2:g2:3000-90000@3000+87000"},
      {"1400 rounds to the start", kPair, 2, R"([{"type":"split","clipId":"v1","atTicks":1400}])",
       "too_short Split must leave at least one output frame on both sides"},
      {"one counter for both pieces and the group", "v1:g1:0-120000@0+120000 a1:g1:0-120000@0+120000", 4,
       R"([{"type":"split","clipId":"v1","atTicks":61400}])",
       "a1:g1:0-60000@0+60000 v1:g1:0-60000@0+60000 a4:g4:60000-120000@60000+60000 v4:g4:60000-120000@60000+60000", 5},
      {"speed 2 keeps its speed", "v1:-:0-180000@0+90000", 2, R"([{"type":"split","clipId":"v1","atTicks":30000}])",
       "v1:-:0-60000@0+30000 v2:-:60000-180000@30000+60000"},
      {"source cut rounds halves upward", "v1:-:0-12001@0+12000", 2, R"([{"type":"split","clipId":"v1","atTicks":6000}])",
       "v1:-:0-6001@0+6000 v2:-:6001-12001@6000+6000"},
      {"source piece below a frame", "v1:-:0-3000@0+12000", 2, R"([{"type":"split","clipId":"v1","atTicks":3000}])",
       "too_short Split must leave at least one source frame on both sides"},
      {"linked clip alone", kPair, 2, R"([{"type":"split","clipId":"v1","atTicks":45000,"linked":false}])",
       "linked_clip 请先解除音画联动，再单独编辑这个片段。"},
      {"after unlink only the named clip", kPair, 2,
       R"([{"type":"unlink","clipId":"a1"},{"type":"split","clipId":"v1","atTicks":45000,"linked":false}])",
       "a1:-:0-90000@0+90000 v1:-:0-45000@0+45000 v2:-:45000-90000@45000+45000", 3},
      {"identifier space", "v1:-:0-90000@0+90000", 999999999, R"([{"type":"split","clipId":"v1","atTicks":45000}])",
       "id_limit Project identifier space exhausted"},
      {"position not a number", kPair, 2, R"([{"type":"split","clipId":"v1","atTicks":"45000"}])",
       "invalid_input atTicks must be finite and within range"},
  });
}

TEST(EditOperations, SpeedAndTrim) {
  // Rate 2 halves 90000 to 45000. Rate 3/4 on 120000 source ticks gives 160000, which rounds to
  // 159000, and v2 moves from 60000 to 159000. A target of 44000 rounds to 45000. Trimming at
  // speed 2 to source 30000–180000 gives 150000 / 2 = 75000. A bound left unchanged (1234) is
  // kept, while the new end 61234 rounds to 60000. Free audio at 60000–90000 straddles the trimmed
  // range 45000–90000, so it is refused.
  run({
      {"rate 2", "v1:-:0-90000@0+90000", 2, R"([{"type":"setSpeed","clipId":"v1","rate":{"num":2,"den":1}}])",
       "v1:-:0-90000@0+45000"},
      {"rate 3/4 ripples by the change", "v1:-:0-120000@0+60000 v2:-:0-30000@60000+30000", 3,
       R"([{"type":"setSpeed","clipId":"v1","rate":{"num":3,"den":4}}])", "v1:-:0-120000@0+159000 v2:-:0-30000@159000+30000"},
      {"rate out of range", "v1:-:0-90000@0+90000", 2, R"([{"type":"setSpeed","clipId":"v1","rate":{"num":5,"den":1}}])",
       "unsupported_speed 片段速度须在 0.25–4 倍之间。"},
      {"below one frame", "v1:-:0-3000@0+3000", 2, R"([{"type":"setSpeed","clipId":"v1","rate":{"num":4,"den":1}}])",
       "too_short 此速度会使片段不足一帧，请降低速度。"},
      {"linked audio may not slow down", kPair, 2, R"([{"type":"setSpeed","clipId":"v1","rate":{"num":1,"den":2}}])",
       "unsupported_audio_slowdown 有声慢放暂不支持，可先解除关联并保留原速音频"},
      {"target duration on the grid", "v1:-:0-90000@0+90000", 2,
       R"([{"type":"setSpeed","clipId":"v1","targetDurationTicks":44000}])", "v1:-:0-90000@0+45000"},
      {"rate and target", "v1:-:0-90000@0+90000", 2,
       R"([{"type":"setSpeed","clipId":"v1","targetDurationTicks":45000,"rate":{"num":2,"den":1}}])",
       "invalid_input Provide rate or targetDurationTicks, exclusively"},
      {"trim keeps speed 2", "v1:-:0-180000@0+90000", 2,
       R"([{"type":"trim","clipId":"v1","sourceStartTicks":30000,"sourceEndTicks":180000}])", "v1:-:30000-180000@0+75000"},
      {"trim end rounds to 0", "v1:-:0-180000@0+90000", 2,
       R"([{"type":"trim","clipId":"v1","sourceStartTicks":0,"sourceEndTicks":1000}])",
       "too_short Trim must retain at least one source frame"},
      {"half an output frame", "v1:-:0-180000@0+90000", 2,
       R"([{"type":"trim","clipId":"v1","sourceStartTicks":0,"sourceEndTicks":3000}])",
       "too_short Trim must retain at least one output frame"},
      {"an unchanged bound stays off the grid", "v1:-:1234-91234@0+90000", 2,
       R"([{"type":"trim","clipId":"v1","sourceStartTicks":1234,"sourceEndTicks":61234}])", "v1:-:1234-60000@0+60000"},
      {"trim moves later clips", "v1:-:0-90000@0+90000 v2:-:0-90000@90000+90000", 3,
       R"([{"type":"trim","clipId":"v1","sourceStartTicks":0,"sourceEndTicks":45000}])",
       "v1:-:0-45000@0+45000 v2:-:0-90000@45000+90000"},
      {"trim of a pair", kPair, 2, R"([{"type":"trim","clipId":"a1","sourceStartTicks":30000,"sourceEndTicks":90000}])",
       "a1:g1:30000-90000@0+60000 v1:g1:30000-90000@0+60000"},
      {"free audio across the trimmed range", "v1:-:0-90000@0+90000 v2:-:0-90000@90000+90000 a3:-:0-30000@60000+30000",
       4, R"([{"type":"trim","clipId":"v1","sourceStartTicks":0,"sourceEndTicks":45000}])",
       "ambiguous_ripple 独立音频跨过编辑范围，请关闭合拢或先调整音频位置。"},
      {"rounds past the source", "v1:-:0-90000@0+90000", 2,
       R"([{"type":"trim","clipId":"v1","sourceStartTicks":0,"sourceEndTicks":91700}])",
       "invalid_input sourceEndTicks rounds outside the supported range", 0,
       R"({"durationMs":1020,"width":640,"height":360,"hasAudio":true})"},
  });
}

TEST(EditOperations, RemoveMoveAndOffset) {
  // Removing v1 from kTwoPairs also removes a1, and the second pair moves back to 0. Free audio at
  // 30000–60000 sits inside the removed 0–90000, so ripple refuses it, while ripple false keeps
  // every position. In "audio across the insertion point", closing v1's hole puts v2 at 0 and a3
  // at 15000–45000, and the insertion point is 30000, which a3 straddles. An offset of -31000
  // brings a2 to 0, while -33000 would put it before 0.
  run({
      {"remove the only video", "v1:-:0-90000@0+90000", 2, R"([{"type":"remove","clipId":"v1"}])",
       "empty_output 至少保留一个视频片段。"},
      {"remove a pair closes the hole", kTwoPairs, 3, R"([{"type":"remove","clipId":"v1"}])",
       "a2:g2:30000-60000@0+30000 v2:g2:30000-60000@0+30000"},
      {"free audio under a removed clip", "v1:-:0-90000@0+90000 v2:-:0-90000@90000+90000 a3:-:0-30000@30000+30000", 4,
       R"([{"type":"remove","clipId":"v1"}])", "ambiguous_ripple 独立音频跨过编辑范围，请关闭合拢或先调整音频位置。"},
      {"without ripple", "v1:-:0-90000@0+90000 v2:-:0-90000@90000+90000 a3:-:0-30000@30000+30000", 4,
       R"([{"type":"remove","clipId":"v1","ripple":false}])", "a3:-:0-30000@30000+30000 v2:-:0-90000@90000+90000"},
      {"move to the end", kTwoPairs, 3, R"([{"type":"move","clipId":"a1","beforeClipId":null}])",
       "a2:g2:30000-60000@0+30000 v2:g2:30000-60000@0+30000 a1:g1:0-30000@30000+30000 v1:g1:0-30000@30000+30000"},
      {"move before another clip", kThree, 4, R"([{"type":"move","clipId":"v3","beforeClipId":"v1"}])",
       "v3:-:60000-90000@0+30000 v1:-:0-30000@30000+30000 v2:-:30000-60000@60000+30000"},
      {"before its own partner", kTwoPairs, 3, R"([{"type":"move","clipId":"v1","beforeClipId":"a1"}])",
       "a1:g1:0-30000@0+30000 v1:g1:0-30000@0+30000 a2:g2:30000-60000@30000+30000 v2:g2:30000-60000@30000+30000"},
      {"before audio of another pair", kTwoPairs, 3, R"([{"type":"move","clipId":"v1","beforeClipId":"a2"}])",
       "invalid_move Move target must be on the same track"},
      {"free audio reordered", "v1:-:0-30000@0+30000 a2:-:0-30000@0+30000", 3,
       R"([{"type":"move","clipId":"a2","beforeClipId":null}])",
       "independent_audio_move 独立音频请使用时间偏移，不参与视频重排。"},
      {"free audio positioned", "v1:-:0-30000@0+30000 a2:-:0-30000@0+30000", 3,
       R"([{"type":"move","clipId":"a2","startTicks":44000}])", "v1:-:0-30000@0+30000 a2:-:0-30000@45000+30000"},
      {"audio across the insertion point", "v1:-:0-30000@0+30000 v2:-:0-30000@30000+30000 a3:-:0-30000@45000+30000", 4,
       R"([{"type":"move","clipId":"v1","beforeClipId":null}])", "ambiguous_ripple 独立音频跨过插入位置，请先调整音频位置。"},
      {"both modes", kThree, 4, R"([{"type":"move","clipId":"v1","startTicks":0,"beforeClipId":null}])",
       "invalid_input Provide startTicks or beforeClipId, exclusively"},
      {"position onto another clip", kThree, 4, R"([{"type":"move","clipId":"v1","startTicks":30000}])",
       "overlap 视频片段不能重叠，请调整位置。"},
      {"offset free audio", "v1:-:0-30000@0+30000 a2:-:0-30000@30000+30000", 3,
       R"([{"type":"offset","clipId":"a2","deltaTicks":-31000}])", "a2:-:0-30000@0+30000 v1:-:0-30000@0+30000"},
      {"offset before zero", "v1:-:0-30000@0+30000 a2:-:0-30000@30000+30000", 3,
       R"([{"type":"offset","clipId":"a2","deltaTicks":-33000}])",
       "invalid_clip Clip bounds must preserve at least one source/output frame and the output grid"},
      {"offset of linked audio", kPair, 2, R"([{"type":"offset","clipId":"a1","deltaTicks":3000}])",
       "linked_audio Offset requires an unlinked audio clip"},
  });
}

TEST(EditOperations, GapsAndDispatch) {
  // Video 0–30000 and 60000–90000, leaving a gap from 30000 to 60000.
  const char *gap = "v1:-:0-30000@0+30000 v2:-:30000-60000@60000+30000";
  // The first removeGap moves v2 to 30000, so the same request a second time finds no gap. With v1
  // at 30000, a gap from 0 to 30000 closes. Audio at 39000–42000 lies inside the gap. An unknown
  // type with a valid clip reports invalid_command, but without clipId the clip error comes first.
  run({
      {"close a gap", gap, 3, R"([{"type":"removeGap","startTicks":30000,"endTicks":60000}])",
       "v1:-:0-30000@0+30000 v2:-:30000-60000@30000+30000"},
      {"the gap is gone", gap, 3,
       R"([{"type":"removeGap","startTicks":30000,"endTicks":60000},{"type":"removeGap","startTicks":30000,"endTicks":60000}])",
       "invalid_gap 空隙已改变，请重新选择。"},
      {"gap before the first clip", "v1:-:0-30000@30000+30000", 2, R"([{"type":"removeGap","startTicks":0,"endTicks":30000}])",
       "v1:-:0-30000@0+30000"},
      {"not a whole gap", gap, 3, R"([{"type":"removeGap","startTicks":30000,"endTicks":31500}])",
       "invalid_gap 请选择时间轴上完整的空隙。"},
      {"audio inside the gap", "v1:-:0-30000@0+30000 v2:-:30000-60000@60000+30000 a3:-:0-3000@39000+3000", 4,
       R"([{"type":"removeGap","startTicks":30000,"endTicks":60000}])", "ambiguous_ripple 空隙内仍有独立音频，请先调整音频位置。"},
      {"unknown type", kPair, 2, R"([{"type":"rotate","clipId":"v1"}])", "invalid_command Unknown project edit operation"},
      {"unknown type without a clip", kPair, 2, R"([{"type":"rotate"}])", "invalid_input clipId must be text"},
      {"missing clip", kPair, 2, R"([{"type":"remove","clipId":"v9"}])", "unknown_clip Clip v9 no longer exists"},
      {"no type", kPair, 2, R"([{"clipId":"v1"}])", "invalid_input type must be text"},
      {"mute needs a boolean", kPair, 2, R"([{"type":"mute","muted":"yes"}])", "invalid_input muted must be boolean"},
      {"crop needs an object", kPair, 2, R"([{"type":"crop","crop":5}])", "invalid_input Invalid crop"},
  });
}

}  // namespace
}  // namespace qs::features::video_editor::core

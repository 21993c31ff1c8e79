/*
 * Exercises the reading and writing of project documents through small helpers. read parses a text
 * and reads it against source metadata, and refusal turns the outcome into (accepted) or the
 * error's code and message. The tests cover the round trip to the normal form, a table of
 * refusals, the speed bounds, the text length limit and identifier parsing. Documents are built
 * with document_text from compact clip specs and a nextId.
 */
#include "features/video_editor/core/document.h"

#include <gtest/gtest.h>

#include "features/video_editor/core/test_support.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"

namespace qs::features::video_editor::core {
namespace {

using namespace testing;
using shared::protocol::to_json;
using shared::protocol::Value;

// Both results are dereferenced without a check, so this expects a valid source object text.
SourceMetadata source_of(const std::string &text) {
  auto object = shared::protocol::request_object(utf16(text));
  return *source_metadata(*object);
}

shared::protocol::Result<LoadedProject> read(const std::u16string &text, const std::string &source = kSource) {
  auto document = document_object(text);
  // A parse failure is returned as it is, so syntax and size refusals never reach read_project.
  if (!document) return document.error();
  return read_project(source_of(source), *document);
}

std::string refusal(const std::u16string &text, const std::string &source = kSource) {
  auto loaded = read(text, source);
  return loaded ? "(accepted)" : error_of(loaded.error());
}

TEST(ProjectDocument, WritesTheNormalForm) {
  // Clips out of time order, spacing, and members the reader ignores inside frameRate, source
  // and crop.
  std::u16string stored = uR"({ "revision": 7, "nextId": 11, "preset": "quality", "muted": true,
    "crop": {"extra": 1, "height": 100, "width": 200, "y": 4, "x": 2},
    "clips": [
      {"linkGroup": null, "durationTicks": 3000, "startTicks": 30000, "sourceEndTicks": 3000, "sourceStartTicks": 0, "kind": "video", "id": "v10"},
      {"id": "a10", "kind": "audio", "sourceStartTicks": 0, "sourceEndTicks": 3000, "startTicks": 30000, "durationTicks": 3000, "linkGroup": null},
      {"id": "a2", "kind": "audio", "sourceStartTicks": 5, "sourceEndTicks": 3005, "startTicks": 30000, "durationTicks": 3000, "linkGroup": null},
      {"id": "v1", "kind": "video", "sourceStartTicks": 0, "sourceEndTicks": 9000, "startTicks": 0, "durationTicks": 9000, "linkGroup": "g1"},
      {"id": "a1", "kind": "audio", "sourceStartTicks": 0, "sourceEndTicks": 9000, "startTicks": 0, "durationTicks": 9000, "linkGroup": "g1"}],
    "source": {"hasAudio": true, "height": 1080, "width": 1920, "durationMs": 100000, "codec": "h264"},
    "frameRate": {"den": 1, "num": 30, "exact": "30/1"}, "timebase": 90000, "schemaVersion": 2 })";
  // ASSERT stops the test before a failed load would be dereferenced.
  auto loaded = read(stored);
  ASSERT_TRUE(loaded.ok()) << error_of(loaded.error());
  // The expected text drops the ignored members (extra, codec and exact) and sorts clips by start.
  // At equal starts, audio comes before video and numbers sort by value, so a2 comes before a10.
  EXPECT_EQ(utf8(to_json(document_json(loaded->project, loaded->next_id, loaded->revision))),
            R"({"schemaVersion":2,"timebase":90000,"frameRate":{"num":30,"den":1},)"
            R"("source":{"durationMs":100000,"width":1920,"height":1080,"hasAudio":true},"clips":[)"
            R"({"id":"a1","kind":"audio","sourceStartTicks":0,"sourceEndTicks":9000,"startTicks":0,"durationTicks":9000,"linkGroup":"g1"},)"
            R"({"id":"v1","kind":"video","sourceStartTicks":0,"sourceEndTicks":9000,"startTicks":0,"durationTicks":9000,"linkGroup":"g1"},)"
            R"({"id":"a2","kind":"audio","sourceStartTicks":5,"sourceEndTicks":3005,"startTicks":30000,"durationTicks":3000,"linkGroup":null},)"
            R"({"id":"a10","kind":"audio","sourceStartTicks":0,"sourceEndTicks":3000,"startTicks":30000,"durationTicks":3000,"linkGroup":null},)"
            R"({"id":"v10","kind":"video","sourceStartTicks":0,"sourceEndTicks":3000,"startTicks":30000,"durationTicks":3000,"linkGroup":null}],)"
            R"("crop":{"x":2,"y":4,"width":200,"height":100},"muted":true,"preset":"quality","nextId":11,"revision":7})");
}

TEST(ProjectDocument, RefusesWhatItCannotKeep) {
  // As the cases use them, clip specs read id:group:sourceStart-sourceEnd@start+duration in ticks,
  // with - for no group. The second argument to document_text is the nextId.
  const std::string pair = "v1:g1:0-90000@0+90000 a1:g1:0-90000@0+90000";
  const std::string no_audio = R"({"durationMs":100000,"width":1920,"height":1080,"hasAudio":false})";
  std::u16string base = document_text(pair, 2);
  // Only the first occurrence in base is replaced, so each case changes one spot in an otherwise
  // accepted document.
  auto replace = [&](std::u16string_view from, std::u16string_view to) {
    std::u16string text = base;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  std::string many;
  // 257 back-to-back video clips, v1 to v257, each 3,000 ticks long; nextId 258 is above all of
  // them.
  for (int i = 1; i <= 257; ++i) many += "v" + std::to_string(i) + ":-:0-3000@" + std::to_string((i - 1) * 3000) + "+3000 ";
  // Notes on the cases: clipz is caught by the member check before clips are looked for, and g0
  // fails as a number, not as a prefix. Off the grid: 1,500 ticks is half of a 3,000-tick frame at
  // 90,000 ticks per second and 30 fps. Overlap: v2 starts at 27,000, before v1 ends at 30,000.
  // Audio slowdown: a2 plays 29,999 source ticks over 30,000 output ticks.
  struct Case {
    const char *name;
    std::u16string text;
    std::string source;
    const char *expected;
  } cases[] = {
      {"extra member", replace(u"{\"schemaVersion\"", u"{\"title\":\"x\",\"schemaVersion\""), kSource,
       "unsupported_field 当前版本无法保留项目字段：title"},
      {"extra clip member", replace(u"\"linkGroup\":\"g1\"}", u"\"linkGroup\":\"g1\",\"speed\":1}"), kSource,
       "unsupported_field 当前版本无法保留项目字段：speed"},
      {"schema 3", replace(u"\"schemaVersion\":2", u"\"schemaVersion\":3"), kSource,
       "invalid_input schemaVersion must be an integer between 2 and 2"},
      {"frame rate", replace(u"\"num\":30", u"\"num\":25"), kSource, "invalid_input num must be an integer between 30 and 30"},
      {"other source", document_text(pair, 2, R"({"durationMs":100001,"width":1920,"height":1080,"hasAudio":true})"),
       kSource, "source_mismatch Draft source metadata does not match the opened source"},
      {"no clips", replace(u"\"clips\"", u"\"clipz\""), kSource, "unsupported_field 当前版本无法保留项目字段：clipz"},
      {"clips missing", utf16(R"({"schemaVersion":2,"timebase":90000,"frameRate":{"num":30,"den":1},"source":)" +
                              std::string(kSource) + R"(,"nextId":2,"revision":0})"),
       kSource, "invalid_input Expected at most 512 clips"},
      {"zero-padded id", replace(u"\"v1\"", u"\"v01\""), kSource, "invalid_id Invalid numeric identifier"},
      {"upper-case id", replace(u"\"v1\"", u"\"V1\""), kSource, "invalid_id Invalid v identifier"},
      {"audio id on video", replace(u"\"v1\"", u"\"a1\""), kSource, "invalid_id Invalid v identifier"},
      {"unknown kind", replace(u"\"video\"", u"\"image\""), kSource, "invalid_clip Unknown clip kind"},
      {"link missing", replace(u",\"linkGroup\":\"g1\"}", u"}"), kSource, "invalid_link linkGroup must be text or null"},
      {"link group id", replace(u"\"g1\"", u"\"g0\""), kSource, "invalid_id Invalid numeric identifier"},
      {"nextId not above", document_text(pair, 1), kSource, "invalid_input nextId must be an integer between 2 and 1000000000"},
      {"nextId at the largest id", document_text("v2:-:0-90000@0+90000", 2), kSource,
       "invalid_id nextId must exceed all identifiers"},
      {"unknown preset", replace(u"\"share\"", u"\"web\""), kSource, "invalid_input Unknown preset"},
      {"crop not an object", replace(u"\"crop\":null", u"\"crop\":5"), kSource, "invalid_input Invalid crop"},
      {"muted missing", replace(u",\"muted\":false", u""), kSource, "invalid_input muted must be boolean"},
      {"off the grid", document_text("v1:-:0-90000@1500+90000", 2), kSource,
       "invalid_clip Clip bounds must preserve at least one source/output frame and the output grid"},
      {"past the source", document_text("v1:-:0-9000003@0+3000000", 2), kSource,
       "invalid_clip Clip bounds must preserve at least one source/output frame and the output grid"},
      {"duplicate", document_text("v1:-:0-9000@0+9000 v1:-:0-9000@9000+9000", 2), kSource,
       "invalid_id Duplicate clip identifier"},
      {"overlap", document_text("v1:-:0-30000@0+30000 v2:-:0-30000@27000+30000", 3), kSource,
       "overlap 视频片段不能重叠，请调整位置。"},
      {"audio slowdown", document_text("v1:-:0-30000@0+30000 a2:-:0-29999@0+30000", 3), kSource,
       "unsupported_audio_slowdown 有声慢放暂不支持，可先解除关联并保留原速音频"},
      {"audio without audio", document_text(pair, 2, no_audio), no_audio, "invalid_clip Source has no audio"},
      {"only audio", document_text("a1:-:0-90000@0+90000", 2), kSource, "empty_output 至少保留一个视频片段。"},
      {"257 video clips", document_text(many, 258), kSource, "clip_limit At most 256 video and 256 audio clips"},
      {"lonely group", document_text("v1:g1:0-90000@0+90000", 2), kSource,
       "invalid_link A link group must contain one video and one audio clip"},
      {"group of two videos", document_text("v1:g1:0-9000@0+9000 v2:g1:0-9000@9000+9000", 3), kSource,
       "invalid_link Linked clips must retain the same source/output timing"},
      {"group out of step", document_text("v1:g1:0-9000@0+9000 a1:g1:0-9000@3000+9000", 3), kSource,
       "invalid_link Linked clips must retain the same source/output timing"},
      {"not JSON", u"{\"schemaVersion\":2,", kSource, "invalid_json Expected a valid project"},
      {"repeated key", u"{\"muted\":true,\"muted\":false}", kSource, "invalid_json Expected a valid project"},
      {"array", u"[]", kSource, "invalid_input Expected an object"},
  };
  for (const Case &c : cases) EXPECT_EQ(refusal(c.text, c.source), c.expected) << c.name;
  // Both the unchanged base and a nextId at the 1,000,000,000 bound are accepted.
  EXPECT_EQ(refusal(base), "(accepted)");
  EXPECT_EQ(refusal(document_text(pair, 1000000000)), "(accepted)");
  // More than 512 clips are refused before any is read.
  EXPECT_EQ(refusal(document_text(many + many, 258)), "invalid_input Expected at most 512 clips");
}

// Speed is source ticks over output ticks. 12,000 / 48,000 = 0.25 and 192,000 / 48,000 = 4 both
// pass, and one tick further either way fails. The last case speeds audio up to 2x, which is
// accepted, unlike a slowdown.
TEST(ProjectDocument, SpeedLimitsAllowHalfASourceTick) {
  struct Case {
    const char *clips;
    bool accepted;
  } cases[] = {
      {"v1:-:0-12000@0+48000", true},          {"v1:-:0-11999@0+48000", false},
      {"v1:-:0-192000@0+48000", true},         {"v1:-:0-192001@0+48000", false},
      {"v1:-:0-30000@0+30000 a2:-:0-60000@0+30000", true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(refusal(document_text(c.clips, 3)),
              c.accepted ? "(accepted)" : "unsupported_speed 帧量化后的片段速度超出 0.25–4 倍范围。")
        << c.clips;
  }
}

TEST(ProjectDocument, DocumentTextLimit) {
  std::u16string text = document_text("v1:-:0-90000@0+90000", 2);
  // Spaces are padded after the opening brace until the text is exactly kMaxDocumentUnits long,
  // which is still accepted.
  text.insert(1, kMaxDocumentUnits - text.size(), u' ');
  EXPECT_EQ(refusal(text), "(accepted)");
  // One more unit crosses the limit and is refused as too large.
  text.insert(1, 1, u' ');
  EXPECT_EQ(refusal(text), "invalid_input Project is too large");
}

TEST(ProjectDocument, Identifiers) {
  // ordinal never returns 0, so n of 0 marks a refused case, and message holds the expected
  // refusal text.
  struct Case {
    std::u16string_view text;
    char16_t prefix;
    int32_t n;  // 0: refused
    const char *message;
  } cases[] = {
      {u"v1", u'v', 1, ""},
      {u"a999999999", u'a', 999999999, ""},
      {u"g42", u'g', 42, ""},
      {u"v01", u'v', 0, "Invalid numeric identifier"},
      {u"v0", u'v', 0, "Invalid numeric identifier"},
      {u"v1000000000", u'v', 0, "Invalid numeric identifier"},
      {u"v+1", u'v', 0, "Invalid numeric identifier"},
      {u"v1 ", u'v', 0, "Invalid numeric identifier"},
      {u"V1", u'v', 0, "Invalid v identifier"},
      {u"v", u'v', 0, "Invalid v identifier"},
      {u"a1", u'g', 0, "Invalid g identifier"},
  };
  for (const Case &c : cases) {
    // A wrong, upper-case or bare prefix fails the prefix check. Everything after the prefix must
    // be one to nine digits with no leading zero.
    auto n = ordinal(c.text, c.prefix);
    if (c.n != 0) {
      EXPECT_TRUE(n.ok() && *n == c.n) << utf8(c.text);
    } else {
      // ASSERT ends the check before error() would be read from a successful result.
      ASSERT_FALSE(n.ok()) << utf8(c.text);
      EXPECT_EQ(utf8(n.error().message), c.message) << utf8(c.text);
    }
  }
}

}  // namespace
}  // namespace qs::features::video_editor::core

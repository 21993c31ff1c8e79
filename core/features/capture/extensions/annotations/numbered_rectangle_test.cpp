/*
 * Tests for the numbered rectangle. contribution_drag_command is tested directly for its exact
 * output, style pass-through, numbering, label sizing and rectangle rules.
 * contribution_command_json is tested on full request text for the order in which its checks fail,
 * for reducer refusals that come back unchanged, and for its size limit in UTF-16 units. Helpers
 * parse JSON literals and reduce each result to "code: message" or the reply's JSON text, so a
 * case compares as one string.
 */
#include "features/capture/extensions/annotations/numbered_rectangle.h"

#include <gtest/gtest.h>

#include <string>

#include "features/capture/core/reducer.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"

namespace qs::features::capture::extensions::annotations {
namespace {

using shared::protocol::ParseOptions;
using shared::protocol::parse_json;
using shared::protocol::to_json;
using shared::protocol::utf16;
using shared::protocol::utf8;

Value json(std::u16string_view text) {
  // The parse limits here are 1 << 26 units and depth 64. A failed parse is flagged through
  // EXPECT_TRUE and yields a default Value, so the test continues.
  auto value = parse_json(text, ParseOptions{1u << 26, 64, true});
  EXPECT_TRUE(value.has_value()) << utf8(text);
  return value.value_or(Value());
}

// "code: message" of a failure, or the reply's JSON text.
std::string outcome(const Result<Value> &result) {
  if (!result.ok()) return utf8(result.error().code + u": " + result.error().message);
  return utf8(to_json(*result));
}

const char16_t kRect[] = uR"({"x":10,"y":10,"width":100,"height":40})";

std::string numbered(std::u16string_view rect, std::u16string_view annotations = u"[]") {
  return outcome(contribution_drag_command(kNumberedRectangle, json(rect), json(annotations)));
}

// The number the next rectangle gets, read from its frame's id.
std::string next_frame_id(std::u16string_view annotations) {
  auto command = contribution_drag_command(kNumberedRectangle, json(kRect), json(annotations));
  if (!command.ok()) return outcome(command);
  return utf8(command->find(u"annotations")->as_array()[0].find(u"id")->as_string());
}

// For the 100 by 40 rectangle at 10,10, the label is inset by 4 to 14,14 and measures 92 by 32.
// Its font size is 32 / 1.5 = 21.333333333333332.
TEST(NumberedRectangle, FirstRectangleOfAnEmptyDocument) {
  EXPECT_EQ(numbered(kRect),
            R"({"type":"add","annotations":[{"id":"numbered-1-frame","type":"rect","x":10,"y":10,"width":100,)"
            R"("height":40,"color":"#f26769","stroke":4,"opacity":1,"contribution":"capture.numberedRectangle",)"
            R"("number":1},{"id":"numbered-1-label","type":"text","x":14,"y":14,"width":92,"height":32,)"
            R"("color":"#f26769","stroke":4,"opacity":1,"fontSize":21.333333333333332,"text":"1",)"
            R"("contribution":"capture.numberedRectangle","number":1}]})");
  // The rectangle's own style goes to both annotations unchanged.
  auto styled = contribution_drag_command(
      kNumberedRectangle, json(uR"({"x":0,"y":0,"width":50,"height":50,"color":"#ABCDEF","stroke":2.5,"opacity":0.5})"),
      json(u"[]"));
  ASSERT_TRUE(styled.ok());
  for (const Value &part : styled->find(u"annotations")->as_array()) {
    EXPECT_EQ(part.find(u"color")->as_string(), u"#ABCDEF");
    EXPECT_EQ(part.find(u"stroke")->as_number(), 2.5);
    EXPECT_EQ(part.find(u"opacity")->as_number(), 0.5);
  }
}

TEST(NumberedRectangle, NumberingContinuesAfterTheHighestAndSkipsTakenIds) {
  // Builds an annotation with id "f" plus the number. Such ids never collide with "numbered-" ids,
  // so only the number and the contribution matter.
  auto frame = [](std::string_view contribution, std::string_view number) {
    return R"({"id":"f)" + std::string(number) + R"(","type":"rect","contribution":")" + std::string(contribution) +
           R"(","number":)" + std::string(number) + "}";
  };
  const std::string ours = "capture.numberedRectangle";
  struct Case {
    std::string annotations;
    std::string next;
  } cases[] = {
      {"[" + frame(ours, "1") + "," + frame(ours, "3") + "]", "numbered-4-frame"},
      {"[" + frame(ours, "7") + "]", "numbered-8-frame"},
      {"[" + frame("other", "5") + "]", "numbered-1-frame"},
      {"[" + frame(ours, "2.5") + "," + frame(ours, "20000") + "," + frame(ours, "0") + "]", "numbered-1-frame"},
      {R"([{"id":"numbered-1-label","type":"text"}])", "numbered-2-frame"},
      {R"([{"id":"numbered-2-frame"},)" + frame(ours, "1") + "]", "numbered-3-frame"},
      {"[" + frame(ours, "9999") + "]", "numbered-10000-frame"},
      {"[" + frame(ours, "10000") + "]", "limit_exceeded: Too many numbered rectangles"},
      {R"([{"id":"numbered-10000-label"},)" + frame(ours, "9999") + "]", "limit_exceeded: Too many numbered rectangles"},
  };
  // The cases trace next_number. With 1 and 3 taken the answer is 4, because gaps are not reused.
  // Another contribution's 5 is ignored. A bare "numbered-1-label" id blocks 1. A foreign
  // "numbered-2-frame" beside our 1 pushes to 3. 9999 allows the last number, 10000. Both 10000
  // taken and a held "numbered-10000-label" reach the limit.
  for (const Case &c : cases) EXPECT_EQ(next_frame_id(utf16(c.annotations)), c.next) << c.annotations;
}

TEST(NumberedRectangle, LabelSizeAndRectangleRules) {
  auto font_size = [](std::u16string_view rect, std::u16string_view annotations) {
    auto command = contribution_drag_command(kNumberedRectangle, json(rect), json(annotations));
    return command.ok() ? command->find(u"annotations")->as_array()[1].find(u"fontSize")->as_number() : -1;
  };
  // 20 by 20 gives an inner side of 12, so min(12, 8, 24) = 8, the smallest accepted size, while
  // 19 by 19 gives 7.33 and is refused. 400 by 400 is capped at 24. After a 9 the number is 10,
  // with two digits: 30 by 30 gives an inner side of 22, so min(22 / 2, 22 / 1.5, 24) = 11.
  EXPECT_EQ(font_size(uR"({"x":0,"y":0,"width":20,"height":20})", u"[]"), 8);
  EXPECT_EQ(font_size(uR"({"x":0,"y":0,"width":400,"height":400})", u"[]"), 24);
  const char16_t nine[] = uR"([{"contribution":"capture.numberedRectangle","number":9}])";
  EXPECT_EQ(font_size(uR"({"x":0,"y":0,"width":30,"height":30})", nine), 11);
  // Narrow rectangles use a quarter of the short side as inset: 8 wide gives 2, inner 4.
  EXPECT_EQ(numbered(uR"({"x":0,"y":0,"width":19,"height":19})"), "invalid_input: Rectangle is too small for its number");
  EXPECT_EQ(numbered(uR"({"x":0,"y":0,"width":8,"height":100})"), "invalid_input: Rectangle is too small for its number");

  // The invalid cases are: a zero width, a negative x, a width and a y above 65536, a missing
  // height, and a string x. The last two become infinity in number_or_infinity.
  const char16_t *invalid[] = {
      uR"({"x":0,"y":0,"width":0,"height":20})",      uR"({"x":-1,"y":0,"width":20,"height":20})",
      uR"({"x":0,"y":0,"width":65537,"height":20})",  uR"({"x":0,"y":65536.5,"width":20,"height":20})",
      uR"({"x":0,"y":0,"width":20})",                 uR"({"x":"0","y":0,"width":20,"height":20})",
  };
  for (const char16_t *rect : invalid) EXPECT_EQ(numbered(rect), "invalid_input: Invalid contribution rectangle") << utf8(rect);
  // An array passed as the gesture fails the object check before any member is read.
  EXPECT_EQ(numbered(u"[]"), "invalid_input: Expected a rectangle gesture");
  EXPECT_EQ(outcome(contribution_drag_command(u"capture.numberedrectangle", json(kRect), json(u"[]"))),
            "unsupported_command: Unknown screenshot contribution command");
}

// rest must begin with a comma, because it is joined directly after the document value.
std::u16string request(std::u16string_view document, std::u16string_view rest) {
  return u"{\"document\":" + std::u16string(document) + std::u16string(rest) + u"}";
}

// A readable 320 by 200 document at revision 0 with no annotations. The requests below are checked
// against it.
const char16_t kDocument[] =
    uR"({"schemaVersion":1,"width":320,"height":200,"revision":0,"viewport":{"x":0,"y":0,"width":320,"height":200},)"
    uR"("annotations":[],"undo":[],"redo":[]})";
const char16_t kCommand[] = uR"(,"command":"capture.numberedRectangle")";

// Each case passes every earlier check and fails at the next one. A duplicate key fails parsing. A
// zero width or missing height in the document fails next. Then come the rectangle shape, the
// image bounds, the command, the label size, and finally the reducer. The reducer refuses both a
// missing expectedRevision, passed as null, and a revision of 3 against 0.
TEST(ContributionCommandJson, FailuresInTheirOrder) {
  const std::u16string rect = uR"(,"rectangle":{"x":10,"y":10,"width":100,"height":40})";
  const std::u16string good_tail = std::u16string(kCommand) + rect + uR"(,"expectedRevision":0)";
  struct Case {
    std::u16string request;
    std::string outcome;
  } cases[] = {
      {u"{", "invalid_json: Expected contribution JSON"},
      {u"[]", "invalid_input: Expected contribution object"},
      {uR"({"a":1,"a":1})", "invalid_json: Expected contribution JSON"},
      {u"{\"document\":[]}", "invalid_input: Expected current image document"},
      {request(uR"({"width":0,"height":200})", good_tail), "invalid_input: width must be an integer between 1 and 32768"},
      {request(uR"({"width":320})", good_tail), "invalid_input: height must be a number"},
      {request(kDocument, kCommand), "invalid_input: Expected a normalized rectangle"},
      {request(kDocument, std::u16string(kCommand) + uR"(,"rectangle":{"x":10,"y":10,"width":100})"),
       "invalid_input: Expected a normalized rectangle"},
      {request(kDocument, std::u16string(kCommand) + uR"(,"rectangle":{"x":221,"y":0,"width":100,"height":40})"),
       "invalid_input: Contribution rectangle is outside the image"},
      {request(kDocument, std::u16string(kCommand) + uR"(,"rectangle":{"x":0,"y":0,"width":0,"height":40})"),
       "invalid_input: Contribution rectangle is outside the image"},
      {request(kDocument, rect + uR"(,"expectedRevision":0)"), "unsupported_command: Unknown screenshot contribution command"},
      {request(kDocument, uR"(,"command":"other")" + rect), "unsupported_command: Unknown screenshot contribution command"},
      {request(kDocument, std::u16string(kCommand) + uR"(,"rectangle":{"x":0,"y":0,"width":19,"height":19})"),
       "invalid_input: Rectangle is too small for its number"},
      {request(kDocument, std::u16string(kCommand) + rect), "invalid_input: expectedRevision must be a number"},
      {request(kDocument, std::u16string(kCommand) + rect + uR"(,"expectedRevision":3)"),
       "revision_conflict: Screenshot changed; read the latest revision"},
  };
  for (const Case &c : cases) EXPECT_EQ(outcome(contribution_command_json(c.request)), c.outcome) << utf8(c.request);

  auto ok = contribution_command_json(request(kDocument, good_tail));
  ASSERT_TRUE(ok.ok());
  // With expectedRevision 0 matching the document, the reply carries the frame and label pair.
  EXPECT_EQ(ok->find(u"command")->find(u"annotations")->as_array().size(), 2u);
}

TEST(ContributionCommandJson, ReducerRefusalsComeBackUnchanged) {
  // 999 annotations: the pair would make 1,001.
  std::u16string annotations = u"[";
  for (int i = 0; i < 999; ++i) {
    if (i) annotations += u",";
    annotations += u"{\"id\":\"a" + utf16(std::to_string(i)) + u"\",\"type\":\"rect\",\"x\":0,\"y\":0,\"width\":5,\"height\":5}";
  }
  annotations += u"]";
  std::u16string document = kDocument;
  // The first "[]" in kDocument is the annotations array, because the viewport before it is an
  // object.
  document.replace(document.find(u"[]"), 2, annotations);
  std::u16string tail = std::u16string(kCommand) + uR"(,"rectangle":{"x":10,"y":10,"width":100,"height":40},"expectedRevision":0)";
  EXPECT_EQ(outcome(contribution_command_json(request(document, tail))), "document_limit: Maximum 1000 annotations");

  // A document the reducer cannot read fails there, after the rectangle checks.
  std::u16string broken = kDocument;
  // This replaces the 12 units of "revision":0. The reducer reports the bad revision after all the
  // rectangle checks have passed.
  broken.replace(broken.find(u"\"revision\":0"), 12, u"\"revision\":-1");
  EXPECT_EQ(outcome(contribution_command_json(request(broken, tail))),
            "invalid_input: revision must be an integer between 0 and 9007199254740990");
}

TEST(ContributionCommandJson, SizeLimitIsCountedInUnits) {
  std::u16string text = request(kDocument, std::u16string(kCommand) +
                                               uR"(,"rectangle":{"x":10,"y":10,"width":100,"height":40},"expectedRevision":0)");
  // The text is padded to exactly 33554432 units, which is accepted. One more space makes it too
  // large, so the limit counts UTF-16 units.
  text.append(33554432 - text.size(), u' ');
  EXPECT_TRUE(contribution_command_json(text).ok());
  text.push_back(u' ');
  EXPECT_EQ(outcome(contribution_command_json(text)), "invalid_input: Contribution request too large");
}

}  // namespace
}  // namespace qs::features::capture::extensions::annotations

/*
 * Tests the timeline plan through both its object entry point and its text entry point. The tests
 * check exact replies for a simple cut and segment lists for merged ranges. They also check the
 * 99-range limit plus the single cut, and the error code and message for each kind of bad request.
 * The helpers build request and expected reply text, and the merge test checks that every
 * segment's output range starts where the previous one ended.
 */
#include "features/video_editor/core/legacy_document/timeline_plan.h"

#include <gtest/gtest.h>

#include <string>

namespace qs::features::video_editor::core::legacy_document {
namespace {

using shared::protocol::utf16;

// Goes through request parsing and reply formatting, so invalid JSON and non-object requests are
// covered too.
std::u16string plan(const std::string &request) { return edit_plan_text(utf16(request)); }

std::u16string failure(const std::string &code, const std::string &message) {
  // The message is inserted unescaped, which works for these messages because none of them
  // contains a quote.
  return utf16(R"({"ok":false,"error":{"code":")" + code + R"(","message":")" + message + R"("}})");
}

// Builds count identical [1, 2) ranges, which merge into a single 1 ms deletion.
std::string cuts(int count) {
  std::string list = "[";
  for (int i = 0; i < count; ++i) list += std::string(i ? "," : "") + R"({"startMs":1,"endMs":2})";
  return list + "]";
}

TEST(TimelinePlan, CutInsideTrimLeavesTwoSegmentsBackToBack) {
  // Trim 1,000–9,000 minus 3,000–5,000 keeps 2,000 + 4,000, for 6,000 of output.
  EXPECT_EQ(plan(R"({"durationMs":10000,"trim":{"startMs":1000,"endMs":9000},"cut":{"startMs":3000,"endMs":5000}})"),
            utf16(R"({"ok":true,"segments":[)"
                  R"({"sourceStartMs":1000,"sourceEndMs":3000,"outputStartMs":0,"outputEndMs":2000},)"
                  R"({"sourceStartMs":5000,"sourceEndMs":9000,"outputStartMs":2000,"outputEndMs":6000}],)"
                  R"("outputDurationMs":6000})"));
}

TEST(TimelinePlan, DeletedRangesMergeWhateverTheirOrderAndShape) {
  struct Case {
    const char *request;
    const char *segments;  // source ranges kept, as "start-end,..."
  };
  const Case cases[] = {
      // overlapping, given out of order
      {R"({"durationMs":10000,"trim":{"startMs":0,"endMs":10000},"cuts":[{"startMs":3000,"endMs":6000},{"startMs":2000,"endMs":4000}]})",
       "0-2000,6000-10000"},
      // nested and repeated
      {R"({"durationMs":10000,"trim":{"startMs":0,"endMs":10000},"cuts":[{"startMs":1000,"endMs":8000},{"startMs":2000,"endMs":3000},{"startMs":2000,"endMs":3000}]})",
       "0-1000,8000-10000"},
      // reaching outside the trim on both sides
      {R"({"durationMs":10000,"trim":{"startMs":2000,"endMs":8000},"cuts":[{"startMs":0,"endMs":3000},{"startMs":7000,"endMs":10000}]})",
       "3000-7000"},
      // touching the trim start and end: no zero-length segment
      {R"({"durationMs":10000,"trim":{"startMs":2000,"endMs":8000},"cut":{"startMs":2000,"endMs":2500},"cuts":[{"startMs":7500,"endMs":8000}]})",
       "2500-7500"},
      // wholly outside the trim
      {R"({"durationMs":10000,"trim":{"startMs":2000,"endMs":8000},"cut":null,"cuts":[{"startMs":0,"endMs":2000},{"startMs":8000,"endMs":9000}]})",
       "2000-8000"},
  };
  for (const Case &c : cases) {
    auto result = timeline_plan(*shared::protocol::request_object(utf16(c.request)));
    ASSERT_TRUE(result.ok()) << c.request;
    std::string kept;
    double output = 0;
    for (const auto &segment : result->find(u"segments")->as_array()) {
      double start = segment.find(u"sourceStartMs")->as_number();
      double end = segment.find(u"sourceEndMs")->as_number();
      // Each segment must begin on the output exactly where the previous one ended, starting from
      // 0.
      EXPECT_EQ(segment.find(u"outputStartMs")->as_number(), output);
      output += end - start;
      EXPECT_EQ(segment.find(u"outputEndMs")->as_number(), output);
      kept += (kept.empty() ? "" : ",") + std::to_string(int(start)) + "-" + std::to_string(int(end));
    }
    EXPECT_EQ(kept, c.segments) << c.request;
    EXPECT_EQ(result->find(u"outputDurationMs")->as_number(), output);
  }
}

TEST(TimelinePlan, AtMostNinetyNineListedRangesPlusTheSingleCut) {
  const std::string head = R"({"durationMs":10000,"trim":{"startMs":0,"endMs":10000},)";
  auto accepted = plan(head + R"("cut":{"startMs":5,"endMs":6},"cuts":)" + cuts(99) + "}");
  // The 99 identical ranges remove 1 ms and the single cut removes 1 more: 10,000 − 2 = 9,998.
  EXPECT_NE(accepted.find(u"\"outputDurationMs\":9998"), std::u16string::npos);
  EXPECT_EQ(plan(head + R"("cuts":)" + cuts(100) + "}"), failure("invalid_input", "最多支持 99 个删除区间"));
  // The count is checked before any element is looked at.
  std::string invalid_items = "[0";
  for (int i = 1; i < 100; ++i) invalid_items += ",0";
  EXPECT_EQ(plan(head + R"("cuts":)" + invalid_items + "]}"), failure("invalid_input", "最多支持 99 个删除区间"));
}

TEST(TimelinePlan, RefusesBadRequestsWithTheirMessages) {
  const std::string trim = R"("durationMs":10000,"trim":{"startMs":1000,"endMs":9000})";
  struct Case {
    std::string request;
    std::u16string reply;
  };
  const Case cases[] = {
      {"{}", failure("invalid_input", "durationMs must be a number")},
      {R"({"durationMs":0,"trim":{}})", failure("invalid_input", "durationMs must be an integer between 1 and 604800000")},
      {R"({"durationMs":10000})", failure("invalid_input", "trim must be an object")},
      {R"({"durationMs":10000,"trim":{"startMs":0,"endMs":10001}})",
       failure("invalid_input", "endMs must be an integer between 0 and 10000")},
      {R"({"durationMs":10000,"trim":{"startMs":500,"endMs":500}})", failure("invalid_range", "起点必须早于终点")},
      {"{" + trim + R"(,"cut":[]})", failure("invalid_input", "cut must be an object or null")},
      {"{" + trim + R"(,"cut":{"startMs":2,"endMs":1}})", failure("invalid_range", "删除片段的起点必须早于终点")},
      {"{" + trim + R"(,"cuts":null})", failure("invalid_input", "cuts must be an array")},
      {"{" + trim + R"(,"cuts":[{"startMs":1,"endMs":2},3]})", failure("invalid_input", "删除片段必须为时间区间")},
      {"{" + trim + R"(,"cuts":[{"startMs":1.5,"endMs":2}]})",
       failure("invalid_input", "startMs must be an integer between 0 and 10000")},
      {"{" + trim + R"(,"cut":{"startMs":0,"endMs":10000}})", failure("empty_output", "至少保留一段内容")},
      {"[1]", failure("invalid_input", "Expected a JSON object")},
      {"{", failure("invalid_json", "Expected a valid JSON object")},
  };
  for (const Case &c : cases) EXPECT_EQ(plan(c.request), c.reply) << c.request;
}

}  // namespace
}  // namespace qs::features::video_editor::core::legacy_document

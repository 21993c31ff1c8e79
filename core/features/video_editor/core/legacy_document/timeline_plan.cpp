/*
 * Turns a duration, a trim, and deleted ranges into retained source segments laid back to back on
 * the output timeline. The request is validated first; then the optional single "cut" and up to 99
 * "cuts" are gathered into one list and sorted by start. A single sweep with a cursor then writes
 * the gaps between deletions inside the trim through SegmentWriter, which assigns running output
 * positions. A plan with no retained time is refused, and the text entry point wraps the same work
 * in request parsing and reply formatting.
 */
#include "features/video_editor/core/legacy_document/timeline_plan.h"

#include <algorithm>
#include <vector>

#include "features/video_editor/core/legacy_document/readers.h"

namespace qs::features::video_editor::core::legacy_document {

using shared::protocol::Array;
using shared::protocol::CoreError;
using shared::protocol::integer_field;
using shared::protocol::invalid_input;
using shared::protocol::object_field;
using shared::protocol::Object;
using shared::protocol::ok_object;
using shared::protocol::Result;
using shared::protocol::Value;

namespace {

// Deleted ranges of one plan; one range more than the array may hold is the top-level "cut".
constexpr size_t kMaxCuts = 99;

// A half-open source interval in ms, [start, end).
struct Range {
  double start;
  double end;
};

// Checks only that the range lies within [0, duration] with start < end. Clipping to the trim
// happens in the sweep.
Result<Range> deleted_range(const Value &value, double duration) {
  if (!value.is_object()) return invalid_input(u"删除片段必须为时间区间");
  QS_TRY(start, integer_field(value, u"startMs", 0, duration));
  QS_TRY(end, integer_field(value, u"endMs", 0, duration));
  if (start >= end) return CoreError{u"invalid_range", u"删除片段的起点必须早于终点"};
  return Range{start, end};
}

// Collects retained ranges in call order. Each segment's output start is the running total, so the
// segments abut on the output side.
class SegmentWriter {
 public:
  void append(double from, double to) {
    // Empty ranges are dropped. For example, a cut that starts exactly at the trim start yields no
    // zero-length segment.
    if (from >= to) return;
    Object segment;
    segment.append(u"sourceStartMs", from);
    segment.append(u"sourceEndMs", to);
    segment.append(u"outputStartMs", output_);
    segment.append(u"outputEndMs", output_ + to - from);
    segments_.push_back(Value(std::move(segment)));
    output_ += to - from;
  }
  double output() const { return output_; }
  // Moves the array out, so it is called once, after all appends.
  Array take() { return std::move(segments_); }

 private:
  Array segments_;
  double output_ = 0;
};

}  // namespace

Result<Object> timeline_plan(const Value &request) {
  QS_TRY(duration, integer_field(request, u"durationMs", 1, kMaxDurationMs));
  QS_TRY(trim, object_field(request, u"trim"));
  QS_TRY(trim_start, integer_field(trim, u"startMs", 0, duration));
  QS_TRY(trim_end, integer_field(trim, u"endMs", 0, duration));
  if (trim_start >= trim_end) return CoreError{u"invalid_range", u"起点必须早于终点"};

  std::vector<Range> deleted;
  const Value *cut = request.find(u"cut");
  // An explicit null counts the same as a missing cut.
  if (cut != nullptr && !cut->is_null()) {
    if (!cut->is_object()) return invalid_input(u"cut must be an object or null");
    QS_TRY(range, deleted_range(*cut, duration));
    deleted.push_back(range);
  }
  if (const Value *cuts = request.find(u"cuts")) {
    if (!cuts->is_array()) return invalid_input(u"cuts must be an array");
    // The count is checked before any element, so 100 invalid items still report the limit.
    if (cuts->as_array().size() > kMaxCuts) return invalid_input(u"最多支持 99 个删除区间");
    for (const Value &item : cuts->as_array()) {
      QS_TRY(range, deleted_range(item, duration));
      deleted.push_back(range);
    }
  }
  // Sorted by start only. A nested range may end earlier than the one before it, and the max at
  // 522 absorbs that.
  std::sort(deleted.begin(), deleted.end(), [](const Range &a, const Range &b) { return a.start < b.start; });

  // One pass over the sorted ranges merges overlapping, nested and repeated ones.
  SegmentWriter writer;
  // The first source ms not yet written or deleted.
  double cursor = trim_start;
  for (const Range &range : deleted) {
    // Skips a range lying wholly behind the cursor or at or past the trim end, such as a repeated
    // or nested range.
    if (range.end <= cursor || range.start >= trim_end) continue;
    writer.append(cursor, std::min(range.start, trim_end));
    cursor = std::max(cursor, std::min(range.end, trim_end));
  }
  writer.append(cursor, trim_end);
  // This is zero only when the deletions cover the whole trim.
  if (writer.output() == 0) return CoreError{u"empty_output", u"至少保留一段内容"};

  double output = writer.output();
  Object plan = ok_object();
  plan.append(u"segments", Value(writer.take()));
  plan.append(u"outputDurationMs", output);
  return plan;
}

Result<Value> edit_plan(const Value &request) {
  QS_TRY(plan, timeline_plan(request));
  return Value(std::move(plan));
}

std::u16string edit_plan_text(std::u16string_view request) {
  // As the tests show, a failure comes out as {"ok":false,"error":{"code","message"}}.
  return shared::protocol::response_text([&]() -> Result<Value> {
    QS_TRY(object, shared::protocol::request_object(request));
    return edit_plan(object);
  });
}

}  // namespace qs::features::video_editor::core::legacy_document

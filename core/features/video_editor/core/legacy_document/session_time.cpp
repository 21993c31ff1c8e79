// Mapping between source time and output time through a session's current plan.
#include <algorithm>

#include "features/video_editor/core/legacy_document/document.h"
#include "features/video_editor/core/legacy_document/readers.h"
#include "features/video_editor/core/legacy_document/session.h"

namespace qs::features::video_editor::core::legacy_document {

using shared::protocol::Array;
using shared::protocol::integer_field;
using shared::protocol::invalid_input;
using shared::protocol::object_field;
using shared::protocol::Object;
using shared::protocol::ok_object;
using shared::protocol::request_object;
using shared::protocol::Result;
using shared::protocol::Value;

namespace {

// Dereferences the segments field unchecked. Its only caller passes a plan just returned by
// video_plan_document.
const Array &segments_of(const Object &plan) { return plan.find(u"segments")->as_array(); }

}  // namespace

// Rebuilds the plan from the stored document on every call and walks the segments in source order.
// A time before a segment or inside a cut snaps forward to the next segment's start. A time at or
// past the last segment's end reports that segment's last ms, its output end, and atEnd. For
// example, with trim 1,000–5,000, seek 500 gives source 1,000 and output 0.
Result<Value> video_seek(int32_t number, double source_ms) {
  VideoSession *session = video_sessions().get(number);
  if (session == nullptr) return unknown_session();
  QS_TRY(document, request_object(session->document));
  QS_TRY(source, object_field(document, u"source"));
  QS_TRY(duration, integer_field(source, u"durationMs", 1, kMaxDurationMs));
  // The test is written negated so that NaN, which fails both comparisons, is refused too.
  if (!(source_ms >= 0 && source_ms <= duration)) return invalid_input(u"Invalid seek time");
  QS_TRY(plan, video_plan_document(document));

  double source_at = 0;
  double output_at = 0;
  bool at_end = true;
  for (const Value &segment : segments_of(plan)) {
    QS_TRY(start, integer_field(segment, u"sourceStartMs", 0, duration));
    QS_TRY(end, integer_field(segment, u"sourceEndMs", 0, duration));
    QS_TRY(output_start, integer_field(segment, u"outputStartMs", 0, duration));
    // Segments come sorted by source start, so the first one whose end lies beyond source_ms
    // either holds the time or follows the gap it falls in.
    if (source_ms < end) {
      // A time inside a deleted range plays from the next retained segment.
      source_at = std::max(source_ms, start);
      // Shifts by the segment's offset: source 3,000 in [1,000, 5,000) at output 0 gives 2,000.
      output_at = source_at + output_start - start;
      at_end = false;
      break;
    }
    QS_TRY(output_end, integer_field(segment, u"outputEndMs", 0, duration));
    // These are kept in case no later segment matches. end − 1 is the last retained ms, and max
    // with start guards a 1 ms segment.
    source_at = std::max(end - 1, start);
    output_at = output_end;
  }

  Object reply = ok_object();
  reply.append(u"sourceMs", source_at);
  reply.append(u"outputMs", output_at);
  reply.append(u"atEnd", at_end);
  return Value(std::move(reply));
}

// Maps an output time back to source time. Every failure, including an unknown session or an
// out-of-range time, returns −1 instead of an error reply.
double video_source_time(int32_t number, double output_ms) {
  VideoSession *session = video_sessions().get(number);
  if (session == nullptr) return -1;
  auto document = request_object(session->document);
  if (!document) return -1;
  auto plan = video_plan_document(*document);
  if (!plan) return -1;
  Value plan_value(std::move(*plan));
  auto output_duration = integer_field(plan_value, u"outputDurationMs", 1, kMaxDurationMs);
  if (!output_duration) return -1;
  // Output times from 0 through the output duration are accepted, and NaN is refused by the
  // negated test.
  if (!(output_ms >= 0 && output_ms <= *output_duration)) return -1;
  const Value *segments = plan_value.find(u"segments");
  if (segments == nullptr || !segments->is_array() || segments->as_array().empty()) return -1;

  double last = -1;
  for (const Value &segment : segments->as_array()) {
    if (!segment.is_object()) return -1;
    auto start = integer_field(segment, u"sourceStartMs", 0, kMaxDurationMs);
    auto end = integer_field(segment, u"sourceEndMs", 0, kMaxDurationMs);
    auto output_start = integer_field(segment, u"outputStartMs", 0, *output_duration);
    auto output_end = integer_field(segment, u"outputEndMs", 0, *output_duration);
    if (!start || !end || !output_start || !output_end) return -1;
    // The first segment whose output end lies beyond output_ms holds it. For example, output 1,000
    // with segments ending at 1,000 and 3,000 falls in the second one: 1,000 + 3,000 − 1,000 =
    // 3,000.
    if (output_ms < *output_end) return output_ms + *start - *output_start;
    // Reached when output_ms equals the output duration: the result is the last retained ms of the
    // final segment.
    last = std::max(*end - 1, *start);
  }
  return last;
}

}  // namespace qs::features::video_editor::core::legacy_document

/*
 * Runs a sample through the capture core and the legacy edit plan and checks the replies. The
 * create reply's document feeds an add request, and that request goes through the same apply
 * handler as the export. The plan request is checked on its own. Every reply is parsed first and
 * must be an object whose ok is the boolean true. If no document comes back, the check returns 0
 * without running the add or the plan.
 */
#include "app/selfcheck/core_check.h"

#include <limits>

#include "features/capture/core/annotation.h"
#include "features/capture/core/reducer.h"
#include "features/video_editor/core/legacy_document/timeline_plan.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"

namespace qs::app::selfcheck {

using shared::protocol::Array;
using shared::protocol::Object;
using shared::protocol::Result;
using shared::protocol::Value;

namespace {

constexpr std::u16string_view kCreateRequest = u"{\"width\":320,\"height\":200}";
// The trim keeps 8000 ms, and the cut takes 2000 ms of that, which gives the 6000 ms that
// plan_holds expects.
constexpr std::u16string_view kPlanRequest =
    u"{\"durationMs\":10000,\"trim\":{\"startMs\":1000,\"endMs\":9000},\"cut\":{\"startMs\":3000,\"endMs\":5000}}";

// Replies come from the core itself; only their shape is in question, not their size.
std::optional<Value> parse_reply(std::u16string_view reply) {
  shared::protocol::ParseOptions options{std::numeric_limits<size_t>::max(), 64, true};
  std::optional<Value> value = shared::protocol::parse_json(reply, options);
  if (!value || !value->is_object()) return std::nullopt;
  const Value *ok = value->find(u"ok");
  // A reply with "ok":1 or "ok":false is refused; only the boolean true counts.
  if (ok == nullptr || !ok->is_bool() || !ok->as_bool()) return std::nullopt;
  return value;
}

bool is_number(const Value *value, double expected) {
  // Values are compared exactly as doubles, so 6.0e3 matches 6000 but 6000.5 does not.
  return value != nullptr && value->is_number() && value->as_number() == expected;
}

std::u16string create_reply() {
  return shared::protocol::response_text([]() -> Result<Value> {
    // QS_TRY returns the error from image_request instead of continuing to create.
    QS_TRY(request, features::capture::core::image_request(kCreateRequest));
    return features::capture::core::image_create_request(request);
  });
}

}  // namespace

std::optional<Value> created_document(std::u16string_view reply) {
  std::optional<Value> parsed = parse_reply(reply);
  if (!parsed) return std::nullopt;
  const Value *document = parsed->find(u"document");
  if (document == nullptr) return std::nullopt;
  // The document is returned without any check of its own shape; add_holds judges the result
  // later.
  return *document;
}

std::u16string add_request(const Value &document) {
  Object annotation;
  annotation.append(u"id", u"native-check");
  annotation.append(u"type", u"text");
  annotation.append(u"x", 10);
  annotation.append(u"y", 10);
  annotation.append(u"width", 250);
  annotation.append(u"height", 40);
  annotation.append(u"text", kSampleText);
  annotation.append(u"fontSize", 18);
  annotation.append(u"color", u"#F26769");
  annotation.append(u"stroke", 3);
  annotation.append(u"opacity", 1);
  Object command;
  command.append(u"type", u"add");
  command.append(u"annotations", Value(Array{Value(std::move(annotation))}));
  Object request;
  request.append(u"document", document);
  // The apply handler refuses a document that is not at revision 0, so the add holds only on a
  // freshly created document.
  request.append(u"expectedRevision", 0);
  request.append(u"command", Value(std::move(command)));
  return shared::protocol::to_json(Value(std::move(request)));
}

bool add_holds(std::u16string_view reply) {
  std::optional<Value> parsed = parse_reply(reply);
  if (!parsed) return false;
  const Value *document = parsed->find(u"document");
  // The add must raise the revision from 0 to exactly 1.
  if (document == nullptr || !document->is_object() || !is_number(document->find(u"revision"), 1)) return false;
  const Value *annotations = document->find(u"annotations");
  if (annotations == nullptr || !annotations->is_array() || annotations->as_array().size() != 1) return false;
  const Value *text = annotations->as_array()[0].find(u"text");
  // The comparison is unit for unit, so losing the emoji's variation selector, or any other unit,
  // fails it.
  return text != nullptr && text->is_string() && text->as_string() == kSampleText;
}

bool plan_holds(std::u16string_view reply) {
  std::optional<Value> parsed = parse_reply(reply);
  return parsed && is_number(parsed->find(u"outputDurationMs"), 6000);
}

int32_t preview_core_check() {
  std::optional<Value> document = created_document(create_reply());
  if (!document) return 0;
  // The add and the plan both run even when the add fails, and the result is combined only
  // afterwards.
  bool added = add_holds(features::capture::core::image_apply_text(add_request(*document)));
  bool planned = plan_holds(features::video_editor::core::legacy_document::edit_plan_text(kPlanRequest));
  return added && planned ? 1 : 0;
}

}  // namespace qs::app::selfcheck

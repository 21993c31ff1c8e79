// Plug-in calls: a tool of an installed plug-in runs on a capture. The call is registered
// against the capture's document revision; its output is taken only while the capture, the
// package and the tool's grant are still what the plug-in saw, and is otherwise dropped
// without an error, since the user moved on.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "app/plugins/operations.h"
#include "features/capture/candidate.h"
#include "features/capture/image_session.h"
#include "features/capture/plugin_annotation.h"
#include "features/capture/session_hooks.h"
#include "features/capture/ui/capture_ui.h"
#include "plugins/contracts/messages.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"
#include "shared/protocol/text.h"

namespace qs::app::plugins {
namespace {

namespace capture = ::qs::features::capture;
using shared::protocol::Array;
using shared::protocol::invalid_input;

// Annotation batches of one output, written as text, stay within these.
constexpr size_t kMaxAnnotationUnits = 65536;
// Compared in prepare_annotations with json_depth of the whole items value; deeper items refuse
// the batch before any annotation is built.
constexpr int kMaxAnnotationDepth = 8;

// The three replies finish_call can give for a taken call: text shown to the user, a committed
// change to the document, or nothing. outcome_reply turns each one into the reply's result member.
enum class Outcome { Text, DocumentChanged, Discarded };

// Text needs a non-null output, because its title and text are copied into the reply. The other
// two outcomes never read output, so they are called without one.
Value outcome_reply(Outcome outcome, const contracts::CallOutput *output = nullptr) {
  Object reply;
  reply.reserve(4);
  switch (outcome) {
    case Outcome::Text:
      reply.append(u"result", Value(u"text"));
      reply.append(u"title", Value(output->title));
      reply.append(u"text", Value(output->text));
      break;
    case Outcome::DocumentChanged: reply.append(u"result", Value(u"documentChanged")); break;
    case Outcome::Discarded: reply.append(u"result", Value(u"discarded")); break;
  }
  return plugin_ok(std::move(reply));
}

// The error code for a call that is refused because the capture, its owner or the package moved on
// before the call could start.
CoreError stale_invocation(std::u16string_view message) { return {u"stale_invocation", std::u16string(message)}; }

// The selection of a call: from the payload text when there is one, else from the request.
Result<std::optional<contracts::Selection>> read_selection(const Value &request) {
  // A string payload is parsed as an object within kMaxCallPayloadBytes, and its own selection
  // member is used. A payload of any other type is ignored, and the request's selection member is
  // read instead.
  const Value *payload = request.find(u"payload");
  // holder keeps the parsed payload alive, because selection points into it after the branch ends.
  Value holder;
  const Value *selection = nullptr;
  if (payload != nullptr && payload->is_string()) {
    QS_TRY(object, contracts::parse_object(payload->as_string(), contracts::kMaxCallPayloadBytes));
    holder = std::move(object);
    selection = holder.find(u"selection");
  } else {
    selection = request.find(u"selection");
  }
  // A missing or null selection is a valid answer meaning no rectangle. selection_fits decides
  // later whether the tool accepts that.
  if (selection == nullptr || selection->is_null()) return std::optional<contracts::Selection>();
  if (!selection->is_object()) return invalid_input(u"selection must be a rectangle or null");
  // Each side is read through host_coordinate, and the first member that fails ends the read with
  // its error.
  QS_TRY(x, host_coordinate(*selection, u"x"));
  QS_TRY(y, host_coordinate(*selection, u"y"));
  QS_TRY(width, host_coordinate(*selection, u"width"));
  QS_TRY(height, host_coordinate(*selection, u"height"));
  return std::optional<contracts::Selection>(contracts::Selection{x, y, width, height});
}

// A viewport size as the whole number the plug-in is told: NaN is 0, the rest is cut to the
// 32-bit range.
double capture_size(double value) {
  // NaN is handled before clamp because it has no order and clamp could not place it.
  if (std::isnan(value)) return 0;
  constexpr double kLow = std::numeric_limits<int32_t>::min();
  constexpr double kHigh = std::numeric_limits<int32_t>::max();
  // The value is clamped, then truncated toward zero. For example, 3e9 gives 2147483647, 800.9
  // gives 800 and -2.5 gives -2.
  return std::trunc(std::clamp(value, kLow, kHigh));
}

bool metadata_valid(const contracts::CaptureMetadata &capture) {
  // Each side must be 1 to 32768, and the revision must be a whole number from 0 to
  // lifecycle::kMaxRevision. A NaN viewport, which capture_size made 0, is refused here, as is any
  // side over 32768.
  return capture.width >= 1 && capture.width <= 32768 && capture.height >= 1 && capture.height <= 32768 &&
         capture.revision >= 0 && capture.revision <= lifecycle::kMaxRevision &&
         std::floor(capture.revision) == capture.revision;
}

bool selection_fits(const contracts::PluginContribution &tool, const std::optional<contracts::Selection> &selection,
                    const contracts::CaptureMetadata &capture) {
  // A tool without the rectangle gesture accepts only calls with no selection; a tool with it
  // requires one.
  if (!tool.rectangle_gesture) return !selection;
  if (!selection) return false;
  const contracts::Selection &s = *selection;
  // The rectangle must lie wholly inside the capture. With a capture width of 100, x=10 and
  // width=90 fit (10+90=100), while width 91 does not.
  return s.x >= 0 && s.y >= 0 && s.width >= 1 && s.height >= 1 && s.x + s.width <= capture.width &&
         s.y + s.height <= capture.height;
}

// The id of the index-th annotation of a batch; batch 7, index 2 gives plugin-7-2.
std::u16string batch_id(int32_t batch, size_t index) {
  return u"plugin-" + shared::protocol::number_text(batch) + u"-" +
         shared::protocol::number_text(static_cast<double>(index));
}

// Prepares the candidate that adds a plug-in's annotations to the capture's session; 0 when
// the items cannot be added to the document as it is now.
int32_t prepare_annotations(int32_t session, double revision, const Value &items) {
  const capture::NativeImageSession *s = capture::image_session(session);
  // The session must exist and still be at the revision the call was registered on. Otherwise the
  // plug-in computed its items for another document.
  if (s == nullptr || capture::image_session_revision(session) != revision) return 0;
  // The user is editing: a result the plug-in computed for the document as it was must not
  // land in the middle of it.
  if (capture::session_has_open_edit(session) || capture::session_candidate(session) != 0 ||
      capture::ui::active(s->ui_session)) {
    return 0;
  }
  // The items as the plug-in's annotation text: at most 64 Ki units written out, and no deeper
  // than that text may be read back. A text written from a value reads back as that value, so
  // the value itself is examined instead of a second reading.
  const std::u16string text = shared::protocol::to_json(items);
  if (text.size() > kMaxAnnotationUnits || !shared::protocol::well_formed(text) ||
      json_depth(items) > kMaxAnnotationDepth || !items.is_array() || items.as_array().empty() ||
      items.as_array().size() > contracts::kMaxOutputAnnotations) {
    return 0;
  }
  // The document needs a viewport object. The four region values come from
  // image_session_viewport_value 0 to 3, and start_call reports values 2 and 3 to the plug-in as
  // width and height.
  const Value *viewport = s->document.find(u"viewport");
  if (viewport == nullptr || !viewport->is_object()) return 0;
  double region[4];
  for (int i = 0; i < 4; ++i) region[i] = capture::image_session_viewport_value(session, i);

  Array annotations;
  annotations.reserve(items.as_array().size());
  for (const Value &item : items.as_array()) {
    // If one item cannot be turned into an annotation for this region, the whole batch is refused,
    // so nothing is ever partly added.
    std::optional<Value> annotation = capture::plugin_annotation(item, region[0], region[1], region[2], region[3]);
    if (!annotation) return 0;
    annotations.push_back(std::move(*annotation));
  }

  // Ids already present in the session are collected, so that the new batch's ids cannot collide
  // with them.
  std::set<std::u16string> taken;
  const Value existing = capture::native_image_annotations(session);
  for (const Value &annotation : existing.as_array()) {
    const Value *id = annotation.is_object() ? annotation.find(u"id") : nullptr;
    if (id != nullptr && id->is_string()) taken.insert(id->as_string());
  }
  // The search starts at the stored next batch number and moves up until every id from plugin-N-0
  // to plugin-N-(n-1) is free. For example, if plugin-4-1 exists, a two-item batch skips 4 and
  // tries 5. Reaching lifecycle::kIdLimit gives 0.
  int32_t batch = capture::plugin_annotation_batch();
  for (;; ++batch) {
    if (batch >= lifecycle::kIdLimit) return 0;
    bool free = true;
    for (size_t i = 0; i < annotations.size() && free; ++i) free = taken.count(batch_id(batch, i)) == 0;
    if (free) break;
  }
  // Each annotation receives its batch id only after a free batch has been found.
  for (size_t i = 0; i < annotations.size(); ++i) annotations[i].set(u"id", Value(batch_id(batch, i)));

  Object command;
  command.reserve(2);
  command.append(u"type", Value(u"add"));
  command.append(u"annotations", Value(std::move(annotations)));
  // The add command is prepared against the revision the plug-in saw; a result of 0 means the
  // session refused it.
  const int32_t candidate = capture::image_session_prepare(session, 0, Value(std::move(command)), Value(), revision);
  if (candidate == 0) return 0;
  // The batch counter advances only once a candidate exists, so a refused preparation leaves the
  // counter where it was.
  capture::set_plugin_annotation_batch(batch + 1);
  // A drawing gesture that begins before the candidate is published keeps it from publishing.
  capture::candidate_guard(candidate, s->ui_session);
  return candidate;
}

}  // namespace

// Registers a call in several steps. It resolves the tool's package, brings the capture's owner
// snapshot to the current revision, takes a ticket, then checks again that both the revision and
// the package snapshot are unchanged. After validating metadata and selection, it opens the call
// in the runtime. It returns the ticket, the content digest and the invoke request text for the
// plug-in.
Result<Value> DesktopPlugins::start_call(const Value &request) {
  QS_TRY(capture, host_id(request, u"capture"));
  QS_TRY(tool_id, host_string(request, u"tool"));
  const std::u16string plugin_id = host_tool_package(tool_id);
  const InstalledPlugin *plugin = installed.find(plugin_id);
  if (plugin == nullptr) return CoreError{u"unknown_tool", u"Tool package is not installed"};
  QS_TRY(selection, read_selection(request));

  const double revision = capture::image_session_revision(capture);
  std::optional<lifecycle::OwnerSnapshot> owner;
  // A known owner at the same revision is reused, and one at another revision goes through
  // runtime.update_owner. An unknown capture gets runtime.open_owner. An empty result in any case
  // means the capture is gone.
  if (const lifecycle::OwnerSnapshot *known = owners.find(capture)) {
    owner = known->revision == revision ? std::optional(*known) : runtime.update_owner(*known, revision);
  } else {
    owner = runtime.open_owner(capture, revision);
  }
  if (!owner) return stale_invocation(u"Screenshot is no longer active");
  // The owner snapshot is stored before the later checks, so it is kept current even when the call
  // is then refused.
  owners.set(capture, *owner);

  QS_TRY(ticket, issue_ticket());
  // The ticket number also names the invocation; ticket 12 gives capture-12.
  const std::u16string invocation_id = u"capture-" + shared::protocol::number_text(ticket);
  // The revision is read again after the ticket is issued. A capture edited since the owner was
  // settled is refused rather than called with an older revision.
  if (capture::image_session_revision(capture) != owner->revision) {
    return stale_invocation(u"The screenshot changed before the call could start");
  }
  std::optional<lifecycle::PackageSnapshot> package = runtime.package_snapshot(plugin_id);
  // The runtime's package snapshot must match the installed plug-in's snapshot in both generation
  // and content.
  if (!package || package->generation != plugin->snapshot.generation || package->content != plugin->snapshot.content) {
    return stale_invocation(u"The package version changed before the call could start");
  }
  // Viewport values 2 and 3, brought to whole numbers, are the width and height told to the
  // plug-in, together with the owner's revision.
  const contracts::CaptureMetadata metadata{capture_size(capture::image_session_viewport_value(capture, 2)),
                                            capture_size(capture::image_session_viewport_value(capture, 3)),
                                            owner->revision};
  const contracts::PluginContribution *tool = plugin->package.contribution(tool_id);
  if (tool == nullptr) return CoreError{u"unknown_tool", u"Tool does not belong to this package"};
  // The generated id goes through the same contracts::invocation_id check as an incoming
  // invocationId. The checked id is the one the request and the call record use.
  QS_TRY(checked_id, contracts::invocation_id(Value(Object{{u"invocationId", Value(invocation_id)}})));
  if (!metadata_valid(metadata)) return CoreError{u"invalid_request", u"Invalid screenshot metadata"};
  if (!selection_fits(*tool, selection, metadata)) {
    return CoreError{u"invalid_request", u"Selection does not match the tool gesture or screenshot"};
  }
  std::u16string invoke = contracts::invoke_request(checked_id, tool->tool_id, metadata, selection);
  // The runtime ties owner, invocation id, plug-in, tool and package revision into one call
  // record. A refusal becomes stale_invocation.
  std::optional<lifecycle::ResultTicket> call =
      runtime.open_call(*owner, checked_id, plugin_id, tool_id, package->revision);
  if (!call) return stale_invocation(u"The contribution is disabled or the call is no longer current");

  // The call is stored under its ticket only here, so every earlier refusal leaves nothing for
  // finish_call to find. The stored revision is the one finish_call compares with the session.
  calls.emplace(ticket, CapturePluginCall{std::move(*call),
                                          PluginInvocation{checked_id, std::u16string(effect_of(*tool)), invoke},
                                          capture, owner->revision});
  Object reply;
  reply.reserve(4);
  reply.append(u"ticket", Value(ticket));
  reply.append(u"digest", Value(plugin->snapshot.content.digest));
  reply.append(u"request", Value(std::move(invoke)));
  return plugin_ok(std::move(reply));
}

// Takes the plug-in's output for a ticket. A null output or any mismatch drops the call. Text
// output is returned to the host, and annotation output is prepared and committed to the capture.
Result<Value> DesktopPlugins::finish_call(const Value &request) {
  QS_TRY(ticket, host_id(request, u"ticket"));
  auto found = calls.find(ticket);
  if (found == calls.end()) return CoreError{u"stale_ticket", u"Plugin call is no longer active"};
  const Value *output = request.find(u"output");
  // An absent or wrongly typed output is refused before the call is taken, so the ticket stays
  // registered for another try.
  if (output == nullptr || !(output->is_string() || output->is_null())) {
    return invalid_input(u"output must be UTF-8 JSON or null");
  }
  // From here on every path uses up the call.
  CapturePluginCall call = std::move(found->second);
  calls.erase(found);
  lifecycle::ResultTicket &result = call.ticket;

  // A null output means the plug-in gave none. The call is failed and reported finished, and the
  // reply says discarded.
  if (output->is_null()) {
    result.fail();
    result.report_finished();
    return outcome_reply(Outcome::Discarded);
  }
  // A call that is already finished is dropped without being reported again.
  if (result.record().finished) return outcome_reply(Outcome::Discarded);
  result.report_finished();
  // report_finished may move the call out of Running; any state other than Running drops the
  // output.
  if (result.record().state != lifecycle::CallState::Running) return outcome_reply(Outcome::Discarded);
  // The capture changed after the call started, so the output belongs to an older document.
  if (capture::image_session_revision(call.capture) != call.revision) {
    result.fail();
    return outcome_reply(Outcome::Discarded);
  }

  // The effect stored at start decides whether the output is read as annotations or as text.
  const bool annotations = call.invocation.effect == lifecycle::kEffectAnnotations;
  Result<contracts::CallOutput> read =
      contracts::read_call_output(output->as_string(), call.invocation.invocation_id, annotations);
  // Unlike a stale result, an output that does not read is returned to the host as an error, after
  // the call is failed.
  if (!read) {
    result.fail();
    return read.error();
  }

  // The record is checked again after the output has been read, so a change of state in the
  // meantime still drops the result.
  const lifecycle::CallRecord &record = result.record();
  if (record.state != lifecycle::CallState::Running || !record.finished) return outcome_reply(Outcome::Discarded);
  // When the runtime no longer holds the call as current, it is marked StaleReported rather than
  // Failed.
  if (!runtime.call_current(record)) {
    result.set_state(lifecycle::CallState::StaleReported);
    return outcome_reply(Outcome::Discarded);
  }
  // The record's effect must agree with the effect used to read the output; a mismatch fails the
  // call.
  if (record.effect != (annotations ? lifecycle::kEffectAnnotations : lifecycle::kEffectText)) {
    result.set_state(lifecycle::CallState::Failed);
    return outcome_reply(Outcome::Discarded);
  }
  result.set_state(lifecycle::CallState::Ready);

  // Text output commits the call at once, and the reply carries its title and text.
  if (!annotations) {
    result.commit();
    return outcome_reply(Outcome::Text, &*read);
  }
  const int32_t candidate = prepare_annotations(call.capture, call.revision, read->items);
  // Three conditions must hold, in this order: a prepared candidate, a ticket that is still ready,
  // and a capture that accepts the commit. Only then is the call committed.
  if (candidate != 0 && result.ready() && capture::candidate_commit(call.capture, candidate)) {
    result.commit();
    return outcome_reply(Outcome::DocumentChanged);
  }
  // A candidate that was prepared but not committed is closed, so it does not stay in the session.
  if (candidate != 0) capture::candidate_close(candidate);
  result.fail();
  return outcome_reply(Outcome::Discarded);
}

// These free functions forward to the DesktopPlugins members of the given application.
Result<Value> start_call(DesktopPlugins &application, const Value &request) { return application.start_call(request); }
Result<Value> finish_call(DesktopPlugins &application, const Value &request) {
  return application.finish_call(request);
}

}  // namespace qs::app::plugins

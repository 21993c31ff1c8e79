/*
 * Holds open video projects in a bounded registry kept in the runtime core state. `open_session`
 * decodes or migrates a draft, sorts its clips and stores the first ProjectState. `command` first
 * replays any receipt for the request, then checks the revision and the request shape. It passes
 * the operations to `history_step` or `edit_batch`, each of which replaces the session's state
 * with a newly built ProjectState. Every accepted change raises the revision by one. The reply is
 * always the snapshot of the resulting state, and text entry points wrap these calls in
 * response_text.
 */
#include "features/video_editor/core/session.h"

#include <algorithm>
#include <vector>

#include "features/video_editor/core/document.h"
#include "features/video_editor/core/initial.h"
#include "features/video_editor/core/operations.h"
#include "features/video_editor/core/readers.h"
#include "runtime/registry.h"
#include "runtime/state.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"

namespace qs::features::video_editor::core {

using shared::protocol::Array;
using shared::protocol::CoreError;
using shared::protocol::integer_field;
using shared::protocol::invalid_input;
using shared::protocol::Object;
using shared::protocol::ok_object;
using shared::protocol::Result;
using shared::protocol::Value;

namespace {

// The registry holds at most kMaxProjectSessions live sessions at once.
struct ProjectSessionState {
  runtime::Registry<ProjectSession> sessions{0, kMaxProjectSessions};
};

// The sessions live in the core state, so resetting that state drops every session.
runtime::Registry<ProjectSession> &sessions() { return runtime::core_state().get<ProjectSessionState>().sessions; }

// The playback plan of a project: the document's timing and clips, audio left out when muted.
Value plan_json(const Project &project, const Array &clip_values) {
  Array video;
  Array audio;
  // The output length is the latest clip end over all clips. Audio counts here even when muted.
  // For example, clips ending at 210000 give 210000.
  int64_t output = 0;
  for (size_t i = 0; i < project.clips.size(); ++i) {
    const Clip &clip = project.clips[i];
    output = std::max(output, clip.end());
    if (clip.is_video()) {
      // clip_values runs parallel to project.clips, so the plan reuses the same clip values as the
      // document.
      video.push_back(clip_values[i]);
    } else if (!project.muted) {
      audio.push_back(clip_values[i]);
    }
  }
  Object plan;
  plan.reserve(10);
  plan.append(u"schemaVersion", Value(2));
  plan.append(u"timebase", Value(90000));
  plan.append(u"frameRate", frame_rate_json());
  plan.append(u"source", source_value(project.source));
  plan.append(u"outputDurationTicks", Value(output));
  plan.append(u"video", Value(std::move(video)));
  plan.append(u"audio", Value(std::move(audio)));
  plan.append(u"crop", crop_json(project.crop));
  plan.append(u"muted", Value(project.muted));
  plan.append(u"preset", Value(preset_name(project.preset)));
  return Value(std::move(plan));
}

// project must have its clips in time order.
std::shared_ptr<const ProjectState> make_state(std::shared_ptr<const Project> project, int64_t next_id,
                                               int64_t revision) {
  // Each clip's JSON is built once and shared by the document and the plan. Since the project must
  // already be in time order, the document lists clips in time order.
  auto state = std::make_shared<ProjectState>();
  Array clips;
  clips.reserve(project->clips.size());
  for (const Clip &clip : project->clips) clips.push_back(clip_json(clip));
  state->document = document_json(*project, next_id, revision, clips);
  state->plan = plan_json(*project, clips);
  state->text = shared::protocol::to_json(state->document);
  // The pointer is moved only after the lines above have finished reading through it.
  state->project = std::move(project);
  state->next_id = next_id;
  state->revision = revision;
  return state;
}

// canUndo and canRedo report whether the two history stacks are non-empty.
Value snapshot_value(int32_t number, const ProjectSession &session) {
  Object reply = ok_object();
  reply.reserve(7);
  reply.append(u"session", Value(number));
  reply.append(u"revision", Value(session.state->revision));
  reply.append(u"document", session.state->document);
  reply.append(u"plan", session.state->plan);
  reply.append(u"canUndo", Value(!session.undo.empty()));
  reply.append(u"canRedo", Value(!session.redo.empty()));
  return Value(std::move(reply));
}

// Once the push takes the stack over the limit, the oldest entry is dropped. With a limit of 100,
// the 101st push removes the first.
template <class T>
void push_bounded(std::deque<T> &stack, T item, size_t limit) {
  stack.push_back(std::move(item));
  if (stack.size() > limit) stack.pop_front();
}

// Revisions keep rising in both directions. An undo from revision 1 produces revision 2, not 0.
Status history_step(ProjectSession &session, bool undo) {
  auto &from = undo ? session.undo : session.redo;
  auto &to = undo ? session.redo : session.undo;
  if (from.empty()) return CoreError{u"empty_history", u"No history in this direction"};
  std::shared_ptr<const Project> project = std::move(from.back());
  from.pop_back();
  // The current project goes onto the opposite stack before the state is replaced, so the step can
  // be reversed.
  push_bounded(to, session.state->project, kMaxHistory);
  // Identifiers are never reused: the current counter stays, whatever the older one was.
  session.state = make_state(std::move(project), session.state->next_id, session.state->revision + 1);
  return std::nullopt;
}

// Operations are applied to a copy, and any refusal returns before the session is touched. A batch
// is therefore applied whole or not at all.
Status edit_batch(ProjectSession &session, const std::vector<const Value *> &operations) {
  const ProjectState &current = *session.state;
  Project project = *current.project;
  int64_t next_id = current.next_id;
  for (const Value *operation : operations) {
    // Undo or redo in the first position is routed by command. Here it can only appear after an
    // edit, so it is refused.
    QS_TRY(type, text(*operation, u"type"));
    if (type == u"undo" || type == u"redo") {
      return CoreError{u"invalid_batch", u"History cannot be mixed with edits"};
    }
    if (auto refused = apply_operation(project, *operation, next_id)) return refused;
  }
  // Stored projects are in time order, so reordering first lets the equality test compare content
  // rather than clip order.
  project.clips = ordered(project.clips);
  // A batch that ends where it started stores nothing.
  if (project == *current.project && next_id == current.next_id) return std::nullopt;
  // A new edit makes the undone projects unreachable, so redo is cleared.
  push_bounded(session.undo, current.project, kMaxHistory);
  session.redo.clear();
  session.state = make_state(std::make_shared<const Project>(std::move(project)), next_id, current.revision + 1);
  return std::nullopt;
}

// The operations of a request: an "operations" array, one "op" object, or the request itself.
Result<std::vector<const Value *>> request_operations(const Value &request) {
  const Value *batch = request.find(u"operations");
  const Value *single = request.find(u"op");
  const bool inline_type = request.find(u"type") != nullptr;
  // Counts the shapes present. For example, a request with both "type" and "op" counts 2 and is
  // refused, and one with neither counts 0.
  if ((batch != nullptr) + (single != nullptr) + inline_type != 1) {
    return invalid_input(u"Provide one operation or one operations array");
  }
  std::vector<const Value *> operations;
  if (batch != nullptr) {
    // An empty batch and one of more than 64 operations are refused before any operation is read.
    if (!batch->is_array() || batch->as_array().empty() || batch->as_array().size() > 64) {
      return invalid_input(u"Batch must contain 1 to 64 operations");
    }
    for (const Value &operation : batch->as_array()) {
      if (!operation.is_object()) return invalid_input(u"Expected an object");
      operations.push_back(&operation);
    }
  } else if (single != nullptr) {
    if (!single->is_object()) return invalid_input(u"Expected an object");
    operations.push_back(single);
  } else {
    // The request itself serves as the operation, so its requestId and expectedRevision members
    // come along with it.
    operations.push_back(&request);
  }
  return operations;
}

}  // namespace

Result<ProjectSession *> session(int32_t number) {
  ProjectSession *found = sessions().get(number);
  if (found == nullptr) return CoreError{u"unknown_session", u"Project session has closed"};
  return found;
}

// Every parse and migration step runs before the capacity check. A malformed draft therefore
// reports its own error even when the registry is full, and a refused open takes no number.
Result<int32_t> open_session(std::u16string_view source_text, std::u16string_view draft) {
  QS_TRY(source_object, shared::protocol::request_object(source_text));
  QS_TRY(source, source_metadata(source_object));
  LoadedProject loaded;
  if (draft.empty()) {
    QS_TRY(initial, make_initial(source, nullptr));
    loaded = {std::move(initial.project), initial.next_id, 0};
  } else {
    QS_TRY(document, document_object(draft));
    // Only schemaVersion 1 or 2 is accepted. Version 1 goes through make_initial, which migrates
    // it and starts at revision 0.
    QS_TRY(version, integer_field(document, u"schemaVersion", 1, 2));
    if (version == 2) {
      QS_TRY(read, read_project(source, document));
      loaded = std::move(read);
    } else {
      QS_TRY(initial, make_initial(source, &document));
      loaded = {std::move(initial.project), initial.next_id, 0};
    }
  }
  auto &registry = sessions();
  if (registry.full()) return CoreError{u"session_limit", u"Session space exhausted"};
  // make_state requires clips in time order, so they are sorted before the first state is built.
  loaded.project.clips = ordered(loaded.project.clips);
  auto opened = std::make_shared<ProjectSession>();
  opened->state = make_state(std::make_shared<const Project>(std::move(loaded.project)), loaded.next_id,
                             loaded.revision);
  return registry.open(std::move(opened));
}

Result<Value> snapshot(int32_t number) {
  QS_TRY(found, session(number));
  return snapshot_value(number, *found);
}

// Checks run in this order: session, receipt, revision, shape, revision limit. Because receipts
// come before the revision check, a replay still answers after the session has moved on.
Result<Value> command(int32_t number, const Value &request) {
  QS_TRY(found, session(number));
  ProjectSession &live = *found;

  const Value *request_id = request.find(u"requestId");
  if (request_id != nullptr) {
    if (!request_id->is_string() || request_id->as_string().empty() ||
        request_id->as_string().size() > kMaxRequestIdUnits) {
      return invalid_input(u"requestId must contain 1 to 128 characters");
    }
    for (const Receipt &receipt : live.receipts) {
      if (receipt.request_id != request_id->as_string()) continue;
      // A receipt with the same id and an equal request answers its stored reply. The tests show
      // that member order does not affect equality. The same id with a different request is
      // refused.
      if (receipt.request == request) return receipt.reply;
      return CoreError{u"request_id_conflict", u"requestId was already used with a different payload"};
    }
  }
  QS_TRY(expected, integer_field(request, u"expectedRevision", 0, static_cast<double>(kMaxRevision)));
  // The revision is compared as a double. Revisions stay below 2^53, so the comparison is exact.
  if (expected != static_cast<double>(live.state->revision)) {
    return CoreError{u"revision_conflict", u"项目已更新，请读取最新版本后重试。"};
  }
  QS_TRY(operations, request_operations(request));
  QS_TRY(first_type, text(*operations.front(), u"type"));
  // At kMaxRevision no further revision can be made, so every edit and history step is refused.
  // Shape errors still take precedence.
  if (live.state->revision >= kMaxRevision) return CoreError{u"revision_limit", u"Revision space exhausted"};

  if (first_type == u"undo" || first_type == u"redo") {
    if (operations.size() != 1) {
      return CoreError{u"invalid_batch", u"Undo and redo must be standalone transactions"};
    }
    if (auto refused = history_step(live, first_type == u"undo")) return *refused;
  } else if (auto refused = edit_batch(live, operations)) {
    return *refused;
  }

  Value reply = snapshot_value(number, live);
  // Only accepted requests reach this line, so a refused request can reuse its requestId.
  if (request_id != nullptr) push_bounded(live.receipts, Receipt{request_id->as_string(), request, reply}, kMaxReceipts);
  return reply;
}

void close_session(int32_t number) { sessions().close(number); }

// A refused open becomes an error reply. An accepted open answers the first snapshot.
std::u16string project_open_text(std::u16string_view source, std::u16string_view draft) {
  return shared::protocol::response_text([&]() -> Result<Value> {
    QS_TRY(number, open_session(source, draft));
    return snapshot(number);
  });
}

std::u16string project_snapshot_text(int32_t number) {
  return shared::protocol::response_text([&]() -> Result<Value> { return snapshot(number); });
}

std::u16string project_command_text(int32_t number, std::u16string_view request_text) {
  return shared::protocol::response_text([&]() -> Result<Value> {
    // An unknown session is reported even when the request text cannot be parsed.
    if (auto live = session(number); !live) return live.error();
    QS_TRY(request, shared::protocol::request_object(request_text));
    return command(number, request);
  });
}

// Lets tests move the session counter.
void preset_session_counter_for_testing(int32_t next) { sessions().preset_counter_for_testing(next); }

}  // namespace qs::features::video_editor::core

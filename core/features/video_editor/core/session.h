// Project sessions: one open video project each, changed only by edit transactions (a batch of
// edit operations, or one undo or redo) under a revision check, with replays of answered
// requests. The video editor host drives sessions through these functions; the exported
// video_project_ operations are thin wrappers.
//
// A session keeps its current project decoded beside the document text it writes, so snapshots
// and commands never parse the stored text again; both always agree, since the text is written
// from the project and every project a session holds has passed validation.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "features/video_editor/core/project.h"
#include "shared/protocol/json.h"
#include "shared/protocol/result.h"

namespace qs::features::video_editor::core {

inline constexpr size_t kMaxProjectSessions = 64;
inline constexpr size_t kMaxHistory = 100;
inline constexpr size_t kMaxReceipts = 64;
inline constexpr size_t kMaxRequestIdUnits = 128;

// One stored revision of a session. Never changed once built; replies share its values.
struct ProjectState {
  std::shared_ptr<const Project> project;  // clips in time order
  int64_t next_id = 0;
  int64_t revision = 0;
  shared::protocol::Value document;  // the document in normal form
  shared::protocol::Value plan;      // the snapshot reply's "plan"
  std::u16string text;               // the document as the writer writes it
};

// An answered request that carried a requestId.
struct Receipt {
  std::u16string request_id;
  shared::protocol::Value request;
  shared::protocol::Value reply;
};

struct ProjectSession {
  std::shared_ptr<const ProjectState> state;
  // Earlier and undone projects, oldest first. A step back keeps the current identifier
  // counter, so only the projects are kept.
  std::deque<std::shared_ptr<const Project>> undo;
  std::deque<std::shared_ptr<const Project>> redo;
  std::deque<Receipt> receipts;
};

// Opens a session from source metadata text and a draft text (empty: a new project; a
// schema-2 document; or a schema-1 document, migrated). Answers the session number; a refused
// open uses no number.
shared::protocol::Result<int32_t> open_session(std::u16string_view source, std::u16string_view draft);
// The live session, or "unknown_session".
shared::protocol::Result<ProjectSession *> session(int32_t number);
// The snapshot reply of a live session.
shared::protocol::Result<shared::protocol::Value> snapshot(int32_t number);
// Runs one edit request object and answers the snapshot reply (or the earlier reply of a
// replayed requestId). A refused request leaves the session exactly as it was.
shared::protocol::Result<shared::protocol::Value> command(int32_t number, const shared::protocol::Value &request);
// Removes a session; an unknown number is ignored.
void close_session(int32_t number);

// The exported operations: texts in, reply texts out.
std::u16string project_open_text(std::u16string_view source, std::u16string_view draft);
std::u16string project_snapshot_text(int32_t number);
std::u16string project_command_text(int32_t number, std::u16string_view request);

// Test hook: moves the session counter.
void preset_session_counter_for_testing(int32_t next);

}  // namespace qs::features::video_editor::core

// Legacy edit sessions: a legacy document under edit, with an undo and redo history of document
// texts. Sessions are numbered from 0 and numbers are never reused.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/registry.h"
#include "runtime/state.h"
#include "shared/protocol/request.h"

namespace qs::features::video_editor::core::legacy_document {

inline constexpr size_t kMaxUndoSteps = 100;
// Live sessions: the application opens one at a time (its video self-test); the cap keeps a
// caller that forgets to dispose from holding memory without bound.
inline constexpr size_t kMaxVideoSessions = 64;

struct VideoSession {
  std::u16string document;           // the current document as JSON text
  std::deque<std::u16string> undo;   // earlier document texts, oldest first
  std::vector<std::u16string> redo;  // undone document texts, oldest first
};

struct VideoSessionState {
  runtime::Registry<VideoSession> video_sessions{0, kMaxVideoSessions};
};

inline runtime::Registry<VideoSession> &video_sessions() {
  return runtime::core_state().get<VideoSessionState>().video_sessions;
}

// The refusal of every operation on a number without a live session.
shared::protocol::CoreError unknown_session();

// Opens a session over source metadata and a stored draft (empty: a new default document);
// answers the snapshot reply.
shared::protocol::Result<shared::protocol::Value> video_open(std::u16string_view source,
                                                             std::u16string_view draft);
// Applies one edit command and answers the snapshot reply; video_command reads the command
// text first.
shared::protocol::Result<shared::protocol::Value> video_command(int32_t session, std::u16string_view command);
shared::protocol::Result<shared::protocol::Value> apply_video_command(int32_t session,
                                                                      const shared::protocol::Value &command);
// {"ok":true,"session","document","plan","canUndo","canRedo"} of a live session.
shared::protocol::Result<shared::protocol::Value> video_snapshot(int32_t session);
// Removes a session; an unknown number is ignored.
void video_dispose(int32_t session);

// Where a source time plays in the output: {"ok":true,"sourceMs","outputMs","atEnd"}.
shared::protocol::Result<shared::protocol::Value> video_seek(int32_t session, double source_ms);
// The source time that plays at an output time; -1 on any failure.
double video_source_time(int32_t session, double output_ms);

}  // namespace qs::features::video_editor::core::legacy_document

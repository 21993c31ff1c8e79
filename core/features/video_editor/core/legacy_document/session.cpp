/*
 * Keeps each legacy edit session as the JSON text of its current document, with undo and redo
 * stacks of earlier texts, in the core-state registry. Opening builds a default document from
 * source metadata, may overlay a stored draft, and checks the result. Each edit reads the current
 * text back, applies one command through edited, checks it with checked_text and only then swaps
 * it in. Every reply is built by video_result, which parses the document again and derives its
 * plan. Undo and redo move whole texts between the stacks without checking them again.
 */
#include "features/video_editor/core/legacy_document/session.h"

#include <memory>

#include "features/video_editor/core/legacy_document/document.h"
#include "features/video_editor/core/legacy_document/readers.h"

namespace qs::features::video_editor::core::legacy_document {

using shared::protocol::Array;
using shared::protocol::CoreError;
using shared::protocol::integer_field;
using shared::protocol::object_field;
using shared::protocol::Object;
using shared::protocol::ok_object;
using shared::protocol::request_object;
using shared::protocol::Result;
using shared::protocol::to_json;
using shared::protocol::Value;

// Every operation on a number without a live session answers this code and text pair.
CoreError unknown_session() { return {u"unknown_session", u"视频编辑会话已关闭"}; }

namespace {

Result<Value> video_result(int32_t number, const VideoSession &session) {
  // The stored text is parsed again for every reply, so the plan is derived from the document the
  // session actually keeps.
  QS_TRY(document, request_object(session.document));
  QS_TRY(plan, video_plan_document(document));
  Object reply = ok_object();
  reply.append(u"session", number);
  reply.append(u"document", document);
  reply.append(u"plan", Value(std::move(plan)));
  // The history flags come from whether each stack is empty.
  reply.append(u"canUndo", !session.undo.empty());
  reply.append(u"canRedo", !session.redo.empty());
  return Value(std::move(reply));
}

// The validated document with its crop in normal form, written as the text a session keeps.
// A text that the request reader could not take back (too long or too deep after writing)
// is refused here, before it can replace a readable document.
Result<std::u16string> checked_text(Value document) {
  QS_TRY(plan, video_plan_document(document));
  // The plan's crop replaces the document's, so the text comparison in apply_video_command sees
  // equal crops as equal.
  document.set(u"crop", *plan.find(u"crop"));
  std::u16string text = to_json(document);
  if (auto readable = request_object(text); !readable) return readable.error();
  return text;
}

void push_undo(VideoSession &session, std::u16string text) {
  session.undo.push_back(std::move(text));
  // Past kMaxUndoSteps (100), the oldest text is dropped, so at most 100 steps can be undone.
  if (session.undo.size() > kMaxUndoSteps) session.undo.pop_front();
}

// The document after one edit command other than undo and redo.
Result<Value> edited(const Value &current, const std::u16string &type, const Value &command) {
  // Edits apply to a copy, so a refused command leaves the current document as it was.
  Value document = current;
  if (type == u"trim") {
    QS_TRY(trim, object_field(command, u"trim"));
    document.set(u"trim", trim);
  } else if (type == u"cut") {
    QS_TRY(cut, object_field(command, u"cut"));
    const Value *cuts = current.find(u"cuts");
    // The new cut is appended; a missing or non-array cuts member starts a new list.
    Array list = cuts != nullptr && cuts->is_array() ? cuts->as_array() : Array{};
    list.push_back(cut);
    document.set(u"cuts", Value(std::move(list)));
  } else if (type == u"clearCuts") {
    document.set(u"cuts", Value(Array{}));
    // Both the cuts list and a lone cut member go, matching the cut count the handle layer
    // reports.
    document.mutable_object().remove(u"cut");
  } else if (type == u"crop") {
    const Value *crop = command.find(u"crop");
    // A command without a crop member stores an empty Value, which is how the crop reset is sent.
    document.set(u"crop", crop != nullptr ? *crop : Value());
  } else if (type == u"mute") {
    QS_TRY(muted, video_bool(command, u"muted"));
    document.set(u"muted", muted);
  } else if (type == u"preset") {
    QS_TRY(preset, video_string(command, u"preset"));
    document.set(u"preset", preset);
  } else if (type == u"reset") {
    // Reset keeps the source and takes the default for each of its five keys from video_default.
    document.mutable_object().remove(u"cut");
    QS_TRY(source, object_field(document, u"source"));
    QS_TRY(defaults, video_default(source));
    for (const char16_t *key : {u"trim", u"cuts", u"crop", u"muted", u"preset"}) {
      document.set(key, *defaults.find(key));
    }
  } else {
    // Any other type, including one this dispatcher lacks, is refused without touching the
    // document.
    return CoreError{u"invalid_command", u"Unknown video edit command"};
  }
  return document;
}

}  // namespace

Result<Value> video_open(std::u16string_view source_text, std::u16string_view draft) {
  QS_TRY(source, request_object(source_text));
  QS_TRY(document, video_default(source));
  if (!draft.empty()) {
    QS_TRY(stored, request_object(draft));
    // Only schemaVersion 1 drafts are accepted; 2 is refused with the range in its text.
    if (auto version = integer_field(stored, u"schemaVersion", 1, 1); !version) return version.error();
    // The opened media's metadata wins over what the draft remembers.
    Value fresh_source = *document.find(u"source");
    document = stored;
    document.set(u"source", std::move(fresh_source));
  }
  // All validation runs before the limits and before a session is created, so a refused open takes
  // no number.
  QS_TRY(text, checked_text(document));

  auto &sessions = video_sessions();
  // Two limits apply: at most 64 live sessions, and full(), which reports that the session number
  // space is used up.
  if (sessions.size() >= kMaxVideoSessions) return CoreError{u"session_limit", u"Too many open video sessions"};
  if (sessions.full()) return CoreError{u"session_limit", u"Session space exhausted"};
  auto session = std::make_shared<VideoSession>();
  session->document = std::move(text);
  int32_t number = sessions.open(session);
  return video_result(number, *session);
}

Result<Value> video_command(int32_t number, std::u16string_view command_text) {
  // The session is checked before parsing, so an unknown number is reported even for unreadable
  // command text.
  if (video_sessions().get(number) == nullptr) return unknown_session();
  QS_TRY(command, request_object(command_text));
  return apply_video_command(number, command);
}

Result<Value> apply_video_command(int32_t number, const Value &command) {
  VideoSession *session = video_sessions().get(number);
  if (session == nullptr) return unknown_session();
  QS_TRY(type, video_string(command, u"type"));

  // History steps move whole document texts between the stacks; each was valid when it was kept.
  if (type == u"undo") {
    // Undo on an empty stack changes nothing but still answers the snapshot.
    if (!session->undo.empty()) {
      session->redo.push_back(std::move(session->document));
      session->document = std::move(session->undo.back());
      session->undo.pop_back();
    }
    return video_result(number, *session);
  }
  if (type == u"redo") {
    if (!session->redo.empty()) {
      // Redo goes through push_undo, so the undo cap still holds.
      push_undo(*session, std::move(session->document));
      session->document = std::move(session->redo.back());
      session->redo.pop_back();
    }
    return video_result(number, *session);
  }

  QS_TRY(current, request_object(session->document));
  QS_TRY(document, edited(current, type, command));
  QS_TRY(text, checked_text(document));
  // An edit that leaves the text unchanged adds no history step and keeps the redo stack.
  if (text != session->document) {
    push_undo(*session, std::move(session->document));
    // A new edit discards every undone text.
    session->redo.clear();
    session->document = std::move(text);
  }
  return video_result(number, *session);
}

Result<Value> video_snapshot(int32_t number) {
  VideoSession *session = video_sessions().get(number);
  if (session == nullptr) return unknown_session();
  return video_result(number, *session);
}

// The number is not reused, because the registry never hands out a number twice.
void video_dispose(int32_t number) { video_sessions().close(number); }

}  // namespace qs::features::video_editor::core::legacy_document

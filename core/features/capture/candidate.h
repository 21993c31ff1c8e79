// Edit candidates: a prepared, unpublished change of one image session (the document after
// one command, optional style values to write) with the revision and versions it was computed
// from. Published only while none of those has moved; at most one per session.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/protocol/json.h"

namespace qs::features::capture {

using shared::protocol::Value;

// Style values that publication writes into a style session: the tool kind and
// (property, value) pairs in the order they were given.
struct StylePatch {
  int32_t tool = 0;
  std::vector<std::pair<int, double>> values;
};

struct TextCandidate {
  int32_t session = 0;
  double base_revision = 0;
  int32_t style_session = 0;  // 0: none
  int32_t style_version = 0;
  int32_t text_edit = 0;  // 0: none
  int32_t text_version = 0;
  int32_t purpose = 1;  // 1 commit, 0 preview only
  Value document;
  std::optional<StylePatch> style_patch;
};

// The exported preparation: a candidate from a command text ("null" for none) and a style
// patch text ("null" for none); its handle, or 0 when refused.
int32_t image_session_prepare_command(int32_t session, int32_t style, std::u16string_view command,
                                      std::u16string_view style_patch, double expected_revision);
// The same for a command and a style patch that are already values (each null or an object),
// for callers inside the core that built them.
int32_t image_session_prepare(int32_t session, int32_t style, const Value &command, const Value &style_patch,
                              double expected_revision);

// The document after the command (null command: the document itself), or nullopt when the
// reducer refuses it.
std::optional<Value> candidate_apply(const Value &document, const Value &command);
// Live candidates: at most one per image session (capped at 16), with room to spare.
inline constexpr size_t kMaxCandidates = 64;

// Stores a candidate, replacing the session's live one; its handle, or 0 when the counter is
// exhausted or the cap would be passed (a replacement never passes it).
int32_t candidate_store(TextCandidate candidate);
bool candidate_ready(int32_t session, int32_t candidate);
// Replaces a live candidate's document, as the toolbar does when it runs undo or redo on the
// document it froze; false for a candidate that is not live.
bool candidate_replace_document(int32_t candidate, Value document);
// Publishes without the readiness test; callers test first.
void candidate_publish(int32_t candidate);
// Readiness, purpose 1, publication.
bool candidate_commit(int32_t session, int32_t candidate);
// Publishes every candidate of a JSON array [{"session","candidate"},...] or none of them.
bool candidate_commit_many(std::u16string_view request);
bool candidate_close(int32_t candidate);
void candidate_retire_session(int32_t session);
// True when a patch value differs from the style session's current value for its tool.
bool style_patch_changed(int32_t style, const StylePatch &patch);

// The live candidate, or nullptr.
const TextCandidate *candidate(int32_t handle);
// The session's live candidate handle; 0 when none.
int32_t session_candidate(int32_t session);
// The candidate document's "annotations", or an empty array.
Value candidate_annotations(int32_t handle);
// Guards a live candidate with a capture UI session: it is not ready while a gesture runs
// there. Ignored for a candidate that is not live.
void candidate_guard(int32_t candidate, int32_t ui_session);

// Test hook: moves the handle counter.
void candidate_preset_counter_for_testing(int32_t next);

}  // namespace qs::features::capture

// Image sessions: the live document of one editor, changed one command at a time by the
// reducer, and the key under which the toolbar, the open edit, the candidate and the capture
// UI session of that editor are kept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "features/capture/core/annotation_ids.h"
#include "shared/protocol/json.h"
#include "shared/protocol/result.h"

namespace qs::features::capture {

using shared::protocol::Result;
using shared::protocol::Value;

inline constexpr size_t kMaxImageSessions = 16;
// Command texts that cross the C interface: the whole-document request limits.
inline constexpr size_t kMaxCommandUnits = 33554432;
inline constexpr int kMaxCommandDepth = 32;

struct NativeImageSession {
  Value document;                   // replaced as a whole (replace_session_document), never changed in place
  core::AnnotationIds ids;          // the ids of document's annotations, kept current with it
  std::u16string text = u"文本";   // written into text annotations by typed adds and updates
  int32_t next_number = 1;          // the N of the next "native-N" id
  int32_t ui_session = 0;           // the capture UI session that runs its gestures
  Value preview;                    // preview annotation of the gesture in progress
  std::u16string gesture_command;   // contribution command of the gesture in progress
  Value gesture_revision;           // document revision when the gesture began
};

// Opens a session from a creation request {"width","height","viewport"?}; 0 when refused.
// A refusal after the document was built (capture UI sessions exhausted) uses up a number.
int32_t native_image_create(const Value &request);

// Runs one command on the session's document in memory; true when the reducer accepted it
// and the session holds the new document. A refused command changes nothing.
bool native_image_command(NativeImageSession &session, const Value &command);

// The one way a session's document is replaced, by a command's result or a published candidate;
// keeps the session's annotation ids current. command, when given, is the command that made the
// new document from the current one.
void replace_session_document(NativeImageSession &session, Value document, const Value *command);

// The live session, or nullptr.
NativeImageSession *image_session(int32_t session);

// The document's "revision"; 0 when it is not a number, -1 for an unknown session.
double image_session_revision(int32_t session);
// "x", "y", "width" or "height" of the viewport for index 0 to 3; 0 otherwise.
double image_session_viewport_value(int32_t session, int index);
// The document's "annotations"; an empty array for an unknown session or a non-array.
Value native_image_annotations(int32_t session);
// The annotation object at the index, or nullptr; valid until the session's document changes.
const Value *native_image_annotation(int32_t session, int64_t index);

// The exported command: the revision must match exactly, the text must be a JSON object
// within the whole-document limits; 1 when applied.
int32_t image_session_command(int32_t session, std::u16string_view command, double expected_revision);

// Closes, in order, the session's toolbar, its open edit, its candidate and its capture UI
// session, then the session itself. Harmless for unknown handles.
void image_session_dispose(int32_t session);

// Parses a request text of at most max_units units and 32 levels; any JSON value.
Result<Value> text_json(std::u16string_view text, size_t max_units);

// Test hook: moves the handle counter.
void image_session_preset_counter_for_testing(int32_t next);

}  // namespace qs::features::capture

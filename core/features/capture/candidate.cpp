/*
 * Builds, holds and publishes candidate edits of image sessions. A candidate is a copy of a
 * session's document with a command applied, plus an optional style patch and text edit, tied to
 * the revision and style version it was built on. image_session_prepare validates and stores one,
 * and candidate_ready rechecks every tie before candidate_commit or candidate_commit_many
 * publishes. Storing or publishing retires the session's previous candidate, and all of this
 * shares one core-state object.
 */
#include "features/capture/candidate.h"

#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "features/capture/core/reducer.h"
#include "features/capture/editor_style.h"
#include "features/capture/image_session.h"
#include "features/capture/session_hooks.h"
#include "features/capture/ui/capture_ui.h"
#include "runtime/boundary.h"
#include "runtime/registry.h"
#include "runtime/state.h"
#include "shared/protocol/request.h"

namespace qs::features::capture {
namespace {

using shared::protocol::integer_field;
using shared::protocol::object_field;
using shared::protocol::ParseOptions;

inline constexpr size_t kMaxStylePatchUnits = 65536;
inline constexpr size_t kMaxCommitManyUnits = 65536;
inline constexpr size_t kMaxCommitManyEntries = 16;

// Each image session has at most one live candidate. candidate_store and candidate_retire_session
// update the registry and by_session together, and guards gains entries only for live handles.
struct CandidateState {
  runtime::Registry<TextCandidate> candidates{1, kMaxCandidates};
  std::map<int32_t, int32_t> by_session;  // image session -> its live candidate
  std::map<int32_t, int32_t> guards;      // candidate -> capture UI session
};

CandidateState &state() { return runtime::core_state().get<CandidateState>(); }

// A JSON null or object within the given limits; nullopt otherwise.
std::optional<Value> null_or_object(std::u16string_view text, size_t max_units) {
  std::optional<Value> value = shared::protocol::parse_json(text, ParseOptions{max_units, kMaxCommandDepth, true});
  if (!value || !(value->is_null() || value->is_object())) return std::nullopt;
  return value;
}

// Reads {"tool": 0..4, "values": {"0".."5": number}}; nullopt when any rule is broken.
std::optional<StylePatch> read_style_patch(const Value &object) {
  auto tool = integer_field(object, u"tool", 0, 4);
  if (!tool.ok()) return std::nullopt;
  auto values = object_field(object, u"values");
  if (!values.ok()) return std::nullopt;
  StylePatch patch;
  patch.tool = static_cast<int32_t>(*tool);
  for (const auto &[key, value] : values->as_object()) {
    // Keys must be a single digit "0" to "5" with a numeric value settable for the tool. One bad
    // entry refuses the whole patch rather than applying part of it.
    if (key.size() != 1 || key[0] < u'0' || key[0] > u'5' || !value.is_number()) return std::nullopt;
    int property = key[0] - u'0';
    if (!editor_style_settable(patch.tool, property, value.as_number())) return std::nullopt;
    patch.values.emplace_back(property, value.as_number());
  }
  return patch;
}

[[noreturn]] void broken(const char *what) {
  std::fprintf(stderr, "capture candidate: %s\n", what);
  runtime::panic();
}

}  // namespace

std::optional<Value> candidate_apply(const Value &document, const Value &command) {
  // A null command leaves the document as it is, so a candidate may carry only a style patch.
  if (command.is_null()) return document;
  auto next = core::apply_command(document, command);
  if (!next.ok()) return std::nullopt;
  return std::move(next.value());
}

bool style_patch_changed(int32_t style, const StylePatch &patch) {
  for (const auto &[property, value] : patch.values) {
    if (editor_style_get(style, patch.tool, property) != value) return true;
  }
  return false;
}

int32_t image_session_prepare_command(int32_t session, int32_t style, std::u16string_view command,
                                      std::u16string_view style_patch, double expected_revision) {
  std::optional<Value> command_value = null_or_object(command, kMaxCommandUnits);
  if (!command_value) return 0;
  std::optional<Value> patch_value = null_or_object(style_patch, kMaxStylePatchUnits);
  if (!patch_value) return 0;
  return image_session_prepare(session, style, *command_value, *patch_value, expected_revision);
}

int32_t image_session_prepare(int32_t session, int32_t style, const Value &command, const Value &style_patch,
                              double expected_revision) {
  NativeImageSession *s = image_session(session);
  if (s == nullptr || session_has_open_edit(session)) return 0;
  // The revision must match exactly; candidate_ready checks it again before publication.
  if (expected_revision != image_session_revision(session)) return 0;
  if (!(command.is_null() || command.is_object()) || !(style_patch.is_null() || style_patch.is_object())) return 0;
  int32_t style_version = 0;
  // Style 0 means no style session, and then an object style patch is refused below.
  if (style != 0) {
    const EditorStyleSession *style_session = editor_style_session(style);
    if (style_session == nullptr) return 0;
    style_version = style_session->version;
  }
  std::optional<StylePatch> patch;
  if (style_patch.is_object()) {
    if (style == 0) return 0;
    patch = read_style_patch(style_patch);
    if (!patch) return 0;
    // A patch that changes no value is dropped, so publishing will not raise the style version and
    // other candidates on that style stay ready.
    if (!style_patch_changed(style, *patch)) {
      patch.reset();
    } else if (style_version >= runtime::kHandleLimit) {
      return 0;  // publication could not raise the version
    }
  }
  // The command is applied to the document passed by const reference, so the session's own
  // document is not changed until publication.
  std::optional<Value> document = candidate_apply(s->document, command);
  if (!document) return 0;
  TextCandidate record;
  record.session = session;
  record.base_revision = expected_revision;
  record.style_session = style;
  record.style_version = style_version;
  record.document = std::move(*document);
  record.style_patch = std::move(patch);
  return candidate_store(std::move(record));
}

int32_t candidate_store(TextCandidate record) {
  CandidateState &st = state();
  const int32_t session = record.session;
  // Nothing may change before the refusals are known: the counter first, then the cap, which a
  // replacement of the session's own candidate does not count against.
  if (st.candidates.next() >= runtime::kHandleLimit) return 0;
  // Example: with the registry full, a session that already has a candidate may still store one,
  // because retiring its old one frees the slot that reserve then takes.
  if (st.by_session.count(session) == 0 && st.candidates.full()) return 0;
  // Retiring comes only after both refusals, so a refused store leaves the old candidate in place.
  candidate_retire_session(session);
  const int32_t handle = st.candidates.reserve();
  st.candidates.attach(handle, std::make_shared<TextCandidate>(std::move(record)));
  st.by_session[session] = handle;
  return handle;
}

const TextCandidate *candidate(int32_t handle) { return state().candidates.get(handle); }

int32_t session_candidate(int32_t session) {
  const auto &by_session = state().by_session;
  auto it = by_session.find(session);
  return it == by_session.end() ? 0 : it->second;
}

bool candidate_ready(int32_t session, int32_t handle) {
  const TextCandidate *c = candidate(handle);
  // Only the session's current candidate qualifies; a handle of another session or a replaced one
  // is refused.
  if (c == nullptr || c->session != session || session_candidate(session) != handle) return false;
  if (image_session(session) == nullptr || image_session_revision(session) != c->base_revision) return false;
  const auto &guards = state().guards;
  // A candidate guarded by a UI session that is still active cannot be committed yet.
  if (auto guard = guards.find(handle); guard != guards.end() && ui::active(guard->second)) return false;
  if (c->style_session != 0) {
    const EditorStyleSession *style = editor_style_session(c->style_session);
    if (style == nullptr || style->version != c->style_version) return false;
  }
  // With a text edit the hook alone decides, and a missing hook means not ready. Without a text
  // edit, any open edit on the session blocks the candidate.
  if (c->text_edit != 0) {
    auto edit_ready = session_hooks().edit_ready;
    return edit_ready != nullptr && edit_ready(session, c->text_edit, c->text_version);
  }
  return !session_has_open_edit(session);
}

bool candidate_replace_document(int32_t handle, Value document) {
  // No readiness check is made here; the new document is what candidate_publish will write.
  TextCandidate *c = state().candidates.get(handle);
  if (c == nullptr) return false;
  c->document = std::move(document);
  return true;
}

void candidate_publish(int32_t handle) {
  // The shared reference keeps the record alive through the hooks and the final retire that closes
  // its handle.
  std::shared_ptr<TextCandidate> c = state().candidates.shared(handle);
  if (!c) broken("publishing an unknown candidate");
  NativeImageSession *session = image_session(c->session);
  if (session == nullptr) broken("publishing into a closed image session");
  replace_session_document(*session, c->document, nullptr);
  if (c->style_patch) {
    EditorStyleSession *style = editor_style_session(c->style_session);
    if (style == nullptr || c->style_patch->tool < 0 || c->style_patch->tool >= kToolKinds) {
      broken("publishing a style patch without its style session");
    }
    // Values go into the patch's tool slot and the version rises once, so any other candidate
    // built on the old version stops being ready.
    for (const auto &[property, value] : c->style_patch->values) style->values[c->style_patch->tool].put(property, value);
    ++style->version;
  }
  if (c->text_edit != 0) {
    if (auto retire_edit = session_hooks().retire_edit) retire_edit(c->text_edit);
  }
  // Publishing retires the candidate and its guard, so a handle can be published only once.
  candidate_retire_session(c->session);
}

bool candidate_commit(int32_t session, int32_t handle) {
  // Only candidates with purpose 1 are committed here, and only after every readiness check
  // passes.
  if (!candidate_ready(session, handle) || candidate(handle)->purpose != 1) return false;
  candidate_publish(handle);
  return true;
}

bool candidate_commit_many(std::u16string_view request) {
  // Every entry is checked before anything is published, so the batch is all or nothing. It allows
  // 1 to 16 entries, each for a distinct session whose candidate is ready and has purpose 1.
  std::optional<Value> list =
      shared::protocol::parse_json(request, ParseOptions{kMaxCommitManyUnits, kMaxCommandDepth, true});
  if (!list || !list->is_array()) return false;
  const auto &entries = list->as_array();
  if (entries.empty() || entries.size() > kMaxCommitManyEntries) return false;
  std::vector<int32_t> handles;
  std::set<int32_t> sessions;
  std::set<int32_t> patched_styles;
  for (const Value &entry : entries) {
    if (!entry.is_object()) return false;
    auto session = integer_field(entry, u"session", 1, 2147483646);
    auto handle = integer_field(entry, u"candidate", 1, 2147483646);
    if (!session.ok() || !handle.ok()) return false;
    auto s = static_cast<int32_t>(*session);
    auto h = static_cast<int32_t>(*handle);
    if (!sessions.insert(s).second || !candidate_ready(s, h)) return false;
    const TextCandidate *c = candidate(h);
    if (c->purpose != 1) return false;
    // Readiness is checked before any publication, so two patches on one style session could both
    // pass it; such a batch is refused.
    if (c->style_patch && !patched_styles.insert(c->style_session).second) return false;
    handles.push_back(h);
  }
  for (int32_t h : handles) candidate_publish(h);
  return true;
}

bool candidate_close(int32_t handle) {
  const TextCandidate *c = candidate(handle);
  if (c == nullptr) return false;
  // Closing goes through the session, so by_session and guards are cleared along with the handle.
  candidate_retire_session(c->session);
  return true;
}

void candidate_retire_session(int32_t session) {
  CandidateState &st = state();
  auto it = st.by_session.find(session);
  if (it == st.by_session.end()) return;
  // The guard is erased under the same handle, so no guard outlives its candidate.
  st.guards.erase(it->second);
  st.candidates.close(it->second);
  st.by_session.erase(it);
}

Value candidate_annotations(int32_t handle) {
  const TextCandidate *c = candidate(handle);
  const Value *annotations = c != nullptr ? c->document.find(u"annotations") : nullptr;
  // An unknown handle, or a document without an annotations array, gives an empty array.
  if (annotations == nullptr || !annotations->is_array()) return Value(shared::protocol::Array{});
  return *annotations;
}

void candidate_guard(int32_t handle, int32_t ui_session) {
  // A later guard for the same handle replaces the earlier one; unknown handles are ignored.
  if (candidate(handle) != nullptr) state().guards[handle] = ui_session;
}

void candidate_preset_counter_for_testing(int32_t next) { state().candidates.preset_counter_for_testing(next); }

}  // namespace qs::features::capture

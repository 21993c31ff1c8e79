/*
 * Keeps the live image editor sessions in a registry that lives in the core state, each under a
 * numeric handle. Creation builds the document with the reducer, reserves a handle, checks the
 * image size, opens a capture UI session, and only then attaches the session. A command is checked
 * against the revision, parsed, and run through the reducer. The resulting document goes through
 * replace_document, which brings the annotation-id set up to date cheaply when it can. Disposal
 * first reaches the toolbar, edit and candidate hooks, then closes the UI session and the registry
 * entry.
 */
#include "features/capture/image_session.h"

#include "features/capture/candidate.h"
#include "features/capture/core/annotation.h"
#include "features/capture/core/reducer.h"
#include "features/capture/session_hooks.h"
#include "features/capture/ui/capture_ui.h"
#include "runtime/registry.h"
#include "runtime/state.h"
#include "shared/protocol/request.h"

namespace qs::features::capture {
namespace {

using shared::protocol::CoreError;
using shared::protocol::ParseOptions;
using shared::protocol::ReaderMessages;

struct ImageSessionState {
  // Per the tests, handles start at 1, at most 16 are live at once, and a handle number is never
  // given out twice.
  runtime::Registry<NativeImageSession> sessions{1, kMaxImageSessions};
};

runtime::Registry<NativeImageSession> &sessions() { return runtime::core_state().get<ImageSessionState>().sessions; }

// A missing "annotations" member yields a shared empty array, so callers can always hold a
// reference. That reference is valid only while the document it came from is unchanged.
const shared::protocol::Array &annotations_of(const Value &document) {
  static const shared::protocol::Array kNone;
  const Value *annotations = document.find(u"annotations");
  return annotations != nullptr ? annotations->as_array() : kNone;
}

// Commands after which a document holds the same annotation ids as before.
bool keeps_ids(const Value *command) {
  // A null command, as from a published candidate, never counts as keeping the ids.
  if (command == nullptr) return false;
  const Value *type = command->find(u"type");
  const std::u16string_view name = type != nullptr ? type->text() : std::u16string_view();
  // Only these types are treated as leaving the id set as it was. A "remove" or an "undo" that is
  // not a pure end change falls through to a full rebuild.
  for (std::u16string_view same : {u"update", u"resize", u"move", u"order", u"setShape", u"style", u"crop"}) {
    if (name == same) return true;
  }
  return false;
}

// Puts the new document in place and brings the ids up to date: where one list is the other
// grown or shortened at its end (an add, an undo or redo of one), only the difference is read;
// a command that keeps every id changes nothing; anything else reads the new list.
void replace_document(NativeImageSession &session, Value document, const shared::protocol::Array &before,
                      const Value *command) {
  // before must not point into session.document, which this move replaces. Both callers pass a
  // copy taken before the change.
  session.document = std::move(document);
  const shared::protocol::Array &after = annotations_of(session.document);
  // Example: before has 3 items and after has 5, with the first 3 shared, so add_from reads
  // after[3] and after[4]. Equal sizes with every item shared also land here and add nothing.
  if (after.size() >= before.size() && after.shares_items(before, before.size())) {
    session.ids.add_from(after, before.size());
  } else if (before.size() > after.size() && before.shares_items(after, after.size())) {
    session.ids.remove_from(before, after.size());
  } else if (!keeps_ids(command)) {
    session.ids.rebuild(after);
  }
}

}  // namespace

// A full registry refuses before anything is built or reserved, so that refusal uses up no handle
// number.
int32_t native_image_create(const Value &request) {
  auto &registry = sessions();
  if (registry.full()) return 0;
  Result<Value> document = core::create_document(request);
  if (!document.ok() || !document->is_object()) return 0;
  // From here on a refusal has already taken a handle number; the test with every capture UI
  // session in use shows the next handle skipping it. reserve answers 0 once the counter is
  // exhausted.
  int32_t handle = registry.reserve();
  if (handle == 0) return 0;
  double width = core::image_number(*document, u"width", 0);
  double height = core::image_number(*document, u"height", 0);
  // Written negated so that a NaN width or height also fails.
  if (!(width >= 1 && width <= core::kMaxImageSide) || !(height >= 1 && height <= core::kMaxImageSide)) return 0;
  int32_t ui_session = ui::open(width, height);
  if (ui_session == 0) return 0;
  auto session = std::make_shared<NativeImageSession>();
  // The ids are read from the document before it is moved into the session.
  session->ids.rebuild(annotations_of(*document));
  session->document = std::move(document.value());
  session->ui_session = ui_session;
  // Only after attach does image_session find the handle.
  registry.attach(handle, std::move(session));
  return handle;
}

bool native_image_command(NativeImageSession &session, const Value &command) {
  // The reducer may drop the session's document once the command is sure to be accepted (so
  // that what only it held is freed first); the list it had is kept aside for the ids.
  const shared::protocol::Array before = annotations_of(session.document);
  // The reducer is given the current id set. Per the tests, this is how an add whose id is already
  // taken is refused.
  Result<Value> next = core::apply_command_replacing(session.document, command, &session.ids);
  // On refusal session.document is left untouched, and so are the ids.
  if (!next.ok()) return false;
  replace_document(session, std::move(next.value()), before, &command);
  return true;
}

void replace_session_document(NativeImageSession &session, Value document, const Value *command) {
  // A copy, because replace_document moves the new document over the one this list comes from.
  const shared::protocol::Array before = annotations_of(session.document);
  replace_document(session, std::move(document), before, command);
}

NativeImageSession *image_session(int32_t session) { return sessions().get(session); }

// -1 lets callers tell an unknown session apart from a revision of 0.
double image_session_revision(int32_t session) {
  const NativeImageSession *s = image_session(session);
  if (s == nullptr) return -1;
  const Value *revision = s->document.find(u"revision");
  return revision != nullptr ? revision->as_number() : 0;
}

double image_session_viewport_value(int32_t session, int index) {
  static constexpr std::u16string_view kKeys[] = {u"x", u"y", u"width", u"height"};
  const NativeImageSession *s = image_session(session);
  // The index is checked before it is used to read kKeys.
  if (s == nullptr || index < 0 || index > 3) return 0;
  const Value *viewport = s->document.find(u"viewport");
  const Value *value = viewport != nullptr ? viewport->find(kKeys[index]) : nullptr;
  return value != nullptr ? value->as_number() : 0;
}

Value native_image_annotations(int32_t session) {
  const NativeImageSession *s = image_session(session);
  const Value *annotations = s != nullptr ? s->document.find(u"annotations") : nullptr;
  // Returns a copy, so the result stays valid after later commands.
  if (annotations == nullptr || !annotations->is_array()) return Value(shared::protocol::Array{});
  return *annotations;
}

const Value *native_image_annotation(int32_t session, int64_t index) {
  const NativeImageSession *s = image_session(session);
  const Value *annotations = s != nullptr ? s->document.find(u"annotations") : nullptr;
  if (annotations == nullptr || index < 0) return nullptr;
  const auto &items = annotations->as_array();
  // Negative indices were refused above, so the cast cannot wrap. A non-object item counts as
  // missing.
  if (static_cast<uint64_t>(index) >= items.size() || !items[index].is_object()) return nullptr;
  return &items[index];
}

int32_t image_session_command(int32_t session, std::u16string_view command, double expected_revision) {
  NativeImageSession *s = image_session(session);
  // An exact double comparison: an expected revision of 0.5 or a stale one is refused before the
  // text is parsed at all.
  if (s == nullptr || expected_revision != image_session_revision(session)) return 0;
  std::optional<Value> parsed = shared::protocol::parse_json(command, ParseOptions{kMaxCommandUnits, kMaxCommandDepth, true});
  if (!parsed || !parsed->is_object()) return 0;
  return native_image_command(*s, *parsed) ? 1 : 0;
}

void image_session_dispose(int32_t session) {
  // The hooks run even for an unknown handle (the tests show the toolbar hook called for handle
  // 5). The edit is retired while the candidate is still live, and the UI session is closed before
  // the registry entry.
  const SessionHooks &hooks = session_hooks();
  if (hooks.close_toolbar != nullptr) hooks.close_toolbar(session);
  if (int32_t edit = session_open_edit(session); edit != 0 && hooks.retire_edit != nullptr) hooks.retire_edit(edit);
  candidate_retire_session(session);
  auto &registry = sessions();
  if (NativeImageSession *s = registry.get(session)) {
    ui::close(s->ui_session);
    registry.close(session);
  }
}

// A text over max_units gives invalid_input "Request is too large". Malformed JSON gives
// invalid_json "Expected valid JSON". Nesting is limited to 32 levels.
Result<Value> text_json(std::u16string_view text, size_t max_units) {
  static const ReaderMessages kMessages{
      shared::protocol::invalid_input(u"Request is too large"),
      {u"invalid_json", u"Expected valid JSON"},
      {},
  };
  return shared::protocol::read_json(text, ParseOptions{max_units, kMaxCommandDepth, true}, kMessages);
}

// Moves the registry's handle counter so that tests can reach the exhausted case.
void image_session_preset_counter_for_testing(int32_t next) { sessions().preset_counter_for_testing(next); }

}  // namespace qs::features::capture

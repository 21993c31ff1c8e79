/*
 * Keeps editable text fields in a registry by token. Each field holds an immutable current
 * TextState, an optional open composition, undo and redo histories, and a version. apply finds the
 * field, checks its key and expected version, runs apply_edit, and raises the version only when
 * the edit is accepted; a refused edit changes nothing. A composition remembers the state before
 * it began. Updates replace the marked range without touching history, a commit records that
 * earlier state as one undo step, and a cancel restores it. open checks and registers a field, and
 * snapshot copies its current view.
 */
#include "shared/ui/fields/fields.h"

#include <deque>
#include <memory>

#include "runtime/boundary.h"
#include "runtime/registry.h"
#include "runtime/state.h"
#include "shared/protocol/text.h"

namespace qs::shared::ui::fields {
namespace {

// Text and selection together. States are never changed once made, so the stacks and an open
// composition share them instead of copying text.
struct TextState {
  std::u16string text;
  FieldSelection selection;
};
using StateRef = std::shared_ptr<const TextState>;

// A stack of states, newest last, that forgets its oldest states beyond the history limits.
class History {
 public:
  // Trims from the oldest end while the count or total units exceed the limits. A single state
  // whose text alone exceeds kMaxHistoryUnits empties the stack, itself included.
  void remember(StateRef state) {
    units_ += static_cast<int64_t>(state->text.size());
    states_.push_back(std::move(state));
    while (static_cast<int32_t>(states_.size()) > kMaxHistoryStates || units_ > kMaxHistoryUnits) {
      units_ -= static_cast<int64_t>(states_.front()->text.size());
      states_.pop_front();
    }
  }

  // Requires a non-empty stack; each caller checks empty() first.
  StateRef take() {
    StateRef state = std::move(states_.back());
    states_.pop_back();
    units_ -= static_cast<int64_t>(state->text.size());
    return state;
  }

  void clear() {
    states_.clear();
    units_ = 0;
  }

  bool empty() const { return states_.empty(); }

 private:
  std::deque<StateRef> states_;
  // Sum of the text sizes of all held states, used for the unit limit.
  int64_t units_ = 0;
};

struct Composition {
  StateRef base;  // the state just before the composition started
  // Marked range in the current text; end moves as updates replace the range.
  int32_t start = 0;
  int32_t end = 0;
};

struct Field {
  std::u16string key;
  // Upper bound on the text length, enforced by replace_state.
  int32_t max_length = 0;
  // Counts accepted edits; apply refuses an edit whose expected version differs.
  int32_t version = 0;
  StateRef state;
  std::optional<Composition> composition;
  History undo;
  History redo;
};

struct FieldsState {
  runtime::Registry<Field> fields{1, kMaxFields};
};

runtime::Registry<Field> &registry() { return runtime::core_state().get<FieldsState>().fields; }

// A selection without offsets counts as inside. Otherwise anchor and focus must both lie in
// [start, end], ends included.
bool inside(const FieldSelection &selection, int64_t start, int64_t end) {
  if (!selection.has_offsets()) return true;
  return start <= selection.anchor && selection.anchor <= end && start <= selection.focus && selection.focus <= end;
}

// Both ends must be code-point boundaries, so a range never splits a surrogate pair.
bool valid_range(std::u16string_view text, int32_t start, int32_t end) {
  return 0 <= start && start <= end && boundary(text, start) && boundary(text, end);
}

// The state that results from replacing units [start, end) of the current text, or nothing
// when the range, the inserted text, the resulting length or the selection is not acceptable.
StateRef replace_state(const Field &field, int32_t start, int32_t end, std::u16string_view inserted,
                       const FieldSelection &selection) {
  const std::u16string &current = field.state->text;
  // The range check bounds end by the text size, so the panic check below is never expected to
  // fire.
  if (!valid_range(current, start, end)) return nullptr;
  if (!protocol::well_formed(inserted)) return nullptr;
  // Computed in 64 bits. For example, "abcd" with [1, 3) replaced by "xyz" gives 1 + 3 + (4 - 3) =
  // 5 units, "axyzd".
  int64_t length = static_cast<int64_t>(start) + static_cast<int64_t>(inserted.size()) +
                   (static_cast<int64_t>(current.size()) - end);
  if (length > field.max_length) return nullptr;
  if (static_cast<size_t>(end) > current.size()) runtime::panic();
  std::u16string text;
  text.reserve(static_cast<size_t>(length));
  text.append(current, 0, static_cast<size_t>(start));
  text.append(inserted);
  text.append(current, static_cast<size_t>(end));
  // The selection is checked against the new text, not the old one.
  if (!valid_selection(text, selection)) return nullptr;
  return std::make_shared<const TextState>(TextState{std::move(text), selection});
}

// Makes the new state current; a change of text against the reference is remembered for undo
// and clears the redo stack, a change of selection alone is not remembered.
void accept_text(Field &field, const StateRef &reference, StateRef next) {
  // Texts are compared by content, so an edit that leaves the text the same adds no undo step.
  if (next->text != reference->text) {
    field.undo.remember(reference);
    field.redo.clear();
  }
  field.state = std::move(next);
}

bool apply_edit(Field &field, const FieldEdit &edit) {
  const bool composing = field.composition.has_value();
  switch (edit.kind) {
    case EditKind::Replace: {
      if (composing) return false;
      StateRef next = replace_state(field, edit.start, edit.end, edit.text, edit.selection);
      if (!next) return false;
      accept_text(field, field.state, std::move(next));
      return true;
    }
    case EditKind::Select: {
      if (!valid_selection(field.state->text, edit.selection)) return false;
      // During a composition the selection has to stay within the marked range.
      if (composing && !inside(edit.selection, field.composition->start, field.composition->end)) return false;
      field.state = std::make_shared<const TextState>(TextState{field.state->text, edit.selection});
      return true;
    }
    case EditKind::CompositionStart: {
      if (composing) return false;
      if (!valid_range(field.state->text, edit.start, edit.end)) return false;
      if (!valid_selection(field.state->text, edit.selection) || !inside(edit.selection, edit.start, edit.end)) {
        return false;
      }
      // The composition keeps the pre-composition state itself, so a cancel can restore text and
      // selection together.
      field.composition = Composition{field.state, edit.start, edit.end};
      field.state = std::make_shared<const TextState>(TextState{field.state->text, edit.selection});
      return true;
    }
    case EditKind::CompositionUpdate: {
      if (!composing) return false;
      Composition &composition = *field.composition;
      StateRef next = replace_state(field, composition.start, composition.end, edit.text, edit.selection);
      if (!next) return false;
      // replace_state kept the result within the maximum length, so the new end fits.
      int32_t end = composition.start + static_cast<int32_t>(edit.text.size());
      // State and composition are changed only after this check, so a refusal leaves the field as
      // it was.
      if (!inside(edit.selection, composition.start, end)) return false;
      field.state = std::move(next);
      composition.end = end;
      return true;
    }
    case EditKind::CompositionCommit: {
      if (!composing) return false;
      StateRef next = replace_state(field, field.composition->start, field.composition->end, edit.text, edit.selection);
      if (!next) return false;
      StateRef base = std::move(field.composition->base);
      field.composition.reset();
      // Comparing against the base makes the whole composition one undo step, and a commit that
      // ends at the base text adds none.
      accept_text(field, base, std::move(next));
      return true;
    }
    case EditKind::CompositionCancel: {
      if (!composing) return false;
      // Cancel restores both the text and the selection from before the composition.
      field.state = std::move(field.composition->base);
      field.composition.reset();
      return true;
    }
    case EditKind::Undo: {
      if (composing || field.undo.empty()) return false;
      StateRef previous = field.undo.take();
      // The current state moves to redo, where remember may drop the oldest entries.
      field.redo.remember(std::move(field.state));
      field.state = std::move(previous);
      return true;
    }
    case EditKind::Redo: {
      if (composing || field.redo.empty()) return false;
      StateRef next = field.redo.take();
      field.undo.remember(std::move(field.state));
      field.state = std::move(next);
      return true;
    }
  }
  return false;
}

}  // namespace

// A negative limit refuses every text, including an empty one.
bool valid_text(std::u16string_view text, int32_t limit) {
  return limit >= 0 && text.size() <= static_cast<size_t>(limit) && protocol::well_formed(text);
}

// An offset is a boundary unless it points at a low surrogate. In "a" followed by a surrogate pair
// (3 units), offsets 0, 1 and 3 pass and 2 is refused.
bool boundary(std::u16string_view text, int64_t offset) {
  if (offset < 0 || offset > static_cast<int64_t>(text.size())) return false;
  if (offset == 0 || offset == static_cast<int64_t>(text.size())) return true;
  return !protocol::is_low_surrogate(text[static_cast<size_t>(offset)]);
}

bool valid_selection(std::u16string_view text, const FieldSelection &selection) {
  switch (selection.kind) {
    case SelectionKind::Unknown: return true;
    case SelectionKind::Directed: return boundary(text, selection.anchor) && boundary(text, selection.focus);
    case SelectionKind::Undirected:
      return selection.anchor <= selection.focus && boundary(text, selection.anchor) && boundary(text, selection.focus);
  }
  return false;
}

// Returns 0 on any refusal, otherwise the token the registry assigns.
int32_t open(std::u16string_view key, std::u16string_view text, int32_t max_length, FieldSelection selection) {
  if (key.empty() || !valid_text(key, kMaxKeyUnits)) return 0;
  if (!valid_text(text, max_length)) return 0;
  if (!valid_selection(text, selection)) return 0;
  auto &fields = registry();
  if (fields.full()) return 0;
  auto field = std::make_shared<Field>();
  field->key = std::u16string(key);
  field->max_length = max_length;
  field->state = std::make_shared<const TextState>(TextState{std::u16string(text), selection});
  return fields.open(std::move(field));
}

void close(int32_t token) { registry().close(token); }

std::optional<FieldSnapshot> snapshot(int32_t token) {
  const Field *field = registry().get(token);
  if (field == nullptr) return std::nullopt;
  FieldSnapshot s;
  s.key = field->key;
  s.token = token;
  s.version = field->version;
  s.text = field->state->text;
  const FieldSelection &selection = field->state->selection;
  // Offsets are reported only when the selection has them, and are 0 otherwise.
  s.has_selection = selection.has_offsets();
  s.directed = selection.kind == SelectionKind::Directed;
  s.anchor = s.has_selection ? selection.anchor : 0;
  s.focus = s.has_selection ? selection.focus : 0;
  if (field->composition) s.marked = MarkedRange{field->composition->start, field->composition->end};
  // Undo and redo show as unavailable during a composition, matching apply_edit, which refuses
  // them then.
  s.can_undo = !field->undo.empty() && !field->composition;
  s.can_redo = !field->redo.empty() && !field->composition;
  return s;
}

bool apply(int32_t token, std::u16string_view key, int32_t expected_version, const FieldEdit &edit) {
  Field *field = registry().get(token);
  if (field == nullptr || field->key != key) return false;
  // A field whose version has reached kHandleLimit accepts no more edits, so the increment below
  // never passes that limit.
  if (expected_version != field->version || expected_version == runtime::kHandleLimit) return false;
  if (!apply_edit(*field, edit)) return false;
  ++field->version;
  return true;
}

size_t open_count() { return registry().size(); }

void preset_next_token_for_testing(int32_t next) { registry().preset_counter_for_testing(next); }

// Lets tests put a version near its limit without applying that many edits; unknown tokens are
// ignored.
void preset_version_for_testing(int32_t token, int32_t version) {
  if (Field *field = registry().get(token)) field->version = version;
}

}  // namespace qs::shared::ui::fields

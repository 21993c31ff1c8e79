/*
 * Stands in for a field's owner beside a shared text input. attach routes each edit event from the
 * input to handle, which checks the event's id, token and expected version against the held field
 * and applies the edit to a copy of its text and selection. publish then writes a new description
 * with the version raised by one and hands it back to the input. Undo and redo stacks and the
 * state saved at a composition's start carry across edits; applyDescription clears them when the
 * id or token change. An open marked range blocks replace, undo and redo until it is committed or
 * cancelled.
 */
#include "native/canvas/QSScriptedFieldOwner.h"

#include "native/canvas/QSSharedTextInput.h"

using namespace qs::platform;

namespace {

// Truncates towards zero, so 2.9 reads as 2 and -0.5 as 0. Non-numbers give nullopt, so callers
// pick a default such as -1 that fails the range check.
std::optional<int> integer(const Json *value) {
  if (!value || !value->is_number()) return std::nullopt;
  return static_cast<int>(value->as_number());
}

}  // namespace

QSScriptedFieldOwner::QSScriptedFieldOwner(QSSharedTextInputView *input) : input_(input) {}

void QSScriptedFieldOwner::attach() {
  // The handler captures this, so the owner has to outlive the input's use of it.
  if (input_) input_->setOnEdit([this](const Json &event) { return handle(event); });
}

bool QSScriptedFieldOwner::applyDescription(const Json &description) {
  if (!input_ || !input_->applyFieldDescription(description)) return false;
  // The history survives only when id and token are both present on both sides and equal; the
  // first description, or a different field, starts afresh.
  bool sameField = field_.is_object() && description.find(u"id") && field_.find(u"id") &&
                   *description.find(u"id") == *field_.find(u"id") && description.find(u"token") &&
                   field_.find(u"token") && *description.find(u"token") == *field_.find(u"token");
  if (!sameField) {
    undo_.clear();
    redo_.clear();
    base_.reset();
  }
  // Adopted only after the input accepted it, so a rejected description leaves field_ and the
  // history as they were.
  field_ = description;
  return true;
}

QSScriptedFieldOwner::State QSScriptedFieldOwner::current() const {
  // A missing raw reads as empty text and a missing selection as null.
  const Json *raw = field_.find(u"raw");
  const Json *selection = field_.find(u"selection");
  return State{raw && raw->is_string() ? raw->as_string() : std::u16string(), selection ? *selection : Json()};
}

bool QSScriptedFieldOwner::handle(const Json &event) {
  // Recorded before any check, so rejected events also appear in edits().
  edits_.push_back(event);
  const Json *id = event.find(u"id"), *token = event.find(u"token"), *expected = event.find(u"expectedVersion");
  const Json *edit = event.find(u"edit");
  // An event built against an older version is rejected; the input has to resend against the
  // latest published description.
  if (!id || !token || !expected || !edit || !field_.is_object() || !(*id == *field_.find(u"id")) ||
      !(*token == *field_.find(u"token")) || !(*expected == *field_.find(u"version")))
    return false;
  const Json *typeValue = edit->find(u"type");
  std::u16string type = typeValue && typeValue->is_string() ? typeValue->as_string() : std::u16string();
  const Json *text = edit->find(u"text");
  std::u16string inserted = text && text->is_string() ? text->as_string() : std::u16string();
  const Json *selection = edit->find(u"selection");
  State state = current();
  std::optional<std::pair<int, int>> marked;
  // The marked range is read from the published field, not from local state, so it carries between
  // events through publish.
  if (const Json *m = field_.find(u"marked"); m && m->is_object())
    marked = std::pair(integer(m->find(u"start")).value_or(0), integer(m->find(u"end")).value_or(0));
  int length = static_cast<int>(state.text.size());
  auto inRange = [&](int start, int end) { return 0 <= start && start <= end && end <= length; };

  // Example: text "abc", replace start 1 end 2 with "XY" gives "aXYc"; the old state goes on the
  // undo stack and redo is cleared.
  if (type == u"replace" && !marked) {
    int start = integer(edit->find(u"start")).value_or(-1), end = integer(edit->find(u"end")).value_or(-1);
    if (!inRange(start, end)) return false;
    undo_.push_back(state);
    redo_.clear();
    state.text = state.text.substr(0, static_cast<size_t>(start)) + inserted + state.text.substr(static_cast<size_t>(end));
    state.selection = selection ? *selection : Json();
  } else if (type == u"select") {
    state.selection = selection ? *selection : Json();
  } else if (type == u"compositionStart" && !marked) {
    int start = integer(edit->find(u"start")).value_or(-1), end = integer(edit->find(u"end")).value_or(-1);
    if (!inRange(start, end)) return false;
    // Saves the state from before composing, so a cancel can restore it and a commit can decide
    // whether an undo step is needed.
    base_ = state;
    marked = std::pair(start, end);
    state.selection = selection ? *selection : Json();
  } else if ((type == u"compositionUpdate" || type == u"compositionCommit") && marked && base_) {
    auto [start, end] = *marked;
    if (!inRange(start, end)) return false;
    state.text = state.text.substr(0, static_cast<size_t>(start)) + inserted + state.text.substr(static_cast<size_t>(end));
    state.selection = selection ? *selection : Json();
    if (type == u"compositionUpdate") {
      // The marked range is resized to the inserted text, so start 3 with 2 inserted units gives 3
      // to 5.
      marked = std::pair(start, start + static_cast<int>(inserted.size()));
    } else {
      // A commit that ends with the original text adds no undo step.
      if (state.text != base_->text) {
        undo_.push_back(*base_);
        redo_.clear();
      }
      marked.reset();
      base_.reset();
    }
  } else if (type == u"compositionCancel" && marked && base_) {
    state = *base_;
    marked.reset();
    base_.reset();
  } else if (type == u"undo" && !marked && !undo_.empty()) {
    redo_.push_back(state);
    state = undo_.back();
    undo_.pop_back();
  } else if (type == u"redo" && !marked && !redo_.empty()) {
    undo_.push_back(state);
    state = redo_.back();
    redo_.pop_back();
  } else {
    // Any other type, or a type whose condition fails (for example undo with an empty stack or
    // during composition), rejects the edit and publishes nothing.
    return false;
  }
  // Example: maxLength 5 and text "abcdefg" cut to "abcde", and a selection anchor of 7 becomes 5.
  if (maxLength_ >= 0 && state.text.size() > static_cast<size_t>(maxLength_)) {
    // The owner keeps at most maxLength units; offsets beyond the cut move back to its end.
    state.text.resize(static_cast<size_t>(maxLength_));
    auto clamp = [&](const Json *v) { return Json(std::min(integer(v).value_or(0), maxLength_)); };
    if (state.selection.is_object() && state.selection.find(u"anchor"))
      state.selection = Json(JsonObject{{u"kind", *state.selection.find(u"kind")},
                                        {u"anchor", clamp(state.selection.find(u"anchor"))},
                                        {u"focus", clamp(state.selection.find(u"focus"))}});
    if (marked) marked = std::pair(std::min(marked->first, maxLength_), std::min(marked->second, maxLength_));
  }
  publish(state, marked);
  return true;
}

void QSScriptedFieldOwner::publish(const State &state, std::optional<std::pair<int, int>> marked) {
  Json next = field_;
  // A missing version counts as 0, so the first accepted edit publishes 1. canUndo and canRedo are
  // false while a composition is open.
  next.set(u"version", Json(integer(field_.find(u"version")).value_or(0) + 1));
  next.set(u"raw", Json(state.text));
  next.set(u"selection", state.selection);
  next.set(u"marked", marked ? Json(JsonObject{{u"start", Json(marked->first)}, {u"end", Json(marked->second)}}) : Json());
  next.set(u"canUndo", Json(!marked && !undo_.empty()));
  next.set(u"canRedo", Json(!marked && !redo_.empty()));
  field_ = next;
  if (input_) input_->applyFieldDescription(next);
}

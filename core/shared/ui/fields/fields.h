// Editable text fields: the authoritative text, selection, input-method composition and undo
// history of a text value that the shell mirrors with a native text input. Every edit names
// the field's token, key and the version it was made against, so an edit computed from a
// stale view is refused instead of being applied to newer text. All offsets and lengths count
// UTF-16 units, and no offset may fall between the two halves of a surrogate pair.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qs::shared::ui::fields {

// The numbering is the selection kind of the field edit event encoder.
enum class SelectionKind : int32_t { Unknown = 0, Directed = 1, Undirected = 2 };

struct FieldSelection {
  SelectionKind kind = SelectionKind::Unknown;
  int32_t anchor = 0;
  int32_t focus = 0;

  static FieldSelection unknown() { return {}; }
  static FieldSelection directed(int32_t anchor, int32_t focus) { return {SelectionKind::Directed, anchor, focus}; }
  static FieldSelection undirected(int32_t anchor, int32_t focus) { return {SelectionKind::Undirected, anchor, focus}; }
  static FieldSelection caret(int32_t offset) { return directed(offset, offset); }
  bool has_offsets() const { return kind != SelectionKind::Unknown; }
  friend bool operator==(const FieldSelection &, const FieldSelection &) = default;
};

// The numbering is the edit kind of the field edit event encoder.
enum class EditKind : int32_t {
  Replace = 1,
  Select = 2,
  CompositionStart = 3,
  CompositionUpdate = 4,
  CompositionCommit = 5,
  CompositionCancel = 6,
  Undo = 7,
  Redo = 8,
};

// One edit. The selection is the selection after the edit; the engine never computes one.
// start and end are used by replace and compositionStart, text by replace, compositionUpdate
// and compositionCommit.
struct FieldEdit {
  EditKind kind = EditKind::Select;
  int32_t start = 0;
  int32_t end = 0;
  std::u16string text;
  FieldSelection selection;

  static FieldEdit replace(int32_t start, int32_t end, std::u16string text, FieldSelection selection) {
    return {EditKind::Replace, start, end, std::move(text), selection};
  }
  static FieldEdit select(FieldSelection selection) { return {EditKind::Select, 0, 0, {}, selection}; }
  static FieldEdit composition_start(int32_t start, int32_t end, FieldSelection selection) {
    return {EditKind::CompositionStart, start, end, {}, selection};
  }
  static FieldEdit composition_update(std::u16string text, FieldSelection selection) {
    return {EditKind::CompositionUpdate, 0, 0, std::move(text), selection};
  }
  static FieldEdit composition_commit(std::u16string text, FieldSelection selection) {
    return {EditKind::CompositionCommit, 0, 0, std::move(text), selection};
  }
  static FieldEdit composition_cancel() { return {EditKind::CompositionCancel, 0, 0, {}, {}}; }
  static FieldEdit undo() { return {EditKind::Undo, 0, 0, {}, {}}; }
  static FieldEdit redo() { return {EditKind::Redo, 0, 0, {}, {}}; }
};

struct MarkedRange {
  int32_t start = 0;
  int32_t end = 0;
  friend bool operator==(const MarkedRange &, const MarkedRange &) = default;
};

// A read-only view of one field.
struct FieldSnapshot {
  std::u16string key;
  int32_t token = 0;
  int32_t version = 0;
  std::u16string text;
  int32_t anchor = 0;  // 0 for an unknown selection
  int32_t focus = 0;   // 0 for an unknown selection
  bool has_selection = false;
  bool directed = false;
  std::optional<MarkedRange> marked;  // the open composition's range
  bool can_undo = false;
  bool can_redo = false;
};

// Limits of the undo and redo stacks, each counted per stack.
inline constexpr int32_t kMaxHistoryStates = 32;
inline constexpr int64_t kMaxHistoryUnits = 131072;
// Live fields across the whole core.
inline constexpr size_t kMaxFields = 64;
inline constexpr int32_t kMaxKeyUnits = 256;

// Opens a field at version 0; answers its token, or 0 when refused (no token is used then).
int32_t open(std::u16string_view key, std::u16string_view text, int32_t max_length, FieldSelection selection);
// Drops a field; a token that is not open is ignored.
void close(int32_t token);
std::optional<FieldSnapshot> snapshot(int32_t token);
// True when the edit was accepted (the version rose by one); a refused edit changes nothing.
bool apply(int32_t token, std::u16string_view key, int32_t expected_version, const FieldEdit &edit);

// True when the text is well-formed UTF-16 and at most limit units long.
bool valid_text(std::u16string_view text, int32_t limit);
// True when the offset lies in [0, length] and not between the halves of a surrogate pair.
bool boundary(std::u16string_view text, int64_t offset);
// True when the selection's offsets are boundaries of the text (and ordered when undirected).
bool valid_selection(std::u16string_view text, const FieldSelection &selection);

// Test hooks: the number of live fields, and ways to move the token counter and a version.
size_t open_count();
void preset_next_token_for_testing(int32_t next);
void preset_version_for_testing(int32_t token, int32_t version);

}  // namespace qs::shared::ui::fields

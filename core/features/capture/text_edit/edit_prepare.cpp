// Turning an open edit into a candidate: a document command, a tool style patch, both or
// neither.
#include <cstdio>
#include <optional>

#include "features/capture/annotation_value.h"
#include "features/capture/candidate.h"
#include "features/capture/core/annotation.h"
#include "features/capture/image_session.h"
#include "features/capture/text_edit/edit_values.h"
#include "features/capture/text_edit/text_blank.h"
#include "features/capture/text_edit/text_edit.h"
#include "runtime/boundary.h"
#include "runtime/registry.h"

namespace qs::features::capture::text_edit {
namespace {

namespace fields = shared::ui::fields;
using shared::protocol::Array;
using shared::protocol::Object;

// What preparation computed before the candidate is stored.
struct Change {
  Value command;                     // null: no command
  std::optional<StylePatch> patch;   // none: no style change
};

// Logs to stderr and panics. Used only where earlier checks should have ruled the case out.
[[noreturn]] void broken(const char *what) {
  std::fprintf(stderr, "text edit: %s\n", what);
  runtime::panic();
}

// Keeps a patch only when it changes something; refused when it would but the style version
// could not rise on publication.
bool settle_patch(const TextEdit &edit, StylePatch patch, Change &change) {
  // A patch that changes nothing is dropped, but preparation still succeeds with no patch.
  if (!style_patch_changed(edit.style_session, patch)) return true;
  // Publishing a patch raises the style version. At kHandleLimit it can no longer rise, so the
  // whole preparation is refused instead of storing a patch that cannot be published.
  if (edit.style_version >= runtime::kHandleLimit) return false;
  change.patch = std::move(patch);
  return true;
}

// For an existing annotation, builds a style command only when the preview differs from the stored
// annotation, and fails when there is no preview. For tool defaults, builds a patch of every
// property the visible mask shows. Any other mode yields an empty change.
std::optional<Change> property_change(const TextEdit &edit) {
  Change change;
  if (edit.mode == kExistingAnnotation) {
    Value preview = property_preview_annotation(edit);
    if (preview.is_null()) return std::nullopt;
    if (!(preview == edit.base_annotation)) {
      Object command;
      command.append(u"type", Value(u"style"));
      command.append(u"id", Value(edit.annotation_id));
      command.append(u"patch", property_patch(edit));
      // The shape is sent apart from the patch, and only when the edit has a shape field and the
      // shape moved. A rect turned to shape 1 has an empty patch yet its command carries the
      // shape.
      if (edit.tokens[kShapeSlot] != 0 && edit.current.shape != edit.base.shape) {
        command.append(u"shape", Value(to_int32(edit.current.shape)));
      }
      change.command = Value(std::move(command));
    }
    return change;
  }
  if (edit.mode == kToolDefaults) {
    StylePatch patch;
    patch.tool = edit.tool;
    // Bit p of the mask set means property p is shown. Only those values reach the patch: a tool 2
    // edit writes properties 0, 1 and 2.
    const int32_t mask = visible_mask(edit);
    for (int property = 0; property < kStyleProperties; ++property) {
      if ((mask & (1 << property)) != 0) patch.values.emplace_back(property, edit.current.get(property));
    }
    if (!settle_patch(edit, std::move(patch), change)) return std::nullopt;
  }
  return change;
}

// For a text tool edit, decides between removing, adding or updating the annotation. Outside
// existing-annotation mode it also builds the text tool's colour, opacity and font size patch.
std::optional<Change> text_change(const TextEdit &edit, double height_measured) {
  // A tool-defaults edit has no text slot, so its text counts as blank and no document command is
  // made.
  std::u16string text = edit.mode == kToolDefaults ? std::u16string() : text_raw(edit.tokens[kTextSlot]);
  // When the text is unchanged, the annotation's own stored text is used instead of the
  // line-break-normalised copy, so an untouched annotation compares equal and gets no update.
  if (edit.mode == kExistingAnnotation && text == edit.base_text) {
    text = core::image_string(edit.base_annotation, u"text", text);
  }
  std::optional<fields::FieldSnapshot> opacity_field = fields::snapshot(edit.tokens[kOpacitySlot]);
  std::optional<fields::FieldSnapshot> font_field = fields::snapshot(edit.tokens[kFontSizeSlot]);
  // A closed opacity or font size field makes the preparation fail instead of panicking.
  if (!opacity_field || !font_field) return std::nullopt;
  // 1 and 3 are the opacity and font size property indices, matching the patch entries below.
  std::optional<double> opacity = text_edit_numeric(edit, *opacity_field, 1);
  std::optional<double> font_size = text_edit_numeric(edit, *font_field, 3);
  // text_prepare has already required an empty text_error, so a field that fails to parse here
  // breaks that invariant.
  if (!opacity || !font_size) broken("a checked edit has no opacity or font size");

  Change change;
  // Blank text removes an existing annotation. Blank new text takes neither branch and adds
  // nothing.
  if (edit.mode == kExistingAnnotation && text_blank(text)) {
    Object command;
    command.append(u"type", Value(u"remove"));
    command.append(u"ids", Value(Array{Value(edit.annotation_id)}));
    change.command = Value(std::move(command));
  } else if (edit.mode != kToolDefaults && !text_blank(text)) {
    // Returns -1 for a stale, mismatched or unusable measurement, which the check below turns into
    // a failed preparation.
    double height = text_measured_height(edit.session, edit.handle, edit.version, height_measured);
    if (!(height > 0)) return std::nullopt;
    Value annotation = text_annotation(edit, height);
    annotation.set(u"text", Value(text));
    annotation.set(u"fontSize", Value(*font_size));
    // New text always gets the colour. An existing annotation gets it only when the colour
    // changed, so an untouched colour keeps its stored form.
    if (edit.mode == kNewText || edit.current.color != native_annotation_value(annotation, 5)) {
      annotation.set(u"color", Value(native_image_color(edit.current.color)));
    }
    annotation.set(u"opacity", Value(*opacity));
    Object command;
    if (edit.mode == kNewText) {
      annotation.set(u"stroke", Value(3));
      command.append(u"type", Value(u"add"));
      command.append(u"annotations", Value(Array{std::move(annotation)}));
      change.command = Value(std::move(command));
    } else if (!(annotation == edit.base_annotation)) {
      command.append(u"type", Value(u"update"));
      command.append(u"id", Value(edit.annotation_id));
      command.append(u"patch", std::move(annotation));
      change.command = Value(std::move(command));
    }
  }
  // New text and tool-defaults edits also save the text style. settle_patch drops it when all
  // three values already match.
  if (edit.mode != kExistingAnnotation) {
    StylePatch patch{kTextTool, {{0, edit.current.color}, {1, *opacity}, {3, *font_size}}};
    if (!settle_patch(edit, std::move(patch), change)) return std::nullopt;
  }
  return change;
}

}  // namespace

// Returns 0 in each of these cases: the edit is not the session's current one, purpose is not 0 or
// 1, the version is stale, the edit has an error, no change could be built, or the command does
// not apply. Otherwise it returns the handle of the stored candidate.
int32_t text_prepare(int32_t session, int32_t edit_handle, int32_t version, int32_t purpose, double measured) {
  const TextEdit *edit = text_current(session, edit_handle);
  if (edit == nullptr || (purpose != 0 && purpose != 1) || edit->version != version) return 0;
  if (!text_error(*edit).empty()) return 0;
  std::optional<Change> change = edit->tool == kTextTool ? text_change(*edit, measured) : property_change(*edit);
  if (!change) return 0;
  // With a null command, the candidate's document matches the session's current document.
  std::optional<Value> document = candidate_apply(image_session(session)->document, change->command);
  if (!document) return 0;
  // The record keeps the revision and style version the edit was opened against, together with the
  // edit and its version, so the candidate is tied to the exact state it was prepared from.
  TextCandidate record;
  record.session = session;
  record.base_revision = edit->base_revision;
  record.style_session = edit->style_session;
  record.style_version = edit->style_version;
  record.text_edit = edit_handle;
  record.text_version = edit->version;
  record.purpose = purpose;
  record.document = std::move(*document);
  record.style_patch = std::move(change->patch);
  return candidate_store(std::move(record));
}

}  // namespace qs::features::capture::text_edit

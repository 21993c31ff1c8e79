// How an edit's field texts become style values and back: property ids, visibility, the
// number text of a value, the number grammar of the fields, and the values, style patch and
// preview annotation that the edit stands for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "features/capture/text_edit/text_edit.h"
#include "shared/ui/fields/fields.h"

namespace qs::features::capture::text_edit {

// The StyleProperty of a property id ("style.color" 0 ... "style.blockSize" 5); -1 otherwise.
int property_key(std::u16string_view key);
// The StyleProperty a field slot edits; -1 for the text field.
int slot_property(int slot);

// The properties shown for the edit's tool, current shape and contribution.
int32_t visible_mask(const TextEdit &edit);
// "annotation.text": the edit has a text field; a property id: its bit is visible.
bool property_visible(const TextEdit &edit, std::u16string_view key);

// A number as the reply writer writes it; non-finite values as quoted JSON strings.
std::u16string text_decimal(double number);
// The factor between a stored value and the number its field shows (100 for opacity).
double display_scale(int property);

// The valid value a field's text stands for, or nothing (composing, outside the grammar, or
// invalid for the property).
std::optional<double> text_numeric(const shared::ui::fields::FieldSnapshot &field, int property);
// The same, but the exact base value while the text still shows it.
std::optional<double> text_edit_numeric(const TextEdit &edit, const shared::ui::fields::FieldSnapshot &field,
                                        int property);
// Copies every valid field value into the edit's current values.
void text_refresh_preview(TextEdit &edit);

// The range message of a property's invalid text ("属性值无效" for an unknown property).
std::u16string_view property_error(int property);

// The visible style changes against the base annotation: "color", "opacity", "stroke",
// "blockSize" as they differ.
Value property_patch(const TextEdit &edit);
// A copy of the base annotation (a new object for a new text) with the edit's id, type
// "text", rectangle and the given height set.
Value text_annotation(const TextEdit &edit, double height);
// The annotation as the edit would make it; null in mode 0 or when the change is refused.
Value property_preview_annotation(const TextEdit &edit);

}  // namespace qs::features::capture::text_edit

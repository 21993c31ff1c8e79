// The edit's two surfaces: the text field laid over the annotation and the properties panel,
// with the descriptors that decide the panel's controls and the panel's pointer, key and
// wheel input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "features/capture/text_edit/text_edit.h"

namespace qs::features::capture::text_edit {

// The edit's property descriptors, in panel order (colour, number and shape-choice objects).
Value property_descriptors(const TextEdit &edit);
// The panel's natural width for the edit.
double property_panel_width(const TextEdit &edit);

// The editable-field entry of one of the edit's fields; null when the token is not open.
Value text_frame_field(const TextEdit &edit, int32_t token);

// The frame reply of the text field (text mode 1) or the properties panel (text mode 0).
std::u16string text_frame(int32_t session, int32_t edit, int32_t text_mode, int32_t dark, double width, double height,
                          double scale);

// Properties panel input: 0 nothing changed, 1 taken, 2 open the colour picker.
int32_t text_ui_event(int32_t session, int32_t edit, int32_t version, std::u16string_view event, double width,
                      double height);

}  // namespace qs::features::capture::text_edit

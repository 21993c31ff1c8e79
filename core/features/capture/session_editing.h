// The typed editing operations of an image session: each builds one command from plain
// numbers and runs it on the session. Every operation answers 1 when the session holds the
// intended state (applied, or nothing to change) and 0 when refused.
#pragma once

#include <cstdint>
#include <string_view>

namespace qs::features::capture {

// Adds one annotation of kind 1 (rect), 2 (arrow), 3 (text) or 4 (redact) with the id
// "native-N"; N advances only when the add is accepted.
int32_t image_session_add_rgba(int32_t session, int32_t kind, int32_t x, int32_t y, int32_t width, int32_t height,
                               int32_t color, int32_t stroke, double opacity, int32_t font_size);
int32_t image_session_update_rgba(int32_t session, int32_t index, int32_t x, int32_t y, int32_t width,
                                  int32_t height, int32_t color, int32_t stroke, double opacity, int32_t font_size);
// As update_rgba with the annotation's own opacity (1 when it has none).
int32_t image_session_update(int32_t session, int32_t index, int32_t x, int32_t y, int32_t width, int32_t height,
                             int32_t color, int32_t stroke, int32_t font_size);
int32_t image_session_remove(int32_t session, int32_t index);
int32_t image_session_crop(int32_t session, int32_t x, int32_t y, int32_t width, int32_t height);
int32_t image_session_undo(int32_t session);
int32_t image_session_redo(int32_t session);
// Property 4 (shape variant) or 5 (block size of a mosaic).
int32_t image_session_set_variant(int32_t session, int32_t index, int32_t property, double value);
// Position, size and (unless font_size is -1) font size of the annotation with that id.
int32_t image_session_geometry(int32_t session, std::u16string_view id, double expected_revision, double x,
                               double y, double width, double height, double font_size);
int32_t image_session_set_text(int32_t session, std::u16string_view text);
// Index of the annotation hit at (x, y) (mode 1: text annotations only), or -1.
int32_t image_session_hit(int32_t session, int32_t mode, double x, double y, double tolerance);

}  // namespace qs::features::capture

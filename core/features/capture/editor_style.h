// The editor style table (defaults, steps, per-tool property sets and shape counts) and the
// style sessions that keep each drawing tool's last chosen values for one editor.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qs::features::capture {

// AnnotationToolKind: 0 none, 1 shape, 2 arrow, 3 text, 4 cover.
inline constexpr int kToolKinds = 5;
// StyleProperty: 0 colour, 1 opacity, 2 stroke, 3 fontSize, 4 shape variant, 5 blockSize.
inline constexpr int kStyleProperties = 6;
inline constexpr int kPropertyColor = 0;
inline constexpr int kPropertyShape = 4;
// Live style sessions: one per open image editor (image sessions are capped at 16), with room to
// spare.
inline constexpr size_t kMaxStyleSessions = 64;

double editor_style_default(int property);
double editor_style_step(int property);
int32_t editor_style_property_mask(int kind);
int32_t editor_style_shape_count(int kind);
int32_t editor_style_visible_mask(int kind, int shape);
inline constexpr double kSwatchSize = 22;
inline constexpr double kGroupGap = 8;

// True when the value may be set for the property on the tool: valid for the property, the
// property in the tool's set, and a shape below the tool's shape count. Kind 0 has no set.
bool editor_style_settable(int kind, int property, double value);

// Truncates toward zero, NaN to 0, saturating at the 32-bit ends.
int32_t to_int32(double value);

struct EditorStyleValues {
  int32_t color = 0xF26769;
  double opacity = 1;
  double stroke = 4;
  double font_size = 32;
  double shape = 0;
  double block_size = 12;

  // The property's value (colour as a number); 0 outside 0 to 5.
  double get(int property) const;
  // Stores a value; the colour is converted with to_int32.
  void put(int property, double value);
};

struct EditorStyleSession {
  EditorStyleValues values[kToolKinds];
  int32_t version = 0;
};

int32_t editor_style_create();
void editor_style_dispose(int32_t style);
EditorStyleSession *editor_style_session(int32_t style);
// The values of one tool kind, or nullptr for an unknown style or a kind outside 0 to 4.
const EditorStyleValues *editor_style_values(int32_t style, int kind);
// The stored value; 0 for an unknown style, kind or property.
double editor_style_get(int32_t style, int kind, int property);
// 1 when the value is stored (or already was), else 0.
int32_t editor_style_set(int32_t style, int kind, int property, double value);

// Test hook: moves the handle counter.
void editor_style_preset_counter_for_testing(int32_t next);

}  // namespace qs::features::capture

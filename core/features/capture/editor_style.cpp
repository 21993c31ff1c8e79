/*
 * Holds per-tool style settings for editor sessions in a registry kept in the core state.
 * editor_style_create opens a session, and each tool kind owns one EditorStyleValues record.
 * Properties are numbered 0 to 5 (colour, opacity, stroke, font size, shape, block size). Per-kind
 * bit masks and shape counts decide which properties a kind may set. Each change that is accepted
 * bumps the session version.
 */
#include "features/capture/editor_style.h"

#include <cmath>
#include <limits>

#include "features/capture/core/annotation.h"
#include "runtime/registry.h"
#include "runtime/state.h"

namespace qs::features::capture {
namespace {

constexpr double kDefaults[kStyleProperties] = {0xF26769, 1, 4, 32, 0, 12};
constexpr double kSteps[kStyleProperties] = {1, 0.01, 1, 1, 1, 1};
// Bit p marks property p as used by that kind. For example, 0x17 sets bits 0, 1, 2 and 4. Kind 0
// uses no properties.
constexpr int32_t kPropertyMasks[kToolKinds] = {0, 0x17, 0x07, 0x0B, 0x33};
// A nonzero count limits the shape property to values below it.
constexpr int32_t kShapeCounts[kToolKinds] = {0, 2, 0, 0, 3};
// The cover tool starts near-black so that a fresh redaction hides what lies under it.
constexpr int32_t kCoverColor = 0x111111;

bool valid_property(int property) { return property >= 0 && property < kStyleProperties; }
bool valid_kind(int kind) { return kind >= 0 && kind < kToolKinds; }

struct EditorStyleState {
  runtime::Registry<EditorStyleSession> styles{1, kMaxStyleSessions};
};

runtime::Registry<EditorStyleSession> &styles() { return runtime::core_state().get<EditorStyleState>().styles; }

}  // namespace

double editor_style_default(int property) { return valid_property(property) ? kDefaults[property] : 0; }
double editor_style_step(int property) { return valid_property(property) ? kSteps[property] : 0; }
int32_t editor_style_property_mask(int kind) { return valid_kind(kind) ? kPropertyMasks[kind] : 0; }
int32_t editor_style_shape_count(int kind) { return valid_kind(kind) ? kShapeCounts[kind] : 0; }

int32_t editor_style_visible_mask(int kind, int shape) {
  // For kind 4, shape 2 shows only shape and block size (0x30); other shapes show colour, opacity
  // and shape (0x13).
  if (kind == 4) return shape == 2 ? 0x30 : 0x13;
  return (kind >= 1 && kind <= 3) ? kPropertyMasks[kind] : 0;
}

bool editor_style_settable(int kind, int property, double value) {
  if (!core::editor_style_value_valid(property, value)) return false;
  if (kind < 1 || kind > 4 || (editor_style_property_mask(kind) & (1 << property)) == 0) return false;
  // Shape values must stay below the kind's count; for kind 4, that means 0 to 2.
  return property != kPropertyShape || value < editor_style_shape_count(kind);
}

// Converts with saturation at the int32 limits and truncation toward zero. NaN maps to 0.
int32_t to_int32(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

double EditorStyleValues::get(int property) const {
  switch (property) {
    case 0: return color;
    case 1: return opacity;
    case 2: return stroke;
    case 3: return font_size;
    case 4: return shape;
    case 5: return block_size;
    default: return 0;
  }
}

void EditorStyleValues::put(int property, double value) {
  switch (property) {
    case 0: color = to_int32(value); break;
    case 1: opacity = value; break;
    case 2: stroke = value; break;
    case 3: font_size = value; break;
    case 4: shape = value; break;
    case 5: block_size = value; break;
    default: break;
  }
}

int32_t editor_style_create() {
  auto session = std::make_shared<EditorStyleSession>();
  // Only the cover kind has its colour replaced at creation.
  session->values[4].color = kCoverColor;
  return styles().open(std::move(session));
}

void editor_style_dispose(int32_t style) { styles().close(style); }

EditorStyleSession *editor_style_session(int32_t style) { return styles().get(style); }

const EditorStyleValues *editor_style_values(int32_t style, int kind) {
  EditorStyleSession *session = editor_style_session(style);
  if (session == nullptr || !valid_kind(kind)) return nullptr;
  return &session->values[kind];
}

double editor_style_get(int32_t style, int kind, int property) {
  const EditorStyleValues *values = editor_style_values(style, kind);
  return values == nullptr ? 0 : values->get(property);
}

// Returns 1 on success or when the value is already stored, and 0 on refusal. Storing an equal
// value leaves the version unchanged.
int32_t editor_style_set(int32_t style, int kind, int property, double value) {
  if (!editor_style_settable(kind, property, value)) return 0;
  EditorStyleSession *session = editor_style_session(style);
  if (session == nullptr) return 0;
  EditorStyleValues &values = session->values[kind];
  if (values.get(property) == value) return 1;
  // Once the version reaches the handle limit, further changes are refused.
  if (session->version >= runtime::kHandleLimit) return 0;
  values.put(property, value);
  ++session->version;
  return 1;
}

void editor_style_preset_counter_for_testing(int32_t next) { styles().preset_counter_for_testing(next); }

}  // namespace qs::features::capture

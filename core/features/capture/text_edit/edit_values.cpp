/*
 * Turns the text in an edit's fields into style values and builds the annotations that preview or
 * patch the edit. property_key numbers the properties 0 to 5, and these numbers serve both as bits
 * of the visibility mask and as indices for TextEdit's base and current values. A field's text is
 * trimmed, read by a strict decimal grammar, scaled when it is opacity, and range-checked.
 * text_refresh_preview copies each value that passes into edit.current. property_patch and
 * property_preview_annotation then read edit.current and the edit's mode to produce the JSON
 * annotation.
 */
#include "features/capture/text_edit/edit_values.h"

#include "features/capture/annotation_value.h"
#include "features/capture/core/annotation.h"
#include "features/capture/core/reducer.h"
#include "features/capture/extensions/annotations/panel_properties.h"
#include "shared/protocol/json_io.h"

namespace qs::features::capture::text_edit {
namespace {

using shared::protocol::Object;
using shared::ui::fields::FieldSnapshot;

// Opacity is stored from 0 to 1 but shown and typed as a percentage.
inline constexpr int kPropertyOpacity = 1;

bool digit(char16_t u) { return u >= u'0' && u <= u'9'; }

// Only tab, LF, CR and space count as blanks; any other space character stays and then fails the
// grammar.
std::u16string_view trim(std::u16string_view text) {
  auto blank = [](char16_t u) { return u == u'\t' || u == u'\n' || u == u'\r' || u == u' '; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Reads the fields' decimal grammar: optional sign, digits with at most one point (at least
// one digit), optional exponent with at least one digit. The text is rewritten into JSON's
// stricter number form and read by the JSON reader, which rounds to the nearest double, reads
// underflow as zero and refuses overflow.
std::optional<double> read_decimal(std::u16string_view text) {
  // Any character outside digits, signs, point and e rejects the text at once, so words and hex
  // forms never reach the JSON reader.
  for (char16_t u : text) {
    if (!digit(u) && u != u'+' && u != u'-' && u != u'.' && u != u'e' && u != u'E') return std::nullopt;
  }
  // A trailing point such as "5." is refused here because JSON has no form for it.
  if (text.empty() || text.back() == u'.') return std::nullopt;
  size_t i = 0;
  const size_t n = text.size();
  std::u16string json;
  // JSON allows no leading plus, so "+" is dropped and only "-" is carried over.
  if (text[i] == u'+' || text[i] == u'-') {
    if (text[i] == u'-') json.push_back(u'-');
    ++i;
  }
  size_t integer_start = i;
  while (i < n && digit(text[i])) ++i;
  std::u16string_view integer = text.substr(integer_start, i - integer_start);
  std::u16string_view fraction;
  if (i < n && text[i] == u'.') {
    size_t fraction_start = ++i;
    while (i < n && digit(text[i])) ++i;
    fraction = text.substr(fraction_start, i - fraction_start);
  }
  // A bare fraction such as ".5" passes and becomes "0.5", but a lone sign or point has no digit
  // and is refused.
  if (integer.empty() && fraction.empty()) return std::nullopt;
  std::u16string_view exponent;
  if (i < n && (text[i] == u'e' || text[i] == u'E')) {
    size_t exponent_start = ++i;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) ++i;
    size_t digits_start = i;
    while (i < n && digit(text[i])) ++i;
    if (i == digits_start) return std::nullopt;
    // The exponent keeps its sign, so "+.5e+3" becomes "0.5e+3" and reads as 500.
    exponent = text.substr(exponent_start, i - exponent_start);
  }
  // Anything left over, as in "1.2.3" or "1-2", refuses the whole text.
  if (i != n) return std::nullopt;
  while (integer.size() > 1 && integer.front() == u'0') integer.remove_prefix(1);
  json.append(integer.empty() ? u"0" : integer);
  if (!fraction.empty()) json.append(u".").append(fraction);
  if (!exponent.empty()) json.append(u"e").append(exponent);
  std::optional<Value> value = shared::protocol::parse_json(json, shared::protocol::ParseOptions{json.size(), 1, true});
  if (!value || !value->is_number()) return std::nullopt;
  return value->as_number();
}

}  // namespace

// Keys that are not style properties, the text key among them, give -1.
int property_key(std::u16string_view key) {
  if (key == kColorKey) return 0;
  if (key == kFieldKeys[kOpacitySlot]) return 1;
  if (key == kFieldKeys[kStrokeSlot]) return 2;
  if (key == kFieldKeys[kFontSizeSlot]) return 3;
  if (key == kFieldKeys[kShapeSlot]) return 4;
  if (key == kFieldKeys[kBlockSizeSlot]) return 5;
  return -1;
}

// A slot outside 0 to kFieldSlots - 1 gives -1 instead of indexing kFieldKeys.
int slot_property(int slot) { return slot >= 0 && slot < kFieldSlots ? property_key(kFieldKeys[slot]) : -1; }

int32_t visible_mask(const TextEdit &edit) {
  return extensions::annotations::property_visible_mask(edit.tool, to_int32(edit.current.shape), edit.contribution);
}

// The text field counts as shown only when the edit opened a token for it.
bool property_visible(const TextEdit &edit, std::u16string_view key) {
  if (key == kTextKey) return edit.tokens[kTextSlot] != 0;
  int property = property_key(key);
  return property >= 0 && (visible_mask(edit) & (1 << property)) != 0;
}

std::u16string text_decimal(double number) { return shared::protocol::to_json(Value(number)); }

double display_scale(int property) { return property == kPropertyOpacity ? 100 : 1; }

// A field still composing gives no value. Opacity is divided by 100 before the range check, so
// "57" is checked as 0.57.
std::optional<double> text_numeric(const FieldSnapshot &field, int property) {
  if (field.marked) return std::nullopt;
  std::optional<double> value = read_decimal(trim(field.text));
  if (!value) return std::nullopt;
  if (property == kPropertyOpacity) *value /= 100;
  if (!core::editor_style_value_valid(property, *value)) return std::nullopt;
  return value;
}

// When a field still shows the base value exactly as the edit formatted it, the stored base is
// returned. Dividing the shown percentage by 100 need not give back the same double, and an
// untouched edit must leave the document unchanged.
std::optional<double> text_edit_numeric(const TextEdit &edit, const FieldSnapshot &field, int property) {
  std::optional<double> value = text_numeric(field, property);
  if (!value) return std::nullopt;
  double base = property >= 1 && property <= 5 ? edit.base.get(property) : 0;
  if (field.text == text_decimal(display_scale(property) * base)) return base;
  return value;
}

// Only properties 1 to 5 come from fields; colour arrives through events. Text that is composing
// or invalid leaves the last valid value in edit.current.
void text_refresh_preview(TextEdit &edit) {
  for (int slot = 0; slot < kFieldSlots; ++slot) {
    if (edit.tokens[slot] == 0) continue;
    std::optional<FieldSnapshot> field = shared::ui::fields::snapshot(edit.tokens[slot]);
    if (!field) continue;
    int property = property_key(field->key);
    if (property < 1 || property > 5) continue;
    if (std::optional<double> value = text_edit_numeric(edit, *field, property)) edit.current.put(property, *value);
  }
}

std::u16string_view property_error(int property) {
  switch (property) {
    case 1: return u"Opacity must be a number between 0 and 100";
    case 2: return u"线宽请输入 1–96 之间的数字";
    case 3: return u"Font size must be a number between 8 and 128";
    case 4: return u"请选择可用形状";
    case 5: return u"颗粒请输入 4–48 之间的整数";
    default: return u"属性值无效";
  }
}

// The patch holds only properties that are shown and differ from the base annotation. A missing
// base reads as an empty object, so the comparisons fall back to opacity 1, stroke 3 and block
// size 12. Font size and shape are not patched here.
Value property_patch(const TextEdit &edit) {
  static const Value kEmpty{Object{}};
  const Value &base = edit.base_annotation.is_object() ? edit.base_annotation : kEmpty;
  int32_t mask = visible_mask(edit);
  Object patch;
  if ((mask & 0x01) != 0 && edit.current.color != native_annotation_value(base, 5)) {
    patch.append(u"color", Value(native_image_color(edit.current.color)));
  }
  struct Member {
    int property;
    std::u16string_view key;
    double fallback;
  };
  static constexpr Member kMembers[] = {{1, u"opacity", 1}, {2, u"stroke", 3}, {5, u"blockSize", 12}};
  for (const Member &m : kMembers) {
    double value = edit.current.get(m.property);
    if ((mask & (1 << m.property)) != 0 && value != core::image_number(base, m.key, m.fallback)) {
      patch.append(std::u16string(m.key), Value(value));
    }
  }
  return Value(std::move(patch));
}

// An existing annotation starts from its stored members so that unknown members survive. Height is
// a parameter so callers can pass a measured height instead of edit.height.
Value text_annotation(const TextEdit &edit, double height) {
  Value annotation = edit.mode == kExistingAnnotation ? edit.base_annotation : Value(Object{});
  annotation.set(u"id", Value(edit.annotation_id));
  annotation.set(u"type", Value(u"text"));
  annotation.set(u"x", Value(edit.x));
  annotation.set(u"y", Value(edit.y));
  annotation.set(u"width", Value(edit.width));
  annotation.set(u"height", Value(height));
  return annotation;
}

Value property_preview_annotation(const TextEdit &edit) {
  // A defaults edit has no annotation to preview and returns a null value.
  if (edit.mode == kToolDefaults) return Value();
  if (edit.tool != kTextTool) {
    std::optional<double> variant;
    // A shape variant is passed only when the edit has a shape field and its shape has moved from
    // the base; a failed restyle also gives a null value.
    if (edit.tokens[kShapeSlot] != 0 && edit.current.shape != edit.base.shape) variant = to_int32(edit.current.shape);
    shared::protocol::Result<Value> styled = core::image_style_annotation(edit.base_annotation, variant, property_patch(edit));
    return styled.ok() ? std::move(styled.value()) : Value();
  }
  Value annotation = text_annotation(edit, edit.height);
  annotation.set(u"text", Value(text_raw(edit.tokens[kTextSlot])));
  annotation.set(u"fontSize", Value(edit.current.font_size));
  annotation.set(u"color", Value(native_image_color(edit.current.color)));
  annotation.set(u"opacity", Value(edit.current.opacity));
  return annotation;
}

}  // namespace qs::features::capture::text_edit

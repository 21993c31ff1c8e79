/*
 * Checks one annotation item supplied in viewport-local coordinates and builds the document
 * annotation from it. Only "rect" and "text" items are accepted, and they must carry exactly their
 * own key set. The box must lie inside the viewport, the colour is normalised to lower case, and a
 * stroke, or a text and a font size, must lie within fixed bounds. The result keeps the key order
 * of kRectKeys or kTextKeys, with x and y shifted by the viewport origin. A separate batch counter
 * lives in the core state and is only read and written here.
 */
#include "features/capture/plugin_annotation.h"

#include <array>
#include <string>
#include <string_view>

#include "features/capture/text_edit/text_blank.h"
#include "runtime/state.h"
#include "shared/ui/fields/fields.h"

namespace qs::features::capture {
namespace {

using shared::protocol::Object;
using shared::protocol::Value;

// Texts are limited to 80 UTF-16 units, strokes to 1 to 24, font sizes to 8 to 96, all inclusive.
inline constexpr int32_t kMaxTextUnits = 80;
inline constexpr double kMinStroke = 1;
inline constexpr double kMaxStroke = 24;
inline constexpr double kMinFontSize = 8;
inline constexpr double kMaxFontSize = 96;

// These lists are both the required key sets and the order of the built annotation.
inline constexpr std::array<std::u16string_view, 7> kRectKeys = {u"type",   u"x",     u"y",     u"width",
                                                                  u"height", u"color", u"stroke"};
inline constexpr std::array<std::u16string_view, 8> kTextKeys = {u"type",   u"x",     u"y",    u"width",
                                                                  u"height", u"color", u"text", u"fontSize"};

// Exactly these members: none missing and none besides.
template <size_t N>
bool exact_keys(const Object &item, const std::array<std::u16string_view, N> &keys) {
  // A size equal to N, with every key present, leaves no room for an extra member.
  if (item.size() != N) return false;
  for (std::u16string_view key : keys) {
    if (!item.contains(key)) return false;
  }
  return true;
}

// A position or size; anything but a number reads -1, which every bound refuses.
double position(const Object &item, std::u16string_view key) {
  // Callers run exact_keys first, so the key is always present and v is never null here.
  const Value *v = item.find(key);
  return v->is_number() ? v->as_number() : -1;
}

bool number_within(const Value &v, double min, double max) {
  return v.is_number() && v.as_number() >= min && v.as_number() <= max;
}

// "#" and six hexadecimal digits, the letters turned to lower case; nothing otherwise.
std::optional<std::u16string> lower_case_color(const Value &v) {
  if (!v.is_string()) return std::nullopt;
  std::u16string color = v.as_string();
  // Example: "#ABCdef" becomes "#abcdef"; "#abc" fails the length check and "#12345g" fails the
  // digit check.
  if (color.size() != 7 || color[0] != u'#') return std::nullopt;
  for (size_t i = 1; i < color.size(); ++i) {
    char16_t &u = color[i];
    if (u >= u'A' && u <= u'F') {
      u = static_cast<char16_t>(u - u'A' + u'a');
    } else if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f'))) {
      return std::nullopt;
    }
  }
  return color;
}

// C0 and C1 controls and DEL. The text is well-formed by now, so its surrogates come in pairs
// whose code points lie far above these; walking units finds what a code-point walk finds.
bool has_control(std::u16string_view text) {
  for (char16_t u : text) {
    // Below 0x20 is C0, 0x7F is DEL, and 0x80 to 0x9F is C1.
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) return true;
  }
  return false;
}

struct BatchState {
  // The counter starts at 1; nothing in this file moves it other than the setter.
  int32_t next = 1;
};

}  // namespace

int32_t plugin_annotation_batch() { return runtime::core_state().get<BatchState>().next; }
void set_plugin_annotation_batch(int32_t next) { runtime::core_state().get<BatchState>().next = next; }

std::optional<Value> plugin_annotation(const Value &item, double viewport_x, double viewport_y,
                                       double viewport_width, double viewport_height) {
  if (!item.is_object()) return std::nullopt;
  const Object &members = item.as_object();
  const Value *type_value = members.find(u"type");
  const std::u16string_view type =
      type_value != nullptr && type_value->is_string() ? std::u16string_view(type_value->as_string()) : u"";
  const bool rect = type == u"rect";
  if (!rect && type != u"text") return std::nullopt;
  // Runs before any find result is dereferenced, so every later lookup finds its key.
  if (rect ? !exact_keys(members, kRectKeys) : !exact_keys(members, kTextKeys)) return std::nullopt;

  const double x = position(members, u"x");
  const double y = position(members, u"y");
  const double width = position(members, u"width");
  const double height = position(members, u"height");
  // Written so that NaN, from either side, fails.
  if (!(x >= 0 && y >= 0 && width > 0 && height > 0 && x + width <= viewport_width && y + height <= viewport_height)) {
    return std::nullopt;
  }
  std::optional<std::u16string> color = lower_case_color(*members.find(u"color"));
  if (!color) return std::nullopt;

  Object annotation;
  annotation.reserve(rect ? kRectKeys.size() : kTextKeys.size());
  annotation.append(u"type", Value(type));
  // Example: viewport_x 10 and x 5 give 15 in document coordinates. Width and height are copied as
  // the caller's own values.
  annotation.append(u"x", Value(viewport_x + x));
  annotation.append(u"y", Value(viewport_y + y));
  annotation.append(u"width", *members.find(u"width"));
  annotation.append(u"height", *members.find(u"height"));
  annotation.append(u"color", Value(std::move(*color)));

  if (rect) {
    const Value &stroke = *members.find(u"stroke");
    // A refused stroke discards the partly built annotation.
    if (!number_within(stroke, kMinStroke, kMaxStroke)) return std::nullopt;
    annotation.append(u"stroke", stroke);
    return Value(std::move(annotation));
  }

  const Value &text = *members.find(u"text");
  // A non-string text reads as an empty view before the checks.
  const std::u16string_view units = text.is_string() ? std::u16string_view(text.as_string()) : u"";
  // The text must pass the field validity check within 80 units, must not be blank, and must hold
  // no control unit.
  if (!shared::ui::fields::valid_text(units, kMaxTextUnits) || text_edit::text_blank(units) || has_control(units)) {
    return std::nullopt;
  }
  const Value &font_size = *members.find(u"fontSize");
  if (!number_within(font_size, kMinFontSize, kMaxFontSize)) return std::nullopt;
  annotation.append(u"text", text);
  annotation.append(u"fontSize", font_size);
  return Value(std::move(annotation));
}

}  // namespace qs::features::capture

/*
 * Turns a descriptor array into a one-row panel frame. property_layout places each descriptor's
 * label and control from left to right. PanelWriter walks that layout, filling three arrays
 * (drawing commands, accessibility entries and editable-field entries) that write() packs into the
 * frame object. Each kind gets its own drawer: a round colour swatch, a strip of shape option
 * buttons, or a boxed number field with optional increase and decrease steppers. The fresh flag
 * enables the swatch and the number field, while option and stepper highlights and enabled states
 * also need valid.
 */
#include "features/capture/ui/properties_panel.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "shared/ui/icons/icons.h"

namespace qs::features::capture::ui {
namespace {

using shared::protocol::Array;

// Arrays longer than this make property_layout return an empty layout; non-object elements still
// count toward the limit.
inline constexpr size_t kMaxDescriptors = 16;
// Upper bound for labelWidth and width members; a value outside [0, this] falls back to the
// default instead of being used.
inline constexpr double kMaxControlWidth = 4096;

// The panel's colours in one appearance.
struct Palette {
  std::u16string label;
  std::u16string strong;
  std::u16string idle;
  std::u16string field_background;
  std::u16string error_border;
  std::u16string track;
  std::u16string option_pressed;
  std::u16string option_selected;
  std::u16string option_hovered;
  std::u16string shape_icon_inactive;
  std::u16string divider;
  std::u16string stepper_pressed;
  std::u16string stepper_hovered;
  std::u16string arrow_active;
  std::u16string arrow_inactive;
};

// Both sets are built once, on the first call, and returned by reference, so PanelWriter can hold
// the reference for its whole lifetime.
const Palette &palette(bool dark) {
  static const Palette light{u"#48484f", u"#222222", u"#b9b9c1", u"#fbfbfc", u"#d34b4b",
                             u"#e6e6eb", u"#c6c6cf", u"#d3d3dc", u"#dddde4", shared::ui::icons::color(0x73737B),
                             u"#e0e0e5", u"#d2d2dc", u"#eaeaf1", u"#5b5b64", shared::ui::icons::color(0x73737B)};
  static const Palette dim{u"#c4c4cc", u"#eeeeee", u"#58585f", u"#303034", u"#d34b4b",
                           u"#38383e", u"#5e5e68", u"#51515a", u"#46464f", u"#58585f",
                           u"#48484f", u"#50505a", u"#414149", u"#bfbfc9", u"#686870"};
  return dark ? dim : light;
}

// A number member within [min, max], else nothing.
std::optional<double> number_in(const Value &object, std::u16string_view key, double min, double max) {
  const Value *v = object.find(key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  double n = v->as_number();
  // The range test is negated so that NaN, which fails both comparisons, is rejected along with
  // out-of-range numbers.
  if (!(n >= min && n <= max)) return std::nullopt;
  return n;
}

// An empty string member is returned as is; only a missing or non-string member gives the
// fallback.
std::u16string text_of(const Value &object, std::u16string_view key, std::u16string_view fallback) {
  const Value *v = object.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::u16string(fallback);
}

// Geometry keys come first and type after them, so serialized commands always list x, y, width and
// height before the rest.
Object rect_command(double x, double y, double width, double height) {
  Object command = property_rect(x, y, width, height);
  command.append(u"type", Value(u"rect"));
  return command;
}

Object filled(double x, double y, double width, double height, std::u16string_view fill) {
  Object command = rect_command(x, y, width, height);
  command.append(u"fill", Value(fill));
  return command;
}

// Draws the rows of one frame and collects its layers and entries.
class PanelWriter {
 public:
  // interactive_ is fresh && valid; row_ is computed once from the surface height and shared by
  // every control.
  explicit PanelWriter(const PropertiesFrameInput &input)
      : in_(input), colors_(palette(input.dark)), row_(panel_row(input.height)), interactive_(input.fresh && input.valid) {}

  // The accumulated arrays are moved into the frame, so only the first call per writer gives a
  // full result. The cursor is pointer whenever the edit is fresh and hover_id is non-empty,
  // whatever it names.
  Value write() {
    for (const PropertyLayoutEntry &entry : property_layout(in_.descriptors)) draw(entry);
    Object frame;
    frame.append(u"ok", Value(true));
    frame.append(u"commands", Value(std::move(commands_)));
    frame.append(u"overlayCommands", Value(Array{}));
    frame.append(u"semantics", Value(std::move(semantics_)));
    frame.append(u"editableFields", Value(std::move(fields_)));
    frame.append(u"cursor", Value(in_.fresh && !in_.hover_id.empty() ? u"pointer" : u"default"));
    return Value(std::move(frame));
  }

 private:
  void draw(const PropertyLayoutEntry &entry) {
    const Value &d = entry.descriptor;
    std::u16string id = text_of(d, u"id", u"");
    std::u16string label = text_of(d, u"label", u"");
    std::u16string tooltip = text_of(d, u"tooltip", label);
    // The control is clipped to the surface: a surface 31 wide with control_x 31 gives width 0,
    // and a control starting past the right edge also gets 0.
    double width = std::min(entry.control_width, std::max(0.0, in_.width - entry.control_x));

    Object caption = property_rect(entry.label_x, row_.top, entry.label_width, row_.height);
    caption.append(u"type", Value(u"text"));
    caption.append(u"text", Value(label));
    caption.append(u"size", Value(11));
    caption.append(u"color", Value(colors_.label));
    caption.append(u"valign", Value(u"center"));
    caption.append(u"singleLine", Value(true));
    commands_.emplace_back(std::move(caption));

    // A descriptor whose kind is missing or unrecognised, not just "number", is drawn as a number
    // field.
    std::u16string kind = text_of(d, u"kind", u"");
    if (kind == u"color") {
      swatch(entry, id, label, tooltip, width);
    } else if (kind == u"choice") {
      shape_choice(entry, id, label, width);
    } else {
      number(entry, id, label, tooltip, width);
    }
  }

  void swatch(const PropertyLayoutEntry &entry, const std::u16string &id, const std::u16string &label,
              const std::u16string &tooltip, double width) {
    // The swatch fills an s-by-s square, and its circle has a diameter of at most 18, centred
    // horizontally. For example, width 22 and row 22 give s 22 and d 18, so the ring starts at
    // control_x + 2. The vertical centring uses the surface height, which agrees with the row only
    // because the row is itself centred.
    double s = std::min(width, row_.height);
    double d = std::min(s, 18.0);
    Object ring = rect_command(entry.control_x + (s - d) / 2, (in_.height - d) / 2, d, d);
    ring.append(u"radius", Value(d / 2));
    ring.append(u"fill", Value(in_.color));
    // Unlike the option and stepper highlights, this one ignores fresh and valid; when pressed,
    // the stroke is also 2 points wide.
    bool marked = in_.pressed_id == id || in_.hover_id == id;
    ring.append(u"stroke", Value(marked ? colors_.strong : colors_.idle));
    ring.append(u"lineWidth", Value(in_.pressed_id == id ? 2 : 1));
    commands_.emplace_back(std::move(ring));

    Object semantic = property_rect(entry.control_x, (in_.height - s) / 2, s, s);
    semantic.append(u"id", Value(id));
    semantic.append(u"role", Value(u"button"));
    semantic.append(u"label", Value(label));
    semantic.append(u"tooltip", Value(tooltip));
    // Enabled follows fresh alone, so the swatch stays usable while the edit is invalid.
    semantic.append(u"enabled", Value(in_.fresh));
    semantic.append(u"focused", Value(in_.fresh && in_.active_field == id));
    semantics_.emplace_back(std::move(semantic));
  }

  void shape_choice(const PropertyLayoutEntry &entry, const std::u16string &id, const std::u16string &label,
                    double width) {
    // Without an options array only the caption is drawn.
    const Value *options = entry.descriptor.find(u"options");
    if (options == nullptr || !options->is_array()) return;
    const Array &items = options->as_array();
    // A missing or out-of-range value makes current 0, so the option whose value is 0 then shows
    // as selected.
    double current = number_in(entry.descriptor, u"value", 0, 4096).value_or(0);
    // Only whole 26-point buttons are drawn: width 52 shows two, and width 25 shows none, leaving
    // just the caption.
    size_t visible = std::min(items.size(), static_cast<size_t>(std::floor(width / kOptionWidth)));
    if (visible == 0) return;
    const double top = row_.top;
    const double k = row_.height;
    Object track = rect_command(entry.control_x, top, kOptionWidth * static_cast<double>(visible), k);
    track.append(u"radius", Value(5));
    track.append(u"fill", Value(colors_.track));
    commands_.emplace_back(std::move(track));

    const double icon_top = top + (k - 14) / 2;
    const std::u16string &ink = interactive_ ? colors_.strong : colors_.shape_icon_inactive;
    for (size_t j = 0; j < visible; ++j) {
      const Value &option = items[j];
      // A non-object option is skipped but keeps its slot, because ox is computed from j.
      if (!option.is_object()) continue;
      double ox = entry.control_x + kOptionWidth * static_cast<double>(j);
      double v = option_value(option);
      std::u16string oid = text_of(option, u"id", u"");
      // option_value gives -1 for an option without a usable value, and current is at least 0, so
      // such an option is never selected.
      bool selected = v == current;
      bool pressed = interactive_ && in_.pressed_id == oid;
      bool hovered = interactive_ && in_.hover_id == oid;
      if (selected || pressed || hovered) {
        Object highlight = rect_command(ox + 2, top + 2, 22, std::max(0.0, k - 4));
        highlight.append(u"radius", Value(3));
        // Pressed beats selected, which beats hovered; the highlight is 22 wide, inset 2 points
        // inside the 26-wide button.
        highlight.append(u"fill", Value(pressed ? colors_.option_pressed
                                                : selected ? colors_.option_selected : colors_.option_hovered));
        commands_.emplace_back(std::move(highlight));
      }
      std::u16string icon = text_of(option, u"icon", u"rectangle");
      if (icon == u"mosaic") {
        // Four 6-point squares on a 7-point pitch, starting at the same corner as the 14-point
        // shape icons.
        static constexpr std::u16string_view kSquares[] = {u"#333333", u"#999999", u"#cccccc", u"#666666"};
        for (int r = 0; r < 2; ++r) {
          for (int c = 0; c < 2; ++c) {
            commands_.emplace_back(filled(ox + 6 + 7 * c, icon_top + 7 * r, 6, 6, kSquares[r * 2 + c]));
          }
        }
      } else {
        Object sample = rect_command(ox + 6, icon_top, 14, 14);
        // Any icon name other than the two ellipse names is drawn square, and any name other than
        // the two filled names is drawn as an outline.
        bool round = icon == u"ellipse" || icon == u"filledEllipse";
        sample.append(u"radius", Value(round ? 7 : 0));
        if (icon == u"filledRectangle" || icon == u"filledEllipse") {
          sample.append(u"fill", Value(ink));
        } else {
          sample.append(u"stroke", Value(ink));
          sample.append(u"lineWidth", Value(1.5));
        }
        commands_.emplace_back(std::move(sample));
      }
      std::u16string option_label = text_of(option, u"label", label);
      Object semantic = property_rect(ox, top, kOptionWidth, k);
      semantic.append(u"id", Value(oid));
      semantic.append(u"role", Value(u"button"));
      // The selected option gets a suffix on its label, and value reports 1 for it and 0 for the
      // others.
      semantic.append(u"label", Value(selected ? option_label + u"（已选）" : option_label));
      // While the edit is invalid, every option shows the same fixed tooltip instead of its own
      // label.
      semantic.append(u"tooltip", Value(in_.valid ? option_label : std::u16string(u"请先完成输入并修正属性值")));
      semantic.append(u"value", Value(selected ? 1 : 0));
      semantic.append(u"enabled", Value(interactive_));
      // active_field holds the descriptor id, not the option id, so focus lands on the selected
      // option of the focused choice.
      semantic.append(u"focused", Value(in_.fresh && in_.active_field == id && selected));
      semantics_.emplace_back(std::move(semantic));
    }
  }

  void number(const PropertyLayoutEntry &entry, const std::u16string &id, const std::u16string &label,
              const std::u16string &tooltip, double width) {
    // Without a matching field entry, a number descriptor draws only its caption: no box, steppers
    // or field.
    const Value *field = find_field(id);
    if (field == nullptr) return;
    const double top = row_.top;
    const double k = row_.height;
    const Value *error = field->find(u"error");
    // Only a non-empty error string marks the box; the empty string sent for a valid field keeps
    // the idle border.
    bool invalid = error != nullptr && error->is_string() && !error->as_string().empty();
    Object box = rect_command(entry.control_x, top, width, k);
    box.append(u"radius", Value(4));
    box.append(u"fill", Value(colors_.field_background));
    box.append(u"stroke", Value(invalid ? colors_.error_border : colors_.idle));
    commands_.emplace_back(std::move(box));

    // Steppers need 30 points of width and a 16-point row; a surface 15 high gives a 15-point row
    // and drops them.
    bool steppers = width >= 30 && k >= 16;
    if (steppers) {
      // A 12-point stepper column with a 1-point divider sits at the box's right edge; increase
      // takes the upper half and decrease the lower.
      double sx = entry.control_x + width - 12;
      commands_.emplace_back(filled(sx, top + 2, 1, k - 4, colors_.divider));
      stepper(sx, top, id + u".increase", u"增大", label, true);
      stepper(sx, top + k / 2, id + u".decrease", u"减小", label, false);
    }

    // The entry is copied and only its geometry and presentation keys are overwritten, so its
    // other members pass through unchanged.
    Value editable = *field;
    Object &entry_object = editable.mutable_object();
    entry_object.set(u"x", Value(entry.control_x + 4));
    entry_object.set(u"y", Value(top + 2));
    // Insets are 4 on the left and 2 on the right, plus the 12-point column, so a 42-wide box
    // leaves 24 for text with steppers and 36 without. The clamp stops a clipped box from giving a
    // negative width.
    entry_object.set(u"width", Value(std::max(0.0, steppers ? width - 12 - 6 : width - 6)));
    entry_object.set(u"height", Value(std::max(0.0, k - 4)));
    entry_object.set(u"fontSize", Value(12));
    entry_object.set(u"weight", Value(u"regular"));
    entry_object.set(u"color", Value(colors_.strong));
    entry_object.set(u"background", Value(colors_.field_background));
    entry_object.set(u"opacity", Value(1));
    entry_object.set(u"multiline", Value(false));
    // Editing follows fresh only, so an invalid edit's field stays editable while its steppers are
    // disabled.
    entry_object.set(u"enabled", Value(in_.fresh));
    entry_object.set(u"readOnly", Value(!in_.fresh));
    entry_object.set(u"focused", Value(in_.fresh && in_.active_field == id));
    entry_object.set(u"label", Value(label));
    entry_object.set(u"tooltip", Value(tooltip));
    fields_.push_back(std::move(editable));
  }

  void stepper(double sx, double y0, const std::u16string &id, std::u16string_view word, const std::u16string &label,
               bool up) {
    // Each stepper is half the row high; its highlight sits 1 point inside the 12-wide column.
    const double half = row_.height / 2;
    if (interactive_ && (in_.pressed_id == id || in_.hover_id == id)) {
      Object highlight = rect_command(sx + 1, y0 + 1, 10, half - 2);
      highlight.append(u"radius", Value(2));
      highlight.append(u"fill", Value(in_.pressed_id == id ? colors_.stepper_pressed : colors_.stepper_hovered));
      commands_.emplace_back(std::move(highlight));
    }
    const std::u16string &arrow = interactive_ ? colors_.arrow_active : colors_.arrow_inactive;
    for (int j = 0; j < 3; ++j) {
      // Three 1-point rows form a small triangle centred in the column: widths 1, 3, 5 for
      // increase and 5, 3, 1 for decrease.
      double w = up ? 1 + 2 * j : 5 - 2 * j;
      commands_.emplace_back(filled(sx + (12 - w) / 2, y0 + (half - 3) / 2 + j, w, 1, arrow));
    }
    // The accessible text is the action word followed directly by the property label.
    std::u16string text = std::u16string(word) + label;
    Object semantic = property_rect(sx, y0, 12, half);
    semantic.append(u"id", Value(id));
    semantic.append(u"label", Value(text));
    semantic.append(u"tooltip", Value(text));
    semantic.append(u"role", Value(u"button"));
    semantic.append(u"enabled", Value(interactive_));
    semantics_.emplace_back(std::move(semantic));
  }

  // Searches the fields array in order for an object whose id string equals id; null entries are
  // passed over, and a non-array fields value finds nothing.
  const Value *find_field(const std::u16string &id) const {
    if (!in_.fields.is_array()) return nullptr;
    for (const Value &field : in_.fields.as_array()) {
      if (!field.is_object()) continue;
      const Value *key = field.find(u"id");
      if (key != nullptr && key->is_string() && key->as_string() == id) return &field;
    }
    return nullptr;
  }

  const PropertiesFrameInput &in_;
  const Palette &colors_;
  PanelRow row_;
  bool interactive_;
  Array commands_;
  Array semantics_;
  Array fields_;
};

}  // namespace

// Keys are appended in x, y, width, height order, and exact-JSON comparisons depend on that order.
Object property_rect(double x, double y, double width, double height) {
  Object rect;
  rect.append(u"x", Value(x));
  rect.append(u"y", Value(y));
  rect.append(u"width", Value(width));
  rect.append(u"height", Value(height));
  return rect;
}

// Lays descriptors out left to right starting at x 4, leaving 8 points between each control and
// the next label.
std::vector<PropertyLayoutEntry> property_layout(const Value &descriptors) {
  std::vector<PropertyLayoutEntry> layout;
  if (!descriptors.is_array() || descriptors.as_array().size() > kMaxDescriptors) return layout;
  double x = 4;
  for (const Value &d : descriptors.as_array()) {
    if (!d.is_object()) continue;
    double label_width = number_in(d, u"labelWidth", 0, kMaxControlWidth).value_or(0);
    double control_width = number_in(d, u"width", 0, kMaxControlWidth).value_or(54);
    // A number control is capped by its display text: fewer than 3 characters give 42, otherwise 8
    // per character plus 18 (5 characters give 58). A smaller declared width still wins.
    if (text_of(d, u"kind", u"") == u"number") {
      const Value *display = d.find(u"displayText");
      double n = display != nullptr && display->is_string() ? static_cast<double>(display->as_string().size()) : 0;
      control_width = std::min(control_width, n < 3 ? 42 : 8 * n + 18);
    }
    // A positive labelWidth puts the control 3 points past the label, and the stored label width
    // is that gap minus 1. labelWidth 24 at x 4 gives control_x 31 and label width 26; with no
    // label both start at x and the label width is 0.
    double control_x = label_width > 0 ? x + label_width + 3 : x;
    layout.push_back({d, x, std::max(0.0, control_x - x - 1), control_x, control_width});
    // For example, a 52-wide control at 31 puts the next label at 91.
    x = control_x + control_width + 8;
  }
  return layout;
}

double property_panel_width(const std::vector<PropertyLayoutEntry> &layout) {
  // An empty panel still asks for 8 points.
  if (layout.empty()) return 8;
  return layout.back().control_x + layout.back().control_width + 4;
}

// -1 marks an option without a usable value, so it can never match a selected value, which is at
// least 0.
double option_value(const Value &option) { return number_in(option, u"value", 0, 4096).value_or(-1); }

// The row is at most 22 high and centred: a 30-high surface gives height 22 and top 4, and a
// smaller surface is filled with top 0.
PanelRow panel_row(double surface_height) {
  double k = std::min(surface_height, 22.0);
  return {k, (surface_height - k) / 2};
}

// A new writer is built for every call, so write runs only once per writer.
Value text_properties_frame(const PropertiesFrameInput &input) { return PanelWriter(input).write(); }

}  // namespace qs::features::capture::ui

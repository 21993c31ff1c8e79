// Properties panel input: which control a pointer, wheel, key or accessibility activation hits
// (with the layout the panel is drawn from), the panel's pointer state, and the edit it leads to.
#include <algorithm>
#include <cmath>
#include <optional>

#include "features/capture/text_edit/edit_panel.h"
#include "features/capture/text_edit/edit_values.h"
#include "features/capture/ui/properties_panel.h"
#include "shared/protocol/json_io.h"

namespace qs::features::capture::text_edit {
namespace {

using shared::protocol::Object;

// Bounds on the panel size and on event coordinates and deltas; a NaN fails every comparison made
// against them, so it is refused too.
inline constexpr double kMaxSurface = 1000000;
inline constexpr double kMaxCoordinate = 1000000;
// Limits handed to the JSON parser: at most 65536 UTF-16 units and 32 levels of nesting per event.
inline constexpr size_t kMaxEventUnits = 65536;
inline constexpr int kMaxEventDepth = 32;
// The most whole steps one scroll event can apply, carry included; a deltaY of 100 moves a field
// by 64.
inline constexpr double kWheelLimit = 64;
// Precise (trackpad) wheel distances come in points; twelve make one line step.
inline constexpr double kPreciseUnitsPerStep = 12;

// What an event ends in. None returns 0 and leaves the pointer state alone, Redraw returns 1, and
// ColorPicker returns 2. Shape, Step and Wheel forward to the edit and return 1 only when it
// accepts.
enum class Action { None, Redraw, ColorPicker, Shape, Step, Wheel };

// One control under the pointer or named by an activation. id is what pressed and hover state
// record, and only the member for its action matters. A wheel hit has no id.
struct Hit {
  std::u16string id;
  Action action = Action::None;
  int32_t shape = 0;          // Shape
  std::u16string property;    // Step and Wheel
  int32_t delta = 0;          // Step
  double amount = 0;          // Wheel

  static Hit color(std::u16string id) { return {std::move(id), Action::ColorPicker, 0, {}, 0, 0}; }
  static Hit choice(std::u16string id, int32_t shape) { return {std::move(id), Action::Shape, shape, {}, 0, 0}; }
  static Hit step(std::u16string id, std::u16string property, int32_t delta) {
    return {std::move(id), Action::Step, 0, std::move(property), delta, 0};
  }
  static Hit wheel(std::u16string property, double amount) { return {{}, Action::Wheel, 0, std::move(property), 0, amount}; }
};

// Only a boolean true counts; a missing member, or a member of any other type, reads as false.
bool flag(const Value &event, std::u16string_view key) {
  const Value *v = event.find(key);
  return v != nullptr && v->is_bool() && v->as_bool();
}

// Nothing when the member is missing or not a number, so absent coordinates can be told from zero.
std::optional<double> number(const Value &event, std::u16string_view key) {
  const Value *v = event.find(key);
  return v != nullptr && v->is_number() ? std::optional<double>(v->as_number()) : std::nullopt;
}

std::u16string string_member(const Value &object, std::u16string_view key) {
  const Value *v = object.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::u16string();
}

// An arrow key steps the active field by one through a regular "step" edit event, so
// text_event_json applies its own checks. Only property_key codes 1, 2, 3 and 5 are stepped; the
// colour (0), code 4, the text field and unknown fields answer 0, as does any arrow with mod or
// shift.
int32_t key_event(int32_t session, int32_t edit_handle, int32_t version, const TextEdit &edit, const Value &event) {
  std::u16string key = string_member(event, u"key");
  if ((key != u"ArrowUp" && key != u"ArrowDown") || flag(event, u"mod") || flag(event, u"shift")) return 0;
  int property = property_key(edit.active_field);
  if (property != 1 && property != 2 && property != 3 && property != 5) return 0;
  Object step;
  step.append(u"type", Value(u"step"));
  step.append(u"id", Value(edit.active_field));
  step.append(u"delta", Value(key == u"ArrowUp" ? 1 : -1));
  return text_event_json(session, edit_handle, version, shared::protocol::to_json(Value(std::move(step)))) ? 1 : 0;
}

// The search over the panel's controls; the last match wins. Answers the wheel hit at once
// when a scroll lies over a number field.
struct HitSearch {
  double width;
  double height;
  double x;
  double y;
  bool scroll;
  double amount;
  // Set only by activate events; a reference, so the string must outlive the search.
  const std::u16string &activation;

  // Set only when a scroll lands on a number field; text_ui_event reads it to tell a wheel hit
  // from a pointer hit.
  std::optional<Hit> wheel;

  Hit run(const TextEdit &edit) {
    Hit hit;
    // Geometry comes from the same layout the panel is drawn from, so hits match the picture; k
    // and t are the control row's height and top.
    const ui::PanelRow row = ui::panel_row(height);
    const double k = row.height;
    const double t = row.top;
    for (const ui::PropertyLayoutEntry &entry : ui::property_layout(property_descriptors(edit))) {
      const Value &d = entry.descriptor;
      std::u16string id = string_member(d, u"id");
      std::u16string kind = string_member(d, u"kind");
      if (kind == u"color") {
        // The swatch side is the smallest of its width, the room left before the panel's right
        // edge and the row height. It is centred vertically in the whole panel, and only its
        // inscribed circle hits. With a 22-wide swatch at x 118 in a panel 30 high: s = 22, top =
        // 4, centre (129, 15), so (118.5, 4.5) is inside the box but 10.5² + 10.5² = 220.5 > 121
        // misses.
        double s = std::min({entry.control_width, std::max(0.0, width - entry.control_x), k});
        double top = (height - s) / 2;
        double dx = x - (entry.control_x + s / 2);
        double dy = y - (top + s / 2);
        bool in_box = x >= entry.control_x && x < entry.control_x + s && y >= top && y < top + s;
        if ((!id.empty() && activation == id) || (s > 0 && in_box && dx * dx + dy * dy <= s * s / 4)) {
          hit = Hit::color(id);
        }
      } else if (kind == u"choice") {
        const Value *options = d.find(u"options");
        if (options == nullptr || !options->is_array()) continue;
        const auto &items = options->as_array();
        for (size_t j = 0; j < items.size(); ++j) {
          const Value &option = items[j];
          if (!option.is_object()) continue;
          double left = entry.control_x + ui::kOptionWidth * static_cast<double>(j);
          double v = ui::option_value(option);
          std::u16string oid = string_member(option, u"id");
          bool over = y >= t && y < t + k && x >= left && x < left + ui::kOptionWidth;
          // An option counts only when it lies wholly inside the panel width and its value is 0, 1
          // or 2. The shape passed on is the option's value; the id is the option's own id.
          if (left + ui::kOptionWidth <= width && v >= 0 && v <= 2 && ((!oid.empty() && activation == oid) || over)) {
            hit = Hit::choice(oid, static_cast<int32_t>(v));
          }
        }
      } else if (kind == u"number") {
        double right = std::min(width, entry.control_x + entry.control_width);
        bool inside = x >= entry.control_x && x < right && y >= t && y < t + k;
        // A scroll over a number field answers at once, even if a later control would also match.
        if (scroll && inside) {
          wheel = Hit::wheel(id, amount);
          return *wheel;
        }
        // Steppers exist only when the row is at least 16 high and the visible field at least 30
        // wide. Otherwise neither a pointer nor an activation of their ids reaches them.
        if (k < 16 || right - entry.control_x < 30) continue;
        std::u16string up = id + u".increase";
        std::u16string down = id + u".decrease";
        // The steppers are the rightmost 12 units of the visible field: upper half increases,
        // lower half decreases.
        bool on_buttons = !scroll && inside && x >= right - 12;
        if ((on_buttons && y < t + k / 2) || activation == up) hit = Hit::step(up, id, 1);
        if ((on_buttons && y >= t + k / 2) || activation == down) hit = Hit::step(down, id, -1);
      }
    }
    return hit;
  }
};

// Drops the carried wheel remainder so the next scroll starts from zero.
void reset_wheel(TextEdit &edit) {
  edit.wheel_target.clear();
  edit.wheel_delta = 0;
}

}  // namespace

// Returns 0 when refused or without effect, 1 when handled or only redrawn, and 2 when the shell
// should open the colour picker.
int32_t text_ui_event(int32_t session, int32_t edit_handle, int32_t version, std::u16string_view text, double width,
                      double height) {
  TextEdit *edit = text_current(session, edit_handle);
  // An edit that is not current, is stale or was opened at another version is refused before
  // anything is parsed.
  if (edit == nullptr || !text_fresh(*edit) || edit->version != version) return 0;
  // Written as positive range tests so that NaN sizes fail as well.
  if (!(width > 0 && width <= kMaxSurface && height > 0 && height <= kMaxSurface)) return 0;
  std::optional<Value> parsed =
      shared::protocol::parse_json(text, shared::protocol::ParseOptions{kMaxEventUnits, kMaxEventDepth, true});
  if (!parsed || !parsed->is_object()) return 0;
  const Value &event = *parsed;
  const std::u16string type = string_member(event, u"type");
  // Keys return here, so they leave the pointer and wheel state untouched.
  if (type == u"key") return key_event(session, edit_handle, version, *edit, event);

  const bool pointer = type == u"pointerDown" || type == u"pointerMove" || type == u"pointerUp";
  const bool scroll = type == u"scroll";
  std::optional<double> x = number(event, u"x");
  std::optional<double> y = number(event, u"y");
  bool acts = true;
  if (pointer || scroll) {
    // Pointer and scroll events need both coordinates in range; other event types ignore them.
    acts = x && y && std::fabs(*x) <= kMaxCoordinate && std::fabs(*y) <= kMaxCoordinate;
  }
  double amount = 0;
  if (scroll && acts) {
    std::optional<double> dy = number(event, u"deltaY");
    double dx = number(event, u"deltaX").value_or(0);
    // A scroll acts only when it is non-zero, mainly vertical (|deltaY| > |deltaX|) and free of
    // modifiers. A precise deltaY is in points, so 12 makes one step; a plain deltaY already
    // counts steps.
    acts = dy && *dy != 0 && std::fabs(*dy) <= kMaxCoordinate && std::fabs(*dy) > std::fabs(dx) &&
           !flag(event, u"mod") && !flag(event, u"shift");
    if (acts) amount = flag(event, u"precise") ? *dy / kPreciseUnitsPerStep : *dy;
  }
  // Other events leave this empty, and no id test matches an empty activation.
  const std::u16string activation = type == u"activate" ? string_member(event, u"id") : std::u16string();

  Hit hit;
  std::optional<Hit> wheel;
  // Cancel skips the search; it only clears the pointer state.
  if (type == u"cancel") {
    hit.action = Action::Redraw;
  } else if (acts) {
    HitSearch search{width, height, x.value_or(-1), y.value_or(-1), scroll, amount, activation, std::nullopt};
    hit = search.run(*edit);
    wheel = search.wheel;
  }

  // The outcome by event type: the action and the pointer state it leaves.
  Action action = Action::None;
  std::u16string pressed = edit->pressed_id;
  std::u16string hover = edit->hover_id;
  if (wheel) {
    action = Action::Wheel;
    hover.clear();
  } else if (type == u"pointerDown") {
    action = Action::Redraw;
    pressed = hit.id;
    hover = hit.id;
  } else if (type == u"pointerMove") {
    action = Action::Redraw;
    hover = hit.id;
  } else if (type == u"pointerUp") {
    // A release fires the hit's action only on the same non-empty control that was pressed;
    // releasing anywhere else just redraws. Pressing the upper stepper and releasing on the lower
    // one therefore changes no value.
    action = !hit.id.empty() && hit.id == edit->pressed_id ? hit.action : Action::Redraw;
    pressed.clear();
    hover = hit.id;
  } else if (type == u"activate") {
    // An activation acts at once with no press; an id that names no control gives None.
    action = hit.action;
    pressed.clear();
    hover.clear();
  } else if (type == u"cancel") {
    action = Action::Redraw;
    pressed.clear();
    hover.clear();
  }
  // A pointer or scroll event refused above ends here with 0, whatever its hit.
  if (!acts && type != u"cancel") action = Action::None;

  // Pressing, cancelling or activating drops the wheel carry, even when the event then does
  // nothing.
  if (type == u"pointerDown" || type == u"cancel" || type == u"activate") reset_wheel(*edit);
  if (action == Action::None) {
    // A scroll that moves nothing also drops it, so no remainder outlives a missed or refused
    // scroll.
    if (scroll) reset_wheel(*edit);
    return 0;
  }
  // Pointer state is stored only once the event has an action.
  edit->pressed_id = std::move(pressed);
  edit->hover_id = std::move(hover);
  switch (action) {
    case Action::Redraw:
      return 1;
    case Action::ColorPicker:
      // The colour becomes the active field before the shell is told (2) to open the picker.
      edit->active_field = kColorKey;
      return 2;
    case Action::Shape: {
      // A shape goes through a regular "shape" edit event, which also moves the active field,
      // unlike the steppers.
      Object choice;
      choice.append(u"type", Value(u"shape"));
      choice.append(u"value", Value(hit.shape));
      return text_event_json(session, edit_handle, version, shared::protocol::to_json(Value(std::move(choice)))) ? 1 : 0;
    }
    case Action::Step:
      // Steppers and the wheel are refused while any field blocks the commit. keep_active leaves
      // the keyboard focus where it was.
      if (!text_error(*edit).empty()) return 0;
      return text_step_property(*edit, hit.property, hit.delta, true) ? 1 : 0;
    case Action::Wheel: {
      if (!text_error(*edit).empty() || !property_visible(*edit, wheel->property)) {
        reset_wheel(*edit);
        return 0;
      }
      // The remainder carries over only for the same property in the same direction. The clamped
      // total splits into whole steps and a new remainder. For two scrolls of 0.5, the first
      // stores 0.5 and redraws; the second totals 1.0, steps once and stores 0. A -0.5 after a
      // stored +0.5 starts afresh at -0.5.
      double carry = edit->wheel_target == wheel->property && wheel->amount * edit->wheel_delta > 0 ? edit->wheel_delta : 0;
      double total = std::clamp(wheel->amount + carry, -kWheelLimit, kWheelLimit);
      double steps = std::trunc(total);
      edit->wheel_target = wheel->property;
      edit->wheel_delta = total - steps;
      // Under one whole step the event still returns 1, having stored its remainder.
      if (steps == 0) return 1;
      return text_step_property(*edit, wheel->property, static_cast<int32_t>(steps), true) ? 1 : 0;
    }
    case Action::None:
      break;
  }
  return 0;
}

}  // namespace qs::features::capture::text_edit

/*
 * Checks the raw arguments of a shell input or field edit and encodes them as a JSON object in
 * UTF-16 through protocol::Object and to_json. `kind` is 1-based and indexes kInputTypes or
 * kEditTypes for the "type" member. It also decides which of the other arguments must be empty or
 * zero and which members are written. Every check runs before any object is built, so a refusal
 * produces nothing. Members come out in the order they are appended, as the tests expect.
 */
#include "shared/ui/events/input_events.h"

#include <cmath>

#include "shared/protocol/json.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/text.h"

namespace qs::shared::ui::events {
namespace {

using protocol::Object;
using protocol::Value;

// Coordinates and deltas are limited to ±1000000 inclusive: 1000000 passes and 1000000.5 is
// refused.
constexpr double kCoordinateLimit = 1000000;
constexpr int32_t kOffsetLimit = 32768;

// Infinities fail the fabs test, and NaN is refused explicitly.
bool coordinate_ok(double v) { return !std::isnan(v) && std::fabs(v) <= kCoordinateLimit; }

// Indexed by kind - 1, so this order must match input kinds 1 to 8.
const char16_t *const kInputTypes[] = {u"pointerDown", u"pointerMove", u"pointerUp", u"cancel",
                                       u"scroll",      u"key",         u"activate",  u"appearance"};
// Indexed by kind - 1: 1 replace, 2 select, 3 compositionStart, 4 compositionUpdate, 5
// compositionCommit, 6 compositionCancel, 7 undo, 8 redo.
const char16_t *const kEditTypes[] = {u"replace",           u"select",          u"compositionStart",
                                      u"compositionUpdate", u"compositionCommit", u"compositionCancel",
                                      u"undo",              u"redo"};

}  // namespace

std::optional<std::u16string> input_event(int32_t kind, uint32_t flags, std::u16string_view text, double x, double y,
                                          double delta_x, double delta_y) {
  // Only three flag bits exist (1 mod, 2 shift, 4 precise), so 8 and above is refused, as is text
  // longer than 256 units.
  if (flags >= 8 || text.size() > 256) return std::nullopt;
  // All four numbers are checked even for kinds that never write them, so a cancel with an
  // infinite deltaY is refused.
  if (!coordinate_ok(x) || !coordinate_ok(y) || !coordinate_ok(delta_x) || !coordinate_ok(delta_y)) {
    return std::nullopt;
  }
  if (kind < 1 || kind > 8) return std::nullopt;
  // Kinds 1 to 5 take no text, key and activate need some, and appearance takes exactly "light" or
  // "dark", matched case by case.
  if (kind <= 5 && !text.empty()) return std::nullopt;
  if ((kind == 6 || kind == 7) && text.empty()) return std::nullopt;
  if (kind == 8 && text != u"light" && text != u"dark") return std::nullopt;

  // Flags are written only by scroll and key; the other kinds ignore them, so pointerMove with
  // flags 7 writes none.
  bool mod = (flags & 1) != 0;
  bool shift = (flags & 2) != 0;
  bool precise = (flags & 4) != 0;
  Object event;
  event.append(u"type", Value(kInputTypes[kind - 1]));
  switch (kind) {
    case 1:
    case 2:
    case 3:
      event.append(u"x", x);
      event.append(u"y", y);
      break;
    case 5:
      event.append(u"x", x);
      event.append(u"y", y);
      event.append(u"deltaX", delta_x);
      event.append(u"deltaY", delta_y);
      event.append(u"mod", mod);
      event.append(u"shift", shift);
      event.append(u"precise", precise);
      break;
    case 6:
      event.append(u"key", Value(text));
      event.append(u"mod", mod);
      event.append(u"shift", shift);
      break;
    case 7: event.append(u"id", Value(text)); break;
    case 8: event.append(u"mode", Value(text)); break;
    default: break;
  }
  return protocol::to_json(Value(std::move(event)));
}

std::optional<std::u16string> text_event(int32_t kind, std::u16string_view id, int32_t token, int32_t expected_version,
                                         int32_t start, int32_t end, std::u16string_view text, int32_t selection_kind,
                                         int32_t anchor, int32_t focus) {
  // Tokens run from 1 to 2147483646, so INT32_MAX is refused; any non-negative expected version
  // passes.
  if (expected_version < 0 || kind < 1 || kind > 8 || token < 1 || token > 2147483646) return std::nullopt;
  if (id.empty() || id.size() > 256 || !protocol::well_formed(id)) return std::nullopt;
  // Text may hold up to 32768 units, must be well-formed UTF-16, and may not contain a carriage
  // return.
  if (text.size() > static_cast<size_t>(kOffsetLimit) || !protocol::well_formed(text) ||
      text.find(u'\r') != std::u16string_view::npos) {
    return std::nullopt;
  }
  // selection_kind is 0 unknown, 1 directed or 2 undirected; range and offsets must lie within
  // 0..32768.
  if (start < 0 || end < start || end > kOffsetLimit || selection_kind < 0 || selection_kind > 2) return std::nullopt;
  if (anchor < 0 || anchor > kOffsetLimit || focus < 0 || focus > kOffsetLimit) return std::nullopt;

  // Only replace, compositionUpdate and compositionCommit carry text, and only replace and
  // compositionStart carry a range. Other kinds must pass empty text and start = end = 0.
  bool carries_text = kind == 1 || kind == 4 || kind == 5;
  bool carries_range = kind == 1 || kind == 3;
  if (!carries_text && !text.empty()) return std::nullopt;
  if (!carries_range && (start != 0 || end != 0)) return std::nullopt;

  // An unknown selection has zero offsets. An undirected one needs anchor <= focus, while a
  // directed one may run backwards (anchor 5, focus 4).
  if (selection_kind == 0 && (anchor != 0 || focus != 0)) return std::nullopt;
  if (selection_kind == 2 && anchor > focus) return std::nullopt;
  // compositionCancel, undo and redo carry no selection, so they must pass kind 0.
  bool carries_selection = kind <= 5;
  if (!carries_selection && selection_kind != 0) return std::nullopt;

  Object edit;
  edit.append(u"type", Value(kEditTypes[kind - 1]));
  if (carries_range) {
    edit.append(u"start", start);
    edit.append(u"end", end);
  }
  if (carries_text) edit.append(u"text", Value(text));
  if (carries_selection) {
    Object selection;
    if (selection_kind == 0) {
      selection.append(u"kind", Value(u"unknown"));
    } else {
      selection.append(u"kind", Value(selection_kind == 1 ? u"directed" : u"undirected"));
      selection.append(u"anchor", anchor);
      selection.append(u"focus", focus);
    }
    edit.append(u"selection", Value(std::move(selection)));
  }
  // The edit is nested inside an outer "field" object that also carries the id, token and expected
  // version.
  Object event;
  event.append(u"type", Value(u"field"));
  event.append(u"id", Value(id));
  event.append(u"token", token);
  event.append(u"expectedVersion", expected_version);
  event.append(u"edit", Value(std::move(edit)));
  return protocol::to_json(Value(std::move(event)));
}

}  // namespace qs::shared::ui::events

// The frame decoder. It validates in a fixed order and stops at the first problem, so that a
// writer of frames always learns about the same problem for the same text.
#include <cmath>
#include <unordered_set>

#include "shared/protocol/json_io.h"
#include "shared/ui/fields/fields.h"
#include "shared/ui/frame/frame.h"

namespace qs::shared::ui::frame {
namespace {

using protocol::Array;
using protocol::CoreError;
using protocol::Value;

// Coordinate bound: x, y and line ends must lie in [-1000000, 1000000], and widths, heights and
// radii in [0, 1000000]. The bounds are inclusive, so 1000000 passes and 1000000.5 is refused.
constexpr double kCoordinate = 1000000;
constexpr double kMaxLineWidth = 4096;
constexpr double kMaxFontSize = 4096;
constexpr double kMaxSemanticNumber = 1e15;
// Text limits count UTF-16 units, the size of the decoded string. kMaxTextUnits covers drawn text,
// field raw text and semantic string values; kMaxLabelUnits covers labels, tooltips and errors;
// kMaxIdUnits covers ids and asset ids.
constexpr size_t kMaxTextUnits = 32768;
constexpr size_t kMaxLabelUnits = 4096;
constexpr size_t kMaxIdUnits = 256;

// One accepted JSON name and the integer code stored for it. Several names may share a code, as
// the role and cursor aliases do.
struct Choice {
  std::u16string_view name;
  int32_t code;
};

// Table order matters, because choice() stores the first entry's code when the member is absent,
// so an absent weight or align reads 0. Text commands use kWeights, so "semibold" is refused there
// but accepted for fields through kFieldWeights.
constexpr Choice kCommandKinds[] = {{u"rect", kRect}, {u"line", kLine}, {u"text", kText}, {u"asset", kAsset}};
constexpr Choice kWeights[] = {{u"regular", 0}, {u"medium", 1}, {u"bold", 2}};
constexpr Choice kFieldWeights[] = {{u"regular", 0}, {u"medium", 1}, {u"bold", 2}, {u"semibold", 3}};
constexpr Choice kAligns[] = {{u"left", 0}, {u"center", 1}, {u"right", 2}};
constexpr Choice kValigns[] = {{u"top", 0}, {u"center", 1}};
// "staticText", "text" and "label" all decode to role 4. Roles are not read through choice();
// semantic() falls back to the text "group" instead.
constexpr Choice kRoles[] = {{u"group", 0},      {u"button", 1}, {u"slider", 2}, {u"checkbox", 3},
                             {u"staticText", 4}, {u"text", 4},   {u"label", 4}};
constexpr Choice kCursors[] = {{u"default", kDefault},          {u"resize", kResize},
                               {u"resize-horizontal", kResize}, {u"pointingHand", kPointingHand},
                               {u"pointer", kPointingHand},     {u"crosshair", kCrosshair}};
constexpr Choice kSelectionKinds[] = {{u"unknown", 0}, {u"directed", 1}, {u"undirected", 2}};

// Linear scan with an exact, case-sensitive comparison that returns the first match, so "Default"
// finds no cursor.
template <size_t N>
std::optional<int32_t> lookup(const Choice (&choices)[N], std::u16string_view name) {
  for (const Choice &c : choices) {
    if (c.name == name) return c.code;
  }
  return std::nullopt;
}

// Gives the value 0 to 15 of one hex digit in either case, or -1 for any other unit.
int hex_digit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Asset ids are limited to ASCII letters, digits, '.', '_' and '-', so slashes and spaces are
// refused.
bool asset_char(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'.' || c == u'_' ||
         c == u'-';
}

// Member readers of one object. Each answers false after recording the refusal's message.
class Decoder {
 public:
  // The most recent refusal recorded by fail(); it stays empty while every read succeeds.
  const std::u16string &message() const { return message_; }

  // Fills the caller's frame in place. On false the frame may be partly filled, and message()
  // names the problem.
  bool decode_frame(std::u16string_view frame_text, Frame &frame);

 private:
  // Returning false lets each reader end with "return fail(...)". Every reader stops at its first
  // failure, so the stored message is the one for the first problem found.
  bool fail(std::u16string message) {
    message_ = std::move(message);
    return false;
  }
  // Joins a prefix and the member name; for example "Missing " and "x" give "Missing x".
  bool fail(std::u16string_view prefix, std::u16string_view key) {
    std::u16string m(prefix);
    m += key;
    return fail(std::move(m));
  }

  // An absent member takes a copy of *fallback, or is refused as "Missing key" when fallback is
  // null. A present member must be a string of at most max_units UTF-16 units, else it is "Invalid
  // key". An empty string is accepted here.
  bool text(const Value &object, std::u16string_view key, size_t max_units, const std::u16string *fallback,
            std::u16string &out) {
    const Value *v = object.find(key);
    if (v == nullptr) {
      if (fallback == nullptr) return fail(u"Missing ", key);
      out = *fallback;
      return true;
    }
    if (!v->is_string() || v->as_string().size() > max_units) return fail(u"Invalid ", key);
    out = v->as_string();
    return true;
  }
  bool required_text(const Value &object, std::u16string_view key, size_t max_units, std::u16string &out) {
    return text(object, key, max_units, nullptr, out);
  }
  bool optional_text(const Value &object, std::u16string_view key, size_t max_units, std::u16string &out) {
    // A static empty string keeps the fallback pointer valid after the call returns.
    static const std::u16string kEmpty;
    return text(object, key, max_units, &kEmpty, out);
  }

  // An absent member takes the fallback, or is "Missing key" when there is none. A present member
  // must be a number within [min, max]. The negated range test also refuses a NaN, since every
  // comparison with NaN is false.
  bool number(const Value &object, std::u16string_view key, double min, double max, std::optional<double> fallback,
              double &out) {
    const Value *v = object.find(key);
    if (v == nullptr) {
      if (!fallback) return fail(u"Missing ", key);
      out = *fallback;
      return true;
    }
    if (!v->is_number() || !(v->as_number() >= min && v->as_number() <= max)) return fail(u"Invalid ", key);
    out = v->as_number();
    return true;
  }

  // An optional number that reports whether it was present.
  bool optional_number(const Value &object, std::u16string_view key, double min, double max, double &out,
                       bool &present) {
    // Presence is recorded before number() runs; number() then supplies 0 for an absent member. A
    // present member outside the range still fails.
    present = object.find(key) != nullptr;
    return number(object, key, min, max, 0.0, out);
  }

  // The member is always required. The range is checked before integrality, so with bounds [0, 3]
  // the value 4 is "Invalid" while 1.5 is "Expected integer". Callers pass bounds inside the int32
  // range, so the cast keeps the value.
  bool integer(const Value &object, std::u16string_view key, double min, double max, int32_t &out) {
    const Value *v = object.find(key);
    if (v == nullptr) return fail(u"Missing ", key);
    if (!v->is_number() || !(v->as_number() >= min && v->as_number() <= max)) return fail(u"Invalid ", key);
    double d = v->as_number();
    if (std::floor(d) != d) return fail(u"Expected integer ", key);
    out = static_cast<int32_t>(d);
    return true;
  }

  // Only absence takes the fallback; a present null or any other non-boolean is refused as
  // "Invalid key".
  bool boolean(const Value &object, std::u16string_view key, bool fallback, bool &out) {
    const Value *v = object.find(key);
    if (v == nullptr) {
      out = fallback;
      return true;
    }
    if (!v->is_bool()) return fail(u"Invalid ", key);
    out = v->as_bool();
    return true;
  }
  // Stores a boolean as 1 or 0 in an integer slot.
  bool flag(const Value &object, std::u16string_view key, bool fallback, int32_t &out) {
    bool b = false;
    if (!boolean(object, key, fallback, b)) return false;
    out = b ? 1 : 0;
    return true;
  }

  template <size_t N>
  bool choice(const Value &object, std::u16string_view key, const Choice (&choices)[N], int32_t &out) {
    // Absence takes choices[0].code. A non-string, or a string over 32 units, is "Invalid key"; a
    // string not in the table is "Unknown key".
    const Value *v = object.find(key);
    if (v == nullptr) {
      out = choices[0].code;
      return true;
    }
    if (!v->is_string() || v->as_string().size() > 32) return fail(u"Invalid ", key);
    std::optional<int32_t> code = lookup(choices, v->as_string());
    if (!code) return fail(u"Unknown ", key);
    out = *code;
    return true;
  }

  // A colour as 0xRRGGBB; an optional colour that is absent or empty is -1.
  bool color(const Value &object, std::u16string_view key, bool required, int32_t &out) {
    // A present member must be a string of at most 7 units, else it is "Invalid key". An empty
    // string means no colour only when the colour is optional. A required empty string, a wrong
    // length or a missing '#' all give "Invalid color", so "#12345" is "Invalid color" but
    // "#1234567" is "Invalid fill".
    const Value *v = object.find(key);
    if (v == nullptr) {
      if (required) return fail(u"Missing ", key);
      out = -1;
      return true;
    }
    if (!v->is_string() || v->as_string().size() > 7) return fail(u"Invalid ", key);
    const std::u16string &s = v->as_string();
    if (s.empty() && !required) {
      out = -1;
      return true;
    }
    if (s.size() != 7 || s[0] != u'#') return fail(u"Invalid color");
    // Accumulates the six hex digits left to right; for example "#0A0B0C" gives 0x0, 0xA, 0xA0,
    // 0xA0B, 0xA0B0, then 0xA0B0C.
    int32_t rgb = 0;
    for (size_t i = 1; i < 7; ++i) {
      int digit = hex_digit(s[i]);
      if (digit < 0) return fail(u"Invalid color");
      rgb = rgb * 16 + digit;
    }
    out = rgb;
    return true;
  }

  // Reads x, y, width and height in that order and stops at the first failure. All four are
  // required, and width and height may not be negative.
  bool rect(const Value &object, Rect &out) {
    return number(object, u"x", -kCoordinate, kCoordinate, std::nullopt, out.x) &&
           number(object, u"y", -kCoordinate, kCoordinate, std::nullopt, out.y) &&
           number(object, u"width", 0, kCoordinate, std::nullopt, out.width) &&
           number(object, u"height", 0, kCoordinate, std::nullopt, out.height);
  }

  // Numbers 0 to 3 are kX, kY, kWidth and kHeight in the command, semantic and field slot sets
  // alike.
  template <size_t V, size_t N>
  bool rect_slots(const Value &object, SlotEntry<V, N> &entry) {
    Rect r;
    if (!rect(object, r)) return false;
    entry.numbers[0] = r.x;
    entry.numbers[1] = r.y;
    entry.numbers[2] = r.width;
    entry.numbers[3] = r.height;
    return true;
  }

  // An absent optional array points at a shared static empty Array, so callers can take its size
  // without a null check. A present null or non-array is refused as "Expected key array", even for
  // an optional member.
  bool array_member(const Value &frame, std::u16string_view key, bool required, const Array *&out) {
    static const Array kNone;
    const Value *v = frame.find(key);
    if (v == nullptr && !required) {
      out = &kNone;
      return true;
    }
    if (v == nullptr || !v->is_array()) {
      std::u16string m = u"Expected ";
      m += key;
      m += u" array";
      return fail(std::move(m));
    }
    out = &v->as_array();
    return true;
  }

  bool command(const Value &entry, DrawCommand &out);
  bool semantic(const Value &entry, SemanticEntry &out);
  bool field(const Value &entry, EditableFieldEntry &out);
  bool selection(const Value &entry, const std::u16string &raw, EditableFieldEntry &out);
  bool marked(const Value &entry, const std::u16string &raw, EditableFieldEntry &out);

  std::u16string message_;
};

bool Decoder::command(const Value &entry, DrawCommand &out) {
  using namespace command_slot;
  if (!entry.is_object()) return fail(u"Expected an object");
  std::u16string type;
  if (!required_text(entry, u"type", 16, type)) return false;
  // The type is read as text first, so a non-string type, or one over 16 units, is "Invalid type"
  // before any lookup.
  std::optional<int32_t> known = lookup(kCommandKinds, type);
  if (!known) return fail(u"Unknown draw command");
  const int32_t kind = *known;

  // Defaults are set before members are read: the colour slots are -1 (no colour), weight, align
  // and valign are 0, single line is -1, and line width is 1. value_count stays 7 for every kind
  // except text, so slot 7 reads -1 for those kinds.
  out.values = {kind, -1, -1, -1, 0, 0, 0, -1};
  out.numbers = {0, 0, 0, 0, 0, 1, 0, 0, 0};
  // Line commands carry no rectangle, so their width and height stay 0 and their x and y come from
  // x1 and y1.
  if (kind != kLine && !rect_slots(entry, out)) return false;
  switch (kind) {
    case kRect:
      // Fill and stroke are optional colours; radius defaults to 0 and line width to 1.
      return color(entry, u"fill", false, out.values[kFill]) && color(entry, u"stroke", false, out.values[kStroke]) &&
             number(entry, u"radius", 0, kCoordinate, 0.0, out.numbers[kRadius]) &&
             number(entry, u"lineWidth", 0, kMaxLineWidth, 1.0, out.numbers[kLineWidth]);
    case kLine:
      // The ends go to kX/kY and kX2/kY2. Unlike for rect, the colour is required and may not be
      // empty.
      return color(entry, u"color", true, out.values[kColor]) &&
             number(entry, u"x1", -kCoordinate, kCoordinate, std::nullopt, out.numbers[kX]) &&
             number(entry, u"y1", -kCoordinate, kCoordinate, std::nullopt, out.numbers[kY]) &&
             number(entry, u"x2", -kCoordinate, kCoordinate, std::nullopt, out.numbers[kX2]) &&
             number(entry, u"y2", -kCoordinate, kCoordinate, std::nullopt, out.numbers[kY2]) &&
             number(entry, u"lineWidth", 0, kMaxLineWidth, 1.0, out.numbers[kLineWidth]);
    case kText: {
      // Exposes slot 7 through value(), so only text commands read a single-line flag.
      out.value_count = 8;
      // Members are read in this order, so a text command lacking both text and size reports
      // "Missing text".
      if (!color(entry, u"color", true, out.values[kColor]) ||
          !choice(entry, u"weight", kWeights, out.values[kWeight]) ||
          !choice(entry, u"align", kAligns, out.values[kAlign]) ||
          !choice(entry, u"valign", kValigns, out.values[kValign]) ||
          !flag(entry, u"singleLine", false, out.values[kSingleLine]) ||
          !required_text(entry, u"text", kMaxTextUnits, out.text) ||
          !number(entry, u"size", 0, kMaxFontSize, std::nullopt, out.numbers[kFontSize])) {
        return false;
      }
      // The range allows 0, so zero is refused here with its own message; every other accepted
      // size is already positive.
      if (!(out.numbers[kFontSize] > 0)) return fail(u"Font size must be positive");
      return true;
    }
    // Reached only by asset commands, since the kind always comes from kCommandKinds.
    default: {
      if (!required_text(entry, u"assetId", kMaxIdUnits, out.text)) return false;
      if (out.text.empty()) return fail(u"Asset ID is empty");
      for (char16_t c : out.text) {
        if (!asset_char(c)) return fail(u"Invalid asset ID");
      }
      return true;
    }
  }
}

bool Decoder::semantic(const Value &entry, SemanticEntry &out) {
  using namespace semantic_slot;
  if (!entry.is_object()) return fail(u"Expected an object");
  // The rectangle is read before the id, so an entry lacking both reports the rectangle member.
  if (!rect_slots(entry, out)) return false;
  if (!required_text(entry, u"id", kMaxIdUnits, out.texts[kId])) return false;
  if (out.texts[kId].empty()) return fail(u"Semantic ID is empty");
  if (!optional_text(entry, u"label", kMaxLabelUnits, out.texts[kLabel]) ||
      !optional_text(entry, u"tooltip", kMaxLabelUnits, out.texts[kTooltip])) {
    return false;
  }
  // Runs after both texts are read, so an absent or explicitly empty tooltip shows the label.
  if (out.texts[kTooltip].empty()) out.texts[kTooltip] = out.texts[kLabel];

  static const std::u16string kGroup = u"group";
  std::u16string role;
  // An absent role reads as "group". A present non-string is "Invalid role", and an unknown name
  // is "Unknown semantic role".
  if (!text(entry, u"role", 32, &kGroup, role)) return false;
  std::optional<int32_t> role_code = lookup(kRoles, role);
  if (!role_code) return fail(u"Unknown semantic role");
  out.values[kRole] = *role_code;
  if (!flag(entry, u"enabled", true, out.values[kEnabled]) || !flag(entry, u"focused", false, out.values[kFocused])) {
    return false;
  }

  // Value kinds: 0 for absent or null; 1 for a number with magnitude at most 1e15; 2 for a string
  // of at most kMaxTextUnits units; 3 for a boolean, stored as 1 or 0 in kValue. Anything else is
  // refused, including arrays, objects, 1e15 + 2 and over-long strings.
  const Value *value = entry.find(u"value");
  if (value == nullptr || value->is_null()) {
    out.values[kValueKind] = 0;
  } else if (value->is_bool()) {
    out.values[kValueKind] = 3;
    out.numbers[kValue] = value->as_bool() ? 1 : 0;
  } else if (value->is_number() && std::fabs(value->as_number()) <= kMaxSemanticNumber) {
    out.values[kValueKind] = 1;
    out.numbers[kValue] = value->as_number();
  } else if (value->is_string() && value->as_string().size() <= kMaxTextUnits) {
    out.values[kValueKind] = 2;
    out.texts[kValueText] = value->as_string();
  } else {
    return fail(u"Invalid semantic value");
  }

  bool has_min = false;
  bool has_max = false;
  bool has_step = false;
  // min, max and step are accepted for every role. Absent ones read 0, with their has-flag set to
  // 0.
  if (!optional_number(entry, u"min", -kMaxSemanticNumber, kMaxSemanticNumber, out.numbers[kMin], has_min) ||
      !optional_number(entry, u"max", -kMaxSemanticNumber, kMaxSemanticNumber, out.numbers[kMax], has_max) ||
      !optional_number(entry, u"step", -kMaxSemanticNumber, kMaxSemanticNumber, out.numbers[kStep], has_step)) {
    return false;
  }
  out.values[kHasMin] = has_min;
  out.values[kHasMax] = has_max;
  out.values[kHasStep] = has_step;
  // min <= max applies only when both are present, a present step must be positive, and a slider
  // (role 2) needs a numeric value. For example, a slider with the value "50" has value kind 2 and
  // is refused.
  bool range_ok = !(has_min && has_max) || out.numbers[kMin] <= out.numbers[kMax];
  bool step_ok = !has_step || out.numbers[kStep] > 0;
  bool slider_ok = out.values[kRole] != 2 || out.values[kValueKind] == 1;
  if (!range_ok || !step_ok || !slider_ok) return fail(u"Invalid slider metadata");
  return true;
}

bool Decoder::selection(const Value &entry, const std::u16string &raw, EditableFieldEntry &out) {
  using namespace field_slot;
  const Value *selection = entry.find(u"selection");
  // The selection member is required for every field; when it is absent or not an object, the
  // field is refused.
  if (selection == nullptr || !selection->is_object()) return fail(u"Expected an object");
  std::u16string kind_name;
  if (!required_text(*selection, u"kind", 16, kind_name)) return false;
  std::optional<int32_t> kind = lookup(kSelectionKinds, kind_name);
  if (!kind) return fail(u"Unknown selection kind");
  // Kind 0 forbids offsets and leaves every selection slot at 0.
  if (*kind == 0) {
    if (selection->find(u"anchor") != nullptr || selection->find(u"focus") != nullptr) {
      return fail(u"Unknown selection has no offsets");
    }
    out.values[kHasSelection] = 0;
    out.values[kDirected] = 0;
    out.values[kAnchor] = 0;
    out.values[kFocus] = 0;
    return true;
  }
  // Offsets range over [0, raw length]. With raw "abc" they may be 0 to 3, and 4 is "Invalid
  // anchor".
  const auto length = static_cast<double>(raw.size());
  int32_t anchor = 0;
  int32_t focus = 0;
  if (!integer(*selection, u"anchor", 0, length, anchor) || !integer(*selection, u"focus", 0, length, focus)) {
    return false;
  }
  // Both offsets must also pass fields::boundary against raw; the tests show that an offset
  // between the two units of a surrogate pair is refused. An undirected selection must run
  // forwards, while a directed one may run backwards.
  if (!fields::boundary(raw, anchor) || !fields::boundary(raw, focus) || (*kind == 2 && anchor > focus)) {
    return fail(u"Invalid UTF-16 selection");
  }
  out.values[kHasSelection] = 1;
  out.values[kDirected] = *kind == 1 ? 1 : 0;
  out.values[kAnchor] = anchor;
  out.values[kFocus] = focus;
  return true;
}

bool Decoder::marked(const Value &entry, const std::u16string &raw, EditableFieldEntry &out) {
  using namespace field_slot;
  // -1 in both slots means no marked range; an absent or null member keeps that.
  out.values[kMarkedStart] = -1;
  out.values[kMarkedEnd] = -1;
  const Value *marked = entry.find(u"marked");
  if (marked == nullptr || marked->is_null()) return true;
  if (!marked->is_object()) return fail(u"Expected an object");
  const auto length = static_cast<double>(raw.size());
  int32_t start = 0;
  int32_t end = 0;
  if (!integer(*marked, u"start", 0, length, start) || !integer(*marked, u"end", 0, length, end)) return false;
  // Besides the boundary checks and start <= end, a marked range needs canUndo and canRedo both 0.
  // field() reads those slots before this call, and it also runs selection() first, whose slots
  // are used below.
  bool ok = fields::boundary(raw, start) && fields::boundary(raw, end) && start <= end && out.values[kCanUndo] == 0 &&
            out.values[kCanRedo] == 0;
  // Both selection offsets must lie inside [start, end]; for example, marked 1..2 with anchor 3 is
  // refused.
  if (ok && out.values[kHasSelection] == 1) {
    for (int32_t offset : {out.values[kAnchor], out.values[kFocus]}) {
      if (offset < start || offset > end) ok = false;
    }
  }
  if (!ok) return fail(u"Invalid marked text metadata");
  out.values[kMarkedStart] = start;
  out.values[kMarkedEnd] = end;
  return true;
}

bool Decoder::field(const Value &entry, EditableFieldEntry &out) {
  using namespace field_slot;
  if (!entry.is_object()) return fail(u"Expected an object");
  // References into out.texts, so the readers write the texts straight into the entry.
  std::u16string &id = out.texts[kId];
  std::u16string &raw = out.texts[kRaw];
  if (!required_text(entry, u"id", kMaxIdUnits, id) || !required_text(entry, u"raw", kMaxTextUnits, raw)) {
    return false;
  }
  // Identity is checked before the rectangle, so a raw text holding "\r" is refused even when x is
  // absent. Raw may hold "\n" but never "\r".
  if (id.empty() || !fields::valid_text(id, kMaxIdUnits) || !fields::valid_text(raw, kMaxTextUnits) ||
      raw.find(u'\r') != std::u16string::npos) {
    return fail(u"Invalid field identity or canonical UTF-16 text");
  }
  if (!rect_slots(entry, out)) return false;

  const Value *clip = entry.find(u"clip");
  if (clip == nullptr) {
    // Without a clip member, the clip slots copy the field's own rectangle: number i + 4 takes
    // number i.
    for (size_t i = 0; i < 4; ++i) out.numbers[kClipX + i] = out.numbers[kX + i];
  } else {
    // A present null clip is refused, unlike an absent one.
    if (!clip->is_object()) return fail(u"Expected an object");
    Rect r;
    if (!rect(*clip, r)) return false;
    out.numbers[kClipX] = r.x;
    out.numbers[kClipY] = r.y;
    out.numbers[kClipWidth] = r.width;
    out.numbers[kClipHeight] = r.height;
  }

  // The field font size minimum is 0.000001, so 0 is "Invalid fontSize" rather than the text
  // command's separate message. Opacity lies in [0, 1] and defaults to 1.
  if (!number(entry, u"fontSize", 0.000001, kMaxFontSize, std::nullopt, out.numbers[kFontSize]) ||
      !number(entry, u"opacity", 0, 1, 1.0, out.numbers[kOpacity]) ||
      !flag(entry, u"enabled", true, out.values[kEnabled]) || !flag(entry, u"focused", false, out.values[kFocused])) {
    return false;
  }
  // Checked before the token is read, so a focused, disabled field without a token reports the
  // focus problem.
  if (out.values[kFocused] == 1 && out.values[kEnabled] == 0) return fail(u"Disabled field cannot own focus");

  // The token lies in [1, 2147483646] and the version in [0, 2147483647]. canUndo, canRedo and
  // selection() come before marked(), because marked() reads their slots.
  if (!integer(entry, u"token", 1, 2147483646, out.values[kToken]) ||
      !integer(entry, u"version", 0, 2147483647, out.values[kVersion]) ||
      !flag(entry, u"readOnly", false, out.values[kReadOnly]) ||
      !flag(entry, u"multiline", false, out.values[kMultiline]) || !color(entry, u"color", true, out.values[kColor]) ||
      !flag(entry, u"canUndo", false, out.values[kCanUndo]) || !flag(entry, u"canRedo", false, out.values[kCanRedo]) ||
      !choice(entry, u"weight", kFieldWeights, out.values[kWeight]) ||
      !color(entry, u"background", false, out.values[kBackground]) || !selection(entry, raw, out) ||
      !marked(entry, raw, out)) {
    return false;
  }

  if (!optional_text(entry, u"label", kMaxLabelUnits, out.texts[kLabel]) ||
      !optional_text(entry, u"tooltip", kMaxLabelUnits, out.texts[kTooltip]) ||
      !optional_text(entry, u"error", kMaxLabelUnits, out.texts[kError])) {
    return false;
  }
  // Same fallback as for semantics: an absent or empty tooltip shows the label.
  if (out.texts[kTooltip].empty()) out.texts[kTooltip] = out.texts[kLabel];
  return true;
}

bool Decoder::decode_frame(std::u16string_view frame_text, Frame &frame) {
  // The length is checked in UTF-16 units before parsing, so an over-long text is "Frame is too
  // large" whatever it holds. A text of exactly kMaxFrameUnits units is accepted.
  if (frame_text.size() > kMaxFrameUnits) return fail(u"Frame is too large");
  // Parsed with the same unit limit and a depth limit of 32. The tests show that trailing text and
  // a duplicate key both fail here as "Invalid frame JSON".
  std::optional<Value> parsed =
      protocol::parse_json(frame_text, protocol::ParseOptions{kMaxFrameUnits, kMaxFrameDepth, true});
  if (!parsed) return fail(u"Invalid frame JSON");
  const Value &root = *parsed;
  if (!root.is_object()) return fail(u"Expected an object");
  const Value *ok = root.find(u"ok");
  // Only a literal true passes; 1, "true", false and absence all give "Unsuccessful frame".
  if (ok == nullptr || !ok->is_bool() || !ok->as_bool()) return fail(u"Unsuccessful frame");

  const Array *commands = nullptr;
  const Array *overlay = nullptr;
  const Array *semantics = nullptr;
  const Array *fields = nullptr;
  // Commands are checked first and are the only required array; the others read as empty when
  // absent.
  if (!array_member(root, u"commands", true, commands) || !array_member(root, u"overlayCommands", false, overlay) ||
      !array_member(root, u"semantics", false, semantics) || !array_member(root, u"editableFields", false, fields)) {
    return false;
  }
  // Counts are checked before any entry is decoded, so an oversized frame is refused even when its
  // entries are malformed. The 32768 limit covers both layers together.
  if (commands->size() + overlay->size() > kMaxCommands || semantics->size() > kMaxSemantics ||
      fields->size() > kMaxFields) {
    return fail(u"Too many frame entries");
  }

  // Layer 0 is decoded before layer 1, and each layer in order, so the first bad command in that
  // order is the one reported.
  const Array *layers[2] = {commands, overlay};
  for (size_t layer = 0; layer < 2; ++layer) {
    std::vector<DrawCommand> &out = frame.layers[layer];
    // Resizing first gives default commands with value_count 7, which command() then fills.
    out.resize(layers[layer]->size());
    for (size_t i = 0; i < out.size(); ++i) {
      if (!command((*layers[layer])[i], out[i])) return false;
    }
  }

  // The set holds views into the ids stored in frame.semantics. The vector is sized before the
  // loop and not resized afterwards, so the views stay valid for the rest of this call.
  std::unordered_set<std::u16string_view> semantic_ids;
  semantic_ids.reserve(semantics->size());
  frame.semantics.resize(semantics->size());
  for (size_t i = 0; i < semantics->size(); ++i) {
    SemanticEntry &entry = frame.semantics[i];
    if (!semantic((*semantics)[i], entry)) return false;
    // Checked after the entry decodes, so an entry error is reported before a duplicate id.
    if (!semantic_ids.insert(entry.texts[semantic_slot::kId]).second) return fail(u"Duplicate semantic ID");
  }

  std::unordered_set<std::u16string_view> field_ids;
  // Field ids must be unique among fields and must not repeat any semantic id, tokens must be
  // unique, and at most one field may be focused.
  std::unordered_set<int32_t> tokens;
  bool focus_taken = false;
  frame.fields.resize(fields->size());
  for (size_t i = 0; i < fields->size(); ++i) {
    EditableFieldEntry &entry = frame.fields[i];
    if (!field((*fields)[i], entry)) return false;
    std::u16string_view id = entry.texts[field_slot::kId];
    bool focused = entry.values[field_slot::kFocused] == 1;
    if (semantic_ids.count(id) != 0 || !field_ids.insert(id).second ||
        !tokens.insert(entry.values[field_slot::kToken]).second || (focused && focus_taken)) {
      return fail(u"Duplicate editable field identity or focus");
    }
    focus_taken = focus_taken || focused;
  }

  // An absent or null videoRect leaves video_rect empty; any other non-object is refused.
  const Value *video = root.find(u"videoRect");
  if (video != nullptr && !video->is_null()) {
    if (!video->is_object()) return fail(u"Expected an object");
    Rect r;
    if (!rect(*video, r)) return false;
    frame.video_rect = r;
  }

  static const std::u16string kDefaultCursor = u"default";
  std::u16string cursor;
  // An absent cursor reads as "default"; aliases such as "pointer" share codes in kCursors.
  if (!text(root, u"cursor", 32, &kDefaultCursor, cursor)) return false;
  std::optional<int32_t> code = lookup(kCursors, cursor);
  if (!code) return fail(u"Unknown cursor");
  frame.cursor = *code;
  return true;
}

}  // namespace

// Runs one Decoder. On refusal the partly filled frame is dropped, and the error carries the code
// "invalid_frame" and the first problem's message.
protocol::Result<Frame> decode(std::u16string_view text) {
  Decoder decoder;
  Frame frame;
  if (!decoder.decode_frame(text, frame)) return CoreError{u"invalid_frame", decoder.message()};
  return frame;
}

}  // namespace qs::shared::ui::frame

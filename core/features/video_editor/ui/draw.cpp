/*
 * Builds the JSON draw commands the host renders, and formats the texts shown in the editor.
 * draw_rect, draw_text and draw_line multiply every layout coordinate and size by ui.scale, so
 * callers work in unscaled units. Constant strings come from a fixed table of shared Values, and
 * the two palettes are built once and chosen by ui.appearance. The formatting helpers turn
 * milliseconds, rates and clip identifiers into labels through decimal, pad2 and three_digits.
 */
#include "features/video_editor/ui/draw.h"

#include <cmath>
#include <cstdio>

#include "features/video_editor/ui/session.h"
#include "features/video_editor/ui/timeline.h"
#include "shared/protocol/text.h"

namespace qs::features::video_editor::ui {

using shared::protocol::Object;

namespace {

// Shared texts of every command. Values share their nodes when copied; these live for the
// whole process so that no command pays for its constant texts.
const Value &shared_text(std::u16string_view text) {
  // The table is allocated once on first use and never destroyed, so the references handed out
  // stay valid until the process ends.
  static const auto *kTexts = new std::array<std::pair<std::u16string_view, Value>, 8>{{
      {u"rect", Value(u"rect")},
      {u"line", Value(u"line")},
      {u"text", Value(u"text")},
      {u"regular", Value(u"regular")},
      {u"medium", Value(u"medium")},
      {u"left", Value(u"left")},
      {u"center", Value(u"center")},
      {u"right", Value(u"right")},
  }};
  // A linear search over eight entries; any text outside the table reaches broken_invariant
  // instead of returning.
  for (const auto &entry : *kTexts) {
    if (entry.first == text) return entry.second;
  }
  broken_invariant("unknown draw text");
}

Palette make_palette(const std::array<std::u16string_view, 25> &colours) {
  Palette p;
  for (size_t i = 0; i < colours.size(); ++i) p[i] = Value(colours[i]);
  return p;
}

std::u16string decimal(int64_t n) {
  // 24 bytes hold any 64-bit value with sign and terminator, and the ASCII digits widen one-to-one
  // into UTF-16 units.
  char digits[24];
  int count = std::snprintf(digits, sizeof(digits), "%lld", static_cast<long long>(n));
  return std::u16string(digits, digits + count);
}

std::u16string three_digits(int32_t m) {
  std::u16string out = decimal(m);
  while (out.size() < 3) out.insert(out.begin(), u'0');
  return out;
}

}  // namespace

const Palette &palette(const UI &ui) {
  static const auto *kLight = new Palette(make_palette({
      u"#EFEFEF", u"#FAFAFA", u"#C2C2C2", u"#111111", u"#202020", u"#505050", u"#626262", u"#8A8A8A", u"#E1E1E1",
      u"#D0D0D0", u"#BBBBBB", u"#363636", u"#4C4C4C", u"#202020", u"#FFFFFF", u"#111111", u"#858585", u"#E2E2E2",
      u"#C6C6C6", u"#777777", u"#EAEAEA", u"#555555", u"#B0B0B0", u"#FFFFFF", u"#111111",
  }));
  static const auto *kDark = new Palette(make_palette({
      u"#191919", u"#252525", u"#434343", u"#080808", u"#EFEFEF", u"#C2C2C2", u"#A6A6A6", u"#858585", u"#2D2D2D",
      u"#3D3D3D", u"#505050", u"#D9D9D9", u"#F0F0F0", u"#BBBBBB", u"#191919", u"#FFFFFF", u"#777777", u"#313131",
      u"#515151", u"#999999", u"#2B2B2B", u"#D9D9D9", u"#6F6F6F", u"#333333", u"#FFFFFF",
  }));
  // Only "light" selects the light palette; any other appearance value gets the dark one.
  return ui.appearance == u"light" ? *kLight : *kDark;
}

void append_rect(Object &object, const Rect &rect, double scale) {
  object.append(u"x", rect.x * scale);
  object.append(u"y", rect.y * scale);
  object.append(u"width", rect.width * scale);
  object.append(u"height", rect.height * scale);
}

Value rect_json(const Rect &rect, double scale) {
  Object o;
  o.reserve(4);
  append_rect(o, rect, scale);
  return Value(std::move(o));
}

void draw_rect(Array &commands, const UI &ui, const Rect &rect, const Value &fill, const Value &stroke,
               double radius) {
  const double s = ui.scale;
  Object o;
  o.reserve(9);
  append_rect(o, rect, s);
  o.append(u"type", shared_text(u"rect"));
  o.append(u"radius", radius * s);
  o.append(u"fill", fill);
  // A stroke is added only when it is a string, and its width is always one layout unit scaled; an
  // empty Value means fill only.
  if (stroke.is_string()) {
    o.append(u"stroke", stroke);
    o.append(u"lineWidth", s);
  }
  commands.push_back(Value(std::move(o)));
}

void draw_text(Array &commands, const UI &ui, const Rect &rect, std::u16string text, const Value &colour,
               std::u16string_view weight, std::u16string_view align, double size) {
  const double s = ui.scale;
  Object o;
  o.reserve(11);
  append_rect(o, rect, s);
  o.append(u"type", shared_text(u"text"));
  o.append(u"text", Value(std::move(text)));
  o.append(u"color", colour);
  o.append(u"size", size * s);
  o.append(u"weight", shared_text(weight));
  o.append(u"align", shared_text(align));
  o.append(u"valign", shared_text(u"center"));
  commands.push_back(Value(std::move(o)));
}

void draw_line(Array &commands, const UI &ui, const Value &colour, double x1, double y1, double x2, double y2,
               double width) {
  const double s = ui.scale;
  Object o;
  o.reserve(7);
  o.append(u"type", shared_text(u"line"));
  o.append(u"x1", x1 * s);
  o.append(u"y1", y1 * s);
  o.append(u"x2", x2 * s);
  o.append(u"y2", y2 * s);
  o.append(u"color", colour);
  o.append(u"lineWidth", width * s);
  commands.push_back(Value(std::move(o)));
}

std::u16string status_text(std::u16string_view text) {
  constexpr size_t kMaxTextUnits = 32768;
  if (text.size() <= kMaxTextUnits) return std::u16string(text);
  // If the cut would fall between the two halves of a surrogate pair, one fewer unit is kept, so
  // the result never ends in a lone high surrogate.
  const bool split_pair = shared::protocol::is_high_surrogate(text[kMaxTextUnits - 1]) &&
                          shared::protocol::is_low_surrogate(text[kMaxTextUnits]);
  return std::u16string(text.substr(0, split_pair ? kMaxTextUnits - 1 : kMaxTextUnits));
}

std::u16string pad2(int32_t n) {
  std::u16string digits = decimal(n);
  // 5 becomes "05"; 10 and above pass through unchanged.
  return n <= 9 ? u"0" + digits : digits;
}

std::u16string time_label(double ms) {
  // Whole seconds are split into minutes and seconds: 125000 ms gives 125 s, shown as "02:05".
  const int32_t s = truncate_int32(ms / 1000);
  return pad2(s / 60) + u":" + pad2(s % 60);
}

// 125042 ms gives "02:05.042".
std::u16string fine_time(double ms) { return time_label(ms) + u"." + three_digits(truncate_int32(ms) % 1000); }

std::u16string tick_label(double ms, double step) {
  // Coarser steps show the fraction with fewer digits: for 1250 ms, step 100 gives "1.2s", step 10
  // gives "1.25s" and a smaller step gives "1.250s".
  if (step >= 1000) return time_label(ms);
  const int32_t s = truncate_int32(ms / 1000);
  const int32_t m = truncate_int32(ms) % 1000;
  std::u16string fraction;
  if (step >= 100) {
    fraction = decimal(m / 100);
  } else if (step >= 10) {
    fraction = pad2(m / 10);
  } else {
    fraction = three_digits(m);
  }
  return decimal(s) + u"." + fraction + u"s";
}

std::u16string rate_label(double rate) {
  if (rate == 0.5) return u"0.5×";
  if (rate == 1.5) return u"1.5×";
  // Rates other than 0.5 and 1.5 are truncated to whole numbers, so 2 gives "2×".
  return decimal(truncate_int32(rate)) + u"×";
}

std::u16string clip_rate_label(const ProjectClip &clip) {
  const double f = clip.speed();
  for (double rate : preview_rates) {
    // A speed within 0.01 of a preview rate takes that rate's label, so 0.995 shows as "1×".
    if (std::fabs(f - rate) < 0.01) return rate_label(rate);
  }
  // Others are rounded to hundredths: 1.234 gives e = 123 and "1.23×", and 0.756 gives 76 and
  // "0.76×".
  const int32_t e = truncate_int32(f * 100 + 0.5);
  return decimal(e / 100) + u"." + pad2(e % 100) + u"×";
}

std::u16string_view clip_number(const ProjectClip &clip) {
  std::u16string_view id = clip.id;
  if (id.empty()) return id;
  // Drops the first character of the id, counting a leading surrogate pair as one character, so
  // both halves of the pair go.
  const size_t first = id.size() >= 2 && shared::protocol::is_high_surrogate(id[0]) &&
                               shared::protocol::is_low_surrogate(id[1])
                           ? 2
                           : 1;
  return id.substr(first);
}

std::u16string project_clip_label(const ProjectClip &clip) {
  // Ids shorter than two units get the fixed label with no number appended.
  if (clip.id.size() < 2) return u"片段";
  return u"片段 " + std::u16string(clip_number(clip));
}

}  // namespace qs::features::video_editor::ui

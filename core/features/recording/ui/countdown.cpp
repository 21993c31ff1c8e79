/*
 * Derives the recording countdown panel from a flow's stored values on every call, so the native
 * view keeps nothing between calls. The phase picks the text. panel_frame lays out the panel, the
 * text box and the button inside the view and fits the font to that text. panel_hit reruns the
 * same layout to test a point against the button. A refused view size or a phase without a panel
 * gives an all-zero frame, which panel_hit never counts as a hit.
 */
#include "features/recording/ui/countdown.h"

#include <algorithm>

#include "features/recording/core/flow.h"

namespace qs::features::recording::ui {
namespace {

namespace flow_core = recording::core;
using flow_core::FlowKey;
using flow_core::Phase;

inline constexpr double kMinSide = 96;
inline constexpr double kMaxSide = 32768;
// The margin is subtracted once from the view's side, so the panel stays at least 8 points from
// each edge; a 96-point view gives an 80-point panel.
inline constexpr double kMargin = 16;  // between the view's edge and the panel, both sides together
inline constexpr double kMaxPanelWidth = 200;
inline constexpr double kCountdownPanelHeight = 176;
inline constexpr double kPanelHeight = 112;
inline constexpr double kInset = 8;
inline constexpr double kButtonRow = 56;
inline constexpr double kButtonSize = 32;
inline constexpr double kButtonFromBottom = 40;
inline constexpr double kDigitWidth = 0.75;  // points of width per point of font size and character
inline constexpr double kFontFill = 0.85;
inline constexpr double kLargeFont = 64;
inline constexpr double kLargeFontMinPanelHeight = 144;
inline constexpr double kSmallFont = 24;

Phase phase_of(int32_t flow) { return static_cast<Phase>(flow_core::value(flow, static_cast<int32_t>(FlowKey::Phase))); }

// Relies on the Phase enumerators from CountingDown to Stopping being contiguous, with Starting
// and Recording between them.
bool shows_panel(Phase phase) { return phase >= Phase::CountingDown && phase <= Phase::Stopping; }

std::u16string decimal(int32_t number) {
  std::string digits = std::to_string(number);
  return std::u16string(digits.begin(), digits.end());
}

std::u16string pad2(int32_t number) {
  std::u16string text = decimal(number);
  // Only single digits are padded; 100 keeps all three digits, so hours beyond 99 print in full.
  if (number < 10) text.insert(text.begin(), u'0');
  return text;
}

}  // namespace

std::u16string elapsed_text(int32_t milliseconds) {
  const int32_t minutes = milliseconds / 60000;
  const int32_t seconds = milliseconds / 1000;
  // Example: 65,000 ms gives 1 minute and 65 seconds, 65 % 60 = 5, so the text is 01:05. From
  // 3,600,000 ms on, hours are minutes / 60 and minutes wrap at 60.
  if (milliseconds < 3600000) return pad2(minutes) + u":" + pad2(seconds % 60);
  return pad2(minutes / 60) + u":" + pad2(minutes % 60) + u":" + pad2(seconds % 60);
}

std::u16string panel_text(int32_t flow) {
  switch (phase_of(flow)) {
    case Phase::CountingDown:
      return decimal(flow_core::value(flow, static_cast<int32_t>(FlowKey::CountdownSeconds)));
    case Phase::Starting:
    case Phase::Stopping:
      return u"\u2026";
    case Phase::Recording:
      return elapsed_text(flow_core::value(flow, static_cast<int32_t>(FlowKey::ElapsedMilliseconds)));
    default:
      return {};
  }
}

PanelFrame panel_frame(int32_t flow, double width, double height) {
  const Phase phase = phase_of(flow);
  // Written so that NaN fails.
  if (!(width >= kMinSide && width <= kMaxSide && height >= kMinSide && height <= kMaxSide) || !shows_panel(phase)) {
    return {};
  }
  const bool counting_down = phase == Phase::CountingDown;
  const double panel_width = std::min(width - kMargin, kMaxPanelWidth);
  // Counting down asks for 176 points and the other phases ask for 112, each capped by the view's
  // height less the margin.
  const double panel_height = std::min(counting_down ? kCountdownPanelHeight : kPanelHeight, height - kMargin);
  const double panel_x = (width - panel_width) / 2;
  const double panel_y = (height - panel_height) / 2;

  const double text_width = panel_width - 2 * kInset;
  const double text_height = panel_height - kButtonRow;
  const double button = phase == Phase::Stopping ? 0 : kButtonSize;

  // The text's length sets the width limit on the font; the minimum of 1 keeps the divisor above
  // zero.
  const double length = static_cast<double>(std::max<size_t>(panel_text(flow).size(), 1));
  const double largest = counting_down && panel_height >= kLargeFontMinPanelHeight ? kLargeFont : kSmallFont;
  // Example at 240 x 208 while counting down: the text box is 184 x 120, so the font is min(64,
  // 184 / 0.75 = 245.3, 120 x 0.85 = 102) = 64. At 96 x 96 it is min(24, 85.3, 24 x 0.85 = 20.4) =
  // 20.4.
  const double font = std::min({largest, text_width / (kDigitWidth * length), text_height * kFontFill});

  // The event code is stored as a double in the frame's last slot. While stopping there is no
  // button, and the action is 0.
  const double action = counting_down ? static_cast<double>(flow_core::Event::Cancel)
                        : phase == Phase::Stopping ? 0
                                                   : static_cast<double>(flow_core::Event::Stop);
  return {panel_x,
          panel_y,
          panel_width,
          panel_height,
          panel_x + kInset,
          panel_y + kInset,
          text_width,
          text_height,
          panel_x + (panel_width - button) / 2,
          panel_y + panel_height - kButtonFromBottom,
          button,
          button,
          font,
          action};
}

int32_t panel_hit(int32_t flow, double x, double y, double width, double height) {
  const PanelFrame frame = panel_frame(flow, width, height);
  // Half-open, so a point on the right or bottom edge is outside and an empty button is never hit.
  const bool inside = frame[8] <= x && x < frame[8] + frame[10] && frame[9] <= y && y < frame[9] + frame[11];
  return inside ? static_cast<int32_t>(frame[kActionIndex]) : 0;
}

}  // namespace qs::features::recording::ui

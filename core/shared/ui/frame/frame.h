// The decoded UI frame: two layers of drawing commands, accessibility entries, editable text
// fields, a cursor and an optional video rectangle. The core writes frames as JSON text; the
// shell hands the text back once, it is decoded and validated here, and the shell then reads
// the decoded entries slot by slot, with no JSON work while drawing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/protocol/result.h"

namespace qs::shared::ui::frame {

// Slots of a draw command.
namespace command_slot {
enum : int32_t { kKind = 0, kFill, kStroke, kColor, kWeight, kAlign, kValign, kSingleLine };
enum : int32_t { kX = 0, kY, kWidth, kHeight, kRadius, kLineWidth, kX2, kY2, kFontSize };
}  // namespace command_slot

// Kind codes of draw commands.
enum CommandKind : int32_t { kRect = 1, kLine = 2, kText = 3, kAsset = 4 };

// Slots of a semantic entry.
namespace semantic_slot {
enum : int32_t { kRole = 0, kEnabled, kFocused, kValueKind, kHasMin, kHasMax, kHasStep };
enum : int32_t { kX = 0, kY, kWidth, kHeight, kValue, kMin, kMax, kStep };
enum : int32_t { kId = 0, kLabel, kTooltip, kValueText };
}  // namespace semantic_slot

// Slots of an editable field entry.
namespace field_slot {
enum : int32_t {
  kToken = 0,
  kVersion,
  kEnabled,
  kReadOnly,
  kFocused,
  kMultiline,
  kHasSelection,
  kDirected,
  kAnchor,
  kFocus,
  kMarkedStart,
  kMarkedEnd,
  kColor,
  kCanUndo,
  kCanRedo,
  kWeight,
  kBackground,
};
enum : int32_t { kX = 0, kY, kWidth, kHeight, kClipX, kClipY, kClipWidth, kClipHeight, kFontSize, kOpacity };
enum : int32_t { kId = 0, kRaw, kLabel, kTooltip, kError };
}  // namespace field_slot

// Slots hold plain values; a slot outside an entry reads as the neutral value (-1 for
// integers, 0 for numbers, nothing for texts).
template <size_t Values, size_t Numbers>
struct SlotEntry {
  std::array<int32_t, Values> values{};
  std::array<double, Numbers> numbers{};

  int32_t value(int32_t slot) const {
    return slot >= 0 && static_cast<size_t>(slot) < values.size() ? values[static_cast<size_t>(slot)] : -1;
  }
  double number(int32_t slot) const {
    return slot >= 0 && static_cast<size_t>(slot) < numbers.size() ? numbers[static_cast<size_t>(slot)] : 0;
  }
};

struct DrawCommand : SlotEntry<8, 9> {
  uint8_t value_count = 7;  // text commands also carry slot 7 (single line)
  std::u16string text;      // a text command's text, an asset command's id, else empty

  int32_t value(int32_t slot) const { return slot >= 0 && slot < value_count ? SlotEntry::value(slot) : -1; }
  int32_t kind() const { return values[command_slot::kKind]; }
};

struct SemanticEntry : SlotEntry<7, 8> {
  std::array<std::u16string, 4> texts;
};

struct EditableFieldEntry : SlotEntry<17, 10> {
  std::array<std::u16string, 5> texts;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// Cursor codes.
enum Cursor : int32_t { kDefault = 0, kResize = 1, kPointingHand = 2, kCrosshair = 3 };

struct Frame {
  std::array<std::vector<DrawCommand>, 2> layers;  // "commands", then "overlayCommands"
  std::vector<SemanticEntry> semantics;
  std::vector<EditableFieldEntry> fields;
  std::optional<Rect> video_rect;
  int32_t cursor = kDefault;
};

// Limits of a frame text.
inline constexpr size_t kMaxFrameUnits = 4194304;
inline constexpr int kMaxFrameDepth = 32;
inline constexpr size_t kMaxCommands = 32768;  // both layers together
inline constexpr size_t kMaxSemantics = 16384;
inline constexpr size_t kMaxFields = 64;

// Decodes and validates a frame text. Every refusal has the code "invalid_frame" and names the
// first problem found.
protocol::Result<Frame> decode(std::u16string_view text);

}  // namespace qs::shared::ui::frame

// The video project of one recording (document schema 2): clips of the source placed on an
// output timeline measured in ticks, 90,000 a second, every position and length on a frame grid
// of 3,000 ticks; a video clip and an audio clip may be linked so that edits keep them together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shared/protocol/result.h"

namespace qs::features::video_editor::core {

inline constexpr int64_t kTicksPerMs = 90;
inline constexpr int64_t kFrameTicks = 3000;
// Seven days: the largest timeline or source position.
inline constexpr int64_t kMaxTicks = 54432000000;
inline constexpr double kMinSourceMs = 34;
inline constexpr double kMaxSourceMs = 604800000;
inline constexpr int32_t kMaxOrdinal = 999999999;
inline constexpr int64_t kMaxNextId = 1000000000;
// Revisions stay below 2^53 so that they survive a round trip through a JSON number.
inline constexpr int64_t kMaxRevision = 9007199254740990;
inline constexpr size_t kMaxDocumentClips = 512;
inline constexpr size_t kMaxClipsPerKind = 256;

// The outcome of a check or an in-place change: nothing, or why it was refused.
using Status = std::optional<shared::protocol::CoreError>;

enum class ClipKind : uint8_t { Video, Audio };

// One clip. Identifiers are canonical ("v"n, "a"n, "g"n), so only their numbers are kept.
struct Clip {
  ClipKind kind = ClipKind::Video;
  int32_t id = 0;    // n of "v"n or "a"n
  int32_t link = 0;  // n of the link group "g"n; 0 without one
  int64_t source_start = 0;
  int64_t source_end = 0;
  int64_t start = 0;
  int64_t duration = 0;

  int64_t end() const { return start + duration; }
  bool is_video() const { return kind == ClipKind::Video; }
  bool operator==(const Clip &) const = default;
};

// The opened media: "durationMs", "width", "height", "hasAudio".
struct SourceMetadata {
  int64_t duration_ms = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool has_audio = false;
  bool operator==(const SourceMetadata &) const = default;
};

struct Crop {
  int64_t x = 0;
  int64_t y = 0;
  int64_t width = 0;
  int64_t height = 0;
  bool operator==(const Crop &) const = default;
};

enum class Preset : uint8_t { Share, Quality };

// A decoded document. The clips are in document order, which the writer does not keep: a
// document read back has them in time order.
struct Project {
  SourceMetadata source;
  std::vector<Clip> clips;
  std::optional<Crop> crop;
  bool muted = false;
  Preset preset = Preset::Share;
  bool operator==(const Project &) const = default;
};

inline char16_t id_prefix(ClipKind kind) { return kind == ClipKind::Video ? u'v' : u'a'; }
// "v"n, "a"n or "g"n.
std::u16string identifier(char16_t prefix, int32_t n);
inline std::u16string clip_identifier(const Clip &clip) { return identifier(id_prefix(clip.kind), clip.id); }

// Whether a number is a multiple of the frame length (never for a non-finite number).
bool grid(double number);

// a ÷ b rounded to the nearest integer, halves upward; a ≥ 0, b > 0.
inline int64_t divide_rounded(int64_t a, int64_t b) {
  int64_t q = a / b;
  return 2 * (a % b) >= b ? q + 1 : q;
}

// Identifier order: shorter first, then unit by unit ("v2" before "v10", "a3" before "v3").
bool identifier_less(const Clip &a, const Clip &b);
// Time order: by start, then by identifier; stable for clips that compare equal.
bool time_less(const Clip &a, const Clip &b);
// A new array of the clips in time order.
std::vector<Clip> ordered(const std::vector<Clip> &clips);

// The checks every read, edit and migration ends with.
Status validate(const Project &project);

}  // namespace qs::features::video_editor::core

/*
 * Provides the clip identifier text, the frame-grid test, the two clip orderings and the
 * validation that every project passes. `identifier_less` compares clips as their identifier texts
 * would compare. `time_less` puts start first and falls back on that identifier order. `ordered`
 * and the overlap scan in `validate` both sort with `time_less`. `validate` makes one pass over
 * the clips for per-clip checks and collects link groups. It then checks video overlap and link
 * pairs. It stops at the first failure, so the order of its checks decides which error a caller
 * sees.
 */
#include "features/video_editor/core/project.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace qs::features::video_editor::core {

using shared::protocol::CoreError;

// Each character of the decimal text is ASCII, so widening it gives its UTF-16 unit. For example,
// ('v', 12) gives "v12".
std::u16string identifier(char16_t prefix, int32_t n) {
  std::u16string text(1, prefix);
  for (char c : std::to_string(n)) text.push_back(static_cast<char16_t>(c));
  return text;
}

// The isfinite test runs first, so NaN and infinities never reach fmod. For example, 6000 gives
// true and 4500 gives false.
bool grid(double number) { return std::isfinite(number) && std::fmod(number, static_cast<double>(kFrameTicks)) == 0; }

namespace {

// Counts decimal digits by repeated division. For example, 0 gives 1 and 999999999 gives 9.
// Callers pass only positive identifiers.
int digits(int32_t n) {
  int count = 1;
  while (n >= 10) {
    n /= 10;
    ++count;
  }
  return count;
}

// The key of one clip among clips of one kind and of both kinds; also the duplicate test.
int64_t identity(const Clip &clip) { return static_cast<int64_t>(clip.id) * 2 + (clip.is_video() ? 1 : 0); }

}  // namespace

// Worked case: v10 against a99. Both have two digits and 'a' sorts before 'v', so a99 comes before
// v10. By contrast, v2 comes before a10 because 1 digit is fewer than 2.
bool identifier_less(const Clip &a, const Clip &b) {
  // Canonical decimals of equal length compare as numbers; the prefix decides before them.
  int da = digits(a.id);
  int db = digits(b.id);
  if (da != db) return da < db;
  char16_t pa = id_prefix(a.kind);
  char16_t pb = id_prefix(b.kind);
  if (pa != pb) return pa < pb;
  return a.id < b.id;
}

// At equal starts the identifier decides. So a1 precedes v1, and a document read back lists a
// linked audio clip before its video clip.
bool time_less(const Clip &a, const Clip &b) {
  if (a.start != b.start) return a.start < b.start;
  return identifier_less(a, b);
}

// Works on a copy. Stability matters only for clips equal in both start and identifier, and
// validate refuses those as duplicates.
std::vector<Clip> ordered(const std::vector<Clip> &clips) {
  std::vector<Clip> out = clips;
  std::stable_sort(out.begin(), out.end(), time_less);
  return out;
}

// Per-clip checks run in document order, so the first bad clip decides the error. Counts, overlap
// and link pairs are checked only after every clip has passed.
Status validate(const Project &project) {
  static const CoreError kBounds{u"invalid_clip",
                                 u"Clip bounds must preserve at least one source/output frame and the output grid"};
  // Source bounds are compared in ticks. For example, 2345 ms gives 211050 ticks. Source positions
  // must fit under this limit but are not required to sit on the frame grid.
  const int64_t source_limit = project.source.duration_ms * kTicksPerMs;
  std::unordered_set<int64_t> seen;
  // Only one identity per clip is inserted, so the table is sized at twice the clip count.
  seen.reserve(project.clips.size() * 2);
  // Link groups in order of first appearance, with the clips that joined each.
  std::vector<int32_t> groups;
  // Holds pointers into project.clips, which outlives this call.
  std::unordered_map<int32_t, std::vector<const Clip *>> members;
  size_t videos = 0;
  for (const Clip &clip : project.clips) {
    if (clip.id < 1 || clip.id > kMaxOrdinal) return CoreError{u"invalid_id", u"Invalid numeric identifier"};
    // A video and an audio clip with the same number get different keys (v1 is 3, a1 is 2). A
    // second v1 collides and is refused.
    if (!seen.insert(identity(clip)).second) return CoreError{u"invalid_id", u"Duplicate clip identifier"};
    int64_t range = clip.source_end - clip.source_start;
    // Each clip must take at least one frame of source and one frame of output. Its start and
    // duration must lie on the 3000-tick grid, and its end must not pass kMaxTicks.
    if (clip.source_start < 0 || clip.source_end > source_limit || range < kFrameTicks ||
        clip.duration < kFrameTicks || clip.start < 0 || clip.end() > kMaxTicks || clip.start % kFrameTicks != 0 ||
        clip.duration % kFrameTicks != 0) {
      return kBounds;
    }
    // The speed range/duration must lie within [0.25 - t, 4 + t] with t = 0.5/duration; both
    // sides are multiplied out so that the test is exact.
    if (4 * range + 2 < clip.duration || 2 * range > 8 * clip.duration + 1) {
      return CoreError{u"unsupported_speed", u"帧量化后的片段速度超出 0.25–4 倍范围。"};
    }
    if (clip.is_video()) {
      ++videos;
    } else {
      // An audio clip is refused outright when the source has no audio track.
      if (!project.source.has_audio) return CoreError{u"invalid_clip", u"Source has no audio"};
      // In integers this holds exactly when range < duration. So an audio clip must cover at least
      // as much source as output: range 2999 over duration 3000 is refused, and 3000 passes.
      if (2 * range < 2 * clip.duration - 1) {
        return CoreError{u"unsupported_audio_slowdown", u"有声慢放暂不支持，可先解除关联并保留原速音频"};
      }
    }
    // A link of 0 means no group. Groups are listed in order of first appearance, so link errors
    // are reported in document order.
    if (clip.link != 0) {
      if (clip.link < 1 || clip.link > kMaxOrdinal) return CoreError{u"invalid_id", u"Invalid numeric identifier"};
      auto &list = members[clip.link];
      if (list.empty()) groups.push_back(clip.link);
      list.push_back(&clip);
    }
  }
  // A project with only audio clips, or none at all, is refused here.
  if (videos == 0) return CoreError{u"empty_output", u"至少保留一个视频片段。"};
  // The audio count is the total minus the video count. Each kind is limited separately.
  if (videos > kMaxClipsPerKind || project.clips.size() - videos > kMaxClipsPerKind) {
    return CoreError{u"clip_limit", u"At most 256 video and 256 audio clips"};
  }

  std::vector<const Clip *> video;
  video.reserve(videos);
  for (const Clip &clip : project.clips) {
    if (clip.is_video()) video.push_back(&clip);
  }
  // Once sorted by start, comparing neighbours is enough. Touching clips (start equal to the
  // previous end) are allowed.
  std::stable_sort(video.begin(), video.end(), [](const Clip *a, const Clip *b) { return time_less(*a, *b); });
  for (size_t i = 1; i < video.size(); ++i) {
    if (video[i]->start < video[i - 1]->end()) return CoreError{u"overlap", u"视频片段不能重叠，请调整位置。"};
  }

  for (int32_t group : groups) {
    const auto &list = members[group];
    // Fewer or more than two members is refused, whatever their kinds.
    if (list.size() != 2) {
      return CoreError{u"invalid_link", u"A link group must contain one video and one audio clip"};
    }
    const Clip &a = *list[0];
    const Clip &b = *list[1];
    // Differing kinds with equal counts of two means one video and one audio. All four timing
    // values must match exactly.
    if (a.kind == b.kind || a.start != b.start || a.duration != b.duration || a.source_start != b.source_start ||
        a.source_end != b.source_end) {
      return CoreError{u"invalid_link", u"Linked clips must retain the same source/output timing"};
    }
  }
  // An empty Status means the project is accepted.
  return std::nullopt;
}

}  // namespace qs::features::video_editor::core

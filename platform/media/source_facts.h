// What the media layer knows of a media file before it decodes anything: its first video
// track (exact time range from one pass over its packets, key frames, natural size and display
// rotation) and its audio tracks. Times are ticks of 90,000 a second.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qs::platform::media {

inline constexpr int64_t kTicksPerSecond = 90000;
inline constexpr int64_t kTicksPerFrame = 3000;  // 30 frames a second

struct AudioTrack {
  int stream = -1;
  int64_t startTicks = 0;
  int64_t endTicks = 0;
  int64_t duration() const { return endTicks - startTicks; }
};

struct SourceFacts {
  bool hasVideo = false;
  int videoStream = -1;
  int64_t videoStartTicks = 0;
  int64_t videoEndTicks = 0;
  int naturalWidth = 0;
  int naturalHeight = 0;
  // Clockwise quarter turns the picture takes for display, in degrees: 0, 90, 180 or 270.
  int rotation = 0;
  // Presentation times of the key frames, ascending.
  std::vector<int64_t> keyframeTicks;
  std::vector<AudioTrack> audio;

  int displayWidth() const { return rotation % 180 ? naturalHeight : naturalWidth; }
  int displayHeight() const { return rotation % 180 ? naturalWidth : naturalHeight; }
  // The latest key frame at or before ticks; the first one when none is.
  int64_t keyframeAtOrBefore(int64_t ticks) const;
};

// Reads the facts of a file. A file without a video stream still answers true (hasVideo false);
// false with FFmpeg's reason when the file cannot be read as media at all.
bool readSourceFacts(const std::string &path, SourceFacts *facts, std::string *error);

}  // namespace qs::platform::media

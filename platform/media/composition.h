// An edit as the media layer renders it: video segments (an output range showing a source
// range at its own speed), black wherever no segment lies, a render area cut from every
// source's display frame, and audio segments that may overlap and are summed. One model serves
// the preview, the export and the self-test's composition of two files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/media/source_facts.h"

namespace qs::platform::media {

struct Segment {
  int source = 0;
  int64_t outStart = 0;
  int64_t outDuration = 0;
  int64_t srcStart = 0;
  int64_t srcDuration = 0;
  int64_t outEnd() const { return outStart + outDuration; }
  int64_t srcEnd() const { return srcStart + srcDuration; }
};

struct AudioSegment : Segment {
  int track = 0;  // index into the source's SourceFacts::audio
};

struct Composition {
  std::vector<std::string> sources;
  std::vector<SourceFacts> facts;  // one per source
  int renderWidth = 0;
  int renderHeight = 0;
  // Top-left of the render area in the display frame of every source.
  int cropX = 0;
  int cropY = 0;
  int64_t durationTicks = 0;
  std::vector<Segment> video;  // ascending, without overlap
  std::vector<AudioSegment> audio;

  // Output frames: one every 3,000 ticks from 0; the last one ends at the duration.
  int64_t frameCount() const { return (durationTicks + kTicksPerFrame - 1) / kTicksPerFrame; }
  int64_t frameDuration(int64_t n) const;
  bool hasAudio() const { return !audio.empty(); }
  // The segment whose output range holds the tick, or null (black).
  const Segment *segmentAt(int64_t ticks) const;
};

// Where a segment's output tick lands in its source: proportional, rounded down.
int64_t sourceTicksAt(const Segment &segment, int64_t outTicks);

// The part of a clip's source range that an audio track covers, mapped in proportion onto the
// clip's output range; false when the track covers none of it.
bool audioSegmentFor(const Segment &clip, const AudioTrack &track, int trackIndex, AudioSegment *out);

// A composition of one whole file: its video at natural speed in its display size, and its
// audio tracks as they are. Answers false when the file has no video.
bool wholeSourceComposition(const std::string &path, const SourceFacts &facts, Composition *out);

// Empty when the composition can be rendered exactly: a positive duration, segments inside it
// ascending without overlap, every source range inside its track, the render area inside every
// used source's display frame; otherwise the first fault found.
std::string checkComposition(const Composition &composition);

}  // namespace qs::platform::media

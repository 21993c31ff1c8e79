/*
 * Holds the composition's arithmetic: timing each output frame, finding the video segment under an
 * output tick, mapping output ticks proportionally onto source ticks, cutting audio segments out
 * of a clip, building a one-file composition and validating a composition. segmentAt's binary
 * search needs the video ascending without overlap, which checkComposition enforces.
 */
#include "platform/media/composition.h"

#include <algorithm>

#include "platform/media/ffmpeg_util.h"

namespace qs::platform::media {

// Every frame lasts kTicksPerFrame except the last: with a duration of 7,000 and 3,000 ticks a
// frame, frame 2 lasts min(3,000, 7,000 − 6,000) = 1,000.
int64_t Composition::frameDuration(int64_t n) const {
  return std::min(kTicksPerFrame, durationTicks - n * kTicksPerFrame);
}

const Segment *Composition::segmentAt(int64_t ticks) const {
  // upper_bound finds the first segment starting after the tick, so only the one before it can
  // hold it; with segments [0, 3,000) and [6,000, 9,000), tick 4,500 picks the first, which has
  // already ended, so the answer is null.
  auto it = std::upper_bound(video.begin(), video.end(), ticks,
                             [](int64_t t, const Segment &s) { return t < s.outStart; });
  if (it == video.begin()) return nullptr;
  const Segment &s = *(it - 1);
  return ticks < s.outEnd() ? &s : nullptr;
}

int64_t sourceTicksAt(const Segment &segment, int64_t outTicks) {
  if (segment.outDuration <= 0) return segment.srcStart;
  return segment.srcStart +
         av_rescale_rnd(outTicks - segment.outStart, segment.srcDuration, segment.outDuration, AV_ROUND_DOWN);
}

bool audioSegmentFor(const Segment &clip, const AudioTrack &track, int trackIndex, AudioSegment *out) {
  // The track's range is intersected with the clip's source range, then scaled onto the output.
  // Clip source [1,000, 7,000) over output [0, 3,000), track [4,000, 10,000): a = 4,000, b =
  // 7,000, outStart = 1,500, outDuration = min(1,500, 3,000 − 1,500) = 1,500.
  int64_t a = std::max(clip.srcStart, track.startTicks), b = std::min(clip.srcEnd(), track.endTicks);
  if (b <= a || clip.srcDuration <= 0) return false;
  AudioSegment s;
  s.source = clip.source;
  s.track = trackIndex;
  s.srcStart = a;
  s.srcDuration = b - a;
  s.outStart = clip.outStart + av_rescale(a - clip.srcStart, clip.outDuration, clip.srcDuration);
  s.outDuration = std::min(av_rescale(b - a, clip.outDuration, clip.srcDuration), clip.outEnd() - s.outStart);
  if (s.outDuration <= 0) return false;
  *out = s;
  return true;
}

bool wholeSourceComposition(const std::string &path, const SourceFacts &facts, Composition *out) {
  if (!facts.hasVideo || facts.videoEndTicks <= facts.videoStartTicks) return false;
  Composition c;
  c.sources = {path};
  c.facts = {facts};
  c.renderWidth = facts.displayWidth();
  c.renderHeight = facts.displayHeight();
  // Output ticks equal source ticks: the segment sits at the video's own start, so any output
  // before that start has no segment.
  c.durationTicks = facts.videoEndTicks;
  int64_t length = facts.videoEndTicks - facts.videoStartTicks;
  c.video.push_back(Segment{0, facts.videoStartTicks, length, facts.videoStartTicks, length});
  for (size_t t = 0; t < facts.audio.size(); ++t) {
    const AudioTrack &track = facts.audio[t];
    if (track.duration() <= 0) continue;
    AudioSegment a;
    a.source = 0;
    a.track = static_cast<int>(t);
    a.outStart = a.srcStart = track.startTicks;
    a.outDuration = a.srcDuration = track.duration();
    c.audio.push_back(a);
  }
  *out = std::move(c);
  return true;
}

std::string checkComposition(const Composition &c) {
  if (c.durationTicks <= 0) return "the composition has no duration";
  if (c.renderWidth < 1 || c.renderHeight < 1) return "the render size is empty";
  if (c.facts.size() != c.sources.size()) return "sources and facts differ";
  auto sourceOk = [&](int source) { return source >= 0 && static_cast<size_t>(source) < c.sources.size(); };
  // end is the previous segment's output end; a segment starting before it either overlaps it or
  // is out of order.
  int64_t end = 0;
  for (const Segment &s : c.video) {
    if (!sourceOk(s.source)) return "a video segment names no source";
    const SourceFacts &f = c.facts[static_cast<size_t>(s.source)];
    if (!f.hasVideo) return "a video segment's source has no video";
    if (s.outDuration <= 0 || s.srcDuration <= 0) return "a video segment is empty";
    if (s.outStart < end) return "video segments overlap";
    if (s.outEnd() > c.durationTicks) return "a video segment ends after the composition";
    if (s.srcStart < f.videoStartTicks || s.srcEnd() > f.videoEndTicks) return "a video segment lies outside its track";
    // The crop is checked once per video segment against that segment's source, so sources without
    // a video segment are not checked.
    if (c.cropX < 0 || c.cropY < 0 || c.cropX + c.renderWidth > f.displayWidth() ||
        c.cropY + c.renderHeight > f.displayHeight())
      return "the render area lies outside the source";
    end = s.outEnd();
  }
  // Audio segments may overlap one another, so only their source, track, length and output bounds
  // are checked.
  for (const AudioSegment &a : c.audio) {
    if (!sourceOk(a.source)) return "an audio segment names no source";
    const SourceFacts &f = c.facts[static_cast<size_t>(a.source)];
    if (a.track < 0 || static_cast<size_t>(a.track) >= f.audio.size()) return "an audio segment names no track";
    if (a.outDuration <= 0 || a.srcDuration <= 0) return "an audio segment is empty";
    if (a.outStart < 0 || a.outEnd() > c.durationTicks) return "an audio segment lies outside the composition";
  }
  return {};
}

}  // namespace qs::platform::media

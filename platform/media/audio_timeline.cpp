#include "platform/media/audio_timeline.h"

#include <algorithm>
#include <cmath>

namespace qs::platform::media {

namespace {
// A block's stamp wobbles by a few ms (when the server answers the latency query); the average
// of the last ten or so follows the real difference without chasing the wobble.
constexpr double kSmoothing = 0.1;
// At most 2 % of a block is added or taken away: hardly audible as a change of pitch.
constexpr double kMaxStretch = 0.02;
}  // namespace

AudioTimeline::AudioTimeline(int sampleRate, int channels)
    : rate_(sampleRate), channels_(channels), tolerance_(sampleRate * 0.004), settle_(sampleRate * 0.025), jump_(sampleRate * 0.08) {}

void AudioTimeline::emitSilence(int64_t frames, std::vector<float> *out) {
  if (frames <= 0) return;
  out->insert(out->end(), static_cast<size_t>(frames) * channels_, 0.0f);
  written_ += frames;
}

void AudioTimeline::padTo(int64_t end, std::vector<float> *out) {
  started_ = true;
  emitSilence(end - written_, out);
}

void AudioTimeline::place(const float *interleaved, int frames, double position, std::vector<float> *out) {
  if (frames <= 0 || !std::isfinite(position)) return;
  double off = position - static_cast<double>(written_);
  if (!started_ || std::fabs(off) >= jump_) {
    // The start, or a jump: line the block up with its stamp directly.
    started_ = true;
    offset_ = 0;
    int64_t skip = 0;
    if (off > 0)
      emitSilence(std::llround(off), out);
    else
      skip = std::llround(-off);
    if (skip >= frames) return;
    const float *from = interleaved + static_cast<size_t>(skip) * channels_;
    out->insert(out->end(), from, from + static_cast<size_t>(frames - skip) * channels_);
    written_ += frames - skip;
    return;
  }
  offset_ += (off - offset_) * kSmoothing;
  if (std::fabs(offset_) >= settle_) {
    // Stamps that stay far off (the server's first timing, a source that was suspended) are
    // followed at once as well, once the average is sure of it.
    off = offset_;
    offset_ = 0;
    int64_t skip = 0;
    if (off > 0)
      emitSilence(std::llround(off), out);
    else
      skip = std::min<int64_t>(std::llround(-off), frames);
    const float *from = interleaved + static_cast<size_t>(skip) * channels_;
    out->insert(out->end(), from, from + static_cast<size_t>(frames - skip) * channels_);
    written_ += frames - skip;
    return;
  }
  // Within the tolerance the block goes in as it is; beyond it the block is resampled to
  // frames + correction frames, a little at a time.
  int64_t correction = 0;
  if (std::fabs(offset_) > tolerance_) {
    const double most = std::max(1.0, std::floor(frames * kMaxStretch));
    correction = static_cast<int64_t>(std::clamp(std::round(offset_), -most, most));
    offset_ -= static_cast<double>(correction);
  }
  const int64_t length = frames + correction;
  if (correction == 0) {
    out->insert(out->end(), interleaved, interleaved + static_cast<size_t>(frames) * channels_);
  } else {
    const double step = length > 1 ? static_cast<double>(frames - 1) / static_cast<double>(length - 1) : 0.0;
    for (int64_t i = 0; i < length; ++i) {
      const double at = static_cast<double>(i) * step;
      const int64_t a = std::min<int64_t>(static_cast<int64_t>(at), frames - 1);
      const int64_t b = std::min<int64_t>(a + 1, frames - 1);
      const float t = static_cast<float>(at - static_cast<double>(a));
      for (int c = 0; c < channels_; ++c)
        out->push_back(interleaved[a * channels_ + c] * (1.0f - t) + interleaved[b * channels_ + c] * t);
    }
  }
  written_ += length;
}

}  // namespace qs::platform::media

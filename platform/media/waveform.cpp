/*
 * Computes a peak envelope of a file's sound: one bucket per 10 ms of durationMs, clamped to
 * between 1 and kMaxWaveformBuckets, each holding the largest absolute mixed sample, capped at 1.
 * All audio tracks are opened and mixed together block by block; cancellation is checked before
 * reading and between blocks. A file without audio yields Peaks with an empty vector.
 */
#include "platform/media/waveform.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/media/audio_render.h"

namespace qs::platform::media {

namespace {
constexpr int kBlock = kSampleRate / 10;  // 100 ms of samples between cancellation checks
}

WaveformResult readWaveform(const std::string &path, double durationMs, const std::atomic<bool> &cancelled,
                            std::vector<float> *peaks, std::string *error) {
  peaks->clear();
  if (cancelled.load()) return WaveformResult::Cancelled;
  SourceFacts facts;
  if (!readSourceFacts(path, &facts, error)) return WaveformResult::Failed;
  if (facts.audio.empty()) return WaveformResult::Peaks;
  std::vector<std::unique_ptr<TrackAudio>> tracks;
  for (const AudioTrack &track : facts.audio) {
    auto reader = std::make_unique<TrackAudio>(path, track.stream);
    if (!reader->open(error)) return WaveformResult::Failed;
    tracks.push_back(std::move(reader));
  }
  // For example, 2,500 ms gives 250 buckets.
  const int buckets = static_cast<int>(std::clamp(std::ceil(durationMs / 10.0), 1.0, double(kMaxWaveformBuckets)));
  std::vector<float> levels(static_cast<size_t>(buckets), 0.0f);
  if (cancelled.load()) return WaveformResult::Cancelled;
  // Samples whose time lies in [0, duration) count.
  const int64_t total = static_cast<int64_t>(std::ceil(durationMs * kSampleRate / 1000.0));
  std::vector<float> mix(static_cast<size_t>(kBlock) * kChannels);
  // The last block may run past total; the inner loop's bound skips those samples.
  for (int64_t from = 0; from < total; from += kBlock) {
    bool sounding = false;
    std::fill(mix.begin(), mix.end(), 0.0f);
    for (auto &track : tracks) {
      if (!track->mixInto(from, kBlock, mix.data(), error)) return WaveformResult::Failed;
      // Reading continues while any track is not yet exhausted after this block.
      sounding = sounding || !track->exhaustedAt(from + kBlock);
    }
    for (int i = 0; i < kBlock && from + i < total; ++i) {
      // p is the sample's fraction of the duration; the range check drops anything ceil pushed to
      // 1 or beyond.
      double p = static_cast<double>(from + i) * 1000.0 / kSampleRate / durationMs;
      if (p < 0 || p >= 1) continue;
      // The min keeps floating rounding from producing index buckets.
      int b = std::min(buckets - 1, static_cast<int>(std::floor(p * buckets)));
      for (int c = 0; c < kChannels; ++c) {
        float level = std::fabs(mix[static_cast<size_t>(i * kChannels + c)]);
        // Non-finite samples are skipped so a single bad value cannot fill a bucket.
        if (!std::isfinite(level)) continue;
        levels[static_cast<size_t>(b)] = std::max(levels[static_cast<size_t>(b)], std::min(level, 1.0f));
      }
    }
    if (cancelled.load()) return WaveformResult::Cancelled;
    // Stops after the block is counted; buckets past the last sound stay at 0.
    if (!sounding) break;
  }
  *peaks = std::move(levels);
  return WaveformResult::Peaks;
}

}  // namespace qs::platform::media

// The peak levels of a file's audio for the editor's timeline: every audio track decoded,
// brought to 48 kHz stereo float and summed, and reduced to one peak per bucket of the stated
// duration. Runs on the caller's thread; cancellation is polled between blocks of samples.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace qs::platform::media {

enum class WaveformResult { Peaks, Failed, Cancelled };

// At most this many buckets, whatever the duration.
inline constexpr int kMaxWaveformBuckets = 16384;

// ceil(durationMs / 10) buckets, at least 1 and at most 16,384; a file without audio answers
// Peaks with no buckets at all. Samples at or after the duration are ignored.
WaveformResult readWaveform(const std::string &path, double durationMs, const std::atomic<bool> &cancelled,
                            std::vector<float> *peaks, std::string *error);

}  // namespace qs::platform::media

// Peaks of tones, of files without audio, of tiny durations, and cancellation.
#include "platform/media/waveform.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/media/exporter.h"
#include "platform/media/synthetic.h"
#include "platform/media/testing/media_fixtures.h"

namespace qs::platform::media {
namespace {

using testing::patternFiles;

// Checks the result inside the helper, so each test only inspects the peaks. On any other result
// it records a failure but still returns whatever the vector holds.
std::vector<float> peaksOf(const std::string &path, double durationMs) {
  std::atomic<bool> cancelled{false};
  std::vector<float> peaks;
  std::string error;
  EXPECT_EQ(readWaveform(path, durationMs, cancelled, &peaks, &error), WaveformResult::Peaks) << error;
  return peaks;
}

TEST(Waveform, ATenSecondStereoToneGivesAThousandPeaksAtItsLevel) {
  testing::TempFolder folder;
  std::string error;
  // 480,000 frames at 48 kHz is ten seconds; ten seconds at 10 ms per bucket gives the 1,000
  // expected.
  ASSERT_TRUE(writeFloatCaf(folder.file("tone.caf"), 48000, 2, sineTone(48000, 2, 480000, 440, 0.04), &error));
  std::vector<float> peaks = peaksOf(folder.file("tone.caf"), 10000);
  ASSERT_EQ(peaks.size(), 1000u);
  // Taking the median bucket ignores the few edge buckets that may only partly cover a cycle. The
  // median is compared with the tone's amplitude.
  std::nth_element(peaks.begin(), peaks.begin() + 500, peaks.end());
  EXPECT_NEAR(peaks[500], 0.04, 0.005);
}

TEST(Waveform, AMonoTrackInsideAnMp4IsHeardAtFullLevel) {
  // 4,000 ms gives 400 buckets. The one-channel track must peak at the same level as the stereo
  // tone, not at half of it.
  std::vector<float> peaks = peaksOf(patternFiles().source, 4000);
  ASSERT_EQ(peaks.size(), 400u);
  std::nth_element(peaks.begin(), peaks.begin() + 200, peaks.end());
  EXPECT_NEAR(peaks[200], 0.04, 0.005);
}

TEST(Waveform, BucketCountsFollowTheDuration) {
  // 5 ms rounds up to one bucket; 163,840 ms gives exactly the cap of 16,384.
  EXPECT_EQ(peaksOf(patternFiles().tone, 5).size(), 1u);
  EXPECT_EQ(peaksOf(patternFiles().tone, 163840).size(), 16384u);
  // Buckets the audio never reaches stay silent.
  std::vector<float> longer = peaksOf(patternFiles().tone, 8000);
  ASSERT_EQ(longer.size(), 800u);
  // Bucket 100 covers 1,000 to 1,010 ms, where the tone is playing; bucket 700 covers 7,000 to
  // 7,010 ms, past its end.
  EXPECT_GT(longer[100], 0.03f);
  EXPECT_EQ(longer[700], 0.0f);
}

TEST(Waveform, VideoOnlyAnswersNoPeaksAndCancelledAnswersNothing) {
  EXPECT_TRUE(peaksOf(patternFiles().pattern, 4000).empty());
  std::atomic<bool> cancelled{true};
  // The vector is pre-filled, so the check below proves that a cancelled read clears it rather
  // than leaving it untouched.
  std::vector<float> peaks{1.0f};
  std::string error;
  EXPECT_EQ(readWaveform(patternFiles().tone, 4000, cancelled, &peaks, &error), WaveformResult::Cancelled);
  EXPECT_TRUE(peaks.empty());
  cancelled = false;
  // A path that does not exist answers Failed.
  EXPECT_EQ(readWaveform(patternFiles().folder + "/none.caf", 4000, cancelled, &peaks, &error), WaveformResult::Failed);
}

}  // namespace
}  // namespace qs::platform::media

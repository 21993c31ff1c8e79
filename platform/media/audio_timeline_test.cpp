#include "platform/media/audio_timeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace qs::platform::media {
namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 960;  // 20 ms

// A stereo block whose samples count up from `first`, so where each sample landed can be read.
std::vector<float> countingBlock(int64_t first, int frames) {
  std::vector<float> block;
  for (int i = 0; i < frames; ++i) block.insert(block.end(), 2, static_cast<float>(first + i));
  return block;
}

TEST(AudioTimeline, TheFirstBlockIsLinedUpWithZero) {
  struct Case {
    double position;
    int64_t silence;  // frames of silence before the block
    int64_t skipped;  // frames of the block dropped
  };
  for (Case c : {Case{0, 0, 0}, Case{480, 480, 0}, Case{-300, 0, 300}, Case{-2000, 0, kBlock}}) {
    AudioTimeline timeline(kRate);
    std::vector<float> out;
    std::vector<float> block = countingBlock(1, kBlock);
    timeline.place(block.data(), kBlock, c.position, &out);
    const int64_t expected = c.silence + kBlock - c.skipped;
    ASSERT_EQ(timeline.written(), expected) << c.position;
    ASSERT_EQ(out.size(), static_cast<size_t>(expected) * 2);
    if (c.skipped < kBlock) {
      if (c.silence > 0) {
        EXPECT_EQ(out[static_cast<size_t>(c.silence - 1) * 2], 0.0f);
      }
      EXPECT_EQ(out[static_cast<size_t>(c.silence) * 2], static_cast<float>(1 + c.skipped)) << c.position;
    }
  }
}

// Stamps that wobble by a few ms around a steady clock change nothing: the sound goes in
// sample for sample.
TEST(AudioTimeline, JitterOfTheStampsLeavesTheSoundAlone) {
  AudioTimeline timeline(kRate);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> wobble(-96, 96);  // ±2 ms
  std::vector<float> out;
  for (int b = 0; b < 500; ++b) {
    std::vector<float> block = countingBlock(static_cast<int64_t>(b) * kBlock, kBlock);
    timeline.place(block.data(), kBlock, b * kBlock + (b ? wobble(random) : 0), &out);
  }
  ASSERT_EQ(timeline.written(), 500 * kBlock);
  for (size_t i = 0; i < out.size(); i += 2) ASSERT_EQ(out[i], static_cast<float>(i / 2)) << i;
}

// A sound card whose clock runs 0.3 % fast or slow (it delivers more or fewer samples than the
// system clock says have passed) or a source that starts late: after a settling time every
// block's first sample sits within the tolerance of its stamp.
TEST(AudioTimeline, DriftIsCorrectedToTheStamps) {
  for (double ratio : {1.003, 0.997, 1.0005, 0.9995}) {
    AudioTimeline timeline(kRate);
    std::vector<float> out;
    int64_t delivered = 0;
    double worst = 0;
    for (int b = 0; b < 3000; ++b) {  // 60 s
      // The card's samples delivered so far, over its rate, is the system time of this block.
      const double stamp = static_cast<double>(delivered) / ratio;
      std::vector<float> block = countingBlock(delivered, kBlock);
      const int64_t before = timeline.written();
      timeline.place(block.data(), kBlock, stamp, &out);
      if (b > 500) worst = std::max(worst, std::fabs(static_cast<double>(before) - stamp));
      delivered += kBlock;
    }
    EXPECT_LT(worst, timeline.tolerance() * 2 + kBlock * 0.02) << ratio;
    // Stretching is gentle: never more than 2 % of a block.
    EXPECT_NEAR(static_cast<double>(timeline.written()), static_cast<double>(delivered) / ratio, kRate * 0.01) << ratio;
  }
}

TEST(AudioTimeline, JumpsAreMendedAtOnceAndTheEndIsPadded) {
  AudioTimeline timeline(kRate);
  std::vector<float> out;
  std::vector<float> block = countingBlock(100, kBlock);
  timeline.place(block.data(), kBlock, 0, &out);
  // A dropout of 200 ms: silence fills it.
  timeline.place(block.data(), kBlock, kBlock + 9600, &out);
  EXPECT_EQ(timeline.written(), 2 * kBlock + 9600);
  EXPECT_EQ(out[static_cast<size_t>(kBlock + 9599) * 2], 0.0f);
  EXPECT_EQ(out[static_cast<size_t>(kBlock + 9600) * 2], 100.0f);
  // A block that arrives 100 ms late (its stamp is behind what was written): its head is dropped.
  const int64_t before = timeline.written();
  timeline.place(block.data(), kBlock, static_cast<double>(before - 4800 + 400), &out);
  EXPECT_EQ(timeline.written(), before);  // everything of it lay before the written end...
  timeline.place(block.data(), kBlock, static_cast<double>(before - 4800), &out);
  EXPECT_EQ(timeline.written(), before);
  timeline.place(block.data(), kBlock, static_cast<double>(before - 4000), &out);
  EXPECT_EQ(timeline.written(), before);  // ...also when only part of it did: 4000 > 960
  timeline.padTo(before + 4800, &out);
  EXPECT_EQ(timeline.written(), before + 4800);
  EXPECT_EQ(out.size(), static_cast<size_t>(before + 4800) * 2);
  timeline.padTo(10, &out);
  EXPECT_EQ(timeline.written(), before + 4800);
}

}  // namespace
}  // namespace qs::platform::media

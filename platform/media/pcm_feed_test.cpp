// The preview's sound feed over the 440 Hz tone of source.mp4: frames made for an output range in
// the device's format, restarts landing on the right sample, rates that keep the pitch, and edits
// without sound.
#include "platform/media/pcm_feed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/media/testing/media_fixtures.h"

namespace qs::platform::media {
namespace {

// The tone's first two seconds placed at 1 s of a 4 s output: silence, tone, silence.
Composition toneAtOneSecond() {
  Composition c = testing::sourceComposition(true);
  EXPECT_EQ(c.audio.size(), 1u);
  c.audio.resize(1);
  c.audio[0].outStart = 90000;
  c.audio[0].outDuration = 180000;
  c.audio[0].srcStart = 0;
  c.audio[0].srcDuration = 180000;
  return c;
}

// Everything the feed gives from a start, as floats of the first channel.
std::vector<float> drain(PcmFeed &feed, double fromMs, double rate) {
  std::string error;
  EXPECT_TRUE(feed.restart(fromMs, rate, &error)) << error;
  const PcmFormat &f = feed.format();
  std::vector<uint8_t> chunk(static_cast<size_t>(4096 * f.bytesPerFrame()));
  std::vector<float> out;
  for (;;) {
    int n = feed.read(chunk.data(), 4096, &error);
    EXPECT_GE(n, 0) << error;
    if (n <= 0) break;
    for (int i = 0; i < n; ++i) {
      const uint8_t *p = chunk.data() + static_cast<size_t>(i * f.bytesPerFrame());
      switch (f.sample) {
        case PcmSample::U8: out.push_back((static_cast<float>(*p) - 128.0f) / 128.0f); break;
        case PcmSample::S16: { int16_t v; std::memcpy(&v, p, 2); out.push_back(static_cast<float>(v) / 32768.0f); break; }
        case PcmSample::S32: { int32_t v; std::memcpy(&v, p, 4); out.push_back(static_cast<float>(v) / 2147483648.0f); break; }
        case PcmSample::F32: { float v; std::memcpy(&v, p, 4); out.push_back(v); break; }
      }
    }
  }
  return out;
}

float peak(const std::vector<float> &s, size_t from, size_t to) {
  float m = 0;
  for (size_t i = from; i < std::min(to, s.size()); ++i) m = std::max(m, std::fabs(s[i]));
  return m;
}

size_t firstSound(const std::vector<float> &s) {
  for (size_t i = 0; i < s.size(); ++i)
    if (std::fabs(s[i]) > 1e-4f) return i;
  return s.size();
}

TEST(PcmFeed, GivesTheOutputRangeInTheDevicesFormat) {
  const Composition c = toneAtOneSecond();
  const PcmFormat formats[] = {{48000, 2, PcmSample::F32}, {44100, 1, PcmSample::S16}, {22050, 2, PcmSample::U8},
                               {96000, 6, PcmSample::S32}};
  for (const PcmFormat &format : formats) {
    SCOPED_TRACE(format.sampleRate);
    PcmFeed feed(c, format);
    ASSERT_TRUE(feed.hasSound());
    std::vector<float> s = drain(feed, 0, 1);
    const size_t second = static_cast<size_t>(format.sampleRate);
    EXPECT_NEAR(static_cast<double>(s.size()), 4.0 * second, 64);
    EXPECT_NEAR(static_cast<double>(firstSound(s)), 1.0 * second, second / 100.0);
    EXPECT_NEAR(peak(s, second * 3 / 2, second * 5 / 2), 0.04, 0.006);  // the mono tone on every side
    EXPECT_LT(peak(s, second * 31 / 10, s.size()), 0.01);
  }
}

TEST(PcmFeed, RestartsOnTheSampleOfTheClock) {
  const Composition c = toneAtOneSecond();
  PcmFeed feed(c, {48000, 2, PcmSample::F32});
  const std::vector<float> whole = drain(feed, 0, 1);
  // Before the clip: the silence up to it is kept to the sample's neighbourhood.
  std::vector<float> s = drain(feed, 500, 1);
  EXPECT_NEAR(static_cast<double>(s.size()), 3.5 * 48000, 64);
  EXPECT_NEAR(static_cast<double>(firstSound(s)), 0.5 * 48000, 48);
  // Inside the clip: the same samples as when playing through.
  s = drain(feed, 1750, 1);
  ASSERT_GT(s.size(), 4800u);
  const size_t at = 84000;  // 1.75 s
  double worst = 0;
  for (size_t i = 0; i < 4800; ++i) worst = std::max(worst, std::fabs(static_cast<double>(s[i] - whole[at + i])));
  EXPECT_LT(worst, 0.004);
  // The end gives nothing more.
  EXPECT_TRUE(drain(feed, 4000, 1).empty());
}

// Zero crossings per second of device time: 880 for the 440 Hz tone at any rate.
double crossingsPerSecond(const std::vector<float> &s, size_t from, size_t to) {
  int n = 0;
  for (size_t i = from + 1; i < to; ++i) n += (s[i - 1] < 0) != (s[i] < 0);
  return n * 48000.0 / static_cast<double>(to - from);
}

TEST(PcmFeed, RatesChangeTheTempoNotThePitch) {
  const Composition c = testing::sourceComposition(true);  // 4 s of tone
  PcmFeed feed(c, {48000, 2, PcmSample::F32});
  for (double rate : {0.5, 2.0, 3.0}) {
    SCOPED_TRACE(rate);
    std::vector<float> s = drain(feed, 0, rate);
    EXPECT_NEAR(static_cast<double>(s.size()), 4.0 / rate * 48000, 0.02 * 4.0 / rate * 48000);
    const size_t mid = s.size() / 2;
    EXPECT_NEAR(crossingsPerSecond(s, mid - 12000, mid + 12000), 880, 25);
    EXPECT_NEAR(peak(s, mid - 12000, mid + 12000), 0.04, 0.008);
  }
  std::string error;
  EXPECT_FALSE(feed.restart(0, 5, &error));
  EXPECT_FALSE(feed.restart(0, std::nan(""), &error));
  EXPECT_EQ(feed.read(nullptr, 10, &error), 0);  // a refused restart leaves nothing to play
}

TEST(PcmFeed, AnEditWithoutAudioClipsHasNoSound) {
  PcmFeed feed(testing::sourceComposition(false), {48000, 2, PcmSample::F32});
  EXPECT_FALSE(feed.hasSound());
  std::vector<float> s = drain(feed, 0, 1);
  EXPECT_EQ(peak(s, 0, s.size()), 0.0f);
}

}  // namespace
}  // namespace qs::platform::media

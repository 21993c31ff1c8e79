// Exports of small compositions, read back frame by frame: timing of retimed clips, black gaps,
// crops of any size, audio presence, exact track ends and cancellation.
#include "platform/media/exporter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "platform/media/audio_render.h"
#include "platform/media/probe.h"
#include "platform/media/synthetic.h"
#include "platform/media/testing/media_fixtures.h"

namespace qs::platform::media {
namespace {

using testing::factsOf;
using testing::frameOf;
using testing::patternFiles;
using testing::sourceComposition;

constexpr int64_t kSecond = kTicksPerSecond;

// Expects every export here to succeed with progress at 1.0; the path is returned even on failure,
// so the checks that follow fail too.
std::string exportTo(const testing::TempFolder &folder, const Composition &c, const std::string &name) {
  ExportControl control;
  std::string error;
  std::string path = folder.file(name);
  EXPECT_EQ(exportComposition(c, path, control, &error), ExportOutcome::Done) << error;
  EXPECT_DOUBLE_EQ(control.progress.load(), 1.0);
  return path;
}

// The callback counts each decoded frame and answers true every time.
int64_t countFrames(const std::string &path) {
  int64_t count = 0;
  std::string error;
  EXPECT_TRUE(decodeFrames(path, [&](int64_t, int64_t, const Image &) { return ++count, true; }, &error)) << error;
  return count;
}

// Red carries 2 × the source frame; H.264 keeps it within a few units.
int redOf(const Image &image) { return image.pixel(image.width / 2, image.height / 2)[2]; }

TEST(Exporter, RetimedClipsShowTheLatestSourceFrameAtTheirMappedTime) {
  testing::TempFolder folder;
  // Output frame n starts at n × 3,000 ticks and shows the source frame at that tick scaled by
  // srcDuration / outDuration, rounded down: double maps frame 10 to source frame 20, half maps 21
  // to 10 (10.5 down), quarter-second maps 7 to 1 (1.75 down). Each output is 2 seconds, counted
  // as 60 frames.
  struct Case {
    const char *name;
    int64_t srcDuration, outDuration;
    int64_t frames;
    int64_t probe;     // output frame checked
    int sourceFrame;   // the source frame it must show
  } cases[] = {
      {"double.mp4", 4 * kSecond, 2 * kSecond, 60, 10, 20},
      {"half.mp4", 1 * kSecond, 2 * kSecond, 60, 21, 10},
      {"quarter-second.mp4", kSecond / 2, 2 * kSecond, 60, 7, 1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Composition c = sourceComposition(false);
    c.durationTicks = k.outDuration;
    c.video = {Segment{0, 0, k.outDuration, 0, k.srcDuration}};
    std::string path = exportTo(folder, c, k.name);
    EXPECT_EQ(countFrames(path), k.frames);
    EXPECT_NEAR(redOf(frameOf(path, k.probe)), 2 * k.sourceFrame, 4);
    FileFacts facts = factsOf(path);
    // The video track ends at the composition's duration whatever source range it shows.
    EXPECT_EQ(facts.source.videoEndTicks, k.outDuration);
    // sourceComposition(false) has no audio segments, so the file has no audio stream.
    EXPECT_TRUE(facts.source.audio.empty());
  }
}

TEST(Exporter, GapsAndTheTailAreBlackAndTheTrackEndsAtTheDuration) {
  testing::TempFolder folder;
  Composition c = sourceComposition(false);
  c.durationTicks = 3 * kSecond;
  // Output [1 s, 2 s) shows source [2 s, 3 s): frames 5 and 75 lie outside it and must be black;
  // frame 30 is at 1 s, which maps to source 2 s, source frame 60, red 120.
  c.video = {Segment{0, kSecond, kSecond, 2 * kSecond, kSecond}};
  std::string path = exportTo(folder, c, "gap.mp4");
  EXPECT_EQ(countFrames(path), 90);
  for (int64_t n : {5, 75}) {
    Image black = frameOf(path, n);
    const uint8_t *p = black.pixel(100, 100);
    // Black may reach 24 in any channel to allow for encoding error.
    EXPECT_LE(std::max({p[0], p[1], p[2]}), 24) << n;
  }
  EXPECT_NEAR(redOf(frameOf(path, 30)), 120, 4);  // source frame 60
  EXPECT_EQ(factsOf(path).source.videoEndTicks, 3 * kSecond);
}

TEST(Exporter, OddCropsKeepTheirExactSizeAndOrigin) {
  testing::TempFolder folder;
  // 160 × 100 is even; 161 × 101 checks that odd sizes are kept as they are.
  for (auto [w, h] : {std::pair{160, 100}, std::pair{161, 101}}) {
    Composition c = sourceComposition(false);
    c.renderWidth = w;
    c.renderHeight = h;
    c.cropX = 20;
    c.cropY = 30;
    std::string path = exportTo(folder, c, "crop" + std::to_string(w) + ".mp4");
    FileFacts facts = factsOf(path);
    EXPECT_EQ(facts.source.naturalWidth, w);
    EXPECT_EQ(facts.source.naturalHeight, h);
    Image first = frameOf(path, 0);
    ASSERT_EQ(first.width, w);
    // Output pixel (80, 50) is source column 20 + 80 = 100 and row 30 + 50 = 80, which the pattern
    // stores in green and blue.
    EXPECT_NEAR(first.pixel(80, 50)[0], 80, 17);   // blue = source row 80
    EXPECT_NEAR(first.pixel(80, 50)[1], 100, 17);  // green = source column 100
  }
}

TEST(Exporter, AudioIsPresentExactlyWhenTheCompositionHasAudioSegments) {
  testing::TempFolder folder;
  Composition muted = sourceComposition(false);
  EXPECT_TRUE(factsOf(exportTo(folder, muted, "muted.mp4")).source.audio.empty());

  // A 2× audio clip beside a 2× video clip: one audio stream, the file as long as the output.
  Composition fast = sourceComposition(true);
  fast.durationTicks = 2 * kSecond;
  fast.video = {Segment{0, 0, 2 * kSecond, 0, 4 * kSecond}};
  // The audio segment squeezes 4 seconds of source into 2 seconds of output, matching the video.
  fast.audio.front().outStart = 0;
  fast.audio.front().outDuration = 2 * kSecond;
  fast.audio.front().srcStart = 0;
  fast.audio.front().srcDuration = 4 * kSecond;
  std::string path = exportTo(folder, fast, "fast.mp4");
  FileFacts facts = factsOf(path);
  ASSERT_EQ(facts.source.audio.size(), 1u);
  EXPECT_NEAR(facts.durationMs, 2000, 120);
  EXPECT_EQ(facts.source.videoEndTicks, 2 * kSecond);

  // Twice as fast, same pitch: the 440 Hz tone crosses zero about 880 times a second.
  TrackAudio audio(path, facts.source.audio[0].stream);
  std::string error;
  ASSERT_TRUE(audio.open(&error)) << error;
  std::vector<float> second(kSampleRate * kChannels, 0.0f), skipped(kSampleRate / 2 * kChannels);
  ASSERT_TRUE(audio.mixInto(0, kSampleRate / 2, skipped.data(), &error)) << error;
  ASSERT_TRUE(audio.mixInto(kSampleRate / 2, kSampleRate, second.data(), &error)) << error;
  int crossings = 0;
  // Stepping by 2 compares successive left-channel samples; a 440 Hz tone crosses zero twice a
  // cycle, 880 times a second, while doubled pitch would give about 1,760.
  for (size_t i = 2; i < second.size(); i += 2) crossings += (second[i - 2] < 0) != (second[i] < 0);
  EXPECT_NEAR(crossings, 880, 20);
}

TEST(Exporter, ACancelledExportStopsAndAFaultyCompositionFails) {
  testing::TempFolder folder;
  ExportControl control;
  // Cancel is already set, so the loop stops before the first frame is written.
  control.cancel = true;
  std::string error;
  EXPECT_EQ(exportComposition(sourceComposition(true), folder.file("x.mp4"), control, &error), ExportOutcome::Cancelled);

  Composition outside = sourceComposition(false);
  // Only checkComposition can fail here, and its message comes back unchanged through error.
  outside.video.front().srcDuration += kTicksPerFrame;  // past the end of the source's track
  ExportControl again;
  EXPECT_EQ(exportComposition(outside, folder.file("y.mp4"), again, &error), ExportOutcome::Failed);
  EXPECT_EQ(error, "a video segment lies outside its track");
}

TEST(Exporter, BoundariesDecodeOnExportsAndNotOnATruncatedFile) {
  testing::TempFolder folder;
  std::string path = exportTo(folder, sourceComposition(true), "whole.mp4");
  std::string error;
  EXPECT_TRUE(decodesBoundary(path, false, &error)) << error;
  EXPECT_TRUE(decodesBoundary(path, true, &error)) << error;
  std::filesystem::copy_file(path, folder.file("cut.mp4"));
  // A copy cut to half its size must fail the check that the whole export passes.
  std::filesystem::resize_file(folder.file("cut.mp4"), std::filesystem::file_size(path) / 2);
  EXPECT_FALSE(decodesBoundary(folder.file("cut.mp4"), true, &error));
  // Each cause is told apart: no readable video at all, against frames that do not decode.
  EXPECT_EQ(checkBoundary(testing::patternFiles().tone, false, &error), Boundary::NoReader);
  // A path with no file is NoReader as well.
  EXPECT_EQ(checkBoundary(folder.file("missing.mp4"), true, &error), Boundary::NoReader);
  EXPECT_NE(checkBoundary(folder.file("cut.mp4"), true, &error), Boundary::Decoded);
}

}  // namespace
}  // namespace qs::platform::media

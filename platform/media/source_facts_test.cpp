// What the media layer reads of a file: exact track ends, sizes, audio tracks, and display
// rotation with the crop applied after it.
#include "platform/media/source_facts.h"

#include <gtest/gtest.h>

#include "platform/media/ffmpeg_util.h"
#include "platform/media/testing/media_fixtures.h"
#include "platform/media/video_renderer.h"

namespace qs::platform::media {
namespace {

using testing::patternFiles;

// A copy of the pattern whose display matrix turns it by degrees clockwise.
bool writeRotatedCopy(const std::string &from, const std::string &to, int degrees) {
  std::string error;
  InputPtr input = openInput(from, &error);
  AVFormatContext *raw = nullptr;
  if (!input || avformat_alloc_output_context2(&raw, nullptr, "mp4", to.c_str()) < 0) return false;
  OutputPtr output(raw);
  AVStream *out = avformat_new_stream(raw, nullptr);
  avcodec_parameters_copy(out->codecpar, input->streams[0]->codecpar);
  out->time_base = input->streams[0]->time_base;
  uint8_t *matrix = av_stream_new_side_data(out, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t));
  // FFmpeg 5.1 reads back the opposite sign of what it was given here: +90 displays turned clockwise.
  av_display_rotation_set(reinterpret_cast<int32_t *>(matrix), degrees);
  if (avio_open(&raw->pb, to.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(raw, nullptr) < 0) return false;
  PacketPtr packet = newPacket();
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    av_packet_rescale_ts(packet.get(), input->streams[0]->time_base, out->time_base);
    packet->stream_index = 0;
    av_interleaved_write_frame(raw, packet.get());
  }
  return av_write_trailer(raw) >= 0;
}

TEST(SourceFacts, TracksEndExactlyAndAudioTracksAreListed) {
  SourceFacts video, source;
  std::string error;
  ASSERT_TRUE(readSourceFacts(patternFiles().pattern, &video, &error)) << error;
  EXPECT_TRUE(video.hasVideo);
  EXPECT_EQ(video.videoStartTicks, 0);
  EXPECT_EQ(video.videoEndTicks, 4 * kTicksPerSecond);
  EXPECT_EQ(video.displayWidth(), 320);
  EXPECT_EQ(video.displayHeight(), 240);
  EXPECT_FALSE(video.keyframeTicks.empty());
  EXPECT_TRUE(video.audio.empty());
  ASSERT_TRUE(readSourceFacts(patternFiles().source, &source, &error)) << error;
  ASSERT_EQ(source.audio.size(), 1u);
  EXPECT_NEAR(static_cast<double>(source.audio[0].endTicks), 4.0 * kTicksPerSecond, 0.03 * kTicksPerSecond);

  SourceFacts tone;
  ASSERT_TRUE(readSourceFacts(patternFiles().tone, &tone, &error));
  EXPECT_FALSE(tone.hasVideo);
  EXPECT_FALSE(readSourceFacts(patternFiles().folder + "/missing.mp4", &tone, &error));
}

TEST(SourceFacts, RotatedSourcesShowTurnedAndCropAfterTheTurn) {
  testing::TempFolder folder;
  ASSERT_TRUE(writeRotatedCopy(patternFiles().pattern, folder.file("turned.mp4"), 90));
  SourceFacts facts;
  std::string error;
  ASSERT_TRUE(readSourceFacts(folder.file("turned.mp4"), &facts, &error)) << error;
  EXPECT_EQ(facts.rotation, 90);
  EXPECT_EQ(facts.displayWidth(), 240);
  EXPECT_EQ(facts.displayHeight(), 320);

  // Turned clockwise, display pixel (x, y) comes from natural (y, 239 - x).
  Composition c;
  ASSERT_TRUE(wholeSourceComposition(folder.file("turned.mp4"), facts, &c));
  c.cropX = 10;
  c.cropY = 20;
  c.renderWidth = 100;
  c.renderHeight = 200;
  VideoRenderer renderer(c);
  std::vector<uint8_t> pixels(100 * 200 * 4);
  ASSERT_TRUE(renderer.render(0, pixels.data(), 400, &error)) << error;
  const uint8_t *p = &pixels[(50 * 100 + 30) * 4];  // display (40, 70) → natural (70, 199)
  EXPECT_NEAR(p[0], 199, 17);                       // blue = natural row
  EXPECT_NEAR(p[1], 70, 17);                        // green = natural column
}

}  // namespace
}  // namespace qs::platform::media

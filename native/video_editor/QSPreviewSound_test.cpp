// The preview's sound without an audio device: what the device would read keeps in step with the
// feed (silence given while the decoder is behind is taken back later), and the preview plays,
// seeks and ends on its clock alone when no device exists.
#include "native/video_editor/QSPreviewSound.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <gtest/gtest.h>

#include <thread>

#include "native/video_editor/QSPreviewPlayer.h"
#include "native/video_editor/QSWaitUntil.h"
#include "platform/media/testing/media_fixtures.h"

using qs::platform::media::Composition;
using qs::platform::media::PcmFeed;
using qs::platform::media::PcmFormat;
using qs::platform::media::PcmSample;
namespace fixtures = qs::platform::media::testing;

namespace {

std::vector<char> feedBytes(const Composition &c, const PcmFormat &format) {
  PcmFeed feed(c, format);
  EXPECT_TRUE(feed.restart(3000, 1, nullptr));
  std::vector<char> all, chunk(static_cast<size_t>(4096 * format.bytesPerFrame()));
  for (int n; (n = feed.read(reinterpret_cast<uint8_t *>(chunk.data()), 4096, nullptr)) > 0;)
    all.insert(all.end(), chunk.begin(), chunk.begin() + n * format.bytesPerFrame());
  return all;
}

// Reads as a device would that never asks ahead of the decoder.
std::vector<char> readStream(QSSoundStream &stream, qint64 chunk) {
  std::vector<char> all;
  std::vector<char> buffer(static_cast<size_t>(chunk));
  for (;;) {
    while (!stream.fed() && stream.bytesAvailable() < chunk) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    qint64 n = stream.read(buffer.data(), chunk);
    if (n <= 0) break;
    all.insert(all.end(), buffer.begin(), buffer.begin() + n);
  }
  EXPECT_TRUE(stream.finished());
  return all;
}

TEST(QSPreviewSound, TheDeviceReadsTheFeedAndLateSoundIsTakenBack) {
  const Composition c = fixtures::sourceComposition(true);
  const PcmFormat format{44100, 2, PcmSample::S16};
  const std::vector<char> expected = feedBytes(c, format);  // the last second
  ASSERT_GT(expected.size(), 44100u * 4 - 1024);

  auto start = [&] {
    auto feed = std::make_unique<PcmFeed>(c, format);
    EXPECT_TRUE(feed->restart(3000, 1, nullptr));
    return std::make_unique<QSSoundStream>(std::move(feed));
  };
  // A device that never reads ahead of the decoder hears the feed itself.
  auto stream = start();
  EXPECT_EQ(readStream(*stream, 4000), expected);

  // A device that asks before anything is decoded is never kept waiting: it gets silence where
  // sound is late, and the late sound is left out, so what follows is where the clock is.
  stream = start();
  std::vector<char> first(8000, 1);
  ASSERT_EQ(stream->read(first.data(), 8000), 8000);
  EXPECT_EQ(readStream(*stream, 4000), std::vector<char>(expected.begin() + 8000, expected.end()));
}

TEST(QSPreviewSound, PreviewPlaysOnItsClockWithoutADevice) {
  const bool noDevice = QMediaDevices::defaultAudioOutput().isNull();
  QSPreviewPlayer player;
  player.replaceCurrentItem(std::make_shared<QSPreviewItem>(fixtures::sourceComposition(true)));
  ASSERT_TRUE(QSWaitUntil([&] { return player.currentItem()->status() == QSPlayerItemStatus::ReadyToPlay; }, 10));
  bool seeked = false;
  player.seekTo(2500, [&](bool finished) { seeked = finished; });
  player.setDefaultRate(3);
  player.play();
  if (noDevice) {
    EXPECT_FALSE(player.soundPlaying());
  }
  EXPECT_TRUE(QSWaitUntil([&] { return seeked; }, 10));
  // 1.5 s of output at 3× ends on the clock alone, and the sound stops with it.
  EXPECT_TRUE(QSWaitUntil([&] { return player.rate() == 0; }, 10));
  EXPECT_DOUBLE_EQ(player.currentTimeMs(), 4000);
  EXPECT_FALSE(player.soundPlaying());
}

}  // namespace

// The preview's sound: the item's audio decoded ahead on a thread of its own and played through
// Qt Multimedia's default output. It follows the player's clock (started at the clock's time and
// rate, stopped on pause, started again after a seek or a rate change) and never steers it; with
// no audio device, or when the device fails, the preview simply stays silent.
#pragma once

#include <QAudioFormat>
#include <QIODevice>
#include <QObject>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/media/pcm_feed.h"

class QAudioSink;

// What the device reads: bytes the feed thread decoded ahead. When the thread falls behind, the
// device gets silence, and as much of the late sound is dropped later, so the sound stays where
// the clock is instead of lagging behind it.
class QSSoundStream final : public QIODevice {
  Q_OBJECT
 public:
  // The feed must already be restarted at the wanted position.
  explicit QSSoundStream(std::unique_ptr<qs::platform::media::PcmFeed> feed, QObject *parent = nullptr);
  ~QSSoundStream() override;

  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override;
  // True once the feed reached the end of the output (or failed): nothing more will be added.
  bool fed() const;
  // True once, besides, everything was read.
  bool finished() const;

 protected:
  qint64 readData(char *data, qint64 maxSize) override;
  qint64 writeData(const char *, qint64) override { return -1; }

 private:
  void produce();

  std::unique_ptr<qs::platform::media::PcmFeed> feed_;
  const int bytesPerFrame_;
  const size_t ahead_;  // bytes decoded ahead of the device
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<char> buffer_;
  size_t owed_ = 0;  // bytes of silence given in place of late sound
  bool ended_ = false, stopping_ = false;
  std::thread thread_;
};

class QSPreviewSound final : public QObject {
  Q_OBJECT
 public:
  explicit QSPreviewSound(QObject *parent = nullptr);
  ~QSPreviewSound() override;

  // A new item: whatever plays stops. No composition, or one without audio clips (a muted
  // edit), never sounds.
  void setComposition(std::optional<qs::platform::media::Composition> composition);
  // Plays from an output time at a preview rate; does nothing without sound or device.
  void start(double outputMs, double rate);
  void stop();
  bool playing() const { return sink_ != nullptr; }

  // The device's format as the feed writes it; none for a format the feed cannot write.
  static std::optional<qs::platform::media::PcmFormat> pcmFormatOf(const QAudioFormat &format);

 private:
  std::optional<qs::platform::media::Composition> composition_;
  QAudioSink *sink_ = nullptr;
  QSSoundStream *stream_ = nullptr;
};

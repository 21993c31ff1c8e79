/*
 * Feeds the preview's sound to Qt Multimedia. QSSoundStream runs a producer thread that reads PCM
 * frames from a PcmFeed into a byte buffer kept about a quarter second ahead, and the audio sink
 * pulls that buffer through readData. When the sink asks for more than is buffered before the feed
 * ends, the gap is filled with silence and counted in owed_; the producer later drops that many
 * decoded bytes, so the stream does not fall behind. QSPreviewSound picks a device format, builds
 * a feed restarted at the clock's position and rate, and tears sink and stream down in stop, which
 * start and setComposition call first.
 */
#include "native/video_editor/QSPreviewSound.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QMediaDevices>
#include <algorithm>
#include <cstring>

using qs::platform::media::PcmFeed;
using qs::platform::media::PcmFormat;
using qs::platform::media::PcmSample;

// ---- QSSoundStream ----

QSSoundStream::QSSoundStream(std::unique_ptr<PcmFeed> feed, QObject *parent)
    : QIODevice(parent),
      feed_(std::move(feed)),
      bytesPerFrame_(feed_->format().bytesPerFrame()),
      ahead_(static_cast<size_t>(feed_->format().sampleRate / 4) * static_cast<size_t>(bytesPerFrame_)) {
  open(QIODevice::ReadOnly | QIODevice::Unbuffered);  // the device takes exactly what it asks for
  // The thread is started last, after feed_, bytesPerFrame_ and ahead_ are set, so produce sees a
  // complete object.
  thread_ = std::thread([this] { produce(); });
}

// stopping_ is set under the lock before notifying, so a producer waiting on wake_ cannot miss it;
// join returns only after produce has left, before the feed and buffer go away.
QSSoundStream::~QSSoundStream() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void QSSoundStream::produce() {
  constexpr int kFrames = 1024;
  std::vector<char> chunk(static_cast<size_t>(kFrames) * static_cast<size_t>(bytesPerFrame_));
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // Sleeps while the buffer already holds ahead_ bytes or the feed has ended; readData's
      // notify wakes it as the device drains. Example: at 44100 Hz, 2 channels, S16 (4 bytes a
      // frame), ahead_ is 11025 × 4 = 44100 bytes.
      wake_.wait(lock, [&] { return stopping_ || (!ended_ && buffer_.size() < ahead_); });
      if (stopping_) return;
    }
    // A failed decode ends the sound early; the picture goes on.
    int frames = feed_->read(reinterpret_cast<uint8_t *>(chunk.data()), kFrames, nullptr);
    std::lock_guard lock(mutex_);
    // A read of zero or fewer frames marks the end; from then on the wait predicate only lets
    // stopping_ through.
    if (frames <= 0) {
      ended_ = true;
      continue;
    }
    size_t bytes = static_cast<size_t>(frames) * static_cast<size_t>(bytesPerFrame_);
    // Drops up to owed_ bytes from the front of this chunk to make up for silence already given.
    // Example: with 8000 bytes owed and 4096-byte chunks (1024 frames × 4), the first chunk is
    // dropped whole, the second loses 3904 bytes and owed_ reaches 0.
    size_t late = std::min(owed_, bytes);
    owed_ -= late;
    buffer_.insert(buffer_.end(), chunk.begin() + static_cast<ptrdiff_t>(late), chunk.begin() + static_cast<ptrdiff_t>(bytes));
  }
}

qint64 QSSoundStream::bytesAvailable() const {
  std::lock_guard lock(mutex_);
  return static_cast<qint64>(buffer_.size());
}

bool QSSoundStream::fed() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

bool QSSoundStream::finished() const {
  std::lock_guard lock(mutex_);
  return ended_ && buffer_.empty();
}

qint64 QSSoundStream::readData(char *data, qint64 maxSize) {
  // Rounds the request down to whole frames: a 4001-byte ask with 4-byte frames takes 4000 bytes.
  const size_t want = static_cast<size_t>(std::max<qint64>(maxSize, 0)) / static_cast<size_t>(bytesPerFrame_) *
                      static_cast<size_t>(bytesPerFrame_);
  size_t given = 0;
  {
    std::lock_guard lock(mutex_);
    given = std::min(want, buffer_.size());
    if (given > 0) std::memcpy(data, buffer_.data(), given);
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(given));
    // Before the feed ends, a short buffer is padded with silence up to the whole request and the
    // padding is counted in owed_; U8 silence is 0x80, signed and float silence is 0. After the
    // end only what remains is returned, and a return of 0 ends reading.
    if (given < want && !ended_) {
      std::memset(data + given, feed_->format().sample == PcmSample::U8 ? 0x80 : 0, want - given);
      owed_ += want - given;
      given = want;
    }
  }
  // Wakes the producer, since the buffer may now be below ahead_.
  wake_.notify_all();
  return static_cast<qint64>(given);
}

// ---- QSPreviewSound ----

QSPreviewSound::QSPreviewSound(QObject *parent) : QObject(parent) {}

QSPreviewSound::~QSPreviewSound() { stop(); }

std::optional<PcmFormat> QSPreviewSound::pcmFormatOf(const QAudioFormat &format) {
  // An invalid format, a non-positive rate or channel count, or any sample format besides the four
  // below yields no format.
  if (!format.isValid() || format.sampleRate() <= 0 || format.channelCount() <= 0) return std::nullopt;
  PcmFormat pcm{format.sampleRate(), format.channelCount(), PcmSample::F32};
  switch (format.sampleFormat()) {
    case QAudioFormat::UInt8: pcm.sample = PcmSample::U8; break;
    case QAudioFormat::Int16: pcm.sample = PcmSample::S16; break;
    case QAudioFormat::Int32: pcm.sample = PcmSample::S32; break;
    case QAudioFormat::Float: pcm.sample = PcmSample::F32; break;
    default: return std::nullopt;
  }
  return pcm;
}

void QSPreviewSound::setComposition(std::optional<qs::platform::media::Composition> composition) {
  stop();
  composition_ = std::move(composition);
}

void QSPreviewSound::start(double outputMs, double rate) {
  stop();
  // Without a composition, audio or output device the sound simply stays stopped; the player's
  // clock does not depend on it.
  if (!composition_ || !composition_->hasAudio()) return;
  const QAudioDevice device = QMediaDevices::defaultAudioOutput();
  if (device.isNull()) return;
  QAudioFormat format = device.preferredFormat();
  std::optional<PcmFormat> pcm = pcmFormatOf(format);
  // When the preferred format cannot be written, falls back to 48 kHz stereo float and gives up if
  // the device refuses that too.
  if (!pcm) {
    format.setSampleRate(48000);
    format.setChannelCount(2);
    format.setSampleFormat(QAudioFormat::Float);
    if (!device.isFormatSupported(format)) return;
    pcm = pcmFormatOf(format);
  }
  auto feed = std::make_unique<PcmFeed>(*composition_, *pcm);
  // The feed must be restarted at the clock's time and rate before the stream starts its producer
  // thread.
  if (!feed->restart(outputMs, rate, nullptr)) return;
  stream_ = new QSSoundStream(std::move(feed), this);
  sink_ = new QAudioSink(device, format, this);
  QAudioSink *sink = sink_;
  // The captured sink lets a queued stop that arrives after a newer start see a different sink_
  // and do nothing.
  connect(sink_, &QAudioSink::stateChanged, this, [this, sink](QAudio::State state) {
    const QAudio::Error error = sink->error();
    const bool failed = error == QAudio::OpenError || error == QAudio::IOError || error == QAudio::FatalError;
    // Idle alone does not stop the sound; only idle with a finished stream does, that is, the feed
    // ended and the buffer was emptied.
    const bool done = state == QAudio::IdleState && stream_ && stream_->finished();
    // The sink is never deleted inside its own signal.
    if (failed || done)
      QMetaObject::invokeMethod(this, [this, sink] { if (sink_ == sink) stop(); }, Qt::QueuedConnection);
  });
  sink_->start(stream_);
}

void QSPreviewSound::stop() {
  // Disconnects first so stopping the sink sends no stateChanged here; the sink is deleted before
  // the stream it reads from, and the stream's destructor joins its thread.
  if (sink_) {
    sink_->disconnect(this);
    sink_->stop();
    delete sink_;
    sink_ = nullptr;
  }
  delete stream_;
  stream_ = nullptr;
}

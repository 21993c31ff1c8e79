// Audio of the media layer (internals): every track and clip is brought to 48 kHz stereo float
// samples at an absolute output position, and summed by our own mixer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/media/composition.h"
#include "platform/media/ffmpeg_util.h"

namespace qs::platform::media {

inline constexpr int kSampleRate = 48000;
inline constexpr int kChannels = 2;

// Output samples of a tick position (exact on the frame grid: 3,000 ticks are 1,600 samples).
inline int64_t samplesOfTicks(int64_t ticks) { return av_rescale(ticks, kSampleRate, kTicksPerSecond); }

// Interleaved stereo samples from an absolute sample position on.
class SampleFifo {
 public:
  int64_t start() const { return start_; }
  int64_t end() const { return start_ + static_cast<int64_t>(samples_.size() / kChannels); }
  void reset(int64_t start) {
    start_ = start;
    samples_.clear();
  }
  void append(const float *interleaved, int frames);
  // Adds what the fifo holds of [from, from + count) into mix (interleaved, count frames).
  void mixInto(int64_t from, int count, float *mix) const;
  // Forgets the samples before position.
  void dropBefore(int64_t position);

 private:
  int64_t start_ = 0;
  std::vector<float> samples_;
};

// Something that yields its samples in order: a whole track, or one clip of the composition.
class SampleStream {
 public:
  virtual ~SampleStream() = default;
  // Adds the stream's samples of [from, from + count) into mix; positions never go backwards.
  // False with a reason when decoding fails.
  bool mixInto(int64_t from, int count, float *mix, std::string *error);
  // Nothing more will come after position.
  bool exhaustedAt(int64_t position) const { return ended_ && fifo_.end() <= position; }

 protected:
  // Appends the next decoded samples to fifo_; sets ended_ at the end of the input.
  virtual bool produce(std::string *error) = 0;
  SampleFifo fifo_;
  bool ended_ = false;
};

// One audio track of a file, decoded and converted with libswresample (a mono track feeds both
// channels at full level); positions follow the track's timestamps.
class TrackAudio final : public SampleStream {
 public:
  TrackAudio(std::string path, int stream);
  bool open(std::string *error);

 protected:
  bool produce(std::string *error) override;

 private:
  bool convert(const AVFrame *frame, std::string *error);
  std::string path_;
  int streamIndex_;
  StreamDecoder decoder_;
  SwrPtr swr_;
  FramePtr frame_;
  bool positioned_ = false;
  std::vector<float> buffer_;
};

// One audio segment of a composition: its source range trimmed, re-timed to its output length
// (time-domain tempo, pitch kept) and resampled with libavfilter, placed at its output position.
// Opened at a later output sample (a preview that starts inside the clip), it begins there.
class ClipAudio final : public SampleStream {
 public:
  ClipAudio(const Composition &composition, const AudioSegment &segment, int64_t fromSample = 0);
  bool open(std::string *error);
  int64_t startSample() const { return startSample_; }
  int64_t endSample() const { return endSample_; }

 protected:
  bool produce(std::string *error) override;

 private:
  bool buildGraph(std::string *error);
  bool feed(std::string *error);
  std::string path_;
  AudioSegment segment_;
  int64_t startSample_, endSample_;
  int64_t skipped_ = 0;  // output samples of the clip left out at its start
  StreamDecoder decoder_;
  GraphPtr graph_;
  AVFilterContext *source_ = nullptr, *sink_ = nullptr;
  FramePtr frame_;
  bool decoderEnded_ = false, graphEnded_ = false;
};

// The composition's audio: every clip summed; asked for consecutive blocks.
class AudioMixer {
 public:
  explicit AudioMixer(const Composition &composition);
  // Writes [from, from + count) into out (interleaved stereo), zero where no clip sounds.
  bool render(int64_t from, int count, float *out, std::string *error);

 private:
  Composition composition_;
  std::vector<size_t> order_;  // clips by start
  size_t nextClip_ = 0;
  std::vector<std::unique_ptr<ClipAudio>> active_;
};

}  // namespace qs::platform::media

// Where captured sound goes in a recording. Pictures and sound are stamped with one monotonic
// clock when they are captured; the video's first frame is the timeline's zero. Each block of
// sound arrives with the timeline position (in samples) of its first sample, and the timeline
// turns the blocks into one gapless run of samples that follows those stamps:
//   - sound from before zero is dropped; the first block is preceded by silence when it starts
//     later than zero;
//   - the sound card's clock and the system clock drift apart: once the smoothed difference
//     between where a block belongs and where the samples have got to passes a few ms, the next
//     blocks are stretched or squeezed slightly (linear resampling) until it is gone; an
//     average difference of 25 ms or more is mended at once;
//   - a jump (a dropout, a suspended source) is mended at once with silence or by dropping the
//     samples that arrived late.
// Single-threaded; pure computation.
#pragma once

#include <cstdint>
#include <vector>

namespace qs::platform::media {

class AudioTimeline {
 public:
  explicit AudioTimeline(int sampleRate = 48000, int channels = 2);

  // frames interleaved frames whose first belongs at `position` (samples after zero, may be
  // negative or fractional); appends what goes on the timeline to out.
  void place(const float *interleaved, int frames, double position, std::vector<float> *out);
  // Silence up to `end` samples after zero (nothing when the sound already reaches it).
  void padTo(int64_t end, std::vector<float> *out);
  // Frames emitted so far: the position of the next sample.
  int64_t written() const { return written_; }

  // Tuning, in samples.
  double tolerance() const { return tolerance_; }
  double jump() const { return jump_; }

 private:
  void emitSilence(int64_t frames, std::vector<float> *out);
  const int rate_, channels_;
  const double tolerance_, settle_, jump_;
  int64_t written_ = 0;
  bool started_ = false;
  double offset_ = 0;  // smoothed (stamp − written) over the recent blocks
};

}  // namespace qs::platform::media

// The sound of the preview: the composition's audio from any output time on, heard at a preview
// rate (the tempo changes, the pitch stays) and converted to what the audio device takes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/composition.h"

namespace qs::platform::media {

enum class PcmSample { U8, S16, S32, F32 };

// Interleaved samples as the device wants them.
struct PcmFormat {
  int sampleRate = 48000;
  int channels = 2;
  PcmSample sample = PcmSample::F32;
  int bytesPerFrame() const;
};

class PcmFeed {
 public:
  PcmFeed(Composition composition, PcmFormat format);
  ~PcmFeed();
  PcmFeed(const PcmFeed &) = delete;
  PcmFeed &operator=(const PcmFeed &) = delete;

  // False when nothing could ever sound (no audio clip, as in a muted edit).
  bool hasSound() const { return !composition_.audio.empty(); }
  const PcmFormat &format() const { return format_; }

  // Whether the composition's sound can be heard at a preview rate: always without audio clips;
  // otherwise the rate must lie within what restart takes and what the tempo filter of this
  // FFmpeg build accepts (its own option limits, read from the filter).
  static bool canPlay(const Composition &composition, double rate);

  // Starts over at an output time, heard at rate (0.5 to 4). False with a reason when the
  // rate cannot be played or the converters cannot be made.
  bool restart(double outputMs, double rate, std::string *error);
  // Writes up to `frames` frames into out; fewer only at the end of the output, 0 after it;
  // -1 with a reason when decoding fails.
  int read(uint8_t *out, int frames, std::string *error);

 private:
  struct State;
  Composition composition_;
  PcmFormat format_;
  std::unique_ptr<State> state_;
};

}  // namespace qs::platform::media

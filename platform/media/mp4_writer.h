// Writing MP4 files (media layer internals): H.264 through libx264 (CRF 18, preset medium) in
// yuv420p, or yuv444p where a side is odd, tagged BT.601 limited range; AAC 48 kHz stereo;
// a 90 kHz video timescale and the index at the front.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/media/ffmpeg_util.h"

namespace qs::platform::media {

// 4:2:0 needs even sides; the exact size wins over the smaller format.
AVPixelFormat encoderFormatFor(int width, int height);

class Mp4Writer {
 public:
  ~Mp4Writer();
  bool open(const std::string &path, int width, int height, bool withAudio, std::string *error);
  AVPixelFormat pixelFormat() const { return format_; }
  // One video frame shown from ticks for duration ticks (times of the 90 kHz timebase).
  bool writeVideo(AVFrame *frame, int64_t ticks, int64_t duration, std::string *error);
  // Interleaved stereo float samples, in order from sample 0; clipped to full scale.
  bool writeAudio(const float *interleaved, int frames, std::string *error);
  // Flushes both encoders and writes the trailer (moving the index to the front).
  bool finish(std::string *error);
  int64_t audioSamplesWritten() const { return audioQueued_; }

 private:
  bool drain(AVCodecContext *codec, AVStream *stream, bool video, std::string *error);
  bool encodeAudioFrame(int frames, std::string *error);

  OutputPtr output_;
  CodecPtr video_, audio_;
  AVStream *videoStream_ = nullptr, *audioStream_ = nullptr;
  AVPixelFormat format_ = AV_PIX_FMT_YUV420P;
  PacketPtr packet_;
  FramePtr audioFrame_;
  std::vector<float> pending_;  // interleaved samples not yet a full encoder frame
  int64_t audioQueued_ = 0, audioEncoded_ = 0;
  std::map<int64_t, int64_t> durations_;  // pts → duration of frames inside the encoder
  bool headerWritten_ = false, finished_ = false;
};

}  // namespace qs::platform::media

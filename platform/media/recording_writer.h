// The file of a screen recording (media layer internals): H.264 through libx264 (veryfast,
// CRF 20, yuv420p, no B-frames, no look-ahead, a keyframe every second) and optional AAC
// 48 kHz stereo in a fragmented MPEG-4 file (an empty index up front, a fragment per keyframe,
// each flushed), so a recording that is killed stays readable up to its last whole second. The
// file is created with the first frame, never earlier.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/media/ffmpeg_util.h"

namespace qs::platform::media {

class RecordingWriter {
 public:
  RecordingWriter();
  ~RecordingWriter();
  RecordingWriter(const RecordingWriter &) = delete;
  RecordingWriter &operator=(const RecordingWriter &) = delete;

  // Sets up the encoders; width and height are made even. Nothing is written yet.
  bool open(const std::string &path, int width, int height, int framesPerSecond, bool withAudio, std::string *error);
  // One frame of BGRA (X's 32-bit) pixels, fitted into the output keeping its aspect (black
  // bars); frameIndex counts frames at the constant rate.
  bool writeVideo(const uint8_t *bgra, int stride, int width, int height, int64_t frameIndex, std::string *error);
  // Interleaved stereo float samples at 48 kHz, in order.
  bool writeAudio(const float *interleaved, int frames, std::string *error);
  // Flushes the encoders, writes the last fragment and syncs the file. Without any frame
  // written no file exists and this answers true.
  bool finish(std::string *error);
  bool fileCreated() const { return headerWritten_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  bool begin(std::string *error);
  bool drain(AVCodecContext *codec, AVStream *stream, std::string *error);
  bool encodeAudioFrame(std::string *error);

  std::string path_;
  OutputPtr output_;
  CodecPtr video_, audio_;
  AVStream *videoStream_ = nullptr, *audioStream_ = nullptr;
  PacketPtr packet_;
  FramePtr frame_, audioFrame_;
  SwsPtr scaler_;
  int scalerWidth_ = 0, scalerHeight_ = 0;
  int width_ = 0, height_ = 0;
  std::vector<float> pending_;
  int64_t audioPts_ = 0;
  bool headerWritten_ = false, finished_ = false;
};

}  // namespace qs::platform::media

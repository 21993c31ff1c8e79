// The file of a screen recording (media layer internals): H.264 through libx264 (veryfast,
// CRF 20, yuv420p, no B-frames, no look-ahead, a keyframe every second) and optional AAC
// 48 kHz stereo in a fragmented MPEG-4 file (an empty index up front, a fragment per keyframe,
// each flushed), so a recording that is killed stays readable up to its last whole second. The
// file is created with the first frame, never earlier.
//
// Frames are converted on the caller's thread and encoded and written on a thread of the
// writer's own, behind a short queue (up to eight frames, within a memory budget), so reading
// the screen and encoding overlap and a busy moment of the encoder does not freeze the picture. One thread calls the public methods.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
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
  // Whether a new frame finds room now; when it does not, the encoder is behind and the caller
  // repeats the last frame instead of reading a new one.
  bool readyForVideo();
  // One frame of BGRA (X's 32-bit) pixels, fitted into the output keeping its aspect (black
  // bars); frameIndex counts frames at the constant rate. Waits for room when there is none.
  bool writeVideo(const uint8_t *bgra, int stride, int width, int height, int64_t frameIndex, std::string *error);
  // Frame frameIndex repeats the frame before it (nothing to convert).
  bool repeatVideo(int64_t frameIndex, std::string *error);
  // Interleaved stereo float samples at 48 kHz, in order, the first at the file's zero (the
  // caller places them on the timeline); sound that comes before the header waits for it.
  bool writeAudio(const float *interleaved, int frames, std::string *error);
  // Waits for the queue, flushes the encoders, writes the last fragment and syncs the file.
  // Without any frame written no file exists and this answers true.
  bool finish(std::string *error);
  // After a failure (a full disk): stops encoding and cuts the file back to its last whole
  // fragment, so what was written stays a readable recording. finish() does the same when it
  // fails.
  void abandon();
  // The file exists and its first frame went to the muxer.
  bool fileCreated() const { return fileCreated_.load(); }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  // At least two queued, one being encoded, the last one (for repeats); more while the frames
  // of a second fit in the budget.
  static constexpr int kSlots = 10;
  static constexpr int64_t kSlotBudget = 64 << 20;
  struct Item {
    enum Kind { Video, Audio, End } kind = End;
    int slot = -1;  // Video: the converted frame; -1 repeats the last one
    int64_t frameIndex = 0;
    std::vector<float> samples;
  };
  bool push(Item item, std::string *error);
  bool failedWith(std::string *error);  // under mutex_, or once the thread has ended
  void encodeLoop();
  void stopEncoding();
  bool encodeVideo(const Item &item, std::string *error);
  bool begin(std::string *error);
  bool drain(AVCodecContext *codec, AVStream *stream, std::string *error);
  bool queueAudio(const std::vector<float> &samples, std::string *error);
  bool encodeAudioFrame(std::string *error);
  bool encodePendingAudio(std::string *error);
  void cutToLastFragment();
  bool finishFile(std::string *error);

  // Set up by open(), then used by the encoding thread alone until finish() has joined it.
  std::string path_;
  OutputPtr output_;
  CodecPtr video_, audio_;
  AVStream *videoStream_ = nullptr, *audioStream_ = nullptr;
  PacketPtr packet_;
  FramePtr audioFrame_;
  std::vector<float> pending_;
  int64_t audioPts_ = 0;
  int64_t primingToSkip_ = 0;  // the timeline's first samples, heard as the encoder's priming
  bool headerWritten_ = false;
  int64_t wholeSize_ = 0;  // the file's size after its last whole fragment
  bool cut_ = false;
  int last_ = -1;  // the slot of the last frame encoded

  // The caller's: the conversion and where each slot's picture sits.
  SwsPtr scaler_;
  int scalerWidth_ = 0, scalerHeight_ = 0;
  int width_ = 0, height_ = 0;
  bool finished_ = false;
  struct Fit {
    const uint8_t *data = nullptr;
    int x = -1, y = -1, w = 0, h = 0;
  };
  Fit fits_[kSlots];

  // Shared between the two threads, under mutex_ (each slot belongs to whoever took it off the
  // free list or the queue: the frames themselves need no lock).
  FramePtr slots_[kSlots];
  std::mutex mutex_;
  std::condition_variable work_, room_;
  std::deque<Item> queue_;
  std::vector<int> free_;
  bool failed_ = false;
  std::string failure_;
  std::atomic<bool> fileCreated_{false};
  std::thread thread_;
};

}  // namespace qs::platform::media

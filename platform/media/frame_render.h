// Rendering the video of a composition, frame by frame (media layer internals).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/media/composition.h"
#include "platform/media/ffmpeg_util.h"

namespace qs::platform::media {

// Decodes one source's video forward, seeking only where a key frame lies ahead of what is
// already decoded or the wanted time lies behind it.
class SourceDecoder {
 public:
  SourceDecoder(std::string path, const SourceFacts &facts, int threads);
  bool open(std::string *error);
  // The latest frame whose time is at most ticks (one tick of slack), or the first frame after
  // the seek point when none is; null with a reason when nothing decodes.
  const AVFrame *frameAt(int64_t ticks, std::string *error);

 private:
  bool seekTo(int64_t ticks, std::string *error);
  // The next frame into frame with its time; false at the end or on failure (error set).
  bool decodeNext(FramePtr &frame, int64_t *ticks, std::string *error);

  std::string path_;
  SourceFacts facts_;
  int threads_;
  StreamDecoder decoder_;
  FramePtr current_, next_;
  int64_t currentTicks_ = 0, nextTicks_ = 0;
  bool hasCurrent_ = false, hasNext_ = false;
};

// Turns the render area of decoded frames into frames of one pixel format: display rotation,
// crop, BT.601 limited range for YUV output and full range for BGRA.
class FrameConverter {
 public:
  FrameConverter() = default;
  // Writes the area (x, y, width × height of the display frame) of src into dst, which has
  // that size and the target format.
  bool convert(const AVFrame *src, int rotation, int x, int y, AVFrame *dst, std::string *error);
  // A reference to the area of src when it needs no conversion for the target (same format,
  // no rotation, offsets on the chroma grid); false when it does.
  static bool cropInPlace(const AVFrame *src, int rotation, int x, int y, int width, int height,
                          AVPixelFormat target, AVFrame *into);

 private:
  bool scale(const AVFrame *src, AVFrame *dst, std::string *error);
  SwsPtr sws_;
  int swsSpace_ = -1, swsRange_ = -1;
  FramePtr rotated_;  // the display-oriented BGRA picture of a rotated source
  SwsPtr toBgra_;
};

// The composition's output frames in one pixel format.
class CompositionRenderer {
 public:
  CompositionRenderer(const Composition &composition, AVPixelFormat target, int threads);
  // The frame shown at the output tick: valid until the next call; the caller may set its pts
  // and hand it to an encoder (which keeps its own reference).
  AVFrame *render(int64_t ticks, std::string *error);
  int width() const { return composition_.renderWidth; }
  int height() const { return composition_.renderHeight; }
  AVPixelFormat format() const { return target_; }

 private:
  SourceDecoder *decoder(int source, std::string *error);
  bool prepareBlack(std::string *error);

  Composition composition_;
  AVPixelFormat target_;
  int threads_;
  std::vector<std::unique_ptr<SourceDecoder>> decoders_;
  FrameConverter converter_;
  FramePtr out_, ref_, black_;
};

}  // namespace qs::platform::media

/*
 * Reads media files back through FFmpeg. readFileFacts adds the container's duration to the source
 * facts, while checkBoundary and decodeFrames both start from openVideo, which gets the facts and
 * a decoder of the video stream. checkBoundary either decodes one frame or seeks near the video's
 * end and counts the frames falling in its last 100 ms. decodeFrames decodes through to the end,
 * converting each frame with one scaler context reused across frames.
 */
#include "platform/media/probe.h"

#include "platform/media/ffmpeg_util.h"

namespace qs::platform::media {

namespace {

constexpr int64_t kTailTicks = kTicksPerSecond / 10;  // the last 100 ms

int64_t frameTicks(const AVFrame *frame, const AVStream *stream) {
  // The best-effort timestamp is preferred, falling back to pts; a frame with neither counts as
  // time 0.
  int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
  return ts == AV_NOPTS_VALUE ? 0 : toTicks(ts, stream->time_base);
}

bool toImage(const AVFrame *frame, SwsPtr &sws, Image *image) {
  // The cached context is reused when the parameters match, otherwise freed and replaced; release
  // hands it over so the pointer never frees it twice, and reset takes back the result, null on
  // failure.
  SwsContext *ctx = sws_getCachedContext(sws.release(), frame->width, frame->height,
                                         static_cast<AVPixelFormat>(frame->format), frame->width, frame->height,
                                         AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
  sws.reset(ctx);
  if (!ctx) return false;
  // Source coefficients and range follow the frame; the output is full range, with brightness 0
  // and contrast and saturation 1.0 in 16.16 fixed point.
  sws_setColorspaceDetails(ctx, sws_getCoefficients(swsColorspaceOf(frame)), isFullRange(frame) ? 1 : 0,
                           sws_getCoefficients(SWS_CS_ITU601), 1, 0, 1 << 16, 1 << 16);
  image->width = frame->width;
  image->height = frame->height;
  image->bgra.resize(static_cast<size_t>(frame->width) * static_cast<size_t>(frame->height) * 4);
  uint8_t *dst[4] = {image->bgra.data(), nullptr, nullptr, nullptr};
  int stride[4] = {frame->width * 4, 0, 0, 0};
  sws_scale(ctx, frame->data, frame->linesize, 0, frame->height, dst, stride);
  return true;
}

}  // namespace

bool readFileFacts(const std::string &path, FileFacts *facts, std::string *error) {
  *facts = FileFacts();
  if (!readSourceFacts(path, &facts->source, error)) return false;
  InputPtr input = openInput(path, error);
  if (!input) return false;
  // The container duration is in microseconds: 4000000 becomes 4000 ms; an unknown duration gives
  // 0.
  facts->durationMs = input->duration == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(input->duration) / 1000.0;
  return true;
}

namespace {

// The file's facts and a decoder of its video; false with a reason when it has none.
bool openVideo(const std::string &path, SourceFacts *facts, StreamDecoder *decoder, std::string *error) {
  if (!readSourceFacts(path, facts, error)) return false;
  if (!facts->hasVideo) {
    if (error) *error = "the file has no video";
    return false;
  }
  return decoder->open(path, facts->videoStream, 0, error);
}

}  // namespace

Boundary checkBoundary(const std::string &path, bool tail, std::string *error) {
  SourceFacts facts;
  StreamDecoder decoder;
  if (!openVideo(path, &facts, &decoder, error)) return Boundary::NoReader;
  FramePtr frame = newFrame();
  if (!tail) {
    if (decoder.next(frame.get(), error) != 1) {
      // A reason already set by the decoder is kept.
      if (error && error->empty()) *error = "no frame decodes";
      return Boundary::Undecodable;
    }
    return Boundary::Decoded;
  }
  const int64_t end = facts.videoEndTicks;
  // With the end at 4 s, reading starts at 3.9 s; a video shorter than 100 ms starts at its own
  // start.
  const int64_t from = std::max(facts.videoStartTicks, end - kTailTicks);
  // Decoding must begin at a keyframe, so frames before from are decoded but not counted.
  if (!decoder.seek(fromTicks(facts.keyframeAtOrBefore(from), decoder.stream()->time_base), error))
    return Boundary::NotStarted;
  int inside = 0;
  for (;;) {
    int got = decoder.next(frame.get(), error);
    if (got < 0) return Boundary::Undecodable;
    if (got == 0) break;
    int64_t t = frameTicks(frame.get(), decoder.stream());
    if (t >= from && t < end) ++inside;
  }
  if (inside == 0 && error) *error = "no frame of the end decodes";
  return inside > 0 ? Boundary::Decoded : Boundary::Undecodable;
}

bool decodeFrames(const std::string &path, const std::function<bool(int64_t, int64_t, const Image &)> &visit,
                  std::string *error) {
  SourceFacts facts;
  StreamDecoder decoder;
  if (!openVideo(path, &facts, &decoder, error)) return false;
  FramePtr frame = newFrame();
  SwsPtr sws;
  Image image;
  for (int64_t index = 0;; ++index) {
    int got = decoder.next(frame.get(), error);
    if (got < 0) return false;
    if (got == 0) return true;
    if (!toImage(frame.get(), sws, &image)) {
      if (error) *error = "the picture cannot be converted";
      return false;
    }
    // A visitor that answers false ends the walk as a success.
    if (!visit(index, frameTicks(frame.get(), decoder.stream()), image)) return true;
  }
}

}  // namespace qs::platform::media

// FFmpeg behind owning handles, for the media layer's own sources only: nothing outside
// platform/media sees an FFmpeg type.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <memory>
#include <string>

namespace qs::platform::media {

// The editor's timebase: 90,000 ticks a second, 3,000 a video frame.
inline constexpr AVRational kTicks{1, 90000};

struct InputCloser {
  void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
struct OutputCloser {
  void operator()(AVFormatContext *c) const;
};
struct CodecCloser {
  void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct SwsFreer {
  void operator()(SwsContext *c) const { sws_freeContext(c); }
};
struct SwrFreer {
  void operator()(SwrContext *c) const { swr_free(&c); }
};
struct GraphFreer {
  void operator()(AVFilterGraph *g) const { avfilter_graph_free(&g); }
};

using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFreer>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFreer>;
using GraphPtr = std::unique_ptr<AVFilterGraph, GraphFreer>;

inline FramePtr newFrame() { return FramePtr(av_frame_alloc()); }
inline PacketPtr newPacket() { return PacketPtr(av_packet_alloc()); }

// FFmpeg prints only its errors (not the encoders' statistics); called by every entry point.
void quietLogs();

// FFmpeg's text for an error code.
std::string errorText(int code);

// An opened AAC encoder (48 kHz stereo, planar float) and its stream added to output; null and
// the reason on failure.
AVStream *addAacStream(AVFormatContext *output, int bitRate, CodecPtr *codec, std::string *error);

// A fresh libx264 encoder context; null and the reason when the encoder is not built in.
CodecPtr newH264Encoder(std::string *error);

// Tags a picture or an encoder as limited-range BT.601, the colours every video we write uses.
template <typename Tagged>
void tagLimitedBt601(Tagged *t) {
  t->color_range = AVCOL_RANGE_MPEG;
  t->colorspace = AVCOL_SPC_SMPTE170M;
  t->color_primaries = AVCOL_PRI_SMPTE170M;
  t->color_trc = AVCOL_TRC_SMPTE170M;
}

// Opens a file for reading with its stream facts; nothing and the reason on failure.
InputPtr openInput(const std::string &path, std::string *error);

// A decoder for one stream of an open input; threads 0 lets FFmpeg choose.
CodecPtr openDecoder(const AVStream *stream, int threads, std::string *error);

// Decodes one stream of a file in order; the file's other streams are never read.
class StreamDecoder {
 public:
  bool open(const std::string &path, int stream, int threads, std::string *error);
  // 1 with the next frame in frame, 0 at the end of the stream, -1 with a reason on failure.
  int next(AVFrame *frame, std::string *error);
  // Seeks the stream (its own timestamps, key frame at or before) and forgets buffered frames.
  bool seek(int64_t timestamp, std::string *error);
  AVFormatContext *input() const { return input_.get(); }
  AVStream *stream() const { return stream_; }
  AVCodecContext *codec() const { return codec_.get(); }

 private:
  InputPtr input_;
  CodecPtr codec_;
  AVStream *stream_ = nullptr;
  PacketPtr packet_;
  bool demuxEnded_ = false, ended_ = false;
};

// Ticks of a stream timestamp (rounded to the nearest tick).
inline int64_t toTicks(int64_t ts, AVRational tb) { return av_rescale_q_rnd(ts, tb, kTicks, AV_ROUND_NEAR_INF); }
inline int64_t fromTicks(int64_t ticks, AVRational tb) {
  return av_rescale_q_rnd(ticks, kTicks, tb, AV_ROUND_NEAR_INF);
}

// The colour matrix of a decoded frame's YUV values: BT.709 only where tagged so.
int swsColorspaceOf(const AVFrame *frame);
bool isFullRange(const AVFrame *frame);

}  // namespace qs::platform::media

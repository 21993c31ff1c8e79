/*
 * Wraps the FFmpeg calls the media layer shares: opening inputs and decoders, creating the H.264
 * and AAC encoders, error text, and mapping a frame's colour metadata onto swscale constants.
 * StreamDecoder holds one input, one stream's decoder and a reused packet; open must succeed
 * before next or seek, next reads packets only when the decoder asks for more, and seek clears
 * both end flags so decoding can start again.
 */
#include "platform/media/ffmpeg_util.h"

#include <mutex>

namespace qs::platform::media {

void OutputCloser::operator()(AVFormatContext *c) const {
  if (!c) return;
  // The avio context is closed only for formats without AVFMT_NOFILE, then the context is freed; a
  // null context does nothing.
  if (c->pb && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
  avformat_free_context(c);
}

CodecPtr newH264Encoder(std::string *error) {
  const AVCodec *h264 = avcodec_find_encoder_by_name("libx264");
  if (!h264) {
    if (error) *error = "the H.264 encoder (libx264) is not available";
    return nullptr;
  }
  return CodecPtr(avcodec_alloc_context3(h264));
}

AVStream *addAacStream(AVFormatContext *output, int bitRate, CodecPtr *codec, std::string *error) {
  auto fail = [&](int rc) -> AVStream * {
    if (error) *error = errorText(rc);
    return nullptr;
  };
  const AVCodec *aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!aac) {
    if (error) *error = "the AAC encoder is not available";
    return nullptr;
  }
  // The context goes into *codec first, so the caller owns it on every failure path too.
  codec->reset(avcodec_alloc_context3(aac));
  AVCodecContext *c = codec->get();
  // Fixed to 48 kHz planar float stereo with a 1/48,000 time base, so timestamps count samples.
  c->sample_rate = 48000;
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  av_channel_layout_copy(&c->ch_layout, &stereo);
  c->bit_rate = bitRate;
  c->time_base = AVRational{1, 48000};
  // Set before avcodec_open2 so the encoder puts its configuration in extradata, which
  // avcodec_parameters_from_context then copies into the stream.
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int rc = avcodec_open2(c, aac, nullptr);
  if (rc < 0) return fail(rc);
  AVStream *stream = avformat_new_stream(output, nullptr);
  if (!stream) return fail(AVERROR(ENOMEM));
  stream->time_base = c->time_base;
  rc = avcodec_parameters_from_context(stream->codecpar, c);
  if (rc < 0) return fail(rc);
  return stream;
}

void quietLogs() {
  static std::once_flag once;
  // call_once sets the level a single time even when several threads open inputs at once.
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

std::string errorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof text);
  return text;
}

InputPtr openInput(const std::string &path, std::string *error) {
  quietLogs();
  AVFormatContext *raw = nullptr;
  int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (rc < 0) {
    if (error) *error = errorText(rc);
    return nullptr;
  }
  InputPtr input(raw);
  rc = avformat_find_stream_info(input.get(), nullptr);
  if (rc < 0) {
    if (error) *error = errorText(rc);
    return nullptr;
  }
  return input;
}

CodecPtr openDecoder(const AVStream *stream, int threads, std::string *error) {
  const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) {
    if (error) *error = "no decoder for the stream";
    return nullptr;
  }
  CodecPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx) {
    if (error) *error = errorText(AVERROR(ENOMEM));
    return nullptr;
  }
  int rc = avcodec_parameters_to_context(ctx.get(), stream->codecpar);
  if (rc >= 0) {
    ctx->pkt_timebase = stream->time_base;
    ctx->thread_count = threads;
    rc = avcodec_open2(ctx.get(), codec, nullptr);
  }
  if (rc < 0) {
    if (error) *error = errorText(rc);
    return nullptr;
  }
  return ctx;
}

bool StreamDecoder::open(const std::string &path, int stream, int threads, std::string *error) {
  input_ = openInput(path, error);
  if (!input_) return false;
  if (stream < 0 || static_cast<unsigned>(stream) >= input_->nb_streams) {
    if (error) *error = "the stream is missing";
    return false;
  }
  stream_ = input_->streams[stream];
  // Other streams are marked AVDISCARD_ALL so the demuxer may skip their packets; any that still
  // arrive are dropped in next().
  for (unsigned i = 0; i < input_->nb_streams; ++i)
    if (static_cast<int>(i) != stream) input_->streams[i]->discard = AVDISCARD_ALL;
  codec_ = openDecoder(stream_, threads, error);
  packet_ = newPacket();
  return codec_ != nullptr;
}

int StreamDecoder::next(AVFrame *frame, std::string *error) {
  // Returns 1 with a frame, 0 at the end, -1 with an error text; each turn asks the decoder first
  // and reads a packet only on EAGAIN.
  av_frame_unref(frame);
  for (;;) {
    if (ended_) return 0;
    int rc = avcodec_receive_frame(codec_.get(), frame);
    if (rc == 0) return 1;
    if (rc == AVERROR_EOF) {
      ended_ = true;
      return 0;
    }
    if (rc != AVERROR(EAGAIN)) {
      if (error) *error = errorText(rc);
      return -1;
    }
    if (demuxEnded_) {
      // With no packets left, a null packet starts draining so receive ends with AVERROR_EOF;
      // repeated null sends are ignored.
      avcodec_send_packet(codec_.get(), nullptr);
      continue;
    }
    rc = av_read_frame(input_.get(), packet_.get());
    if (rc == AVERROR_EOF) {
      demuxEnded_ = true;
      continue;
    }
    if (rc < 0) {
      if (error) *error = errorText(rc);
      return -1;
    }
    // Packets of other streams are unreferenced unsent, and rc keeps av_read_frame's non-negative
    // result, so they never count as an error.
    if (packet_->stream_index == stream_->index) rc = avcodec_send_packet(codec_.get(), packet_.get());
    av_packet_unref(packet_.get());
    // A damaged packet costs its picture, not the stream.
    if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) {
      if (error) *error = errorText(rc);
      return -1;
    }
  }
}

bool StreamDecoder::seek(int64_t timestamp, std::string *error) {
  // AVSEEK_FLAG_BACKWARD lands at or before the timestamp, in the stream's time base; the flush
  // drops frames decoded before the seek.
  int rc = av_seek_frame(input_.get(), stream_->index, timestamp, AVSEEK_FLAG_BACKWARD);
  if (rc < 0) {
    if (error) *error = errorText(rc);
    return false;
  }
  avcodec_flush_buffers(codec_.get());
  demuxEnded_ = ended_ = false;
  return true;
}

int swsColorspaceOf(const AVFrame *frame) {
  switch (frame->colorspace) {
    case AVCOL_SPC_BT709:
      return SWS_CS_ITU709;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return SWS_CS_BT2020;
    default:
      return SWS_CS_ITU601;
  }
}

bool isFullRange(const AVFrame *frame) {
  // The YUVJ formats mean full range even when color_range does not say so.
  if (frame->color_range == AVCOL_RANGE_JPEG) return true;
  switch (frame->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
      return true;
    default:
      return false;
  }
}

}  // namespace qs::platform::media

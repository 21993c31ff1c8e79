/*
 * Encodes a video stream, and optionally an AAC stream, into an MP4 file. open sets up the muxer,
 * encoders and header; writeVideo and writeAudio feed frames in time order; finish flushes both
 * encoders and writes the trailer. Every encoder's output goes through drain, which writes packets
 * interleaved and restores each video packet's duration from a map keyed by pts. Audio arrives
 * interleaved and is buffered until a full encoder frame of planar samples can be sent.
 */
#include "platform/media/mp4_writer.h"

#include <algorithm>

#include "platform/media/audio_render.h"

namespace qs::platform::media {

// Example: 1280×720 encodes as yuv420p, 1281×720 as yuv444p.
AVPixelFormat encoderFormatFor(int width, int height) {
  return (width % 2 || height % 2) ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
}

Mp4Writer::~Mp4Writer() = default;

bool Mp4Writer::open(const std::string &path, int width, int height, bool withAudio, std::string *error) {
  auto fail = [&](int rc) {
    if (error) *error = errorText(rc);
    return false;
  };
  quietLogs();
  AVFormatContext *raw = nullptr;
  int rc = avformat_alloc_output_context2(&raw, nullptr, "mp4", path.c_str());
  if (rc < 0) return fail(rc);
  output_.reset(raw);

  video_ = newH264Encoder(error);
  if (!video_) return false;
  format_ = encoderFormatFor(width, height);
  video_->width = width;
  video_->height = height;
  video_->pix_fmt = format_;
  // The encoder counts in 90 kHz ticks, so frame pts are the renderer's tick times unchanged.
  video_->time_base = kTicks;
  video_->framerate = AVRational{30, 1};
  video_->sample_aspect_ratio = AVRational{1, 1};
  tagLimitedBt601(video_.get());
  video_->thread_count = 0;
  // MP4 keeps the codec setup in the stream header, so the encoder must give it as extradata.
  video_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(video_->priv_data, "preset", "medium", 0);
  av_opt_set(video_->priv_data, "crf", "18", 0);
  rc = avcodec_open2(video_.get(), video_->codec, nullptr);
  if (rc < 0) return fail(rc);
  videoStream_ = avformat_new_stream(output_.get(), nullptr);
  if (!videoStream_) return fail(AVERROR(ENOMEM));
  videoStream_->time_base = kTicks;
  rc = avcodec_parameters_from_context(videoStream_->codecpar, video_.get());
  if (rc < 0) return fail(rc);

  if (withAudio) {
    audioStream_ = addAacStream(output_.get(), 192000, &audio_, error);
    if (!audioStream_) return false;
    audioFrame_ = newFrame();
  }

  // The file is opened only after every stream exists, since the header written next lists them.
  rc = avio_open(&output_->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (rc < 0) return fail(rc);
  AVDictionary *options = nullptr;
  av_dict_set(&options, "movflags", "+faststart", 0);
  // The track timescale matches the ticks, so video times need no rounding.
  av_dict_set(&options, "video_track_timescale", "90000", 0);
  rc = avformat_write_header(output_.get(), &options);
  av_dict_free(&options);
  if (rc < 0) return fail(rc);
  headerWritten_ = true;
  packet_ = newPacket();
  return true;
}

bool Mp4Writer::drain(AVCodecContext *codec, AVStream *stream, bool video, std::string *error) {
  for (;;) {
    int rc = avcodec_receive_packet(codec, packet_.get());
    // EAGAIN means the encoder wants more input and EOF means a flushed encoder is empty; both end
    // the loop without error.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) {
      if (error) *error = errorText(rc);
      return false;
    }
    if (video) {
      // Exact durations make the track end where the edit ends, the last frame included.
      auto it = durations_.find(packet_->pts);
      if (it != durations_.end()) {
        packet_->duration = it->second;
        durations_.erase(it);
      }
    }
    packet_->stream_index = stream->index;
    // Writing the header may change the stream's time base, so times are rescaled from the
    // encoder's.
    av_packet_rescale_ts(packet_.get(), codec->time_base, stream->time_base);
    rc = av_interleaved_write_frame(output_.get(), packet_.get());
    if (rc < 0) {
      if (error) *error = errorText(rc);
      return false;
    }
  }
}

bool Mp4Writer::writeVideo(AVFrame *frame, int64_t ticks, int64_t duration, std::string *error) {
  frame->pts = ticks;
  // Clears any frame type kept from decoding so the encoder places key frames itself.
  frame->pict_type = AV_PICTURE_TYPE_NONE;
  durations_[ticks] = duration;
  int rc = avcodec_send_frame(video_.get(), frame);
  if (rc < 0) {
    if (error) *error = errorText(rc);
    return false;
  }
  return drain(video_.get(), videoStream_, true, error);
}

bool Mp4Writer::encodeAudioFrame(int frames, std::string *error) {
  // Drops the previous buffer, which the encoder may still reference, before getting a fresh one.
  av_frame_unref(audioFrame_.get());
  audioFrame_->nb_samples = frames;
  audioFrame_->format = AV_SAMPLE_FMT_FLTP;
  audioFrame_->sample_rate = kSampleRate;
  av_channel_layout_copy(&audioFrame_->ch_layout, &audio_->ch_layout);
  int rc = av_frame_get_buffer(audioFrame_.get(), 0);
  if (rc < 0) {
    if (error) *error = errorText(rc);
    return false;
  }
  float *left = reinterpret_cast<float *>(audioFrame_->data[0]);
  float *right = reinterpret_cast<float *>(audioFrame_->data[1]);
  for (int i = 0; i < frames; ++i) {
    left[i] = std::clamp(pending_[static_cast<size_t>(2 * i)], -1.0f, 1.0f);
    right[i] = std::clamp(pending_[static_cast<size_t>(2 * i + 1)], -1.0f, 1.0f);
  }
  pending_.erase(pending_.begin(), pending_.begin() + 2 * frames);
  // pts counts samples already sent: after two 1024-sample frames the next starts at 2048.
  audioFrame_->pts = audioEncoded_;
  audioEncoded_ += frames;
  rc = avcodec_send_frame(audio_.get(), audioFrame_.get());
  if (rc < 0) {
    if (error) *error = errorText(rc);
    return false;
  }
  return drain(audio_.get(), audioStream_, false, error);
}

bool Mp4Writer::writeAudio(const float *interleaved, int frames, std::string *error) {
  if (!audio_) return true;
  pending_.insert(pending_.end(), interleaved, interleaved + 2 * frames);
  audioQueued_ += frames;
  const int size = audio_->frame_size > 0 ? audio_->frame_size : 1024;
  // Example with a 1024-sample frame size: 1500 frames queued encode 1024 and leave 476 waiting.
  while (static_cast<int>(pending_.size() / 2) >= size)
    if (!encodeAudioFrame(size, error)) return false;
  return true;
}

bool Mp4Writer::finish(std::string *error) {
  // finished_ is set before any step, so a second call does nothing, even after a failure.
  if (finished_) return true;
  finished_ = true;
  if (audio_) {
    // The last partial frame is sent short, not padded.
    if (!pending_.empty() && !encodeAudioFrame(static_cast<int>(pending_.size() / 2), error)) return false;
    // A null frame puts the encoder into flushing.
    avcodec_send_frame(audio_.get(), nullptr);
    if (!drain(audio_.get(), audioStream_, false, error)) return false;
  }
  avcodec_send_frame(video_.get(), nullptr);
  if (!drain(video_.get(), videoStream_, true, error)) return false;
  int rc = av_write_trailer(output_.get());
  if (rc < 0) {
    if (error) *error = errorText(rc);
    return false;
  }
  return true;
}

}  // namespace qs::platform::media

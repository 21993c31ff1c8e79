#include "platform/media/recording_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace qs::platform::media {

namespace {
constexpr int kAudioRate = 48000;
}

RecordingWriter::RecordingWriter() = default;
RecordingWriter::~RecordingWriter() = default;

bool RecordingWriter::open(const std::string &path, int width, int height, int framesPerSecond, bool withAudio,
                           std::string *error) {
  auto fail = [&](int rc) {
    if (error) *error = errorText(rc);
    return false;
  };
  quietLogs();
  path_ = path;
  width_ = std::max(2, width & ~1);
  height_ = std::max(2, height & ~1);
  framesPerSecond = std::clamp(framesPerSecond, 1, 240);
  AVFormatContext *raw = nullptr;
  int rc = avformat_alloc_output_context2(&raw, nullptr, "mp4", path.c_str());
  if (rc < 0) return fail(rc);
  output_.reset(raw);

  video_ = newH264Encoder(error);
  if (!video_) return false;
  video_->width = width_;
  video_->height = height_;
  video_->pix_fmt = AV_PIX_FMT_YUV420P;
  video_->time_base = AVRational{1, framesPerSecond};
  video_->framerate = AVRational{framesPerSecond, 1};
  video_->sample_aspect_ratio = AVRational{1, 1};
  video_->gop_size = framesPerSecond;
  video_->keyint_min = framesPerSecond;
  video_->max_b_frames = 0;
  tagLimitedBt601(video_.get());
  video_->thread_count = 0;
  video_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(video_->priv_data, "preset", "veryfast", 0);
  av_opt_set(video_->priv_data, "crf", "20", 0);
  // Keyframes exactly once a second (a scene cut would start a fragment of its own), and no
  // look-ahead: a frame's packet leaves the encoder with the frame, so each second's fragment is
  // on the disk as soon as the next second begins.
  av_opt_set(video_->priv_data, "x264-params", "scenecut=0", 0);
  av_opt_set(video_->priv_data, "tune", "zerolatency", 0);
  rc = avcodec_open2(video_.get(), video_->codec, nullptr);
  if (rc < 0) return fail(rc);
  videoStream_ = avformat_new_stream(output_.get(), nullptr);
  if (!videoStream_) return fail(AVERROR(ENOMEM));
  videoStream_->time_base = video_->time_base;
  videoStream_->avg_frame_rate = video_->framerate;
  rc = avcodec_parameters_from_context(videoStream_->codecpar, video_.get());
  if (rc < 0) return fail(rc);

  if (withAudio) {
    audioStream_ = addAacStream(output_.get(), 160000, &audio_, error);
    if (!audioStream_) return false;
    audioFrame_ = newFrame();
    audioFrame_->format = AV_SAMPLE_FMT_FLTP;
    audioFrame_->sample_rate = kAudioRate;
    av_channel_layout_copy(&audioFrame_->ch_layout, &audio_->ch_layout);
    audioFrame_->nb_samples = audio_->frame_size > 0 ? audio_->frame_size : 1024;
    rc = av_frame_get_buffer(audioFrame_.get(), 0);
    if (rc < 0) return fail(rc);
  }

  frame_ = newFrame();
  frame_->format = AV_PIX_FMT_YUV420P;
  frame_->width = width_;
  frame_->height = height_;
  rc = av_frame_get_buffer(frame_.get(), 0);
  if (rc < 0) return fail(rc);
  packet_.reset(av_packet_alloc());
  return true;
}

bool RecordingWriter::begin(std::string *error) {
  int rc = avio_open(&output_->pb, path_.c_str(), AVIO_FLAG_WRITE);
  if (rc < 0) {
    if (error) *error = errorText(rc);
    return false;
  }
  AVDictionary *options = nullptr;
  av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
  av_dict_set(&options, "flush_packets", "1", 0);
  rc = avformat_write_header(output_.get(), &options);
  av_dict_free(&options);
  if (rc < 0) {
    if (error) *error = errorText(rc);
    return false;
  }
  avio_flush(output_->pb);
  headerWritten_ = true;
  return true;
}

bool RecordingWriter::drain(AVCodecContext *codec, AVStream *stream, std::string *error) {
  for (;;) {
    int rc = avcodec_receive_packet(codec, packet_.get());
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) {
      if (error) *error = errorText(rc);
      return false;
    }
    av_packet_rescale_ts(packet_.get(), codec->time_base, stream->time_base);
    packet_->stream_index = stream->index;
    rc = av_interleaved_write_frame(output_.get(), packet_.get());
    if (rc < 0 || output_->pb->error < 0) {
      if (error) *error = errorText(rc < 0 ? rc : output_->pb->error);
      return false;
    }
  }
}

bool RecordingWriter::writeVideo(const uint8_t *bgra, int stride, int width, int height, int64_t frameIndex,
                                 std::string *error) {
  if (finished_ || width <= 0 || height <= 0) return true;
  if (!headerWritten_ && !begin(error)) return false;
  // Fit keeping the aspect, on even offsets so the chroma planes stay aligned.
  double fit = std::min(static_cast<double>(width_) / width, static_cast<double>(height_) / height);
  int w = std::clamp(static_cast<int>(width * fit) & ~1, 2, width_);
  int h = std::clamp(static_cast<int>(height * fit) & ~1, 2, height_);
  int x = ((width_ - w) / 2) & ~1, y = ((height_ - h) / 2) & ~1;
  int rc = av_frame_make_writable(frame_.get());
  if (rc < 0) {
    if (error) *error = errorText(rc);
    return false;
  }
  if (w != width_ || h != height_) {
    for (int row = 0; row < height_; ++row) std::memset(frame_->data[0] + row * frame_->linesize[0], 16, width_);
    for (int plane = 1; plane < 3; ++plane)
      for (int row = 0; row < height_ / 2; ++row)
        std::memset(frame_->data[plane] + row * frame_->linesize[plane], 128, width_ / 2);
  }
  if (!scaler_ || scalerWidth_ != width || scalerHeight_ != height) {
    scaler_.reset(sws_getContext(width, height, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                 nullptr, nullptr));
    if (!scaler_) {
      if (error) *error = "the frame scaler could not be set up";
      return false;
    }
    const int *coefficients = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(scaler_.get(), coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
    scalerWidth_ = width;
    scalerHeight_ = height;
  }
  uint8_t *planes[3] = {frame_->data[0] + y * frame_->linesize[0] + x,
                        frame_->data[1] + (y / 2) * frame_->linesize[1] + x / 2,
                        frame_->data[2] + (y / 2) * frame_->linesize[2] + x / 2};
  const uint8_t *source[1] = {bgra};
  const int sourceStride[1] = {stride};
  sws_scale(scaler_.get(), source, sourceStride, 0, height, planes, frame_->linesize);
  frame_->pts = frameIndex;
  rc = avcodec_send_frame(video_.get(), frame_.get());
  if (rc < 0) {
    if (error) *error = errorText(rc);
    return false;
  }
  return drain(video_.get(), videoStream_, error);
}

bool RecordingWriter::encodeAudioFrame(std::string *error) {
  int n = audioFrame_->nb_samples;
  int rc = av_frame_make_writable(audioFrame_.get());
  if (rc < 0) {
    if (error) *error = errorText(rc);
    return false;
  }
  auto *left = reinterpret_cast<float *>(audioFrame_->data[0]);
  auto *right = reinterpret_cast<float *>(audioFrame_->data[1]);
  for (int i = 0; i < n; ++i) {
    left[i] = std::clamp(pending_[2 * i], -1.0f, 1.0f);
    right[i] = std::clamp(pending_[2 * i + 1], -1.0f, 1.0f);
  }
  pending_.erase(pending_.begin(), pending_.begin() + 2 * n);
  audioFrame_->pts = audioPts_;
  audioPts_ += n;
  rc = avcodec_send_frame(audio_.get(), audioFrame_.get());
  if (rc < 0) {
    if (error) *error = errorText(rc);
    return false;
  }
  return drain(audio_.get(), audioStream_, error);
}

bool RecordingWriter::writeAudio(const float *interleaved, int frames, std::string *error) {
  if (!audio_ || finished_ || frames <= 0) return true;
  // Sound before the first picture has no file to go into yet; the tracks start together.
  if (!headerWritten_) return true;
  pending_.insert(pending_.end(), interleaved, interleaved + 2 * static_cast<size_t>(frames));
  while (pending_.size() >= 2 * static_cast<size_t>(audioFrame_->nb_samples))
    if (!encodeAudioFrame(error)) return false;
  return true;
}

bool RecordingWriter::finish(std::string *error) {
  if (finished_) return true;
  finished_ = true;
  if (!headerWritten_) return true;
  int rc = avcodec_send_frame(video_.get(), nullptr);
  if (rc < 0 && rc != AVERROR_EOF) {
    if (error) *error = errorText(rc);
    return false;
  }
  if (!drain(video_.get(), videoStream_, error)) return false;
  if (audio_) {
    if (!pending_.empty()) {
      pending_.resize(2 * static_cast<size_t>(audioFrame_->nb_samples), 0.0f);
      if (!encodeAudioFrame(error)) return false;
    }
    avcodec_send_frame(audio_.get(), nullptr);
    if (!drain(audio_.get(), audioStream_, error)) return false;
  }
  rc = av_write_trailer(output_.get());
  if (rc < 0) {
    if (error) *error = errorText(rc);
    return false;
  }
  avio_flush(output_->pb);
  if (output_->pb->error < 0) {
    if (error) *error = errorText(output_->pb->error);
    return false;
  }
  rc = avio_closep(&output_->pb);
  if (rc < 0) {
    if (error) *error = errorText(rc);
    return false;
  }
  // The file is complete only once it is on the disk.
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced) {
      if (error) *error = std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace qs::platform::media

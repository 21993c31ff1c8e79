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
RecordingWriter::~RecordingWriter() { stopEncoding(); }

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
    primingToSkip_ = audio_->initial_padding;
    rc = av_frame_get_buffer(audioFrame_.get(), 0);
    if (rc < 0) return fail(rc);
  }

  const int64_t frameBytes = static_cast<int64_t>(width_) * height_ * 3 / 2;
  const int slots = static_cast<int>(std::clamp<int64_t>(kSlotBudget / std::max<int64_t>(frameBytes, 1), 4, kSlots));
  for (int i = 0; i < slots; ++i) {
    slots_[i] = newFrame();
    slots_[i]->format = AV_PIX_FMT_YUV420P;
    slots_[i]->width = width_;
    slots_[i]->height = height_;
    rc = av_frame_get_buffer(slots_[i].get(), 0);
    if (rc < 0) return fail(rc);
    free_.push_back(i);
  }
  packet_.reset(av_packet_alloc());
  thread_ = std::thread([this] { encodeLoop(); });
  return true;
}

void RecordingWriter::stopEncoding() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(Item{});
  }
  work_.notify_one();
  thread_.join();
}

bool RecordingWriter::failedWith(std::string *error) {
  if (failed_ && error) *error = failure_;
  return failed_;
}

bool RecordingWriter::push(Item item, std::string *error) {
  {
    std::lock_guard lock(mutex_);
    if (failedWith(error)) {
      if (item.slot >= 0) free_.push_back(item.slot);
      return false;
    }
    queue_.push_back(std::move(item));
  }
  work_.notify_one();
  return true;
}

void RecordingWriter::encodeLoop() {
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [this] { return !queue_.empty(); });
      item = std::move(queue_.front());
      queue_.pop_front();
      if (item.kind == Item::End) return;
      // After a failure nothing more is written; queued frames only give their slots back.
      if (failed_) {
        if (item.slot >= 0) free_.push_back(item.slot);
        room_.notify_all();
        continue;
      }
    }
    std::string why;
    bool ok = item.kind == Item::Video ? encodeVideo(item, &why) : queueAudio(item.samples, &why);
    if (!ok) {
      std::lock_guard lock(mutex_);
      failed_ = true;
      failure_ = why;
      if (item.slot >= 0 && item.slot != last_) free_.push_back(item.slot);
      room_.notify_all();
    }
  }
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
  wholeSize_ = avio_tell(output_->pb);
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
    // The muxer writes a fragment whole and each packet is flushed: the file ends on a fragment.
    wholeSize_ = avio_tell(output_->pb);
  }
}

bool RecordingWriter::readyForVideo() {
  std::lock_guard lock(mutex_);
  return failed_ || !free_.empty();
}

bool RecordingWriter::writeVideo(const uint8_t *bgra, int stride, int width, int height, int64_t frameIndex,
                                 std::string *error) {
  if (finished_ || width <= 0 || height <= 0) return true;
  if (!thread_.joinable()) {
    if (error) *error = "the recording file is not open";
    return false;
  }
  int slot;
  {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return failed_ || !free_.empty(); });
    if (failedWith(error)) return false;
    slot = free_.back();
    free_.pop_back();
  }
  auto giveBack = [&] {
    std::lock_guard lock(mutex_);
    free_.push_back(slot);
  };
  AVFrame *frame = slots_[slot].get();
  // Fit keeping the aspect, on even offsets so the chroma planes stay aligned.
  double fit = std::min(static_cast<double>(width_) / width, static_cast<double>(height_) / height);
  int w = std::clamp(static_cast<int>(width * fit) & ~1, 2, width_);
  int h = std::clamp(static_cast<int>(height * fit) & ~1, 2, height_);
  // Bars of a few pixels come only from rounding to even sizes: the picture fills the frame.
  if (width_ - w <= 4 && height_ - h <= 4) w = width_, h = height_;
  int x = ((width_ - w) / 2) & ~1, y = ((height_ - h) / 2) & ~1;
  int rc = av_frame_make_writable(frame);
  if (rc < 0) {
    if (error) *error = errorText(rc);
    giveBack();
    return false;
  }
  // The bars are painted once per slot and picture place; the picture overwrites the rest.
  Fit &painted = fits_[slot];
  if ((w != width_ || h != height_) &&
      (painted.data != frame->data[0] || painted.x != x || painted.y != y || painted.w != w || painted.h != h)) {
    for (int row = 0; row < height_; ++row) std::memset(frame->data[0] + row * frame->linesize[0], 16, width_);
    for (int plane = 1; plane < 3; ++plane)
      for (int row = 0; row < height_ / 2; ++row)
        std::memset(frame->data[plane] + row * frame->linesize[plane], 128, width_ / 2);
    painted = Fit{frame->data[0], x, y, w, h};
  }
  if (!scaler_ || scalerWidth_ != width || scalerHeight_ != height) {
    scaler_.reset(sws_getContext(width, height, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                 nullptr, nullptr));
    if (!scaler_) {
      if (error) *error = "the frame scaler could not be set up";
      giveBack();
      return false;
    }
    const int *coefficients = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(scaler_.get(), coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
    scalerWidth_ = width;
    scalerHeight_ = height;
  }
  uint8_t *planes[3] = {frame->data[0] + y * frame->linesize[0] + x,
                        frame->data[1] + (y / 2) * frame->linesize[1] + x / 2,
                        frame->data[2] + (y / 2) * frame->linesize[2] + x / 2};
  const uint8_t *source[1] = {bgra};
  const int sourceStride[1] = {stride};
  sws_scale(scaler_.get(), source, sourceStride, 0, height, planes, frame->linesize);
  Item item;
  item.kind = Item::Video;
  item.slot = slot;
  item.frameIndex = frameIndex;
  return push(std::move(item), error);
}

bool RecordingWriter::repeatVideo(int64_t frameIndex, std::string *error) {
  if (finished_) return true;
  Item item;
  item.kind = Item::Video;
  item.frameIndex = frameIndex;
  return push(std::move(item), error);
}

bool RecordingWriter::encodeVideo(const Item &item, std::string *error) {
  int slot = item.slot >= 0 ? item.slot : last_;
  if (slot < 0) return true;  // nothing to repeat yet
  if (!headerWritten_ && !begin(error)) return false;
  AVFrame *frame = slots_[slot].get();
  frame->pts = item.frameIndex;
  // The encoder copies the picture in: the slot is free again once the frame after it is in.
  int rc = avcodec_send_frame(video_.get(), frame);
  if (rc < 0) {
    if (error) *error = errorText(rc);
    return false;
  }
  if (item.slot >= 0) {
    std::lock_guard lock(mutex_);
    if (last_ >= 0) free_.push_back(last_);
    last_ = item.slot;
    room_.notify_all();
  }
  if (!drain(video_.get(), videoStream_, error)) return false;
  fileCreated_ = true;
  return encodePendingAudio(error);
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
  // The encoder's priming samples come first in the file (a fragmented file cannot say to skip
  // them), so the first sample heard is the one fed at `initial_padding`: the timeline's own
  // samples start there, and no packet has a negative time the muxer would shift the video for.
  audioFrame_->pts = audioPts_ + audio_->initial_padding;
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
  Item item;
  item.kind = Item::Audio;
  item.samples.assign(interleaved, interleaved + 2 * static_cast<size_t>(frames));
  return push(std::move(item), error);
}

bool RecordingWriter::queueAudio(const std::vector<float> &samples, std::string *error) {
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  return encodePendingAudio(error);
}

bool RecordingWriter::encodePendingAudio(std::string *error) {
  // Sound that comes before the file's header waits for it: it belongs to the recording.
  if (!headerWritten_ || !audio_) return true;
  if (primingToSkip_ > 0) {
    const int64_t skip = std::min<int64_t>(primingToSkip_, static_cast<int64_t>(pending_.size() / 2));
    pending_.erase(pending_.begin(), pending_.begin() + 2 * skip);
    primingToSkip_ -= skip;
  }
  while (pending_.size() >= 2 * static_cast<size_t>(audioFrame_->nb_samples))
    if (!encodeAudioFrame(error)) return false;
  return true;
}

void RecordingWriter::abandon() {
  finished_ = true;
  stopEncoding();
  cutToLastFragment();
}

void RecordingWriter::cutToLastFragment() {
  if (!headerWritten_ || cut_) return;
  cut_ = true;
  // Closing flushes what the buffer still holds (it may not fit); the cut removes it and any
  // half-written fragment, which also gives their room back.
  if (output_ && output_->pb) avio_closep(&output_->pb);
  if (::truncate(path_.c_str(), static_cast<off_t>(wholeSize_)) != 0) {
    // The file stays as it is: still readable up to its last whole second.
  }
}

bool RecordingWriter::finish(std::string *error) {
  if (finished_) return true;
  finished_ = true;
  stopEncoding();
  if (finishFile(error)) return true;
  cutToLastFragment();
  return false;
}

bool RecordingWriter::finishFile(std::string *error) {
  // The encoding thread has ended: what it owned is this thread's now.
  if (failedWith(error)) return false;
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
  wholeSize_ = avio_tell(output_->pb);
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

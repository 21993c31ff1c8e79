/*
 * Decodes audio into 48 kHz interleaved stereo float held in SampleFifo buffers keyed by absolute
 * output sample. SampleStream::mixInto pulls a subclass's produce() until the fifo covers the
 * requested block, adds it to the mix and forgets what was used. TrackAudio converts a whole track
 * with libswresample. ClipAudio runs one segment through a libavfilter chain of trim, tempo, pan
 * and resample, stopping at its end sample. AudioMixer opens clips in start order as blocks reach
 * them and sums the active ones; it needs blocks in increasing order.
 */
#include "platform/media/audio_render.h"

#include <algorithm>
#include <cstdio>

namespace qs::platform::media {

namespace {

// Copies the codec's layout when its order is known and it has channels; otherwise takes the
// default layout for the channel count, at least one. The caller must uninit the result.
AVChannelLayout layoutOf(const AVCodecContext *codec) {
  AVChannelLayout layout;
  if (codec->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && codec->ch_layout.nb_channels > 0) {
    av_channel_layout_copy(&layout, &codec->ch_layout);
  } else {
    av_channel_layout_default(&layout, std::max(codec->ch_layout.nb_channels, 1));
  }
  return layout;
}

}  // namespace

// ---- SampleFifo ----

void SampleFifo::append(const float *interleaved, int frames) {
  // The cast widens before multiplying by kChannels.
  samples_.insert(samples_.end(), interleaved, interleaved + static_cast<ptrdiff_t>(frames) * kChannels);
}

void SampleFifo::mixInto(int64_t from, int count, float *mix) const {
  // Clips the block to what the fifo holds. With start_ 100, end 150, from 120 and count 50,
  // positions 120..149 are added at mix frames 0..29.
  int64_t a = std::max(from, start_), b = std::min(from + count, end());
  for (int64_t p = a; p < b; ++p) {
    const float *s = &samples_[static_cast<size_t>((p - start_) * kChannels)];
    float *m = mix + (p - from) * kChannels;
    m[0] += s[0];
    m[1] += s[1];
  }
}

void SampleFifo::dropBefore(int64_t position) {
  // A position past end() erases everything and still moves start_, leaving an empty fifo
  // positioned there.
  if (position <= start_) return;
  int64_t n = std::min(position, end()) - start_;
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<ptrdiff_t>(n * kChannels));
  start_ = position;
}

// ---- SampleStream ----

bool SampleStream::mixInto(int64_t from, int count, float *mix, std::string *error) {
  // Produces until the fifo reaches the block end or the input ends. Dropping afterwards is why
  // later calls must not ask for earlier positions.
  while (!ended_ && fifo_.end() < from + count)
    if (!produce(error)) return false;
  fifo_.mixInto(from, count, mix);
  fifo_.dropBefore(from + count);
  return true;
}

// ---- TrackAudio ----

TrackAudio::TrackAudio(std::string path, int stream) : path_(std::move(path)), streamIndex_(stream) {}

bool TrackAudio::open(std::string *error) {
  if (!decoder_.open(path_, streamIndex_, 1, error)) return false;
  AVCodecContext *codec = decoder_.codec();
  AVChannelLayout in = layoutOf(codec);
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  SwrContext *raw = nullptr;
  // Converts from the codec's layout, format and rate to stereo float at kSampleRate.
  int rc = swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLT, kSampleRate, &in, codec->sample_fmt,
                               codec->sample_rate, 0, nullptr);
  swr_.reset(raw);
  if (rc >= 0 && in.nb_channels == 1) {
    // A mono recording is heard on both sides, not 3 dB down on each.
    const double both[2] = {1.0, 1.0};
    rc = swr_set_matrix(raw, both, 1);
  }
  // Released on both paths, since swr_alloc_set_opts2 and swr_set_matrix have already used it.
  av_channel_layout_uninit(&in);
  if (rc >= 0) rc = swr_init(raw);
  if (rc < 0) {
    if (error) *error = errorText(rc);
    return false;
  }
  frame_ = newFrame();
  return true;
}

bool TrackAudio::convert(const AVFrame *frame, std::string *error) {
  // An upper bound on output for this input plus what the resampler buffers; a null frame asks
  // only for the buffered rest.
  int capacity = swr_get_out_samples(swr_.get(), frame ? frame->nb_samples : 0);
  if (capacity <= 0) return true;
  buffer_.resize(static_cast<size_t>(capacity) * kChannels);
  uint8_t *out[1] = {reinterpret_cast<uint8_t *>(buffer_.data())};
  int got = swr_convert(swr_.get(), out, capacity, frame ? const_cast<const uint8_t **>(frame->extended_data) : nullptr,
                        frame ? frame->nb_samples : 0);
  if (got < 0) {
    if (error) *error = errorText(got);
    return false;
  }
  fifo_.append(buffer_.data(), got);
  return true;
}

bool TrackAudio::produce(std::string *error) {
  // The result of next is negative on failure, 0 at the end of input, positive for a frame.
  int got = decoder_.next(frame_.get(), error);
  if (got < 0) return false;
  if (got == 0) {
    ended_ = true;
    return convert(nullptr, error);  // what the resampler still holds
  }
  if (!positioned_) {
    int64_t ts = frame_->best_effort_timestamp;
    // Only the first frame places the fifo: its timestamp rescaled to 1/48000, e.g. 500 in a
    // 1/1000 time base gives 24000. A missing timestamp gives 0. Later frames are appended back to
    // back.
    fifo_.reset(ts == AV_NOPTS_VALUE ? 0 : av_rescale_q(ts, decoder_.stream()->time_base, AVRational{1, kSampleRate}));
    positioned_ = true;
  }
  bool ok = convert(frame_.get(), error);
  // Unreferenced so that the next call can reuse frame_.
  av_frame_unref(frame_.get());
  return ok;
}

// ---- ClipAudio ----

ClipAudio::ClipAudio(const Composition &composition, const AudioSegment &segment, int64_t fromSample)
    : path_(composition.sources[static_cast<size_t>(segment.source)]),
      segment_(segment),
      startSample_(samplesOfTicks(segment.outStart)),
      endSample_(samplesOfTicks(segment.outEnd())) {
  const SourceFacts &facts = composition.facts[static_cast<size_t>(segment.source)];
  // segment.track is replaced by the stream index of that audio entry, since open passes
  // segment_.track to the decoder.
  segment_.track = facts.audio[static_cast<size_t>(segment.track)].stream;
  // Clamped to the clip's length. With start 48000, end 96000 and fromSample 60000, skipped_ is
  // 12000 and the fifo starts at 60000. An earlier fromSample gives 0; a later one gives the whole
  // length.
  skipped_ = std::clamp<int64_t>(fromSample - startSample_, 0, endSample_ - startSample_);
  fifo_.reset(startSample_ + skipped_);
}

namespace {

// Source ticks behind the first output samples of a clip, in proportion to its speed.
int64_t sourceTicksOfSkip(const AudioSegment &segment, int64_t skippedSamples) {
  // Converts samples to ticks, then scales by srcDuration over outDuration; the max keeps the
  // divisor at least 1. Skipping one second of output on a clip whose source is twice its output
  // length skips two seconds of source.
  return av_rescale(av_rescale(skippedSamples, kTicksPerSecond, kSampleRate), segment.srcDuration,
                    std::max<int64_t>(segment.outDuration, 1));
}

}  // namespace

bool ClipAudio::open(std::string *error) {
  if (!decoder_.open(path_, segment_.track, 1, error)) return false;
  // Start a little early: the trim drops what comes before the range to the sample.
  int64_t preroll = std::max<int64_t>(segment_.srcStart + sourceTicksOfSkip(segment_, skipped_) - kTicksPerSecond / 10, 0);
  if (preroll > 0) decoder_.seek(fromTicks(preroll, decoder_.stream()->time_base), nullptr);
  frame_ = newFrame();
  return buildGraph(error);
}

bool ClipAudio::buildGraph(std::string *error) {
  graph_.reset(avfilter_graph_alloc());
  if (!graph_) {
    if (error) *error = errorText(AVERROR(ENOMEM));
    return false;
  }
  graph_->nb_threads = 1;
  AVCodecContext *codec = decoder_.codec();
  AVChannelLayout layout = layoutOf(codec);
  // The channel count is read before the layout is released; the described name feeds abuffer's
  // arguments.
  char layoutName[128] = {0};
  av_channel_layout_describe(&layout, layoutName, sizeof layoutName);
  const int channels = layout.nb_channels;
  av_channel_layout_uninit(&layout);
  const int rate = codec->sample_rate;
  char args[512];
  // The time base 1/rate matches the pts that feed() writes, so atrim's start_pts and end_pts
  // count input samples.
  std::snprintf(args, sizeof args, "time_base=1/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s", rate, rate,
                av_get_sample_fmt_name(codec->sample_fmt), layoutName);
  int rc = avfilter_graph_create_filter(&source_, avfilter_get_by_name("abuffer"), "in", args, nullptr, graph_.get());
  if (rc >= 0)
    rc = avfilter_graph_create_filter(&sink_, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, graph_.get());
  if (rc < 0) {
    if (error) *error = errorText(rc);
    return false;
  }
  // Source range in the input's own sample clock; the tempo is source length over output length.
  int64_t trimStart = av_rescale(segment_.srcStart + sourceTicksOfSkip(segment_, skipped_), rate, kTicksPerSecond);
  int64_t trimEnd = av_rescale(segment_.srcEnd(), rate, kTicksPerSecond);
  // With a source twice the output length, tempo is 2.0. atempo is added only when tempo differs
  // from 1 by more than 1e-6.
  double tempo = static_cast<double>(segment_.srcDuration) / static_cast<double>(segment_.outDuration);
  char chain[1024];
  int n = std::snprintf(chain, sizeof chain, "atrim=start_pts=%lld:end_pts=%lld,asetpts=PTS-STARTPTS",
                        static_cast<long long>(trimStart), static_cast<long long>(trimEnd));
  if (tempo < 0.999999 || tempo > 1.000001) n += std::snprintf(chain + n, sizeof chain - n, ",atempo=%.9f", tempo);
  // Mono goes to both channels at full level, as in TrackAudio.
  if (channels == 1) n += std::snprintf(chain + n, sizeof chain - n, ",pan=stereo|c0=c0|c1=c0");
  // The sink then yields packed stereo float at kSampleRate, which produce reads from data[0] as
  // interleaved samples.
  std::snprintf(chain + n, sizeof chain - n, ",aresample=%d,aformat=sample_fmts=flt:channel_layouts=stereo", kSampleRate);
  // The open ends of the parsed chain: its input is labelled "in" on the source, and its output
  // "out" on the sink.
  AVFilterInOut *outputs = avfilter_inout_alloc(), *inputs = avfilter_inout_alloc();
  outputs->name = av_strdup("in");
  outputs->filter_ctx = source_;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = sink_;
  rc = avfilter_graph_parse_ptr(graph_.get(), chain, &inputs, &outputs, nullptr);
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  if (rc >= 0) rc = avfilter_graph_config(graph_.get(), nullptr);
  if (rc < 0) {
    if (error) *error = errorText(rc);
    return false;
  }
  return true;
}

// Decodes one more frame into the graph, or flushes it at the end of the input.
bool ClipAudio::feed(std::string *error) {
  int got = decoder_.next(frame_.get(), error);
  if (got < 0) return false;
  if (got == 0) {
    decoderEnded_ = true;
    // A null frame flushes the source; AVERROR_EOF from an already flushed source is accepted.
    int rc = av_buffersrc_add_frame_flags(source_, nullptr, 0);
    if (rc < 0 && rc != AVERROR_EOF) {
      if (error) *error = errorText(rc);
      return false;
    }
    return true;
  }
  int64_t ts = frame_->best_effort_timestamp;
  AVRational rate{1, decoder_.codec()->sample_rate};
  // Rescaled to 1/sample_rate, the time base given to abuffer.
  frame_->pts = ts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(ts, decoder_.stream()->time_base, rate);
  int rc = av_buffersrc_add_frame_flags(source_, frame_.get(), 0);
  av_frame_unref(frame_.get());
  if (rc < 0) {
    if (error) *error = errorText(rc);
    return false;
  }
  return true;
}

bool ClipAudio::produce(std::string *error) {
  // Stops at endSample_ even while the graph still holds samples.
  if (fifo_.end() >= endSample_ || graphEnded_) {
    ended_ = true;
    return true;
  }
  int rc = av_buffersink_get_frame(sink_, frame_.get());
  if (rc == 0) {
    // The last frame is cut so that the fifo never passes endSample_.
    int frames = static_cast<int>(std::min<int64_t>(frame_->nb_samples, endSample_ - fifo_.end()));
    fifo_.append(reinterpret_cast<const float *>(frame_->data[0]), frames);
    av_frame_unref(frame_.get());
    return true;
  }
  if (rc == AVERROR_EOF) {
    graphEnded_ = true;
    return true;
  }
  if (rc != AVERROR(EAGAIN)) {
    if (error) *error = errorText(rc);
    return false;
  }
  // EAGAIN after the decoder ended means the graph has nothing left.
  if (decoderEnded_) {
    graphEnded_ = true;  // nothing more will come
    return true;
  }
  return feed(error);
}

// ---- AudioMixer ----

AudioMixer::AudioMixer(const Composition &composition) : composition_(composition) {
  for (size_t i = 0; i < composition_.audio.size(); ++i) order_.push_back(i);
  // stable_sort keeps clips with equal starts in composition order.
  std::stable_sort(order_.begin(), order_.end(), [&](size_t a, size_t b) {
    return composition_.audio[a].outStart < composition_.audio[b].outStart;
  });
}

bool AudioMixer::render(int64_t from, int count, float *out, std::string *error) {
  std::fill(out, out + static_cast<ptrdiff_t>(count) * kChannels, 0.0f);
  // Opens every clip that starts before the block end. Each is built at from, so a clip already
  // under way begins at from. A clip ending at or before from is skipped without opening, and
  // nextClip_ only advances.
  while (nextClip_ < order_.size() && samplesOfTicks(composition_.audio[order_[nextClip_]].outStart) < from + count) {
    auto clip = std::make_unique<ClipAudio>(composition_, composition_.audio[order_[nextClip_]], from);
    ++nextClip_;
    if (clip->endSample() <= from) continue;
    if (!clip->open(error)) return false;
    active_.push_back(std::move(clip));
  }
  for (auto &clip : active_)
    if (!clip->mixInto(from, count, out, error)) return false;
  // A clip ending within this block is dropped after mixing, which holds only if the next block
  // starts where this one ended.
  std::erase_if(active_, [&](const std::unique_ptr<ClipAudio> &clip) { return clip->endSample() <= from + count; });
  return true;
}

}  // namespace qs::platform::media

/*
 * Produces a composition's audio as raw PCM in a caller's format, for preview at a chosen rate.
 * restart builds a State at an output position. That State holds an AudioMixer, a resampler to the
 * caller's rate, sample type and channels, and, away from rate 1, an atempo filter graph between
 * the two. read mixes blocks at 48 kHz stereo float, passes them through the graph when there is
 * one, converts them into a byte queue and copies from that queue. At the end it flushes the graph
 * and the resampler once.
 */
#include "platform/media/pcm_feed.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/media/audio_render.h"

namespace qs::platform::media {

namespace {

constexpr int kBlock = 1024;  // mixed frames per step: about 21 ms

// F32, and any value not listed, maps to packed float.
AVSampleFormat avFormatOf(PcmSample sample) {
  switch (sample) {
    case PcmSample::U8: return AV_SAMPLE_FMT_U8;
    case PcmSample::S16: return AV_SAMPLE_FMT_S16;
    case PcmSample::S32: return AV_SAMPLE_FMT_S32;
    case PcmSample::F32: break;
  }
  return AV_SAMPLE_FMT_FLT;
}

bool fail(int rc, std::string *error) {
  if (error) *error = errorText(rc);
  return false;
}

}  // namespace

// Example: S16 stereo is 2 × 2 = 4 bytes a frame.
int PcmFormat::bytesPerFrame() const { return channels * av_get_bytes_per_sample(avFormatOf(sample)); }

struct PcmFeed::State {
  explicit State(const Composition &composition) : mixer(composition) {}
  AudioMixer mixer;
  int64_t position = 0, end = 0;  // output samples at 48 kHz
  GraphPtr graph;                 // the tempo, only away from rate 1
  AVFilterContext *source = nullptr, *sink = nullptr;
  SwrPtr swr;
  FramePtr frame = newFrame();
  std::vector<float> block;
  std::vector<uint8_t> pending;
  size_t taken = 0;
  bool flushed = false;

  bool convert(const float *in, int frames, int bytesPerFrame, std::string *error) {
    // An upper bound on output for these frames plus what the resampler holds; the queue grows by
    // that much, then shrinks to what was produced.
    int capacity = swr_get_out_samples(swr.get(), frames);
    if (capacity <= 0) return true;
    size_t old = pending.size();
    pending.resize(old + static_cast<size_t>(capacity) * static_cast<size_t>(bytesPerFrame));
    uint8_t *out[1] = {pending.data() + old};
    const uint8_t *src[1] = {reinterpret_cast<const uint8_t *>(in)};
    // A null input with zero frames drains what the resampler has buffered.
    int got = swr_convert(swr.get(), out, capacity, in ? src : nullptr, frames);
    if (got < 0) return fail(got, error);
    pending.resize(old + static_cast<size_t>(got) * static_cast<size_t>(bytesPerFrame));
    return true;
  }

  // Moves what the tempo filter has ready on to the converter.
  bool drainGraph(int bytesPerFrame, std::string *error) {
    for (;;) {
      // One frame is reused for filter output and input, so it is unreferenced after each use.
      int rc = av_buffersink_get_frame(sink, frame.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) return fail(rc, error);
      bool ok = convert(reinterpret_cast<const float *>(frame->data[0]), frame->nb_samples, bytesPerFrame, error);
      av_frame_unref(frame.get());
      if (!ok) return false;
    }
  }

  bool pushToGraph(const float *in, int frames, int64_t pts, std::string *error) {
    AVFrame *f = frame.get();
    f->format = AV_SAMPLE_FMT_FLT;
    f->sample_rate = kSampleRate;
    f->nb_samples = frames;
    // pts counts 48 kHz samples, matching the 1/48000 time base given to the source filter.
    f->pts = pts;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    int rc = av_channel_layout_copy(&f->ch_layout, &stereo);
    if (rc >= 0) rc = av_frame_get_buffer(f, 0);
    if (rc < 0) {
      av_frame_unref(f);
      return fail(rc, error);
    }
    std::memcpy(f->data[0], in, static_cast<size_t>(frames) * kChannels * sizeof(float));
    rc = av_buffersrc_add_frame_flags(source, f, 0);
    av_frame_unref(f);
    return rc < 0 ? fail(rc, error) : true;
  }
};

PcmFeed::PcmFeed(Composition composition, PcmFormat format)
    : composition_(std::move(composition)), format_(format) {
  quietLogs();
}

PcmFeed::~PcmFeed() = default;

bool PcmFeed::canPlay(const Composition &composition, double rate) {
  // No audio, or rate 1, needs no filter.
  if (composition.audio.empty() || rate == 1.0) return true;
  if (!std::isfinite(rate) || rate < 0.5 || rate > 4) return false;
  const AVFilter *tempo = avfilter_get_by_name("atempo");
  if (!tempo || !tempo->priv_class) return false;
  const AVClass *options = tempo->priv_class;
  // The filter's own tempo range may be narrower than 0.5 to 4, so both limits apply.
  const AVOption *limits = av_opt_find(&options, "tempo", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
  return limits && rate >= limits->min && rate <= limits->max;
}

bool PcmFeed::restart(double outputMs, double rate, std::string *error) {
  // The old state goes first, so a failed restart leaves read returning 0.
  state_.reset();
  if (!std::isfinite(rate) || rate < 0.5 || rate > 4 || !std::isfinite(outputMs)) {
    if (error) *error = "preview rate out of range";
    return false;
  }
  auto state = std::make_unique<State>(composition_);
  state->end = samplesOfTicks(composition_.durationTicks);
  // Example: 1500 ms becomes 72000 samples, clamped to the composition's end.
  state->position = std::clamp<int64_t>(std::llround(outputMs * kSampleRate / 1000.0), 0, state->end);

  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO, out;
  // The default layout for the caller's channel count, at least mono.
  av_channel_layout_default(&out, std::max(format_.channels, 1));
  SwrContext *raw = nullptr;
  int rc = swr_alloc_set_opts2(&raw, &out, avFormatOf(format_.sample), format_.sampleRate, &stereo, AV_SAMPLE_FMT_FLT,
                               kSampleRate, 0, nullptr);
  av_channel_layout_uninit(&out);
  state->swr.reset(raw);
  if (rc >= 0) rc = swr_init(raw);
  if (rc < 0) return fail(rc, error);

  // Rates within 1e-9 of 1 skip the graph and feed the resampler directly.
  if (std::fabs(rate - 1.0) > 1e-9) {
    state->graph.reset(avfilter_graph_alloc());
    if (!state->graph) return fail(AVERROR(ENOMEM), error);
    state->graph->nb_threads = 1;
    char args[160];
    std::snprintf(args, sizeof args, "time_base=1/%d:sample_rate=%d:sample_fmt=flt:channel_layout=stereo", kSampleRate,
                  kSampleRate);
    rc = avfilter_graph_create_filter(&state->source, avfilter_get_by_name("abuffer"), "in", args, nullptr,
                                      state->graph.get());
    AVFilterContext *tempo = nullptr;
    char tempoArgs[64];
    std::snprintf(tempoArgs, sizeof tempoArgs, "tempo=%.9f", rate);
    if (rc >= 0)
      rc = avfilter_graph_create_filter(&tempo, avfilter_get_by_name("atempo"), "tempo", tempoArgs, nullptr,
                                        state->graph.get());
    if (rc >= 0)
      rc = avfilter_graph_create_filter(&state->sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                        state->graph.get());
    if (rc >= 0) rc = avfilter_link(state->source, 0, tempo, 0);
    if (rc >= 0) rc = avfilter_link(tempo, 0, state->sink, 0);
    if (rc >= 0) rc = avfilter_graph_config(state->graph.get(), nullptr);
    if (rc < 0) return fail(rc, error);
  }
  state_ = std::move(state);
  return true;
}

int PcmFeed::read(uint8_t *out, int frames, std::string *error) {
  if (!state_ || frames <= 0) return 0;
  State &s = *state_;
  const int bpf = format_.bytesPerFrame();
  const size_t want = static_cast<size_t>(frames) * static_cast<size_t>(bpf);
  size_t written = 0;
  while (written < want) {
    // Converted bytes are served first; the queue is cleared only once all of it has been read.
    if (s.taken < s.pending.size()) {
      size_t n = std::min(want - written, s.pending.size() - s.taken);
      std::memcpy(out + written, s.pending.data() + s.taken, n);
      written += n;
      s.taken += n;
      continue;
    }
    s.pending.clear();
    s.taken = 0;
    if (s.position < s.end) {
      // The last block is shorter: with 500 samples left, n is 500.
      const int n = static_cast<int>(std::min<int64_t>(kBlock, s.end - s.position));
      s.block.resize(static_cast<size_t>(n) * kChannels);
      if (!s.mixer.render(s.position, n, s.block.data(), error)) return -1;
      const int64_t pts = s.position;
      s.position += n;
      bool ok = s.graph ? s.pushToGraph(s.block.data(), n, pts, error) && s.drainGraph(bpf, error)
                        : s.convert(s.block.data(), n, bpf, error);
      if (!ok) return -1;
    } else if (!s.flushed) {
      s.flushed = true;
      if (s.graph) {
        // A null frame ends the input so the tempo filter gives out what it holds.
        int rc = av_buffersrc_add_frame_flags(s.source, nullptr, 0);
        // fail returns false, so a flush error returns -1 with its reason set.
        if (rc < 0 && rc != AVERROR_EOF) return fail(rc, error) ? 0 : -1;
        if (!s.drainGraph(bpf, error)) return -1;
      }
      // Drains the resampler's buffered tail, once, after the mixer is done.
      if (!s.convert(nullptr, 0, bpf, error)) return -1;
    } else {
      break;
    }
  }
  // The queue holds whole frames, so written divides evenly; fewer frames than asked means the
  // audio has ended.
  return static_cast<int>(written / static_cast<size_t>(bpf));
}

}  // namespace qs::platform::media

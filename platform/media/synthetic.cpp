/*
 * Builds test media from nothing: paintTestPattern and sineTone produce pixels and samples,
 * writeSyntheticVideo converts each painted BGRA frame into the writer's pixel format and hands it
 * to Mp4Writer at 30 frames a second, and writeFloatCaf muxes raw float samples into CAF packets.
 * videoWithAudioComposition checks two files through readSourceFacts and joins the picture of one
 * with the sound of the other. Each writer stops at its first failing step and reports FFmpeg's
 * text for it.
 */
#include "platform/media/synthetic.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstring>

#include "platform/media/frame_render.h"
#include "platform/media/mp4_writer.h"
#include "platform/media/source_facts.h"

namespace qs::platform::media {

// The casts wrap: blue repeats after row 255 and green after column 255, and red repeats every 128
// frames (frame 130 gives 260, stored as 4).
void paintTestPattern(int frame, uint8_t *bgra, int stride, int width, int height) {
  for (int y = 0; y < height; ++y) {
    uint8_t *p = bgra + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x, p += 4) {
      p[0] = static_cast<uint8_t>(y);
      p[1] = static_cast<uint8_t>(x % 256);
      p[2] = static_cast<uint8_t>(2 * frame);
      p[3] = 255;
    }
  }
}

std::vector<float> sineTone(int sampleRate, int channels, int64_t frames, double frequency, double amplitude) {
  std::vector<float> samples(static_cast<size_t>(frames * channels));
  for (int64_t i = 0; i < frames; ++i) {
    // Each sample comes from its own index rather than a running phase, so long tones do not
    // drift; every channel gets the same value.
    float v = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / sampleRate));
    for (int c = 0; c < channels; ++c) samples[static_cast<size_t>(i * channels + c)] = v;
  }
  return samples;
}

bool videoWithAudioComposition(const std::string &video, const std::string &audio, int64_t ticks, Composition *out,
                               std::string *error) {
  SourceFacts picture, sound;
  if (!readSourceFacts(video, &picture, error) || !readSourceFacts(audio, &sound, error)) return false;
  // A video that starts after zero is refused as well, so the picture exists from output time 0;
  // both tracks must reach ticks.
  if (!picture.hasVideo || picture.videoEndTicks < ticks || picture.videoStartTicks > 0 || sound.audio.empty() ||
      sound.audio.front().endTicks < ticks) {
    if (error) *error = "the sources are missing a track or too short";
    return false;
  }
  Composition c;
  c.sources = {video, audio};
  // The order of sources and facts matters: the audio segment below names source 1, the audio
  // file.
  c.facts = {picture, sound};
  c.renderWidth = picture.displayWidth();
  c.renderHeight = picture.displayHeight();
  c.durationTicks = ticks;
  c.video.push_back(Segment{0, 0, ticks, 0, ticks});
  AudioSegment a;
  a.source = 1;
  a.track = 0;
  a.outDuration = a.srcDuration = ticks;
  c.audio.push_back(a);
  *out = std::move(c);
  return true;
}

bool writeSyntheticVideo(const std::string &path, int width, int height, int frames, const PaintFrame &paint,
                         std::string *error) {
  Mp4Writer writer;
  if (!writer.open(path, width, height, false, error)) return false;
  // Both frames are allocated once and reused for every frame: picture holds the painted BGRA,
  // encoded the writer's format.
  FramePtr picture = newFrame(), encoded = newFrame();
  picture->format = AV_PIX_FMT_BGRA;
  picture->width = width;
  picture->height = height;
  encoded->format = writer.pixelFormat();
  encoded->width = width;
  encoded->height = height;
  if (av_frame_get_buffer(picture.get(), 0) < 0 || av_frame_get_buffer(encoded.get(), 0) < 0) {
    if (error) *error = errorText(AVERROR(ENOMEM));
    return false;
  }
  FrameConverter converter;
  for (int f = 0; f < frames; ++f) {
    // Gives encoded a fresh buffer if its current one is still referenced elsewhere, so converting
    // the next frame cannot overwrite one already passed on.
    if (av_frame_make_writable(encoded.get()) < 0) {
      if (error) *error = errorText(AVERROR(ENOMEM));
      return false;
    }
    paint(f, picture->data[0], picture->linesize[0]);
    if (!converter.convert(picture.get(), 0, 0, 0, encoded.get(), error)) return false;
    // Tags each converted frame as limited-range BT.601 (SMPTE 170M) before it is encoded.
    encoded->color_range = AVCOL_RANGE_MPEG;
    encoded->colorspace = AVCOL_SPC_SMPTE170M;
    // Frame f starts at f × 3000 ticks, so frame 30 lands at 90,000, one second.
    if (!writer.writeVideo(encoded.get(), f * kTicksPerFrame, kTicksPerFrame, error)) return false;
  }
  return writer.finish(error);
}

bool writeFloatCaf(const std::string &path, int sampleRate, int channels, const std::vector<float> &samples,
                   std::string *error) {
  auto fail = [&](int rc) {
    if (error) *error = errorText(rc);
    return false;
  };
  quietLogs();
  AVFormatContext *raw = nullptr;
  int rc = avformat_alloc_output_context2(&raw, nullptr, "caf", path.c_str());
  if (rc < 0) return fail(rc);
  OutputPtr output(raw);
  AVStream *stream = avformat_new_stream(output.get(), nullptr);
  if (!stream) return fail(AVERROR(ENOMEM));
  AVCodecParameters *par = stream->codecpar;
  par->codec_type = AVMEDIA_TYPE_AUDIO;
  par->codec_id = AV_CODEC_ID_PCM_F32LE;
  par->sample_rate = sampleRate;
  av_channel_layout_default(&par->ch_layout, channels);
  par->bits_per_coded_sample = 32;
  // One float per channel per sample frame: mono is 4 bytes, stereo 8.
  par->block_align = 4 * channels;
  // With this time base a packet's pts is its first sample frame's index.
  stream->time_base = AVRational{1, sampleRate};
  rc = avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (rc < 0) return fail(rc);
  rc = avformat_write_header(output.get(), nullptr);
  if (rc < 0) return fail(rc);
  PacketPtr packet = newPacket();
  // A trailing partial frame (fewer samples than channels) is dropped.
  const size_t frames = samples.size() / static_cast<size_t>(channels);
  const size_t chunk = 4096;
  // Packets of up to 4096 frames: 192,000 mono frames make 46 full packets and a last one of
  // 3,584.
  for (size_t at = 0; at < frames; at += chunk) {
    size_t n = std::min(chunk, frames - at);
    rc = av_new_packet(packet.get(), static_cast<int>(n * 4 * static_cast<size_t>(channels)));
    if (rc < 0) return fail(rc);
    std::memcpy(packet->data, samples.data() + at * static_cast<size_t>(channels), static_cast<size_t>(packet->size));
    packet->pts = packet->dts = static_cast<int64_t>(at);
    packet->duration = static_cast<int64_t>(n);
    packet->stream_index = 0;
    rc = av_write_frame(output.get(), packet.get());
    av_packet_unref(packet.get());
    if (rc < 0) return fail(rc);
  }
  rc = av_write_trailer(output.get());
  // True on success; otherwise fail records the text and yields false.
  return rc >= 0 || fail(rc);
}

}  // namespace qs::platform::media

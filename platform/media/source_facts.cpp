#include "platform/media/source_facts.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/media/ffmpeg_util.h"

namespace qs::platform::media {

namespace {

// Display matrices give a counter-clockwise angle; anything but a quarter turn is taken as the
// nearest one.
int rotationOf(const AVStream *stream) {
  size_t size = 0;
  const uint8_t *matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!matrix || size < 9 * sizeof(int32_t)) return 0;
  double angle = av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix));
  if (!std::isfinite(angle)) return 0;
  long quarter = std::lround(-angle / 90.0);
  return static_cast<int>(((quarter % 4) + 4) % 4) * 90;
}

// What one pass over a stream's packets tells: its first time, and its last packet's time
// and duration (which some demuxers leave out for streams with reordered frames).
struct Range {
  int64_t start = std::numeric_limits<int64_t>::max();
  int64_t last = std::numeric_limits<int64_t>::min();
  int64_t beforeLast = std::numeric_limits<int64_t>::min();
  int64_t lastDuration = 0;
  int64_t packets = 0;
  bool damaged = false;
  bool seen() const { return start <= last; }

  void add(int64_t ticks, int64_t duration) {
    ++packets;
    start = std::min(start, ticks);
    if (ticks > last) {
      beforeLast = last;
      last = ticks;
      lastDuration = duration;
    } else if (ticks == last) {
      lastDuration = std::max(lastDuration, duration);
    } else {
      beforeLast = std::max(beforeLast, ticks);
    }
  }

  // The end of the last packet. Without its duration: the end the container states when it
  // lies within two packet intervals, else one interval after it.
  int64_t end(int64_t stated) const {
    if (lastDuration > 0) return last + lastDuration;
    int64_t interval = beforeLast > std::numeric_limits<int64_t>::min() ? last - beforeLast : kTicksPerFrame;
    if (stated > last && stated <= last + 2 * interval) return stated;
    return last + interval;
  }
};

int64_t statedEnd(const AVStream *s) {
  if (s->duration == AV_NOPTS_VALUE || s->duration <= 0) return std::numeric_limits<int64_t>::min();
  int64_t start = s->start_time == AV_NOPTS_VALUE ? 0 : s->start_time;
  return toTicks(start + s->duration, s->time_base);
}

}  // namespace

int64_t SourceFacts::keyframeAtOrBefore(int64_t ticks) const {
  auto it = std::upper_bound(keyframeTicks.begin(), keyframeTicks.end(), ticks);
  if (it == keyframeTicks.begin()) return keyframeTicks.empty() ? videoStartTicks : keyframeTicks.front();
  return *(it - 1);
}

bool readSourceFacts(const std::string &path, SourceFacts *facts, std::string *error) {
  *facts = SourceFacts();
  InputPtr input = openInput(path, error);
  if (!input) return false;
  // The first video stream that is a moving picture, not cover art.
  int video = -1;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream *s = input->streams[i];
    if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      video = static_cast<int>(i);
      break;
    }
  }
  std::vector<Range> ranges(input->nb_streams);
  std::vector<int64_t> keys;
  PacketPtr packet = newPacket();
  for (;;) {
    int rc = av_read_frame(input.get(), packet.get());
    if (rc == AVERROR_EOF) break;
    if (rc < 0) {
      if (error) *error = errorText(rc);
      return false;
    }
    const AVStream *s = input->streams[packet->stream_index];
    int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (pts != AV_NOPTS_VALUE && (packet->stream_index == video || s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)) {
      int64_t start = toTicks(pts, s->time_base);
      ranges[packet->stream_index].add(start, toTicks(std::max<int64_t>(packet->duration, 0), s->time_base));
      if (packet->flags & AV_PKT_FLAG_CORRUPT) ranges[packet->stream_index].damaged = true;
      if (packet->stream_index == video && (packet->flags & AV_PKT_FLAG_KEY)) keys.push_back(start);
    }
    av_packet_unref(packet.get());
  }
  // A file cut short still has its index: fewer video packets than it promises (for video a
  // packet is a frame) is a damaged file.
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const Range &r = ranges[i];
    if (r.damaged || (static_cast<int>(i) == video && input->streams[i]->nb_frames > r.packets)) {
      if (error) *error = "the file is truncated";
      return false;
    }
  }
  if (video >= 0 && ranges[video].seen()) {
    const AVStream *s = input->streams[video];
    facts->hasVideo = true;
    facts->videoStream = video;
    facts->videoStartTicks = ranges[video].start;
    facts->videoEndTicks = ranges[video].end(statedEnd(s));
    facts->naturalWidth = s->codecpar->width;
    facts->naturalHeight = s->codecpar->height;
    facts->rotation = rotationOf(s);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    facts->keyframeTicks = std::move(keys);
  }
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    if (input->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || !ranges[i].seen()) continue;
    AudioTrack track;
    track.stream = static_cast<int>(i);
    // Encoder priming may start before zero; the track's time begins at zero.
    track.startTicks = std::max<int64_t>(ranges[i].start, 0);
    track.endTicks = std::max(ranges[i].end(statedEnd(input->streams[i])), track.startTicks);
    facts->audio.push_back(track);
  }
  return true;
}

}  // namespace qs::platform::media

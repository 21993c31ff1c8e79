/*
 * Checks a media plan dictionary against its source and turns it into a media Composition.
 * QSBuildMediaPlan picks the builder by schemaVersion: 2 goes to buildProject, a missing version
 * or 1 goes to buildLegacy, and any other value gets an unsupported-version error. Both builders
 * share readCrop, setRenderArea, emptyComposition and addAudio. They report failure by writing a
 * media error to *error, when it is non-null, and returning nothing. Times are milliseconds in
 * schema 1 and 90 kHz ticks in schema 2; schema 1 converts by multiplying by 90.
 */
#include "native/video_editor/QSMediaPlan.h"

#include <QSet>
#include <algorithm>
#include <array>
#include <cmath>

using namespace qs::platform;
using qs::platform::media::Composition;
using qs::platform::media::Segment;
using qs::platform::media::SourceFacts;

namespace {

// 7 days × 86400 s × 90000 ticks per second = 54432000000.
constexpr double kMaxTicks = 54432000000.0;  // seven days of ticks
// One frame at 30 fps in the 90000 timebase: 90000 / 30 = 3000 ticks.
constexpr int64_t kFrameTicks = 3000;

const QString kPlanMismatch = QStringLiteral("剪辑计划与原片不匹配，已保留当前预览。");
const QString kProjectMismatch = QStringLiteral("多段剪辑计划与原片或支持的时间范围不匹配，已保留当前预览。");
const QString kSlowAudio = QStringLiteral("当前版本支持 1–4 倍音频变速；慢放音频会丢失尾部，请先移除该音频片段。");

// Truncates toward zero; it is applied only to values that already passed QSMediaInteger, so they
// are whole.
int64_t whole(const Json *value) { return static_cast<int64_t>(value->as_number()); }

// The crop (both schemas) inside the display size; nothing when it breaks a rule.
bool readCrop(const Json *crop, double width, double height, int *x, int *y, int *w, int *h) {
  if (!crop || !crop->is_object()) return false;
  const Json *cx = crop->find(u"x"), *cy = crop->find(u"y"), *cw = crop->find(u"width"), *ch = crop->find(u"height");
  // x and y must leave room for at least 2 pixels, and the width and height must fit from there:
  // in a 1920-wide display, x = 1900 allows widths from 2 to 20.
  if (!QSMediaInteger(cx, 0, width - 2) || !QSMediaInteger(cy, 0, height - 2)) return false;
  if (!QSMediaInteger(cw, 2, width - cx->as_number()) || !QSMediaInteger(ch, 2, height - cy->as_number())) return false;
  *x = static_cast<int>(cx->as_number());
  *y = static_cast<int>(cy->as_number());
  *w = static_cast<int>(cw->as_number());
  *h = static_cast<int>(ch->as_number());
  return true;
}

// Without a crop, the render size is the full display size and cropX and cropY are not set here.
void setRenderArea(Composition &c, const SourceFacts &facts, std::optional<std::array<int, 4>> crop) {
  if (crop) {
    c.cropX = (*crop)[0];
    c.cropY = (*crop)[1];
    c.renderWidth = (*crop)[2];
    c.renderHeight = (*crop)[3];
  } else {
    c.renderWidth = facts.displayWidth();
    c.renderHeight = facts.displayHeight();
  }
}

// One audio segment for each (clip, source audio track) pair, so overlapping clips mix; a track
// that does not cover a clip leaves silence.
void addAudio(Composition &c, const std::vector<Segment> &clips, const SourceFacts &facts) {
  for (const Segment &clip : clips)
    for (size_t t = 0; t < facts.audio.size(); ++t) {
      media::AudioSegment s;
      // The track's index in facts.audio is passed as the segment's track number; a false result
      // adds nothing.
      if (media::audioSegmentFor(clip, facts.audio[t], static_cast<int>(t), &s)) c.audio.push_back(s);
    }
}

// A composition holding only the one source path and its facts, before any clips or render size
// are set.
Composition emptyComposition(const QSPlanSource &source) {
  Composition c;
  c.sources = {source.path.toStdString()};
  c.facts = {source.facts};
  return c;
}

// Schema 1: segments in source order without speed change; audio of every source track where
// it exists, silence where it does not.
std::optional<QSBuiltPlan> buildLegacy(const Json &plan, const QSPlanSource &source, QSError *error) {
  auto refuse = [&] {
    if (error) *error = QSMediaError(kPlanMismatch);
    return std::nullopt;
  };
  const double durationMs = source.metadata.find(u"durationMs")->as_number();
  const Json *segments = plan.find(u"segments");
  const Json *muted = plan.find(u"muted");
  const Json *output = plan.find(u"outputDurationMs");
  // A missing, non-array or empty segment list is refused.
  if (!segments || !segments->is_array() || segments->as_array().empty()) return refuse();
  if (!QSMediaBoolean(muted) || !QSMediaInteger(output, 1, durationMs)) return refuse();
  Composition c = emptyComposition(source);
  int64_t lastSource = 0, lastOutput = 0;
  for (const Json &segment : segments->as_array()) {
    if (!segment.is_object()) return refuse();
    const Json *ss = segment.find(u"sourceStartMs"), *se = segment.find(u"sourceEndMs");
    const Json *os = segment.find(u"outputStartMs"), *oe = segment.find(u"outputEndMs");
    for (const Json *v : {ss, se, os, oe})
      if (!QSMediaInteger(v, 0, durationMs)) return refuse();
    // Each segment must not move backward in the source (gaps are allowed) and must be non-empty.
    // It must start where the previous output ended and keep the same length in source and output,
    // so schema 1 never changes speed. Example: source 0–2000 then 5000–6000 maps to output 0–2000
    // then 2000–3000.
    if (whole(ss) < lastSource || whole(ss) >= whole(se) || whole(os) != lastOutput ||
        whole(oe) - whole(os) != whole(se) - whole(ss))
      return refuse();
    lastSource = whole(se);
    lastOutput = whole(oe);
    // Milliseconds become ticks by × 90 (90000 ticks per second ÷ 1000): a segment starting at
    // 2000 ms starts at 180000 ticks.
    c.video.push_back(Segment{0, whole(os) * 90, (whole(oe) - whole(os)) * 90, whole(ss) * 90, (whole(se) - whole(ss)) * 90});
  }
  // The last segment must end exactly at outputDurationMs, so schema 1 has no tail after its
  // segments.
  if (lastOutput != whole(output)) return refuse();
  std::optional<std::array<int, 4>> crop;
  const Json *cropValue = plan.find(u"crop");
  // An absent or null crop means no crop.
  if (cropValue && !cropValue->is_null()) {
    std::array<int, 4> area{};
    if (!readCrop(cropValue, source.facts.displayWidth(), source.facts.displayHeight(), &area[0], &area[1], &area[2],
                  &area[3]))
      return refuse();
    crop = area;
  }
  setRenderArea(c, source.facts, crop);
  c.durationTicks = whole(output) * 90;
  // A muted plan gets no audio; otherwise each video segment's source audio follows it.
  if (!QSMediaFlag(muted)) addAudio(c, c.video, source.facts);
  return QSBuiltPlan{std::move(c), 1, static_cast<double>(whole(output))};
}

// Schema 2: validation in the order that picks the message, then the composition.
std::optional<QSBuiltPlan> buildProject(const Json &plan, const QSPlanSource &source, QSError *error) {
  // The default message covers every rule except slowed-down audio.
  auto refuse = [&](const QString &message = kProjectMismatch) {
    if (error) *error = QSMediaError(message);
    return std::nullopt;
  };
  const Json &meta = source.metadata;
  const bool sourceHasAudio = meta.find(u"hasAudio")->as_bool();
  // 1-2: timebase, frame rate, source audio
  if (!QSMediaInteger(plan.find(u"timebase"), 90000, 90000)) return refuse();
  const Json *rate = plan.find(u"frameRate");
  if (!rate || !rate->is_object() || !QSMediaInteger(rate->find(u"num"), 30, 30) ||
      !QSMediaInteger(rate->find(u"den"), 1, 1))
    return refuse();
  const Json *src = plan.find(u"source");
  // The plan's source.hasAudio must be a boolean that agrees with the metadata.
  if (!src || !src->is_object() || !QSMediaBoolean(src->find(u"hasAudio")) ||
      QSMediaFlag(src->find(u"hasAudio")) != sourceHasAudio)
    return refuse();
  // 3-5: clip arrays, mute, output duration
  const Json *video = plan.find(u"video"), *audio = plan.find(u"audio");
  // 1 to 256 video clips and 0 to 256 audio clips are allowed.
  if (!video || !video->is_array() || video->as_array().empty() || video->as_array().size() > 256) return refuse();
  if (!audio || !audio->is_array() || audio->as_array().size() > 256) return refuse();
  const Json *muted = plan.find(u"muted");
  // A muted plan must have an empty audio array.
  if (!QSMediaBoolean(muted) || (QSMediaFlag(muted) && !audio->as_array().empty())) return refuse();
  const Json *output = plan.find(u"outputDurationTicks");
  // The output must be at least one frame, at most seven days, and a whole number of frames: 6000
  // passes, 4500 fails.
  if (!QSMediaInteger(output, 3000, kMaxTicks) || whole(output) % kFrameTicks) return refuse();
  const int64_t T = whole(output);
  // 6: the source as the metadata says
  for (const char16_t *key : {u"durationMs", u"width", u"height"}) {
    const Json *v = src->find(key);
    // The plan's source durationMs, width and height must each be integers equal to the metadata
    // values.
    if (!QSMediaInteger(v, -kMaxTicks, kMaxTicks) || v->as_number() != meta.find(key)->as_number()) return refuse();
  }
  // 7-8: every clip
  const double durationMs = meta.find(u"durationMs")->as_number();
  // Ids must be unique across video and audio clips together.
  QSet<QString> seen;
  std::vector<Segment> videoClips;
  std::vector<Segment> audioClips;
  // Track 0 walks the video array and track 1 the audio array, with the same checks for both.
  for (int track = 0; track < 2; ++track) {
    const Json *clips = track == 0 ? video : audio;
    const char16_t *kind = track == 0 ? u"video" : u"audio";
    for (const Json &clip : clips->as_array()) {
      if (!clip.is_object()) return refuse();
      const Json *id = clip.find(u"id");
      if (!id || !id->is_string() || id->as_string().empty()) return refuse();
      QString name = qstring(id->as_string());
      if (seen.contains(name)) return refuse();
      const Json *k = clip.find(u"kind");
      if (!k || !k->is_string() || k->as_string() != kind) return refuse();
      const Json *link = clip.find(u"linkGroup");
      // linkGroup must be present and either null or a non-empty string; nothing else here reads
      // it.
      if (!link || !(link->is_null() || (link->is_string() && !link->as_string().empty()))) return refuse();
      seen.insert(name);
      const Json *ss = clip.find(u"sourceStartTicks"), *se = clip.find(u"sourceEndTicks");
      const Json *st = clip.find(u"startTicks"), *du = clip.find(u"durationTicks");
      for (const Json *v : {ss, se, st, du})
        if (!QSMediaInteger(v, 0, kMaxTicks)) return refuse();
      const int64_t S = whole(se) - whole(ss), D = whole(du), start = whole(st);
      // The source span must be at least one frame and end no later than the source's whole
      // milliseconds in ticks, and the output duration must be at least one frame.
      if (S < 3000 || static_cast<double>(whole(se)) > 90 * std::floor(durationMs) || D < 3000) return refuse();
      // The clip must start and last on frame boundaries and end no later than the output
      // duration.
      if (start % kFrameTicks || D % kFrameTicks || start + D > T) return refuse();
      const double s = static_cast<double>(S), d = static_cast<double>(D);
      // The speed stays within 1/4× to 4×, with a half-tick tolerance: a 3000-tick source span may
      // last at most 12002 output ticks, which is 12000 on frame boundaries.
      if ((s + 0.5) * 4 < d || s - 0.5 > 4 * d) return refuse();
      // An audio clip is refused when the source has no audio.
      if (track == 1 && !sourceHasAudio) return refuse();
      (track == 0 ? videoClips : audioClips).push_back(Segment{0, start, D, whole(ss), S});
    }
  }
  // 8: audio is never slowed down
  for (const Segment &clip : audioClips)
    if (static_cast<double>(clip.srcDuration) + 0.5 < static_cast<double>(clip.outDuration)) return refuse(kSlowAudio);
  // 9: video clips in output order without overlap
  std::stable_sort(videoClips.begin(), videoClips.end(),
                   [](const Segment &a, const Segment &b) { return a.outStart < b.outStart; });
  // After sorting by output start, each clip must begin at or after the previous clip's end; gaps
  // are allowed.
  for (size_t i = 1; i < videoClips.size(); ++i)
    if (videoClips[i].outStart < videoClips[i - 1].outEnd()) return refuse();
  // 10: crop
  const Json *cropValue = plan.find(u"crop");
  // Unlike schema 1, schema 2 requires the crop key, though its value may be null.
  if (!cropValue) return refuse();
  std::optional<std::array<int, 4>> crop;
  if (!cropValue->is_null()) {
    std::array<int, 4> area{};
    if (!readCrop(cropValue, source.facts.displayWidth(), source.facts.displayHeight(), &area[0], &area[1], &area[2],
                  &area[3]))
      return refuse();
    crop = area;
  }

  Composition c = emptyComposition(source);
  setRenderArea(c, source.facts, crop);
  c.durationTicks = T;
  for (const Segment &clip : videoClips) {
    // Each video clip's source span must lie within facts.videoStartTicks to videoEndTicks.
    if (clip.srcStart < source.facts.videoStartTicks || clip.srcEnd() > source.facts.videoEndTicks) return refuse();
    c.video.push_back(clip);
  }
  // Audio comes only from the audio clips, not from the video clips as in schema 1.
  addAudio(c, audioClips, source.facts);
  // Any problem the media layer's own check reports refuses the plan with the default message.
  if (!media::checkComposition(c).empty()) return refuse();
  // Ticks back to milliseconds: 27000 ticks gives 300 ms.
  return QSBuiltPlan{std::move(c), 2, static_cast<double>(T) / 90.0};
}

}  // namespace

QSError QSMediaError(const QString &message) { return QSError{QStringLiteral("QuobiSnap.VideoMedia"), 1, message}; }

bool QSMediaInteger(const Json *value, double minimum, double maximum) {
  if (!value || !value->is_number()) return false;
  double v = value->as_number();
  // The bounds are inclusive; a fraction such as 2.5 fails the floor test.
  return std::isfinite(v) && std::floor(v) == v && v >= minimum && v <= maximum;
}

bool QSMediaBoolean(const Json *value) {
  if (!value) return false;
  if (value->is_bool()) return true;
  return value->is_number() && (value->as_number() == 0 || value->as_number() == 1);
}

// For a number, this is true only at exactly 1; a null pointer gives false.
bool QSMediaFlag(const Json *value) { return value && (value->is_bool() ? value->as_bool() : value->as_number() == 1); }

std::optional<QSBuiltPlan> QSBuildMediaPlan(const Json &plan, const QSPlanSource &source, QSError *error) {
  const Json *version = plan.find(u"schemaVersion");
  // A present version of 2 goes to the project builder; a present version other than 1 is
  // unsupported; a missing version or 1 falls through to schema 1.
  if (version && QSMediaInteger(version, 2, 2)) return buildProject(plan, source, error);
  if (version && !QSMediaInteger(version, 1, 1)) {
    if (error) *error = QSMediaError(QStringLiteral("剪辑计划版本不受支持。"));
    return std::nullopt;
  }
  return buildLegacy(plan, source, error);
}

#include "features/video_editor/core/initial.h"

#include <algorithm>

#include "features/video_editor/core/document.h"
#include "features/video_editor/core/legacy_document/timeline_plan.h"
#include "features/video_editor/core/readers.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"

namespace qs::features::video_editor::core {

using shared::protocol::CoreError;
using shared::protocol::integer_field;
using shared::protocol::invalid_input;
using shared::protocol::Result;
using shared::protocol::Value;

namespace {

// The legacy plan builder reads its request with the request reader, whose limit this is.
constexpr size_t kLegacyRequestUnits = 65536;

// Milliseconds to the nearest output frame, halves upward.
int64_t frame_of_ms(double ms) {
  return divide_rounded(static_cast<int64_t>(ms) * kTicksPerMs, kFrameTicks) * kFrameTicks;
}

// Appends a video clip and, with audio, its linked audio partner.
void add_pair(Project &project, int32_t n, int64_t source_start, int64_t source_end, int64_t start) {
  Clip video{ClipKind::Video, n, 0, source_start, source_end, start, source_end - source_start};
  if (project.source.has_audio) video.link = n;
  project.clips.push_back(video);
  if (project.source.has_audio) {
    Clip audio = video;
    audio.kind = ClipKind::Audio;
    project.clips.push_back(audio);
  }
}

// The kept source ranges of a legacy document, from the legacy plan builder.
Result<Value> legacy_segments(const SourceMetadata &source, const Value &legacy) {
  // The builder sees the document with the opened media's duration in place of its own.
  Value request = legacy;
  request.set(u"durationMs", Value(source.duration_ms));
  // It is called on the value; a request its reader would refuse as text is refused here too.
  const CoreError refused{u"invalid_legacy", u"The v1 editing plan cannot be migrated"};
  if (shared::protocol::to_json(request).size() > kLegacyRequestUnits) return refused;
  auto plan = legacy_document::edit_plan(request);
  if (!plan) return refused;
  const Value *ok = plan->find(u"ok");
  if (ok == nullptr || !ok->is_bool()) return invalid_input(u"ok must be boolean");
  if (!ok->as_bool()) return refused;
  const Value *segments = plan->find(u"segments");
  if (segments == nullptr || !segments->is_array() || segments->as_array().size() > kMaxClipsPerKind) {
    return CoreError{u"clip_limit", u"Migration supports at most 256 segments"};
  }
  return *segments;
}

Status migrate(Project &project, int64_t &next_id, const Value &legacy, int64_t full) {
  if (auto v = integer_field(legacy, u"schemaVersion", 1, 1); !v) return v.error();
  QS_TRY(segments, legacy_segments(project.source, legacy));
  struct Range {
    int64_t start;
    int64_t end;
  };
  std::vector<Range> kept;
  for (const Value &element : segments.as_array()) {
    QS_TRY(segment, object(element));
    QS_TRY(start_ms, integer_field(segment, u"sourceStartMs", 0, kMaxSourceMs));
    QS_TRY(end_ms, integer_field(segment, u"sourceEndMs", 0, kMaxSourceMs));
    int64_t start = frame_of_ms(start_ms);
    int64_t end = std::min(frame_of_ms(end_ms), full);
    if (end - start < kFrameTicks) {
      return CoreError{u"too_short", u"A v1 retained interval is shorter than one v2 frame"};
    }
    kept.push_back({start, end});
  }
  QS_TRY(preset_text, text(legacy, u"preset"));
  if (preset_text != u"share" && preset_text != u"quality") return invalid_input(u"Unknown preset");
  QS_TRY(crop, crop_value(legacy, project.source));
  QS_TRY(muted, boolean(legacy, u"muted"));
  project.preset = preset_text == u"quality" ? Preset::Quality : Preset::Share;
  project.crop = crop;
  project.muted = muted;

  int64_t position = 0;
  for (size_t j = 0; j < kept.size(); ++j) {
    add_pair(project, static_cast<int32_t>(j + 1), kept[j].start, kept[j].end, position);
    position += kept[j].end - kept[j].start;
  }
  next_id = static_cast<int64_t>(kept.size()) + 1;
  return std::nullopt;
}

}  // namespace

Result<InitialProject> make_initial(const SourceMetadata &source, const Value *legacy) {
  // The source rounded down to whole output frames.
  const int64_t full = source.duration_ms * kTicksPerMs / kFrameTicks * kFrameTicks;
  InitialProject initial;
  initial.project.source = source;
  if (legacy == nullptr) {
    add_pair(initial.project, 1, 0, full, 0);
    initial.next_id = 2;
  } else if (auto refused = migrate(initial.project, initial.next_id, *legacy, full)) {
    return *refused;
  }
  if (auto refused = validate(initial.project)) return *refused;
  return initial;
}

}  // namespace qs::features::video_editor::core

/*
 * Decodes a core snapshot reply into the model the editor UI draws from. A schemaVersion 2
 * document goes to decode_project, which range-checks source, plan and clips at a 90000 timebase,
 * then indexes clips by kind, id and target and computes the gaps between video clips. Any other
 * document goes to decode_legacy, which runs the legacy edit plan twice. The first run checks the
 * reply's output duration and reads the segments; the second widens the trim to the whole source
 * to derive the cuts. Each step returns an error before any model is built.
 */
#include "features/video_editor/ui/snapshot.h"

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "features/video_editor/core/legacy_document/timeline_plan.h"
#include "features/video_editor/ui/session.h"
#include "features/video_editor/ui/timeline.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"

namespace qs::features::video_editor::ui {

using shared::protocol::integer_field;
using shared::protocol::object_field;

namespace {

constexpr double kMaxDurationMs = 604800000;
// kMaxDurationMs expressed at 90 ticks per millisecond, the rate of the 90000 timebase.
constexpr double kMaxOutputTicks = 54432000000;
// The largest integer a double holds exactly.
constexpr double kMaxRevision = 9007199254740991;
constexpr size_t kMaxClips = 4096;
// A clip's control identifier, "clip:" + id, must fit the 256 units a frame entry's id may have;
// a longer id would make every frame of the session unreadable.
constexpr size_t kMaxClipIdUnits = 251;

CoreError invalid_snapshot(std::u16string message) { return {u"invalid_snapshot", std::move(message)}; }

struct Source {
  double durationMs;
  double width;
  double height;
};

// Width and height have a floor of 2 so the crop offset range, 0 to size - 2, is never empty.
Result<Source> read_source(const Value &document) {
  QS_TRY(source, object_field(document, u"source"));
  QS_TRY(duration, integer_field(source, u"durationMs", 1, kMaxDurationMs));
  QS_TRY(width, integer_field(source, u"width", 2, 32768));
  QS_TRY(height, integer_field(source, u"height", 2, 32768));
  return Source{duration, width, height};
}

Result<ProjectClip> read_clip(const Value &entry, double sourceTicks, double outputTicks) {
  if (!entry.is_object()) return invalid_snapshot(u"Invalid project clip");
  ProjectClip clip;
  QS_TRY(id, string(entry, u"id"));
  QS_TRY(kind, string(entry, u"kind"));
  QS_TRY(source_start, integer_field(entry, u"sourceStartTicks", 0, sourceTicks));
  // The source end must pass the start by at least one tick, so a source range is never empty.
  QS_TRY(source_end, integer_field(entry, u"sourceEndTicks", source_start + 1, sourceTicks));
  QS_TRY(start, integer_field(entry, u"startTicks", 0, outputTicks));
  QS_TRY(duration, integer_field(entry, u"durationTicks", kFrameTicks, outputTicks));
  const Value *link = entry.find(u"linkGroup");
  // linkGroup must be present, either null or text; null leaves the clip without a group.
  if (link == nullptr || !(link->is_null() || link->is_string())) return invalid_snapshot(u"Invalid clip link group");
  if (kind != u"video" && kind != u"audio") return invalid_snapshot(u"Invalid project clip");
  // Each range check allows up to outputTicks on its own, so the clip's end is checked here; it
  // may equal the output end but not exceed it.
  if (start + duration > outputTicks) return invalid_snapshot(u"Invalid project clip");
  clip.id = std::move(id);
  clip.kind = kind == u"video" ? ClipKind::Video : ClipKind::Audio;
  clip.sourceStartTicks = source_start;
  clip.sourceEndTicks = source_end;
  clip.startTicks = start;
  clip.durationTicks = duration;
  if (link->is_string()) clip.linkGroup = link->as_string();
  clip.target = u"clip:" + clip.id;
  return clip;
}

Result<std::optional<Rect>> read_crop(const Value &document, const Source &source) {
  const Value *crop = document.find(u"crop");
  // A missing crop member is refused; only an explicit null means no crop.
  if (crop == nullptr || !(crop->is_null() || crop->is_object())) return invalid_snapshot(u"Invalid crop");
  if (crop->is_null()) return std::optional<Rect>();
  // x and y leave room for the minimum size of 2: a 1920-wide source allows x up to 1918, and x 1
  // with width 1920 still fails the bounds check below.
  QS_TRY(x, integer_field(*crop, u"x", 0, source.width - 2));
  QS_TRY(y, integer_field(*crop, u"y", 0, source.height - 2));
  QS_TRY(width, integer_field(*crop, u"width", 2, source.width));
  QS_TRY(height, integer_field(*crop, u"height", 2, source.height));
  if (x + width > source.width || y + height > source.height) return invalid_snapshot(u"Crop exceeds source bounds");
  return std::optional<Rect>(Rect{x, y, width, height});
}

// The timeline orders, gaps and look-ups of a decoded project; equal starts keep document
// order so that hit testing, drawing and focus are reproducible.
void index_project(ProjectModel &project, double durationMs) {
  const auto &clips = project.clips;
  for (size_t i = 0; i < clips.size(); ++i) {
    (clips[i].is_video() ? project.video : project.audio).push_back(i);
    // decode_project refuses duplicate ids before this runs, so neither map meets a clash.
    project.clip_by_id.emplace(clips[i].id, i);
    project.clip_by_target.emplace(clips[i].target, i);
  }
  auto by_start = [&](size_t a, size_t b) { return clips[a].startTicks < clips[b].startTicks; };
  std::stable_sort(project.video.begin(), project.video.end(), by_start);
  std::stable_sort(project.audio.begin(), project.audio.end(), by_start);

  // The sweep walks video clips in start order, and cursor holds the furthest end so far.
  // Overlapping clips leave no gap: clips at 0 to 100 and 50 to 80 leave cursor at 100.
  double cursor = 0;
  auto add_gap = [&](double start, double end) {
    ProjectGap gap{start, end, project_gap_id(start, end)};
    project.gap_by_id.emplace(gap.id, project.gaps.size());
    project.gaps.push_back(std::move(gap));
  };
  for (size_t i : project.video) {
    const ProjectClip &clip = clips[i];
    if (cursor < clip.startTicks) add_gap(cursor, clip.startTicks);
    cursor = std::max(cursor, clip.startTicks + clip.durationTicks);
  }
  // A trailing gap fills to the output end, converted back to ticks, when the last video clip ends
  // early.
  if (durationMs * kTicksPerMs > cursor) add_gap(cursor, durationMs * kTicksPerMs);
}

Result<SnapshotModel> decode_project(const Value &reply, const Value &document) {
  // Both timebases must be exactly 90000; the values are checked and otherwise unused.
  QS_TRY(timebase, integer_field(document, u"timebase", 90000, 90000));
  (void)timebase;
  QS_TRY(revision, integer_field(reply, u"revision", 0, kMaxRevision));
  QS_TRY(source, read_source(document));
  QS_TRY(plan, object_field(reply, u"plan"));
  QS_TRY(plan_timebase, integer_field(plan, u"timebase", 90000, 90000));
  (void)plan_timebase;
  QS_TRY(output_ticks, integer_field(plan, u"outputDurationTicks", kFrameTicks, kMaxOutputTicks));

  const Value *clips = document.find(u"clips");
  // An empty array and one over 4096 clips get the same message.
  if (clips == nullptr || !clips->is_array() || clips->as_array().empty() || clips->as_array().size() > kMaxClips) {
    return invalid_snapshot(u"Missing project clips");
  }
  ProjectModel project;
  project.revision = revision;
  project.sourceDurationTicks = source.durationMs * kTicksPerMs;
  std::unordered_set<std::u16string> seen;
  bool has_video = false;
  for (const Value &entry : clips->as_array()) {
    QS_TRY(clip, read_clip(entry, project.sourceDurationTicks, output_ticks));
    // A repeated id shows up as a failed insert into seen.
    if (clip.id.empty() || clip.id.size() > kMaxClipIdUnits || !seen.insert(clip.id).second) {
      return invalid_snapshot(u"Invalid project clip");
    }
    has_video = has_video || clip.is_video();
    project.clips.push_back(std::move(clip));
  }
  if (!has_video) return invalid_snapshot(u"Project needs a video clip");
  QS_TRY(crop, read_crop(document, source));
  QS_TRY(can_undo, boolean(reply, u"canUndo"));
  QS_TRY(can_redo, boolean(reply, u"canRedo"));
  QS_TRY(muted, boolean(document, u"muted"));
  // source is read again for hasAudio, which read_source does not take.
  QS_TRY(source_object, object_field(document, u"source"));
  QS_TRY(has_audio, boolean(source_object, u"hasAudio"));
  project.crop = crop;
  project.muted = muted;
  project.hasAudio = has_audio;

  SnapshotModel model;
  // A project model is untrimmed: the trim covers the whole output and one segment maps output 0
  // to duration onto itself.
  model.durationMs = output_ticks / kTicksPerMs;
  model.width = source.width;
  model.height = source.height;
  model.trimStartMs = 0;
  model.trimEndMs = model.durationMs;
  model.canUndo = can_undo;
  model.canRedo = can_redo;
  model.outputDurationMs = model.durationMs;
  model.lastSourceEndMs = model.durationMs;
  model.segments.push_back({0, model.durationMs, 0, model.durationMs});
  // Indexing runs before the move and converts the millisecond duration back to ticks for the
  // trailing gap.
  index_project(project, model.durationMs);
  model.project = std::move(project);
  return model;
}

// Runs the legacy edit plan on the document with its top-level duration set (and, when
// given, its trim replaced) and reads the plan reply back.
Result<Value> legacy_plan(const Value &document, double durationMs, const Value *trim) {
  // Works on a copy, so the caller's document is unchanged; the planner's text reply is parsed
  // back as an object.
  Value request = document;
  request.set(u"durationMs", durationMs);
  if (trim != nullptr) request.set(u"trim", *trim);
  std::u16string reply = core::legacy_document::edit_plan_text(shared::protocol::to_json(request));
  return shared::protocol::request_object(reply);
}

Result<SnapshotModel> decode_legacy(const Value &reply, const Value &document) {
  QS_TRY(source, read_source(document));
  QS_TRY(trim, object_field(document, u"trim"));
  QS_TRY(trim_start, integer_field(trim, u"startMs", 0, source.durationMs));
  QS_TRY(trim_end, integer_field(trim, u"endMs", 0, source.durationMs));

  QS_TRY(plan, legacy_plan(document, source.durationMs, nullptr));
  // A refused plan shows up through the planner's ok member, not as a read failure.
  QS_TRY(plan_ok, boolean(plan, u"ok"));
  if (!plan_ok) return invalid_snapshot(u"Invalid video editing plan");
  QS_TRY(reply_plan, object_field(reply, u"plan"));
  QS_TRY(output, integer_field(plan, u"outputDurationMs", 1, source.durationMs));
  QS_TRY(reply_output, integer_field(reply_plan, u"outputDurationMs", 1, source.durationMs));
  // The reply's output duration must equal a fresh plan of the same document.
  if (output != reply_output) return invalid_snapshot(u"Snapshot plan does not match document");

  const Value *segments = plan.find(u"segments");
  if (segments == nullptr || !segments->is_array() || segments->as_array().empty()) {
    return invalid_snapshot(u"Missing retained video segment");
  }
  SnapshotModel model;
  for (const Value &entry : segments->as_array()) {
    if (!entry.is_object()) return invalid_snapshot(u"Missing retained video segment");
    // Segments must lie inside the trim, with output positions inside the output duration.
    QS_TRY(source_start, integer_field(entry, u"sourceStartMs", trim_start, trim_end));
    QS_TRY(source_end, integer_field(entry, u"sourceEndMs", trim_start + 1, trim_end));
    QS_TRY(output_start, integer_field(entry, u"outputStartMs", 0, output));
    QS_TRY(output_end, integer_field(entry, u"outputEndMs", 1, output));
    model.segments.push_back({source_start, source_end, output_start, output_end});
  }

  // The cuts over the whole source: the same document planned without its trim.
  Object whole;
  whole.append(u"startMs", 0);
  whole.append(u"endMs", source.durationMs);
  const Value whole_trim(std::move(whole));
  QS_TRY(untrimmed, legacy_plan(document, source.durationMs, &whole_trim));
  // Cuts are the holes between the untrimmed plan's kept segments, and mark is the end of the
  // previous one. With kept 0 to 1,000 and 3,000 to 5,000 of a 10,000 ms source, the cuts are
  // 1,000 to 3,000 and 5,000 to 10,000.
  double mark = 0;
  if (const Value *kept = untrimmed.find(u"segments"); kept != nullptr && kept->is_array()) {
    for (const Value &entry : kept->as_array()) {
      // Non-object entries are skipped here, while the trimmed pass refuses them.
      if (!entry.is_object()) continue;
      QS_TRY(start, integer_field(entry, u"sourceStartMs", 0, source.durationMs));
      QS_TRY(end, integer_field(entry, u"sourceEndMs", 0, source.durationMs));
      if (start > mark) model.cuts.push_back({mark, start});
      mark = end;
    }
  }
  if (mark < source.durationMs) model.cuts.push_back({mark, source.durationMs});

  QS_TRY(can_undo, boolean(reply, u"canUndo"));
  QS_TRY(can_redo, boolean(reply, u"canRedo"));
  model.durationMs = source.durationMs;
  model.width = source.width;
  model.height = source.height;
  model.trimStartMs = trim_start;
  model.trimEndMs = trim_end;
  model.canUndo = can_undo;
  model.canRedo = can_redo;
  model.outputDurationMs = output;
  // The segment loop above refused an empty list, so back() has an element.
  model.lastSourceEndMs = model.segments.back().sourceEndMs;
  return model;
}

}  // namespace

Result<SnapshotModel> decode_snapshot(const Value &snapshot) {
  // ok must be a boolean; false ends decoding with invalid_snapshot.
  QS_TRY(ok, boolean(snapshot, u"ok"));
  if (!ok) return invalid_snapshot(u"Expected a successful core snapshot");
  QS_TRY(document, object_field(snapshot, u"document"));
  const Value *schema = document.find(u"schemaVersion");
  // Only a numeric version equal to 2 selects the project reader, so 2.0 qualifies; a missing or
  // textual version goes to the legacy reader.
  if (schema != nullptr && schema->is_number() && schema->as_number() == 2) return decode_project(snapshot, document);
  return decode_legacy(snapshot, document);
}

}  // namespace qs::features::video_editor::ui

// The view state of one video editor window (`UI`) and the snapshot it shows. Field names are
// the editor's own vocabulary (times in milliseconds unless they say ticks, positions in
// layout units), so the geometry and drawing code reads like the rules it follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qs::features::video_editor::ui {

inline constexpr double kTicksPerMs = 90;
inline constexpr double kFrameTicks = 3000;

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

enum class ClipKind : uint8_t { Video, Audio };

struct ProjectClip {
  std::u16string id;
  ClipKind kind = ClipKind::Video;
  double sourceStartTicks = 0;
  double sourceEndTicks = 0;
  double startTicks = 0;  // position on the timeline
  double durationTicks = 0;
  std::u16string linkGroup;  // empty: no group
  std::u16string target;     // the clip's control identifier, "clip:" + id

  double speed() const { return (sourceEndTicks - sourceStartTicks) / durationTicks; }
  bool is_video() const { return kind == ClipKind::Video; }
};

// An empty stretch of the video row.
struct ProjectGap {
  double startTicks = 0;
  double endTicks = 0;
  std::u16string id;  // "gap:<start>:<end>"
};

struct Segment {
  double sourceStartMs = 0;
  double sourceEndMs = 0;
  double outputStartMs = 0;
  double outputEndMs = 0;
};

struct CutRange {
  double startMs = 0;
  double endMs = 0;
};

struct ProjectModel {
  double revision = 0;
  double sourceDurationTicks = 0;
  std::vector<ProjectClip> clips;  // document order
  std::optional<Rect> crop;
  bool muted = false;
  bool hasAudio = false;

  // Derived once per snapshot, which never changes after decoding: the clips of each track
  // in timeline order (indexes into clips; equal starts keep document order), the gaps of the
  // video row and look-ups by control identifier.
  std::vector<size_t> video;
  std::vector<size_t> audio;
  std::vector<ProjectGap> gaps;
  std::unordered_map<std::u16string, size_t> clip_by_id;
  std::unordered_map<std::u16string, size_t> clip_by_target;
  std::unordered_map<std::u16string, size_t> gap_by_id;

  const std::vector<size_t> &track(ClipKind kind) const { return kind == ClipKind::Audio ? audio : video; }
};

struct SnapshotModel {
  double durationMs = 0;
  double width = 0;
  double height = 0;
  double trimStartMs = 0;
  double trimEndMs = 0;
  std::vector<CutRange> cuts;
  bool canUndo = false;
  bool canRedo = false;
  double outputDurationMs = 0;
  double lastSourceEndMs = 0;
  std::vector<Segment> segments;
  std::optional<ProjectModel> project;  // present exactly in project mode
};

// Audio peaks as a maximum tree: leaves leafBase .. leafBase + count - 1 hold the peaks, the
// leaves after them 0, and every inner node j the larger of its children 2j and 2j + 1.
struct WaveformPeaks {
  double durationMs = 0;
  int32_t count = 0;
  int32_t leafBase = 1;
  std::vector<double> tree;

  // The loudest peak of bins [first, last); 0 for an empty range.
  double loudest(int64_t first, int64_t last) const;
};

struct UI {
  SnapshotModel model;
  double width = 720;
  double height = 480;
  double scale = 1;
  bool frameReady = false;
  double trimStartMs = 0;
  double trimEndMs = 0;
  double playheadMs = 0;
  bool playing = false;
  bool mediaReady = true;
  std::u16string focusId = u"play";
  std::u16string hoverId;
  std::u16string captureId;
  double pressPlayheadMs = 0;
  std::u16string statusMessage;
  bool statusIsError = false;
  std::u16string persistenceMessage;
  bool exporting = false;
  std::u16string appearance = u"dark";
  double previewRate = 1;
  bool rateMenuOpen = false;
  double viewportStartMs = 0;
  double viewportTotalMs = 0;
  double viewportSpanMs = 0;
  bool viewportFit = true;
  std::u16string selectedGapId;
  std::u16string selectedClipId;
  bool audioTrackVisible = false;
  bool speedMenuOpen = false;
  double trimSourceStartTicks = 0;
  double trimSourceEndTicks = 0;
  double dragStartX = 0;
  double dragTicksPerUnit = 0;
  bool moveActive = false;
  double moveTargetTicks = 0;
  bool moveAllowed = true;
  bool cropMode = false;
  Rect cropRect;
  Rect cropRectBeforeDrag;
  double cropAnchorX = 0;
  double cropAnchorY = 0;
  std::optional<WaveformPeaks> waveform;

  bool project_mode() const { return model.project.has_value(); }
};

}  // namespace qs::features::video_editor::ui

// The project timeline as the editor sees it: the clips of each track in time order, the gaps
// of the video row with their identifiers, the selection, and the small numeric rules that
// input and drawing share. Operations named project_ need a session in project mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "features/video_editor/ui/model.h"

namespace qs::features::video_editor::ui {

// The clips of one track in timeline order, as a view into the project.
class TrackClips {
 public:
  TrackClips(const ProjectModel &project, ClipKind kind) : clips_(&project.clips), order_(&project.track(kind)) {}
  size_t size() const { return order_->size(); }
  bool empty() const { return order_->empty(); }
  const ProjectClip &operator[](size_t i) const { return (*clips_)[(*order_)[i]]; }

  class iterator {
   public:
    iterator(const TrackClips *list, size_t i) : list_(list), i_(i) {}
    const ProjectClip &operator*() const { return (*list_)[i_]; }
    const ProjectClip *operator->() const { return &(*list_)[i_]; }
    iterator &operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const iterator &other) const { return i_ != other.i_; }

   private:
    const TrackClips *list_;
    size_t i_;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

 private:
  const std::vector<ProjectClip> *clips_;
  const std::vector<size_t> *order_;
};

TrackClips project_clips(const UI &ui, ClipKind kind);
const std::vector<ProjectGap> &project_gaps(const UI &ui);

// "gap:<start>:<end>", each tick value truncated to a 64-bit integer (NaN as 0, saturated).
std::u16string project_gap_id(double startTicks, double endTicks);
const ProjectGap *project_gap_target(const UI &ui, std::u16string_view id);
// First clip in document order with this id, or with this control identifier ("clip:" + id).
const ProjectClip *project_clip(const UI &ui, std::u16string_view id);
const ProjectClip *project_clip_target(const UI &ui, std::u16string_view target);

// The selected clip: none while a gap is selected.
const ProjectClip *project_selected(const UI &ui);
// Selects the clip with this id and resets the trim range to its source range; none and no
// change when no clip has the id.
const ProjectClip *project_select(UI &ui, std::u16string_view id);
// Position of the clip among the video clips in timeline order, or -1.
int project_video_index(const UI &ui, std::u16string_view id);
// May the selected clip be slowed to half speed (a video clip without linked audio).
bool project_can_slow(const UI &ui);
// Whether the trim handle of the selected clip is shown: its edge lies in the visible span.
bool project_handle_visible(const UI &ui, std::u16string_view handle);

int rate_index(std::u16string_view id);
int clip_rate_index(std::u16string_view id);

// A double truncated toward zero into 32 bits: NaN gives 0, values beyond the range saturate.
int32_t truncate_int32(double value);
// The nearest frame boundary: (v / 3000 + 0.5) truncated into 32 bits, times 3000.
double snap_to_frame(double ticks);

// Source and output time of the model's retained segments (identity in project mode).
double source_to_output(const SnapshotModel &model, double ms);
double output_to_source(const SnapshotModel &model, double ms);

}  // namespace qs::features::video_editor::ui

// The two rows of the project timeline: gaps and clips with their labels, link badges and,
// on the audio row, waveform bars where no later clip covers them.
#include <algorithm>
#include <cmath>
#include <vector>

#include "features/video_editor/ui/catalogue.h"
#include "features/video_editor/ui/controls.h"
#include "features/video_editor/ui/draw.h"
#include "features/video_editor/ui/semantic.h"
#include "features/video_editor/ui/session.h"
#include "features/video_editor/ui/timeline.h"

namespace qs::features::video_editor::ui {

namespace {

// A horizontal span in layout units, lo ≤ hi.
struct Interval {
  double lo;
  double hi;
};
using Intervals = std::vector<Interval>;

// The parts of each clip's rectangle (by timeline position) that no later clip's inner part
// covers: later clips are drawn over earlier ones, and keep a 4-unit strip at each end open.
std::vector<Intervals> visible_parts(const UI &ui, const TrackClips &clips) {
  // Clips are walked from last to first. covered holds the union of the inner parts of the later
  // clips, and each clip keeps whatever of its rectangle that union leaves.
  std::vector<Intervals> parts(clips.size());
  Intervals covered;  // disjoint, sorted
  for (size_t k = clips.size(); k-- > 0;) {
    const Rect r = project_clip_rect(ui, clips[k]);
    double lo = r.x;
    const double hi = r.x + r.width;
    Intervals &visible = parts[k];
    for (const Interval &c : covered) {
      // Covered spans wholly left of the clip are skipped. The first one wholly right ends the
      // scan, because covered is sorted.
      if (lo >= c.hi) continue;
      if (hi <= c.lo) break;
      // The uncovered part before each overlapping span is kept, then lo jumps past that span.
      if (lo < c.lo) visible.push_back({lo, c.lo});
      lo = std::max(lo, c.hi);
      if (hi <= lo) break;
    }
    if (hi > lo) visible.push_back({lo, hi});

    // Example: with covered {[10, 20]}, a clip at 0 .. 30 keeps [0, 10] and [20, 30], and its
    // inner [4, 26] absorbs [10, 20], so covered becomes {[4, 26]}. A clip 8 units wide or
    // narrower covers nothing.
    Interval inner{r.x + 4, r.x + r.width - 4};
    if (!(inner.hi > inner.lo)) continue;
    Intervals merged;
    merged.reserve(covered.size() + 1);
    bool placed = false;
    for (const Interval &c : covered) {
      // Spans that overlap or touch the inner part are absorbed into it, and the merged span is
      // inserted before the first span lying to its right. This keeps covered sorted and disjoint.
      if (c.hi < inner.lo) {
        merged.push_back(c);
      } else if (c.lo > inner.hi) {
        if (!placed) merged.push_back(inner);
        placed = true;
        merged.push_back(c);
      } else {
        inner.lo = std::min(inner.lo, c.lo);
        inner.hi = std::max(inner.hi, c.hi);
      }
    }
    if (!placed) merged.push_back(inner);
    covered = std::move(merged);
  }
  return parts;
}

// Bars two canvas points apart, each as high as the loudest peak of the source it spans.
void draw_waveform(Array &commands, const UI &ui, const ProjectClip &clip, const Rect &r, const Intervals &visible) {
  // The caller draws bars only when the waveform exists.
  const WaveformPeaks &peaks = *ui.waveform;
  const Value &colour = palette(ui)[project(ui).muted ? 7 : 4];
  // Two canvas points expressed in layout units. At scale 2 the bars are 1 unit apart.
  const double n = 2 / ui.scale;
  const double x0 = r.x + n;
  const double y = r.y + 27;
  const double display = project_display_start(ui, clip);
  const double f = clip.speed();
  const double c = peaks.count;
  const double D = peaks.durationMs;
  // Maps a timeline time in milliseconds to a source time. Ticks past the display start are scaled
  // by the clip's speed, then clamped to its source range. At speed 1.25, 1,000 ms in is 1,250 ms
  // of source.
  auto source_ms = [&](double t) {
    double s = clip.sourceStartTicks + f * (t * kTicksPerMs - display);
    return std::max(clip.sourceStartTicks, std::min(clip.sourceEndTicks, s)) / kTicksPerMs;
  };
  for (const Interval &part : visible) {
    const double e = std::min(r.x + r.width - n, part.hi);
    // k starts at the first grid point inside the part, so every part shares one grid from x0.
    // Bars stop n units before the clip's right edge.
    for (double k = std::max(0.0, std::ceil((part.lo - x0) / n));; ++k) {
      const double x = x0 + n * k;
      if (!(x < e)) break;
      const double s0 = source_ms(project_time(ui, x));
      const double s1 = source_ms(project_time(ui, std::min(x + n, r.x + r.width)));
      double p = 0;
      // Nothing is looked up when the span is empty, at or before zero, or starts past the
      // waveform's duration.
      if (!(s1 <= 0 || s1 <= s0 || s0 >= D)) {
        // Example: with 100 bins over 10,000 ms, a span 1,234 .. 1,250 gives bins 12 .. 13, which
        // is just bin 12.
        const double i0 = std::floor(std::max(0.0, std::min(c - 1, s0 / D * c)));
        const double i1 = std::ceil(std::max(0.0, std::min(c, s1 / D * c)));
        if (i0 < i1) p = peaks.loudest(static_cast<int64_t>(i0), static_cast<int64_t>(i1));
      }
      // p = 0.25 gives 6 units each side of the centre line. Silence still draws a 0.5 unit mark.
      const double h = std::max(0.5, 12 * std::sqrt(p));
      draw_line(commands, ui, colour, x, y - h, x, y + h, 1);
    }
  }
}

// Only selected or hovered gaps are painted, but every gap wider than zero gets a semantic button
// carrying its selected state.
void draw_gaps(Array &commands, Array &semantics, const UI &ui) {
  const Palette &colours = palette(ui);
  for (const ProjectGap &gap : project_gaps(ui)) {
    const Rect r = project_interval_rect(ui, ClipKind::Video, gap.startTicks, gap.endTicks);
    if (!(r.width > 0)) continue;
    const bool selected = gap.id == ui.selectedGapId;
    if (selected) {
      draw_rect(commands, ui, r, colours[9], colours[15], 2);
    } else if (gap.id == ui.hoverId) {
      draw_rect(commands, ui, r, colours[9], colours[2], 2);
    }
    semantics.push_back(semantic(ui, gap.id, u"button", selected, r, gap_enabled(ui, r)));
  }
}

}  // namespace

void project_draw_row(Array &commands, Array &semantics, const UI &ui, ClipKind kind) {
  const Palette &colours = palette(ui);
  const bool audio_row = kind == ClipKind::Audio;
  const Rect row = project_track(ui, kind);
  draw_text(commands, ui, {40, row.y, 30, row.height}, audio_row ? u"A1" : u"V1", colours[5], u"medium", u"left", 11);
  draw_rect(commands, ui, row, colours[17], Value(), 4);
  if (!audio_row) draw_gaps(commands, semantics, ui);

  const TrackClips clips = project_clips(ui, kind);
  std::vector<Intervals> visible;
  // visible is filled only for the audio row, and it is read only there.
  if (audio_row) visible = visible_parts(ui, clips);
  // A waveform with no bins draws no bars, and the labels keep their full-height placement.
  const bool peaks = ui.waveform && ui.waveform->count > 0;
  // While a gap is selected, no clip counts as selected.
  const ProjectClip *selected = ui.selectedGapId.empty() ? project_clip(ui, ui.selectedClipId) : nullptr;
  const bool moving_shown = ui.moveActive && selected != nullptr;

  for (size_t k = 0; k < clips.size(); ++k) {
    const ProjectClip &clip = clips[k];
    const Rect r = project_clip_rect(ui, clip);
    if (!(r.width > 0)) continue;
    // During a move, the selected clip and every clip in its link group are shown as moving. Their
    // outline turns to index 7 when the move is not allowed.
    const bool moving = moving_shown && (clip.id == selected->id ||
                                         (!selected->linkGroup.empty() && clip.linkGroup == selected->linkGroup));
    const bool unselected = !ui.selectedGapId.empty() || (clip.id != ui.selectedClipId && !moving);
    const size_t outline = moving && !ui.moveAllowed ? 7 : unselected ? 19 : 15;
    draw_rect(commands, ui, r, colours[unselected ? 18 : 10], colours[outline], 3);
    // Bars are drawn only on audio clips at least 4 canvas points wide.
    if (audio_row && !clip.is_video() && r.width * ui.scale >= 4 && peaks) {
      draw_waveform(commands, ui, clip, r, visible[k]);
    }
    if (r.width > 48) {
      std::u16string label(u"#");
      label.append(clip_number(clip)).append(u" · ").append(clip_rate_label(clip));
      // With bars, the label shrinks to a 14-unit strip at the top so it stays clear of them.
      const double h = audio_row && peaks ? 14 : r.height;
      draw_text(commands, ui, {r.x + 8, r.y, r.width - 16, h}, std::move(label), colours[4], u"medium", u"left", 11);
    }
    // Two overlapping small boxes near the right edge mark a linked clip. They are raised to 3
    // from the top when bars are drawn.
    if (!clip.linkGroup.empty() && r.width > 130) {
      const double t = audio_row && peaks ? 3 : 10;
      draw_rect(commands, ui, {r.x + r.width - 25, r.y + t, 10, 7}, colours[18], colours[5], 2);
      draw_rect(commands, ui, {r.x + r.width - 19, r.y + t + 3, 10, 7}, colours[18], colours[5], 2);
    }
    // Clips skipped for zero width get no semantic node.
    semantics.push_back(semantic(ui, clip.target, u"button", !unselected, r, clip_enabled(ui, clip, r)));
  }
}

}  // namespace qs::features::video_editor::ui

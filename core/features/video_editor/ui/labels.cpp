// The Chinese labels of the editor's controls, as the accessibility entries and tooltips
// show them. Most depend on the identifier alone; a few follow the state they describe.
#include <string>
#include <unordered_map>

#include "features/video_editor/ui/catalogue.h"
#include "features/video_editor/ui/draw.h"
#include "features/video_editor/ui/input.h"
#include "features/video_editor/ui/session.h"
#include "features/video_editor/ui/timeline.h"

namespace qs::features::video_editor::ui {

namespace {

// Labels that follow the state, each computed by its own rule below.
enum class Dynamic {
  // None means the entry's text is used as it is; dynamic_label returns an empty string for it.
  None,
  Play,
  Export,
  PreviewRate,
  Playhead,
  Remove,
  AudioToggle,
  Mute,
  CropApply,
  CropReset,
  Speed,
};

// Entries with a rule leave text empty; semantic_label reads text only when rule is None.
struct Label {
  Dynamic rule = Dynamic::None;
  std::u16string_view text;  // the label when there is no rule
};

const Label *fixed_label(std::u16string_view id) {
  // Built once on first use and never freed, so the returned pointers stay valid for the rest of
  // the program; keys and texts view string literals.
  static const auto *kLabels = new std::unordered_map<std::u16string_view, Label>{
      {u"start", {Dynamic::None, u"起点（Home）"}},
      {u"backward", {Dynamic::None, u"后退"}},
      {u"play", {Dynamic::Play, {}}},
      {u"forward", {Dynamic::None, u"前进"}},
      {u"end", {Dynamic::None, u"终点（End）"}},
      {u"undo", {Dynamic::None, u"撤销"}},
      {u"redo", {Dynamic::None, u"重做"}},
      {u"export", {Dynamic::Export, {}}},
      {u"preview-rate", {Dynamic::PreviewRate, {}}},
      {u"preview-rate-menu", {Dynamic::None, u"预览速度"}},
      {u"project-speed-menu", {Dynamic::None, u"片段实际速度"}},
      {u"trim-start", {Dynamic::None, u"裁剪起点"}},
      {u"trim-end", {Dynamic::None, u"裁剪终点"}},
      {u"playhead", {Dynamic::Playhead, {}}},
      {u"project-split", {Dynamic::None, u"在播放头处切分片段"}},
      {u"project-remove", {Dynamic::Remove, {}}},
      {u"project-move-earlier", {Dynamic::None, u"片段向前移动一位"}},
      {u"project-move-later", {Dynamic::None, u"片段向后移动一位"}},
      {u"project-offset-earlier", {Dynamic::None, u"独立音频向左偏移"}},
      {u"project-offset-later", {Dynamic::None, u"独立音频向右偏移"}},
      {u"project-unlink", {Dynamic::None, u"解除音视频关联"}},
      {u"project-audio-toggle", {Dynamic::AudioToggle, {}}},
      {u"project-mute", {Dynamic::Mute, {}}},
      {u"project-crop", {Dynamic::None, u"裁剪画面；在预览中拖框，应用后影响整个成片"}},
      {u"project-crop-apply", {Dynamic::CropApply, {}}},
      {u"project-crop-cancel", {Dynamic::None, u"取消画面裁剪（Esc）"}},
      {u"project-crop-reset", {Dynamic::CropReset, {}}},
      {u"project-crop-region", {Dynamic::None, u"裁剪框；拖动重新框选，方向键移动，Shift 加方向键调整大小，Enter 应用"}},
      {u"project-zoom-out", {Dynamic::None, u"缩小时间轴"}},
      {u"project-zoom-in", {Dynamic::None, u"放大时间轴"}},
      {u"project-zoom-fit", {Dynamic::None, u"适应全部成片"}},
      {u"project-speed", {Dynamic::Speed, {}}},
      {u"project-trim-start", {Dynamic::None, u"片段源起点"}},
      {u"project-trim-end", {Dynamic::None, u"片段源终点"}},
  };
  auto it = kLabels->find(id);
  return it == kLabels->end() ? nullptr : &it->second;
}

std::u16string dynamic_label(const UI &ui, Dynamic rule) {
  switch (rule) {
    case Dynamic::None:
      break;
    case Dynamic::Play:
      return ui.playing ? u"暂停（空格）" : u"播放（空格）";
    case Dynamic::Export:
      return ui.exporting ? u"正在保存视频…" : u"保存视频";
    case Dynamic::PreviewRate:
      return u"预览速度 " + rate_label(ui.previewRate) + u"，仅影响观看";
    case Dynamic::Playhead:
      return ui.project_mode() ? u"成片播放位置" : u"原片播放位置";
    case Dynamic::Remove:
      return ui.selectedGapId.empty() ? u"删除片段；Shift+Delete 删除并合拢" : u"删除空隙并合拢";
    case Dynamic::AudioToggle:
      return ui.audioTrackVisible ? u"收起音轨" : u"展开音轨";
    case Dynamic::Mute: {
      const ProjectModel &p = project(ui);
      // Without audio this label is used whatever the muted flag says.
      if (!p.hasAudio) return u"素材没有音频";
      return p.muted ? u"恢复成片声音" : u"静音成片";
    }
    case Dynamic::CropApply:
      // The same 2×2 minimum that the crop keys keep.
      return ui.cropRect.width >= 2 && ui.cropRect.height >= 2 ? u"应用画面裁剪（Enter）"
                                                                : u"请拖出至少 2×2 像素的裁剪框";
    case Dynamic::CropReset:
      return project(ui).crop ? u"恢复完整画面，可撤销" : u"当前已是完整画面";
    case Dynamic::Speed: {
      const ProjectClip *clip = project_selected(ui);
      // With no selected clip the label names no speed.
      if (clip == nullptr) return u"片段速度，改变成片时长";
      return u"片段速度 " + clip_rate_label(*clip) + u"，改变成片时长";
    }
  }
  return {};
}

// "视频片段 2，1.25×，已关联"; an audio clip also tells whether its waveform is there.
std::u16string clip_label(const UI &ui, const ProjectClip &clip) {
  std::u16string label = clip.is_video() ? u"视频" : u"音频";
  label += project_clip_label(clip);
  label += u"，";
  label += clip_rate_label(clip);
  label += clip.linkGroup.empty() ? u"，独立" : u"，已关联";
  if (!clip.is_video()) {
    // A missing waveform reads as still being generated, and one with a count of zero as
    // unavailable; video clips get neither.
    if (!ui.waveform) {
      label += u"，正在生成波形";
    } else if (ui.waveform->count == 0) {
      label += u"，波形不可用";
    }
  }
  return label;
}

}  // namespace

std::u16string semantic_label(const UI &ui, std::u16string_view id) {
  if (const Label *label = fixed_label(id)) {
    // Lookup order: the fixed table, then preview-rate identifiers, then clip-rate identifiers,
    // then clips and gaps, which are looked up only in project mode. Anything else has no label.
    return label->rule == Dynamic::None ? std::u16string(label->text) : dynamic_label(ui, label->rule);
  }
  if (int i = rate_index(id); i >= 0) {
    return u"预览速度 " + rate_label(preview_rates[static_cast<size_t>(i)]) + u"，仅影响观看";
  }
  if (int i = clip_rate_index(id); i >= 0) {
    // Clip speeds take their values from preview_rates by the same index. Index 0 is marked
    // unsupported when project_can_slow is false.
    const bool unsupported = i == 0 && !project_can_slow(ui);
    return u"片段实际速度 " + rate_label(preview_rates[static_cast<size_t>(i)]) +
           (unsupported ? u"，有声慢放暂不支持" : u"，改变成片时长");
  }
  if (!ui.project_mode()) return {};
  if (const ProjectClip *clip = project_clip_target(ui, id)) return clip_label(ui, *clip);
  if (const ProjectGap *gap = project_gap_target(ui, id)) {
    // Gap bounds go from ticks to milliseconds for fine_time; at the tests' 180 ticks per ms,
    // gap:180000:360000 reads 1000 to 2000 ms.
    return u"空隙 " + fine_time(gap->startTicks / kTicksPerMs) + u" – " + fine_time(gap->endTicks / kTicksPerMs);
  }
  return {};
}

}  // namespace qs::features::video_editor::ui

// The accessibility labels: exact texts, the states they follow and the clip and gap labels.
#include <functional>

#include "features/video_editor/ui/input.h"
#include "features/video_editor/ui/test_support.h"

namespace qs::features::video_editor::ui::testing {
namespace {

class Labels : public VideoUITest {};

// Each case changes the opened state once and reads one label. The state is restored afterwards,
// so no case sees another's change. For example, "project-speed" still reads 1× after the case
// that selects v2.
TEST_F(Labels, FollowTheirState) {
  // A gap 0..90,000, v1 at speed 1, v2 at 1.25 linked to a2, and the independent a4.
  Project p{{{"v1", "video", 0, 90000, 90000, 90000, ""},
             {"v2", "video", 0, 112500, 180000, 90000, "g"},
             {"a2", "audio", 0, 112500, 180000, 90000, "g"},
             {"a4", "audio", 0, 90000, 270000, 90000, ""}},
            900000, 10000};
  // With audio present, the unchanged mute label is the plain one. Only the case that clears
  // hasAudio reaches the no-audio text.
  p.hasAudio = true;
  // The cases change this reference in place, so they act on the live state behind the opened
  // handle, and semantic_label reads that same state.
  UI &ui = state(open_project(p));
  // set applies the case's change, id names the control, and label is the exact expected text. An
  // empty label means the id gets no label.
  const struct {
    std::function<void(UI &)> set;
    std::u16string id;
    std::u16string label;
  } cases[] = {
      {[](UI &) {}, u"play", u"播放（空格）"},
      {[](UI &u) { u.playing = true; }, u"play", u"暂停（空格）"},
      {[](UI &) {}, u"export", u"保存视频"},
      {[](UI &u) { u.exporting = true; }, u"export", u"正在保存视频…"},
      {[](UI &u) { u.previewRate = 1.5; }, u"preview-rate", u"预览速度 1.5×，仅影响观看"},
      {[](UI &) {}, u"rate-3", u"预览速度 3×，仅影响观看"},
      {[](UI &) {}, u"start", u"起点（Home）"},
      {[](UI &) {}, u"playhead", u"成片播放位置"},
      {[](UI &) {}, u"project-remove", u"删除片段；Shift+Delete 删除并合拢"},
      {[](UI &u) { u.selectedGapId = u"gap:0:90000"; }, u"project-remove", u"删除空隙并合拢"},
      {[](UI &u) { u.cropRect = {0, 0, 1.9, 100}; }, u"project-crop-apply", u"请拖出至少 2×2 像素的裁剪框"},
      {[](UI &u) { u.cropRect = {0, 0, 2, 2}; }, u"project-crop-apply", u"应用画面裁剪（Enter）"},
      {[](UI &) {}, u"project-crop-reset", u"当前已是完整画面"},
      {[](UI &u) { u.model.project->crop = Rect{0, 0, 2, 2}; }, u"project-crop-reset", u"恢复完整画面，可撤销"},
      {[](UI &) {}, u"project-mute", u"静音成片"},
      {[](UI &u) { u.model.project->muted = true; }, u"project-mute", u"恢复成片声音"},
      {[](UI &u) { u.model.project->hasAudio = false; }, u"project-mute", u"素材没有音频"},
      {[](UI &u) { u.audioTrackVisible = true; }, u"project-audio-toggle", u"收起音轨"},
      {[](UI &) {}, u"project-audio-toggle", u"展开音轨"},
      {[](UI &) {}, u"project-speed", u"片段速度 1×，改变成片时长"},
      {[](UI &u) { u.selectedClipId = u"v2"; }, u"project-speed", u"片段速度 1.25×，改变成片时长"},
      {[](UI &u) { u.selectedGapId = u"gap:0:90000"; }, u"project-speed", u"片段速度，改变成片时长"},
      {[](UI &) {}, u"clip-rate-0.5", u"片段实际速度 0.5×，改变成片时长"},
      {[](UI &u) { u.selectedClipId = u"v2"; }, u"clip-rate-0.5", u"片段实际速度 0.5×，有声慢放暂不支持"},
      {[](UI &u) { u.selectedClipId = u"v2"; }, u"clip-rate-2", u"片段实际速度 2×，改变成片时长"},
      {[](UI &) {}, u"project-crop", u"裁剪画面；在预览中拖框，应用后影响整个成片"},
      {[](UI &) {}, u"project-crop-region", u"裁剪框；拖动重新框选，方向键移动，Shift 加方向键调整大小，Enter 应用"},
      {[](UI &) {}, u"clip:v2", u"视频片段 2，1.25×，已关联"},
      {[](UI &) {}, u"clip:a4", u"音频片段 4，1×，独立，正在生成波形"},
      {[](UI &u) { u.waveform = WaveformPeaks{}; }, u"clip:a4", u"音频片段 4，1×，独立，波形不可用"},
      {[](UI &u) { u.waveform = WaveformPeaks{10000, 1, 1, {0, 0.5}}; }, u"clip:a4", u"音频片段 4，1×，独立"},
      {[](UI &) {}, u"gap:0:90000", u"空隙 00:00.000 – 00:01.000"},
      {[](UI &) {}, u"gap:0:1", u""},
      {[](UI &) {}, u"Play", u""},
  };
  // The last two cases show that an unknown gap range and a differently cased id both give an
  // empty label rather than a near match.
  for (const auto &c : cases) {
    // The whole UI is copied, including the model's project, so changes to the project's crop,
    // muted or hasAudio are undone along with the view fields.
    UI saved = ui;
    c.set(ui);
    // On failure, the message prints the id and the label actually produced in UTF-8, so the
    // drifted text can be read directly.
    EXPECT_EQ(semantic_label(ui, c.id), c.label) << utf8(c.id) << " -> " << utf8(semantic_label(ui, c.id));
    ui = saved;
  }

  // A legacy document with an empty removed-range list. Its state has no project, so labels come
  // from the legacy rules.
  int32_t legacy = open(legacy_source(10000, 0, 10000, "[]", 10000));
  ASSERT_GE(legacy, 0);
  // The same playhead id gets a different text in legacy mode. Clip ids give nothing because there
  // are no project clips to name.
  EXPECT_EQ(semantic_label(state(legacy), u"playhead"), u"原片播放位置");
  EXPECT_EQ(semantic_label(state(legacy), u"trim-end"), u"裁剪终点");
  EXPECT_EQ(semantic_label(state(legacy), u"clip:v1"), u"");
}

}  // namespace
}  // namespace qs::features::video_editor::ui::testing

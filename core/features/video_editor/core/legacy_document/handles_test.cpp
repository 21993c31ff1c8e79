/*
 * Exercises the handle layer end to end against real sessions. Each test starts from a reset core
 * state, so numbering starts again at session 0, handle 1. The cases cover handle numbering and
 * open failures, edit results with their kept failure texts, the crop fallback to the whole frame,
 * neutral answers for closed and unknown handles, and the last session number that still fits a
 * handle.
 */
#include "features/video_editor/core/legacy_document/handles.h"

#include <gtest/gtest.h>

#include "features/video_editor/core/legacy_document/session.h"
#include "runtime/state.h"

namespace qs::features::video_editor::core::legacy_document {
namespace {

class LegacyHandles : public ::testing::Test {
 protected:
  // The handle values asserted below depend on numbering starting again at session 0.
  void SetUp() override { runtime::reset_core_state(); }
};

TEST_F(LegacyHandles, OpenAnswersSessionPlusOneAndKeepsOpenFailuresUnderZero) {
  EXPECT_EQ(native_video_open(10000, 1920, 1080, 1), 1);
  EXPECT_EQ(native_video_open(10000, 1920, 1080, 0), 2);

  // has_audio 2 is refused by the handle layer itself, while durationMs 0 is refused by
  // video_open.
  EXPECT_EQ(native_video_open(10000, 1920, 1080, 2), 0);
  EXPECT_EQ(native_video_error(0), u"has_audio 必须为 0 或 1");
  EXPECT_EQ(native_video_open(10000, 1920, 1080, -1), 0);
  EXPECT_EQ(native_video_open(0, 1920, 1080, 1), 0);
  EXPECT_EQ(native_video_error(0), u"durationMs must be an integer between 1 and 604800000");
  EXPECT_EQ(native_video_resume(10000, 1920, 1080, 1, uR"({"schemaVersion":2})"), 0);
  EXPECT_EQ(native_video_error(0), u"schemaVersion must be an integer between 1 and 1");
  // A negative handle reads the failure kept under 0.
  EXPECT_EQ(native_video_error(-5), u"schemaVersion must be an integer between 1 and 1");

  int32_t resumed = native_video_resume(
      10000, 1920, 1080, 1,
      uR"({"schemaVersion":1,"trim":{"startMs":1000,"endMs":9000},"cuts":[{"startMs":3000,"endMs":5000}],"muted":false,"preset":"share"})");
  // Two sessions were opened before, so this is session 2, handle 3; the refused opens took no
  // numbers.
  EXPECT_EQ(resumed, 3);
  EXPECT_EQ(native_video_error(0), u"");  // a successful open forgets the last open failure
  // A trim of 1000 to 9000 minus a cut of 3000 to 5000 leaves 8000 - 2000 = 6000 ms of output.
  EXPECT_EQ(native_video_duration(resumed), 6000);
  EXPECT_EQ(native_video_segment_count(resumed), 2);
  // Source 1000 to 3000 plays at 0 to 2000, and source 5000 to 9000 plays at 2000 to 6000.
  const int32_t expected[2][4] = {{1000, 3000, 0, 2000}, {5000, 9000, 2000, 6000}};
  for (int32_t index = 0; index < 2; ++index) {
    for (int32_t field = 0; field < 4; ++field) {
      EXPECT_EQ(native_video_segment_value(resumed, index, field), expected[index][field]);
    }
  }
  // Field 4, index -1 and index 2 are each just outside their ranges.
  EXPECT_EQ(native_video_segment_value(resumed, 0, 4), -1);
  EXPECT_EQ(native_video_segment_value(resumed, -1, 0), -1);
  EXPECT_EQ(native_video_segment_value(resumed, 2, 0), -1);
}

TEST_F(LegacyHandles, EditsAnswerOneOrZeroAndTheLastFailureSinceTheLastSuccess) {
  int32_t handle = native_video_open(10000, 1920, 1080, 1);
  EXPECT_EQ(native_video_trim(0, 0, 100), 0);
  EXPECT_EQ(native_video_error(0), u"视频编辑会话已关闭");
  // handle + 1 names no live session, so the refusal is kept under that handle rather than under
  // 0.
  EXPECT_EQ(native_video_trim(handle + 1, 0, 100), 0);
  EXPECT_EQ(native_video_error(handle + 1), u"视频编辑会话已关闭");

  // An equal start and end is refused by the session, and its text is kept under the handle.
  EXPECT_EQ(native_video_trim(handle, 5000, 5000), 0);
  EXPECT_EQ(native_video_error(handle), u"起点必须早于终点");
  EXPECT_EQ(native_video_trim(handle, 1000, 9000), 1);
  EXPECT_EQ(native_video_error(handle), u"");
  EXPECT_EQ(native_video_edit_value(handle, 0), 1000);
  EXPECT_EQ(native_video_edit_value(handle, 1), 9000);

  EXPECT_EQ(native_video_cut(handle, 2000, 3000), 1);
  EXPECT_EQ(native_video_cut(handle, 4000, 5000), 1);
  EXPECT_EQ(native_video_edit_value(handle, 5), 2);
  // The trim of 8000 ms minus two cuts of 1000 ms each leaves 6000 ms.
  EXPECT_EQ(native_video_duration(handle), 6000);
  EXPECT_EQ(native_video_clear_cuts(handle), 1);
  EXPECT_EQ(native_video_edit_value(handle, 5), 0);

  const std::u16string before = native_video_snapshot(handle);
  EXPECT_EQ(native_video_mute(handle, 2), 0);
  EXPECT_EQ(native_video_error(handle), u"muted 必须为 0 或 1");
  // A refused mute leaves the document text unchanged.
  EXPECT_EQ(native_video_snapshot(handle), before);
  EXPECT_EQ(native_video_mute(-3, 2), 0);
  EXPECT_EQ(native_video_error(0), u"muted 必须为 0 或 1");
  EXPECT_EQ(native_video_mute(handle, 1), 1);
  EXPECT_EQ(native_video_edit_value(handle, 2), 1);

  // The earlier trim, cut and mute edits pushed history, so undo is available and redo is not.
  EXPECT_EQ(native_video_edit_value(handle, 3), 1);
  EXPECT_EQ(native_video_edit_value(handle, 4), 0);
  // Undo reverts only the last step, the mute, and makes redo available.
  EXPECT_EQ(native_video_undo(handle), 1);
  EXPECT_EQ(native_video_edit_value(handle, 2), 0);
  EXPECT_EQ(native_video_edit_value(handle, 4), 1);
  EXPECT_EQ(native_video_redo(handle), 1);
  EXPECT_EQ(native_video_edit_value(handle, 2), 1);
  EXPECT_EQ(native_video_edit_value(handle, 6), -1);

  // Reset restores the default trim, cuts and muted flag, so the whole 10000 ms plays, unmuted.
  EXPECT_EQ(native_video_reset(handle), 1);
  EXPECT_EQ(native_video_duration(handle), 10000);
  EXPECT_EQ(native_video_edit_value(handle, 2), 0);
}

TEST_F(LegacyHandles, CropValuesFallBackToTheWholeFrame) {
  int32_t handle = native_video_open(10000, 1920, 1080, 0);
  EXPECT_EQ(native_video_crop(handle, 100, 50, 640, 360), 1);
  const int32_t cropped[] = {100, 50, 640, 360};
  for (int32_t field = 0; field < 4; ++field) EXPECT_EQ(native_video_crop_value(handle, field), cropped[field]);
  // An x of 1919 on a 1920-wide frame leaves no room for a width of 2; the refusal names the
  // allowed range.
  EXPECT_EQ(native_video_crop(handle, 1919, 0, 2, 2), 0);
  EXPECT_EQ(native_video_error(handle), u"x must be an integer between 0 and 1918");
  EXPECT_EQ(native_video_reset_crop(handle), 1);
  const int32_t whole[] = {0, 0, 1920, 1080};
  // After the crop reset, x and y read 0, and width and height come from the source.
  for (int32_t field = 0; field < 4; ++field) EXPECT_EQ(native_video_crop_value(handle, field), whole[field]);
  EXPECT_EQ(native_video_crop_value(handle, 4), -1);
}

TEST_F(LegacyHandles, ClosedAndUnknownHandlesAnswerTheirNeutralValues) {
  int32_t handle = native_video_open(10000, 1920, 1080, 1);
  EXPECT_EQ(native_video_trim(handle, 9, 9), 0);
  native_video_close(handle);
  EXPECT_EQ(native_video_error(handle), u"");  // closing forgets the kept failure
  // A second close, and closes of 0 and -1, must be ignored without effect.
  native_video_close(handle);
  native_video_close(0);
  native_video_close(-1);
  EXPECT_FALSE(video_sessions().contains(handle - 1));
  // Neutral answers: 0 for duration and segment count, -1 for value getters, and an empty
  // snapshot.
  for (int32_t gone : {handle, 0, -1, 99}) {
    EXPECT_EQ(native_video_duration(gone), 0);
    EXPECT_EQ(native_video_segment_count(gone), 0);
    EXPECT_EQ(native_video_segment_value(gone, 0, 0), -1);
    EXPECT_EQ(native_video_edit_value(gone, 3), -1);
    EXPECT_EQ(native_video_crop_value(gone, 0), -1);
    EXPECT_EQ(native_video_snapshot(gone), u"");
  }
  // After close, edits meet unknown_session, and its text is kept under the closed handle.
  EXPECT_EQ(native_video_undo(handle), 0);
  EXPECT_EQ(native_video_error(handle), u"视频编辑会话已关闭");
}

TEST_F(LegacyHandles, LastSessionNumberStillMakesAHandle) {
  // Presetting the counter to 2147483646 makes the next handle INT32_MAX; the open after that
  // finds the number space used up.
  video_sessions().preset_counter_for_testing(2147483646);
  EXPECT_EQ(native_video_open(10000, 1920, 1080, 1), 2147483647);
  EXPECT_EQ(native_video_duration(2147483647), 10000);
  EXPECT_EQ(native_video_open(10000, 1920, 1080, 1), 0);
  EXPECT_EQ(native_video_error(0), u"Session space exhausted");
}

}  // namespace
}  // namespace qs::features::video_editor::core::legacy_document

// The legacy video document, its plans and sessions through the public interface.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "blackbox.h"

using namespace blackbox;

namespace {

// The helpers turn UTF-16 views into CoreStrings, call the video interface, copy the reply with
// take and release their inputs.
class LegacyVideo : public ::testing::Test {
 protected:
  void SetUp() override { core_init(); }

  static std::u16string open(std::u16string_view source, std::u16string_view draft) {
    CoreString s = text(source);
    CoreString d = text(draft);
    std::u16string reply = take(video_open(s, d));
    core_release(d);
    core_release(s);
    return reply;
  }
  static std::u16string command(int32_t session, std::u16string_view json) {
    CoreString c = text(json);
    std::u16string reply = take(video_command(session, c));
    core_release(c);
    return reply;
  }
  static bool has(const std::u16string &reply, std::u16string_view part) {
    return reply.find(part) != std::u16string::npos;
  }
};

// A 6-second, 640 by 480 source with audio, opened for the session tests.
const char16_t kSource[] = u"{\"durationMs\":6000,\"width\":640,\"height\":480,\"hasAudio\":true}";

TEST_F(LegacyVideo, EditPlanKeepsTheTrimLessTheCuts) {
  // Trim 1000 to 9000 less cut 3000 to 5000 keeps 1000 to 3000 as output 0 to 2000, and 5000 to
  // 9000 as output 2000 to 6000, so the output lasts 6000.
  EXPECT_EQ(call(edit_plan, u"{\"durationMs\":10000,\"trim\":{\"startMs\":1000,\"endMs\":9000},"
                            u"\"cut\":{\"startMs\":3000,\"endMs\":5000}}"),
            u"{\"ok\":true,\"segments\":["
            u"{\"sourceStartMs\":1000,\"sourceEndMs\":3000,\"outputStartMs\":0,\"outputEndMs\":2000},"
            u"{\"sourceStartMs\":5000,\"sourceEndMs\":9000,\"outputStartMs\":2000,\"outputEndMs\":6000}],"
            u"\"outputDurationMs\":6000}");
  // A cut covering the whole trim leaves nothing and is refused as empty_output.
  EXPECT_EQ(call(edit_plan, u"{\"durationMs\":10000,\"trim\":{\"startMs\":1000,\"endMs\":9000},"
                            u"\"cut\":{\"startMs\":500,\"endMs\":9500}}"),
            u"{\"ok\":false,\"error\":{\"code\":\"empty_output\",\"message\":\"至少保留一段内容\"}}");
  std::u16string cuts;
  for (int i = 0; i < 100; ++i) cuts += std::u16string(i ? u"," : u"") + u"{\"startMs\":1,\"endMs\":2}";
  // One hundred entries in the cuts array exceed the limit of 99 named in the error message.
  EXPECT_EQ(call(edit_plan, u"{\"durationMs\":10000,\"trim\":{\"startMs\":0,\"endMs\":10000},\"cuts\":[" + cuts + u"]}"),
            u"{\"ok\":false,\"error\":{\"code\":\"invalid_input\",\"message\":\"最多支持 99 个删除区间\"}}");
}

TEST_F(LegacyVideo, ExportProfileFigures) {
  EXPECT_EQ(call(export_profile, u"{\"durationMs\":60000,\"width\":1920,\"height\":1080,\"preset\":\"share\",\"hasAudio\":true}"),
            u"{\"ok\":true,\"videoBitrateKbps\":2074,\"audioBitrateKbps\":96,\"maxWidth\":1280,"
            u"\"estimatedBytes\":17088750,\"fitsTarget\":true}");
  // Ten times the duration lowers the video bitrate to 250, and the estimate no longer fits the
  // target.
  EXPECT_EQ(call(export_profile, u"{\"durationMs\":600000,\"width\":1920,\"height\":1080,\"preset\":\"share\",\"hasAudio\":true}"),
            u"{\"ok\":true,\"videoBitrateKbps\":250,\"audioBitrateKbps\":96,\"maxWidth\":1280,"
            u"\"estimatedBytes\":27247500,\"fitsTarget\":false}");
  EXPECT_EQ(call(export_profile, u"{\"durationMs\":60000,\"width\":1920,\"height\":1080,\"preset\":\"quality\",\"hasAudio\":true}"),
            u"{\"ok\":true,\"videoBitrateKbps\":6221,\"audioBitrateKbps\":160,\"maxWidth\":1920,"
            u"\"estimatedBytes\":50250375,\"fitsTarget\":true}");
  // Only share and quality are accepted presets.
  EXPECT_EQ(call(export_profile, u"{\"durationMs\":60000,\"width\":1920,\"height\":1080,\"preset\":\"best\",\"hasAudio\":true}"),
            u"{\"ok\":false,\"error\":{\"code\":\"invalid_input\",\"message\":\"preset must be share or quality\"}}");
}

TEST_F(LegacyVideo, TimelineHelpers) {
  // With trim 1000 to 9000 and 500 as the last argument, moving the start to 8700 stops at 8500,
  // 500 before the end, and -20 clamps to 0.
  EXPECT_EQ(video_timeline_trim_boundary(0, 8700, 1000, 9000, 10000, 500), 8500);
  EXPECT_EQ(video_timeline_trim_boundary(0, -20, 1000, 9000, 10000, 500), 0);
  // Moving the end to 1200 stops at 1500, 500 after the start, and 12000 clamps to the duration
  // 10000; a fractional start gives NaN.
  EXPECT_EQ(video_timeline_trim_boundary(1, 1200, 1000, 9000, 10000, 500), 1500);
  EXPECT_EQ(video_timeline_trim_boundary(1, 12000, 1000, 9000, 10000, 500), 10000);
  EXPECT_TRUE(std::isnan(video_timeline_trim_boundary(0, 5000, 1000.5, 9000, 10000, 500)));
  EXPECT_EQ(video_timeline_tick_step(10000, 800, 60), 1000);
  EXPECT_EQ(video_timeline_tick_step(1, 10, 10), 1);
  EXPECT_EQ(video_timeline_tick_step(25, 10, 1), 5);
  EXPECT_TRUE(std::isnan(video_timeline_tick_step(0, 10, 1)));
  // Time 4000 is (300 minus 100) over 400 of 8000, and x 300 is 100 plus 4000 over 8000 of 400;
  // results clamp to 0 and 500, and a zero width or NaN time gives NaN.
  EXPECT_EQ(video_timeline_time_for_x(300, 8000, 100, 400), 4000);
  EXPECT_EQ(video_timeline_x_for_time(4000, 8000, 100, 400), 300);
  EXPECT_EQ(video_timeline_time_for_x(0, 8000, 100, 400), 0);
  EXPECT_EQ(video_timeline_x_for_time(9000, 8000, 100, 400), 500);
  EXPECT_TRUE(std::isnan(video_timeline_time_for_x(300, 8000, 100, 0)));
  EXPECT_TRUE(std::isnan(video_timeline_x_for_time(std::nan(""), 8000, 100, 400)));
}

TEST_F(LegacyVideo, SessionsCountFromZeroAndKeepAHistory) {
  std::u16string first = open(kSource, u"");
  // Sessions from video_open count from 0, and a new one has neither undo nor redo.
  EXPECT_TRUE(has(first, u"{\"ok\":true,\"session\":0,"));
  EXPECT_TRUE(has(first, u"\"canUndo\":false,\"canRedo\":false}"));
  EXPECT_TRUE(has(open(kSource, u""), u"\"session\":1,"));
  // Only schemaVersion 1 is accepted in a draft.
  EXPECT_EQ(open(kSource, u"{\"schemaVersion\":2}"),
            u"{\"ok\":false,\"error\":{\"code\":\"invalid_input\",\"message\":\"schemaVersion must be an integer "
            u"between 1 and 1\"}}");

  std::u16string trimmed = command(0, u"{\"type\":\"trim\",\"trim\":{\"startMs\":1000,\"endMs\":5000}}");
  EXPECT_TRUE(has(trimmed, u"\"outputDurationMs\":4000"));
  EXPECT_TRUE(has(trimmed, u"\"canUndo\":true,\"canRedo\":false}"));
  // Seek takes a source time: 500 lies before the trim and lands on its start 1000, output 0; 6000
  // lies after it and lands on 4999, output 4000 and atEnd; 6001 exceeds the source duration.
  EXPECT_EQ(take(video_seek(0, 500)), u"{\"ok\":true,\"sourceMs\":1000,\"outputMs\":0,\"atEnd\":false}");
  EXPECT_EQ(take(video_seek(0, 6000)), u"{\"ok\":true,\"sourceMs\":4999,\"outputMs\":4000,\"atEnd\":true}");
  EXPECT_EQ(take(video_seek(0, 6001)),
            u"{\"ok\":false,\"error\":{\"code\":\"invalid_input\",\"message\":\"Invalid seek time\"}}");
  // video_source_time maps output to source: 2000 gives 1000 plus 2000, 4000 clamps to 4999, and
  // -1 answers -1.
  EXPECT_EQ(video_source_time(0, 2000), 3000);
  EXPECT_EQ(video_source_time(0, 4000), 4999);
  EXPECT_EQ(video_source_time(0, -1), -1);

  std::u16string undone = command(0, u"{\"type\":\"undo\"}");
  EXPECT_TRUE(has(undone, u"\"outputDurationMs\":6000"));
  EXPECT_TRUE(has(undone, u"\"canUndo\":false,\"canRedo\":true}"));
  // The snapshot repeats the reply of the last command.
  EXPECT_EQ(take(video_snapshot(0)), undone);
  EXPECT_EQ(command(0, u"{\"type\":\"jump\"}"),
            u"{\"ok\":false,\"error\":{\"code\":\"invalid_command\",\"message\":\"Unknown video edit command\"}}");

  // 101 different edits leave exactly 100 undo steps.
  for (int i = 1; i <= 101; ++i) {
    // Each edit has a different start, so each one is a real change; the history keeps 100 of
    // them.
    std::string start = std::to_string(i);
    command(0, u"{\"type\":\"trim\",\"trim\":{\"startMs\":" + std::u16string(start.begin(), start.end()) +
                   u",\"endMs\":6000}}");
  }
  int steps = 0;
  while (has(take(video_snapshot(0)), u"\"canUndo\":true")) {
    command(0, u"{\"type\":\"undo\"}");
    ++steps;
  }
  EXPECT_EQ(steps, 100);

  // A second dispose does no harm; afterwards the session answers unknown_session.
  video_dispose(0);
  video_dispose(0);
  EXPECT_EQ(take(video_snapshot(0)),
            u"{\"ok\":false,\"error\":{\"code\":\"unknown_session\",\"message\":\"视频编辑会话已关闭\"}}");
}

TEST_F(LegacyVideo, FlatHandles) {
  // Flat handles count from 1, unlike the session numbers from video_open.
  EXPECT_EQ(native_video_open(10000, 1920, 1080, 1), 1);
  int32_t handle = native_video_open(10000, 1920, 1080, 0);
  EXPECT_EQ(handle, 2);
  EXPECT_EQ(native_video_open(10000, 1920, 1080, 2), 0);
  // A failed open records its error under handle 0, replaced by the next failure there.
  EXPECT_EQ(take(native_video_error(0)), u"has_audio 必须为 0 或 1");
  EXPECT_EQ(native_video_trim(0, 0, 10), 0);
  EXPECT_EQ(take(native_video_error(0)), u"视频编辑会话已关闭");

  // A start after the end is refused with a message, and the next successful call clears the error
  // to empty.
  EXPECT_EQ(native_video_trim(handle, 9000, 1000), 0);
  EXPECT_EQ(take(native_video_error(handle)), u"起点必须早于终点");
  EXPECT_EQ(native_video_cut(handle, 2000, 4000), 1);
  EXPECT_EQ(take(native_video_error(handle)), u"");
  // Cutting 2000 to 4000 from 10000 leaves 8000 in two segments; field 2 of the second segment
  // reads 2000, and field 4 is out of range, giving -1.
  EXPECT_EQ(native_video_duration(handle), 8000);
  EXPECT_EQ(native_video_segment_count(handle), 2);
  EXPECT_EQ(native_video_segment_value(handle, 1, 2), 2000);
  EXPECT_EQ(native_video_segment_value(handle, 1, 4), -1);
  EXPECT_EQ(native_video_edit_value(handle, 5), 1);

  std::u16string before = take(native_video_snapshot(handle));
  EXPECT_EQ(native_video_mute(handle, 2), 0);
  EXPECT_EQ(take(native_video_error(handle)), u"muted 必须为 0 或 1");
  // A refused mute leaves the snapshot as it was.
  EXPECT_EQ(take(native_video_snapshot(handle)), before);

  EXPECT_EQ(native_video_crop(handle, 10, 20, 100, 50), 1);
  EXPECT_EQ(native_video_crop_value(handle, 3), 50);
  // Reset returns the crop to the full 1920 by 1080 frame, and undo brings back the 100-wide crop,
  // so the reset is an undoable edit.
  EXPECT_EQ(native_video_reset_crop(handle), 1);
  EXPECT_EQ(native_video_crop_value(handle, 0), 0);
  EXPECT_EQ(native_video_crop_value(handle, 1), 0);
  EXPECT_EQ(native_video_crop_value(handle, 2), 1920);
  EXPECT_EQ(native_video_crop_value(handle, 3), 1080);

  EXPECT_EQ(native_video_undo(handle), 1);
  EXPECT_EQ(native_video_crop_value(handle, 2), 100);
  EXPECT_EQ(native_video_redo(handle), 1);
  EXPECT_EQ(native_video_clear_cuts(handle), 1);
  EXPECT_EQ(native_video_edit_value(handle, 5), 0);

  native_video_close(handle);
  // A closed handle answers 0, an empty snapshot and the closed-session message.
  EXPECT_EQ(native_video_duration(handle), 0);
  EXPECT_EQ(take(native_video_snapshot(handle)), u"");
  EXPECT_EQ(native_video_reset(handle), 0);
  EXPECT_EQ(take(native_video_error(handle)), u"视频编辑会话已关闭");
}

}  // namespace

namespace {

TEST(CoreSelfCheck, AnswersOneOnAWorkingCore) {
  core_init();
  EXPECT_EQ(preview_core_check(), 1);
  EXPECT_EQ(preview_core_check(), 1);  // keeps nothing between runs
}

}  // namespace

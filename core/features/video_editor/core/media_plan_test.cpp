/*
 * Tests that a plan keeps the numbers of the revision it was opened on after the session is
 * edited, that every unknown field, index, track or closed handle reads -1, and how handles are
 * numbered and refused. SetUp resets the core state, so each test's first plan gets handle 1.
 */
#include "features/video_editor/core/media_plan.h"

#include <gtest/gtest.h>

#include "features/video_editor/core/session.h"
#include "features/video_editor/core/test_support.h"
#include "runtime/state.h"

namespace qs::features::video_editor::core {
namespace {

using namespace testing;

class MediaPlans : public ::testing::Test {
 protected:
  void SetUp() override { runtime::reset_core_state(); }
  static int32_t open(const std::u16string &draft) { return *open_session(utf16(kSource), draft); }
};

TEST_F(MediaPlans, FrozenNumbersOfOneRevision) {
  int32_t s = open(document_text("v1:g1:0-90000@0+90000 a1:g1:0-90000@0+90000 a2:-:0-30000@120000+30000", 3));
  int32_t plan = media_plan_open(s);
  // Clip text reads id:link:sourceStart-sourceEnd@start+duration, which the clip numbers checked
  // below bear out.
  EXPECT_EQ(plan, 1);
  ASSERT_TRUE(command(s, *shared::protocol::parse_json(
                             uR"({"expectedRevision":0,"operations":[{"type":"mute","muted":true},)"
                             uR"({"type":"split","clipId":"v1","atTicks":30000},)"
                             uR"({"type":"crop","crop":{"x":10,"y":20,"width":300,"height":200}}]})", {}))
                  .ok());
  int32_t after = media_plan_open(s);
  EXPECT_EQ(after, 2);

  // The first plan still reads the revision it was made from.
  EXPECT_EQ(media_plan_value(plan, 2), 1);
  EXPECT_EQ(media_plan_value(plan, 3), 2);
  EXPECT_EQ(media_plan_clip_number(plan, 1, 1, 0), 120000);
  // The output length of 150000 is a2's end (120000 + 30000). The last four values are the full
  // frame, since this revision had no crop.
  const double whole[] = {150000, 100000, 0, 0, 1920, 1080};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(media_plan_number(plan, i), whole[i]) << i;

  // Muted: no audio clips, but the output still lasts as long as the audio.
  const int32_t values[] = {1920, 1080, 2, 0, 0, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(media_plan_value(after, i), values[i]) << i;
  const double numbers[] = {150000, 100000, 10, 20, 300, 200};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(media_plan_number(after, i), numbers[i]) << i;
  // Splitting v1 at 30000 gives a second piece starting at 30000 that covers source 30000–90000
  // over 60000 ticks.
  const double second[] = {30000, 30000, 90000, 60000};
  for (int f = 0; f < 4; ++f) EXPECT_EQ(media_plan_clip_number(after, 0, 1, f), second[f]) << f;

  // Anything that does not exist reads -1.
  EXPECT_EQ(media_plan_clip_number(after, 1, 0, 0), -1);
  EXPECT_EQ(media_plan_value(after, 6), -1);
  EXPECT_EQ(media_plan_value(after, -1), -1);
  EXPECT_EQ(media_plan_number(after, 6), -1);
  EXPECT_EQ(media_plan_clip_number(after, 2, 0, 0), -1);
  EXPECT_EQ(media_plan_clip_number(after, 0, 2, 0), -1);
  EXPECT_EQ(media_plan_clip_number(after, 0, 0, 4), -1);
  media_plan_close(plan);
  // A second close of the same handle is ignored, and reads on it then give -1.
  media_plan_close(plan);
  EXPECT_EQ(media_plan_value(plan, 0), -1);
  EXPECT_EQ(media_plan_number(plan, 0), -1);
  EXPECT_EQ(media_plan_clip_number(plan, 0, 0, 0), -1);
}

TEST_F(MediaPlans, HandlesAndRefusals) {
  int32_t s = open(document_text("v1:-:0-90000@0+90000", 2));
  EXPECT_EQ(media_plan_open(s + 1), 0);
  // Handles 1 through 64 fill the registry, so the 65th open is refused.
  for (int i = 1; i <= 64; ++i) ASSERT_EQ(media_plan_open(s), i);
  EXPECT_EQ(media_plan_open(s), 0);
  // Closing 7 frees a slot, but the next handle is 65, not 7.
  media_plan_close(7);
  EXPECT_EQ(media_plan_open(s), 65);
  // A plan outlives its session; a closed session opens none.
  close_session(s);
  // The plan still reads one video clip although its session is closed.
  EXPECT_EQ(media_plan_value(65, 2), 1);
  media_plan_close(8);
  EXPECT_EQ(media_plan_open(s), 0);
  // Moving the counter to the largest int32 leaves no handle to give, so the open fails although a
  // slot is free.
  preset_media_plan_counter_for_testing(2147483647);
  EXPECT_EQ(media_plan_open(open(document_text("v1:-:0-90000@0+90000", 2))), 0);
}

}  // namespace
}  // namespace qs::features::video_editor::core

#include "shared/ui/frame/frame_registry.h"

#include <gtest/gtest.h>

#include "runtime/state.h"

namespace qs::shared::ui::frame {
namespace {

constexpr std::u16string_view kEmpty = u"{\"ok\":true,\"commands\":[]}";

class FrameRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { runtime::reset_core_state(); }
};

TEST_F(FrameRegistryTest, CounterExhaustion) {
  preset_next_handle_for_testing(2147483646);
  EXPECT_EQ(open(u"{}"), 0);  // a refused frame leaves the last number for the next good one
  EXPECT_EQ(open(kEmpty), 2147483646);
  EXPECT_TRUE(close(2147483646));
  // The counter has reached its limit: refused with nothing live.
  EXPECT_EQ(open(kEmpty), 0);
  EXPECT_EQ(find(2147483646), nullptr);
}

TEST_F(FrameRegistryTest, KeepsTheDecodedFrame) {
  int32_t h = open(
      u"{\"ok\":true,\"commands\":[{\"type\":\"rect\",\"x\":1,\"y\":2,\"width\":3,\"height\":4}],"
      u"\"cursor\":\"crosshair\"}");
  ASSERT_NE(h, 0);
  const Frame *f = find(h);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->cursor, kCrosshair);
  ASSERT_EQ(f->layers[0].size(), 1u);
  EXPECT_EQ(f->layers[0][0].kind(), kRect);
  EXPECT_FALSE(close(h + 1));
  EXPECT_TRUE(close(h));
  EXPECT_EQ(find(h), nullptr);
}

}  // namespace
}  // namespace qs::shared::ui::frame

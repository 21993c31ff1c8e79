// The stitcher through its installed C header only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "quobi/scroll_stitcher.h"
#include "test_pages.h"

namespace {

using namespace scroll_testing;

// The outcome of one append through the C interface: the returned result, plus the code and
// message the call wrote. The -1 and "untouched" defaults show when the call left them alone.
struct Append {
  int32_t result;
  int32_t code;
  std::string message;
};

Append append(QSScrollStitcherRef stitcher, const Image &frame) {
  std::vector<uint8_t> png = encode(frame);
  Append out{-1, -1, "untouched"};
  char message[256];
  // Because the buffer is filled with 'x' first, an empty message afterwards can only come from
  // the call writing a terminated string.
  std::memset(message, 'x', sizeof message);
  out.result = qs_scroll_stitcher_append_png(stitcher, png.data(), png.size(), &out.code, message);
  out.message = message;
  return out;
}

TEST(ScrollStitcherInterface, ScrolledPageBecomesOneImage) {
  const Image page = noise(200, 600, 21);
  QSScrollStitcherRef stitcher = qs_scroll_stitcher_create();
  ASSERT_NE(stitcher, nullptr);

  Append first = append(stitcher, window(page, 0, 0, 200, 300));
  EXPECT_EQ(first.result, 0);
  EXPECT_EQ(first.code, 0);
  EXPECT_EQ(first.message, "");
  // The second window starts 37 rows lower, so the stitched height becomes 300 + 37 = 337, which
  // the expected values and the decoded image both check.
  Append second = append(stitcher, window(page, 0, 37, 200, 300));
  EXPECT_EQ(second.result, 2);
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(second.message, "");

  // Besides 337 and 37, the expected values hold the frame size 200 × 300 and two accepted frames;
  // field -1 is out of range and reads 0.
  const uint64_t expected[] = {200, 300, 337, 2, 37, 0, 0, 1, 0};
  for (int32_t field = 0; field < 9; ++field) EXPECT_EQ(qs_scroll_stitcher_value(stitcher, field), expected[field]);
  EXPECT_EQ(qs_scroll_stitcher_value(stitcher, -1), 0u);

  uint8_t *png = nullptr;
  size_t size = 0;
  int32_t code = -1;
  char message[256] = "x";
  ASSERT_TRUE(qs_scroll_stitcher_png(stitcher, &png, &size, &code, message));
  EXPECT_EQ(code, 0);
  EXPECT_STREQ(message, "");
  Image result = decode(png, size);
  std::free(png);
  EXPECT_EQ(result.width, 200u);
  EXPECT_EQ(result.height, 337u);
  EXPECT_EQ(result.rgba, window(page, 0, 0, 200, 337).rgba);
  qs_scroll_stitcher_free(stitcher);
}

TEST(ScrollStitcherInterface, RefusalsAndEmptyOutput) {
  QSScrollStitcherRef stitcher = qs_scroll_stitcher_create();
  // Non-null junk in png and size shows that a failed call resets them to null and 0.
  uint8_t *png = reinterpret_cast<uint8_t *>(1);
  size_t size = 9;
  int32_t code = 0;
  char message[256];
  EXPECT_FALSE(qs_scroll_stitcher_png(stitcher, &png, &size, &code, message));
  EXPECT_EQ(png, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(code, 8);
  EXPECT_STREQ(message, "尚未捕获到画面。");

  const Image page = noise(200, 600, 22);
  EXPECT_EQ(append(stitcher, window(page, 0, 100, 200, 300)).result, 0);
  Append back = append(stitcher, window(page, 0, 50, 200, 300));
  EXPECT_EQ(back.result, 3);
  EXPECT_EQ(back.code, 4);
  EXPECT_EQ(back.message, "检测到向上回滚。请继续向下滚动，或结束并保留已捕获的部分。");
  // Field 2 stays at the first frame's 300 rows, because the refused frame added none.
  EXPECT_EQ(qs_scroll_stitcher_value(stitcher, 2), 300u);

  // Code and message may be left out; empty data cannot be opened.
  EXPECT_EQ(qs_scroll_stitcher_append_png(stitcher, nullptr, 0, nullptr, nullptr), 3);
  EXPECT_EQ(qs_scroll_stitcher_append_png(stitcher, nullptr, 0, &code, message), 3);
  EXPECT_EQ(code, 1);
  EXPECT_STREQ(message, "无法读取滚动截图画面。");
  qs_scroll_stitcher_free(stitcher);
  qs_scroll_stitcher_free(nullptr);

  double out[3];
  const Image a = noise(64, 96, 1);
  // A frame is compared with itself. The second call passes 40 and 40 where the first passes
  // zeros, and it expects 255, 1 and 0; 255 is also the score coarse_scores leaves for shifts it
  // cannot compare.
  qs_scroll_compare(a.rgba.data(), a.rgba.data(), 64, 96, 0, 0, 0, 0, true, out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  EXPECT_GT(out[2], 0.8);
  qs_scroll_compare(a.rgba.data(), a.rgba.data(), 64, 96, 40, 40, 0, 0, false, out);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 0);
}

}  // namespace

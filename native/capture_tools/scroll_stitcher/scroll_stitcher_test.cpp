/*
 * Tests QSScrollStitcher through its C++ class by feeding it PNG-encoded windows cut from
 * synthetic noise pages, so each expected result is a known block of rows of one page. The fixture
 * keeps one stitcher and one error for all calls of a test. add encodes a frame and appends it.
 * refused also snapshots every observable field before and after the call, to show that a refused
 * frame leaves the stitcher as it was. output decodes the stitched PNG so it can be compared with
 * the page.
 */
#include <gtest/gtest.h>

#include "scroll_stitcher.h"
#include "test_pages.h"

namespace {

using namespace scroll_testing;

// A stitcher fed with windows onto one page.
class Stitching : public ::testing::Test {
 protected:
  int32_t add(const Image &frame) { return stitcher.appendPNGData(encode(frame), &error); }

  // Everything observable, to show that a refused frame changes nothing.
  struct Snapshot {
    uint32_t height, accepted, offset, header, footer;
    bool known;
    qs::scroll::PixelBuffer previous, stitched;
    bool operator==(const Snapshot &) const = default;
  };
  Snapshot snapshot() const {
    return {stitcher.height(),           stitcher.acceptedFrames(),    stitcher.lastOffset(),
            stitcher.fixedHeaderHeight(), stitcher.fixedFooterHeight(), stitcher.fixedEdgesKnown(),
            stitcher.previous(),          stitcher.stitched()};
  }
  int32_t refused(const Image &frame, int32_t code) {
    Snapshot before = snapshot();
    int32_t result = add(frame);
    EXPECT_EQ(result, QSScrollStitcher::kRefused);
    EXPECT_EQ(error.code, code) << error.text;
    EXPECT_EQ(error.domain, "dev.quobisnap.scroll");
    EXPECT_TRUE(snapshot() == before) << "a refused frame changed the stitcher";
    return result;
  }
  // On failure an empty Image makes the pixel comparison that follows fail, instead of decoding
  // nothing.
  Image output() {
    auto png = stitcher.PNGDataWithError(&error);
    EXPECT_TRUE(png.has_value()) << error.text;
    return png ? decode(png->data(), png->size()) : Image{};
  }

  QSScrollStitcher stitcher;
  QSScrollError error;
};

TEST_F(Stitching, ScrollingDownAppendsTheNewRows) {
  const Image page = noise(240, 900, 1);
  EXPECT_EQ(add(window(page, 0, 0, 240, 300)), QSScrollStitcher::kStarted);
  EXPECT_EQ(error.code, 0);
  EXPECT_EQ(stitcher.width(), 240u);
  EXPECT_EQ(stitcher.frameHeight(), 300u);
  EXPECT_EQ(add(window(page, 0, 0, 240, 300)), QSScrollStitcher::kUnchanged);
  EXPECT_EQ(stitcher.height(), 300u);
  // Moving the window 100 rows down adds exactly those 100 rows: 300 + 100 = 400.
  EXPECT_EQ(add(window(page, 0, 100, 240, 300)), QSScrollStitcher::kAppended);
  EXPECT_EQ(stitcher.height(), 400u);
  EXPECT_EQ(stitcher.lastOffset(), 100u);
  EXPECT_TRUE(stitcher.fixedEdgesKnown());
  EXPECT_EQ(stitcher.fixedHeaderHeight(), 0u);
  // Going from top 100 to top 325 is a shift of 225, so the height becomes 400 + 225 = 625 rows.
  EXPECT_EQ(add(window(page, 0, 325, 240, 300)), QSScrollStitcher::kAppended);  // 225: the largest shift tried
  EXPECT_EQ(add(window(page, 0, 325, 240, 300)), QSScrollStitcher::kUnchanged);
  // The unchanged frame is not counted as accepted, but it still sets the offset to 0.
  EXPECT_EQ(stitcher.lastOffset(), 0u);
  EXPECT_EQ(stitcher.acceptedFrames(), 3u);
  EXPECT_EQ(output().rgba, window(page, 0, 0, 240, 625).rgba);
}

TEST_F(Stitching, FixedHeaderAndFooterAppearOnce) {
  const Image page = noise(200, 1000, 2);
  const Image toolbar = noise(200, 60, 3);
  const Image status = noise(200, 20, 4);
  // Each frame is 400 rows of the page, with the 60-row toolbar over rows 0–59 and the 20-row
  // status bar over rows 380–399.
  auto frame = [&](uint32_t top, const Image &bar) {
    return overlay(overlay(window(page, 0, top, 200, 400), bar, 0), status, 380);
  };
  ASSERT_EQ(add(frame(0, toolbar)), QSScrollStitcher::kStarted);
  ASSERT_EQ(add(frame(80, toolbar)), QSScrollStitcher::kAppended);
  EXPECT_EQ(stitcher.fixedHeaderHeight(), 60u);
  EXPECT_EQ(stitcher.fixedFooterHeight(), 20u);
  ASSERT_EQ(add(frame(150, toolbar)), QSScrollStitcher::kAppended);
  // Shifts of 80 and then 70 add only the moving rows: 400 + 80 + 70 = 550.
  EXPECT_EQ(stitcher.height(), 550u);
  // Toolbar once at the top, then the page, then the footer once at the bottom.
  Image expected = overlay(overlay(window(page, 0, 0, 200, 550), toolbar, 0), status, 530);
  EXPECT_EQ(output().rgba, expected.rgba);

  // A different toolbar, and then a single flipped green bit on row 390 inside the status bar,
  // each change rows held as fixed, so both frames are refused with code 3.
  refused(frame(200, noise(200, 60, 5)), 3);
  Image changed_footer = frame(200, toolbar);
  for (uint32_t x = 0; x < 200; ++x) changed_footer.pixel(x, 390)[1] ^= 0x80;
  refused(changed_footer, 3);
  EXPECT_EQ(add(frame(200, toolbar)), QSScrollStitcher::kAppended);
}

TEST_F(Stitching, ThreeStillRowsAreContent) {
  const Image page = noise(200, 1000, 6);
  const Image band = noise(200, 3, 7);
  ASSERT_EQ(add(overlay(window(page, 0, 0, 200, 300), band, 0)), QSScrollStitcher::kStarted);
  // The 3 still rows over the top are not taken as a fixed header: the header stays 0 and the
  // offset is the full 50.
  ASSERT_EQ(add(overlay(window(page, 0, 50, 200, 300), band, 0)), QSScrollStitcher::kAppended);
  EXPECT_EQ(stitcher.fixedHeaderHeight(), 0u);
  EXPECT_EQ(stitcher.lastOffset(), 50u);
}

TEST_F(Stitching, RefusalsSayWhy) {
  const Image page = noise(260, 1200, 8);
  ASSERT_EQ(add(window(page, 20, 100, 200, 300)), QSScrollStitcher::kStarted);
  // These are measured from the accepted frame at x 20, y 100: 50 rows up, 6 columns further
  // right, 700 rows down (past a 300-row frame), one row shorter, and unrelated noise.
  refused(window(page, 20, 50, 200, 300), 4);        // scrolled back up
  refused(window(page, 26, 100, 200, 300), 5);       // moved sideways
  refused(window(page, 20, 800, 200, 300), 6);       // no overlap left
  refused(window(page, 20, 100, 200, 299), 2);       // another size
  refused(noise(200, 300, 9), 6);
  // The next frame is still compared with the last accepted one.
  EXPECT_EQ(add(window(page, 20, 180, 200, 300)), QSScrollStitcher::kAppended);
  EXPECT_EQ(stitcher.lastOffset(), 80u);
}

TEST_F(Stitching, BlankAndRepeatingPages) {
  Image blank = solid(200, 300, 255, 255, 255);
  ASSERT_EQ(add(blank), QSScrollStitcher::kStarted);
  Image speck = blank;
  speck.pixel(100, 100)[0] = 0;
  EXPECT_EQ(add(speck), QSScrollStitcher::kUnchanged);  // below 0.35 on average
  Image line = blank;
  for (uint32_t x = 0; x < 200; ++x) line.pixel(x, 150)[2] = 0;
  // A whole changed row is more than the lone pixel, but a white frame looks the same at every
  // shift, so there is nothing to align on.
  refused(line, 6);  // changed, but nothing to align on

  // Stripes repeat every 8 rows: several shifts match equally well, downwards and upwards, so
  // the frame is refused and the scroll-back rule, which comes first, names the reason.
  QSScrollStitcher stripes;
  Image page = noise(200, 8, 10);
  Image tall{200, 800, {}};
  // One 8-row noise band repeated 100 times gives 800 rows that repeat every 8 rows.
  for (int i = 0; i < 100; ++i) tall.rgba.insert(tall.rgba.end(), page.rgba.begin(), page.rgba.end());
  EXPECT_EQ(stripes.appendPNGData(encode(window(tall, 0, 0, 200, 300)), &error), QSScrollStitcher::kStarted);
  EXPECT_EQ(stripes.appendPNGData(encode(window(tall, 0, 3, 200, 300)), &error), QSScrollStitcher::kRefused);
  EXPECT_EQ(error.code, 4);
}

TEST_F(Stitching, FrameSizesAndUnreadableData) {
  EXPECT_EQ(add(noise(63, 96, 1)), QSScrollStitcher::kRefused);
  EXPECT_EQ(error.code, 1);
  EXPECT_EQ(error.text, "请选择至少 64 × 96 像素、最多 400 万像素的滚动区域。");
  EXPECT_EQ(add(noise(64, 95, 1)), QSScrollStitcher::kRefused);
  // 2001 × 2000 = 4,002,000 pixels, just over 4 million.
  EXPECT_EQ(add(noise(2001, 2000, 1)), QSScrollStitcher::kRefused);
  EXPECT_EQ(error.text, "请选择至少 64 × 96 像素、最多 400 万像素的滚动区域。");
  // One byte more than 2^24 is refused on size alone and gets its own text.
  std::vector<uint8_t> huge(16777217, 0);
  EXPECT_EQ(stitcher.appendPNGData(huge, &error), QSScrollStitcher::kRefused);
  EXPECT_EQ(error.text, "单帧图片太大，请缩小滚动截图区域。");
  // Sixteen zero bytes cannot be opened at all; the truncated PNG below opens but cannot be
  // decoded, and it gets a different text.
  huge.resize(16);
  EXPECT_EQ(stitcher.appendPNGData(huge, &error), QSScrollStitcher::kRefused);
  EXPECT_EQ(error.text, "无法读取滚动截图画面。");
  std::vector<uint8_t> cut = encode(noise(64, 96, 1));
  cut.resize(cut.size() - 100);
  EXPECT_EQ(stitcher.appendPNGData(cut, nullptr), QSScrollStitcher::kRefused);
  EXPECT_EQ(stitcher.appendPNGData(cut, &error), QSScrollStitcher::kRefused);
  EXPECT_EQ(error.text, "无法解码滚动截图画面。");
  EXPECT_EQ(stitcher.acceptedFrames(), 0u);

  auto nothing = stitcher.PNGDataWithError(&error);
  EXPECT_FALSE(nothing);
  EXPECT_EQ(error.code, 8);
  EXPECT_EQ(error.text, "尚未捕获到画面。");
  // A 64 × 96 frame is the smallest size allowed; it starts the image, and the successful call
  // resets the error to code 0 and empty text.
  EXPECT_EQ(add(noise(64, 96, 1)), QSScrollStitcher::kStarted);
  EXPECT_EQ(error.code, 0);
  EXPECT_EQ(error.text, "");
}

TEST_F(Stitching, TallImageStopsAt24000Rows) {
  const Image page = noise(64, 24600, 12);
  ASSERT_EQ(add(window(page, 0, 0, 64, 1000)), QSScrollStitcher::kStarted);
  // Forty-six appends of 500 rows each: 1000 + 46 × 500 = 24,000.
  for (uint32_t top = 500; top <= 23000; top += 500) ASSERT_EQ(add(window(page, 0, top, 64, 1000)), 2) << top;
  EXPECT_EQ(stitcher.height(), 24000u);
  // Even a one-row shift would take the image past 24,000 rows, so the frame is refused with code
  // 7.
  refused(window(page, 0, 23001, 64, 1000), 7);
  EXPECT_EQ(error.text, "已达到长图上限（24,000 像素高或 1,200 万像素），请结束当前截图。");
  EXPECT_EQ(output().rgba, window(page, 0, 0, 64, 24000).rgba);
}

TEST_F(Stitching, WideImageStopsAt12MillionPixels) {
  const Image page = noise(3000, 4600, 13);
  ASSERT_EQ(add(window(page, 0, 0, 3000, 1000)), QSScrollStitcher::kStarted);
  // Six appends of 500 rows give 1000 + 6 × 500 = 4000 rows, and 3000 × 4000 is exactly 12 million
  // pixels, so one more row goes over the limit.
  for (uint32_t top = 500; top <= 3000; top += 500) ASSERT_EQ(add(window(page, 0, top, 3000, 1000)), 2) << top;
  EXPECT_EQ(stitcher.height(), 4000u);
  refused(window(page, 0, 3001, 3000, 1000), 7);
}

}  // namespace

/*
 * Tests the frame decoder against PNGs that the test helpers encode in several colour types, and
 * against headers and data altered on purpose. The pixels it expects are worked out from the
 * source image with the same rounding the decoder must use, (value × alpha + 127) / 255. Size
 * refusals are checked by rewriting the header's width and height and re-signing the header
 * checksum, so the decoder sees a valid header with the wrong size. The encoder test expects the
 * bytes to come back exactly as written.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "png_frame.h"
#include "test_pages.h"

namespace qs::scroll {
namespace {

using namespace scroll_testing;

// These are the stitcher's limits: at least 64 × 96, at most 4096 on a side and 4,000,000 pixels.
// The size cases below sit one step either side of them.
constexpr FrameLimits kLimits{64, 96, 4096, 4000000};

DecodeStatus decode(const std::vector<uint8_t> &png, DecodedFrame &frame) {
  return decode_png_frame(png, kLimits, frame);
}

// A 64 × 96 image with a little of everything: grey steps, colours and partial alpha.
Image sample() {
  // Row 0 gets alpha x × 4, from 0 to 252, so the premultiplication is checked across the whole
  // alpha range, zero included.
  Image image = noise(64, 96, 7);
  for (uint32_t x = 0; x < 64; ++x) {
    uint8_t *p = image.pixel(x, 0);
    p[3] = static_cast<uint8_t>(x * 4);
  }
  return image;
}

TEST(PngFrame, EveryColourTypeBecomesPremultipliedRGBA) {
  Image source = sample();
  struct {
    const char *name;
    Format format;
    bool interlaced;
    bool keeps_alpha;
    bool grey;
  } cases[] = {
      {"rgba", Format::Rgba8, false, true, false},      {"rgba interlaced", Format::Rgba8, true, true, false},
      {"rgb", Format::Rgb8, false, false, false},       {"grey", Format::Gray8, false, false, true},
      {"grey alpha", Format::GrayAlpha8, true, true, true}, {"16-bit", Format::Rgba16, false, true, false},
  };
  for (const auto &c : cases) {
    DecodedFrame frame;
    ASSERT_EQ(decode(encode(source, c.format, c.interlaced), frame), DecodeStatus::Ok) << c.name;
    ASSERT_EQ(frame.width, 64u);
    ASSERT_EQ(frame.height, 96u);
    for (size_t i = 0; i < frame.pixels.size(); i += 4) {
      const uint8_t *in = source.rgba.data() + i;
      // Formats without alpha must decode opaque. With a = 255 the formula gives back v unchanged.
      unsigned a = c.keeps_alpha ? in[3] : 255;
      for (int k = 0; k < 3; ++k) {
        // For grey formats all three output channels are expected to equal the source's first
        // channel.
        unsigned v = c.grey ? in[0] : in[k];
        // Rounded premultiplication, for example v = 200 and a = 128: (25600 + 127) / 255 = 100.
        ASSERT_EQ(frame.pixels[i + k], (v * a + 127) / 255) << c.name << " byte " << i + k;
      }
      ASSERT_EQ(frame.pixels[i + 3], a) << c.name << " byte " << i + 3;
    }
  }
  // A palette with transparency entries.
  Image few = solid(64, 96, 200, 100, 50);
  *few.pixel(3, 3) = 0;
  // Pixel (3, 3) becomes red 0 with alpha 128 and every other pixel stays opaque, so the palette
  // needs a transparency entry.
  few.pixel(3, 3)[3] = 128;
  DecodedFrame frame;
  ASSERT_EQ(decode(encode(few, Format::Palette8), frame), DecodeStatus::Ok);
  EXPECT_EQ(frame.pixels[0], 200);
  // Byte offset of pixel (3, 3) in 64-wide RGBA: (3 × 64 + 3) × 4 = 780. Its green is (100 × 128 +
  // 127) / 255 = 50.
  const uint8_t *p = frame.pixels.data() + (3 * 64 + 3) * 4;
  EXPECT_EQ(p[1], (100 * 128 + 127) / 255);
  EXPECT_EQ(p[3], 128);
}

// Rewrites the size in the header, with a matching checksum.
std::vector<uint8_t> with_header_size(std::vector<uint8_t> png, uint32_t width, uint32_t height) {
  auto put = [&](size_t at, uint32_t v) {
    // Big-endian, as PNG stores integers.
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  // IHDR data starts at byte 16, after the 8-byte signature and the chunk's length and type. Width
  // is at 16 and height at 20.
  put(16, width);
  put(20, height);
  // The CRC at byte 29 covers the chunk type and its 13 data bytes, 17 bytes from offset 12.
  put(29, static_cast<uint32_t>(crc32(0, png.data() + 12, 17)));
  return png;
}

TEST(PngFrame, SizeIsRefusedFromTheHeader) {
  const std::vector<uint8_t> png = encode(noise(64, 96, 1));
  struct {
    uint32_t width, height;
    DecodeStatus status;
  } cases[] = {
      {63, 96, DecodeStatus::BadSize},        {64, 95, DecodeStatus::BadSize},
      {4097, 96, DecodeStatus::BadSize},      {64, 4097, DecodeStatus::BadSize},
      {2001, 2000, DecodeStatus::BadSize},    {2000000000, 2000000000, DecodeStatus::BadSize},
      {0, 96, DecodeStatus::CannotOpen},      {64, 96, DecodeStatus::Ok},
      // A header that promises more rows than the data holds.
      {2000, 2000, DecodeStatus::CannotDecode},
  };
  for (const auto &c : cases) {
    DecodedFrame frame;
    // 2001 × 2000 keeps both sides under 4096 but totals 4,002,000 pixels, while 2000 × 2000 is
    // exactly 4,000,000 and passes. A zero width is expected as CannotOpen, not BadSize.
    EXPECT_EQ(decode(with_header_size(png, c.width, c.height), frame), c.status) << c.width << "x" << c.height;
    // A frame is left without pixels whenever decoding fails, CannotDecode included.
    EXPECT_EQ(frame.pixels.empty(), c.status != DecodeStatus::Ok);
  }
}

TEST(PngFrame, DamagedData) {
  const std::vector<uint8_t> png = encode(noise(64, 96, 2));
  DecodedFrame frame;
  EXPECT_EQ(decode({}, frame), DecodeStatus::CannotOpen);
  // Twenty bytes hold the signature but not a whole header.
  EXPECT_EQ(decode(std::vector<uint8_t>(png.begin(), png.begin() + 20), frame), DecodeStatus::CannotOpen);
  // Dropping the last 200 bytes cuts into the image data, after a complete header.
  EXPECT_EQ(decode(std::vector<uint8_t>(png.begin(), png.end() - 200), frame), DecodeStatus::CannotDecode);
  std::vector<uint8_t> not_png = png;
  not_png[1] = 'J';
  EXPECT_EQ(decode(not_png, frame), DecodeStatus::CannotOpen);
  std::vector<uint8_t> bad_data = png;
  bad_data[bad_data.size() / 2] ^= 0xFF;  // inside the image data: its checksum fails
  EXPECT_EQ(decode(bad_data, frame), DecodeStatus::CannotDecode);
}

TEST(PngFrame, EncodesBytesUnchanged) {
  Image image = noise(70, 100, 3);
  image.pixel(5, 5)[3] = 10;  // premultiplied bytes are written as they are
  image.pixel(5, 5)[0] = 9;
  std::vector<uint8_t> png;
  ASSERT_EQ(encode_png_rgba(image.rgba.data(), image.width, image.height, png), EncodeStatus::Ok);
  // Qualified so that it calls the helper that decodes raw bytes to an Image, not the local
  // wrapper.
  Image back = scroll_testing::decode(png.data(), png.size());
  EXPECT_EQ(back.width, 70u);
  EXPECT_EQ(back.rgba, image.rgba);
}

}  // namespace
}  // namespace qs::scroll

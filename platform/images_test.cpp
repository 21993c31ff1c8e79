// Image sizes come from the header alone, and refused sizes never reach a decoder.
#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

#include "platform/images.h"

using namespace qs::platform;

namespace {

// A PNG signature and an IHDR chunk claiming the size, nothing after it.
QByteArray pngHeader(uint32_t w, uint32_t h) {
  QByteArray b("\x89PNG\r\n\x1a\n", 8);
  b += QByteArray("\x00\x00\x00\x0dIHDR", 8);
  for (uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) b += static_cast<char>((v >> s) & 0xff);
  b += QByteArray("\x08\x06\x00\x00\x00", 5);
  return b;
}

QByteArray jpegHeader(int w, int h) {
  QByteArray b("\xff\xd8\xff\xe0\x00\x04" "ab", 8);  // SOI, an APP0 segment of 2 bytes
  b += QByteArray("\xff\xc2\x00\x0b\x08", 5);     // progressive frame header
  b += static_cast<char>(h >> 8);
  b += static_cast<char>(h & 0xff);
  b += static_cast<char>(w >> 8);
  b += static_cast<char>(w & 0xff);
  b += QByteArray("\x01\x01\x11\x00", 4);
  return b;
}

constexpr ImageLimits kLimits{32768, 80000000};

}  // namespace

TEST(Images, HeadersGiveTheSizeWithoutPixels) {
  auto png = readImageHeader(pngHeader(32768, 2442));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->format, ImageFormat::Png);
  EXPECT_EQ(png->width, 32768);
  auto jpeg = readImageHeader(jpegHeader(9000, 9000));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->format, ImageFormat::Jpeg);
  EXPECT_EQ(jpeg->height, 9000);
  EXPECT_FALSE(readImageHeader(QByteArray("GIF89a")));
  EXPECT_FALSE(readImageHeader(pngHeader(0, 5)));
  EXPECT_FALSE(readImageHeader(QByteArray("\xff\xd8\xff\xd9", 4)));
}

TEST(Images, LimitsDecideBeforeDecoding) {
  EXPECT_FALSE(kLimits.accepts(32768, 2442));
  EXPECT_TRUE(kLimits.accepts(32768, 2441));
  EXPECT_FALSE(kLimits.accepts(32769, 1));
  EXPECT_TRUE(kLimits.accepts(10000, 8000));
  // Refused headers fail at once; a truncated one that passes fails in the decoder.
  EXPECT_FALSE(decodeImage(pngHeader(9000, 9000), kLimits));
  EXPECT_FALSE(decodeImage(jpegHeader(9000, 9000), kLimits));
  EXPECT_FALSE(decodeImage(pngHeader(100, 80), kLimits));
}

TEST(Images, PngRoundTripsKeepPixelsAndAlpha) {
  QImage image(5, 3, QImage::Format_ARGB32);
  image.fill(QColor(10, 20, 30, 128));
  image.setPixel(4, 2, qRgba(255, 0, 0, 255));
  for (int level : {1, 9}) {
    std::optional<QByteArray> png = encodePng(image, level);
    ASSERT_TRUE(png);
    std::optional<QImage> back = decodeImage(*png, kLimits);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->convertToFormat(QImage::Format_ARGB32).pixel(4, 2), qRgba(255, 0, 0, 255));
    EXPECT_EQ(qAlpha(back->convertToFormat(QImage::Format_ARGB32).pixel(0, 0)), 128);
  }
  QImage opaque(4, 4, QImage::Format_RGB32);
  opaque.fill(qRgb(1, 2, 3));
  std::optional<QImage> back = decodeImage(*encodePng(opaque, 1), kLimits);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->hasAlphaChannel());
  EXPECT_EQ(back->pixel(3, 3), qRgb(1, 2, 3));
}

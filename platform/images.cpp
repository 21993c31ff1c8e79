#include "platform/images.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace qs::platform {

namespace {

uint32_t be32(const unsigned char *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint16_t be16(const unsigned char *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

bool readExactly(QIODevice &d, unsigned char *out, qint64 n) { return d.read(reinterpret_cast<char *>(out), n) == n; }

std::optional<ImageHeader> pngHeader(QIODevice &d) {
  // Signature, then the first chunk, which must be IHDR.
  unsigned char b[24];
  if (!readExactly(d, b, 24)) return std::nullopt;
  static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (std::memcmp(b, sig, 8) != 0 || std::memcmp(b + 12, "IHDR", 4) != 0 || be32(b + 8) != 13) return std::nullopt;
  uint32_t w = be32(b + 16), h = be32(b + 20);
  if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff) return std::nullopt;
  return ImageHeader{ImageFormat::Png, static_cast<int>(w), static_cast<int>(h)};
}

std::optional<ImageHeader> jpegHeader(QIODevice &d) {
  unsigned char b[2];
  if (!readExactly(d, b, 2) || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  // Walk the marker segments up to the first frame header; the scan data never comes before it.
  for (;;) {
    unsigned char m;
    do {
      if (!readExactly(d, &m, 1)) return std::nullopt;
    } while (m != 0xFF);
    do {
      if (!readExactly(d, &m, 1)) return std::nullopt;
    } while (m == 0xFF);
    if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) continue;  // markers without a length
    if (m == 0xD9 || m == 0xDA) return std::nullopt;                   // end or scan before a frame
    unsigned char len[2];
    if (!readExactly(d, len, 2)) return std::nullopt;
    int length = be16(len);
    if (length < 2) return std::nullopt;
    bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (frame) {
      unsigned char f[5];
      if (length < 7 || !readExactly(d, f, 5)) return std::nullopt;
      int h = be16(f + 1), w = be16(f + 3);
      if (w == 0 || h == 0) return std::nullopt;
      return ImageHeader{ImageFormat::Jpeg, w, h};
    }
    if (!d.seek(d.pos() + length - 2)) return std::nullopt;
  }
}

// Qt's readers refuse images above their own allocation limit (256 MB by default); the limits
// of the caller are the ones that hold, so the reader may allocate what they accept.
void allowAllocation(int width, int height) {
  qint64 megabytes = (static_cast<qint64>(width) * height * 4) / (1024 * 1024) + 16;
  if (QImageReader::allocationLimit() != 0 && QImageReader::allocationLimit() < megabytes)
    QImageReader::setAllocationLimit(static_cast<int>(std::min<qint64>(megabytes, 1 << 30)));
}

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto *out = static_cast<QByteArray *>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char *>(data), static_cast<qsizetype>(length));
}
void pngFlush(png_structp) {}

}  // namespace

std::optional<ImageHeader> readImageHeader(QIODevice &device) {
  if (!device.isOpen() || device.isSequential()) return std::nullopt;
  qint64 start = device.pos();
  std::optional<ImageHeader> header = pngHeader(device);
  if (!header) {
    device.seek(start);
    header = jpegHeader(device);
  }
  device.seek(start);
  return header;
}

std::optional<ImageHeader> readImageHeader(const QByteArray &bytes) {
  QByteArray copy = QByteArray::fromRawData(bytes.constData(), bytes.size());
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  return readImageHeader(buffer);
}

std::optional<QImage> decodeImage(QIODevice &device, const ImageLimits &limits) {
  std::optional<ImageHeader> header = readImageHeader(device);
  if (!header || !limits.accepts(header->width, header->height)) return std::nullopt;
  allowAllocation(header->width, header->height);
  QImageReader reader(&device, header->format == ImageFormat::Png ? "png" : "jpeg");
  reader.setAutoTransform(false);
  QImage image = reader.read();
  if (image.isNull() || image.width() != header->width || image.height() != header->height) return std::nullopt;
  return image;
}

std::optional<QImage> decodeImage(const QByteArray &bytes, const ImageLimits &limits) {
  QByteArray copy = QByteArray::fromRawData(bytes.constData(), bytes.size());
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  return decodeImage(buffer, limits);
}

std::optional<QImage> decodeImageFile(const QString &path, const ImageLimits &limits, QString *ioError) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    if (ioError) *ioError = file.errorString();
    return std::nullopt;
  }
  return decodeImage(file, limits);
}

std::optional<QByteArray> encodePng(const QImage &source, int level) {
  if (source.isNull()) return std::nullopt;
  bool alpha = source.hasAlphaChannel();
  QImage image = source.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  QByteArray out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return std::nullopt;
  }
  png_set_write_fn(png, &out, pngWrite, pngFlush);
  png_set_compression_level(png, std::clamp(level, 0, 9));
  if (level <= 1) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()), static_cast<png_uint_32>(image.height()), 8,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  // Qt's 32-bit formats are B, G, R, A (or filler) in memory on a little-endian machine.
  png_set_bgr(png);
  if (!alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (int y = 0; y < image.height(); ++y) png_write_row(png, const_cast<png_bytep>(image.constScanLine(y)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace qs::platform

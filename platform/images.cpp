/*
 * Connects the header reader to Qt devices and byte arrays, decodes an image only once its header
 * size passes the caller's limits, and encodes PNGs with libpng into a QByteArray. decodeImage
 * reads the header, raises Qt's allocation limit to fit the accepted size, decodes with a reader
 * fixed to the header's format, and refuses any result whose size differs from the header.
 * decodeImageFile opens the path as a regular file descriptor and passes it through the same
 * device path.
 */
#include "platform/images.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "platform/files.h"

namespace qs::platform {

namespace {

// Qt's readers refuse images above their own allocation limit (256 MB by default); the limits
// of the caller are the ones that hold, so the reader may allocate what they accept.
void allowAllocation(int width, int height) {
  // Four bytes a pixel plus 16 MB of headroom; for example 10000 × 8000 is 320000000 bytes, 305
  // MB, giving 321.
  qint64 megabytes = (static_cast<qint64>(width) * height * 4) / (1024 * 1024) + 16;
  // A limit of 0 means no limit and is left alone. The limit only ever rises, capped at 1 << 30 MB
  // so it fits an int, and it applies to every later QImageReader in the process.
  if (QImageReader::allocationLimit() != 0 && QImageReader::allocationLimit() < megabytes)
    QImageReader::setAllocationLimit(static_cast<int>(std::min<qint64>(megabytes, 1 << 30)));
}

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
  // The io pointer is the QByteArray that encodePng registers with png_set_write_fn; each chunk
  // libpng emits is appended to it.
  auto *out = static_cast<QByteArray *>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char *>(data), static_cast<qsizetype>(length));
}
// Output goes to memory, so there is nothing to flush.
void pngFlush(png_structp) {}

}  // namespace

std::optional<ImageHeader> readImageHeader(QIODevice &device) {
  // A sequential device could not be rewound after the header, so it gets no header at all.
  if (!device.isOpen() || device.isSequential()) return std::nullopt;
  const qint64 start = device.pos();
  std::optional<ImageHeader> header =
      parseImageHeader([&device, start](std::uint64_t offset, unsigned char *out, std::size_t n) {
        // Offsets count from the position at entry; an offset whose sum with start would overflow
        // qint64 counts as a short read.
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max() - start)) return false;
        qint64 at = start + static_cast<qint64>(offset);
        // Seeking only when the position differs spares a seek on each one-byte read of the JPEG
        // walk.
        if (device.pos() != at && !device.seek(at)) return false;
        return device.read(reinterpret_cast<char *>(out), static_cast<qint64>(n)) == static_cast<qint64>(n);
      });
  // The decoder must start again at the image's first byte.
  device.seek(start);
  return header;
}

std::optional<ImageHeader> readImageHeader(const QByteArray &bytes) {
  return parseImageHeader(reinterpret_cast<const unsigned char *>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
}

std::optional<QImage> decodeImage(QIODevice &device, const ImageLimits &limits) {
  std::optional<ImageHeader> header = readImageHeader(device);
  if (!header || !limits.accepts(header->width, header->height)) return std::nullopt;
  allowAllocation(header->width, header->height);
  // Naming the format from the header keeps the reader from choosing a different decoder than the
  // one whose size was checked.
  QImageReader reader(&device, header->format == ImageFormat::Png ? "png" : "jpeg");
  // With automatic transform on, a rotation stored in the file could swap width and height and
  // fail the size check below.
  reader.setAutoTransform(false);
  QImage image = reader.read();
  if (image.isNull() || image.width() != header->width || image.height() != header->height) return std::nullopt;
  return image;
}

std::optional<QImage> decodeImage(const QByteArray &bytes, const ImageLimits &limits) {
  // fromRawData wraps the caller's bytes without copying them; they stay alive because decoding
  // ends before this function returns.
  QByteArray copy = QByteArray::fromRawData(bytes.constData(), bytes.size());
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  return decodeImage(buffer, limits);
}

std::optional<QImage> decodeImageFile(const QString &path, const ImageLimits &limits, QString *ioError) {
  // Opened without blocking and only as a regular file: a FIFO, a device or a folder is no
  // image, and the header rules bound what is read of a regular one.
  FileReadFailure failure = FileReadFailure::None;
  QString reason;
  int fd = openRegularFile(path, &failure, &reason);
  if (fd < 0) {
    // A path that is not a regular file leaves an empty message, so callers can tell it apart from
    // an I/O failure.
    if (ioError) *ioError = failure == FileReadFailure::NotRegular ? QString() : reason;
    return std::nullopt;
  }
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    if (ioError) *ioError = file.errorString();
    return std::nullopt;
  }
  return decodeImage(file, limits);
}

std::optional<QByteArray> encodePng(const QImage &source, int level) {
  if (source.isNull()) return std::nullopt;
  bool alpha = source.hasAlphaChannel();
  // Either 32-bit format has four bytes a pixel in a fixed order, which the libpng transforms
  // below rely on.
  QImage image = source.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  QByteArray out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by a longjmp back to here, so any later failure destroys the structs and
  // returns nothing.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return std::nullopt;
  }
  png_set_write_fn(png, &out, pngWrite, pngFlush);
  png_set_compression_level(png, std::clamp(level, 0, 9));
  // At level 0 or 1 only the Sub filter is used, trading size for speed; higher levels keep
  // libpng's own filter choice.
  if (level <= 1) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()), static_cast<png_uint_32>(image.height()), 8,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  // Qt's 32-bit formats are B, G, R, A (or filler) in memory on a little-endian machine.
  png_set_bgr(png);
  // RGB32 rows still hold four bytes a pixel; the filler transform lets libpng take them and write
  // three.
  if (!alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
  // Rows go to libpng in Qt's memory layout, and the transforms set above convert each one.
  for (int y = 0; y < image.height(); ++y) png_write_row(png, const_cast<png_bytep>(image.constScanLine(y)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace qs::platform

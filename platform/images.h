// Images the shell reads and writes: the size of an image from its header alone (PNG IHDR, the
// JPEG frame header), checked against a caller's limits before the file is read whole or any
// pixel buffer exists; decoding once the size passed; PNG encoding through libpng at a chosen
// compression level.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <optional>

#include "platform/image_header.h"

class QIODevice;

namespace qs::platform {

// parseImageHeader on a device or a byte array: nothing for data that is neither a PNG nor a
// JPEG with a frame header. The device's position is restored.
std::optional<ImageHeader> readImageHeader(QIODevice &device);
std::optional<ImageHeader> readImageHeader(const QByteArray &bytes);

struct ImageLimits {
  int maxSide;        // each side 1 to maxSide pixels
  qint64 maxPixels;   // width × height at most this
  bool accepts(int width, int height) const {
    return width >= 1 && height >= 1 && width <= maxSide && height <= maxSide &&
           static_cast<qint64>(width) * height <= maxPixels;
  }
};

// Reads an image whose header passes the limits, streaming from the device; nothing when the
// header is missing, the size is refused, or the pixels cannot be decoded (a decoded size that
// differs from the header's is refused too).
std::optional<QImage> decodeImage(QIODevice &device, const ImageLimits &limits);
std::optional<QImage> decodeImage(const QByteArray &bytes, const ImageLimits &limits);
// The same from a file, without reading it whole first.
std::optional<QImage> decodeImageFile(const QString &path, const ImageLimits &limits, QString *ioError = nullptr);

// PNG of the image as 8-bit RGBA (straight alpha), or RGB when the image has no alpha channel.
// level: zlib's 0 to 9; 1 with the filters off is the fast form for frozen screens.
std::optional<QByteArray> encodePng(const QImage &image, int level = 6);

}  // namespace qs::platform

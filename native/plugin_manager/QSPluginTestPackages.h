// Pieces of test packages for the plug-in manager's tests, black-box cases and benchmark: the
// PNG bytes of a plain image, and a ZIP entry by name.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <string>

#include "testing/test_zip.h"

inline std::string QSTestPNG(int width, int height, QColor color) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

inline qs_test::ZipEntry QSTestEntry(std::string name, std::string data, bool deflate = false) {
  qs_test::ZipEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.deflate = deflate;
  return e;
}

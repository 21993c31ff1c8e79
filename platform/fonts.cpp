#include "platform/fonts.h"

#include <QGuiApplication>
#include <QPaintDevice>
#include <QScreen>
#include <QStringList>

namespace qs::platform {

const QStringList &systemFontFamilies() {
  static const QStringList families = {QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei"),
                                       QStringLiteral("Noto Color Emoji")};
  return families;
}

QFont systemFont(double size, QFont::Weight weight, const QPaintDevice *device) {
  QFont font;
  font.setFamilies(systemFontFamilies());
  font.setStyleHint(QFont::SansSerif);
  font.setWeight(weight);
  // A point of a frame is a device-independent pixel; Qt's point sizes scale with the device's
  // logical resolution, so the size is given in the device's own points.
  double dpi = device ? device->logicalDpiY() : 0;
  if (dpi <= 0 && QGuiApplication::primaryScreen()) dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchY();
  if (dpi <= 0) dpi = 96;
  font.setPointSizeF(size > 0 ? size * 72.0 / dpi : 1);
  return font;
}

}  // namespace qs::platform

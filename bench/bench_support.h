// What the Qt benchmark programs share: their one application, and the sample capture they
// render, encode and open.
#pragma once

#include <QApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <string>

namespace bench {

enum class QtPlatform {
  Offscreen,               // always offscreen: only the ratios of the run mean anything
  OffscreenWithoutX,       // X when DISPLAY is set (under xvfb-run), offscreen otherwise
  OffscreenUnlessChosen,   // offscreen unless QT_QPA_PLATFORM names another platform
};

// Made on the first call, with the program's name, and kept for the life of the process.
inline QApplication &application(const char *name, QtPlatform platform) {
  static std::string program = name;
  static int argc = 1;
  static char *argv[] = {program.data(), nullptr};
  static QApplication *app = [platform] {
    const bool offscreen = platform == QtPlatform::Offscreen ||
                           (platform == QtPlatform::OffscreenWithoutX && qEnvironmentVariableIsEmpty("DISPLAY")) ||
                           (platform == QtPlatform::OffscreenUnlessChosen && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"));
    if (offscreen) qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// A 3840 × 2160 screen's capture: a gradient under 200 coloured bars.
inline QImage capture4K() {
  QImage image(3840, 2160, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, 3840, 2160);
  g.setColorAt(0, QColor(30, 60, 90));
  g.setColorAt(1, QColor(220, 180, 120));
  p.fillRect(image.rect(), g);
  for (int i = 0; i < 200; ++i) p.fillRect(QRect((i * 97) % 3700, (i * 53) % 2100, 120, 40), QColor::fromHsv(i % 360, 200, 200));
  return image;
}

}  // namespace bench

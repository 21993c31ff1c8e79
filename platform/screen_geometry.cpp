/*
 * Converts between Qt's y-down global coordinates and the y-up space anchored at the primary
 * screen's bottom-left corner, reading that screen's geometry on every call; with no primary
 * screen the conversions use an empty rectangle at the origin.
 */
#include "platform/screen_geometry.h"

#include <QGuiApplication>
#include <QScreen>

namespace qs::platform {

QRectF mainScreenGeometry() {
  QScreen *main = QGuiApplication::primaryScreen();
  return main ? QRectF(main->geometry()) : QRectF();
}

QRectF toGlobalUp(const QRectF &r) {
  QRectF main = mainScreenGeometry();
  // With a main screen at (0,0) sized 1920x1080, a rectangle at y 100 with height 50 maps to y
  // 1080 - 150 = 930, its bottom edge measured up from the main screen's bottom.
  return QRectF(r.x() - main.x(), main.y() + main.height() - (r.y() + r.height()), r.width(), r.height());
}

QRectF fromGlobalUp(const QRectF &r) {
  QRectF main = mainScreenGeometry();
  return QRectF(r.x() + main.x(), main.y() + main.height() - (r.y() + r.height()), r.width(), r.height());
}

QPointF toGlobalUp(const QPointF &p) {
  QRectF main = mainScreenGeometry();
  return QPointF(p.x() - main.x(), main.y() + main.height() - p.y());
}

QPointF fromGlobalUp(const QPointF &p) {
  QRectF main = mainScreenGeometry();
  return QPointF(p.x() + main.x(), main.y() + main.height() - p.y());
}

std::vector<ScreenFrames> screenFrames() {
  std::vector<ScreenFrames> out;
  QScreen *main = QGuiApplication::primaryScreen();
  auto add = [&](QScreen *s) {
    out.push_back(ScreenFrames{toGlobalUp(QRectF(s->geometry())), toGlobalUp(QRectF(s->availableGeometry()))});
  };
  if (main) add(main);
  for (QScreen *s : QGuiApplication::screens())
    if (s != main) add(s);
  return out;
}

}  // namespace qs::platform

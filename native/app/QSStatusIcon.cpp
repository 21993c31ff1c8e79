/*
 * Draws the tray icon, four corner brackets around a dot, as pixmaps at several sizes and gathers
 * them into one QIcon. Every size is painted from the same 18-unit path scaled to the pixmap's
 * side.
 */
#include "native/app/QSStatusIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

QPixmap draw(int side) {
  QPixmap pixmap(side, side);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Maps the 18-unit grid onto the pixmap: at side 36 the scale is 2, so the 3.2-unit edge pen
  // becomes 6.4 pixels.
  p.scale(side / 18.0, side / 18.0);
  // Four corner brackets around a centre dot, on an 18-point grid.
  QPainterPath path;
  const qreal a = 2.5, b = 15.5, l = 4.5;
  path.moveTo(a, a + l); path.lineTo(a, a); path.lineTo(a + l, a);
  path.moveTo(b - l, a); path.lineTo(b, a); path.lineTo(b, a + l);
  path.moveTo(b, b - l); path.lineTo(b, b); path.lineTo(b - l, b);
  path.moveTo(a + l, b); path.lineTo(a, b); path.lineTo(a, b - l);
  path.addEllipse(QPointF(9, 9), 2.2, 2.2);
  p.setPen(QPen(QColor(0, 0, 0, 150), 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(path);
  // Drawn after the wider dark pen, the light 1.8-unit stroke leaves (3.2 − 1.8) / 2 = 0.7 units
  // of dark rim on each side of every line.
  p.setPen(QPen(QColor(245, 245, 245), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(path);
  return pixmap;
}

}  // namespace

QIcon QSStatusIcon() {
  QIcon icon;
  // Several sizes let QIcon choose the pixmap closest to what the tray asks for, rather than
  // rescaling a single one.
  for (int side : {18, 22, 24, 36, 44, 48, 64}) icon.addPixmap(draw(side));
  return icon;
}

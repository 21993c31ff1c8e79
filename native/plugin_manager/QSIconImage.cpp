/*
 * Draws the built-in tool icons from small path programs on a 24 by 24 grid. find resolves a name
 * to an entry of the icon table or to the puzzle-piece fallback. QSIconImage splits that entry's
 * path into tokens, builds a QPainterPath, and then either strokes it with a round 2-unit pen or
 * fills it in the given colour. QSBuiltinIconNames lists only the table's names, so the fallback
 * can be drawn by name but is never listed.
 */
#include "native/plugin_manager/QSIconImage.h"

#include <QPainter>
#include <QPainterPath>
#include <QStringView>

namespace {

// One icon: its lookup name, whether the finished path is filled rather than stroked, and its
// space-separated path program.
struct Icon {
  const char *name;
  bool fill;
  const char *path;
};

// Operations: M x y, L x y, C x1 y1 x2 y2 x y, Z, F opacity (fill what was built, start anew).
const Icon kIcons[] = {
    {"select", false, "M 5 4 L 5 18 C 5 18.8 5.9 19.2 6.5 18.6 L 9.6 15.5 L 12.4 21 C 12.7 21.6 13.4 21.8 14 21.5 "
                      "C 14.6 21.2 14.8 20.5 14.5 19.9 L 11.8 14.4 L 16.3 14.4 C 17.1 14.4 17.5 13.4 16.9 12.9 L 6.6 3.3 "
                      "C 6 2.8 5 3.2 5 4 Z"},
    {"rectangle", false, "M 4 6 L 20 6 C 21.105 6 22 6.895 22 8 L 22 16 C 22 17.105 21.105 18 20 18 L 4 18 "
                         "C 2.895 18 2 17.105 2 16 L 2 8 C 2 6.895 2.895 6 4 6 Z"},
    {"arrow", false, "M 13 5 L 19 5 L 19 11 M 19 5 L 5 19"},
    {"text", false, "M 5 7 L 5 5 L 19 5 L 19 7 M 12 5 L 12 19 M 9 19 L 15 19"},
    {"redact", true, "M 3 5 L 21 5 L 21 19 L 3 19 Z"},
    {"undo", false, "M 8 5 L 4 9 L 8 13 M 4 9 L 15 9 C 18 9 20 11 20 14 C 20 17 18 19 15 19 L 11 19"},
    {"redo", false, "M 16 5 L 20 9 L 16 13 M 20 9 L 9 9 C 6 9 4 11 4 14 C 4 17 6 19 9 19 L 13 19"},
    {"pin", false, "M 9 3 L 15 3 C 15.6 3 16 3.4 16 4 C 16 4.6 15.6 5 15 5 L 14.5 5 L 15.5 11 L 18 13.5 L 18 15 "
                   "L 6 15 L 6 13.5 L 8.5 11 L 9.5 5 L 9 5 C 8.4 5 8 4.6 8 4 C 8 3.4 8.4 3 9 3 Z M 12 15 L 12 21"},
    {"close", false, "M 18 6 L 6 18 M 6 6 L 18 18"},
    {"check", false, "M 20 6 L 9 17 L 4 12"},
    {"font_size", false, "M 3 19 L 8 5 L 13 19 M 5 14 L 11 14 M 14 19 L 17.5 11 L 21 19 M 15.3 16 L 19.7 16"},
    {"ocr", false, "M 3 8 L 3 3 L 8 3 M 16 3 L 21 3 L 21 8 M 21 16 L 21 21 L 16 21 M 8 21 L 3 21 L 3 16 "
                   "M 7 8 L 15 8 M 7 12 L 17 12 M 7 16 L 12 16"},
    {"translate", false, "M 3 5 L 11 5 M 7 3 L 7 5 M 9 5 C 9 8 7 11 4 12 M 6 8 C 7 10 9 11.5 11 12 "
                         "M 12 21 L 16.5 10 L 21 21 M 13.6 17 L 19.4 17"},
    {"chevron_up", false, "M 18 15 L 12 9 L 6 15"},
    {"chevron_down", false, "M 6 9 L 12 15 L 18 9"},
    {"ellipse", false, "M 21 12 C 21 15.866 16.971 19 12 19 C 7.029 19 3 15.866 3 12 C 3 8.134 7.029 5 12 5 "
                       "C 16.971 5 21 8.134 21 12 Z"},
    {"cover_ellipse", true, "M 21 12 C 21 15.866 16.971 19 12 19 C 7.029 19 3 15.866 3 12 C 3 8.134 7.029 5 12 5 "
                            "C 16.971 5 21 8.134 21 12 Z"},
    {"mosaic", true, "M 3 3 L 11 3 L 11 11 L 3 11 Z F 1 M 13 3 L 21 3 L 21 11 L 13 11 Z F 0.35 "
                     "M 3 13 L 11 13 L 11 21 L 3 21 Z F 0.55 M 13 13 L 21 13 L 21 21 L 13 21 Z F 0.8"},
};

// The puzzle piece shown for tools without an icon of their own.
const Icon kFallback = {"puzzlepiece.extension", false,
                        "M 4 8 L 8 8 C 8 6 9 5 10.5 5 C 12 5 13 6 13 8 L 17 8 L 17 12 C 19 12 20 13 20 14.5 "
                        "C 20 16 19 17 17 17 L 17 21 L 4 21 L 4 17 C 6 17 7 16 7 14.5 C 7 13 6 12 4 12 Z"};

// Returns the fallback entry, the first table entry with an equal name, or null; the comparison is
// exact and case-sensitive.
const Icon *find(const QString &name) {
  if (name == QLatin1String(kFallback.name)) return &kFallback;
  for (const Icon &icon : kIcons)
    if (name == QLatin1String(icon.name)) return &icon;
  return nullptr;
}

}  // namespace

QImage QSFallbackIconImage(QSize size, const QColor &color, qreal pixelRatio) {
  return QSIconImage(QLatin1String(kFallback.name), size, color, pixelRatio);
}

const QStringList &QSBuiltinIconNames() {
  // Built once, on the first call, from the table in table order; the fallback's name is not
  // included.
  static const QStringList names = [] {
    QStringList out;
    for (const Icon &icon : kIcons) out << QLatin1String(icon.name);
    return out;
  }();
  return names;
}

QImage QSIconImage(const QString &name, QSize size, const QColor &color, qreal pixelRatio) {
  const Icon *icon = find(name);
  // Unknown names and empty sizes give a null image rather than the fallback; callers that want
  // the puzzle piece use QSFallbackIconImage.
  if (!icon || size.isEmpty()) return QImage();
  // The image is allocated in device pixels: an 18 by 18 request at ratio 2 gives 36 by 36 pixels,
  // while setDevicePixelRatio below keeps painter coordinates in points.
  QImage image(size * pixelRatio, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return QImage();
  image.setDevicePixelRatio(pixelRatio);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // The grid's y already points down, as Qt's does: a plain scale maps it onto the image.
  painter.scale(size.width() / 24.0, size.height() / 24.0);
  // The pen width is in grid units and scales with the painter: at 18 points the factor is 0.75,
  // so strokes come out 1.5 points wide.
  QPen pen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  QPainterPath path;
  const QStringList tokens = QString::fromLatin1(icon->path).split(u' ', Qt::SkipEmptyParts);
  // Reads the operand at i as a double; an index past the last token yields 0, so a truncated
  // command still consumes its operand slots and uses 0 for the missing ones.
  auto number = [&](qsizetype i) { return i < tokens.size() ? tokens[i].toDouble() : 0.0; };
  // Each branch advances i by its command's token count; an unrecognised token is skipped one at a
  // time, so parsing picks up again at the next command letter.
  for (qsizetype i = 0; i < tokens.size();) {
    const QString &op = tokens[i];
    if (op == u"M") {
      path.moveTo(number(i + 1), number(i + 2));
      i += 3;
    } else if (op == u"L") {
      path.lineTo(number(i + 1), number(i + 2));
      i += 3;
    } else if (op == u"C") {
      path.cubicTo(number(i + 1), number(i + 2), number(i + 3), number(i + 4), number(i + 5), number(i + 6));
      i += 7;
    } else if (op == u"Z") {
      path.closeSubpath();
      i += 1;
    } else if (op == u"F") {
      QColor fill = color;
      // The F opacity multiplies the colour's own alpha: F 0.35 with an opaque colour fills at
      // alpha 0.35, and with a half-transparent colour at 0.175.
      fill.setAlphaF(static_cast<float>(number(i + 1)) * color.alphaF());
      painter.fillPath(path, fill);
      // Starting a fresh path keeps each F-filled piece from being filled again by later F
      // commands or by the final fill.
      path = QPainterPath();
      i += 2;
    } else {
      ++i;
    }
  }
  // Whatever remains after the last F is filled or stroked here; for the mosaic the path is
  // already empty, so this draws nothing.
  if (icon->fill)
    painter.fillPath(path, color);
  else
    painter.strokePath(path, pen);
  return image;
}

#include "native/capture/QSAnnotationRenderer.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTextOption>
#include <cmath>

#include "quobi/core.h"

using namespace qs::platform;

namespace {

double number(const Json &a, std::u16string_view key) {
  const Json *v = a.find(key);
  return v && v->is_number() && std::isfinite(v->as_number()) ? v->as_number() : 0.0;
}

QString text(const Json &a, std::u16string_view key) {
  const Json *v = a.find(key);
  return v && v->is_string() ? qstring(v->as_string()) : QString();
}

QString typeOf(const Json &a) { return text(a, u"type"); }

QPen strokePen(const Json &a) {
  QPen pen(QSAnnotationColor(a), std::max(number(a, u"stroke"), 0.0));
  pen.setJoinStyle(Qt::MiterJoin);
  return pen;
}

constexpr qint64 kMaxBlocks = 5100000;
constexpr int kMaxBlocksPerSide = 8193;
// Rows of the full-size scene rendered at once while averaging blocks.
constexpr qint64 kBandPixels = 4 * 1024 * 1024;

}  // namespace

QColor QSAnnotationColor(const Json &a) {
  QString hex = a.find(u"color") ? text(a, u"color") : QStringLiteral("#ef4444");
  QColor c(Qt::black);
  bool ok = false;
  uint rgb = hex.size() == 7 ? hex.mid(1).toUInt(&ok, 16) : 0;
  if (ok) c = QColor::fromRgb(rgb);
  // A document from the core always names the opacity; a hand-made one without it is opaque.
  const Json *opacity = a.find(u"opacity");
  double alpha = opacity ? number(a, u"opacity") : 1.0;
  c.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
  return c;
}

QRectF QSAnnotationRect(const Json &a) {
  return QRectF(number(a, u"x"), number(a, u"y"), number(a, u"width"), number(a, u"height"));
}

bool QSIsMask(const Json &a) {
  QString t = typeOf(a);
  return t == QStringLiteral("redact") || t == QStringLiteral("mosaic");
}

void QSDrawAnnotation(QPainter &p, const Json &a) {
  QString type = typeOf(a);
  QRectF box = QSAnnotationRect(a);
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  if (type == QStringLiteral("redact")) {
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setPen(Qt::NoPen);
    p.setBrush(QSAnnotationColor(a));
    if (text(a, u"shape") == QStringLiteral("ellipse"))
      p.drawEllipse(box);
    else
      p.drawRect(box);
  } else if (type == QStringLiteral("rect") || type == QStringLiteral("ellipse")) {
    p.setPen(strokePen(a));
    p.setBrush(Qt::NoBrush);
    if (type == QStringLiteral("rect"))
      p.drawRect(box);
    else
      p.drawEllipse(box);
  } else if (type == QStringLiteral("arrow")) {
    double x1 = number(a, u"x"), y1 = number(a, u"y"), x2 = number(a, u"x2"), y2 = number(a, u"y2");
    double stroke = number(a, u"stroke");
    QPainterPath path(QPointF(x1, y1));
    path.lineTo(x2, y2);
    path.moveTo(image_arrowhead_value(0, x1, y1, x2, y2, stroke), image_arrowhead_value(1, x1, y1, x2, y2, stroke));
    path.lineTo(x2, y2);
    path.lineTo(image_arrowhead_value(2, x1, y1, x2, y2, stroke), image_arrowhead_value(3, x1, y1, x2, y2, stroke));
    QPen pen = strokePen(a);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
  } else if (type == QStringLiteral("text")) {
    std::unique_ptr<QTextLayout> layout = QSTextLayout(a);
    p.setClipRect(box, Qt::IntersectClip);
    p.setPen(QSAnnotationColor(a));
    layout->draw(&p, box.topLeft());
  }
  p.restore();
}

void QSDrawBase(QPainter &p, const QImage &image, const Json &document, const std::vector<Json> &annotations) {
  double w = number(document, u"width"), h = number(document, u"height");
  p.save();
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.setOpacity(1);
  p.drawImage(QRectF(0, 0, w, h), image, QRectF(image.rect()));
  p.restore();
  for (const Json &a : annotations)
    if (!QSIsMask(a)) QSDrawAnnotation(p, a);
}

void QSDrawMask(QPainter &p, const QSMaskEntry &entry) {
  if (typeOf(entry.annotation) != QStringLiteral("mosaic")) return QSDrawAnnotation(p, entry.annotation);
  QRectF box = QSAnnotationRect(entry.annotation);
  p.save();
  p.setClipRect(box, Qt::IntersectClip);
  p.fillRect(box, Qt::black);
  if (!entry.image.isNull()) {
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setOpacity(1);
    p.drawImage(entry.grid, entry.image, QRectF(entry.image.rect()));
  }
  p.restore();
}

void QSDrawImage(QPainter &p, const QImage &image, const Json &document, const Json *pending, const QRectF &excluded) {
  double w = number(document, u"width"), h = number(document, u"height");
  QRectF bounds(0, 0, w, h);
  p.save();
  p.setClipRect(bounds, Qt::IntersectClip);
  std::vector<Json> list;
  if (const Json *annotations = document.find(u"annotations"); annotations && annotations->is_array())
    for (const Json &a : annotations->as_array())
      if (a.is_object()) list.push_back(a);
  if (pending && pending->is_object()) list.push_back(*pending);
  QSDrawBase(p, image, document, list);
  std::vector<QSMaskEntry> masks;
  for (const Json &a : list) {
    if (!QSIsMask(a)) continue;
    QSMaskEntry entry{a, QImage(), QRectF()};
    if (typeOf(a) == QStringLiteral("mosaic")) {
      QRectF region = QSAnnotationRect(a).intersected(bounds);
      const std::vector<QSMaskEntry> before = masks;
      entry.image = QSPixelatedRegion(
          [&](QPainter &inner) {
            QSDrawBase(inner, image, document, list);
            for (const QSMaskEntry &m : before) QSDrawMask(inner, m);
          },
          &entry.grid, region, number(a, u"blockSize"));
    }
    masks.push_back(std::move(entry));
  }
  QRectF cut = excluded.intersected(bounds);
  if (!cut.isEmpty()) {
    QPainterPath keep;
    keep.setFillRule(Qt::OddEvenFill);
    keep.addRect(bounds);
    keep.addRect(cut);
    p.setClipPath(keep, Qt::IntersectClip);
  }
  for (const QSMaskEntry &m : masks) QSDrawMask(p, m);
  p.restore();
}

std::unique_ptr<QTextLayout> QSTextLayout(const Json &a) {
  QFont font = QGuiApplication::font();
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(number(a, u"fontSize")))));
  font.setWeight(QFont::DemiBold);
  QString content = text(a, u"text");
  content.replace(QLatin1Char('\n'), QChar::LineSeparator);
  auto layout = std::make_unique<QTextLayout>(content, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setUseDesignMetrics(true);
  layout->setTextOption(option);
  double width = std::max(number(a, u"width"), 1.0);
  layout->beginLayout();
  double y = 0;
  for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout->endLayout();
  return layout;
}

double QSTextHeight(const Json &a) {
  std::unique_ptr<QTextLayout> layout = QSTextLayout(a);
  double bottom = 0;
  for (int i = 0; i < layout->lineCount(); ++i) {
    QTextLine line = layout->lineAt(i);
    bottom = std::max(bottom, line.y() + line.height());
  }
  // A trailing break begins a line of its own, as the text system's extra line does.
  QString content = text(a, u"text");
  if (content.endsWith(QLatin1Char('\n')) && layout->lineCount() > 0) {
    QTextLine last = layout->lineAt(layout->lineCount() - 1);
    if (last.textLength() > 0 && last.textStart() + last.textLength() == content.size()) bottom += last.height();
  }
  return std::ceil(std::max(bottom, 1.25 * number(a, u"fontSize")));
}

QImage QSPixelatedRegion(const std::function<void(QPainter &)> &draw, QRectF *grid, const QRectF &region, double b) {
  if (region.isEmpty() || !std::isfinite(b) || b < 4 || b > 48) return QImage();
  double gx = std::floor(region.x() / b) * b, gy = std::floor(region.y() / b) * b;
  double columnsD = std::ceil((region.x() + region.width() - gx) / b);
  double rowsD = std::ceil((region.y() + region.height() - gy) / b);
  if (columnsD < 1 || rowsD < 1 || columnsD > kMaxBlocksPerSide || rowsD > kMaxBlocksPerSide ||
      columnsD * rowsD > kMaxBlocks)
    return QImage();
  int columns = static_cast<int>(columnsD), rows = static_cast<int>(rowsD);
  if (grid) *grid = QRectF(gx, gy, b * columns, b * rows);
  QImage out(columns, rows, QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return QImage();
  // The scene is drawn at full size in bands of whole block rows, and each block becomes the
  // average of its pixels.
  int blockPx = static_cast<int>(std::ceil(b));
  qint64 bandWidth = static_cast<qint64>(columns) * blockPx;
  int bandRows = static_cast<int>(std::clamp<qint64>(kBandPixels / (bandWidth * blockPx), 1, rows));
  QImage band(static_cast<int>(bandWidth), bandRows * blockPx, QImage::Format_ARGB32_Premultiplied);
  if (band.isNull()) return QImage();
  for (int row0 = 0; row0 < rows; row0 += bandRows) {
    int count = std::min(bandRows, rows - row0);
    band.fill(Qt::transparent);
    {
      QPainter p(&band);
      p.setRenderHint(QPainter::SmoothPixmapTransform, true);
      p.scale(blockPx / b, blockPx / b);
      p.translate(-gx, -(gy + row0 * b));
      draw(p);
    }
    for (int r = 0; r < count; ++r) {
      auto *dst = reinterpret_cast<QRgb *>(out.scanLine(row0 + r));
      for (int c = 0; c < columns; ++c) {
        quint64 sum[4] = {0, 0, 0, 0};
        for (int y = 0; y < blockPx; ++y) {
          const auto *src = reinterpret_cast<const QRgb *>(band.constScanLine(r * blockPx + y)) + c * blockPx;
          for (int x = 0; x < blockPx; ++x) {
            sum[0] += qRed(src[x]);
            sum[1] += qGreen(src[x]);
            sum[2] += qBlue(src[x]);
            sum[3] += qAlpha(src[x]);
          }
        }
        quint64 n = static_cast<quint64>(blockPx) * blockPx;
        dst[c] = qRgba(int((sum[0] + n / 2) / n), int((sum[1] + n / 2) / n), int((sum[2] + n / 2) / n),
                       int((sum[3] + n / 2) / n));
      }
    }
  }
  return out;
}

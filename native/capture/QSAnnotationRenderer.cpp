/*
 * Draws an annotated picture in three layers: the base image, then the drawn annotations (rect,
 * ellipse, arrow, text), then the masks (redact, mosaic) on top. Masks can be kept out of one
 * excluded rectangle. Fields are read from Json leniently: a missing, non-numeric or non-finite
 * number reads as 0. A mosaic is made by QSPixelatedRegion, which renders the scene under it at
 * full size and averages each block. That scene holds only the annotations and earlier masks whose
 * painted bounds reach the mosaic's area. Pixelated images are cached under a SHA-256 of
 * everything that can change them, and text layouts are cached by font, width and text. Both
 * caches are used on the main thread only.
 */
#include "native/capture/QSAnnotationRenderer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QTextOption>
#include <QThread>
#include <cmath>
#include <unordered_map>

#include "platform/fonts.h"
#include "quobi/core.h"

using namespace qs::platform;

namespace {

// Any bad value becomes 0.0, so NaN or infinity never reaches the geometry.
double number(const Json &a, std::u16string_view key) {
  const Json *v = a.find(key);
  return v && v->is_number() && std::isfinite(v->as_number()) ? v->as_number() : 0.0;
}

QString text(const Json &a, std::u16string_view key) {
  const Json *v = a.find(key);
  return v && v->is_string() ? qstring(v->as_string()) : QString();
}

QString typeOf(const Json &a) { return text(a, u"type"); }

// A negative stroke is clamped to 0. Miter joins keep rectangle corners square.
QPen strokePen(const Json &a) {
  QPen pen(QSAnnotationColor(a), std::max(number(a, u"stroke"), 0.0));
  pen.setJoinStyle(Qt::MiterJoin);
  return pen;
}

// Limits on the mosaic grid; QSPixelatedRegion returns a null image beyond them.
constexpr qint64 kMaxBlocks = 5100000;
constexpr int kMaxBlocksPerSide = 8193;
// Rows of the full-size scene rendered at once while averaging blocks.
constexpr qint64 kBandPixels = 4 * 1024 * 1024;

}  // namespace

QColor QSAnnotationColor(const Json &a) {
  // Without a colour key the fallback hex is used. A colour key that is not a string, or any text
  // not exactly seven characters long, leaves the colour black. For example, "#ff8000" parses its
  // last six characters as 0xff8000, while "#fff" gives black.
  QString hex = a.find(u"color") ? text(a, u"color") : QStringLiteral("#ef4444");
  QColor c(Qt::black);
  bool ok = false;
  uint rgb = hex.size() == 7 ? hex.mid(1).toUInt(&ok, 16) : 0;
  if (ok) c = QColor::fromRgb(rgb);
  // A document from the core always names the opacity; a hand-made one without it is opaque.
  const Json *opacity = a.find(u"opacity");
  // An opacity that is present but not a number reads as 0, which makes the colour fully
  // transparent. Values are clamped to 0..1, so 1.5 becomes 1.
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

// save and restore keep the pen, brush, clip and composition from leaking into later drawing.
// Unknown types draw nothing.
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
    // As used here, arrowhead values 0 and 1 are the x and y of one barb end, and 2 and 3 those of
    // the other. The path runs the shaft, then barb, tip and barb.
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
    std::shared_ptr<const QTextLayout> layout = QSTextLayout(a);
    // Text is clipped to its box, so lines wrapped beyond the box's height are cut off.
    p.setClipRect(box, Qt::IntersectClip);
    p.setPen(QSAnnotationColor(a));
    layout->draw(&p, box.topLeft());
  }
  p.restore();
}

namespace {

// Source composition makes the image's pixels, transparency included, replace whatever was under
// them. The image is stretched to the document's w × h. Drawn annotations follow in list order,
// and masks are skipped.
void drawBaseOf(QPainter &p, const QImage &image, double w, double h, const std::vector<const Json *> &annotations) {
  p.save();
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.setOpacity(1);
  p.drawImage(QRectF(0, 0, w, h), image, QRectF(image.rect()));
  p.restore();
  for (const Json *a : annotations)
    if (!QSIsMask(*a)) QSDrawAnnotation(p, *a);
}

}  // namespace

void QSDrawBase(QPainter &p, const QImage &image, const Json &document, const std::vector<Json> &annotations) {
  std::vector<const Json *> list;
  list.reserve(annotations.size());
  for (const Json &a : annotations) list.push_back(&a);
  drawBaseOf(p, image, number(document, u"width"), number(document, u"height"), list);
}

// A redaction is drawn as its annotation. A mosaic is filled black and then covered by its block
// image scaled onto the grid without smoothing, so the blocks stay sharp. The black shows where no
// image could be made.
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

namespace {

// Where an annotation can leave paint, with room for its line width, caps and antialiasing.
// Types that draw nothing have no bounds.
QRectF paintedBounds(const Json &a, const QString &type) {
  // The margin is the stroke plus 2, so a stroke of 4 gives 6 on each side.
  double margin = std::max(number(a, u"stroke"), 0.0) + 2;
  if (type == QStringLiteral("arrow")) {
    double x1 = number(a, u"x"), y1 = number(a, u"y"), x2 = number(a, u"x2"), y2 = number(a, u"y2");
    double stroke = number(a, u"stroke");
    double xs[4] = {x1, x2, image_arrowhead_value(0, x1, y1, x2, y2, stroke), image_arrowhead_value(2, x1, y1, x2, y2, stroke)};
    double ys[4] = {y1, y2, image_arrowhead_value(1, x1, y1, x2, y2, stroke), image_arrowhead_value(3, x1, y1, x2, y2, stroke)};
    double left = *std::min_element(xs, xs + 4), right = *std::max_element(xs, xs + 4);
    double top = *std::min_element(ys, ys + 4), bottom = *std::max_element(ys, ys + 4);
    // Non-finite extents give a huge rectangle, so such an arrow counts as touching every area.
    if (!std::isfinite(left + right + top + bottom)) return QRectF(-1e9, -1e9, 2e9, 2e9);
    return QRectF(QPointF(left, top), QPointF(right, bottom)).adjusted(-margin, -margin, margin, margin);
  }
  // normalized keeps a box with negative width or height correct.
  if (type == QStringLiteral("rect") || type == QStringLiteral("ellipse") || type == QStringLiteral("redact") ||
      type == QStringLiteral("text") || type == QStringLiteral("mosaic"))
    return QSAnnotationRect(a).normalized().adjusted(-margin, -margin, margin, margin);
  return QRectF();
}

// Closed-interval overlap test. A null rectangle (types that draw nothing) never touches anything.
bool touches(const QRectF &bounds, const QRectF &area) {
  return !bounds.isNull() && bounds.left() <= area.right() && area.left() <= bounds.right() &&
         bounds.top() <= area.bottom() && area.top() <= bounds.bottom();
}

// Pixelated scenes of earlier renders. A mosaic's image depends only on the picture, the
// document's size, the font, the mosaic itself and whatever can paint inside its grid, so a key
// made of exactly those finds it again on the next redraw, however the rest of the document
// changed. Bounded by the bytes of the images kept.
struct MosaicCache {
  struct Entry {
    QImage image;
    QRectF grid;
    // The cache generation at which the entry was last used; the smallest value is evicted first.
    quint64 used;
  };
  std::unordered_map<std::string, Entry> entries;
  qint64 bytes = 0;
  quint64 generation = 0;
  static constexpr qint64 kMaxBytes = 96ll * 1024 * 1024;

  // An image larger than the whole budget is never kept. Otherwise the least recently used
  // entries, found by a linear scan, are dropped until the new one fits.
  void insert(const std::string &key, const QImage &image, const QRectF &grid) {
    qint64 size = image.sizeInBytes();
    if (size > kMaxBytes) return;
    while (bytes + size > kMaxBytes && !entries.empty()) {
      auto oldest = entries.begin();
      for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it->second.used < oldest->second.used) oldest = it;
      bytes -= oldest->second.image.sizeInBytes();
      entries.erase(oldest);
    }
    entries[key] = Entry{image, grid, generation};
    bytes += size;
  }
};

// Caches live on the main thread only (where every window paints) and for the whole run: their
// images and layouts must not outlive the application object in a destructor at exit.
bool cachingHere() {
  QCoreApplication *app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// Never freed. Off the main thread this returns null, and that render computes its mosaics without
// caching.
MosaicCache *mosaicCache() {
  static MosaicCache *cache = new MosaicCache;
  return cachingHere() ? cache : nullptr;
}

struct Item {
  const Json *annotation;
  QString type;
  QRectF bounds;
  bool mask;
};

}  // namespace

// The clip keeps everything inside the document's 0..w × 0..h. The annotations array's objects are
// drawn first, then the pending annotation last.
void QSDrawImage(QPainter &p, const QImage &image, const Json &document, const Json *pending, const QRectF &excluded) {
  double w = number(document, u"width"), h = number(document, u"height");
  QRectF bounds(0, 0, w, h);
  p.save();
  p.setClipRect(bounds, Qt::IntersectClip);
  std::vector<const Json *> list;
  if (const Json *annotations = document.find(u"annotations"); annotations && annotations->is_array())
    for (const Json &a : annotations->as_array())
      if (a.is_object()) list.push_back(&a);
  if (pending && pending->is_object()) list.push_back(pending);
  drawBaseOf(p, image, w, h, list);

  std::vector<Item> items;
  bool anyMosaic = false;
  for (const Json *a : list) {
    QString type = typeOf(*a);
    bool mask = type == QStringLiteral("redact") || type == QStringLiteral("mosaic");
    anyMosaic = anyMosaic || type == QStringLiteral("mosaic");
    items.push_back(Item{a, type, QRectF(), mask});
  }
  // Bounds matter only for choosing a mosaic's scene, so they are skipped when there is no mosaic.
  if (anyMosaic)
    for (Item &item : items) item.bounds = paintedBounds(*item.annotation, item.type);
  MosaicCache *cache = mosaicCache();
  // Each draw gets a new generation, so entries used in this draw are the newest at eviction time.
  if (cache) ++cache->generation;
  // The font families are part of the key because text annotations inside a mosaic's area depend
  // on them.
  const QByteArray fontKey = qs::platform::systemFontFamilies().join(QLatin1Char(',')).toUtf8();

  std::vector<QSMaskEntry> masks;
  std::vector<const Item *> maskItems;
  std::vector<std::string> maskKeys;
  // Masks are taken in document order, so each mosaic sees only the masks before it.
  for (const Item &item : items) {
    if (!item.mask) continue;
    QSMaskEntry entry{*item.annotation, QImage(), QRectF()};
    std::string key;
    if (item.type == QStringLiteral("mosaic")) {
      QRectF region = QSAnnotationRect(*item.annotation).intersected(bounds);
      double b = number(*item.annotation, u"blockSize");
      // The grid lies within one block of the region; only what paints there can change it.
      QRectF area = region.adjusted(-b - 1, -b - 1, b + 1, b + 1);
      std::vector<const Json *> scene;
      std::vector<QSMaskEntry> before;
      // The key covers the image's cache key, the document size, the fonts, the mosaic's own JSON
      // and each touching drawn annotation in order. For each touching earlier mask it adds that
      // mask's key if it has one, which already covers its inputs, or else its JSON.
      QCryptographicHash hash(QCryptographicHash::Sha256);
      hash.addData(QByteArray::number(image.cacheKey()) + ' ' + QByteArray::number(w) + ' ' + QByteArray::number(h) +
                   ' ' + fontKey + '\n');
      hash.addData(toText(*item.annotation).toUtf8() + '\n');
      for (const Item &other : items) {
        if (other.mask || !touches(other.bounds, area)) continue;
        scene.push_back(other.annotation);
        hash.addData(toText(*other.annotation).toUtf8() + '\n');
      }
      hash.addData("masks\n");
      for (size_t i = 0; i < masks.size(); ++i) {
        if (!touches(maskItems[i]->bounds, area)) continue;
        before.push_back(masks[i]);
        hash.addData(maskKeys[i].empty() ? toText(masks[i].annotation).toUtf8() : QByteArray::fromStdString(maskKeys[i]));
        hash.addData("\n");
      }
      key = hash.result().toStdString();
      // With no cache the default iterator is never dereferenced.
      auto found = cache ? cache->entries.find(key) : std::unordered_map<std::string, MosaicCache::Entry>::iterator();
      if (cache && found != cache->entries.end()) {
        found->second.used = cache->generation;
        entry.image = found->second.image;
        entry.grid = found->second.grid;
      } else {
        entry.image = QSPixelatedRegion(
            [&](QPainter &inner) {
              drawBaseOf(inner, image, w, h, scene);
              for (const QSMaskEntry &m : before) QSDrawMask(inner, m);
            },
            &entry.grid, region, b);
        // A null image, for example from a rejected block size, is not cached and is recomputed on
        // every draw.
        if (cache && !entry.image.isNull()) cache->insert(key, entry.image, entry.grid);
      }
    }
    // Redactions are kept in the list too, so later mosaics can include them in their scene.
    masks.push_back(std::move(entry));
    maskItems.push_back(&item);
    maskKeys.push_back(std::move(key));
  }
  // With the odd-even rule, the path of the bounds plus the cut covers the bounds minus the cut.
  // Masks then leave the cut uncovered, while the base and annotations were already drawn there.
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

std::shared_ptr<const QTextLayout> QSTextLayout(const Json &a) {
  // The family chain of the in-place editor, never the desktop theme's font: an annotation looks
  // the same everywhere, and Latin, Chinese and emoji in one text keep one weight.
  QFont font;
  font.setFamilies(qs::platform::systemFontFamilies());
  font.setStyleHint(QFont::SansSerif);
  // The pixel size is rounded and is at least 1, and the wrap width is at least 1.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(number(a, u"fontSize")))));
  font.setWeight(QFont::DemiBold);
  QString content = text(a, u"text");
  double width = std::max(number(a, u"width"), 1.0);
  // Laying text out is the dearest part of a redraw, and a canvas redraws the same texts over
  // and over; the layout depends on nothing but these.
  static auto *cached = new QHash<QString, std::shared_ptr<const QTextLayout>>;
  QHash<QString, std::shared_ptr<const QTextLayout>> *layouts = cachingHere() ? cached : nullptr;
  QString key;
  if (layouts) {
    // Width is written with 17 significant digits so that distinct widths give distinct keys. The
    // parts are joined by the unit separator character.
    key = font.key() + QLatin1Char('\x1f') + QString::number(width, 'g', 17) + QLatin1Char('\x1f') + content;
    if (auto found = layouts->constFind(key); found != layouts->constEnd()) return found.value();
  }
  // Replaced one for one, so the layout breaks lines there and text offsets still match content.
  content.replace(QLatin1Char('\n'), QChar::LineSeparator);
  auto layout = std::make_shared<QTextLayout>(content, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setUseDesignMetrics(true);
  layout->setTextOption(option);
  layout->beginLayout();
  double y = 0;
  // Lines are stacked with no extra leading, each wrapped to the annotation's width.
  for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout->endLayout();
  constexpr qsizetype kMaxLayouts = 4096;
  if (layouts) {
    // The whole cache is cleared once it holds 4096 layouts, rather than dropping entries one by
    // one.
    if (layouts->size() >= kMaxLayouts) layouts->clear();
    layouts->insert(key, layout);
  }
  return layout;
}

double QSTextHeight(const Json &a) {
  std::shared_ptr<const QTextLayout> layout = QSTextLayout(a);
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
  // Block sizes outside 4..48, non-finite ones and empty regions give a null image.
  if (region.isEmpty() || !std::isfinite(b) || b < 4 || b > 48) return QImage();
  // The grid is snapped to multiples of b. For example, region x 10, width 30, b 8 gives gx 8,
  // ceil((40 − 8) / 8) = 4 columns, and a grid from 8 to 40.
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
  // For example, 100 columns of 8 pixels give a band 800 wide and 4194304 / 6400 = 655 block rows,
  // capped at rows.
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
      // Shifts the scene so that this band's first block row lands at the band's top.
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
        // Each channel is the rounded mean of the premultiplied values, adding n/2 before
        // dividing. Averaging premultiplied values keeps the result validly premultiplied.
        dst[c] = qRgba(int((sum[0] + n / 2) / n), int((sum[1] + n / 2) / n), int((sum[2] + n / 2) / n),
                       int((sum[3] + n / 2) / n));
      }
    }
  }
  return out;
}

// The annotation renderer: draws an image and its annotation document (the core's JSON
// document, read only) into a painter set up in image pixels, y down. The canvas draws the
// editor's view with it, the in-place text view its mask overlay, and the editor the result's
// PNG. Masks ("redact", "mosaic") always lie above every other annotation, in list order among
// themselves; a mosaic shows pixelated whatever lies under it.
#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QTextLayout>
#include <functional>
#include <memory>

#include "platform/json.h"

class QPainter;

// The annotation's colour: "color" ("#rrggbb", "#ef4444" when absent; black when malformed)
// at the alpha of "opacity".
QColor QSAnnotationColor(const qs::platform::Json &annotation);
QRectF QSAnnotationRect(const qs::platform::Json &annotation);
bool QSIsMask(const qs::platform::Json &annotation);

// Everything: the image, the non-mask annotations, then the masks; pending (may be null) is
// drawn as the last annotation; no mask is drawn inside excluded (pixels; empty for none).
void QSDrawImage(QPainter &painter, const QImage &image, const qs::platform::Json &document,
                 const qs::platform::Json *pending, const QRectF &excluded);
// The image into (0, 0, width, height), then every non-mask annotation of the list.
void QSDrawBase(QPainter &painter, const QImage &image, const qs::platform::Json &document,
                const std::vector<qs::platform::Json> &annotations);
void QSDrawAnnotation(QPainter &painter, const qs::platform::Json &annotation);

struct QSMaskEntry {
  qs::platform::Json annotation;
  QImage image;  // the pixelated image of a mosaic, when one could be made
  QRectF grid;   // what that image covers
};
void QSDrawMask(QPainter &painter, const QSMaskEntry &entry);

// The annotation's text laid out at its width (semibold system font of "fontSize" pixels,
// wrapped at word boundaries, else anywhere), lines from y 0. Layouts are shared: the same
// text, size, width and font give the same layout, kept for later renders of this thread.
std::shared_ptr<const QTextLayout> QSTextLayout(const qs::platform::Json &annotation);
// The height the text needs at its width: at least 1.25 × the font size, whole pixels.
double QSTextHeight(const qs::platform::Json &annotation);

// The scene that draw paints over region, at one pixel per block of blockSize (4 to 48) on a
// grid aligned to multiples of the block size, each block the average of its pixels; a null
// image when refused (bad block size, more than 8,193 blocks a side or 5,100,000 in all).
QImage QSPixelatedRegion(const std::function<void(QPainter &)> &draw, QRectF *grid, const QRectF &region,
                         double blockSize);

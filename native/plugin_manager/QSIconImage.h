// The built-in tool icons: small vector paths on a 24 × 24 grid (y down), drawn as template
// images in a given colour.
#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

// The names of the built-in icons, in their index order.
const QStringList &QSBuiltinIconNames();
// The icon drawn into an image of size (points) at the pixel ratio, or a null image when the
// name is not a built-in icon.
QImage QSIconImage(const QString &name, QSize size, const QColor &color, qreal pixelRatio = 1.0);
// The puzzle piece of tools that have no icon of their own.
QImage QSFallbackIconImage(QSize size, const QColor &color, qreal pixelRatio = 1.0);

// The one font family the shell draws and edits text in, so measured heights and layouts are the
// same on every desktop: DejaVu Sans, with WenQuanYi Micro Hei for Chinese and Noto Color Emoji
// for emoji (all installed by tools/install-deps.sh). Sizes are points, the unit of frames and documents: one point is one
// device-independent pixel.
#pragma once

#include <QFont>

class QPaintDevice;

namespace qs::platform {

const QStringList &systemFontFamilies();
// The system font at size points with that weight, for text drawn on or measured for device
// (its logical resolution turns points into Qt's font size; null: the screen's).
QFont systemFont(double size, QFont::Weight weight = QFont::Normal, const QPaintDevice *device = nullptr);

}  // namespace qs::platform

// Global coordinates as the rules use them: points with y growing up from the bottom-left of
// the main screen. Qt's global coordinates have y growing down from the top-left of the
// virtual desktop (X root coordinates); these functions convert between the two.
#pragma once

#include <QPointF>
#include <QRectF>
#include <vector>

namespace qs::platform {

// From a Qt global rectangle or point to the y-up space, and back.
QRectF toGlobalUp(const QRectF &qtGlobal);
QRectF fromGlobalUp(const QRectF &up);
QPointF toGlobalUp(const QPointF &qtGlobal);
QPointF fromGlobalUp(const QPointF &up);

struct ScreenFrames {
  QRectF frame;         // y up
  QRectF visibleFrame;  // y up, without panels and docks
};
// Every screen, the main one first.
std::vector<ScreenFrames> screenFrames();

// The main screen's Qt geometry; the y-up space's origin is its bottom-left corner.
QRectF mainScreenGeometry();

}  // namespace qs::platform

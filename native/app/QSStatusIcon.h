// The status item's image ("QuobiSnapStatusTemplate"): a viewfinder drawn for the tray, light
// strokes with a dark edge so it reads on light and dark panels alike.
#pragma once

#include <QIcon>

QIcon QSStatusIcon();

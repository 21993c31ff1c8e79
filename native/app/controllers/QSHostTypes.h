// Small types the host and its controllers share.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QRectF>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "platform/errors.h"
#include "platform/json.h"

using QSError = qs::platform::Error;
using QSJson = qs::platform::Json;
// Window numbers: X11 window ids.
using QSWindowNumbers = QSet<quint64>;
// Tool identifier → icon shown by the editors' toolbars.
using QSPluginIcons = QHash<QString, QImage>;

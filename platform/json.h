// The shell's JSON: the core's value type (insertion-ordered objects, numbers and booleans kept
// apart) with conversions to Qt strings and UTF-8 files. One JSON layer for the whole project.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

#include "shared/protocol/json.h"

namespace qs::platform {

using Json = qs::shared::protocol::Value;
using JsonArray = qs::shared::protocol::Array;
using JsonObject = qs::shared::protocol::Object;

inline std::u16string units(const QString &text) {
  return std::u16string(reinterpret_cast<const char16_t *>(text.utf16()), static_cast<size_t>(text.size()));
}
inline QString qstring(std::u16string_view text) {
  return QString(reinterpret_cast<const QChar *>(text.data()), static_cast<qsizetype>(text.size()));
}

inline Json json(const QString &text) { return Json(units(text)); }
inline Json json(const char *utf8) { return Json(units(QString::fromUtf8(utf8))); }
Json json(const QStringList &texts);
// Null for a null QString, the text otherwise (paths and optional texts of the dump).
Json jsonOrNull(const QString &text);

// Member read helpers; the wrong kind or a missing member answers the fallback.
QString stringOf(const Json &value, std::u16string_view key, const QString &fallback = QString());
const Json *member(const Json &value, std::u16string_view key);

// Parsing: generous limits for files the program reads (scripts, suites, Info.json).
struct JsonReadLimits {
  size_t maxUnits = 64u * 1024 * 1024;
  int maxDepth = 256;
};
std::optional<Json> parseJson(const QString &text, QString *error = nullptr, JsonReadLimits limits = {});
// Reads a UTF-8 file; invalid UTF-8 is an error (a suite or script is never half-read).
std::optional<Json> readJsonFile(const QString &path, QString *error = nullptr, JsonReadLimits limits = {});

QString toText(const Json &value);
QByteArray toUtf8(const Json &value);

}  // namespace qs::platform

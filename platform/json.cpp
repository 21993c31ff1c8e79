#include "platform/json.h"

#include <QFile>
#include <QStringDecoder>

#include "shared/protocol/json_io.h"

namespace qs::platform {

namespace protocol = qs::shared::protocol;

Json json(const QStringList &texts) {
  JsonArray items;
  items.reserve(static_cast<size_t>(texts.size()));
  for (const QString &t : texts) items.push_back(json(t));
  return Json(std::move(items));
}

Json jsonOrNull(const QString &text) { return text.isNull() ? Json() : json(text); }

const Json *member(const Json &value, std::u16string_view key) { return value.find(key); }

QString stringOf(const Json &value, std::u16string_view key, const QString &fallback) {
  const Json *m = value.find(key);
  return m && m->is_string() ? qstring(m->as_string()) : fallback;
}

std::optional<Json> parseJson(const QString &text, QString *error, JsonReadLimits limits) {
  protocol::ParseOptions options;
  options.max_units = limits.maxUnits;
  options.max_depth = limits.maxDepth;
  options.refuse_duplicate_keys = true;
  protocol::ParseFailure failure{};
  std::u16string u = units(text);
  auto value = protocol::parse_json(u, options, &failure);
  if (!value && error)
    *error = failure == protocol::ParseFailure::TooLarge ? QStringLiteral("too large") : QStringLiteral("not valid JSON");
  return value;
}

std::optional<Json> readJsonFile(const QString &path, QString *error, JsonReadLimits limits) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    if (error) *error = file.errorString();
    return std::nullopt;
  }
  // UTF-8 spends at most three bytes on a UTF-16 unit: a larger file cannot fit the limit.
  if (file.size() > static_cast<qint64>(limits.maxUnits) * 3) {
    if (error) *error = QStringLiteral("too large");
    return std::nullopt;
  }
  QByteArray bytes = file.readAll();
  QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decode(bytes);
  if (decode.hasError()) {
    if (error) *error = QStringLiteral("not valid UTF-8");
    return std::nullopt;
  }
  return parseJson(text, error, limits);
}

QString toText(const Json &value) { return qstring(protocol::to_json(value)); }

QByteArray toUtf8(const Json &value) { return toText(value).toUtf8(); }

}  // namespace qs::platform

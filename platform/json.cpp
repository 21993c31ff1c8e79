/*
 * Adapts the protocol library's JSON value to Qt strings. It builds and looks up values, parses
 * under unit and depth limits with duplicate keys refused, reads a size-bounded file decoded as
 * strict UTF-8, and serialises to text or to UTF-8 bytes. readJsonFile works out its byte limit
 * from maxUnits, decodes the file, then goes through parseJson. toUtf8 escapes lone surrogates
 * before encoding.
 */
#include "platform/json.h"

#include <QFile>
#include <QStringDecoder>

#include "platform/files.h"
#include "shared/protocol/json_io.h"

namespace qs::platform {

namespace protocol = qs::shared::protocol;

Json json(const QStringList &texts) {
  JsonArray items;
  items.reserve(static_cast<size_t>(texts.size()));
  for (const QString &t : texts) items.push_back(json(t));
  return Json(std::move(items));
}

// A null QString becomes JSON null, while an empty non-null one becomes an empty string.
Json jsonOrNull(const QString &text) { return text.isNull() ? Json() : json(text); }

const Json *member(const Json &value, std::u16string_view key) { return value.find(key); }

QString stringOf(const Json &value, std::u16string_view key, const QString &fallback) {
  const Json *m = value.find(key);
  // A missing member or one that is not a string gives the fallback.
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
  // UTF-8 spends at most three bytes on a UTF-16 unit: a larger file cannot fit the limit.
  FileRead file = readRegularFile(path, static_cast<qint64>(limits.maxUnits) * 3);
  // For example, maxUnits 1000 lets at most 3000 bytes be read; a bigger file fails as too large
  // without being parsed.
  if (!file.ok()) {
    if (error) *error = file.failure == FileReadFailure::TooLarge ? QStringLiteral("too large") : file.reason;
    return std::nullopt;
  }
  // A stateless decoder takes the whole buffer in one call, so hasError reflects every invalid
  // byte sequence in it.
  QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decode(file.bytes);
  // The bytes are released before parsing, so both copies are not held at once.
  file.bytes = QByteArray();
  if (decode.hasError()) {
    if (error) *error = QStringLiteral("not valid UTF-8");
    return std::nullopt;
  }
  return parseJson(text, error, limits);
}

QString toText(const Json &value) { return qstring(protocol::to_json(value)); }

QByteArray toUtf8(const Json &value) {
  std::u16string text = protocol::to_json(value);
  // UTF-8 has no form for a lone surrogate; written as an escape it reads back as it was. The
  // text outside strings is ASCII, so every lone surrogate is inside a string.
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t u = text[i];
    bool high = u >= 0xD800 && u <= 0xDBFF, low = u >= 0xDC00 && u <= 0xDFFF;
    // A high surrogate followed by a low one is a valid pair and is copied as it is, with i
    // advanced past both.
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out += u;
      out += text[++i];
    } else if (high || low) {
      static const char16_t hex[] = u"0123456789abcdef";
      out += u"\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += hex[(u >> shift) & 0xF];
    } else {
      out += u;
    }
  }
  return qstring(out).toUtf8();
}

}  // namespace qs::platform

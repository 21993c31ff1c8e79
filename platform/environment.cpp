/*
 * system copies the process environment into a hash. Each folder accessor goes through absoluteOr:
 * the variable is used, cleaned, only when it is non-empty and absolute, and otherwise its default
 * is used. dataHome and configHome build their defaults on home(), and runtimeDir falls back to
 * tempDir.
 */
#include "platform/environment.h"

#include <QDir>
#include <QProcessEnvironment>

namespace qs::platform {

Environment Environment::system() {
  QHash<QString, QString> values;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const QString &key : env.keys()) values.insert(key, env.value(key));
  return Environment(std::move(values));
}

namespace {
// "/tmp//x/" becomes "/tmp/x". A relative value such as "cache" gives the fallback.
QString absoluteOr(const QString &value, const QString &fallback) {
  return !value.isEmpty() && QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : fallback;
}
}  // namespace

QString Environment::home() const { return absoluteOr(value(QStringLiteral("HOME")), QDir::homePath()); }

QString Environment::dataHome() const {
  return absoluteOr(value(QStringLiteral("XDG_DATA_HOME")), home() + QStringLiteral("/.local/share"));
}

QString Environment::configHome() const {
  return absoluteOr(value(QStringLiteral("XDG_CONFIG_HOME")), home() + QStringLiteral("/.config"));
}

QString Environment::tempDir() const { return absoluteOr(value(QStringLiteral("TMPDIR")), QStringLiteral("/tmp")); }

// With XDG_RUNTIME_DIR unset, this answers TMPDIR, and failing that /tmp.
QString Environment::runtimeDir() const { return absoluteOr(value(QStringLiteral("XDG_RUNTIME_DIR")), tempDir()); }

}  // namespace qs::platform

/*
 * A suite's values live in memory as one JSON object, loaded by reload from a file named with
 * folderToken, and the whole object is written back atomically on each change. set and remove
 * change memory first and keep the change even when the write fails. store writes a copy and
 * adopts it only once written. A file that failed to parse marks the suite, so the first write
 * renames that file aside instead of overwriting it.
 */
#include "platform/defaults_suite.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "platform/files.h"
#include "platform/notification_center.h"

namespace qs::platform {

namespace {
// The read bound (2 × 1024 × 1024 = 2,097,152) passed to readJsonFile for a suite file.
constexpr size_t kMaxSuiteUnits = 2u * 1024 * 1024;
}  // namespace

// For example, "ab" is the bytes 0x61 0x62, which Base64 writes as "YWI=". The replacements matter
// because "/" cannot appear inside a file name.
QString folderToken(const QString &name) {
  QString token = QString::fromLatin1(name.toUtf8().toBase64());
  token.replace(QLatin1Char('/'), QLatin1Char('_'));
  token.replace(QLatin1Char('+'), QLatin1Char('-'));
  return token;
}

DefaultsSuite::DefaultsSuite(QString name, QString folder, NotificationCenter *notifications)
    : name_(std::move(name)), folder_(std::move(folder)), notifications_(notifications) {
  reload();
}

QString DefaultsSuite::filePath() const { return folder_ + QLatin1Char('/') + folderToken(name_) + QStringLiteral(".json"); }

void DefaultsSuite::reload() {
  // Clearing first means a missing file gives an empty suite, and a successful re-read drops an
  // earlier unreadable mark.
  values_ = JsonObject();
  unreadable_ = false;
  QString path = filePath();
  if (!QFile::exists(path)) return;
  QString error;
  // A suite is a few kilobytes; anything near the bound is not one, and is not read whole.
  auto parsed = readJsonFile(path, &error, JsonReadLimits{kMaxSuiteUnits});
  if (!parsed || !parsed->is_object()) {
    // A parsed non-object, such as an array, gets its own reason. A failed read keeps the reason
    // readJsonFile gave.
    if (parsed) error = QStringLiteral("not a JSON object");
    logLine(QStringLiteral("The settings file %1 cannot be read (%2); using the default settings. It is kept aside "
                           "before anything is saved.")
                .arg(path, error));
    unreadable_ = true;
    return;
  }
  values_ = parsed->as_object();
}

std::optional<Json> DefaultsSuite::value(const QString &key) const {
  const Json *v = values_.find(units(key));
  if (!v) return std::nullopt;
  return *v;
}

std::optional<bool> DefaultsSuite::boolValue(const QString &key) const {
  const Json *v = values_.find(units(key));
  if (!v || !v->is_bool()) return std::nullopt;
  return v->as_bool();
}

QString DefaultsSuite::stringValue(const QString &key, const QString &fallback) const {
  const Json *v = values_.find(units(key));
  return v && v->is_string() ? qstring(v->as_string()) : fallback;
}

QStringList DefaultsSuite::keys() const {
  QStringList out;
  for (const auto &[key, value] : values_) out << qstring(key);
  return out;
}

bool DefaultsSuite::write(const JsonObject &values, QString *reason) {
  QString error;
  if (!QDir().mkpath(folder_)) {
    // mkpath gives no reason; the folder's own creation does.
    QByteArray path = QFile::encodeName(folder_);
    // mkdir is tried again only to learn errno. strerror turns it into the system's message.
    error = ::mkdir(path.constData(), 0700) == 0 ? QString() : QString::fromLocal8Bit(std::strerror(errno));
    // mkdir reported success, yet the path is not a folder.
    if (error.isEmpty() && !QFileInfo(folder_).isDir()) error = QStringLiteral("cannot create %1").arg(folder_);
    if (!error.isEmpty()) {
      logLine(QStringLiteral("Settings not saved: %1").arg(error));
      if (reason) *reason = error;
      return false;
    }
  }
  QString path = filePath();
  if (unreadable_) {
    // Keep the file we could not read: someone may still want what is in it.
    QString aside = path + QStringLiteral(".unreadable-") +
                    QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmsszzz"));
    // A failed rename matters only while the file still exists. If it is already gone, there is
    // nothing to keep and saving continues.
    if (!QFile::rename(path, aside) && QFile::exists(path)) {
      logLine(QStringLiteral("Settings not saved: the unreadable file %1 could not be kept aside").arg(path));
      if (reason) *reason = QStringLiteral("the unreadable settings file could not be kept aside");
      return false;
    }
    logLine(QStringLiteral("The unreadable settings file was kept as %1").arg(aside));
    // Cleared so later writes replace the file normally.
    unreadable_ = false;
  }
  if (!writeFileAtomically(path, toUtf8(Json(values)), &error)) {
    logLine(QStringLiteral("Settings not saved to %1: %2").arg(path, error));
    if (reason) *reason = error;
    return false;
  }
  return true;
}

bool DefaultsSuite::store(const QString &key, Json value, QString *error) {
  // Writing a copy leaves values_ untouched when the write fails.
  JsonObject next = values_;
  next.set(units(key), std::move(value));
  if (!write(next, error)) return false;
  values_ = std::move(next);
  if (notifications_)
    notifications_->post(notifications::kDefaultsDidChange, this, Json(JsonObject{{u"key", json(key)}}));
  return true;
}

bool DefaultsSuite::set(const QString &key, Json value, bool notify) {
  values_.set(units(key), std::move(value));
  // The new value stays in memory whatever write answers, and the notification is posted even when
  // the write failed.
  bool ok = write();
  if (notify && notifications_)
    notifications_->post(notifications::kDefaultsDidChange, this, Json(JsonObject{{u"key", json(key)}}));
  return ok;
}

bool DefaultsSuite::remove(const QString &key, bool notify) {
  // Removing an absent key succeeds with no write and no notification.
  if (!values_.remove(units(key))) return true;
  bool ok = write();
  if (notify && notifications_)
    notifications_->post(notifications::kDefaultsDidChange, this, Json(JsonObject{{u"key", json(key)}}));
  return ok;
}

}  // namespace qs::platform

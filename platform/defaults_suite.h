// A user-defaults suite: one JSON object per suite name, in one file that every write replaces
// atomically. Null, booleans, numbers, strings, arrays and objects stay what they were written
// as (a stored boolean never reads back as a number).
#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "platform/json.h"

namespace qs::platform {

class NotificationCenter;

// The folder token of a suite name: standard Base64 of its UTF-8 bytes with "=" padding, every
// "/" written "_" and every "+" written "-". Names both the suite's file and a test profile's
// data folder.
QString folderToken(const QString &name);

class DefaultsSuite {
 public:
  // Reads "<folder>/<token>.json". A missing file is an empty suite; an unreadable or
  // malformed one is logged, read as empty and kept aside on the first write, never lost.
  DefaultsSuite(QString name, QString folder, NotificationCenter *notifications = nullptr);

  const QString &name() const { return name_; }
  QString filePath() const;

  std::optional<Json> value(const QString &key) const;
  bool contains(const QString &key) const { return value(key).has_value(); }
  // Typed reads: the fallback when absent or of another kind.
  std::optional<bool> boolValue(const QString &key) const;
  QString stringValue(const QString &key, const QString &fallback = QString()) const;
  QStringList keys() const;

  // Writes through to the file; false (with the reason logged) when the file could not be
  // written, in which case the value is still held for this run. Posts the suite's change
  // notification with {"key": key} unless told not to.
  bool set(const QString &key, Json value, bool notify = true);
  bool remove(const QString &key, bool notify = true);
  // Writes the value only if the file takes it: on failure the suite keeps its old value, posts
  // nothing and answers the system's reason in error.
  bool store(const QString &key, Json value, QString *error = nullptr);

  // Re-reads the file (another process may have written it).
  void reload();

 private:
  bool write(const JsonObject &values, QString *reason = nullptr);
  bool write() { return write(values_); }
  QString name_;
  QString folder_;
  NotificationCenter *notifications_;
  JsonObject values_;
  bool unreadable_ = false;
};

}  // namespace qs::platform

// What the installed program knows about itself: its install prefix (found from
// /proc/self/exe), the keys of share/quobi-snap/Info.json, and the places derived from them.
#pragma once

#include <QString>
#include <optional>

#include "platform/json.h"

namespace qs::platform {

inline const QString kReleasedBundleIdentifier = QStringLiteral("dev.quobisnap.native");

struct BundleFacts {
  QString prefix;          // the folder holding bin/ and share/
  QString executablePath;  // this program
  QString infoPath;        // prefix/share/quobi-snap/Info.json
  Json info = Json(JsonObject());
  QString infoError;       // why Info.json was not used; empty when it was

  // An Info key's text; nothing when absent or not a string.
  std::optional<QString> infoString(const QString &key) const;

  QString bundleIdentifier() const;  // the released identifier when Info says nothing
  std::optional<QString> buildProfile() const { return infoString(QStringLiteral("QuobiSnapBuildProfile")); }
  bool isReleasedIdentity() const { return bundleIdentifier() == kReleasedBundleIdentifier; }
  // The released profile: "QuobiSnapBuildProfile" absent or "production".
  bool isReleasedProfile() const;

  QString workerPath() const { return prefix + QStringLiteral("/bin/QuobiPluginWorker"); }
  QString resourcePath(const QString &relative) const { return prefix + QStringLiteral("/share/quobi-snap/") + relative; }

  // Reads the facts of the program at executablePath (normally /proc/self/exe). An unreadable
  // or malformed Info.json is logged once and read as empty: the released identity, which
  // honours no test feature.
  static BundleFacts load(const QString &executablePath);
  static QString currentExecutable();
};

}  // namespace qs::platform

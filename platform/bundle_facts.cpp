/*
 * Reads the installed program's description of itself. load finds the install prefix from the
 * executable's folder and reads Info.json under share/quobi-snap within read limits, keeping the
 * file only when it parses to an object. The accessors answer keys from that object and fall back
 * to the released identity and profile when keys are absent.
 */
#include "platform/bundle_facts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/files.h"

namespace qs::platform {

std::optional<QString> BundleFacts::infoString(const QString &key) const {
  const Json *v = info.find(units(key));
  if (!v || !v->is_string()) return std::nullopt;
  return qstring(v->as_string());
}

QString BundleFacts::bundleIdentifier() const {
  auto id = infoString(QStringLiteral("bundleIdentifier"));
  // An empty identifier counts as absent, so it also answers the released identifier.
  return id && !id->isEmpty() ? *id : kReleasedBundleIdentifier;
}

bool BundleFacts::isReleasedProfile() const {
  auto profile = buildProfile();
  // A missing key, or a value that is not a string, counts as released. Any other string, such as
  // "debug", is not released.
  return !profile || *profile == QStringLiteral("production");
}

QString BundleFacts::currentExecutable() { return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(); }

BundleFacts BundleFacts::load(const QString &executablePath) {
  BundleFacts facts;
  facts.executablePath = executablePath;
  // bin/quobi-snap: the prefix is two levels up.
  facts.prefix = QDir::cleanPath(QFileInfo(executablePath).absolutePath() + QStringLiteral("/.."));
  facts.infoPath = facts.resourcePath(QStringLiteral("Info.json"));
  QString error;
  if (!QFile::exists(facts.infoPath)) {
    error = QStringLiteral("missing");
  } else if (auto parsed = readJsonFile(facts.infoPath, &error, JsonReadLimits{1u << 20, 32})) {
    if (parsed->is_object())
      facts.info = *parsed;
    else
      error = QStringLiteral("not a JSON object");
  }
  // When the file is missing, unreadable or not an object, info stays the empty object, so every
  // accessor answers its released default.
  if (facts.info.as_object().empty() && !error.isEmpty()) {
    facts.infoError = error;
    logLine(QStringLiteral("%1 cannot be used (%2); running as the released build with default settings.")
                .arg(facts.infoPath, error));
  }
  return facts;
}

}  // namespace qs::platform

/*
 * Turns command-line arguments into launch flags and derives the settings suite name from the
 * bundle's facts and the environment. The suite name then decides every folder below it. The
 * profile folder, the plug-in root and the drafts folder are all computed from
 * QSRuntimeDefaultsDomain's result, so a non-default suite sends each store into its own folder
 * under Test Profiles.
 */
#include "native/app/QSRuntimeConfig.h"

#include "platform/defaults_suite.h"

using qs::platform::BundleFacts;
using qs::platform::Environment;

const char kQSSelfTestRefusal[] =
    "Smoke tests require a separately identified test build. Configure one with "
    "cmake -DQS_BUNDLE_IDENTIFIER=dev.quobisnap.native.test -DQS_BUILD_PROFILE=test and install it.";

QSLaunchFlags QSLaunchFlags::parse(const QStringList &arguments) {
  QSLaunchFlags f;
  // Unknown arguments are ignored and repeated boolean flags are harmless. The index is not
  // advanced after a path is taken, so {"--open-image", "--capture"} gives the path "--capture"
  // and also sets capture on the next iteration.
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString &a = arguments[i];
    if (a == QStringLiteral("--smoke")) f.smoke = true;
    else if (a == QStringLiteral("--capture-smoke")) f.captureSmoke = true;
    else if (a == QStringLiteral("--recording-smoke")) f.recordingSmoke = true;
    else if (a == QStringLiteral("--capture")) f.capture = true;
    else if (a == QStringLiteral("--resume-recording")) f.resumeRecording = true;
    else if (a == QStringLiteral("--preferences")) f.preferences = true;
    else if (a == QStringLiteral("--open-image") && !f.openImage) {
      f.openImage = true;
      if (i + 1 < arguments.size()) f.openImagePath = arguments[i + 1];
    }
  }
  return f;
}

QString QSRuntimeDefaultsDomain(const BundleFacts &bundle, const Environment &env) {
  // An absent key and an empty value both become an empty string, so the branches below treat them
  // alike.
  QString fromInfo = bundle.infoString(QStringLiteral("QuobiSnapDefaultsDomain")).value_or(QString());
  if (bundle.isReleasedProfile()) {
    QString fromEnv = env.value(QStringLiteral("QUOBISNAP_NATIVE_DEFAULTS_DOMAIN"));
    if (!fromEnv.isEmpty()) return fromEnv;
    if (!fromInfo.isEmpty()) return fromInfo;
    return kQSDefaultSuiteName;
  }
  // Outside the released profile the default suite is never returned, so such a build cannot share
  // the released build's settings; identifier "id.t" gives "id.t.preferences".
  if (fromInfo.isEmpty() || fromInfo == kQSDefaultSuiteName) return bundle.bundleIdentifier() + QStringLiteral(".preferences");
  return fromInfo;
}

QString QSProfileFolder(const QString &suiteName, const Environment &env) {
  QString support = env.dataHome();
  if (suiteName == kQSDefaultSuiteName) return support + QStringLiteral("/Quobi Snap");
  // Any other suite gets its own folder, named by folderToken of the suite rather than by the raw
  // suite name.
  return support + QStringLiteral("/Quobi Snap/Test Profiles/") + qs::platform::folderToken(suiteName);
}

QString QSPluginRoot(const BundleFacts &bundle, const Environment &env) {
  if (bundle.isReleasedProfile()) {
    QString root = env.value(QStringLiteral("QUOBISNAP_PLUGIN_V2_DIRECTORY"));
    if (!root.isEmpty()) return root;
  }
  return QSProfileFolder(QSRuntimeDefaultsDomain(bundle, env), env) + QStringLiteral("/plugins-v2");
}

QString QSDraftsRoot(const BundleFacts &bundle, const Environment &env) {
  QString suite = QSRuntimeDefaultsDomain(bundle, env);
  // For the default suite, drafts go to a folder spelled without the space that QSProfileFolder
  // uses, so they do not land inside the profile folder.
  if (suite == kQSDefaultSuiteName) return env.dataHome() + QStringLiteral("/QuobiSnap/Drafts");
  return QSProfileFolder(suite, env) + QStringLiteral("/Drafts");
}

QString QSSuiteFolder(const Environment &env) { return env.configHome() + QStringLiteral("/quobi-snap"); }

// Launch flags and the places every store depends on: the settings suite's name, the plug-in
// store root, the recording drafts folder and the worker program.
#pragma once

#include <QString>
#include <QStringList>

#include "platform/bundle_facts.h"
#include "platform/environment.h"

inline const QString kQSDefaultSuiteName = QStringLiteral("dev.tarvex.native.preferences");

struct QSLaunchFlags {
  bool smoke = false;
  bool captureSmoke = false;
  bool recordingSmoke = false;
  bool openImage = false;   // "--open-image" present
  QString openImagePath;    // the argument after its first occurrence; null when none
  bool capture = false;
  bool resumeRecording = false;
  bool preferences = false;

  static QSLaunchFlags parse(const QStringList &arguments);  // without the program name
  bool anySelfTest() const { return smoke || captureSmoke || recordingSmoke; }
  bool anyLaunchAction() const { return openImage || capture || resumeRecording || preferences; }
};

// The refusal of the self-tests in the released build (its own line on standard error).
extern const char kQSSelfTestRefusal[];

// The suite every store shares. Released profile: the environment's name, else Info's, else the
// default; any other profile: Info's name unless it is empty or the default, else the bundle
// identifier followed by ".preferences".
QString QSRuntimeDefaultsDomain(const qs::platform::BundleFacts &bundle, const qs::platform::Environment &env);

// Application Support folder of a suite: "Quobi Snap" for the default suite, else
// "Quobi Snap/Test Profiles/<token>".
QString QSProfileFolder(const QString &suiteName, const qs::platform::Environment &env);
// The plug-in store root: the released profile's override when set and not empty, else
// "plugins-v2" in the profile folder.
QString QSPluginRoot(const qs::platform::BundleFacts &bundle, const qs::platform::Environment &env);
// The drafts folder: "QuobiSnap/Drafts" for the default suite, else "Drafts" in the test
// profile's folder.
QString QSDraftsRoot(const qs::platform::BundleFacts &bundle, const qs::platform::Environment &env);
// The settings suites' folder.
QString QSSuiteFolder(const qs::platform::Environment &env);

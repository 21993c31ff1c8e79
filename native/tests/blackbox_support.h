// What the black-box tests of the installed program share besides BlackboxApp: the identities
// they run in, reading the driver's dump, the X tools they act through, and a run driven in
// phases from outside with an optional helper X client beside it.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <string_view>

#include "blackbox_app.h"

namespace blackbox {

using qs::platform::Json;

// The Info.json of a test build, and of the released program.
inline const QString kTestInfo =
    QStringLiteral(R"({"bundleIdentifier": "dev.quobisnap.native.test", "QuobiSnapBuildProfile": "check"})");
inline const QString kReleasedInfo = QStringLiteral(R"({"bundleIdentifier": "dev.quobisnap.native"})");

// Readable failure messages.
inline std::string s(const QString &q) { return q.toStdString(); }

// Dump readers: a missing member, index or wrong kind answers null, -1, 0 or an empty text.
const Json &at(const Json &v, std::u16string_view key);
const Json &at(const Json &v, size_t i);
size_t count(const Json &v);
double num(const Json &v);
QString text(const Json &v);
Json parse(const QString &t);
Json rect(double x, double y, double w, double h);

// A script whose "@/" paths name files of the case's own folder.
QString scriptIn(const BlackboxApp &app, QString json);
// Runs the script to its quit and expects a clean exit.
RunResult runScript(BlackboxApp &app, const QStringList &arguments, QString script, int timeoutMs = 60000);

// Whether there is a display, a program on PATH, and both a display and xdotool.
bool hasDisplay();
bool hasProgram(const QString &name);
bool xAvailable();
// Runs xdotool to its end: whether it succeeded, or what it printed.
bool xdotool(const QStringList &args);
QString xdotoolOutput(const QStringList &args);

// Polls for a file the program or a helper writes when it gets somewhere.
bool waitForFile(const QString &path, int timeoutMs);
// The X screen's root window as another client reads it (a null image without a display).
QImage grabScreen();
// Reads the screen until ready holds or the time runs out; answers the last image read.
QImage waitForScreen(const std::function<bool(const QImage &)> &ready, int timeoutMs = 30000);
void touch(const QString &path);
void writeFile(const QString &path, const QByteArray &bytes);

// One run of the program whose script goes through phases: phase n waits for "go<n>", runs its
// steps, dumps to "dump<n>.json" and marks "done<n>". Each kind of case writes its own script.
class PhasedCase {
 public:
  // waitSeconds: how long a phase or a helper may take by default.
  PhasedCase(const QString &name, const QString &info, int waitSeconds);
  virtual ~PhasedCase();
  PhasedCase(const PhasedCase &) = delete;
  PhasedCase &operator=(const PhasedCase &) = delete;

  BlackboxApp &app() { return app_; }
  QString path(const QString &name) const { return app_.path(name); }
  bool waitFile(const QString &name, int seconds = 0);
  void touch(const QString &name) { blackbox::touch(app_.path(name)); }
  // Runs phase n and answers its dump.
  Json phase(int n);
  // Another client's coloured windows ("x,y,w,h,rrggbb" each), up before it answers.
  bool startWindows(const QStringList &windows);

 protected:
  // Starts a helper X client whose first argument is its ready file, and waits for that file.
  bool startHelper(const QString &program, const QString &readyName, const QStringList &arguments);

  BlackboxApp app_;

 private:
  int waitSeconds_;
  QProcess helper_;
};

}  // namespace blackbox

/*
 * Builds a per-case folder with its own prefix, data, config and runtime directories, and places
 * the installed program (and the text engine, when present) in that prefix. The environment is the
 * caller's, with XDG folders and TMPDIR pointed into the case folder. setScript adds the script
 * variable, start launches the program in the folder, and finish waits, kills on timeout and
 * collects status and output; run chains the two. The QProcess exists only after start, so finish
 * and process() must come after it.
 */
#include "blackbox_app.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

BlackboxApp::BlackboxApp(const QString &caseName, const QString &info) {
  root_ = qEnvironmentVariable("QS_BLACKBOX_WORK", QDir::tempPath() + QStringLiteral("/qs-blackbox")) + QLatin1Char('/') + caseName;
  // Clearing what an earlier run of the same case left makes every case start from empty folders.
  QDir(root_).removeRecursively();
  QDir().mkpath(root_ + QStringLiteral("/prefix/bin"));
  QDir().mkpath(root_ + QStringLiteral("/prefix/share/quobi-snap"));
  QDir().mkpath(dataHome());
  QDir().mkpath(configHome());
  QDir().mkpath(path(QStringLiteral("run")));
  // The run folder becomes XDG_RUNTIME_DIR below, a variable expected to name a folder only its
  // owner can use.
  QFile::setPermissions(path(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // The program finds its Info.json beside its own prefix: each case gets its own prefix, a
  // hard link of the installed program where the file system allows it.
  QString installed = qEnvironmentVariable("QS_INSTALLED_PROGRAM");
  // link returns nonzero when no hard link can be made, for example across file systems; copying
  // is the fallback.
  if (::link(QFile::encodeName(installed).constData(), QFile::encodeName(program()).constData()) != 0)
    QFile::copy(installed, program());
  // The recognition engine runs from beside the program.
  QString engine = QFileInfo(installed).absolutePath() + QStringLiteral("/quobi-text-engine");
  QString engineHere = root_ + QStringLiteral("/prefix/bin/quobi-text-engine");
  if (QFile::exists(engine) && ::link(QFile::encodeName(engine).constData(), QFile::encodeName(engineHere).constData()) != 0)
    QFile::copy(engine, engineHere);
  if (!info.isNull()) {
    QFile f(root_ + QStringLiteral("/prefix/share/quobi-snap/Info.json"));
    f.open(QIODevice::WriteOnly);
    f.write(info.toUtf8());
  }
  env_ = QProcessEnvironment::systemEnvironment();
  // The program chooses its own platform: X11 under Xvfb, offscreen without a display.
  env_.remove(QStringLiteral("QT_QPA_PLATFORM"));
  // These variables are cleared from the inherited environment, so a case sets them only through
  // setEnv or setScript.
  for (const char *name : {"QUOBISNAP_UI_SCRIPT", "QUOBISNAP_NATIVE_OUTPUT", "QUOBISNAP_NATIVE_DEFAULTS_DOMAIN",
                           "QUOBISNAP_PLUGIN_V2_DIRECTORY", "QUOBISNAP_FAKE_DESKTOP"})
    env_.remove(QString::fromLatin1(name));
  env_.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
  env_.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
  env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("run")));
  env_.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("run")));
}

BlackboxApp::~BlackboxApp() {
  // Only a still-running process is killed, with up to 5 seconds to end, so a test that stops
  // before finish leaves no program behind.
  if (process_ && process_->state() != QProcess::NotRunning) {
    process_->kill();
    process_->waitForFinished(5000);
  }
}

void BlackboxApp::setScript(const QString &json) {
  QFile f(path(QStringLiteral("script.json")));
  f.open(QIODevice::WriteOnly);
  f.write(json.toUtf8());
  env_.insert(QStringLiteral("QUOBISNAP_UI_SCRIPT"), f.fileName());
}

void BlackboxApp::start(const QStringList &arguments) {
  process_ = std::make_unique<QProcess>();
  process_->setProcessEnvironment(env_);
  process_->setWorkingDirectory(root_);
  process_->start(program(), arguments);
  process_->waitForStarted(10000);
}

RunResult BlackboxApp::finish(int timeoutMs) {
  RunResult r;
  r.finished = process_->waitForFinished(timeoutMs);
  if (!r.finished) {
    process_->kill();
    process_->waitForFinished(5000);
  }
  // A crash or kill reports -1 instead of an exit code, so a timed-out run never looks like a
  // clean 0.
  r.status = process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
  r.out = QString::fromUtf8(process_->readAllStandardOutput());
  r.err = QString::fromUtf8(process_->readAllStandardError());
  return r;
}

RunResult BlackboxApp::run(const QStringList &arguments, int timeoutMs) {
  start(arguments);
  return finish(timeoutMs);
}

std::optional<qs::platform::Json> BlackboxApp::readJson(const QString &relative) const {
  return qs::platform::readJsonFile(path(relative));
}

bool anyProcessRuns(const QString &programPath) {
  QString wanted = QFileInfo(programPath).canonicalFilePath();
  // Only numeric /proc entries are processes; an exe link that cannot be read gives an empty
  // target and is skipped.
  for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool numeric = false;
    pid.toInt(&numeric);
    if (!numeric) continue;
    QString exe = QFileInfo(QStringLiteral("/proc/") + pid + QStringLiteral("/exe")).symLinkTarget();
    if (!exe.isEmpty() && exe == wanted) return true;
  }
  return false;
}

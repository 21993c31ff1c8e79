// One installed copy of the program with its own identity and folders, for black-box tests.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "platform/json.h"

struct RunResult {
  bool finished = false;  // exited by itself before the timeout
  int status = -1;
  QString out;
  QString err;
};

class BlackboxApp {
 public:
  // info: the Info.json text; null for no Info.json at all.
  BlackboxApp(const QString &caseName, const QString &info);
  ~BlackboxApp();

  const QString &root() const { return root_; }
  QString path(const QString &relative) const { return root_ + QLatin1Char('/') + relative; }
  QString program() const { return root_ + QStringLiteral("/prefix/bin/quobi-snap"); }
  QString dataHome() const { return path(QStringLiteral("data")); }
  QString configHome() const { return path(QStringLiteral("config")); }

  void setEnv(const QString &name, const QString &value) { env_.insert(name, value); }
  void unsetEnv(const QString &name) { env_.remove(name); }
  // Writes the script and points QUOBISNAP_UI_SCRIPT at it.
  void setScript(const QString &json);

  RunResult run(const QStringList &arguments, int timeoutMs = 30000);
  // Starts without waiting; finish() waits for the end.
  void start(const QStringList &arguments);
  RunResult finish(int timeoutMs = 30000);
  QProcess &process() { return *process_; }

  std::optional<qs::platform::Json> readJson(const QString &relative) const;

 private:
  QString root_;
  QProcessEnvironment env_;
  std::unique_ptr<QProcess> process_;
};

// Whether any live process runs the program file at path.
bool anyProcessRuns(const QString &programPath);

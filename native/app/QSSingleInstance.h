// One running application per settings suite. A second launch hands its arguments to the
// running one over a local socket in the user's runtime folder and exits; the running one then
// performs the launch action, or handles a reopen when there is none.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

class QSSingleInstance : public QObject {
  Q_OBJECT
 public:
  // The socket of one suite: named by a digest of the suite file's path, so two test runs with
  // their own settings folders never meet.
  static QString socketPath(const QString &runtimeDir, const QString &suiteFilePath);
  // True when a running instance took the arguments.
  static bool forward(const QString &socketPath, const QStringList &arguments);

  explicit QSSingleInstance(QObject *parent = nullptr);
  ~QSSingleInstance() override;
  // Starts listening, replacing a socket that nobody answers on.
  bool listen(const QString &socketPath);

 signals:
  void launched(const QStringList &arguments);

 private:
  QLocalServer *server_ = nullptr;
};

// Routes SIGINT and SIGHUP to the main loop as a quit request, and SIGTERM (what a logout or
// a shutdown sends) as the end of the session.
class QSTerminationSignals : public QObject {
  Q_OBJECT
 public:
  explicit QSTerminationSignals(QObject *parent = nullptr);
  ~QSTerminationSignals() override;

 signals:
  void quitRequested();
  void sessionEnding();

 private:
  int fds_[2] = {-1, -1};
};

// One running application per settings suite. The instance is whoever holds an exclusive lock
// on a file in the user's runtime folder; the kernel lets go of it when that process ends, so
// a crashed instance never blocks the next launch and a slow one is never doubled. A second
// launch hands its arguments to the holder over a local socket and exits; the holder then
// performs the launch action, or handles a reopen when there is none.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <sys/types.h>

class QSocketNotifier;
class QTimer;

class QSSingleInstance : public QObject {
  Q_OBJECT
 public:
  // The lock and socket of one suite: named by a digest of the suite file's path, so two test
  // runs with their own settings folders never meet.
  static QString socketPath(const QString &runtimeDir, const QString &suiteFilePath);
  static QString lockPath(const QString &runtimeDir, const QString &suiteFilePath);
  // True when the holder took the arguments before the deadline. Retries while the holder is
  // starting, re-creating its socket or turning clients away.
  static bool forward(const QString &socketPath, const QStringList &arguments, int deadlineMs = 10000);

  enum class Claim {
    Holder,      // this process is the instance: listen()
    HeldElsewhere,  // another live process is
    Unavailable,    // the lock file cannot be used: the reason is in error
  };

  // What the server accepts: a message of at most this many bytes, sent within this time, from
  // at most this many clients at once.
  static constexpr qsizetype kMaxMessage = 64 * 1024;
  static constexpr int kClientDeadlineMs = 2000;
  static constexpr int kMaxClients = 16;

  QSSingleInstance(QString lockPath, QString socketPath, QObject *parent = nullptr);
  ~QSSingleInstance() override;
  Claim claim(QString *error = nullptr);
  // Starts listening; the socket is re-created whenever it disappears while this process runs.
  bool listen();
  int clientCount() const { return static_cast<int>(clients_.size()); }

 signals:
  void launched(const QStringList &arguments);

 private:
  struct Client;
  bool bindSocket();
  void closeSocket();
  void acceptClients();
  void readClient(int fd);
  void dropClient(int fd);
  void checkSocket();

  QString lockPath_;
  QString socketPath_;
  int lockFd_ = -1;
  int listenFd_ = -1;
  int reserveFd_ = -1;
  bool bindFailing_ = false;  // given up for a moment to turn a client away when descriptors run out
  dev_t socketDevice_ = 0;
  ino_t socketInode_ = 0;
  QSocketNotifier *listenNotifier_ = nullptr;
  QTimer *socketWatch_ = nullptr;
  QTimer *acceptPause_ = nullptr;
  std::map<int, std::unique_ptr<Client>> clients_;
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

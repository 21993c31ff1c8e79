#include "native/app/QSSingleInstance.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/json.h"

using namespace qs::platform;

namespace {
constexpr int kForwardTimeoutMs = 3000;
constexpr qint64 kMaxMessage = 1 << 20;
}  // namespace

QString QSSingleInstance::socketPath(const QString &runtimeDir, const QString &suiteFilePath) {
  QByteArray digest = QCryptographicHash::hash(suiteFilePath.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
  return runtimeDir + QStringLiteral("/quobi-snap-") + QString::fromLatin1(digest) + QStringLiteral(".sock");
}

bool QSSingleInstance::forward(const QString &socketPath, const QStringList &arguments) {
  QLocalSocket socket;
  socket.connectToServer(socketPath);
  if (!socket.waitForConnected(kForwardTimeoutMs)) return false;
  socket.write(toUtf8(json(arguments)) + '\n');
  if (!socket.waitForBytesWritten(kForwardTimeoutMs)) return false;
  // The running instance answers once it has taken the arguments.
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(kForwardTimeoutMs)) return false;
  }
  return socket.readLine().trimmed() == "ok";
}

QSSingleInstance::QSSingleInstance(QObject *parent) : QObject(parent) {}

QSSingleInstance::~QSSingleInstance() {
  if (server_) server_->close();
}

bool QSSingleInstance::listen(const QString &socketPath) {
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socketPath)) {
    // A socket left by a program that ended without closing it.
    QLocalServer::removeServer(socketPath);
    if (!server_->listen(socketPath)) {
      logLine(QStringLiteral("A second launch cannot reach this one: %1").arg(server_->errorString()));
      return false;
    }
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket *client = server_->nextPendingConnection()) {
      connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
      connect(client, &QLocalSocket::readyRead, client, [this, client] {
        if (client->bytesAvailable() > kMaxMessage) return client->abort();
        if (!client->canReadLine()) return;
        auto parsed = parseJson(QString::fromUtf8(client->readLine()));
        QStringList arguments;
        if (parsed && parsed->is_array())
          for (const Json &a : parsed->as_array())
            if (a.is_string()) arguments << qstring(a.as_string());
        client->write("ok\n");
        client->flush();
        client->disconnectFromServer();
        emit launched(arguments);
      });
    }
  });
  return true;
}

// ---- signals

namespace {
int g_signalFd = -1;
void onSignal(int sig) {
  char byte = static_cast<char>(sig);
  if (g_signalFd >= 0) {
    [[maybe_unused]] ssize_t n = ::write(g_signalFd, &byte, 1);
  }
}
}  // namespace

QSTerminationSignals::QSTerminationSignals(QObject *parent) : QObject(parent) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) return;
  ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  ::fcntl(fds_[1], F_SETFL, O_NONBLOCK);
  g_signalFd = fds_[0];
  auto *notifier = new QSocketNotifier(fds_[1], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this] {
    char buffer[16];
    bool ending = false, quit = false;
    for (ssize_t n; (n = ::read(fds_[1], buffer, sizeof buffer)) > 0;)
      for (ssize_t i = 0; i < n; ++i) (buffer[i] == SIGTERM ? ending : quit) = true;
    if (ending) emit sessionEnding();
    if (quit) emit quitRequested();
  });
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

QSTerminationSignals::~QSTerminationSignals() {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::signal(sig, SIG_DFL);
  g_signalFd = -1;
  for (int fd : fds_)
    if (fd >= 0) ::close(fd);
}

/*
 * Keeps one running instance per settings suite file. A process that wins an exclusive flock on a
 * per-suite lock file becomes the holder and serves a Unix socket; later launches send their
 * arguments over that socket and succeed on an "ok" answer. Both paths are named from the first 16
 * hex digits of a SHA-256 of the suite file path, so different suites run side by side. A caller
 * is expected to call claim(), then listen() only when claim returns Holder, and forward() when it
 * returns HeldElsewhere. The holder rebinds its socket when the file vanishes, reads one
 * newline-ended JSON array per client and emits launched. QSTerminationSignals turns SIGTERM,
 * SIGINT and SIGHUP into Qt signals through a socket pair.
 */
#include "native/app/QSSingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/json.h"

using namespace qs::platform;

namespace {

QByteArray suiteDigest(const QString &suiteFilePath) {
  // The path is hashed in its encoded byte form, and 16 hex characters keep the socket name short
  // for sun_path.
  return QCryptographicHash::hash(QFile::encodeName(suiteFilePath), QCryptographicHash::Sha256).toHex().left(16);
}

bool fillAddress(const QString &path, sockaddr_un *address) {
  QByteArray bytes = QFile::encodeName(path);
  // sun_path needs a trailing zero, which the memset supplies, so a path exactly as long as the
  // array is refused.
  if (bytes.size() >= static_cast<qsizetype>(sizeof address->sun_path)) return false;
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
  return true;
}

qint64 msLeft(const QDeadlineTimer &deadline) { return std::max<qint64>(0, deadline.remainingTime()); }

// Waits for the descriptor to become ready for events until the deadline.
bool waitFor(int fd, short events, const QDeadlineTimer &deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    // Polls in slices of at most one second. Once the deadline has expired, msLeft gives 0, so one
    // last non-blocking poll still runs before false is returned.
    int n = ::poll(&p, 1, static_cast<int>(std::min<qint64>(msLeft(deadline), 1000)));
    // n > 0 also covers POLLERR or POLLHUP, leaving the following send or recv to report the
    // failure.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
    if (deadline.hasExpired()) return false;
  }
}

// One attempt: connect, send, read the answer. True when the holder said "ok".
bool forwardOnce(const sockaddr_un &address, const QByteArray &message, const QDeadlineTimer &deadline) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  // A non-blocking connect may still be in progress; the POLLOUT wait below covers that. Any other
  // connect error, such as no socket under the name, leaves ok false.
  if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 || errno == EINPROGRESS) {
    qsizetype sent = 0;
    while (sent < message.size() && waitFor(fd, POLLOUT, deadline)) {
      // MSG_NOSIGNAL keeps a holder that closes early from raising SIGPIPE in this process.
      ssize_t n = ::send(fd, message.constData() + sent, static_cast<size_t>(message.size() - sent), MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      if (n > 0) sent += n;
    }
    QByteArray answer;
    // Reads start only once the whole message is out. They stop at the first newline, at the
    // peer's close or at the deadline.
    while (sent == message.size() && !answer.contains('\n') && waitFor(fd, POLLIN, deadline)) {
      char buffer[64];
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
      if (n > 0) answer.append(buffer, n);
    }
    // Any reply not beginning with "ok\n", including a partial one, counts as failure, so forward
    // tries again.
    ok = answer.startsWith("ok\n");
  }
  ::close(fd);
  return ok;
}

}  // namespace

// The socket and the lock share the digest and differ only in suffix.
QString QSSingleInstance::socketPath(const QString &runtimeDir, const QString &suiteFilePath) {
  return runtimeDir + QStringLiteral("/quobi-snap-") + QString::fromLatin1(suiteDigest(suiteFilePath)) +
         QStringLiteral(".sock");
}

QString QSSingleInstance::lockPath(const QString &runtimeDir, const QString &suiteFilePath) {
  return runtimeDir + QStringLiteral("/quobi-snap-") + QString::fromLatin1(suiteDigest(suiteFilePath)) +
         QStringLiteral(".lock");
}

bool QSSingleInstance::forward(const QString &socketPath, const QStringList &arguments, int deadlineMs) {
  sockaddr_un address;
  if (!fillAddress(socketPath, &address)) return false;
  // One line holds the arguments as a JSON array of strings, ended by the newline that readClient
  // takes as the message end.
  QByteArray message = toUtf8(json(arguments)) + '\n';
  QDeadlineTimer deadline(deadlineMs);
  // A holder that is starting, re-creating its socket or full turns the attempt away; a holder
  // that keeps the connection open without answering uses up the deadline.
  while (!deadline.hasExpired()) {
    if (forwardOnce(address, message, deadline)) return true;
    // Sleeps at most 100 ms between attempts, less when the deadline is nearer: with 40 ms left it
    // sleeps 40 ms.
    if (!deadline.hasExpired()) ::usleep(static_cast<useconds_t>(std::min<qint64>(msLeft(deadline), 100) * 1000));
  }
  return false;
}

// Per-connection state; buffer collects received bytes until a newline arrives.
struct QSSingleInstance::Client {
  int fd = -1;
  std::unique_ptr<QSocketNotifier> notifier;
  std::unique_ptr<QTimer> deadline;
  QByteArray buffer;
};

QSSingleInstance::QSSingleInstance(QString lockPath, QString socketPath, QObject *parent)
    : QObject(parent), lockPath_(std::move(lockPath)), socketPath_(std::move(socketPath)) {}

// Releases the clients, then the listening socket, then the socket name and the lock, the last two
// only if this object holds the lock.
QSSingleInstance::~QSSingleInstance() {
  while (!clients_.empty()) dropClient(clients_.begin()->first);
  closeSocket();
  // Only the holder removes the name: it is the only one that knows the socket is its own.
  if (lockFd_ >= 0) {
    struct stat st;
    QByteArray path = QFile::encodeName(socketPath_);
    // socketInode_ stays zero until a bind succeeds. Device and inode must both match, so a socket
    // another process placed under the name is left alone.
    if (socketInode_ && ::lstat(path.constData(), &st) == 0 && st.st_dev == socketDevice_ && st.st_ino == socketInode_)
      ::unlink(path.constData());
    ::close(lockFd_);
  }
  if (reserveFd_ >= 0) ::close(reserveFd_);
}

QSSingleInstance::Claim QSSingleInstance::claim(QString *error) {
  // Repeat calls on the holder return Holder again without reopening.
  if (lockFd_ >= 0) return Claim::Holder;
  QByteArray path = QFile::encodeName(lockPath_);
  // O_NOFOLLOW refuses a symlink at the lock path, and O_NONBLOCK keeps open from hanging on a
  // FIFO there. Mode 0600 applies only when the file is created.
  int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
    return Claim::Unavailable;
  }
  struct stat st;
  // An existing file must be regular and owned by this user, so a lock file made by someone else
  // cannot claim or block this instance.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    if (error) *error = QStringLiteral("%1 is not a private regular file").arg(lockPath_);
    ::close(fd);
    return Claim::Unavailable;
  }
  // With LOCK_NB a lock held elsewhere fails at once with EWOULDBLOCK, and EINTR retries.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return Claim::HeldElsewhere;
    if (error) *error = QString::fromLocal8Bit(std::strerror(e));
    return Claim::Unavailable;
  }
  // The descriptor stays open for the object's life, since closing it would release the flock.
  lockFd_ = fd;
  return Claim::Holder;
}

bool QSSingleInstance::listen() {
  // A spare descriptor is kept so acceptClients can free one when the process runs out.
  if (reserveFd_ < 0) reserveFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // The timers are created on the first call only; later calls just rebind.
  if (!socketWatch_) {
    // The socket file can be removed by anyone who can write the folder; the holder puts it
    // back, so a later launch still finds the instance.
    socketWatch_ = new QTimer(this);
    socketWatch_->setInterval(1000);
    connect(socketWatch_, &QTimer::timeout, this, &QSSingleInstance::checkSocket);
    socketWatch_->start();
    acceptPause_ = new QTimer(this);
    acceptPause_->setSingleShot(true);
    acceptPause_->setInterval(100);
    connect(acceptPause_, &QTimer::timeout, this, [this] {
      if (listenNotifier_) listenNotifier_->setEnabled(true);
    });
  }
  return bindSocket();
}

bool QSSingleInstance::bindSocket() {
  closeSocket();
  sockaddr_un address;
  // Only the lock holder binds, because holding the lock is what justifies the unlink below.
  if (lockFd_ < 0 || !fillAddress(socketPath_, &address)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Holding the lock makes any socket under the name a leftover of an instance that ended.
  QByteArray path = QFile::encodeName(socketPath_);
  ::unlink(path.constData());
  // umask 0077 makes the socket file owner-only from the moment bind creates it.
  mode_t old = ::umask(0077);
  bool bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
  ::umask(old);
  struct stat st;
  // lstat records the bound file's device and inode, the identity that checkSocket and the
  // destructor compare against.
  if (!bound || ::listen(fd, kMaxClients) != 0 || ::lstat(path.constData(), &st) != 0) {
    // Said once while it keeps failing, not at every retry.
    if (!bindFailing_)
      logLine(QStringLiteral("A second launch cannot reach this one: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    bindFailing_ = true;
    ::close(fd);
    return false;
  }
  bindFailing_ = false;
  listenFd_ = fd;
  socketDevice_ = st.st_dev;
  socketInode_ = st.st_ino;
  // closeSocket deletes this notifier, so each successful bind creates a new one.
  listenNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(listenNotifier_, &QSocketNotifier::activated, this, &QSSingleInstance::acceptClients);
  return true;
}

void QSSingleInstance::closeSocket() {
  delete listenNotifier_;
  listenNotifier_ = nullptr;
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
}

void QSSingleInstance::checkSocket() {
  struct stat st;
  QByteArray path = QFile::encodeName(socketPath_);
  // Rebinds when the socket is closed, the name is gone or the name now refers to another file; a
  // failed rebind is retried at the next tick.
  if (listenFd_ >= 0 && ::lstat(path.constData(), &st) == 0 && st.st_dev == socketDevice_ && st.st_ino == socketInode_)
    return;
  bindSocket();
}

void QSSingleInstance::acceptClients() {
  for (;;) {
    // Loops until accept4 fails, so one notification drains every waiting connection.
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      if (errno == EMFILE || errno == ENFILE) {
        // Out of descriptors: turn the waiting client away with the one kept in reserve, so
        // the server neither spins nor stops, and pause a moment.
        if (reserveFd_ >= 0) {
          ::close(reserveFd_);
          // listenFd_ is non-blocking, so this accept4 returns at once; freeing the spare lets one
          // pending connection be taken and closed.
          int turnedAway = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
          if (turnedAway >= 0) ::close(turnedAway);
          reserveFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        // Disabling the notifier keeps it from firing again at once while descriptors are short;
        // acceptPause_ re-enables it after 100 ms.
        listenNotifier_->setEnabled(false);
        acceptPause_->start();
      }
      // EAGAIN: nothing more waits; anything else is the client's trouble.
      return;
    }
    // Beyond kMaxClients open clients, new connections are closed unanswered, so the sender's
    // forward sees no "ok" and retries until its deadline.
    if (static_cast<int>(clients_.size()) >= kMaxClients) {
      ::close(fd);
      continue;
    }
    auto client = std::make_unique<Client>();
    client->fd = fd;
    // The notifier and timer have no Qt parent; the Client owns them through unique_ptr.
    client->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(client->notifier.get(), &QSocketNotifier::activated, this, [this, fd] { readClient(fd); });
    client->deadline = std::make_unique<QTimer>();
    client->deadline->setSingleShot(true);
    connect(client->deadline.get(), &QTimer::timeout, this, [this, fd] { dropClient(fd); });
    // A client that never sends a full line is dropped after kClientDeadlineMs.
    client->deadline->start(kClientDeadlineMs);
    // The lambdas capture fd, not the Client, and look it up again, so they do nothing once the
    // client is gone.
    clients_[fd] = std::move(client);
  }
}

void QSSingleInstance::readClient(int fd) {
  auto it = clients_.find(fd);
  if (it == clients_.end()) return;
  Client &client = *it->second;
  char buffer[4096];
  ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // A zero read means the peer closed before a full line; nothing is emitted for it.
  if (n <= 0) return dropClient(fd);
  client.buffer.append(buffer, n);
  qsizetype end = client.buffer.indexOf('\n');
  if (end < 0) {
    // A line that grows to kMaxMessage without a newline ends the client without an answer.
    if (client.buffer.size() >= kMaxMessage) dropClient(fd);
    return;
  }
  // A newline found at or beyond the limit is refused the same way.
  if (end >= kMaxMessage) return dropClient(fd);
  auto parsed = parseJson(QString::fromUtf8(client.buffer.left(end)));
  QStringList arguments;
  // Malformed JSON or non-string items are skipped, so an unparsable line still gets "ok" with an
  // empty or partial list.
  if (parsed && parsed->is_array())
    for (const Json &a : parsed->as_array())
      if (a.is_string()) arguments << qstring(a.as_string());
  // The answer is three bytes into an empty socket buffer: it never blocks. A launch that has
  // already given up (and told its user nothing was started) has closed its end: its arguments
  // are not acted on.
  bool answered = ::send(fd, "ok\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT) == 3;
  // The client is removed before launched is emitted, so nothing a slot does can touch this
  // connection.
  dropClient(fd);
  if (answered) emit launched(arguments);
}

void QSSingleInstance::dropClient(int fd) {
  auto it = clients_.find(fd);
  if (it == clients_.end()) return;
  std::unique_ptr<Client> client = std::move(it->second);
  clients_.erase(it);
  // Either may be the sender of the signal being handled now.
  client->notifier->setEnabled(false);
  // release() hands the object to deferred deletion, so the unique_ptr does not delete it as well.
  client->notifier.release()->deleteLater();
  client->deadline->stop();
  client->deadline.release()->deleteLater();
  ::close(fd);
}

// ---- signals

namespace {
// Write end for the handler; -1 makes the handler do nothing before setup and after destruction.
int g_signalFd = -1;
void onSignal(int sig) {
  // The handler calls only write(2), and the signal number is sent as one byte.
  char byte = static_cast<char>(sig);
  if (g_signalFd >= 0) {
    [[maybe_unused]] ssize_t n = ::write(g_signalFd, &byte, 1);
  }
}
}  // namespace

QSTerminationSignals::QSTerminationSignals(QObject *parent) : QObject(parent) {
  // If the pair cannot be made, no handlers are installed and the signals keep their default
  // action.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) return;
  ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  ::fcntl(fds_[1], F_SETFL, O_NONBLOCK);
  // Both ends are non-blocking: a full pair drops extra bytes instead of stalling the handler, and
  // the drain loop ends when empty.
  g_signalFd = fds_[0];
  auto *notifier = new QSocketNotifier(fds_[1], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this] {
    char buffer[16];
    bool ending = false, quit = false;
    // Drains every byte on each activation, so several signals coalesce into at most one emission
    // of each Qt signal.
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
  // Handlers are reset and g_signalFd is cleared before the descriptors close, so a later signal
  // has nothing to write to.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::signal(sig, SIG_DFL);
  g_signalFd = -1;
  for (int fd : fds_)
    if (fd >= 0) ::close(fd);
}

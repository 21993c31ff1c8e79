// What other programs and odd files can hand the installed program: clients that flood or hold
// its second-launch socket, a socket file removed under it, a running instance that stops
// answering, and images and settings that are FIFOs, devices, folders or huge.
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "blackbox_support.h"
#include "platform/defaults_suite.h"

using namespace qs::platform;
using namespace blackbox;

namespace {

struct Launch {
  int status = -1;
  QString err;
};

// A second launch with the running program's environment, without its script.
Launch secondLaunch(BlackboxApp &app, const QStringList &arguments, const QString &program = QString()) {
  QProcess second;
  QProcessEnvironment env = app.process().processEnvironment();
  env.remove(QStringLiteral("QUOBISNAP_UI_SCRIPT"));
  second.setProcessEnvironment(env);
  second.start(program.isNull() ? app.program() : program, arguments);
  Launch out;
  if (!second.waitForFinished(60000)) {
    second.kill();
    second.waitForFinished(5000);
    return out;
  }
  out.status = second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
  out.err = QString::fromUtf8(second.readAllStandardError());
  return out;
}

QString socketOf(const BlackboxApp &app) {
  QStringList found = QDir(app.path(QStringLiteral("run"))).entryList({QStringLiteral("*.sock")}, QDir::System);
  return found.isEmpty() ? QString() : app.path(QStringLiteral("run/") + found.front());
}

// Processes whose program is this file (its hard links count as other files).
int processesRunning(const QString &program) {
  int n = 0;
  QByteArray target = QFileInfo(program).canonicalFilePath().toUtf8();
  for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    if (pid.toInt() <= 0) continue;
    char buffer[4096];
    ssize_t len = ::readlink(("/proc/" + pid.toLatin1() + "/exe").constData(), buffer, sizeof buffer - 1);
    if (len > 0 && QByteArray(buffer, static_cast<qsizetype>(len)) == target) ++n;
  }
  return n;
}

// The peak resident memory of a process, in bytes.
qint64 peakResident(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').front().toLongLong() * 1024;
  return -1;
}

int connectTo(const QString &socketPath) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  QByteArray path = QFile::encodeName(socketPath);
  std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
  if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the server closes this client within the time: the end of the stream or a reset.
bool closedByServer(int fd, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char c;
      ssize_t n = ::recv(fd, &c, 1, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
  }
  return false;
}

std::string dumped(const Json &v) { return toText(v).toStdString(); }

}  // namespace

TEST(SingleInstance, ClientsThatFloodHoldOrRemoveTheSocketNeverMakeASecondInstance) {
  BlackboxApp app(QStringLiteral("single-instance"), kTestInfo);
  app.setScript(scriptIn(app, QStringLiteral(R"([{"mark": "@/ready"},
      {"waitUntil": {"path": "commands", "count": 3}, "timeout": 120},
      {"waitFor": "@/go", "timeout": 120}, {"dump": "@/dump.json"}, {"quit": true}])")));
  app.start({});
  ASSERT_TRUE(waitForFile(app.path(QStringLiteral("ready")), 30000));
  const QString socket = socketOf(app);
  ASSERT_FALSE(socket.isEmpty());
  const auto pid = static_cast<pid_t>(app.process().processId());

  // The running program has only a few descriptors to spare, and 1,100 idle clients knock. Not in
  // a sanitizer build: its undefined-behaviour checks need descriptors of their own (a pipe per
  // virtual call they check) and report every call as bad once none are left.
#ifndef QS_SANITIZED_BUILD
  int used = static_cast<int>(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::System | QDir::Files).size());
  rlimit tight{static_cast<rlim_t>(used + 6), 0};
  rlimit current{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &current), 0);
  tight.rlim_max = current.rlim_max;
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  own.rlim_cur = std::min<rlim_t>(own.rlim_max, 4096);
  ::setrlimit(RLIMIT_NOFILE, &own);
  std::vector<int> idle;
  for (int i = 0; i < 1100; ++i)
    if (int fd = connectTo(socket); fd >= 0) idle.push_back(fd);
  EXPECT_GT(idle.size(), 0u);

  Launch first = secondLaunch(app, {QStringLiteral("--preferences")});
  EXPECT_EQ(first.status, 0) << s(first.err);
  EXPECT_EQ(processesRunning(app.program()), 1);
  for (int fd : idle) ::close(fd);
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &current, nullptr), 0);
#else
  Launch first = secondLaunch(app, {QStringLiteral("--preferences")});
  EXPECT_EQ(first.status, 0) << s(first.err);
#endif

  // A message that never ends, and a client that never sends, are both dropped.
  int flood = connectTo(socket);
  ASSERT_GE(flood, 0);
  QByteArray lots(100 * 1024, 'x');
  qsizetype sent = 0;
  for (int tries = 0; tries < 200 && sent < lots.size(); ++tries) {
    ssize_t n = ::send(flood, lots.constData() + sent, static_cast<size_t>(lots.size() - sent), MSG_NOSIGNAL);
    if (n > 0) sent += n;
    else QThread::msleep(10);
  }
  EXPECT_TRUE(closedByServer(flood, 10000));
  ::close(flood);
  int silent = connectTo(socket);
  ASSERT_GE(silent, 0);
  EXPECT_TRUE(closedByServer(silent, 10000));
  ::close(silent);

  // The socket file removed: the running program puts it back and still takes the launch.
  ASSERT_TRUE(QFile::remove(socket));
  Launch again = secondLaunch(app, {QStringLiteral("--preferences")});
  EXPECT_EQ(again.status, 0) << s(again.err);
  EXPECT_TRUE(QFileInfo::exists(socket));

  // A running program that does not answer: the launch says so and does not run beside it.
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  Launch stopped = secondLaunch(app, {QStringLiteral("--capture")});
  ::kill(pid, SIGCONT);
  EXPECT_EQ(stopped.status, 1);
  EXPECT_TRUE(stopped.err.contains(QStringLiteral("did not answer"))) << s(stopped.err);
  EXPECT_EQ(processesRunning(app.program()), 1);
  // Running again, it does not act on the launch that gave up; the next launch is taken.
  Launch after = secondLaunch(app, {QStringLiteral("--preferences")});
  EXPECT_EQ(after.status, 0) << s(after.err);

  touch(app.path(QStringLiteral("go")));
  RunResult r = app.finish(60000);
  EXPECT_EQ(r.status, 0) << s(r.err);
  auto dump = app.readJson(QStringLiteral("dump.json"));
  ASSERT_TRUE(dump);
  EXPECT_EQ(toText(at(*dump, u"commands")),
            QStringLiteral(R"([{"command":"showPreferences:","sender":"launch"},{"command":"showPreferences:","sender":"launch"},)"
                           R"({"command":"showPreferences:","sender":"launch"}])"));
}

TEST(HostileFiles, ImagesThatAreNoRegularFilesAreRefusedAtOnceAndNamesAreBytes) {
  BlackboxApp app(QStringLiteral("hostile-images"), kTestInfo);
  app.setScript(scriptIn(app, QStringLiteral(R"([{"mark": "@/ready"},
      {"waitUntil": {"path": "alerts", "count": 4}, "timeout": 120}, {"dump": "@/dump1.json"}, {"mark": "@/done1"},
      {"waitUntil": {"path": "editors", "count": 1}, "timeout": 120}, {"dump": "@/dump2.json"}, {"quit": true}])")));
  const QString fifo = app.path(QStringLiteral("pipe.png"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString zero = app.path(QStringLiteral("zero.png"));
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
  const QString folder = app.path(QStringLiteral("folder.png"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString big = app.path(QStringLiteral("big.png"));
  {
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(100LL * 1024 * 1024));
  }
  app.start({});
  ASSERT_TRUE(waitForFile(app.path(QStringLiteral("ready")), 30000));
  for (const QString &path : {fifo, zero, folder, big}) {
    Launch l = secondLaunch(app, {QStringLiteral("--open-image"), path});
    EXPECT_EQ(l.status, 0) << s(path) << s(l.err);
  }
  ASSERT_TRUE(waitForFile(app.path(QStringLiteral("done1")), 120000));
  auto first = app.readJson(QStringLiteral("dump1.json"));
  ASSERT_TRUE(first);
  ASSERT_EQ(count(at(*first, u"alerts")), 4u) << dumped(at(*first, u"alerts"));
  for (size_t i = 0; i < 4; ++i) {
    const Json &alert = at(at(*first, u"alerts"), i);
    EXPECT_TRUE((text(at(alert, u"message")) + text(at(alert, u"informative"))).contains(QStringLiteral("截图无法读取")))
        << dumped(alert);
  }
  EXPECT_LT(peakResident(app.process().processId()), 300LL * 1024 * 1024);
  // Nothing the program was handed changed.
  QFileInfo zeroInfo(zero), bigInfo(big);
  struct stat st{};
  EXPECT_TRUE(::stat(QFile::encodeName(fifo).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
  EXPECT_TRUE(zeroInfo.isSymLink());
  EXPECT_EQ(bigInfo.size(), 100LL * 1024 * 1024);

  // A picture whose name is not UTF-8 opens: the bytes of the name reach the file system as
  // they were given.
  QByteArray name = QFile::encodeName(app.root()) + "/pic-\xff.png";
  {
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, png.constData(), static_cast<size_t>(png.size())), png.size());
    ::close(fd);
  }
  QProcess second;
  QProcessEnvironment env = app.process().processEnvironment();
  env.remove(QStringLiteral("QUOBISNAP_UI_SCRIPT"));
  env.insert(QStringLiteral("QS_PROGRAM"), app.program());
  second.setProcessEnvironment(env);
  // The shell makes the byte: QProcess would pass text.
  second.start(QStringLiteral("/bin/sh"),
               {QStringLiteral("-c"), QStringLiteral("exec \"$QS_PROGRAM\" --open-image \"$(printf '%1/pic-\\377.png')\"")
                                          .arg(app.root())});
  ASSERT_TRUE(second.waitForFinished(60000));
  EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
  RunResult r = app.finish(120000);
  EXPECT_EQ(r.status, 0) << s(r.err);
  auto opened = app.readJson(QStringLiteral("dump2.json"));
  ASSERT_TRUE(opened);
  EXPECT_EQ(count(at(*opened, u"editors")), 1u);
  EXPECT_EQ(count(at(*opened, u"alerts")), 4u) << dumped(at(*opened, u"alerts"));
}

TEST(HostileFiles, SettingsThatAreNoRegularFileOrHugeStartWithDefaultsAndStayKept) {
  struct Case {
    const char *name;
    std::function<void(const QString &path)> make;
    std::function<bool(const QString &path)> kept;
  };
  auto isFifo = [](const QString &p) {
    struct stat st{};
    return ::stat(QFile::encodeName(p).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
  };
  const Case cases[] = {
      {"fifo", [](const QString &p) { ::mkfifo(QFile::encodeName(p).constData(), 0600); }, isFifo},
      {"zero", [](const QString &p) { QFile::link(QStringLiteral("/dev/zero"), p); },
       [](const QString &p) { return QFileInfo(p).isSymLink(); }},
      {"folder", [](const QString &p) { QDir().mkpath(p); }, [](const QString &p) { return QFileInfo(p).isDir(); }},
      {"huge",
       [](const QString &p) {
         QFile f(p);
         if (f.open(QIODevice::WriteOnly)) {
           f.write("{\"appearance\": \"dark\", \"x\": \"");
           f.resize(100LL * 1024 * 1024);
         }
       },
       [](const QString &p) { return QFileInfo(p).size() == 100LL * 1024 * 1024; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BlackboxApp app(QStringLiteral("hostile-settings-%1").arg(QString::fromLatin1(c.name)), kTestInfo);
    const QString folder = app.configHome() + QStringLiteral("/quobi-snap");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString suite = folder + QLatin1Char('/') + folderToken(QStringLiteral("dev.quobisnap.native.test.preferences")) +
                          QStringLiteral(".json");
    c.make(suite);
    app.setScript(scriptIn(app, QStringLiteral(R"([{"mark": "@/ready"}, {"waitFor": "@/go", "timeout": 120},
        {"dump": "@/dump.json"}, {"quit": true}])")));
    app.start({});
    ASSERT_TRUE(waitForFile(app.path(QStringLiteral("ready")), 60000));
    EXPECT_LT(peakResident(app.process().processId()), 300LL * 1024 * 1024);
    touch(app.path(QStringLiteral("go")));
    RunResult r = app.finish(60000);
    EXPECT_EQ(r.status, 0) << s(r.err);
    ASSERT_TRUE(app.readJson(QStringLiteral("dump.json")));
    // What was under the suite's name is still there, under that name or kept aside.
    bool kept = c.kept(suite);
    for (const QString &aside : QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
      kept |= aside.contains(QStringLiteral(".unreadable-")) && c.kept(folder + QLatin1Char('/') + aside);
    EXPECT_TRUE(kept) << s(QDir(folder).entryList(QDir::AllEntries | QDir::System).join(' '));
  }
}

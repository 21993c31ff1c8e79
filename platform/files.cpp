#include "platform/files.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qs::platform {

namespace {

QString errnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

bool writeAll(int fd, const QByteArray &bytes) {
  const char *p = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, static_cast<size_t>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

}  // namespace

bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error) {
  QFileInfo info(path);
  QByteArray folder = QFile::encodeName(info.absolutePath());
  QByteArray temp = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                      QStringLiteral(".XXXXXX"));
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    if (error) *error = errnoText(errno);
    return false;
  }
  bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
  int saved = errno;
  ::fchmod(fd, 0644);
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::rename(temp.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(temp.constData());
    if (error) *error = errnoText(saved);
    return false;
  }
  // The rename itself reaches the disk with the folder.
  int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

bool makeFolders(const QString &path, QString *error) {
  if (QDir().mkpath(path)) return true;
  if (error) *error = QStringLiteral("cannot create %1").arg(path);
  return false;
}

void logLine(const QString &message) {
  QByteArray line = "quobi-snap: " + message.toUtf8() + '\n';
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
  std::fflush(stderr);
}

}  // namespace qs::platform

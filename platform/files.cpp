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

QString errnoText(const QString &path, int e) { return QStringLiteral("%1：%2").arg(path, fileErrorText(e)); }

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
    if (error) *error = errnoText(path, errno);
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
    if (error) *error = errnoText(path, saved);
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

QString fileErrorText(int error) {
  switch (error) {
    case ENOENT:
      return QStringLiteral("文件或文件夹不存在");
    case ENOTDIR:
      return QStringLiteral("路径中有一项不是文件夹");
    case EACCES:
    case EPERM:
      return QStringLiteral("没有访问权限");
    case ENOSPC:
      return QStringLiteral("磁盘空间不足");
    case EDQUOT:
      return QStringLiteral("超出磁盘配额");
    case EROFS:
      return QStringLiteral("文件系统为只读");
    case EISDIR:
      return QStringLiteral("这是一个文件夹");
    case ENAMETOOLONG:
      return QStringLiteral("文件名太长");
    case EEXIST:
      return QStringLiteral("文件已存在");
    case EIO:
      return QStringLiteral("读写出错");
    default:
      return QStringLiteral("系统错误 %1").arg(error);
  }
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

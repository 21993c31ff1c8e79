/*
 * Moves a file or folder into a freedesktop.org-style trash by a single rename: the entry is
 * checked, private trash folders are made, entries on another device or overlapping the trash are
 * refused, a free name is reserved by exclusively creating its .trashinfo record, and the record
 * is removed again when the write or rename fails.
 */
#include "platform/trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qs::platform {

namespace {

QByteArray native(const QString &path) { return QFile::encodeName(path); }

bool makePrivateFolder(const QString &path) {
  // A new folder gets at most 0700; an existing one is accepted only when lstat shows a real
  // directory, not a symbolic link to one.
  if (::mkdir(native(path).constData(), 0700) == 0) return true;
  struct stat st {};
  return errno == EEXIST && ::lstat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool moveToTrash(const QString &path, const QString &dataHome, const QDateTime &deletionDate, QString *inTrash,
                 QString *error) {
  auto fail = [error](const QString &reason) {
    if (error) *error = reason;
    return false;
  };
  QString source = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  struct stat entry {};
  if (::lstat(native(source).constData(), &entry) != 0) return fail(QStringLiteral("找不到 %1。").arg(source));
  QString trash = QDir::cleanPath(dataHome) + QStringLiteral("/Trash");
  QString files = trash + QStringLiteral("/files");
  QString info = trash + QStringLiteral("/info");
  if (!QDir().mkpath(dataHome) || !makePrivateFolder(trash) || !makePrivateFolder(files) || !makePrivateFolder(info))
    return fail(QStringLiteral("无法使用废纸篓 %1。").arg(trash));
  struct stat filesStat {};
  // rename cannot cross file systems, so the files folder must sit on the entry's device.
  if (::stat(native(files).constData(), &filesStat) != 0 || filesStat.st_dev != entry.st_dev)
    return fail(QStringLiteral("%1 与废纸篓不在同一个磁盘上，无法移到废纸篓。").arg(source));
  // Refuses the trash itself, anything inside it, and any folder that contains the trash, such as
  // dataHome.
  if (source == trash || source.startsWith(trash + QLatin1Char('/')) || trash.startsWith(source + QLatin1Char('/')))
    return fail(QStringLiteral("%1 不能移到它自己所在的废纸篓。").arg(source));

  // The info record is created first and exclusively: it reserves the name.
  QString base = QFileInfo(source).fileName();
  QString name;
  int fd = -1;
  for (int n = 1; n < 10000 && fd < 0; ++n) {
    // Names run "shot.png", "shot.png 2", "shot.png 3" and so on; a name already present in files
    // is skipped, and EEXIST on its record moves on to the next number.
    name = n == 1 ? base : QStringLiteral("%1 %2").arg(base).arg(n);
    if (QFileInfo::exists(files + QLatin1Char('/') + name)) continue;
    fd = ::open(native(info + QLatin1Char('/') + name + QStringLiteral(".trashinfo")).constData(),
                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return fail(QStringLiteral("无法写入废纸篓：%1").arg(QString::fromLocal8Bit(std::strerror(errno))));
  }
  if (fd < 0) return fail(QStringLiteral("废纸篓中同名的项目过多。"));
  QString infoPath = info + QLatin1Char('/') + name + QStringLiteral(".trashinfo");
  // Path is percent-encoded with "/" kept, so "/tmp/a b" is stored as "/tmp/a%20b".
  QByteArray record = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(source, "/") +
                      "\nDeletionDate=" + deletionDate.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + "\n";
  bool written = ::write(fd, record.constData(), static_cast<size_t>(record.size())) == record.size();
  ::close(fd);
  QString target = files + QLatin1Char('/') + name;
  if (!written || ::rename(native(source).constData(), native(target).constData()) != 0) {
    // errno is read before unlink, which could overwrite it.
    QString reason = QString::fromLocal8Bit(std::strerror(errno));
    ::unlink(native(infoPath).constData());
    return fail(QStringLiteral("无法将 %1 移到废纸篓：%2").arg(source, reason));
  }
  if (inTrash) *inTrash = target;
  return true;
}

}  // namespace qs::platform

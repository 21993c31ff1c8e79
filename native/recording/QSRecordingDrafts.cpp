/*
 * Names new recording drafts and lists the drafts in a folder that can be recovered. The listing
 * reads the directory through its descriptor, keeps only real subfolders that hold a regular
 * source.mp4, and stamps each with the folder's modification time when one is readable. The list
 * is then put in a fixed order, so callers get the same result for the same disk state.
 */
#include "native/recording/QSRecordingDrafts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "native/recording/QSRecordingController.h"

QString QSNewDraftName() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

std::optional<std::vector<QSDraftCandidate>> QSRecoverableDrafts(const QString &folder, QSError *error) {
  std::vector<QSDraftCandidate> found;
  QByteArray path = folder.toLocal8Bit();
  DIR *dir = ::opendir(path.constData());
  if (!dir) {
    // A folder that does not exist yet is not an error: it simply has no drafts.
    if (errno == ENOENT) return found;
    if (error)
      *error = QSRecordingError(QStringLiteral("无法读取录屏草稿目录 %1：%2").arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    return std::nullopt;
  }
  int fd = ::dirfd(dir);
  while (dirent *entry = ::readdir(dir)) {
    // This also skips the "." and ".." entries.
    if (entry->d_name[0] == '.') continue;
    struct stat info {};
    // Links are never followed: a draft is a real folder of the drafts folder.
    if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) continue;
    // The path is relative to the listed folder's descriptor, and the nofollow flag means a linked
    // source.mp4 does not count.
    QByteArray source = QByteArray(entry->d_name) + "/source.mp4";
    struct stat sourceInfo {};
    if (::fstatat(fd, source.constData(), &sourceInfo, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(sourceInfo.st_mode)) continue;
    QSDraftCandidate candidate;
    candidate.directory = folder + QLatin1Char('/') + QString::fromLocal8Bit(entry->d_name);
    // A time of zero seconds or earlier is treated as unknown and leaves the date empty.
    if (info.st_mtim.tv_sec > 0)
      candidate.date = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(info.st_mtim.tv_sec) * 1000 +
                                                      info.st_mtim.tv_nsec / 1000000);
    found.push_back(std::move(candidate));
  }
  ::closedir(dir);
  // Newest first; undated last; equal dates by name, so the order never depends on the listing.
  std::sort(found.begin(), found.end(), [](const QSDraftCandidate &a, const QSDraftCandidate &b) {
    // For example, dates 10:00, none and 11:00 sort as 11:00, 10:00, none. Two undated folders
    // fall through to the name comparison.
    if (a.date.has_value() != b.date.has_value()) return a.date.has_value();
    if (a.date && *a.date != *b.date) return *a.date > *b.date;
    return a.directory < b.directory;
  });
  return found;
}

/*
 * Implements the shell's file helpers on POSIX calls: an atomic replace through a temporary file,
 * byte-exact path conversion between QString and kernel bytes, a guarded open and a bounded read
 * of foreign files, Chinese errno texts and a line logger. Each system call here that takes a path
 * gets it through encodePath, so names that are not UTF-8 reach the kernel as the bytes decodePath
 * read. Failures carry errno through fileErrorText, prefixed with the path where the caller's
 * message needs it.
 */
#include "platform/files.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qs::platform {

namespace {

// The path, a full-width colon, then the errno text.
QString errnoText(const QString &path, int e) { return QStringLiteral("%1：%2").arg(path, fileErrorText(e)); }
QString errnoText(int e) { return fileErrorText(e); }

// write may take fewer bytes than asked, so the loop resumes after each partial write and retries
// a call interrupted by a signal; any other error fails.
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
  QByteArray folder = encodePath(info.absolutePath());
  // The temporary lives in the target's own folder, so the rename stays on one file system, and
  // its leading dot hides it from plain listings; mkstemp replaces the six X's with a unique
  // suffix in temp itself.
  QByteArray temp = encodePath(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                      QStringLiteral(".XXXXXX"));
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    if (error) *error = errnoText(path, errno);
    return false;
  }
  bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
  // errno is saved before fchmod and close can overwrite it; mkstemp creates the file readable by
  // its owner only, and fchmod widens it to 0644 before it takes the path's place.
  int saved = errno;
  ::fchmod(fd, 0644);
  // A failed close counts only when nothing failed before, so the first error's errno is the one
  // reported.
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::rename(temp.constData(), encodePath(info.absoluteFilePath()).constData()) != 0) {
    ok = false;
    saved = errno;
  }
  // On any failure the temporary is removed and path keeps its old contents.
  if (!ok) {
    ::unlink(temp.constData());
    if (error) *error = errnoText(path, saved);
    return false;
  }
  // The rename itself reaches the disk with the folder.
  int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Flushing the folder is best effort: a failure here does not change the result.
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

QString decodePath(const QByteArray &bytes) {
  QString out;
  out.reserve(bytes.size());
  const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData());
  const qsizetype n = bytes.size();
  for (qsizetype i = 0; i < n;) {
    unsigned char c = b[i];
    if (c < 0x80) {
      out += QChar(c);
      ++i;
      continue;
    }
    // Lead bytes C2 to DF start two-byte sequences, E0 to EF three and F0 to F4 four; C0, C1, F5
    // and above and stray continuation bytes get length 0 and are invalid.
    int length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    char32_t code = length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    // A sequence cut short by the end of the data is invalid.
    bool valid = length > 0 && i + length <= n;
    for (int k = 1; valid && k < length; ++k) {
      valid = (b[i + k] & 0xC0) == 0x80;
      code = (code << 6) | (b[i + k] & 0x3F);
    }
    // No overlong forms, no encoded surrogates, nothing above U+10FFFF.
    valid = valid && !(length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) &&
            !(length == 4 && (code < 0x10000 || code > 0x10FFFF));
    if (!valid) {
      // Only the offending first byte is consumed; it becomes U+DC00 plus the byte, which lands in
      // U+DC80 to U+DCFF since the byte is at least 0x80, and the bytes after it are examined on
      // their own, so 0xFF alone becomes U+DCFF.
      out += QChar(static_cast<char16_t>(0xDC00 + c));
      ++i;
      continue;
    }
    // E2 82 AC decodes to U+20AC and advances three bytes.
    out += QString::fromUcs4(&code, 1);
    i += length;
  }
  return out;
}

QByteArray encodePath(const QString &path) {
  QByteArray out;
  out.reserve(path.size());
  const qsizetype n = path.size();
  for (qsizetype i = 0; i < n; ++i) {
    char16_t u = path[i].unicode();
    // A proper surrogate pair is encoded together as one four-byte sequence.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && path[i + 1].isLowSurrogate()) {
      out += QStringView(path).mid(i, 2).toUtf8();
      ++i;
    } else if (u >= 0xDC80 && u <= 0xDCFF) {
      out += static_cast<char>(u - 0xDC00);
    } else {
      out += QStringView(path).mid(i, 1).toUtf8();
    }
  }
  return out;
}

int openRegularFile(const QString &path, FileReadFailure *failure, QString *reason) {
  FileReadFailure ignoredFailure;
  QString ignoredReason;
  FileReadFailure &f = failure ? *failure : ignoredFailure;
  QString &r = reason ? *reason : ignoredReason;
  f = FileReadFailure::None;
  r.clear();
  // O_NONBLOCK keeps the open of a FIFO with no writer from stalling; O_NOCTTY keeps a terminal
  // from becoming the controlling one.
  int fd = ::open(encodePath(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Only ENOENT counts as missing; every other open error is a system failure.
    f = errno == ENOENT ? FileReadFailure::Missing : FileReadFailure::System;
    r = errnoText(errno);
    return -1;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    f = FileReadFailure::System;
    r = errnoText(errno);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    f = FileReadFailure::NotRegular;
    // A folder gets the EISDIR text, any other non-regular file a fixed message.
    r = S_ISDIR(st.st_mode) ? errnoText(EISDIR) : QStringLiteral("不是普通文件");
    ::close(fd);
    return -1;
  }
  // Regular files never block; readers that stream from it get the usual blocking reads.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

FileRead readRegularFile(const QString &path, qint64 limit) {
  FileRead result;
  int fd = openRegularFile(path, &result.failure, &result.reason);
  if (fd < 0) return result;
  struct stat st{};
  ::fstat(fd, &st);
  // A file that already claims more than limit fails before any read.
  if (st.st_size > limit) {
    result.failure = FileReadFailure::TooLarge;
    result.reason = QStringLiteral("文件超过 %1 字节").arg(limit);
    ::close(fd);
    return result;
  }
  // The size can change under the reader: the bound counts what arrives, one byte past the
  // limit telling a file that grew.
  result.bytes.resize(static_cast<qsizetype>(std::min<qint64>(st.st_size, limit) + 1));
  qint64 got = 0;
  for (;;) {
    if (got == result.bytes.size()) {
      if (got > limit) break;
      // With limit 10 and a claimed size of 4 the buffer starts at 5; if the file has grown to 20
      // bytes, the first read fills those 5, the buffer grows to min(5 * 2 + 4096, 11) = 11, the
      // next read fills it, and got = 11 exceeds the limit, so the loop stops and TooLarge is
      // reported.
      result.bytes.resize(static_cast<qsizetype>(std::min<qint64>(got * 2 + 4096, limit + 1)));
    }
    ssize_t n = ::read(fd, result.bytes.data() + got, static_cast<size_t>(result.bytes.size() - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.failure = FileReadFailure::System;
      result.reason = errnoText(errno);
      break;
    }
    // Zero bytes read is the end of the file.
    if (n == 0) break;
    got += n;
  }
  ::close(fd);
  if (result.ok() && got > limit) {
    result.failure = FileReadFailure::TooLarge;
    result.reason = QStringLiteral("文件超过 %1 字节").arg(limit);
  }
  // Any failure leaves bytes empty, so a caller never sees a partial or oversized read.
  if (!result.ok()) {
    result.bytes = QByteArray();
    return result;
  }
  // Drops the spare capacity, including the extra byte that would have shown a grown file.
  result.bytes.truncate(static_cast<qsizetype>(got));
  return result;
}

void logLine(const QString &message) {
  // Flushed after each line so the line goes out at once.
  QByteArray line = "quobi-snap: " + message.toUtf8() + '\n';
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
  std::fflush(stderr);
}

}  // namespace qs::platform
